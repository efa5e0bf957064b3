// HostLeakCheck: keeps the OpenGL stack mapped under the sanitizer build's leak checker (see the
// header for why). Its dlclose stands in front of the C library's for every module of the process,
// the graphics libraries' own loaders among them; the build links this file into every program and
// exports the name, so that modules loaded later bind to it too.
#include "host/leakcheck/HostLeakCheck.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace {

constexpr const char* kGraphicsModulePrefixes[] = {"libGL", "libEGL", "libOpenGL", "libglapi", "libgallium"};
constexpr const char kDriverSuffix[] = "_dri.so";

}  // namespace

bool HostLeakCheck_IsGraphicsModule(const char* path) {
  if (path == nullptr) return false;
  const char* slash = strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  for (const char* prefix : kGraphicsModulePrefixes) {
    if (strncmp(name, prefix, strlen(prefix)) == 0) return true;
  }
  const size_t length = strlen(name);
  constexpr size_t kSuffixLength = sizeof kDriverSuffix - 1;
  return length >= kSuffixLength && strcmp(name + length - kSuffixLength, kDriverSuffix) == 0;
}

#if defined(__SANITIZE_ADDRESS__)
// A graphics module's reference is kept rather than dropped; every other module closes as usual.
extern "C" int dlclose(void* handle) noexcept {
  using CloseFunction = int (*)(void*);
  static const CloseFunction systemClose = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "dlclose"));
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && HostLeakCheck_IsGraphicsModule(map->l_name)) {
    return 0;
  }
  return systemClose(handle);
}
#endif

// HostLeakCheck: keeps the OpenGL stack mapped under the sanitizer build's leak checker (see the
// header for why). Its dlclose stands in front of the C library's for every module of the process,
// the graphics libraries' own loaders among them; the build links this file into every program and
// exports the name, so that modules loaded later bind to it too.
//
// Which modules are the stack's: its names (which carry versions and vendors: libgallium-24.2.8-1.so,
// libGLX_nvidia.so.0, radeonsi_dri.so, so no fixed list of them lasts a driver update) in the
// system's library folder, the one that the C library itself was loaded from, or a folder below it
// (the drivers' dri/, a vendor's own). The distributions install the stack there, and nothing of
// ours is ever loaded from there: an extension comes from its game's folder, so one named libGLx.so
// or x_dri.so is unloaded like any other module. A stack installed elsewhere is unloaded too; the
// leak check then reports its one-time state, which is loud, where the opposite mistake would hide
// a leak of ours.
#include "host/leakcheck/HostLeakCheck.h"

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>

namespace {

constexpr const char* kGraphicsModulePrefixes[] = {"libGL", "libEGL", "libOpenGL", "libglapi", "libgallium"};
constexpr const char kDriverSuffix[] = "_dri.so";

bool HasGraphicsModuleName(const char* name) {
  for (const char* prefix : kGraphicsModulePrefixes) {
    if (strncmp(name, prefix, strlen(prefix)) == 0) return true;
  }
  const size_t length = strlen(name);
  constexpr size_t kSuffixLength = sizeof kDriverSuffix - 1;
  return length >= kSuffixLength && strcmp(name + length - kSuffixLength, kDriverSuffix) == 0;
}

// The folder part of path (without its last slash), resolved through every link, into `out`
// (PATH_MAX bytes); false when path names no folder or it cannot be resolved.
bool ResolvedFolder(const char* path, char* out) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return false;
  char folder[PATH_MAX];
  const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
  if (length >= sizeof folder) return false;
  memcpy(folder, path, length);
  folder[length] = '\0';
  return realpath(folder, out) != nullptr;
}

// Finds the module that holds the C library's own code among the mapped ones, and resolves its
// folder.
int FindCLibraryFolder(dl_phdr_info* info, size_t, void* folder) {
  const auto code = reinterpret_cast<ElfW(Addr)>(&gnu_get_libc_version);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const ElfW(Addr) start = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD && code >= start && code - start < segment.p_memsz) {
      return ResolvedFolder(info->dlpi_name, static_cast<char*>(folder)) ? 1 : -1;
    }
  }
  return 0;
}

// The resolved folder of the C library, found once: empty when it cannot be told, and then nothing
// counts as the graphics stack. Found through the loader's list, not dladdr: the rule is asked
// while that list is locked (in the callbacks of dl_iterate_phdr), and dladdr takes the loader's
// main lock, which the loader takes before the list's. Found at start-up, while the process has
// one thread, or on a first use before then.
struct SystemFolder {
  char path[PATH_MAX];
  std::atomic<int> state;  // 0: not looked for yet; 1: found; -1: none
};
constinit SystemFolder g_systemFolder{};

const char* SystemLibraryFolder() {
  int state = g_systemFolder.state.load(std::memory_order_acquire);
  if (state == 0) {
    state = dl_iterate_phdr(FindCLibraryFolder, g_systemFolder.path) == 1 ? 1 : -1;
    g_systemFolder.state.store(state, std::memory_order_release);
  }
  return state == 1 ? g_systemFolder.path : "";
}

[[maybe_unused]] const bool g_systemFolderKnown = SystemLibraryFolder()[0] != '\0';

}  // namespace

bool HostLeakCheck_IsGraphicsModule(const char* path) {
  if (path == nullptr) return false;
  const char* slash = strrchr(path, '/');
  if (slash == nullptr || !HasGraphicsModuleName(slash + 1)) return false;
  const char* system = SystemLibraryFolder();
  const size_t systemLength = strlen(system);
  char folder[PATH_MAX];
  if (systemLength == 0 || !ResolvedFolder(path, folder)) return false;
  return strncmp(folder, system, systemLength) == 0 && (folder[systemLength] == '\0' || folder[systemLength] == '/');
}

#if defined(__SANITIZE_ADDRESS__)
namespace {

// More graphics modules than a process ever maps at once (the dispatch libraries, a vendor library
// or two, the driver and its loader's probes).
constexpr size_t kMaxGraphicsModules = 64;

struct GraphicsModuleAddresses {
  const void* address[kMaxGraphicsModules];
  size_t count = 0;
};

// Records an address inside each graphics module. Runs under the loader's list lock, which must
// not be held while asking for a module's map (that takes the loader's main lock, which the loader
// takes first).
int NoteGraphicsModule(dl_phdr_info* info, size_t, void* data) {
  auto* found = static_cast<GraphicsModuleAddresses*>(data);
  if (found->count == kMaxGraphicsModules || info->dlpi_phnum == 0) return 0;
  if (!HostLeakCheck_IsGraphicsModule(info->dlpi_name)) return 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_LOAD) {
      found->address[found->count++] = reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
      break;
    }
  }
  return 0;
}

// Whether handle is the handle of a graphics module mapped now. The handle is only compared with
// the maps of the modules that are there, never read: a stale or junk one goes to the C library as
// it came, which answers it with an error.
bool IsGraphicsModuleHandle(const void* handle) {
  GraphicsModuleAddresses found;
  dl_iterate_phdr(NoteGraphicsModule, &found);
  for (size_t i = 0; i < found.count; ++i) {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(found.address[i], &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 && map == handle) {
      return true;
    }
  }
  return false;
}

}  // namespace

// A graphics module's reference is kept rather than dropped; every other module closes as usual.
extern "C" int dlclose(void* handle) noexcept {
  using CloseFunction = int (*)(void*);
  static const CloseFunction systemClose = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "dlclose"));
  if (IsGraphicsModuleHandle(handle)) return 0;
  return systemClose(handle);
}
#endif

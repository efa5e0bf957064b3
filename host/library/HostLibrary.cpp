// HostLibrary: native libraries through the dynamic loader (see the header).
#include "host/library/HostLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The errno of opening the file for reading, 0 when it opens.
int HostLibrary_OpenErrno(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

}  // namespace

void* HostLibrary_Open(const char* path, int* error, std::string* message) {
  if (error != nullptr) *error = 0;
  if (message != nullptr) message->clear();
  if (path == nullptr || path[0] != '/') {
    // An empty or relative path would make the loader search, or hand back the program itself.
    if (error != nullptr) *error = ENOENT;
    if (message != nullptr) *message = "not an absolute path";
    return nullptr;
  }
  dlerror();
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library != nullptr) return library;
  const char* text = dlerror();
  if (message != nullptr && text != nullptr) *message = text;
  if (error != nullptr) *error = HostLibrary_OpenErrno(path);
  return nullptr;
}

void* HostLibrary_Symbol(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

void HostLibrary_Close(void* library) {
  if (library != nullptr) dlclose(library);
}

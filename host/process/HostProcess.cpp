// HostProcess: shared blocks, spawning and child watching over POSIX (see the header).
#include "host/process/HostProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {
constexpr const char* kSharedBlockName = "vorlane-runner-block";
// A block made here is sealed at its size: a descriptor that does not carry these seals is not a
// runner block (a mistyped number may name the user's open file, which must not be written to),
// and a sealed block cannot shrink under a mapping.
constexpr int kSharedBlockSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
constexpr size_t kExecutablePathBytes = 4096;
}  // namespace

void* HostProcess_CreateSharedBlock(size_t bytes, int* descriptor) {
  // Close-on-exec: only the child of a game change gets the descriptor, handed to it by name at
  // the spawn; dialogs and shell commands the game starts do not.
  const int fd = memfd_create(kSharedBlockName, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(bytes)) != 0 || fcntl(fd, F_ADD_SEALS, kSharedBlockSeals) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return nullptr;
  }
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (block == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  *descriptor = fd;
  return block;
}

void* HostProcess_MapInheritedBlock(int descriptor, size_t bytes) {
  struct stat info;
  if (descriptor < 0 || fstat(descriptor, &info) != 0) return nullptr;
  if (!S_ISREG(info.st_mode) || static_cast<size_t>(info.st_size) < bytes) {
    errno = EINVAL;
    return nullptr;
  }
  const int seals = fcntl(descriptor, F_GET_SEALS);
  if (seals < 0 || (seals & kSharedBlockSeals) != kSharedBlockSeals) {
    errno = EINVAL;
    return nullptr;
  }
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  if (block == MAP_FAILED) return nullptr;
  // Handed on again only by name, like a block made here.
  fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  return block;
}

int64_t HostProcess_Spawn(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& folder, int* error, int inheritDescriptor) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // A descriptor duplicated onto itself loses close-on-exec in the child only.
  if (inheritDescriptor >= 0) posix_spawn_file_actions_adddup2(&actions, inheritDescriptor, inheritDescriptor);
  pid_t child = -1;
  const int result = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    *error = result;
    return -1;
  }
  return child;
}

bool HostProcess_ChildEnded(int64_t child) {
  int status = 0;
  const pid_t result = waitpid(static_cast<pid_t>(child), &status, WNOHANG);
  return result == static_cast<pid_t>(child) || (result < 0 && errno == ECHILD);
}

std::string HostProcess_ExecutablePath() {
  char path[kExecutablePathBytes];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  // readlink cuts silently: a path that fills the buffer may have been cut, and is not used.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path) return std::string();
  return std::string(path, static_cast<size_t>(length));
}

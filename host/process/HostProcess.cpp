// HostProcess: shared blocks, spawning and child watching over POSIX (see the header).
#include "host/process/HostProcess.h"

#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {
constexpr const char* kSharedBlockName = "vorlane-runner-block";
constexpr size_t kExecutablePathBytes = 4096;
}  // namespace

void* HostProcess_CreateSharedBlock(size_t bytes, int* descriptor) {
  // No close-on-exec: the child started by a game change inherits the descriptor.
  const int fd = memfd_create(kSharedBlockName, 0);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    close(fd);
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
  if (descriptor < 0 || fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<size_t>(info.st_size) < bytes) {
    return nullptr;
  }
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  return block == MAP_FAILED ? nullptr : block;
}

int64_t HostProcess_Spawn(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& folder, int* error) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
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
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  return std::string(path, static_cast<size_t>(length));
}

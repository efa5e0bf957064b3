// HostFiles: link resolution, no-follow opens and one-step file replacement on POSIX (see the
// header).
#include "host/files/HostFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

// Constants -----------------------------------------------------------------------------------------

namespace {

// A temporary name is the file's name, a marker and a number; the file's part is cut so that the
// whole stays within one name's limit even for the longest file names.
constexpr size_t kTempNameKeep = 160;
constexpr int kTempNameTries = 16;
constexpr size_t kStreamCopyBytes = 16 * 1024;
constexpr mode_t kNewFileMode = 0666;   // the umask takes away what the user does not want

// File-local state --------------------------------------------------------------------------------

std::atomic<unsigned> g_tempCounter{0};

// File-local helpers ------------------------------------------------------------------------------

void HostFiles_Split(const std::string& path, std::deque<std::string>* into, bool atFront) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) parts.emplace_back(path, at, end - at);
    at = end + 1;
  }
  if (atFront) into->insert(into->begin(), parts.begin(), parts.end());
  else into->insert(into->end(), parts.begin(), parts.end());
}

std::string HostFiles_Join(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out;
}

bool HostFiles_ReadLink(const std::string& path, std::string* target) {
  char buffer[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return false;
  target->assign(buffer, static_cast<size_t>(length));
  return true;
}

int HostFiles_OpenFlags(const char* mode) {
  int flags = 0;
  switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: return -1;
  }
  for (const char* c = mode + 1; *c != '\0'; ++c) {
    if (*c == '+') flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
    else if (*c == 'x') flags |= O_EXCL;
  }
  return flags;
}

bool HostFiles_WriteAll(int fd, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    const ssize_t wrote = write(fd, bytes, length);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes += wrote;
    length -= static_cast<size_t>(wrote);
  }
  return true;
}

// Makes a fresh file beside target; its name goes to tempPath. -1 when none could be made.
int HostFiles_CreateTemp(const std::string& target, std::string* tempPath) {
  const size_t cut = target.find_last_of('/');
  const std::string folder = target.substr(0, cut + 1);
  const std::string name = target.substr(cut + 1, kTempNameKeep);
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    *tempPath = folder + "." + name + ".saving." + std::to_string(getpid()) + "." +
                std::to_string(g_tempCounter.fetch_add(1, std::memory_order_relaxed));
    const int fd = open(tempPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Makes the rename itself durable: without it a crash may bring back the old name's entry.
void HostFiles_SyncFolderOf(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  const std::string folder = cut == 0 ? "/" : path.substr(0, cut);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// The one-step replacement behind the public writers: fill(fd) writes the new content into a
// fresh file beside the target, which then takes the target's name (see HostFiles_WriteWhole).
template <typename Fill>
bool HostFiles_Replace(const char* path, Fill fill) {
  if (path == nullptr || path[0] != '/') return false;
  const std::string target = path;
  struct stat old;
  const bool exists = lstat(path, &old) == 0;
  // Truncating in place failed on a file the user made read-only; replacing it must not succeed.
  if (exists && S_ISREG(old.st_mode) && access(path, W_OK) != 0) return false;

  std::string temp;
  const int fd = HostFiles_CreateTemp(target, &temp);
  if (fd < 0) return false;
  bool ok = !exists || !S_ISREG(old.st_mode) || fchmod(fd, old.st_mode & 07777) == 0;
  ok = ok && fill(fd);
  // The data must be on the disk before the name points at it, or a crash can leave an empty file
  // under the old name.
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  HostFiles_SyncFolderOf(target);
  return true;
}

}  // namespace

// Public functions --------------------------------------------------------------------------------

bool HostFiles_Resolve(const char* path, bool followLast, std::string* resolved) {
  if (path == nullptr || path[0] == '\0' || resolved == nullptr) return false;
  std::deque<std::string> todo;
  if (path[0] != '/') {
    char current[PATH_MAX];
    if (getcwd(current, sizeof current) == nullptr) return false;
    HostFiles_Split(current, &todo, false);
  }
  HostFiles_Split(path, &todo, false);

  // done holds components already known to be no link; once one is missing, the rest is text.
  std::vector<std::string> done;
  bool missing = false;
  int hops = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // After a followed link, ".." leaves the link's target, as the kernel does.
      if (!done.empty()) done.pop_back();
      continue;
    }
    done.push_back(std::move(part));
    if (missing || (!followLast && todo.empty())) continue;
    const std::string at = HostFiles_Join(done);
    struct stat info;
    if (lstat(at.c_str(), &info) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return false;
      missing = true;
      continue;
    }
    if (!S_ISLNK(info.st_mode)) continue;
    std::string target;
    if (++hops > kHostFilesMaxLinkHops || !HostFiles_ReadLink(at, &target)) return false;
    done.pop_back();
    if (target[0] == '/') done.clear();
    HostFiles_Split(target, &todo, true);
  }
  *resolved = HostFiles_Join(done);
  return true;
}

FILE* HostFiles_OpenStream(const char* path, const char* mode) {
  if (path == nullptr || path[0] == '\0' || mode == nullptr) return nullptr;
  const int flags = HostFiles_OpenFlags(mode);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, mode);
  if (stream == nullptr) close(fd);
  return stream;
}

bool HostFiles_WriteWhole(const char* path, const void* bytes, size_t length) {
  if (bytes == nullptr && length > 0) return false;
  return HostFiles_Replace(path, [&](int fd) { return HostFiles_WriteAll(fd, static_cast<const uint8_t*>(bytes), length); });
}

bool HostFiles_WriteFrom(const char* path, HostFiles_Source read, void* user) {
  if (read == nullptr) return false;
  return HostFiles_Replace(path, [&](int fd) {
    uint8_t block[kStreamCopyBytes];
    for (;;) {
      const int64_t got = read(user, block, sizeof block);
      if (got <= 0) return got == 0;
      if (!HostFiles_WriteAll(fd, block, static_cast<size_t>(got))) return false;
    }
  });
}

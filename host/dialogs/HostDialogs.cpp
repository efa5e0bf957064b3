// HostDialogs: dialogs through the "zenity" program (see the header).
#include "host/dialogs/HostDialogs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "host/window/HostWindow.h"

namespace {

constexpr const char* kDialogProgram = "zenity";
constexpr size_t kDialogAnswerMax = 65536;
constexpr size_t kDialogChunkBytes = 1024;

bool HostDialog_ProgramExists() {
  const char* path = getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs(path);
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + kDialogProgram;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Starts the dialog program with the arguments, its output on a pipe whose read end lands in
// *readEnd; -1 when it could not be started. The program ends with the process that asked for it:
// a runner killed without its quit path (SIGKILL, a crash, a test's timeout) would otherwise leave
// the dialog on screen with nobody to answer to. The death signal follows the thread that forks,
// and dialogs are started on the main thread only, which lives as long as the process.
pid_t HostDialog_Spawn(const std::vector<std::string>& args, int* readEnd) {
  std::vector<char*> argv;  // built before the fork: the child allocates nothing
  argv.push_back(const_cast<char*>(kDialogProgram));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return -1;
  int failed[2];  // closed on a successful exec; carries errno otherwise
  if (pipe2(failed, O_CLOEXEC) != 0) {
    close(out[0]), close(out[1]);
    return -1;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    int error = ESRCH;
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) == 0 && getppid() == parent) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]), close(out[1]);
      execvp(kDialogProgram, argv.data());
      error = errno;
    }
    (void)!write(failed[1], &error, sizeof error);
    _exit(127);
  }
  close(out[1]);
  close(failed[1]);
  int error = 0;
  ssize_t got = -1;
  while ((got = read(failed[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(failed[0]);
  if (pid < 0 || got != 0) {
    if (pid > 0) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    close(out[0]);
    return -1;
  }
  *readEnd = out[0];
  return pid;
}

// Runs the dialog program with the arguments and reads what it prints; answers its exit status,
// -1 when it could not run.
int HostDialog_Run(const std::vector<std::string>& args, std::string* out) {
  int fd = -1;
  const pid_t pid = HostDialog_Spawn(args, &fd);
  if (pid < 0) return -1;
  char chunk[1024];
  ssize_t n = 0;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) {
    if (out->size() < kDialogAnswerMax) out->append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
  return WEXITSTATUS(status);
}

void HostDialog_Unanswered(const char* title, const char* text) {
  fprintf(stderr, "%s: %s\n", title != nullptr ? title : "", text != nullptr ? text : "");
  fflush(stderr);
}

std::string HostDialog_Text(const char* text) { return text != nullptr ? text : ""; }


// The arguments of an asynchronous dialog; the texts are whole arguments, never parsed further.
std::vector<std::string> HostDialog_ArgsOf(const HostDialogRequest& r) {
  switch (r.kind) {
    case kHostDialogQuestion:
      return {"--question", "--title=" + r.title, "--text=" + r.text};
    case kHostDialogMessage:
      return {"--info", "--title=" + r.title, "--text=" + r.text};
    case kHostDialogLogin:
      return {"--forms", "--title=" + r.title, "--separator=\n", "--add-entry=Username (" + r.defaultText + ")",
              "--add-password=Password"};
    default:
      return {"--entry", "--title=" + r.title, "--text=" + r.text, "--entry-text=" + r.defaultText};
  }
}

// Overwrites a secret before its memory is given back.
void HostDialog_Wipe(std::string* secret) {
  if (!secret->empty()) explicit_bzero(secret->data(), secret->size());
  secret->clear();
}

}  // namespace

struct HostDialogTask {
  pid_t pid = -1;
  int fd = -1;
  int kind = kHostDialogInput;
  std::string defaultText;
  std::string output;
};

namespace {

void HostDialog_ReadAvailable(HostDialogTask* task) {
  char chunk[kDialogChunkBytes];
  ssize_t n = 0;
  while ((n = read(task->fd, chunk, sizeof chunk)) > 0) {
    if (task->output.size() < kDialogAnswerMax) task->output.append(chunk, static_cast<size_t>(n));
  }
  explicit_bzero(chunk, sizeof chunk);
}

void HostDialog_EndTask(HostDialogTask* task) {
  if (task->fd >= 0) close(task->fd);
  HostDialog_Wipe(&task->output);
  delete task;
}

}  // namespace

HostDialogTask* HostDialog_Begin(const HostDialogRequest& request) {
  if (!HostDialog_Available()) {
    HostDialog_Unanswered(request.title.c_str(), request.kind == kHostDialogLogin ? "login" : request.text.c_str());
    return nullptr;
  }
  int fd = -1;
  const pid_t pid = HostDialog_Spawn(HostDialog_ArgsOf(request), &fd);
  if (pid < 0) return nullptr;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  HostDialogTask* task = new HostDialogTask;
  task->pid = pid;
  task->fd = fd;
  task->kind = request.kind;
  task->defaultText = request.defaultText;
  // The whole answer fits without the string moving, so no copy of a password is left behind.
  task->output.reserve(kDialogAnswerMax + kDialogChunkBytes);
  return task;
}

bool HostDialog_Poll(HostDialogTask* task, bool wait, HostDialogReply* reply) {
  if (task == nullptr) return true;
  // Waiting, the pipe is read to its end first: a child blocked on a full pipe would never end.
  if (wait) fcntl(task->fd, F_SETFL, fcntl(task->fd, F_GETFL) & ~O_NONBLOCK);
  HostDialog_ReadAvailable(task);
  int status = 0;
  pid_t done = 0;
  do {
    done = waitpid(task->pid, &status, wait ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == 0) return false;
  HostDialog_ReadAvailable(task);
  std::string& out = task->output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  *reply = HostDialogReply{};
  reply->confirmed = done == task->pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (reply->confirmed && task->kind == kHostDialogLogin) {
    const size_t cut = out.find('\n');
    reply->text = out.substr(0, cut);
    if (reply->text.empty()) reply->text = task->defaultText;
    reply->password = cut == std::string::npos ? std::string() : out.substr(cut + 1);
  } else if (reply->confirmed && task->kind == kHostDialogInput) {
    reply->text = out;
  }
  HostDialog_EndTask(task);
  return true;
}

void HostDialog_Abandon(HostDialogTask* task) {
  if (task == nullptr) return;
  kill(task->pid, SIGTERM);
  int status = 0;
  while (waitpid(task->pid, &status, 0) < 0 && errno == EINTR) {
  }
  HostDialog_EndTask(task);
}


bool HostDialog_Available() { return !HostWindow_IsOffscreen() && HostDialog_ProgramExists(); }

bool HostDialog_File(bool save, const char* title, const char* folder, const char* defaultName,
                     const std::vector<HostFileFilter>& filters, std::string* out) {
  if (!HostDialog_Available()) {
    HostDialog_Unanswered(title != nullptr && *title != '\0' ? title : (save ? "Save file" : "Open file"),
                          defaultName);
    return false;
  }
  std::vector<std::string> args = {"--file-selection"};
  if (save) {
    args.push_back("--save");
    args.push_back("--confirm-overwrite");
  }
  if (title != nullptr && *title != '\0') args.push_back(std::string("--title=") + title);
  std::string start = HostDialog_Text(folder);
  if (!start.empty() && start.back() != '/') start += '/';
  start += HostDialog_Text(defaultName);
  if (!start.empty()) args.push_back("--filename=" + start);
  for (const HostFileFilter& f : filters) {
    std::string patterns = f.patterns;
    for (char& c : patterns)
      if (c == ';') c = ' ';
    args.push_back("--file-filter=" + f.description + " | " + patterns);
  }
  std::string answer;
  if (HostDialog_Run(args, &answer) != 0 || answer.empty()) return false;
  *out = answer;
  return true;
}

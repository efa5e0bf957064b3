// HostDialogs: dialogs through the "zenity" program (see the header).
#include "host/dialogs/HostDialogs.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/window/HostWindow.h"

extern char** environ;

namespace {

constexpr const char* kDialogProgram = "zenity";
constexpr size_t kDialogAnswerMax = 65536;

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

// Runs the dialog program with the arguments and reads what it prints; answers its exit status,
// -1 when it could not run.
int HostDialog_Run(const std::vector<std::string>& args, std::string* out) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kDialogProgram));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, kDialogProgram, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return -1;
  }
  char chunk[1024];
  ssize_t n = 0;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0) {
    if (out->size() < kDialogAnswerMax) out->append(chunk, static_cast<size_t>(n));
  }
  close(fds[0]);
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

}  // namespace

bool HostDialog_Available() { return !HostWindow_IsOffscreen() && HostDialog_ProgramExists(); }

bool HostDialog_Input(const char* title, const char* prompt, const char* defaultText, std::string* out) {
  if (!HostDialog_Available()) {
    HostDialog_Unanswered(title, prompt);
    return false;
  }
  std::string answer;
  const int status = HostDialog_Run({"--entry", "--title=" + HostDialog_Text(title), "--text=" + HostDialog_Text(prompt),
                                     "--entry-text=" + HostDialog_Text(defaultText)},
                                    &answer);
  if (status != 0) return false;
  *out = answer;
  return true;
}

int HostDialog_Question(const char* title, const char* text) {
  if (!HostDialog_Available()) {
    HostDialog_Unanswered(title, text);
    return -1;
  }
  std::string ignored;
  const int status = HostDialog_Run({"--question", "--title=" + HostDialog_Text(title), "--text=" + HostDialog_Text(text)},
                                    &ignored);
  if (status < 0) return -1;
  return status == 0 ? 1 : 0;
}

bool HostDialog_Login(const char* title, const char* user, const char* password, std::string* outUser,
                      std::string* outPassword) {
  if (!HostDialog_Available()) {
    HostDialog_Unanswered(title, "login");
    return false;
  }
  (void)password;  // the form cannot be prefilled; the default password is never shown
  std::string answer;
  const int status = HostDialog_Run({"--forms", "--title=" + HostDialog_Text(title), "--separator=\n",
                                     "--add-entry=User (" + HostDialog_Text(user) + ")", "--add-password=Password"},
                                    &answer);
  if (status != 0) return false;
  const size_t cut = answer.find('\n');
  *outUser = answer.substr(0, cut);
  if (outUser->empty()) *outUser = HostDialog_Text(user);
  *outPassword = cut == std::string::npos ? std::string() : answer.substr(cut + 1);
  return true;
}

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

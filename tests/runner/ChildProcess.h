// Helpers of the tests that start a built executable as a child process in a temporary folder:
// reading and writing the folder's files, the child's environment, and one spawn-and-wait.
// The tests' own choices (which variables to drop, how to run the sanitizers, where standard
// error goes) stay with each test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "tests/TestDeadline.h"

extern char** environ;

namespace childprocess {

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The leak checker's settings and the driver modules whose leaks every test excuses
// (tests/LeakCheckSettings.cpp).
extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_suppressions();

// The exit code of a child whose leak check found leaks (or any other sanitizer report ended it),
// the leak checker's own default. The runner's failure is 1, which many tests expect of a child;
// a leak ending the child with 1 too would pass them unseen.
constexpr int kLeakCheckExitCode = 23;

// The leak checker's options for a child, without suppressions: the tests' own, and the exit code
// above.
inline std::string LeakCheckOptions() {
  return std::string(__lsan_default_options()) + ":exitcode=" + std::to_string(kLeakCheckExitCode);
}

// This process's environment without the entries that start with one of the dropped prefixes,
// then HOME inside dir and SDL's dummy audio driver. Under the sanitizers the child's leak check
// runs as the tests' own: the OpenGL driver's one-time state, freed by no one, would fail it, so
// the driver's own modules are excused, and nothing else. A leak ends the child with
// kLeakCheckExitCode.
inline std::vector<std::string> ChildEnvironment(const fs::path& dir, std::initializer_list<const char*> dropped) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool drop = entry.rfind("SDL_AUDIODRIVER=", 0) == 0;
    for (const char* name : dropped) drop = drop || entry.rfind(name, 0) == 0;
    if (!drop) env.push_back(entry);
  }
  env.push_back("HOME=" + (dir / "home").string());
  // The child's audio goes to SDL's dummy driver: the machine's sound clients would leave their
  // own files in the child's temporary folder.
  env.push_back("SDL_AUDIODRIVER=dummy");
  const fs::path suppressions = dir / "lsan.supp";
  std::ofstream(suppressions) << __lsan_default_suppressions();
  env.push_back("LSAN_OPTIONS=" + LeakCheckOptions() + ":suppressions=" + suppressions.string());
  return env;
}

// Starts exe with args in dir. Standard output goes to out; standard error to err, or to out as
// well when err is empty. Returns the child's id, or -1 when it could not be started.
inline pid_t Spawn(const fs::path& exe, const fs::path& dir, const std::vector<std::string>& args,
                   std::vector<std::string> env, const fs::path& out, const fs::path& err) {
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore = {exe.string()};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err.empty()) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Waits for a started child: its exit code, or 128 + the signal when it was killed.
inline int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Spawn, then Wait; -1 when the child could not be started.
inline int SpawnAndWait(const fs::path& exe, const fs::path& dir, const std::vector<std::string>& args,
                        std::vector<std::string> env, const fs::path& out, const fs::path& err) {
  const pid_t pid = Spawn(exe, dir, args, std::move(env), out, err);
  return pid < 0 ? -1 : Wait(pid);
}

// What SignalWhenLooping saw of a child: whether it ended by the test's deadline (else it was
// killed then), whether the signal was sent, and its wait status.
struct SignalledRun {
  bool ended = false;
  bool signalled = false;
  int status = 0;
};

// Waits until the child's output (the file `out`) says that its main loop was entered, lets it
// run `settle` longer, sends it the signal, and waits for it to end, until the test's deadline.
inline SignalledRun SignalWhenLooping(pid_t pid, const fs::path& out, int signal,
                                      std::chrono::milliseconds settle = std::chrono::milliseconds(0)) {
  SignalledRun run;
  run.ended = testdeadline::WaitUntil(
      [&] {
        if (waitpid(pid, &run.status, WNOHANG) != 0) return true;
        if (!run.signalled && ReadText(out).find("Entering main loop.\n") != std::string::npos) {
          std::this_thread::sleep_for(settle);
          kill(pid, signal);
          run.signalled = true;
        }
        return false;
      },
      std::chrono::milliseconds(20));
  if (!run.ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &run.status, 0);
  }
  return run;
}

// SignalWhenLooping for a child that runs `loops` games one after another (-exit): each time one
// more main loop has been entered, the signal ends that game.
inline SignalledRun SignalEachLoop(pid_t pid, const fs::path& out, int signal, int loops) {
  SignalledRun run;
  int sent = 0;
  run.ended = testdeadline::WaitUntil(
      [&] {
        if (waitpid(pid, &run.status, WNOHANG) != 0) return true;
        const std::string text = ReadText(out);
        int entered = 0;
        for (size_t at = text.find("Entering main loop.\n"); at != std::string::npos;
             at = text.find("Entering main loop.\n", at + 1))
          ++entered;
        if (sent < loops && entered > sent) {
          kill(pid, signal);
          ++sent;
        }
        return false;
      },
      std::chrono::milliseconds(20));
  run.signalled = sent == loops;
  if (!run.ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &run.status, 0);
  }
  return run;
}

}  // namespace childprocess

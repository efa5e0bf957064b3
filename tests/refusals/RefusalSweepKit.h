// What the two refusal sweeps share: the game's files, the game's start inside a forked child, and
// the child itself (its output to a log, stopped as hung after its time). Each sweep keeps its own
// rows, its own checks and its own report of a failure.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HeldValue.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Runner/Runner.h"
#include "Win32/VorlaneM.h"
#include "refusals/RegistrySweepAssets_shader.h"
#include "refusals/RefusalSweepFxAssets.h"
#include "refusals/RegistrySweepAssets_last.h"
#include "tools/datawin/DataWinBuilder.h"
#include "tools/fontfile/FontFileWriter.h"

namespace refusal_sweep_kit {

// While set, each name CallBuiltIn is asked for is added to it: what a sweep's statements call,
// read from the calls themselves.
inline std::set<std::string>* g_namesAsked = nullptr;

// A built-in called by index, the room's first instance (when there is one) as self and other, as a
// game's code calls it. A script error leaves as the QnVLSException compiled code catches.
inline HeldValue CallBuiltIn(const char* name, std::vector<HeldValue>& args) {
  if (g_namesAsked != nullptr) g_namesAsked->insert(name);
  const int32_t index = Function_FindBuiltIn(name);
  if (index < 0) Error_Show("the sweep names no built-in %s", name);
  std::vector<RValue*> pointers;
  for (HeldValue& a : args) pointers.push_back(&a.r);
  QnObjectBase* self = CurrentRoom != nullptr ? CurrentRoom->activeFirst : nullptr;
  HeldValue result;
  Function_CallByIndex(self, self, result.r, static_cast<int>(args.size()), index, pointers.data());
  return result;
}

// Ends a caught script error as compiled code's catch does.
inline void FinishCatch() {
  RValue ignored;
  RValue_InitUndefined(&ignored);
  Function_CallByIndex(nullptr, nullptr, ignored, 0, Function_FindBuiltIn("@@finish_catch@@"), nullptr);
}

// What came of one go of a call through the script's door.
struct Go {
  bool did = false;        // the call sweep's own: the go did what it was asked
  bool thrown = false;     // a script error, as compiled code catches it
  bool escaped = false;    // a C++ exception other than the script's left the call
  bool rootLeft = false;   // the call left a root of its own on the collector's stack
  std::string message;     // the thrown report's message, or the escaped exception's
};

// Runs `f` as a game's code runs inside an event: the door ends it at a refusal that unwound engine
// code called outside a built-in and raises the held report there; a script error is caught and
// finished as compiled code's catch does.
template <class F>
Go Door(F f) {
  Go go;
  try {
    Error_RunAtDoor([&] { f(); });
  } catch (const QnVLSException&) {
    go.thrown = true;
    go.message = Error_LastMessage();
    FinishCatch();
  } catch (const std::exception& e) {
    go.escaped = true;
    go.message = e.what();
  }
  return go;
}

// The game's data file with two rooms, the assets of RegistrySweepAssets_shader.h and of
// RefusalSweepFxAssets.h and RegistrySweepAssets_last.h, and a font file of `fontGlyphs` small glyphs and a few kerning pairs
// beside it: a real font's thousands of pairs would make the sweep of its loading take minutes.
inline void WriteGameFiles(const std::filesystem::path& folder, uint32_t fontGlyphs) {
  datawin::DataWinOptions options;
  options.rooms.resize(2);
  options.rooms[0].name = "roo_sweep";
  options.rooms[1].name = "roo_sweep_next";
  AddShaderTileAssets(options);
  options.moreChunks.push_back(refusal_sweep_fx::AddChunks);
  options.moreChunks.push_back(registry_sweep_last::AddExtensionChunk);
  const std::vector<uint8_t> bytes = datawin::DataWin_Build(options);
  std::ofstream(folder / "data.win", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  FontFileDescription font;
  font.mapFormat = 12;
  font.glyphPoints.assign(fontGlyphs, 4);
  font.groups.push_back({32, 32 + fontGlyphs - 1, 1});
  font.kerning = {{1, 2, -40}, {2, 3, 20}, {5, 6, -10}};
  std::ofstream(folder / "small.ttf", std::ios::binary) << FontFile_Write(font);
}

// In the child: the game in `folder` started through the runner's own start, as a player's game
// starts, with the folder as its home, then `startFrames` frames run and the heap check on.
// False when the game did not start (no frame is run then).
inline bool StartGame(const std::filesystem::path& folder, int startFrames) {
  g_MainThreadMarker = kMainThreadMarker;
  if (chdir(folder.c_str()) != 0) _exit(90);
  setenv("VORLANE_GC_VERIFY", "1", 1);
  setenv("HOME", folder.c_str(), 1);
  setenv("XDG_DATA_HOME", folder.c_str(), 1);
  setenv("TMPDIR", folder.c_str(), 1);
  g_RunnerCommandLine = "-noerrors -game \"" + (folder / "data.win").string() + "\"";
  WinMain_StartRun(folder.string());
  if (!Run_MainLoopRunning) return false;
  for (int f = 0; f < startFrames && Run_MainLoopRunning; ++f) {
    ProcessMessages();
    Run_Frame();
  }
  g_GCVerify = true;
  return true;
}

// One frame of the started game, as its main loop runs it.
inline void RunFrame() {
  ProcessMessages();
  Run_Frame();
}

inline std::string ReadAll(int fd) {
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
  return text;
}

// Runs `body` in a forked child whose output goes to `log`, and waits for it; a child still running
// `seconds` after `started` is stopped as hung (a test failure). False when no child could be made.
template <class F>
bool RunChild(const std::string& log, std::chrono::steady_clock::time_point started, int seconds, int* status,
              F body) {
  fflush(stdout);
  fflush(stderr);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    body();
    _exit(0);
  }
  *status = 0;
  const auto deadline = started + std::chrono::seconds(seconds);
  while (waitpid(child, status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, status, 0);
      ADD_FAILURE() << "stopped after " << seconds << " s";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The child's log as a whole.
inline std::string ReadLog(const std::string& log) {
  const int fd = open(log.c_str(), O_RDONLY);
  const std::string output = fd >= 0 ? ReadAll(fd) : "";
  if (fd >= 0) close(fd);
  return output;
}

}  // namespace refusal_sweep_kit

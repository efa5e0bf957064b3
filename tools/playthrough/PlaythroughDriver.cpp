// vorlane_playthrough: plays the game on a recorded input file and prints what the game looks like
// at the end of it: the room, the shared globals and every instance (object, id, position, state,
// health, sprite, frame, running alarms). It runs the runner's own start-up and frames, in a window
// (SDL's offscreen driver will do), for exactly as many frames as the recording holds, unpaced. An interrupt
// or termination request ends it early as it ends the runner: through the game's end and shutdown,
// with the runner's exit code; the snapshot is then of the frame it stopped at.
//   vorlane_playthrough <data.win> <input.rec>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/IO/IO_Record.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner.h"
#include "Win32/VorlaneM.h"
#include "game/World.h"
#include "host/signals/HostSignals.h"

#if defined(__SANITIZE_ADDRESS__)
#include "host/leakcheck/HostLeakCheck.h"

// The runner's own: a sanitizer build started in a window with no options given reports the
// engine's leaks and not a system library's. Options a caller gives add their own.
extern "C" const char* __lsan_default_suppressions() { return HOST_LEAK_CHECK_SYSTEM_SUPPRESSIONS; }
#endif

using namespace world_code;

namespace {

void Playthrough_PrintValue(const char* name, const GValue& v) {
  if (v.Kind() == VALUE_ARRAY) {
    std::printf(" %s=[", name);
    const int32_t n = WFn(nullptr, WF.array_length, {v}).Int();
    for (int32_t i = 0; i < n; ++i) std::printf(i == 0 ? "%g" : ",%g", GameCode_Element(v, i).Real());
    std::printf("]");
  } else if (v.IsUndefined()) {
    std::printf(" %s=undefined", name);
  } else {
    std::printf(" %s=%g", name, v.Real());
  }
}

void Playthrough_Snapshot() {
  CRoom* room = CurrentRoom;
  std::printf("SNAPSHOT room=%s\n", room != nullptr ? room->name.c_str() : "");
  std::printf("globals");
  Playthrough_PrintValue("playerHp", GameCode_GetGlobal(WV.playerHp));
  Playthrough_PrintValue("playerBlock", GameCode_GetGlobal(WV.playerBlock));
  Playthrough_PrintValue("coins", GameCode_GetGlobal(WV.coins));
  Playthrough_PrintValue("gamepads", GameCode_GetGlobal(WV.gamepads));
  std::printf("\n");
  if (room == nullptr) return;
  for (CInstance* i = room->activeFirst; i != nullptr; i = i->next_active) {
    if ((i->instFlags & kInstanceDestroyed) != 0) continue;
    const CObject* object = Object_Find(i->object_index);
    std::printf("instance %s id=%d x=%g y=%g", object != nullptr ? object->name : "?", i->id,
                static_cast<double>(i->x), static_cast<double>(i->y));
    Playthrough_PrintValue("state", GameCode_Has(i, WV.state) ? GameCode_Get(i, WV.state) : GValue());
    Playthrough_PrintValue("hp", GameCode_Has(i, WV.hp) ? GameCode_Get(i, WV.hp) : GValue());
    Playthrough_PrintValue("sprite", GameCode_Get(i, WV.sprite_index));
    Playthrough_PrintValue("frame", GameCode_Get(i, WV.image_index));
    Playthrough_PrintValue("image_speed", GameCode_Get(i, WV.image_speed));
    Playthrough_PrintValue("xscale", GameCode_Get(i, WV.image_xscale));
    std::printf(" alarms=");
    for (int32_t a = 0; a < kInstanceAlarmCount; ++a)
      if (i->alarm[a] >= 0) std::printf("%d:%d,", a, i->alarm[a]);
    std::printf("\n");
  }
  std::fflush(stdout);
}

// Starts the game, plays the frames and ends it; answers the exit code.
int Playthrough_Run(const std::string& game, uintmax_t frames) {
  try {
    ParseCommandLine(g_RunnerCommandLine.c_str(), true);
    g_RunnerGamePath = game;
    if (!Runner_EarlyInit()) return 1;
    Runner_Startup();
    if (g_ExitCode != 0) {
      // The start-up said why; a game that never started has nothing to play or show.
      Runner_EndOfRun();
      Runner_Shutdown();
      return 1;
    }
    // A recording counts frames, not time, and nothing the game reads depends on the clock: the
    // frames run as fast as they can. Only the method is set, not through the built-in's setter,
    // which would also step the game's clock by the real time between frames: the game's time
    // keeps its fixed step per frame, as when paced.
    g_FrameState.timingMethod = kTimingMethodNoSleep;
    for (uintmax_t f = 0; f < frames && Run_MainLoopRunning; ++f) {
      ProcessMessages();
      // A quit request taken by the pump ends the game before another frame, as in the runner.
      if (!Run_MainLoopRunning) break;
      Run_Frame();
    }
    Playthrough_Snapshot();
    const bool ended = !Run_MainLoopRunning;
    if (ended) Run_EndGame();
    Runner_EndOfRun();
    Runner_Shutdown();
    return ended ? g_ExitCode : 0;
  } catch (const std::exception& e) {
    std::printf("FAILED %s\n", e.what());
    return 1;
  } catch (...) {
    std::printf("FAILED uncaught script exception\n");
    return 1;
  }
}

// Whether the file is a whole raw recording; *frames its frame count, *why what is wrong.
bool Playthrough_CheckRecording(const char* path, uintmax_t* frames, std::string* why) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    *why = "it is a folder";
    return false;
  }
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    *why = "it cannot be opened";
    return false;
  }
  // A recording's flag bytes are all 0 or 1; anything else is rarely so.
  RawFrameRange flagRanges[kRawFrameFlagRangesMax];
  const int32_t flagRangeCount = IO_RawFrameFlagRanges(flagRanges);
  std::vector<uint8_t> frame(kInputFrameRecordBytes);
  uintmax_t count = 0;
  size_t got = 0;
  bool ok = true;
  while ((got = std::fread(frame.data(), 1, frame.size(), f)) == frame.size()) {
    for (int32_t r = 0; r < flagRangeCount; ++r)
      for (uint32_t b = flagRanges[r].from; b < flagRanges[r].to && ok; ++b) ok = frame[b] <= 1;
    if (!ok) {
      *why = "frame " + std::to_string(count) + " is not an input frame: this is not an input recording";
      break;
    }
    ++count;
  }
  if (ok && got != 0) {
    *why = "it ends " + std::to_string(got) + " bytes into frame " + std::to_string(count) +
           ": the recording is cut short (each frame is " + std::to_string(kInputFrameRecordBytes) + " bytes)";
    ok = false;
  }
  std::fclose(f);
  *frames = count;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vorlane_playthrough <data.win> <input.rec>\n");
    return 2;
  }
  uintmax_t frames = 0;
  std::string why;
  if (!Playthrough_CheckRecording(argv[2], &frames, &why)) {
    std::fprintf(stderr, "cannot play %s: %s\n", argv[2], why.c_str());
    return 1;
  }
  g_MainThreadMarker = kMainThreadMarker;
  const std::string game = std::filesystem::absolute(argv[1]).string();
  g_RunnerCommandLine = "-game \"" + game + "\" -playback \"" + argv[2] + "\"";
  // The runner's own handling of an interrupt or termination request: one quit request that the
  // pump takes, a second signal ending the process as the system would.
  HostSignals_InstallQuit();
  const int code = Playthrough_Run(game, frames);
  HostSignals_Restore();
  return code;
}

// Shared fixture of the main-loop tests: the event tests' compiled game (events are C++ functions),
// rooms built in memory, and a small driver that starts the game, runs frames until the loop ends
// (or a frame limit that the test sets) and ends the game as the shell does.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Room/Room.h"
#include "Files/Run/GameFolders.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_StepAndDraw.h"
#include "Files/Runner/Runner.h"
#include "events/EventTestKit.h"

namespace mainloop_test {

using instances_test::Obj;

class MainLoopTest : public events_test::EventsTest {
 protected:
  void SetUp() override {
    EventsTest::SetUp();
    // The tests load no global object to hold the collector's roots, so the collector stays off:
    // it would take the room's instances for garbage.
    collectorWasEnabled_ = g_GCCollectorEnabled;
    g_GCCollectorEnabled = false;
    ResetLoop();
  }
  void TearDown() override {
    ResetLoop();
    EventsTest::TearDown();
    g_GCCollectorEnabled = collectorWasEnabled_;
  }

  void ResetLoop() {
    RoomTable_SetLength(0);
    Run_FreeKeptInstances();
    Room_SetCurrent(nullptr);
    Room_Init();
    Run_PendingRoom = kPendingRoomNone;
    Run_CurrentRoomIndex = -1;
    Run_PreviousRoomIndex = -1;
    Run_MainLoopRunning = false;
    Command_ResetGameEnd();
    // Frames are not paced, so the tests run as fast as the step does.
    Display_SetTimingMethod(2);
    g_ExitCode = 0;
    Error_ClearLast();
  }

  // A room with instances of the given objects at ids 100000 + 100 * room + i.
  int32_t AddRoom(const std::vector<int32_t>& objects, bool persistent = false) {
    auto* d = new CRoom;
    const int32_t index = Room_Count();
    d->persistent = persistent;
    d->records = std::make_shared<RoomInstanceRecords>();
    for (size_t i = 0; i < objects.size(); ++i) {
      RoomInstanceDefinition inst;
      inst.objectIndex = objects[i];
      inst.id = 100000 + 100 * index + static_cast<int32_t>(i);
      d->records->push_back(inst);
      d->creationOrder.push_back(inst.id);
    }
    Room_AddTemplate(d, ("room" + std::to_string(index)).c_str());
    std::vector<int32_t> order;
    for (int32_t r = 0; r < Room_Count(); ++r) order.push_back(r);
    RoomOrder_Set(order);
    return index;
  }

  // Runs the game as the shell does: start, frames while the game runs (at most maxFrames), and the
  // end of the game once the loop has ended. Answers the number of frames run.
  int32_t RunGame(int32_t maxFrames) {
    Run_Start();
    int32_t frames = 0;
    while (Run_MainLoopRunning && frames < maxFrames) {
      Run_Frame();
      ++frames;
    }
    if (!Run_MainLoopRunning) Run_EndGame();
    return frames;
  }

  // Calls a registered built-in by name with number arguments, as compiled code does through its
  // index. Answers the result as a number (a reference's index), and its kind when asked.
  static double Call(const char* name, std::initializer_list<double> numbers = {}, uint32_t* kind = nullptr) {
    return CallAs(nullptr, name, numbers, kind);
  }
  // The same with self and other the given instance, as an event's code calls it.
  static double CallAs(CInstance* self, const char* name, std::initializer_list<double> numbers = {},
                       uint32_t* kind = nullptr) {
    constexpr size_t kMaxArgs = 4;
    RValue args[kMaxArgs];
    RValue* pointers[kMaxArgs];
    size_t n = 0;
    for (double d : numbers) {
      if (n == kMaxArgs) break;
      RValue_InitReal(&args[n], d);
      args[n].flags = 0;
      pointers[n] = &args[n];
      ++n;
    }
    RValue result;
    RValue_InitUndefined(&result);
    result.flags = 0;
    Function_CallByIndex(self, self, result, static_cast<int>(n), Function_FindBuiltIn(name), pointers);
    const uint32_t k = RValue_Kind(&result);
    if (kind != nullptr) *kind = k;
    const double answer = k == VALUE_REF ? static_cast<double>(static_cast<int32_t>(result.v64))
                          : k == VALUE_REAL ? result.val
                                            : 0.0;
    RValue_Free(&result);
    return answer;
  }

  bool collectorWasEnabled_ = true;

  // An event that logs its name, then runs an action.
  int32_t LogsThen(const std::string& text, std::function<void()> action) {
    return Code([this, text, action](CInstance*, QnObjectBase*) {
      log_.push_back(text);
      action();
    });
  }
};

// A game folder and save area of a test's own: the game file's folder is a fresh temporary one, and
// the save area lies below it at `dataHome` (which need not exist yet). Put back as they were when
// it goes.
class OwnGameFolders {
 public:
  explicit OwnGameFolders(const char* dataHome = "") {
    char pattern[] = "/tmp/vorlane_folders_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = std::filesystem::canonical(pattern);
    const char* old = getenv("XDG_DATA_HOME");
    oldDataHome_ = old != nullptr ? old : "";
    setenv("XDG_DATA_HOME", (dir_ / dataHome).c_str(), 1);
    GameFolders_Reset();  // an earlier game of the process may have fixed its save area
    GameFolders_SetGamePath((dir_ / "data.win").c_str());
    LoadSave_SetWorkingDirectory((dir_ / "data.win").c_str());
  }
  ~OwnGameFolders() {
    if (oldDataHome_.empty()) unsetenv("XDG_DATA_HOME"); else setenv("XDG_DATA_HOME", oldDataHome_.c_str(), 1);
    GameFolders_Reset();
    LoadSave_Reset();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  OwnGameFolders(const OwnGameFolders&) = delete;
  OwnGameFolders& operator=(const OwnGameFolders&) = delete;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::string oldDataHome_;
};

}  // namespace mainloop_test

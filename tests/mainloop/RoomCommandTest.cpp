// Room and game commands through their registered built-ins: what they request, what they report,
// and which request wins.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Files/Code/Code_Error.h"
#include "mainloop/MainLoopTestKit.h"

namespace mainloop_test {
namespace {

// Drives the room and game built-ins by name through Call, then checks the request left in
// Run_PendingRoom, the text in Error_LastMessage or the returned value. Tests begin with StartIn,
// because the expected results depend on which of the three rooms is current. The pending request
// and the last message are shared state that outlives a call, so the table-driven tests reset what
// they check before each case.
class RoomCommandTest : public MainLoopTest {
 protected:
  // Three rooms in order 0, 1, 2; the game is in room `current`.
  void StartIn(int32_t current) {
    StartGame({Obj("oActor")});
    AddRoom({});
    AddRoom({});
    AddRoom({});
    Run_Start();
    // A goto only records a request; Run_HandlePendingRoom carries it out, and without it the
    // current index would not change. Room 0 needs no goto, as the game starts there.
    if (current != 0) {
      Command_RoomGoto(current);
      Run_HandlePendingRoom();
    }
    ASSERT_EQ(Run_CurrentRoomIndex, current);
  }

};

TEST_F(RoomCommandTest, GotoNextInTheLastRoomReportsAndAborts) {
  StartIn(2);
  Call("room_goto_next");
  EXPECT_EQ(Error_LastMessage(), "Moving to next room after the last room.");
  EXPECT_EQ(Run_PendingRoom, kPendingRoomAbort);
  // The loop then ends after its frame.
  Run_Frame();
  EXPECT_FALSE(Run_MainLoopRunning);
}

TEST_F(RoomCommandTest, GotoPreviousInTheFirstRoomReportsAndAborts) {
  StartIn(0);
  Call("room_goto_previous");
  EXPECT_EQ(Error_LastMessage(), "Moving to previous room before the first room.");
  EXPECT_EQ(Run_PendingRoom, kPendingRoomAbort);
}

TEST_F(RoomCommandTest, RequestsAndWhichOneWins) {
  StartIn(1);
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, double>> calls;  // built-in, argument (NaN: none)
    int32_t pending;
  };
  // NaN stands for "no argument" because 0 is a real room number here. It compares unequal even to
  // itself, hence std::isnan below.
  const double none = std::numeric_limits<double>::quiet_NaN();
  // Expected values count from room 1: next is 2, previous is 0, and restarting the room requests
  // index 1 itself, while a game restart has its own constant. The later request replaces the
  // earlier one, except after game_end.
  const std::vector<Case> cases = {
      {"next", {{"room_goto_next", none}}, 2},
      {"previous", {{"room_goto_previous", none}}, 0},
      {"restart the room", {{"room_restart", none}}, 1},
      {"second goto wins", {{"room_goto", 0}, {"room_goto", 2}}, 2},
      {"restart after goto wins", {{"room_goto", 0}, {"game_restart", none}}, kPendingRoomRestart},
      {"goto overrides a restart", {{"game_restart", none}, {"room_goto", 2}}, 2},
      {"goto after end is ignored", {{"game_end", none}, {"room_goto", 2}}, kPendingRoomEndGame},
  };
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    Run_PendingRoom = kPendingRoomNone;
    // Game end has a reset of its own, so that a case does not start with an end requested by an
    // earlier one.
    Command_ResetGameEnd();
    for (const auto& [name, arg] : c.calls) {
      if (std::isnan(arg)) Call(name);
      else Call(name, {arg});
    }
    EXPECT_EQ(Run_PendingRoom, c.pending) << c.what;
  }
  testing::internal::GetCapturedStdout();
}

// Also when the report is thrown into the script (and caught there): the abort is already asked for.
TEST_F(RoomCommandTest, GotoToARoomThatDoesNotExistReportsAndAborts) {
  // Room 2 is the last one, so room_goto_next has nowhere to go, and 7 and -1 both fall outside 0
  // to 2.
  StartIn(2);
  struct Case {
    const char* builtin;
    double room;  // NaN: no argument
    const char* report;
  };
  const double none = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"room_goto", 7, "Unexisting room number: 7"},
      {"room_goto", -1, "Unexisting room number: -1"},
      {"room_goto_next", none, "Moving to next room after the last room."},
  };
  for (bool thrown : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.builtin << " " << c.room << (thrown ? " thrown" : ""));
      Run_PendingRoom = kPendingRoomNone;
      Error_ClearLast();
      Error_SetThrowEnabled(thrown);
      bool caught = false;
      try {
        if (std::isnan(c.room)) Call(c.builtin);
        else Call(c.builtin, {c.room});
      } catch (...) {
        caught = true;
      }
      // Reached on both paths because the catch swallows the exception, so throwing never stays
      // enabled for later cases.
      Error_SetThrowEnabled(false);
      EXPECT_EQ(caught, thrown);
      EXPECT_EQ(Error_LastMessage(), c.report);
      EXPECT_EQ(Run_PendingRoom, kPendingRoomAbort);
    }
  }
}

TEST_F(RoomCommandTest, NextAndPreviousFollowTheRoomOrder) {
  StartIn(0);
  struct Case {
    const char* builtin;
    int32_t room;
    int32_t answer;
  };
  // A room index that names no room answers -1 without a report.
  for (const Case& c : {Case{"room_next", 0, 1}, Case{"room_next", 2, -1}, Case{"room_previous", 2, 1},
                        Case{"room_previous", 0, -1}, Case{"room_next", 99, -1}, Case{"room_previous", 99, -1},
                        Case{"room_next", -1, -1}}) {
    // Cleared per case, so an empty message afterwards shows that this very call reported nothing.
    Error_ClearLast();
    EXPECT_EQ(Call(c.builtin, {static_cast<double>(c.room)}), c.answer) << c.builtin << " " << c.room;
    EXPECT_EQ(Error_LastMessage(), "") << c.builtin << " " << c.room;
  }
  // The comparison with 2 sees only the number; kind shows that the result is typed as a
  // reference.
  uint32_t kind = 0;
  EXPECT_EQ(Call("room_next", {1}, &kind), 2);
  EXPECT_EQ(kind, VALUE_REF);
}

TEST_F(RoomCommandTest, SchedulerResolutionIsRecordedAndClearedByZero) {
  StartIn(0);
  Call("scheduler_resolution_set", {2});
  EXPECT_EQ(Call("scheduler_resolution_get"), 2.0);
  // Zero is not stored as such: the getter then answers -1.
  Call("scheduler_resolution_set", {0});
  EXPECT_EQ(Call("scheduler_resolution_get"), -1.0);
}

}  // namespace
}  // namespace mainloop_test

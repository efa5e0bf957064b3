// Touch gestures: contacts of the mouse devices over frames with a fake clock, recognised and
// delivered to listeners of the global gesture events.
#include <cmath>

#include "events/EventTestKit.h"
#include "Files/IO/IO_EventPass.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/Run/Run_InitFunctions.h"
#include "Files/Support/DS_Map.h"
#include "InputTestKit.h"

namespace {

using events_test::EventsTest;
using instances_test::Obj;

// The recogniser's clock, in microseconds. It is a global because the captureless clock function
// can reach nothing local, and time passes only when a test adds to it.
int64_t g_now = 0;

// Contacts go in through the mouse and pointer calls, IO_Update takes them in, and Gesture_Update
// recognises gestures and runs the listeners, which append to log_. A gesture can reach the log
// some frames after the contact that caused it, hence the extra frames in the tests.
class GestureTest : public EventsTest {
 protected:
  void SetUp() override {
    EventsTest::SetUp();
    input_test::InputTest::ResetInput();
    Gesture_Reset();
    Gesture_SetClock([] { return g_now; });
    g_now = 1000000;
  }
  void TearDown() override {
    Gesture_Reset();
    Gesture_SetClock(nullptr);
    input_test::InputTest::ResetInput();
    EventsTest::TearDown();
  }
  // A listener of the global forms that logs each event's kind and, for taps, the tap count.
  void Listen(std::initializer_list<int32_t> kinds) {
    std::vector<gamefile::ObjtEvent> rows;
    for (int32_t k : kinds) {
      // k is captured by value because the code runs long after the loop has ended. The event is
      // registered under the global subtype, but the log shows the plain kind.
      rows.push_back({kEventGesture, k + kGestureGlobalOffset, Code([this, k](CInstance*, QnObjectBase*) {
                         std::string line = "kind " + std::to_string(k);
                         RValue v;
                         RValue_InitUndefined(&v);
                         if (k == kGestureTap && DsMapFindValue(g_GestureEventData, "tapcount", &v))
                           line += " count " + std::to_string(static_cast<int>(RValue_RealOf(&v)));
                         log_.push_back(line);
                       })});
    }
    StartGame({Obj("obj_touch", -1, rows)});
    Create(0);
  }
  // One frame of the recogniser after the contact state given, the clock moved on by dt seconds.
  void Frame(bool down, double dt = 0.0, int32_t x = 50, int32_t y = 50) {
    // The clock moves first, so a press or release in this frame happens at the new time.
    g_now += static_cast<int64_t>(dt * 1000000.0);
    g_PendingInput.mouseX = x;
    g_PendingInput.mouseY = y;
    // Only a change is sent on: repeated calls with down set are one held contact, not several
    // presses.
    if (down && !IO_ButtonDown(1, 0)) IO_OnMouseDown(1, x, y);
    if (!down && IO_ButtonDown(1, 0)) IO_OnMouseUp(1, x, y);
    IO_Update();
    Gesture_Update();
  }
};

// The second press comes 0.05 s after the first release. Each tap is raised on its own with a
// rising count, and the double tap follows them.
TEST_F(GestureTest, TwoQuickTapsGiveTapTapThenDoubleTap) {
  Listen({kGestureTap, kGestureDoubleTap});
  Frame(true);
  Frame(false, 0.02);
  Frame(false, 0.02);  // the tap is recognised and raised
  Frame(true, 0.03);
  Frame(false, 0.02);
  Frame(false, 0.02);
  Frame(false, 0.2);
  EXPECT_EQ(log_, (std::vector<std::string>{"kind 0 count 1", "kind 0 count 2", "kind 1"}));
}

TEST_F(GestureTest, WithTapCountOffOnlyTheDoubleTapIsRaised) {
  Listen({kGestureTap, kGestureDoubleTap});
  // The same contacts as in the test above, but now the two single taps must stay out of the log.
  g_GestureSettings.tapCount = false;
  Frame(true);
  Frame(false, 0.02);
  Frame(false, 0.02);
  Frame(true, 0.03);
  Frame(false, 0.02);
  Frame(false, 0.02);
  Frame(false, 0.2);
  EXPECT_EQ(log_, (std::vector<std::string>{"kind 1"}));
}

TEST_F(GestureTest, AContactHeldStillPastTheDragTimeStartsADragThatEndsWithoutAFlick) {
  Listen({kGestureDragStart, kGestureDragging, kGestureDragEnd, kGestureFlick});
  Frame(true);
  Frame(true, 0.1);
  EXPECT_TRUE(log_.empty());
  // The hold now totals 0.2 s, past the default drag time of 160000 microseconds; at 0.1 s nothing
  // had been raised.
  Frame(true, 0.1);
  Frame(true, 0.05);
  EXPECT_EQ(log_, (std::vector<std::string>{"kind 2"}));
  Frame(true, 0.05, 60, 50);
  // The contact rests at the same point for 0.5 s before it lifts, so it has no speed left and the
  // flick listened for must not appear.
  Frame(false, 0.5, 60, 50);
  Frame(false, 0.05);
  EXPECT_EQ(log_, (std::vector<std::string>{"kind 2", "kind 3", "kind 4"}));
}

TEST_F(GestureTest, NothingIsTrackedWithoutGestureListeners) {
  StartGame({Obj("obj_plain", -1, {})});
  Create(0);
  Frame(true);
  Frame(true, 0.5);
  // With nobody listening, a held contact is not even tracked, let alone turned into a gesture.
  EXPECT_EQ(Gesture_TrackCount(), 0);
  EXPECT_EQ(Gesture_Count(), 0);
}

TEST_F(GestureTest, QueueClearDestroysOnlyTheEventsOwnMaps) {
  int32_t seen = -1;
  std::vector<gamefile::ObjtEvent> rows = {
      {kEventGesture, kGestureTap + kGestureGlobalOffset, Code([&seen](CInstance*, QnObjectBase*) {
         seen = g_GestureEventData;
         DsMap_DestroyAt(g_GestureEventData);  // the script frees the event's map ...
       })}};
  StartGame({Obj("obj_tap", -1, rows)});
  Create(0);
  Frame(true);
  Frame(false, 0.02);
  Frame(false, 0.02);
  ASSERT_GE(seen, 0);
  const int32_t later = CreateDsMap({{"mine", 1.0, nullptr}});  // ... and its index is given out again
  // The test proves nothing unless the index really is reused, so this is asserted first.
  ASSERT_EQ(later, seen);
  // This pass clears the queue; destroying by index alone would take the new map with it.
  Frame(false, 0.02);
  EXPECT_NE(GetDsMap(later), nullptr);
  DsMap_DestroyAt(later);
}

// The event's code frees its map and at once makes one of its own: the new map takes the slot and,
// as often as not, the very memory of the old one, and the queue clear must still leave it alone.
TEST_F(GestureTest, QueueClearLeavesTheMapTheEventMadeInItsSlot) {
  int32_t given = -1, mine = -1;
  std::vector<gamefile::ObjtEvent> rows = {
      {kEventGesture, kGestureTap + kGestureGlobalOffset, Code([&](CInstance*, QnObjectBase*) {
         given = g_GestureEventData;
         DsMap_DestroyAt(g_GestureEventData);
         mine = CreateDsMap({{"k", 42, nullptr}});
       })}};
  StartGame({Obj("obj_tap", -1, rows)});
  Create(0);
  Frame(true);
  Frame(false, 0.02);
  Frame(false, 0.02);
  ASSERT_GE(given, 0);
  // As above, the case exists only if the new map got the old one's slot.
  ASSERT_EQ(mine, given);
  Frame(false, 0.02);  // the next gesture pass clears the queue
  RValue v;
  RValue_InitUndefined(&v);
  // Finding the key shows that the map survived with its contents.
  EXPECT_TRUE(DsMapFindValue(mine, "k", &v));
  DsMap_DestroyAt(mine);
}

TEST_F(GestureTest, SettingsReadBackAsStored) {
  // Starts from the defaults, since the checks below read some settings that this test never
  // writes.
  g_GestureSettings = GestureSettings{};
  EXPECT_EQ(g_GestureSettings.dragTime, 160000);
  InitVLSFunctions();
  auto call = [](const char* name, double arg, bool withArg) {
    RValue result, a;
    RValue_InitUndefined(&result);
    RValue_InitReal(&a, arg);
    Function_GetEntry(Function_FindBuiltIn(name))->function(result, nullptr, nullptr, withArg ? 1 : 0, &a);
    return RValue_Kind(&result) == VALUE_UNDEFINED ? -1.0 : RValue_RealOf(&result);
  };
  call("gesture_drag_time", 0.5, true);
  EXPECT_DOUBLE_EQ(call("gesture_get_drag_time", 0, false), 0.5);
  call("gesture_double_tap_time", 0.0000015, true);
  // Times are kept as whole microseconds, so 1.5 is cut to 1 and reads back as 0.000001 seconds.
  EXPECT_DOUBLE_EQ(call("gesture_get_double_tap_time", 0, false), 0.000001);
  // The distance is stored as a float, so it reads back as 0.1f widened, which is not equal to the
  // double 0.1.
  EXPECT_DOUBLE_EQ(call("gesture_get_drag_distance", 0, false), static_cast<double>(0.1f));
  EXPECT_EQ(call("gesture_get_tap_count", 0, false), 1.0);
}

TEST_F(GestureTest, OneContactMovingTowardsAStillOneStartsAPinchThatEndsWithItsContact) {
  Listen({kGesturePinchStart, kGesturePinchIn, kGesturePinchOut, kGesturePinchEnd, kGestureRotateStart});
  auto step = [this](double dt) {
    g_now += static_cast<int64_t>(dt * 1000000.0);
    IO_Update();
    Gesture_Update();
  };
  ASSERT_TRUE(IO_OnPointerDown(1, 100, 100));
  ASSERT_TRUE(IO_OnPointerDown(2, 300, 100));
  step(0.01);
  // The gap shrinks from 200 to 140 pixels along a straight line, so a pinch inwards is raised but
  // neither an outward pinch nor a rotation.
  for (int32_t x : {280, 260, 240}) {
    IO_OnPointerUpdate(2, x, 100);
    step(0.01);
  }
  IO_OnPointerUp(2, 240, 100);
  step(0.01);
  step(0.01);
  EXPECT_EQ(log_, (std::vector<std::string>{"kind 6", "kind 7", "kind 9"}));
}

TEST_F(GestureTest, AContactTurningAroundAnotherStartsARotationThatReportsItsTotalAtTheEnd) {
  Listen({kGestureRotateStart, kGestureRotating, kGestureRotateEnd});
  auto at = [](int32_t step, int32_t* x, int32_t* y) {
    // Two degrees a step at a fixed radius of 200 pixels, so the angle changes while the distance
    // stays the same but for rounding.
    const double a = step * 2.0 * 3.14159265358979 / 180.0;
    *x = 100 + static_cast<int32_t>(std::lround(200.0 * std::cos(a)));
    *y = 100 + static_cast<int32_t>(std::lround(200.0 * std::sin(a)));
  };
  int32_t x = 0, y = 0;
  at(0, &x, &y);
  ASSERT_TRUE(IO_OnPointerDown(1, 100, 100));
  ASSERT_TRUE(IO_OnPointerDown(2, x, y));
  for (int32_t step = 0; step < 20; ++step) {
    at(step, &x, &y);
    IO_OnPointerUpdate(2, x, y);
    g_now += 20000;
    IO_Update();
    Gesture_Update();
  }
  IO_OnPointerUp(2, x, y);
  for (int i = 0; i < 2; ++i) {
    g_now += 20000;
    IO_Update();
    Gesture_Update();
  }
  // The number of rotating events is left open; the first two entries and the last are what is
  // checked.
  ASSERT_GE(log_.size(), 3u);
  EXPECT_EQ(log_.front(), "kind 10");
  EXPECT_EQ(log_[1], "kind 11");
  EXPECT_EQ(log_.back(), "kind 12");
}

TEST_F(GestureTest, TwoStillContactsStartNoTwoTouchGesture) {
  Listen({kGesturePinchStart, kGestureRotateStart});
  ASSERT_TRUE(IO_OnPointerDown(1, 100, 100));
  ASSERT_TRUE(IO_OnPointerDown(2, 300, 100));
  // One second in all, so time alone must not start a pinch or a rotation.
  for (int i = 0; i < 20; ++i) {
    g_now += 50000;
    IO_Update();
    Gesture_Update();
  }
  EXPECT_TRUE(log_.empty());
}

TEST(GestureMath, InchDistanceUsesTheDisplayDpi) {
  // 96 pixels make an inch here, and the sign of an offset does not matter.
  EXPECT_FLOAT_EQ(Gesture_InchDistance(96, 0), 1.0f);
  EXPECT_FLOAT_EQ(Gesture_InchDistance(0, -192), 2.0f);
  // The global form adds 64: 12 + 64 = 76. Kind 13 is past the last one and gives -1.
  EXPECT_EQ(Gesture_EventSubtype(12, true), 76);
  EXPECT_EQ(Gesture_EventSubtype(13, false), -1);
}

}  // namespace

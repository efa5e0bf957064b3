// Time sources through their built-ins: handles, frame-based firing over whole steps, the
// repetition counters, the built-in roots' refusals, pausing through the game root, and
// call_later sources.
#include <gtest/gtest.h>

#include <limits>

#include "motion/MotionTestKit.h"

namespace motion_test {
namespace {

// Fills the callback's argument slot where a test needs to reach the repetition count behind it;
// Call turns a NaN into undefined.
constexpr double kUndefined = std::numeric_limits<double>::quiet_NaN();

// The callback is a plain function with no way to reach the fixture, so the record of firings and
// the step number live in function statics. They outlast each test, and SetUp has to clear them.
std::vector<int32_t>& FiredSteps() {
  static std::vector<int32_t> steps;
  return steps;
}
int32_t& CurrentStep() {
  static int32_t step = 0;
  return step;
}

void F_MotionTestTick(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) { FiredSteps().push_back(CurrentStep()); }

// Drives time sources through whole engine steps. SetUp loads a minimal game, registers the tick
// callback and creates an instance; RunSteps then numbers the steps, and each firing notes the
// number of the step it came in, so a test compares one list against the expected steps.
class TimeSourceTest : public MotionTest {
 protected:
  void SetUp() override {
    MotionTest::SetUp();
    FiredSteps().clear();
    CurrentStep() = 0;
    StartWith({Obj("oAny")});
    // The name is added only when it isn't found, so repeated set-ups don't register it twice. The
    // index found is what the tests pass as the callback.
    if (Function_FindBuiltIn("motion_test_tick") < 0) Function_Add("motion_test_tick", F_MotionTestTick, 0);
    tick_ = Function_FindBuiltIn("motion_test_tick");
    Create(0);  // the room the steps run in
  }
  void RunSteps(int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
      // Counted up before the step runs, so the first step is number 1 and a firing in it records
      // 1.
      ++CurrentStep();
      Steps(1);
    }
  }
  double tick_ = -1;
};

TEST_F(TimeSourceTest, FrameSourceFiresEveryPeriodUntilItsRepetitionsRunOut) {
  // Under the game root (1), every 3 frames (unit 1), 2 repetitions: it fires in steps 3 and 6,
  // then stops, and steps 7 and 8 add nothing. The state goes from 0, not started, to 3, stopped.
  const double ts = Call(nullptr, "time_source_create", {1, 3, 1, tick_, kUndefined, 2});
  EXPECT_EQ(ts, 3.0);  // indices 0 to 2 are the roots
  EXPECT_EQ(Call(nullptr, "time_source_get_state", {ts}), 0.0);
  Call(nullptr, "time_source_start", {ts});
  RunSteps(8);
  EXPECT_EQ(FiredSteps(), (std::vector<int32_t>{3, 6}));
  EXPECT_EQ(Call(nullptr, "time_source_get_state", {ts}), 3.0);
  EXPECT_EQ(Call(nullptr, "time_source_get_reps_remaining", {ts}), 0.0);
  EXPECT_EQ(Call(nullptr, "time_source_get_reps_completed", {ts}), 2.0);
  EXPECT_EQ(Call(nullptr, "time_source_get_time_remaining", {ts}), 0.0);
  EXPECT_EQ(Call(nullptr, "time_source_get_parent", {ts}), 1.0);

  // A later start refills the repetitions.
  Call(nullptr, "time_source_start", {ts});
  // Eight steps have passed, so a fresh period of 3 ends in step 11.
  RunSteps(3);
  EXPECT_EQ(FiredSteps(), (std::vector<int32_t>{3, 6, 11}));
}

TEST_F(TimeSourceTest, PeriodsAreClippedWithWarnings) {
  // Frame periods are whole numbers of at least 1: 2.7 loses its fraction and 0.5 is raised to 1,
  // each with its own warning.
  const double a = Call(nullptr, "time_source_create", {1, 2.7, 1, tick_});
  EXPECT_EQ(Call(nullptr, "time_source_get_period", {a}), 2.0);
  EXPECT_NE(debug_.text.find("Non-integral period"), std::string::npos);
  const double b = Call(nullptr, "time_source_create", {1, 0.5, 1, tick_});
  EXPECT_EQ(Call(nullptr, "time_source_get_period", {b}), 1.0);
  EXPECT_NE(debug_.text.find("Frame-based time source period was too low"), std::string::npos);
  // Unit 0 counts in seconds, where fractions are allowed, so a period of 0 is raised to a
  // millionth instead of to 1.
  const double c = Call(nullptr, "time_source_create", {0, 0, 0, tick_});
  EXPECT_EQ(Call(nullptr, "time_source_get_period", {c}), 1e-6);
  EXPECT_TRUE(std::isnan(Call(nullptr, "time_source_get_period", {0})));  // undefined for a root
}

TEST_F(TimeSourceTest, BuiltInRootsRefuseWhatTheyCannotDo) {
  Call(nullptr, "time_source_destroy", {0});
  EXPECT_NE(debug_.text.find("Error: Cannot destroy a built-in time source\n"), std::string::npos);
  Call(nullptr, "time_source_pause", {0});
  EXPECT_NE(debug_.text.find("Error: Cannot change the state of a stateless built-in time source\n"), std::string::npos);
  // The game root has a state and reads as active (1), while root 0 has none and answers
  // undefined.
  EXPECT_EQ(Call(nullptr, "time_source_get_state", {1}), 1.0);
  EXPECT_TRUE(std::isnan(Call(nullptr, "time_source_get_state", {0})));
  EXPECT_EQ(Call(nullptr, "time_source_exists", {2}), 0.0);
  Call(nullptr, "time_source_destroy", {77});
  EXPECT_NE(debug_.text.find("Error: Index 77 does not correspond to an existing time source\n"), std::string::npos);
  // The refused calls above used up no index: the first source created still gets 3, right after
  // the roots.
  EXPECT_EQ(Call(nullptr, "time_source_create", {1, 1, 1, tick_, kUndefined}), 3.0);
  EXPECT_EQ(Call(nullptr, "time_source_create", {1, 1}), -1.0);
  EXPECT_NE(Error_LastMessage().find("time_source_create: 4-7 arguments are required"), std::string::npos);
}

TEST_F(TimeSourceTest, PausingTheGameRootHoldsEverySourceBeneathIt) {
  // The parent fires every frame and the child every second frame, both for ever (-1).
  const double parent = Call(nullptr, "time_source_create", {1, 1, 1, tick_, kUndefined, -1});
  const double child = Call(nullptr, "time_source_create", {parent, 2, 1, tick_, kUndefined, -1});
  Call(nullptr, "time_source_start", {parent});  // starts the child with it
  EXPECT_EQ(Call(nullptr, "time_source_get_state", {child}), 1.0);
  Call(nullptr, "time_source_pause", {1});
  RunSteps(3);
  EXPECT_TRUE(FiredSteps().empty());
  // The pause was given to the root alone, yet the child beneath it reads as paused (2).
  EXPECT_EQ(Call(nullptr, "time_source_get_state", {child}), 2.0);
  Call(nullptr, "time_source_resume", {1});
  RunSteps(2);
  // Paused steps 1 to 3 don't count towards a period. After the resume the parent fires in steps 4
  // and 5, and the child's two frames also end in step 5.
  EXPECT_EQ(FiredSteps(), (std::vector<int32_t>{4, 5, 5}));
  EXPECT_TRUE(std::isnan(Call(nullptr, "time_source_get_reps_remaining", {child})));  // -1: for ever

  // Without the second argument a source that has children is refused, so parent and child are
  // both still there for the next call.
  Call(nullptr, "time_source_destroy", {parent});
  EXPECT_NE(debug_.text.find("until its children have been destroyed"), std::string::npos);
  Call(nullptr, "time_source_destroy", {1, 1});  // the tree under the game root; the root stays
  EXPECT_EQ(Call(nullptr, "time_source_exists", {parent}), 0.0);
  EXPECT_EQ(Call(nullptr, "time_source_exists", {child}), 0.0);
  EXPECT_EQ(Call(nullptr, "time_source_exists", {1}), 1.0);
}

TEST_F(TimeSourceTest, CallLaterRunsOnceAndIsNotInTheMap) {
  // The handle comes from the same numbering as other sources, and the call starts by itself,
  // firing in step 1. It is gone after that one firing, which the count of 0 shows.
  const double h = Call(nullptr, "call_later", {1, 1, tick_});
  EXPECT_EQ(h, 3.0);
  EXPECT_EQ(Call(nullptr, "time_source_exists", {h}), 0.0);
  RunSteps(3);
  EXPECT_EQ(FiredSteps(), (std::vector<int32_t>{1}));
  EXPECT_EQ(TimeSource_Count(), 0);

  // A fourth argument of 1 makes it repeat: it fires in steps 4 and 5, and the cancel keeps it out
  // of 6 and 7.
  const double repeating = Call(nullptr, "call_later", {1, 1, tick_, 1});
  RunSteps(2);
  Call(nullptr, "call_cancel", {repeating});
  RunSteps(2);
  EXPECT_EQ(FiredSteps(), (std::vector<int32_t>{1, 4, 5}));
}

TEST_F(TimeSourceTest, TempoConversions) {
  // Both conversions divide 60 by their argument: 60 / 120 = 0.5 and 60 / 0.5 = 120. Zero seconds
  // gives infinity, not an error.
  EXPECT_EQ(Call(nullptr, "time_bpm_to_seconds", {120}), 0.5);
  EXPECT_EQ(Call(nullptr, "time_seconds_to_bpm", {0.5}), 120.0);
  EXPECT_TRUE(std::isinf(Call(nullptr, "time_seconds_to_bpm", {0})));
}

}  // namespace
}  // namespace motion_test

// Timelines: moments from the game file run on the step they are reached, at any speed and with
// looping; moments added by scripts; and moments that change their own timeline while it runs.
#include <gtest/gtest.h>

#include "motion/MotionTestKit.h"
#include "Platform/MemoryManager.h"

namespace motion_test {
namespace {

class TimelineTest : public MotionTest {
 protected:
  // A timeline whose moments log "step:<step of the moment>@<game step>".
  TmlnEntry Moments(std::initializer_list<int32_t> steps) {
    TmlnEntry t;
    t.name = "tlTest";
    for (int32_t s : steps) {
      t.moments.push_back({s, Code([this, s](CInstance*, QnObjectBase*) {
                             log_.push_back(std::to_string(s) + "@" + std::to_string(step_));
                           })});
    }
    return t;
  }
  CInstance* Runner(int32_t timeline, float speed, float position = 0.0f, bool loop = false) {
    CInstance* i = Create(0);
    i->SetTimelineIndex(timeline);
    i->SetTimelineSpeed(speed);
    i->SetTimelinePosition(position);
    i->instFlags |= kInstanceTimelineRunning;
    if (loop) i->instFlags |= kInstanceTimelineLoops;
    return i;
  }
  void RunSteps(int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
      ++step_;
      Steps(1);
    }
  }
  int32_t step_ = 0;
};

TEST_F(TimelineTest, MomentsRunInTheStepTheyAreReached) {
  StartWith({Obj("oRunner")}, {}, {Moments({0, 10})});
  Runner(0, 1.0f);
  RunSteps(20);
  EXPECT_EQ(log_, (std::vector<std::string>{"0@1", "10@11"}));
}

TEST_F(TimelineTest, LoopingWrapsPastTheLastMoment) {
  StartWith({Obj("oRunner")}, {}, {Moments({0, 2})});
  CInstance* i = Runner(0, 1.0f, 0.0f, true);
  RunSteps(5);
  EXPECT_EQ(log_, (std::vector<std::string>{"0@1", "2@3", "0@4"}));
  EXPECT_EQ(i->GetTimelinePosition(), 2.0f);
}

TEST_F(TimelineTest, SpeedsSelectTheMomentsPassedOver) {
  StartWith({Obj("oRunner")}, {}, {Moments({0, 9, 10})});
  CInstance* fast = Runner(0, 2.0f, 9.0f);
  RunSteps(1);
  EXPECT_EQ(log_, (std::vector<std::string>{"9@1", "10@1"}));
  EXPECT_EQ(fast->GetTimelinePosition(), 11.0f);

  log_.clear();
  fast->SetTimelineSpeed(-1.0f);
  fast->SetTimelinePosition(10.0f);
  RunSteps(3);
  EXPECT_EQ(log_, (std::vector<std::string>{"10@2", "9@3"}));

  // Speed 0: a position set by a script runs the moments between once.
  log_.clear();
  fast->SetTimelineSpeed(0.0f);
  fast->SetTimelinePosition(0.0f);
  RunSteps(1);
  fast->SetTimelinePosition(10.0f);
  RunSteps(2);
  EXPECT_EQ(log_, (std::vector<std::string>{"0@6", "9@6"}));
}

TEST_F(TimelineTest, AMomentThatMovesThePositionKeepsIt) {
  TmlnEntry t;
  t.moments.push_back({3, Code([](CInstance* self, QnObjectBase*) { self->SetTimelinePosition(0.0f); })});
  StartWith({Obj("oRunner")}, {}, {t});
  CInstance* i = Runner(0, 1.0f, 3.0f);
  RunSteps(1);
  EXPECT_EQ(i->GetTimelinePosition(), 0.0f);
}

TEST_F(TimelineTest, AMomentThatClearsOrDeletesItsTimelineEndsTheStepsMoments) {
  TmlnEntry t;
  t.moments.push_back({0, Code([this](CInstance*, QnObjectBase*) {
                         log_.push_back("clear");
                         TimeLine_Get(0)->Clear();
                       })});
  t.moments.push_back({1, Code([this](CInstance*, QnObjectBase*) { log_.push_back("after clear"); })});
  TmlnEntry u;
  u.moments.push_back({0, Code([this](CInstance*, QnObjectBase*) {
                         log_.push_back("delete");
                         TimeLine_Delete(1);
                       })});
  u.moments.push_back({1, Code([this](CInstance*, QnObjectBase*) { log_.push_back("after delete"); })});
  StartWith({Obj("oRunner")}, {}, {t, u});
  Runner(0, 5.0f);
  Runner(1, 5.0f);
  RunSteps(2);
  EXPECT_EQ(log_, (std::vector<std::string>{"clear", "delete"}));
  EXPECT_STREQ(TimeLine_GetName(1), "<undefined>");
  EXPECT_EQ(TimeLine_Add(), 2);
  EXPECT_STREQ(TimeLine_GetName(2), "__newtimeline2");
}

TEST_F(TimelineTest, ScriptMomentsInsertInOrderAndReplace) {
  StartWith({Obj("oRunner")}, {}, {Moments({0, 10, 20})});
  CTimeLine* t = TimeLine_Get(0);
  t->InsertMomentScript(5, 3);
  ASSERT_EQ(t->GetMomentCount(), 4);
  EXPECT_EQ(t->GetMomentStep(1), 5);
  EXPECT_EQ(t->GetMoment(1)->script, 3);
  t->SetMomentScript(10, 4);
  EXPECT_EQ(t->GetMoment(2)->script, 4);
  EXPECT_EQ(t->GetMoment(2)->event, nullptr);
  t->DeleteMoment(10);
  t->DeleteMoment(11);
  ASSERT_EQ(t->GetMomentCount(), 3);
  EXPECT_EQ(t->GetMomentStep(2), 20);
  EXPECT_NE(t->GetMoment(2)->event, nullptr);
  EXPECT_EQ(t->MomentIndexFrom(21.0), 3);
  EXPECT_EQ(t->MomentIndexBackFrom(-1.0), -1);
  EXPECT_EQ(t->FindMoment(5), 1);
}

// Each allocation of timeline_add refused in turn, on a table of each size from one to seventy (so
// that the refusal also meets the growth of each of the table's lists): a refused add lists no
// timeline, and the add that is not refused lists the next index with its own name (the lists
// stay the same length).
TEST_F(TimelineTest, ARefusedAddListsNothingAndTheNextAddIsWhole) {
  StartWith({Obj("oRunner")}, {}, {Moments({0})});
  for (int32_t level = 0; level < 70; ++level) {
    for (int64_t refused = 0;; ++refused) {
      const int32_t before = TimeLine_GetCount();
      SCOPED_TRACE(std::to_string(before) + " timelines, allocation " + std::to_string(refused) + " refused");
      MemoryManager_RefuseOnThisThreadAfter(refused);
      try {
        Call(nullptr, "timeline_add");
      } catch (...) {
      }
      const bool came = !MemoryManager_RefusalPending();
      MemoryManager_RefuseOnThisThreadAfter(-1);
      if (came) {
        ASSERT_EQ(TimeLine_GetCount(), before) << "the refused add listed a timeline";
        continue;
      }
      ASSERT_GT(refused, 0);
      ASSERT_EQ(TimeLine_GetCount(), before + 1);
      EXPECT_EQ(Call(nullptr, "timeline_exists", {static_cast<double>(before)}), 1.0);
      EXPECT_STREQ(TimeLine_GetName(before), ("__newtimeline" + std::to_string(before)).c_str());
      break;
    }
  }
}

TEST_F(TimelineTest, TimelineChunkSlotsAndBoundsChecks) {
  TmlnEntry t = Moments({0});
  TmlnEntry unnamed;
  unnamed.moments.push_back({4, -1, true});  // no action list: a moment without code
  ASSERT_TRUE(LoadWith({Obj("oRunner")}, {}, {t, std::nullopt, unnamed}));
  EXPECT_EQ(TimeLine_GetCount(), 3);
  EXPECT_EQ(TimeLine_CountExisting(), 2);
  EXPECT_FALSE(TimeLine_Exists(1));
  EXPECT_STREQ(TimeLine_GetName(0), "tlTest");
  EXPECT_STREQ(TimeLine_GetName(2), "<undefined>");
  EXPECT_EQ(TimeLine_Find("tlTest"), 0);
  EXPECT_EQ(TimeLine_Get(2)->GetMomentStep(0), 4);

  for (uint32_t count : {0x10000000u, 0xFFFFFFFFu}) {
    TmlnEntry bad = Moments({0});
    bad.momentCountWord = count;
    EXPECT_FALSE(LoadWith({Obj("oRunner")}, {}, {bad})) << count;
  }
}

}  // namespace
}  // namespace motion_test

// Performing one event on one instance: inheritance, the current-event state, the nesting limit,
// the refusals while a room change is pending, Clean Up, and uncaught script exceptions.
#include <string>

#include "EventTestKit.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/Struct.h"

// The compiled game of this test program.
void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) { FillEventTestLinkRecord(record); }

namespace {

using events_test::EventsTest;
using instances_test::Obj;
using gamefile::ObjtEvent;

// How often the text occurs in the output.
int CountOf(const std::string& output, const std::string& text) {
  int n = 0;
  // Each search resumes one character after the last hit, so overlapping hits count as well: "aa"
  // occurs twice in "aaa".
  for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++n;
  return n;
}

TEST_F(EventsTest, AlarmSetInCreateRunsBetweenBeginStepAndStep) {
  // An alarm of 1 reaches zero in the first alarm pass and is then off, so the second frame of the
  // loop below logs no "Alarm".
  const int32_t create = Code([](CInstance* self, QnObjectBase*) { self->SetAlarm(0, 1); });
  StartGame({Obj("obj_clock", -1,
                 {{kEventCreate, 0, create},
                  {kEventStep, kStepBegin, Logs("Begin Step")},
                  {kEventAlarm, 0, Logs("Alarm")},
                  {kEventStep, kStepNormal, Logs("Step")},
                  {kEventStep, kStepEnd, Logs("End Step")}})});
  Create(0);
  for (int step = 0; step < 2; ++step) {
    PerformStepEvent(kStepBegin);
    PerformAlarmEvents();
    PerformStepEvent(kStepNormal);
    PerformStepEvent(kStepEnd);
  }
  EXPECT_EQ(log_, (std::vector<std::string>{"Begin Step", "Alarm", "Step", "End Step", "Begin Step", "Step",
                                            "End Step"}));
}

TEST_F(EventsTest, InheritedStepRunsForTheChildWithTheParentAsEventObject) {
  std::vector<std::pair<int32_t, int32_t>> seen;  // (instance's object, event_object)
  const int32_t step = Code([&](CInstance* self, QnObjectBase*) {
    seen.emplace_back(self->object_index, CurrentEventObject);
    EXPECT_EQ(CurrentEventType, kEventStep);
    EXPECT_EQ(CurrentEventNumber, kStepNormal);
  });
  StartGame({Obj("obj_parent", -1, {{kEventStep, 0, step}}), Obj("obj_child", 0)});
  // The child is created first, yet the expected order is parent instance, then child: the step
  // pass goes object by object through the event's list, not by creation.
  Create(1);
  Create(0);
  PerformStepEvent(kStepNormal);
  // Both objects are listed; each instance is reached once, through its own object.
  EXPECT_EQ(ObjectLists_Count(kEventStep, 0), 2);
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 0}}));
  // The pass must leave the idle state behind: no event object and depth zero.
  EXPECT_EQ(CurrentEventObject, -1);
  EXPECT_EQ(EventNestingDepth, 0);
}

// The report does not throw, also once reports become script exceptions (as in a running game):
// only the innermost performance is skipped.
TEST_F(EventsTest, RecursionBeyondTheLimitIsReportedOnceAndOuterEventsFinish) {
  int runs = 0;
  int finished = 0;
  bool innermostAnswer = false;
  // Each run of the body performs the same event again, so the depth grows by one per run until
  // the limit refuses the next one.
  const int32_t step = Code([&](CInstance* self, QnObjectBase* other) {
    ++runs;
    const bool answer = PerformEventCatching(self, other, kEventStep, 0);  // event_perform(ev_step, 0)
    // True in the innermost body alone: runs has reached the limit there, and finished is still 0
    // because no body has got past its nested call.
    if (runs == kMaxEventDepth && finished == 0) innermostAnswer = answer;
    ++finished;
  });
  StartGame({Obj("obj_loop", -1, {{kEventStep, 0, step}})});
  CInstance* i = Create(0);
  // The second round repeats everything with throwing reports. The counters are reset first, as
  // the innermost check depends on finished being 0.
  for (const bool throwing : {false, true}) {
    SCOPED_TRACE(throwing ? "reports throw" : "reports are delivered");
    runs = finished = 0;
    innermostAnswer = false;
    Error_SetThrowEnabled(throwing);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(PerformEventCatching(i, i, kEventStep, 0));
    // Both streams are joined, so the count below holds whichever of them the report is written
    // to.
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    Error_SetThrowEnabled(false);
    // The performance numbered kMaxEventDepth + 1 is the refused one, so exactly kMaxEventDepth
    // bodies start, and all of them also finish.
    EXPECT_EQ(runs, kMaxEventDepth);
    EXPECT_EQ(finished, kMaxEventDepth);
    // The skipped performance still answers true, so the calling script carries on as if the event
    // had run.
    EXPECT_TRUE(innermostAnswer);
    EXPECT_EQ(CountOf(out, kEventRecursionMessage), 1) << out;
    EXPECT_EQ(EventNestingDepth, 0);
  }
}

TEST_F(EventsTest, StateIsRestoredWhenAScriptExceptionLeavesTheEvent) {
  const int32_t inner = Code([](CInstance*, QnObjectBase*) {
    RValue thrown;
    RValue_InitReal(&thrown, 7);
    throw QnVLSException(&thrown);
  });
  const int32_t outer = Code([](CInstance* self, QnObjectBase* other) {
    EXPECT_EQ(CurrentEventType, kEventOther);
    try {
      // PerformEvent lets a script exception pass to its caller, while PerformEventCatching, used
      // below, ends the program on one that nobody caught.
      PerformEvent(self, other, self->object_index, kEventStep, 0, false);
      ADD_FAILURE() << "the exception did not reach the caller";
    } catch (const QnVLSException& e) {
      EXPECT_EQ(e.Value()->val, 7);
    }
    // The inner Step event was left by an exception, and the state must again be that of the outer
    // event, with its depth of 1.
    EXPECT_EQ(CurrentEventType, kEventOther);
    EXPECT_EQ(CurrentEventNumber, kOtherUser0);
    EXPECT_EQ(EventNestingDepth, 1);
  });
  StartGame({Obj("obj_thrower", -1, {{kEventStep, 0, inner}, {kEventOther, kOtherUser0, outer}})});
  CInstance* i = Create(0);
  // The outer event handled the exception itself, so nothing reaches the catching entry and it
  // answers true.
  EXPECT_TRUE(PerformEventCatching(i, i, kEventOther, kOtherUser0));
  EXPECT_EQ(CurrentEventType, 0);
  EXPECT_EQ(CurrentEventObject, -1);
  EXPECT_EQ(EventNestingDepth, 0);
}

TEST_F(EventsTest, UncaughtExceptionThroughTheCatchingEntryEndsTheProgram) {
  // This style starts the test program anew for the child process instead of continuing from a
  // bare fork, so the setup below runs again there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int32_t step = Code([](CInstance*, QnObjectBase*) {
    RValue thrown;
    RValue_InitReal(&thrown, 3);
    throw QnVLSException(&thrown);
  });
  StartGame({Obj("obj_thrower", -1, {{kEventStep, 0, step}})});
  CInstance* i = Create(0);
  EXPECT_EXIT(PerformEventCatching(i, i, kEventStep, 0), testing::ExitedWithCode(1), "");
}

// While a room change is pending, which performances run.
TEST_F(EventsTest, PendingRoomChangeRefusesEventsOfInstancesItRemoves) {
  int runs = 0;
  const int32_t count = Code([&](CInstance*, QnObjectBase*) { ++runs; });
  StartGame({Obj("obj_any", -1,
                 {{kEventStep, 0, count}, {kEventDestroy, 0, count}, {kEventOther, 10, count},
                  {kEventDraw, 0, count}, {kEventAlarm, 0, count}})});
  struct Case {
    const char* what;
    uint32_t flags;
    bool roomPersistent;
    int32_t type;
    int32_t subtype;
    bool answer;
  };
  // With a change pending, a persistent instance keeps its Destroy and Other events but not Step
  // or Draw. A persistent room lets an ordinary instance's Alarm through, and the kInstanceSpace1
  // flag lets Draw through.
  const Case cases[] = {
      {"step, neither persistent", 0, false, kEventStep, 0, false},
      {"destroy, neither persistent", 0, false, kEventDestroy, 0, false},
      {"destroy, persistent instance", kInstancePersistent, false, kEventDestroy, 0, true},
      {"other, persistent instance", kInstancePersistent, false, kEventOther, 10, true},
      {"alarm, persistent room", 0, true, kEventAlarm, 0, true},
      {"step, persistent instance", kInstancePersistent, false, kEventStep, 0, false},
      {"draw, persistent instance", kInstancePersistent, false, kEventDraw, 0, false},
      {"type above the table", kInstancePersistent, false, 15, 0, false},
      {"draw, on a UI layer", kInstanceSpace1, false, kEventDraw, 0, true},
  };
  CInstance* i = Create(0);
  for (const Case& c : cases) {
    // The flags are built from scratch for each case, so that a persistent or layer flag from the
    // row before does not carry over.
    i->instFlags = kInstanceCreated | c.flags;
    room_->persistent = c.roomPersistent;
    Run_PendingRoom = 3;
    runs = 0;
    EXPECT_EQ(PerformEvent(i, i, 0, c.type, c.subtype, false), c.answer) << c.what;
    // The answer and the effect must agree: an accepted performance runs the code once, a refused
    // one not at all.
    EXPECT_EQ(runs, c.answer && c.type != 15 ? 1 : 0) << c.what;
  }
  // Forced performances ignore the pending change.
  i->instFlags = kInstanceCreated;
  room_->persistent = false;
  // The same state as the first row of the table, which was refused; the last argument, true, is
  // what lets it run.
  EXPECT_TRUE(PerformEvent(i, i, 0, kEventStep, 0, true));
}

TEST_F(EventsTest, CleanUpNeedsCreationAndNoPendingError) {
  int runs = 0;
  StartGame({Obj("obj_clean", -1, {{kEventCleanUp, 0, Code([&](CInstance*, QnObjectBase*) { ++runs; })}})});
  // Place puts the instance in the room without performing its Create event, unlike the Create
  // helper.
  CInstance* i = Place(0);
  // The flag is cleared explicitly, so the refusal below does not depend on what Place sets.
  i->instFlags &= ~kInstanceCreated;
  EXPECT_FALSE(PerformEventCatching(i, i, kEventCleanUp, 0));
  i->instFlags |= kInstanceCreated;
  g_ErrorPending = true;
  EXPECT_FALSE(PerformEventCatching(i, i, kEventCleanUp, 0));
  g_ErrorPending = false;
  Run_PendingRoom = 2;  // no room-change filter applies to Clean Up
  EXPECT_TRUE(PerformEventCatching(i, i, kEventCleanUp, 0));
  // Three attempts, one run: the two refusals did not reach the code.
  EXPECT_EQ(runs, 1);
}

TEST_F(EventsTest, MissingTargetsAndNonInstances) {
  int runs = 0;
  StartGame({Obj("obj_a", -1, {{kEventStep, 0, Code([&](CInstance*, QnObjectBase*) { ++runs; })}})});
  CInstance* i = Create(0);
  // Having nothing to run is no refusal: an unknown object or event answers true, while an
  // unusable instance or a missing room answers false.
  EXPECT_TRUE(PerformEvent(i, i, 57, kEventStep, 0, false));           // no such object
  EXPECT_TRUE(PerformEvent(i, i, 0, kEventStep, 2, false));            // no such event
  EXPECT_FALSE(PerformEventCatching(nullptr, nullptr, kEventStep, 0));  // no instance
  RValue plain;
  RValue_InitUndefined(&plain);
  // A plain struct is an object value but not an instance, which is the difference PerformEvent
  // has to notice.
  JS_NewStructObject(&plain);
  // Clears any earlier message, so the one compared below must come from this call.
  Error_ClearLast();
  EXPECT_FALSE(PerformEvent(plain.pObj, plain.pObj, 0, kEventStep, 0, false));
  EXPECT_EQ(Error_LastMessage(), kEventNonInstanceMessage);
  RValue_Free(&plain);
  CurrentRoom = nullptr;
  EXPECT_FALSE(PerformEvent(i, i, 0, kEventStep, 0, false));
  // The room is put back before the test ends, because clean-up after the test may still need it.
  CurrentRoom = room_;
  EXPECT_EQ(runs, 0);
}

TEST_F(EventsTest, EventWithoutCodeAnswersTrueAndRunsNothing) {
  // A code id of -1 gives the object an entry for the event that has no code behind it.
  StartGame({Obj("obj_empty", -1, {{kEventStep, 0, -1}})});
  CInstance* i = Create(0);
  EXPECT_TRUE(PerformEventCatching(i, i, kEventStep, 0));
  EXPECT_EQ(EventNestingDepth, 0);
}

TEST_F(EventsTest, PerformEventAllVisitsLiveInstancesInListOrder) {
  std::vector<int32_t> ids;
  const int32_t user = Code([&](CInstance* self, QnObjectBase*) { ids.push_back(self->id); });
  StartGame({Obj("obj_a", -1, {{kEventOther, 11, user}}), Obj("obj_b", -1, {{kEventOther, 11, user}})});
  // Objects are interleaved on purpose. The expected a, b, c is creation order; grouping by object
  // would give a, c, b.
  CInstance* a = Create(0);
  CInstance* b = Create(1);
  CInstance* gone = Create(0);
  CInstance* c = Create(0);
  // Marked after its creation, so the instance is still in the room's list and has to be skipped
  // during the walk.
  gone->instFlags |= kInstanceDestroyed;
  PerformEventAll(kEventOther, 11);
  EXPECT_EQ(ids, (std::vector<int32_t>{a->id, b->id, c->id}));
  ids.clear();
  // With a restart pending the call reaches no instance, though the same call visited three just
  // before.
  Run_PendingRoom = kPendingRoomRestart;
  PerformEventAll(kEventOther, 11);
  EXPECT_TRUE(ids.empty());
}

TEST_F(EventsTest, ArgumentRelativeIsClearWhileAnEventRuns) {
  // Starts as true, so a false afterwards proves that the event ran and saw the cleared flag.
  bool seen = true;
  StartGame({Obj("obj_a", -1, {{kEventStep, 0, Code([&](CInstance*, QnObjectBase*) { seen = ArgumentRelative; })}})});
  CInstance* i = Create(0);
  ArgumentRelative = true;
  PerformEventCatching(i, i, kEventStep, 0);
  EXPECT_FALSE(seen);
  EXPECT_TRUE(ArgumentRelative);
  // ResetEvents does not touch this global, so the test puts it back itself.
  ArgumentRelative = false;
}

}  // namespace

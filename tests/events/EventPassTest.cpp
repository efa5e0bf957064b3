// The per-frame passes: stamps, alarms, the boundary events, the keyboard and mouse passes, and
// the asynchronous pass with its queued method calls.
#include <string>

#include "EventTestKit.h"
#include "Files/Code/Code_Method.h"
#include "Files/Object/EventPass.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/ObjectModel.h"
#include "Files/IO/IO_EventPass.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Room/Camera.h"

namespace {

using events_test::EventsTest;
using instances_test::Obj;

// Adds clean input, camera and sprite state around each test. These are globals that ResetEvents
// does not clear, so a key or camera left by one test would change the passes of the next.
class PassTest : public EventsTest {
 protected:
  void SetUp() override {
    EventsTest::SetUp();
    IO_Reset();
    IO_Update();  // the first update seeds the pending state
    CCameraManager::Reset();
  }
  void TearDown() override {
    IO_Reset();
    CCameraManager::Reset();
    // Tests fill this table with pointers to their own local sprites, which are gone by now, so it
    // is emptied before the base class cleans up.
    Sprite_SetTable(nullptr, 0);
    EventsTest::TearDown();
  }

  // An event that logs "<name> <instance id>".
  int32_t LogsId(const std::string& name) {
    return Code([this, name](CInstance* self, QnObjectBase*) { log_.push_back(name + " " + std::to_string(self->id)); });
  }
  std::string Id(const CInstance* i) { return std::to_string(i->id); }
};

TEST_F(PassTest, InstanceCreatedDuringAPassWaitsForTheNextPass) {
  const int32_t spawn = Code([this](CInstance* self, QnObjectBase*) {
    log_.push_back("step " + std::to_string(self->id));
    // 100000 is the id of the first instance. Limiting the spawn to it adds one instance per pass.
    if (self->id == 100000) Create(0);
  });
  StartGame({Obj("obj_spawner", -1, {{kEventStep, 0, spawn}})});
  Create(0);
  PerformStepEvent(kStepNormal);
  EXPECT_EQ(log_, (std::vector<std::string>{"step 100000"}));
  PerformStepEvent(kStepNormal);
  // The second pass reaches 100001 from the first pass, and the instance spawned during this pass
  // waits in turn.
  EXPECT_EQ(log_, (std::vector<std::string>{"step 100000", "step 100000", "step 100001"}));
}

TEST_F(PassTest, AlarmsCountDownAndFireAtZero) {
  StartGame({Obj("obj_timer", -1, {{kEventAlarm, 0, Logs("alarm 0")}, {kEventAlarm, 5, -1}})});
  CInstance* i = Create(0);
  // Passes take the value from 3 to 2, 1 and 0, so the event comes in the third pass.
  i->SetAlarm(0, 3);
  i->SetAlarm(5, 2);  // an alarm without code still counts down
  std::vector<int> firedAt;
  for (int pass = 1; pass <= 4; ++pass) {
    PerformAlarmEvents();
    // Emptying the log after each hit makes the next hit belong to its own pass.
    if (!log_.empty()) firedAt.push_back(pass), log_.clear();
  }
  EXPECT_EQ(firedAt, (std::vector<int>{3}));
  // An alarm that has run out rests at -1, the value for "off", so it does not fire again in the
  // fourth pass.
  EXPECT_EQ(i->GetAlarm(0), -1);
  EXPECT_EQ(i->GetAlarm(5), -1);
  i->SetAlarm(0, 0);  // zero turns off without firing
  PerformAlarmEvents();
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(i->GetAlarm(0), -1);
}

TEST_F(PassTest, PassesSkipDestroyedDeactivatedAndDeferredInstances) {
  StartGame({Obj("obj_a", -1, {{kEventStep, 0, LogsId("step")}})});
  CInstance* live = Create(0);
  // Each instance is created normally and then given one flag, so each flag alone must keep it out
  // of the pass.
  for (uint32_t flag : {kInstanceDestroyed, kInstanceDeactivated, kInstanceDestroyDeferred}) Create(0)->instFlags |= flag;
  PerformStepEvent(kStepNormal);
  EXPECT_EQ(log_, (std::vector<std::string>{"step " + Id(live)}));
}

TEST_F(PassTest, OutsideRoomFiresOncePerCrossing) {
  StartGame({Obj("obj_ball", -1, {{kEventOther, kOtherOutsideRoom, Logs("outside")}})});
  // The instance starts outside at x = -1, which already counts as a crossing in the first pass.
  // The second pass finds it still outside and stays silent.
  CInstance* i = Create(0, -1.0f, 10.0f);
  room_->width = room_->height = 100;
  PerformBoundaryEvents();
  PerformBoundaryEvents();
  EXPECT_EQ(log_.size(), 1u);
  // Being seen inside once is what lets the event fire again. Without this pass the move to 101
  // would still belong to the first crossing.
  i->x = 50.0f;
  PerformBoundaryEvents();
  i->x = 101.0f;
  PerformBoundaryEvents();
  EXPECT_EQ(log_.size(), 2u);
}

TEST_F(PassTest, IntersectBoundaryFiresEveryStepWhileTheBoxCrossesOrIsOutside) {
  CSprite sprite;
  sprite.width = sprite.height = 10;
  sprite.bbox = {0.0f, 0.0f, 9.0f, 9.0f};
  CSprite* table[] = {&sprite};
  Sprite_SetTable(table, 1);
  StartGame({Obj("obj_box", -1, {{kEventOther, kOtherIntersectBoundary, Logs("intersect")}})});
  CInstance* i = Create(0);
  i->sprite_index = 0;
  room_->width = room_->height = 100;
  // With the box running from 0 to 9, position -5 places it from -5 to 4, across the edge at 0.
  i->SetPosition(-5.0f, 10.0f);  // the box spans the left edge
  PerformBoundaryEvents();
  PerformBoundaryEvents();
  i->SetPosition(-50.0f, 10.0f);  // wholly outside
  PerformBoundaryEvents();
  i->SetPosition(40.0f, 10.0f);  // inside
  PerformBoundaryEvents();
  // Two passes on the edge and one wholly outside give three; unlike the Outside Room event,
  // repeats count and the inside pass adds none.
  EXPECT_EQ(log_.size(), 3u);
}

// A camera whose inverse view-projection maps the unit square to a square of half-size 50 about
// (100, 100), turned by 45 degrees.
int32_t RotatedCamera() {
  auto* camera = new CCamera;
  // 50 times the cosine of 45 degrees, about 35.36.
  const float c = 50.0f * 0.70710678f;
  // The first two rows are the turned axes and the last is the centre. Corner (1, 1) maps to (100,
  // 170.7) and (1, -1) to (170.7, 100), so the view is a diamond whose points lie about 70.7 from
  // the centre.
  const float m[16] = {c, c, 0, 0, -c, c, 0, 0, 0, 0, 1, 0, 100, 100, 0, 1};
  std::copy(m, m + 16, camera->invViewProj);
  return CCameraManager::AddCamera(camera);
}

TEST_F(PassTest, ViewEventsFollowTheRotatedQuad) {
  CSprite small, large;  // boxes of 10 and 20 pixels, origin at the top left
  small.width = small.height = 10, small.bbox = {0.0f, 0.0f, 9.0f, 9.0f};
  large.width = large.height = 20, large.bbox = {0.0f, 0.0f, 19.0f, 19.0f};
  CSprite* table[] = {&small, &large};
  Sprite_SetTable(table, 2);
  StartGame({Obj("obj_v", -1,
                 {{kEventOther, kOtherOutsideView0, LogsId("outside")},
                  {kEventOther, kOtherBoundaryView0, LogsId("boundary")}})});
  // The room is made here because no instance has been placed yet and room_ would still be null.
  Room();
  room_->width = room_->height = 400;
  room_->viewsEnabled = true;
  room_->views[0].visible = true;
  room_->views[0].camera = RotatedCamera();
  CInstance* inside = Create(0, 100, 100);          // no shape, at the centre
  // Offsets of 40 and -40 add up to 80, beyond the diamond's 70.7, though the point lies within
  // its surrounding rectangle of 29.3 to 170.7.
  CInstance* corner = Create(0, 140, 60);           // no shape, in the rectangle but outside the quad
  CInstance* boxed = Create(0);                     // a box wholly inside the quad
  boxed->sprite_index = 0;
  boxed->SetPosition(95.0f, 95.0f);
  CInstance* straddling = Create(0);                // a box across the quad's upper right edge
  straddling->sprite_index = 1;
  // The box covers 115 to 134 by 55 to 74. Its lower left corner has offsets 15 + 26 = 41 and is
  // inside; its upper right has 34 + 45 = 79 and is outside.
  straddling->SetPosition(115.0f, 55.0f);
  PerformBoundaryEvents();
  EXPECT_EQ(log_, (std::vector<std::string>{"outside " + Id(corner), "boundary " + Id(straddling)}));
  (void)inside;

  log_.clear();
  // Switching views off for the room silences the view events, although view 0 itself is still
  // marked visible.
  room_->viewsEnabled = false;
  PerformBoundaryEvents();
  EXPECT_TRUE(log_.empty());
}

TEST_F(PassTest, VisibleViewWithoutCameraHasAnEmptyRectangle) {
  StartGame({Obj("obj_v", -1, {{kEventOther, kOtherOutsideView0 + 3, LogsId("outside")}})});
  Room()->viewsEnabled = true;
  room_->views[3].visible = true;
  // A point at (0, 0) still counts as inside the empty rectangle, and one pixel to the right is
  // already outside.
  CInstance* origin = Create(0, 0, 0);
  CInstance* away = Create(0, 1, 0);
  PerformBoundaryEvents();
  EXPECT_EQ(log_, (std::vector<std::string>{"outside " + Id(away)}));
  (void)origin;
}

TEST_F(PassTest, KeyboardPassRaisesKeyEventsThenAnyKey) {
  StartGame({Obj("obj_keys", -1,
                 {{kEventKeyboard, 65, Logs("held A")},
                  {kEventKeyPress, 65, Logs("press A")},
                  {kEventKeyRelease, 65, Logs("release A")},
                  {kEventKeyboard, kKeyAny, Logs("held any")},
                  {kEventKeyboard, kKeyNone, Logs("held none")},
                  {kEventKeyPress, kKeyAny, Logs("press any")},
                  {kEventKeyRelease, kKeyNone, Logs("release none")},
                  {kEventKeyPress, 160, Logs("press 160")}})});
  Create(0);
  // Press events for key 160 have no list, so the handler above cannot run. The key can still
  // count towards "any key".
  EXPECT_EQ(ObjectLists_Count(kEventKeyPress, 160), 0);
  IO_OnKeyDown(65);
  IO_OnKeyDown(160);
  // Reported keys become visible to the pass through the update, so it must come between the key
  // calls and the pass.
  IO_Update();
  PerformKeyboardEvents();
  // "release none" belongs here because no key went up in this update, even though two went down.
  EXPECT_EQ(log_, (std::vector<std::string>{"held A", "press A", "held any", "press any", "release none"}));
  log_.clear();
  IO_OnKeyUp(65);
  IO_OnKeyUp(160);
  IO_Update();
  PerformKeyboardEvents();
  // Both keys are up, so nothing is held and "held none" follows; "release none" is absent because
  // keys were released.
  EXPECT_EQ(log_, (std::vector<std::string>{"release A", "held none"}));
}

TEST_F(PassTest, MousePassRaisesGlobalButtonAndWheelEvents) {
  StartGame({Obj("obj_mouse", -1,
                 {{kEventMouse, kMouseGlobalLeftPressed, Logs("pressed")},
                  {kEventMouse, kMouseGlobalLeftHeld, Logs("held")},
                  {kEventMouse, kMouseGlobalLeftReleased, Logs("released")},
                  {kEventMouse, kMouseWheelDown, Logs("wheel down")}})});
  Create(0);
  IO_OnMouseDown(1, 0, 0);
  IO_OnWheelDown();
  IO_Update();
  PerformMouseEvents();
  // In the second pass the button counts as released and no longer as held, and the wheel step is
  // not repeated.
  IO_OnMouseUp(1, 0, 0);
  IO_Update();
  PerformMouseEvents();
  EXPECT_EQ(log_, (std::vector<std::string>{"pressed", "held", "wheel down", "released"}));
}

// A finished request whose result callback answers a kind.
struct FinishedRequest : HTTP_REQ_CONTEXT {
  // Counted outside the request because the pass removes requests from the list, and the tests
  // keep no pointer to them.
  static int cleanups;
  int32_t kind;
  // The base constructor links the request into the global list. It is marked finished at once, so
  // the next asynchronous pass picks it up without any network work.
  explicit FinishedRequest(int32_t answer) : HTTP_REQ_CONTEXT(&Result, &Cleanup, nullptr), kind(answer) {
    state = kHttpStateFinished;
  }
  static int32_t Result(HTTP_REQ_CONTEXT* request, void*, int32_t* asyncLoad) {
    *asyncLoad = 4;
    // The returned kind becomes the event's subtype, and the number written to asyncLoad is what
    // scripts see as AsyncLoad during the event.
    return static_cast<FinishedRequest*>(request)->kind;
  }
  static void Cleanup(HTTP_REQ_CONTEXT*) { ++cleanups; }
};
int FinishedRequest::cleanups = 0;

TEST_F(PassTest, FinishedRequestBecomesOneAsyncEventPerInstanceEvenDuringARoomChange) {
  std::vector<int32_t> seen;
  const int32_t http = Code([&](CInstance*, QnObjectBase*) { seen.push_back(AsyncLoad); });
  StartGame({Obj("obj_net", -1, {{kEventOther, kOtherHttp, http}})});
  Create(0);
  Create(0);
  Run_PendingRoom = 1;  // asynchronous results are delivered regardless
  FinishedRequest::cleanups = 0;
  new FinishedRequest(kOtherHttp);
  // The request raises no event but still has to be cleaned up and unlinked, hence two cleanups
  // below.
  new FinishedRequest(59);  // below 60: no event
  PerformAsyncEvents();
  EXPECT_EQ(seen, (std::vector<int32_t>{4, 4}));
  // The value holds just for the duration of the event and then returns to -1.
  EXPECT_EQ(AsyncLoad, -1);
  EXPECT_EQ(FinishedRequest::cleanups, 2);
  EXPECT_EQ(g_HttpRequestList, nullptr);
}

TEST_F(PassTest, RequestStartedByAnAsyncEventLinksItselfInUnderTheHeldLock) {
  int events = 0;
  const int32_t http = Code([&](CInstance*, QnObjectBase*) {
    // Only the first event starts another request. If each one did, the walk would keep finding a
    // finished request and not end.
    if (++events == 1) new FinishedRequest(kOtherHttp);  // takes HttpMutex again on this thread
  });
  StartGame({Obj("obj_net", -1, {{kEventOther, kOtherHttp, http}})});
  Create(0);
  new FinishedRequest(kOtherHttp);
  PerformAsyncEvents();
  EXPECT_EQ(events, 2);  // the walk starts again at the head and finds the new request finished
  EXPECT_EQ(g_HttpRequestList, nullptr);
}

TEST_F(PassTest, AsyncEventAcceptsOnlyItsKinds) {
  StartGame({Obj("obj_net", -1, {{kEventOther, 65, Logs("65")}, {kEventOther, 80, Logs("80")}})});
  Create(0);
  // The object has code for subtype 65, so its absence from the log shows that the call itself
  // refuses the kind.
  PerformAsyncEvent(65);
  PerformAsyncEvent(80);
  EXPECT_EQ(log_, (std::vector<std::string>{"80"}));
}

// Global because the recorder is installed as a plain function pointer and cannot capture
// anything.
std::vector<double> g_queuedArguments;
void RecordArgument(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // -1 stands for a missing argument or one that is not a real, so it cannot be mistaken for the 0
  // passed by calls without text.
  g_queuedArguments.push_back(argc > 0 && RValue_Kind(&args[0]) == VALUE_REAL ? args[0].val : -1.0);
}

TEST_F(PassTest, QueuedMethodCallsRunInOrderInTheAsyncPass) {
  Method_InstallServices();
  g_queuedArguments.clear();
  auto* function = new CScriptRef();
  function->nativeEntry = &RecordArgument;
  RValue method;
  RValue_InitObject(&method, function);
  QueueMethodCall(&method, nullptr);
  QueueMethodCall(&method, nullptr);
  EXPECT_EQ(QueuedMethodCall_Count(), 2);
  // Queueing just stores the call; the function runs when the asynchronous pass takes it from the
  // queue.
  EXPECT_TRUE(g_queuedArguments.empty());
  PerformAsyncEvents();
  EXPECT_EQ(g_queuedArguments, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(QueuedMethodCall_Count(), 0);
  RValue_Free(&method);
}

// Every callable a button may hold is called when its turn comes: a method, a function index as
// any number kind, a script reference; a value that is none is reported. Text is read as JSON.
TEST_F(PassTest, QueuedCallsTakeEveryCallableAndReadTheirTextAsJson) {
  Method_InstallServices();
  // The function is registered once and looked up again on a repeated run, so the name is not
  // added twice.
  if (Function_FindBuiltIn("test_record_argument") < 0) Function_Add("test_record_argument", RecordArgument, 1);
  const int32_t index = Function_FindBuiltIn("test_record_argument");
  ASSERT_GE(index, 0);
  auto* function = new CScriptRef();
  function->nativeEntry = &RecordArgument;
  RValue method, real, int64, scriptRef, notCallable;
  RValue_InitObject(&method, function);
  RValue_InitReal(&real, index);
  RValue_InitInt64(&int64, index);
  RValue_InitUndefined(&scriptRef);
  scriptRef.kind = VALUE_REF;
  // The kind of reference sits in the upper 32 bits and the function index in the lower 32. The
  // cast to unsigned keeps sign bits of the index out of the upper half.
  scriptRef.v64 = (int64_t{kRefTypeScript} << 32) | static_cast<uint32_t>(index);
  RValue_InitReal(&notCallable, -5);
  struct Case {
    const char* what;
    const RValue* callable;
    const char* text;
    std::vector<double> arguments;
    std::string error;
  };
  const Case cases[] = {
      {"method", &method, nullptr, {0.0}, ""},
      {"function index as a real", &real, nullptr, {0.0}, ""},
      {"function index as an int64", &int64, nullptr, {0.0}, ""},
      {"script reference", &scriptRef, nullptr, {0.0}, ""},
      {"JSON text", &method, "12.5", {12.5}, ""},
      {"not a function", &notCallable, nullptr, {}, "queued call: the value is not a function, unable to call"},
  };
  for (const Case& c : cases) {
    g_queuedArguments.clear();
    Error_ClearLast();
    // Without text the call receives 0, while the text "12.5" is parsed and arrives as the real
    // 12.5.
    QueueMethodCall(c.callable, c.text);
    PerformAsyncEvents();
    // The value that is no function records nothing, and the pass returns normally with the
    // message left as the last error.
    EXPECT_EQ(g_queuedArguments, c.arguments) << c.what;
    EXPECT_EQ(Error_LastMessage(), c.error) << c.what;
  }
  RValue_Free(&method);
  RValue_Free(&int64);
}

}  // namespace

// IO_Gesture: touch gesture recognition and delivery (see the header).
#include "Files/IO/IO_Gesture.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/IO/IO_EventPass.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Event.h"
#include "Files/Object/EventPass.h"
#include "Files/Room/Room.h"
#include "Files/Room/View_Mapping.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Tables.h"
#include "Platform/Timing.h"

// Turns held touches into gestures and delivers them as events. Gesture_Update samples the touch
// tracks, lets the running gestures process them, and dispatches what they queued. It then drops
// finished gestures, starts an undecided one for each free touch, and looks for pinches and
// rotations among pairs of tracks. Gestures hand over by appending a successor and marking
// themselves done, and a successor appended while processing runs in the same update. Scripts run
// during dispatch, not while gestures are processed. Times are in microseconds, and distances are
// in inches at a fixed 96 dots each.
GestureSettings g_GestureSettings;
// Map index of the event being delivered; -1 outside dispatch.
int32_t g_GestureEventData = -1;

namespace {

// One slot stays unused to tell full from empty, so 63 samples are kept. At 60 updates a second
// they reach back about one second, which limits the rotateTime that a rotation can satisfy.
constexpr int32_t kRingSize = 64;
constexpr float kDisplayDpi = 96.0f;
constexpr double kMicros = 1000000.0;
// In inches. A finger that moved less than this has no usable direction in the pinch test.
constexpr float kMinMove = 0.001f;
constexpr float kPi = 3.14159265358979f;
constexpr float kDegToRad = kPi / 180.0f;
constexpr float kRadToDeg = 180.0f / kPi;
constexpr int32_t kStateNew = 0;
constexpr int32_t kStateActive = 1;
// Used by the counting tap alone: the finger is down again after an earlier tap.
constexpr int32_t kStateRepeat = 2;
// Marks a gesture for removal, which happens after the dispatch of the same update.
constexpr int32_t kStateDone = -1;
// Gesture kinds (the recogniser's classes, not the event kinds).
constexpr int32_t kKindUnknown = 0;
constexpr int32_t kKindTap = 1;
constexpr int32_t kKindDoubleTap = 2;
constexpr int32_t kKindDrag = 3;
constexpr int32_t kKindPinch = 4;
constexpr int32_t kKindRotate = 5;

struct TouchSample {
  int64_t time;
  int32_t x, y;
  float xInches, yInches;
};

// One finger from press to release. The device number is reused by later fingers but the id is not
// until a reset, which is why two-touch gestures keep ids. A released track stays for the rest of
// its update so that its gestures can see the end.
struct TouchTrack {
  int32_t device = 0;
  int32_t id = 0;
  // The sample at the press, kept apart because the ring overwrites its oldest entries.
  TouchSample first{};
  TouchSample ring[kRingSize]{};
  // head is the next slot to write and tail the oldest sample; equal means empty.
  int32_t head = 0, tail = 0;
  bool released = false;

  void AddSample(int64_t time, int32_t x, int32_t y) {
    ring[head] = TouchSample{time, x, y, static_cast<float>(x) / kDisplayDpi, static_cast<float>(y) / kDisplayDpi};
    head = (head + 1) % kRingSize;
    // A full ring gives up its oldest sample. After 64 adds head is back at 0, so tail moves to 1
    // and slots 1 to 63 remain.
    if (head == tail) tail = (tail + 1) % kRingSize;
  }
  // Slot of the newest sample, -1 when empty.
  int32_t LatestSlot() const { return head == tail ? -1 : (head + kRingSize - 1) % kRingSize; }
  // The slot before a kept one, -1 when it is the oldest.
  int32_t PreviousSlot(int32_t slot) const { return slot == tail ? -1 : (slot + kRingSize - 1) % kRingSize; }
  const TouchSample* Latest() const { return LatestSlot() < 0 ? nullptr : &ring[LatestSlot()]; }
};

struct GestureEvent {
  int32_t kind;
  int32_t map;
  // The map as made: a script may destroy it and a later map take its index, and even its memory.
  DsEventMap made;
  // Ids rather than pointers, since an earlier event's script may destroy an instance before this
  // one is delivered.
  std::vector<int32_t> targets;
};

class CGesture;

struct GestureModule {
  // Held by pointer, so a TouchTrack* stays good when the vector grows.
  std::vector<std::unique_ptr<TouchTrack>> tracks;
  // Held by pointer too: a gesture may append another from inside its own Process, and the vector
  // may then move its storage.
  std::vector<std::unique_ptr<CGesture>> gestures;
  std::vector<GestureEvent> queue;
  int32_t nextGestureId = 0;
  int32_t nextTrackId = 0;
  // -1 means not counted yet. The count is taken once and kept until Gesture_Reset.
  int32_t listenerCount = -1;
  GestureClockFn clock = nullptr;
};
GestureModule g_gesture;

int64_t Gesture_Now() { return g_gesture.clock != nullptr ? g_gesture.clock() : Timing_Time(); }

bool Touch_Down(int32_t d) { return IO_ButtonDown(1, d); }

// Null once the track is erased, which the two-touch gestures take as the end of the touch.
TouchTrack* Track_Find(int32_t id) {
  for (auto& t : g_gesture.tracks)
    if (t->id == id) return t.get();
  return nullptr;
}

// ---- Targets, maps and the queue ------------------------------------------------------------------

void Gesture_RoomPos(int32_t view, float x, float y, float* rx, float* ry) {
  *rx = x;
  *ry = y;
  const int32_t wx = static_cast<int32_t>(x);
  const int32_t wy = static_cast<int32_t>(y);
  // Without a view, or when the view's conversion reports failure, the point goes through the
  // whole-window conversion. Results lose their fraction, so 10.7 becomes 10 and -10.7 becomes
  // -10.
  if (view < 0 || !View_WindowToRoom(view, wx, wy, rx, ry, true)) WindowToRoom(wx, wy, rx, ry, true);
  *rx = std::trunc(*rx);
  *ry = std::trunc(*ry);
}

void Gesture_FindInstancesAt(int32_t subtype, float x, float y, std::vector<int32_t>* targets, bool append) {
  if (!append) targets->clear();
  // Ids from this index on are added by this call. With append, just the ids before it are
  // searched for duplicates.
  const size_t existing = targets->size();
  const int64_t stamp = EventPass_TakeStamp();
  float rx = 0.0f, ry = 0.0f;
  Gesture_RoomPos(-1, x, y, &rx, &ry);
  EventPass_Walk(kEventGesture, subtype, stamp, kPassSkipFlags, [&](CInstance* instance) {
    float px = rx, py = ry;
    if (instance->instFlags & kInstanceSpace2) {
      Input_WindowToGuiXY(static_cast<float>(g_MouseEventCache.windowX), static_cast<float>(g_MouseEventCache.windowY),
                          &px, &py);
    } else if (instance->instFlags & kInstanceSpace1) {
      Mouse_ViewSpacePoint(rx, ry, &px, &py);
    }
    if (!instance->CollisionPoint(px, py, true)) return;
    // Keeps an instance that listens to several subtypes in the list once. The iterators are taken
    // anew each time because push_back may move the storage.
    if (append && std::find(targets->begin(), targets->begin() + static_cast<std::ptrdiff_t>(existing), instance->id) !=
                      targets->begin() + static_cast<std::ptrdiff_t>(existing))
      return;
    targets->push_back(instance->id);
  });
}

void Gesture_Queue(int32_t kind, int32_t map, const std::vector<int32_t>& targets) {
  // The target list is copied, so a gesture may extend its own list later without changing events
  // already queued.
  g_gesture.queue.push_back(GestureEvent{kind, map, DsEventMap_Of(map), targets});
}

// Maps are released here, not after dispatch, so they live until the next update that has
// listeners, or until a clear.
void Gesture_ClearQueue() {
  for (const GestureEvent& e : g_gesture.queue) DsEventMap_Release(e.made, true);
  g_gesture.queue.clear();
}

void Gesture_DispatchEvents() {
  for (size_t i = 0; i < g_gesture.queue.size(); ++i) {
    const GestureEvent& e = g_gesture.queue[i];
    const int32_t s = Gesture_EventSubtype(e.kind, false);
    // Taken before the event's scripts run. Instances with a later stamp are passed over, so one
    // made by this event does not receive it.
    const int64_t stamp = EventPass_TakeStamp();
    g_GestureEventData = e.map;
    for (int32_t id : e.targets) {
      if (id < 0) continue;
      CInstance* instance = InstanceIdMap_Find(id);
      if (instance == nullptr || (instance->instFlags & kPassSkipFlags) != 0 || instance->pass_stamp > stamp) continue;
      // A drag or two-touch gesture shares one target list among several subtypes, so a target
      // need not listen to this one.
      if (!Object_FindEvent(instance->object, kEventGesture, s)) continue;
      PerformEventCatching(instance, instance, kEventGesture, s);
    }
    const int32_t g = Gesture_EventSubtype(e.kind, true);
    // The global form follows the targeted one and needs no hit, so it is delivered even when the
    // target list is empty.
    EventPass_Walk(kEventGesture, g, stamp, kPassSkipFlags,
                   [g](CInstance* instance) { PerformEventCatching(instance, instance, kEventGesture, g); });
    g_GestureEventData = -1;
  }
}

// ---- Gestures -------------------------------------------------------------------------------------

class CGesture {
 public:
  // Ids count up and reach scripts under the "gesture" key, which lets them tie the events of one
  // gesture together.
  explicit CGesture(int32_t k, int64_t now) : id(g_gesture.nextGestureId++), kind(k), startTime(now), lastUpdate(now) {}
  virtual ~CGesture() = default;
  virtual void Process(int64_t now) = 0;
  // Takes a device number, while HasTouch takes a track id; the two are not interchangeable.
  virtual bool UsesTouch(int32_t device) const = 0;
  virtual bool HasTouch(int32_t trackId) const = 0;
  virtual int32_t GetTouchCount() const = 0;

  int32_t id;
  int32_t kind;
  std::vector<int32_t> targets;
  int32_t state = kStateNew;
  int64_t startTime;
  // Gesture_Update sets this after Process, so inside Process it still holds the time of the
  // previous update.
  int64_t lastUpdate;
};

// May be called while Gesture_Update loops over the list, because that loop goes by index and
// reads the size anew.
void Gesture_Append(std::unique_ptr<CGesture> g) { g_gesture.gestures.push_back(std::move(g)); }

class CSingleFingerGesture : public CGesture {
 public:
  CSingleFingerGesture(int32_t k, int64_t now, int32_t d, int32_t px, int32_t py, int32_t sx, int32_t sy)
      : CGesture(k, now), touch(d), x(px), y(py), startX(sx), startY(sy) {}
  bool UsesTouch(int32_t device) const override { return touch == device; }
  // Never claims a track, so a running tap or drag does not stop a pinch or rotation from starting
  // on the same finger.
  bool HasTouch(int32_t) const override { return false; }
  int32_t GetTouchCount() const override { return 1; }

  void UpdatePosition() {
    // After release the position and the deltas keep their last values, which is how taps and
    // flicks know where the finger was.
    if (!Touch_Down(touch)) return;
    prevX = x, prevY = y;
    x = Input_GetDeviceMouseX(touch);
    y = Input_GetDeviceMouseY(touch);
    dx = x - prevX, dy = y - prevY;
    // Settles on the first view found. Later points convert through that view even when the finger
    // has left it, so the room coordinates do not jump to another view.
    if (view == -1) view = FindViewAtPoint(x, y);
  }
  // True once the gesture is older than dragTime or the latest step exceeds dragDistance. The
  // deltas span one update, not the way from the start: at a limit of 0.1 inch, a step of 10
  // pixels (0.104) passes and 9 (0.094) does not.
  bool Moved(int64_t now) const {
    return now - startTime > g_GestureSettings.dragTime || Gesture_InchDistance(dx, dy) > g_GestureSettings.dragDistance;
  }

  // Builds the event's map and returns its index; nothing is delivered here. The diff keys are the
  // p point less the q point, in room, window and GUI coordinates. The map must go to
  // Gesture_Queue, whose clearing releases it.
  int32_t SendEvent(int32_t px, int32_t py, int32_t qx, int32_t qy) const {
    float rx, ry, rqx, rqy, rsx, rsy, gx, gy, gqx, gqy, gsx, gsy;
    Gesture_RoomPos(view, px, py, &rx, &ry);
    Gesture_RoomPos(view, qx, qy, &rqx, &rqy);
    Gesture_RoomPos(view, startX, startY, &rsx, &rsy);
    Input_WindowToGuiXY(px, py, &gx, &gy);
    Input_WindowToGuiXY(qx, qy, &gqx, &gqy);
    Input_WindowToGuiXY(startX, startY, &gsx, &gsy);
    return CreateDsMap({{"gesture", double(id), nullptr},         {"touch", double(touch), nullptr},
                        {"posX", rx, nullptr},                    {"posY", ry, nullptr},
                        {"rawposX", double(px), nullptr},         {"rawposY", double(py), nullptr},
                        {"guiposX", gx, nullptr},                 {"guiposY", gy, nullptr},
                        {"diffX", rx - rqx, nullptr},             {"diffY", ry - rqy, nullptr},
                        {"rawdiffX", double(px - qx), nullptr},   {"rawdiffY", double(py - qy), nullptr},
                        {"guidiffX", gx - gqx, nullptr},          {"guidiffY", gy - gqy, nullptr},
                        {"rawstartposX", double(startX), nullptr}, {"rawstartposY", double(startY), nullptr},
                        {"guistartposX", gsx, nullptr},           {"guistartposY", gsy, nullptr},
                        {"viewstartposX", rsx, nullptr},          {"viewstartposY", rsy, nullptr}});
  }

  int32_t touch;
  int32_t view = -1;
  int32_t x, y;
  int32_t prevX = 0, prevY = 0;
  int32_t startX, startY;
  int32_t dx = 0, dy = 0;
};

// Declared ahead because the tap classes start gestures whose classes are defined further down.
void Gesture_MakeDrag(const CSingleFingerGesture& from, int64_t now);
void Gesture_MakeDoubleTap(const CSingleFingerGesture& from, int64_t now);

class CGestureTap : public CSingleFingerGesture {
 public:
  using CSingleFingerGesture::CSingleFingerGesture;
  void TapEvent(int32_t count, int32_t px, int32_t py) {
    std::vector<int32_t> hits;
    // A tap has no lasting targets; they are looked up afresh where it landed.
    Gesture_FindInstancesAt(kGestureTap, static_cast<float>(px), static_cast<float>(py), &hits, false);
    const int32_t map = SendEvent(px, py, prevX, prevY);
    DsMapAddDouble(map, "tapcount", count);
    Gesture_Queue(kGestureTap, map, hits);
  }
  void Process(int64_t now) override {
    UpdatePosition();
    // The setting is read at each update, so a change also affects taps already waiting.
    if (g_GestureSettings.tapCount) ProcessCounting(now);
    else ProcessSingle(now);
  }
  // Reports each tap at once with a running count. With doubleTapTime at 0.2 s, a tap at 0 sends
  // count 1, a press at 0.15 enters the repeat state, and its release at 0.25 sends count 2 and
  // opens a new wait until 0.45.
  void ProcessCounting(int64_t now) {
    if (state == kStateNew) {
      tapCount = 1;
      TapEvent(tapCount, x, y);
      startTime = now;
      state = kStateActive;
    } else if (state == kStateActive) {
      if (now - startTime > g_GestureSettings.doubleTapTime) {
        state = kStateDone;
      } else if (Touch_Down(touch)) {
        // Measured from where the first touch began; startX and startY do not move with later
        // taps, so a series cannot wander.
        if (Gesture_InchDistance(x - startX, y - startY) < g_GestureSettings.doubleTapDistance) {
          state = kStateRepeat;
          startTime = now;
          // Made for the second press alone, so three quick taps give one double tap beside the
          // counts 1, 2 and 3.
          if (tapCount == 1) Gesture_MakeDoubleTap(*this, now);
        } else {
          // Once this gesture is removed the finger is free, and the same update starts an
          // undecided gesture for it.
          state = kStateDone;
        }
      }
    } else if (state == kStateRepeat) {
      if (Touch_Down(touch)) {
        if (Moved(now)) {
          Gesture_MakeDrag(*this, now);
          state = kStateDone;
        }
      } else {
        TapEvent(++tapCount, x, y);
        startTime = now;
        state = kStateActive;
      }
    }
  }
  // Holds the tap back until doubleTapTime has run out, because a second press nearby turns it
  // into a double tap instead.
  void ProcessSingle(int64_t now) {
    if (now - startTime > g_GestureSettings.doubleTapTime) {
      TapEvent(1, x, y);
      state = kStateDone;
    } else if (Touch_Down(touch)) {
      if (Gesture_InchDistance(x - startX, y - startY) < g_GestureSettings.doubleTapDistance) {
        Gesture_MakeDoubleTap(*this, now);
      } else {
        TapEvent(1, x, y);
      }
      state = kStateDone;
    }
  }
  int32_t tapCount = 0;
};

// Begins with the second press. A release completes the double tap, while a long hold or a quick
// move gives it up for a drag.
class CGestureDoubleTap : public CGestureTap {
 public:
  using CGestureTap::CGestureTap;
  void Process(int64_t now) override {
    UpdatePosition();
    if (Touch_Down(touch)) {
      if (!Moved(now)) return;
      // In counting mode the tap was already sent and the counting gesture starts the drag itself,
      // so doing it here too would give two drags. Otherwise the first tap was held back and has
      // to be sent now.
      if (!g_GestureSettings.tapCount) {
        Gesture_MakeDrag(*this, now);
        std::vector<int32_t> hits;
        Gesture_FindInstancesAt(kGestureTap, static_cast<float>(startX), static_cast<float>(startY), &hits, false);
        const int32_t map = SendEvent(startX, startY, prevX, prevY);
        DsMapAddDouble(map, "tapcount", 1);
        // Queued at once, while the new drag queues its start when its own turn comes, so the tap
        // is delivered first.
        Gesture_Queue(kGestureTap, map, hits);
      }
      state = kStateDone;
      return;
    }
    std::vector<int32_t> hits;
    Gesture_FindInstancesAt(kGestureDoubleTap, static_cast<float>(x), static_cast<float>(y), &hits, false);
    // The release counts as a double tap at the last position seen while the finger was down.
    Gesture_Queue(kGestureDoubleTap, SendEvent(x, y, prevX, prevY), hits);
    state = kStateDone;
  }
};

// Targets are fixed when the drag starts and go on receiving its events wherever the finger
// travels.
class CGestureDrag : public CSingleFingerGesture {
 public:
  using CSingleFingerGesture::CSingleFingerGesture;
  void Process(int64_t now) override {
    UpdatePosition();
    const float sx = static_cast<float>(startX), sy = static_cast<float>(startY);
    if (state == kStateNew) {
      Gesture_FindInstancesAt(kGestureDragStart, sx, sy, &targets, false);
      // Instances under the start point that listen to a later drag event alone are added too, or
      // they would miss it; dispatch filters them by subtype.
      for (int32_t k : {kGestureDragging, kGestureDragEnd, kGestureFlick}) Gesture_FindInstancesAt(k, sx, sy, &targets, true);
      // Both points are the start, so the diff keys are zero.
      Gesture_Queue(kGestureDragStart, SendEvent(startX, startY, startX, startY), targets);
      state = kStateActive;
      return;
    }
    if (Touch_Down(touch)) {
      // A finger resting in place sends nothing, yet the drag stays alive.
      if (x != prevX || y != prevY) Gesture_Queue(kGestureDragging, SendEvent(x, y, prevX, prevY), targets);
      return;
    }
    // Release speed is the last seen step over the time since the previous update. A step of 32
    // pixels with 0.02 s elapsed gives about 1600 pixels, or 16.7 inches, a second.
    const float t = static_cast<float>((now - lastUpdate) / kMicros);
    // No elapsed time gives speed 0 rather than a division by zero.
    const int32_t vx = t > 0.0f ? static_cast<int32_t>(static_cast<float>(x - prevX) / t) : 0;
    const int32_t vy = t > 0.0f ? static_cast<int32_t>(static_cast<float>(y - prevY) / t) : 0;
    const bool flick = Gesture_InchDistance(vx, vy) > g_GestureSettings.flickSpeed;
    const int32_t map = SendEvent(x, y, prevX, prevY);
    DsMapAddDouble(map, "isflick", flick ? 1.0 : 0.0);
    Gesture_Queue(kGestureDragEnd, map, targets);
    if (flick) {
      // Instances under the release point that listen for a flick join the drag's targets. The
      // drag end queued above has its own copy and is not affected.
      Gesture_FindInstancesAt(kGestureFlick, static_cast<float>(x), static_cast<float>(y), &targets, true);
      Gesture_Queue(kGestureFlick, SendEvent(x, y, prevX, prevY), targets);
    }
    state = kStateDone;
  }
};

// The first stage of each free touch. It waits until the finger lifts, which makes it a tap, or
// until Moved holds, which makes it a drag.
class CGestureUnknown : public CSingleFingerGesture {
 public:
  using CSingleFingerGesture::CSingleFingerGesture;
  void Process(int64_t now) override {
    UpdatePosition();
    if (Touch_Down(touch)) {
      if (!Moved(now)) return;
      Gesture_MakeDrag(*this, now);
    } else {
      Gesture_Append(std::make_unique<CGestureTap>(kKindTap, now, touch, x, y, startX, startY));
    }
    state = kStateDone;
  }
};

void Gesture_MakeDrag(const CSingleFingerGesture& from, int64_t now) {
  // Starts from the original press, so the drag start is reported where the finger went down, not
  // where the drag was recognised.
  Gesture_Append(std::make_unique<CGestureDrag>(kKindDrag, now, from.touch, from.startX, from.startY, from.startX, from.startY));
}

void Gesture_MakeDoubleTap(const CSingleFingerGesture& from, int64_t now) {
  // Starts from the current point, that of the second press, so its later move and release are
  // judged from there.
  Gesture_Append(std::make_unique<CGestureDoubleTap>(kKindDoubleTap, now, from.touch, from.x, from.y, from.x, from.y));
}

// ---- Two-touch gestures ---------------------------------------------------------------------------

// Angle of an inch vector from the +y axis, in [0, 2pi).
float Gesture_Angle(float vx, float vy) {
  // The vector must not be zero, since it is divided by its length; callers check that first.
  const float len = std::sqrt(vx * vx + vy * vy);
  // Rounding can push the ratio just past 1, for which acos gives NaN; the clamp prevents that.
  const float a = std::acos(std::clamp(vy / len, -1.0f, 1.0f));
  // acos covers half a turn and the sign of x picks the side: (1, 0) gives pi/2 and (-1, 0) gives
  // 3pi/2.
  return vx / len < 0.0f ? 2.0f * kPi - a : a;
}

// Brings the difference of two angles to the shorter way round. Going from 350 to 10 degrees is
// -340, which becomes +20.
float Gesture_Normalise(float step) {
  if (step > kPi) return step - 2.0f * kPi;
  if (step < -kPi) return step + 2.0f * kPi;
  return step;
}

class CTwoTouchGesture : public CGesture {
 public:
  CTwoTouchGesture(int32_t k, int64_t now, int32_t a, int32_t b) : CGesture(k, now), track1(a), track2(b) {}
  // Claims the devices of its tracks, which keeps Gesture_Update from starting an undecided
  // gesture on them.
  bool UsesTouch(int32_t device) const override {
    const TouchTrack* a = Track_Find(track1);
    const TouchTrack* b = Track_Find(track2);
    return (a != nullptr && a->device == device) || (b != nullptr && b->device == device);
  }
  bool HasTouch(int32_t trackId) const override { return trackId == track1 || trackId == track2; }
  int32_t GetTouchCount() const override { return 2; }

  // The latest sample of a track, zeros when it has none; ended when released or gone.
  static TouchSample Sample(const TouchTrack* t) {
    const TouchSample* s = t != nullptr ? t->Latest() : nullptr;
    return s != nullptr ? *s : TouchSample{};
  }
  static bool Ended(const TouchTrack* t) { return t == nullptr || t->released; }
  // The track must not be null; callers test Ended first. A single sample counts as no movement.
  static bool MovedSinceLast(const TouchTrack* t) {
    const int32_t slot = t->LatestSlot();
    const int32_t prev = slot < 0 ? -1 : t->PreviousSlot(slot);
    return prev >= 0 && (t->ring[prev].x != t->ring[slot].x || t->ring[prev].y != t->ring[slot].y);
  }
  void Start(const TouchSample& a, const TouchSample& b) {
    // The centre and its view are set at the start and kept, so later events report this same
    // centre even when both fingers travel.
    midX = (a.x + b.x) * 0.5f;
    midY = (a.y + b.y) * 0.5f;
    view = FindViewAtPoint(static_cast<int32_t>(midX), static_cast<int32_t>(midY));
  }
  void Targets(std::initializer_list<int32_t> subtypes) {
    // The first lookup clears the list and the following ones add to it without repeats.
    bool append = false;
    for (int32_t s : subtypes) {
      Gesture_FindInstancesAt(s, midX, midY, &targets, append);
      append = true;
    }
  }
  // The two-touch map with the centre keys under the prefix and the two values.
  int32_t Map(const char* const keys[8], float v1, float v2) const {
    // A finger may be gone by the end event; its device is then reported as -1 and its position as
    // zeros.
    const TouchTrack* ta = Track_Find(track1);
    const TouchTrack* tb = Track_Find(track2);
    const TouchSample a = Sample(ta), b = Sample(tb);
    float rx1, ry1, rx2, ry2, rmx, rmy, gx1, gy1, gx2, gy2, gmx, gmy;
    Gesture_RoomPos(view, a.x, a.y, &rx1, &ry1);
    Gesture_RoomPos(view, b.x, b.y, &rx2, &ry2);
    Gesture_RoomPos(view, midX, midY, &rmx, &rmy);
    Input_WindowToGuiXY(a.x, a.y, &gx1, &gy1);
    Input_WindowToGuiXY(b.x, b.y, &gx2, &gy2);
    Input_WindowToGuiXY(midX, midY, &gmx, &gmy);
    return CreateDsMap({{"gesture", double(id), nullptr},
                        {"touch1", ta != nullptr ? double(ta->device) : -1.0, nullptr},
                        {"touch2", tb != nullptr ? double(tb->device) : -1.0, nullptr},
                        {"posX1", rx1, nullptr}, {"posY1", ry1, nullptr},
                        {"rawposX1", double(a.x), nullptr}, {"rawposY1", double(a.y), nullptr},
                        {"guiposX1", gx1, nullptr}, {"guiposY1", gy1, nullptr},
                        {"posX2", rx2, nullptr}, {"posY2", ry2, nullptr},
                        {"rawposX2", double(b.x), nullptr}, {"rawposY2", double(b.y), nullptr},
                        {"guiposX2", gx2, nullptr}, {"guiposY2", gy2, nullptr},
                        {keys[0], rmx, nullptr}, {keys[1], rmy, nullptr},
                        {keys[2], midX, nullptr}, {keys[3], midY, nullptr},
                        {keys[4], gmx, nullptr}, {keys[5], gmy, nullptr},
                        {keys[6], v1, nullptr}, {keys[7], v2, nullptr}});
  }

  int32_t track1, track2;
  float midX = 0.0f, midY = 0.0f;
  int32_t view = -1;
};

// The order must match the slots in Map: centre in room, window and GUI coordinates, then the
// relative and the absolute value.
const char* const kPinchKeys[8] = {"midpointX", "midpointY", "rawmidpointX", "rawmidpointY",
                                   "guimidpointX", "guimidpointY", "relativescale", "absolutescale"};
const char* const kRotateKeys[8] = {"pivotX", "pivotY", "rawpivotX", "rawpivotY",
                                    "guipivotX", "guipivotY", "relativeangle", "absoluteangle"};

class CGesturePinch : public CTwoTouchGesture {
 public:
  CGesturePinch(int64_t now, int32_t a, int32_t b) : CTwoTouchGesture(kKindPinch, now, a, b) {}
  void Process(int64_t) override {
    const TouchTrack* ta = Track_Find(track1);
    const TouchTrack* tb = Track_Find(track2);
    const TouchSample a = Sample(ta), b = Sample(tb);
    if (state == kStateNew) {
      Start(a, b);
      Targets({kGesturePinchIn, kGesturePinchOut, kGesturePinchStart, kGesturePinchEnd});
      startDistance = lastDistance = Gesture_InchDistance(b.x - a.x, b.y - a.y);
      // A scale of 1 means no change, so start and end events carry neutral values.
      Gesture_Queue(kGesturePinchStart, Map(kPinchKeys, 1.0f, 1.0f), targets);
      state = kStateActive;
      return;
    }
    if (Ended(ta) || Ended(tb)) {
      Gesture_Queue(kGesturePinchEnd, Map(kPinchKeys, 1.0f, 1.0f), targets);
      state = kStateDone;
      return;
    }
    if (!MovedSinceLast(ta) && !MovedSinceLast(tb)) return;
    const float d = Gesture_InchDistance(b.x - a.x, b.y - a.y);
    // Absolute compares with the start, relative with the last measured distance. From 2 inches to
    // 3 gives 1.5 for both and a pinch out; then down to 2.4 gives relative 0.8, absolute 1.2 and
    // a pinch in.
    const float absolute = startDistance > 0.0f ? d / startDistance : 1.0f;
    if (lastDistance <= 0.0f) return;
    const float relative = d / lastDistance;
    lastDistance = d;
    // Fingers moving side by side keep their distance and send nothing.
    if (relative == 1.0f) return;
    Gesture_Queue(relative > 1.0f ? kGesturePinchOut : kGesturePinchIn, Map(kPinchKeys, relative, absolute), targets);
  }
  float startDistance = 0.0f, lastDistance = 0.0f;
};

class CGestureRotate : public CTwoTouchGesture {
 public:
  CGestureRotate(int64_t now, int32_t a, int32_t b) : CTwoTouchGesture(kKindRotate, now, a, b) {}
  void Process(int64_t) override {
    const TouchTrack* ta = Track_Find(track1);
    const TouchTrack* tb = Track_Find(track2);
    const TouchSample a = Sample(ta), b = Sample(tb);
    const float vx = b.xInches - a.xInches, vy = b.yInches - a.yInches;
    // Touches on the same point have no direction, and Gesture_Angle must not be called for them.
    const bool hasAngle = vx * vx + vy * vy > 0.0f;
    if (state == kStateNew) {
      Start(a, b);
      Targets({kGestureRotating, kGestureRotateStart, kGestureRotateEnd});
      if (hasAngle) lastAngle = Gesture_Angle(vx, vy);
      Gesture_Queue(kGestureRotateStart, Map(kRotateKeys, 0.0f, 0.0f), targets);
      state = kStateActive;
      return;
    }
    if (Ended(ta) || Ended(tb)) {
      // The end reports no further step but the whole turn, in degrees.
      Gesture_Queue(kGestureRotateEnd, Map(kRotateKeys, 0.0f, totalAngle * kRadToDeg), targets);
      state = kStateDone;
      return;
    }
    if (!hasAngle) return;
    const float angle = Gesture_Angle(vx, vy);
    if (angle == lastAngle) return;
    const float step = Gesture_Normalise(angle - lastAngle);
    // Sums signed steps instead of comparing with the start angle, so the total can pass a full
    // turn: 400 degrees stays 400.
    totalAngle += step;
    lastAngle = angle;
    Gesture_Queue(kGestureRotating, Map(kRotateKeys, step * kRadToDeg, totalAngle * kRadToDeg), targets);
  }
  float lastAngle = 0.0f, totalAngle = 0.0f;
};

// Whether the pair is taken already: by a gesture of this kind on both, or a two-touch gesture on one.
bool Pair_Skipped(int32_t kind, int32_t a, int32_t b) {
  for (const auto& g : g_gesture.gestures) {
    const bool ha = g->HasTouch(a), hb = g->HasTouch(b);
    // The kind matters here: a pinch on both fingers does not block a rotation on the same two.
    if (g->kind == kind && ha && hb) return true;
    // Exactly one finger is taken, so a third finger cannot form a second pair with it.
    if (g->GetTouchCount() >= 2 && ha != hb) return true;
  }
  return false;
}

template <typename Fn>
void ForEachPair(int32_t kind, Fn fn) {
  auto& tracks = g_gesture.tracks;
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (tracks[i]->released) continue;
    for (size_t j = i + 1; j < tracks.size(); ++j) {
      // Asked anew for each pair, so a gesture that fn has just added already counts: after
      // fingers 1 and 2 are paired, 1 and 3 are skipped.
      if (tracks[j]->released || Pair_Skipped(kind, tracks[i]->id, tracks[j]->id)) continue;
      fn(*tracks[i], *tracks[j]);
    }
  }
}

void Track_Movement(const TouchTrack& t, float* x, float* y) {
  const TouchSample* s = t.Latest();
  *x = s != nullptr ? s->xInches - t.first.xInches : 0.0f;
  *y = s != nullptr ? s->yInches - t.first.yInches : 0.0f;
}

bool Pinch_Qualifies(const TouchTrack& A, const TouchTrack& B) {
  const GestureSettings& s = g_GestureSettings;
  float ax, ay, bx, by;
  Track_Movement(A, &ax, &ay);
  Track_Movement(B, &bx, &by);
  const float limit = s.pinchDistance * s.pinchDistance;
  // Compares squares to avoid the roots; one finger beyond pinchDistance is enough, so the other
  // may rest.
  if (ax * ax + ay * ay <= limit && bx * bx + by * by <= limit) return false;
  const float lenA = std::sqrt(ax * ax + ay * ay), lenB = std::sqrt(bx * bx + by * by);
  const TouchSample sa = CTwoTouchGesture::Sample(&A), sb = CTwoTouchGesture::Sample(&B);
  // Unit vector from A to B, or zero when the two touch the same point.
  float ux = sb.xInches - sa.xInches, uy = sb.yInches - sa.yInches;
  const float lenV = std::sqrt(ux * ux + uy * uy);
  ux = lenV > 0.0f ? ux / lenV : 0.0f;
  uy = lenV > 0.0f ? uy / lenV : 0.0f;
  const bool movedA = lenA >= kMinMove, movedB = lenB >= kMinMove;
  const float nax = movedA ? ax / lenA : 0.0f, nay = movedA ? ay / lenA : 0.0f;
  const float nbx = movedB ? bx / lenB : 0.0f, nby = movedB ? by / lenB : 0.0f;
  // Cosine between A's movement and the direction to B: 1 is straight towards the other finger, -1
  // straight away. B's value is negated so that it reads the same way.
  const float pA = nax * ux + nay * uy;
  const float pB = -(nbx * ux + nby * uy);
  const float cosTowards = std::cos(s.pinchAngleTowards * kDegToRad);
  const float cosAway = std::cos(s.pinchAngleAway * kDegToRad);
  const float cosOpposing = std::cos(s.pinchOpposingAngle * kDegToRad);
  // Towards and away have separate tolerances. At 45 degrees either way the value must be above
  // 0.707 or below -0.707, which rejects sideways movement.
  auto directed = [&](float p) { return p > cosTowards || p < -cosAway; };
  // When both move they must go against each other: with an opposing angle of 45 their directions
  // have to differ by more than 135 degrees. One of them lying along the line between the fingers
  // is then enough.
  if (movedA && movedB) return nax * nbx + nay * nby < -cosOpposing && (directed(pA) || directed(pB));
  if (movedB) return directed(pB);
  return movedA && directed(pA);
}

void Gesture_DetectPinch(int64_t now) {
  ForEachPair(kKindPinch, [now](const TouchTrack& a, const TouchTrack& b) {
    // Detection comes after processing, so the new gesture sends its start event in the next
    // update.
    if (Pinch_Qualifies(a, b)) Gesture_Append(std::make_unique<CGesturePinch>(now, a.id, b.id));
  });
}

// Walks both rings from the newest sample back, adding up the turn of the line between the
// fingers. Going back in time flips the sign of the steps, which does not matter because the final
// test uses the size alone.
bool Rotate_Qualifies(const TouchTrack& A, const TouchTrack& B, int64_t now) {
  const int64_t windowStart = now - g_GestureSettings.rotateTime;
  int32_t sa = A.LatestSlot(), sb = B.LatestSlot();
  bool first = true;
  float total = 0.0f, previous = 0.0f;
  int64_t oldest = now;
  while (sa >= 0 && sb >= 0) {
    const TouchSample& a = A.ring[sa];
    const TouchSample& b = B.ring[sb];
    oldest = std::min(a.time, b.time);
    if (a.time < windowStart && b.time < windowStart) break;
    const float vx = b.xInches - a.xInches, vy = b.yInches - a.yInches;
    if (vx * vx + vy * vy > 0.0f) {
      const float angle = Gesture_Angle(vx, vy);
      if (first) {
        total = 0.0f;
        first = false;
      } else {
        const float step = Gesture_Normalise(angle - previous);
        // Stops where the total would change sign. At -0.3 a step of +0.1 is accepted and leaves
        // -0.2, but +0.4 would give +0.1 and ends the walk.
        if ((total + step) * total < 0.0f) break;
        total += step;
      }
      previous = angle;
    }
    // Steps back in the ring with the newer sample, or in both on equal times, so the two
    // positions stay close in time.
    if (a.time == b.time) {
      sa = A.PreviousSlot(sa);
      sb = B.PreviousSlot(sb);
    } else if (a.time > b.time) {
      sa = A.PreviousSlot(sa);
    } else {
      sb = B.PreviousSlot(sb);
    }
  }
  // The walk must have reached the start of the window, so fingers that are too new, or a change
  // of sign within it, do not qualify however far they turned.
  return oldest <= windowStart && std::fabs(total) > g_GestureSettings.rotateAngle * kDegToRad;
}

void Gesture_DetectRotate(int64_t now) {
  ForEachPair(kKindRotate, [now](const TouchTrack& a, const TouchTrack& b) {
    if (Rotate_Qualifies(a, b, now)) Gesture_Append(std::make_unique<CGestureRotate>(now, a.id, b.id));
  });
}

// ---- The pass ---------------------------------------------------------------------------------------

int32_t Gesture_CountListeners() {
  int32_t n = 0;
  for (int32_t k = 0; k < kGestureKinds; ++k) {
    n += ObjectLists_Count(kEventGesture, k);
    n += ObjectLists_Count(kEventGesture, k + kGestureGlobalOffset);
  }
  return n;
}

void Touch_UpdateTracks(int64_t now) {
  auto& tracks = g_gesture.tracks;
  // Tracks marked in the previous update go first. A device pressed again then has no old track
  // and gets a new one with a new id below.
  tracks.erase(std::remove_if(tracks.begin(), tracks.end(), [](const auto& t) { return t->released; }), tracks.end());
  for (auto& t : tracks) {
    // A held finger is sampled even when it rests, so the age of its samples shows how long it has
    // been down.
    if (Touch_Down(t->device)) t->AddSample(now, Input_GetDeviceMouseX(t->device), Input_GetDeviceMouseY(t->device));
    else t->released = true;
  }
  for (int32_t d = 0; d < kIODeviceCount; ++d) {
    if (!Touch_Down(d)) continue;
    const bool tracked = std::any_of(tracks.begin(), tracks.end(), [d](const auto& t) { return t->device == d; });
    if (tracked) continue;
    auto t = std::make_unique<TouchTrack>();
    t->device = d;
    t->id = g_gesture.nextTrackId++;
    t->AddSample(now, Input_GetDeviceMouseX(d), Input_GetDeviceMouseY(d));
    t->first = *t->Latest();
    tracks.push_back(std::move(t));
  }
}

}  // namespace

void Gesture_SetClock(GestureClockFn clock) { g_gesture.clock = clock; }

// -1 for a kind out of range; the global forms lie kGestureGlobalOffset above the targeted ones.
int32_t Gesture_EventSubtype(int32_t kind, bool global) {
  if (kind < 0 || kind >= kGestureKinds) return -1;
  return global ? kind + kGestureGlobalOffset : kind;
}

// 96 pixels along one axis make 1 inch. Also used for speeds, where pixels a second become inches
// a second.
float Gesture_InchDistance(int32_t dx, int32_t dy) {
  const float x = static_cast<float>(dx) / kDisplayDpi;
  const float y = static_cast<float>(dy) / kDisplayDpi;
  return std::sqrt(x * x + y * y);
}

void Gesture_Update() {
  if (g_gesture.listenerCount < 0) g_gesture.listenerCount = Gesture_CountListeners();
  // With no listeners the tracks are not kept up either.
  if (g_gesture.listenerCount == 0) return;
  Gesture_ClearQueue();
  // One time for the whole update, so samples taken together carry equal times, as the rotation
  // test expects.
  const int64_t now = Gesture_Now();
  Touch_UpdateTracks(now);
  // The size is read again each round, so a gesture appended by another is processed in this
  // update too.
  for (size_t i = 0; i < g_gesture.gestures.size(); ++i) {
    CGesture* g = g_gesture.gestures[i].get();
    g->Process(now);
    g->lastUpdate = now;
  }
  // Before the removal below, so finished gestures still get their last events out.
  Gesture_DispatchEvents();
  auto& list = g_gesture.gestures;
  list.erase(std::remove_if(list.begin(), list.end(), [](const auto& g) { return g->state == kStateDone; }), list.end());
  for (int32_t d = 0; d < kIODeviceCount; ++d) {
    if (!Touch_Down(d)) continue;
    // A finger still held after its gesture ended is free again and starts over as undecided.
    const bool used = std::any_of(list.begin(), list.end(), [d](const auto& g) { return g->UsesTouch(d); });
    if (used) continue;
    const int32_t x = Input_GetDeviceMouseX(d), y = Input_GetDeviceMouseY(d);
    Gesture_Append(std::make_unique<CGestureUnknown>(kKindUnknown, now, d, x, y, x, y));
  }
  Gesture_DetectPinch(now);
  Gesture_DetectRotate(now);
}

// Leaves the tracks, the listener count and the settings alone; Gesture_Reset clears those as
// well.
void Gesture_ClearAll() {
  g_gesture.gestures.clear();
  Gesture_ClearQueue();
}

void Gesture_Reset() {
  // Must come first: replacing the module would drop the queue without releasing its maps.
  Gesture_ClearAll();
  const GestureClockFn clock = g_gesture.clock;
  g_gesture = GestureModule{};
  // An installed clock survives the reset.
  g_gesture.clock = clock;
  g_GestureSettings = GestureSettings{};
  g_GestureEventData = -1;
}

int32_t Gesture_TrackCount() { return static_cast<int32_t>(g_gesture.tracks.size()); }
int32_t Gesture_Count() { return static_cast<int32_t>(g_gesture.gestures.size()); }
int32_t Gesture_ListenerCount() { return g_gesture.listenerCount; }
// Rises by one for each gesture or track made, so an unchanged sum means that nothing new was
// started.
int32_t Gesture_NextIds() { return g_gesture.nextGestureId + g_gesture.nextTrackId; }

// ---- Settings built-ins -----------------------------------------------------------------------------

namespace {

#define GESTURE_BUILTIN(name)                                                                      \
  void name([[maybe_unused]] RValue& result, QnObjectBase*, QnObjectBase*, [[maybe_unused]] int argc, \
            [[maybe_unused]] RValue* args)

int64_t SecondsArg(int argc, RValue* args) {
  // Scripts give seconds and the settings hold microseconds: 0.16 becomes about 160000. A missing
  // argument sets 0.
  return argc > 0 ? static_cast<int64_t>(QnGetReal(args, 0) * kMicros) : 0;
}
float FloatArg(int argc, RValue* args) { return argc > 0 ? QnGetFloat(args, 0) : 0.0f; }

GESTURE_BUILTIN(F_GestureDragTime) { g_GestureSettings.dragTime = SecondsArg(argc, args); }
GESTURE_BUILTIN(F_GestureDragDistance) { g_GestureSettings.dragDistance = FloatArg(argc, args); }
GESTURE_BUILTIN(F_GestureFlickSpeed) { g_GestureSettings.flickSpeed = FloatArg(argc, args); }
GESTURE_BUILTIN(F_GestureDoubleTapTime) { g_GestureSettings.doubleTapTime = SecondsArg(argc, args); }
GESTURE_BUILTIN(F_GestureDoubleTapDistance) { g_GestureSettings.doubleTapDistance = FloatArg(argc, args); }
GESTURE_BUILTIN(F_GesturePinchDistance) { g_GestureSettings.pinchDistance = FloatArg(argc, args); }
GESTURE_BUILTIN(F_GesturePinchAngleTowards) { g_GestureSettings.pinchAngleTowards = FloatArg(argc, args); }
GESTURE_BUILTIN(F_GesturePinchAngleAway) { g_GestureSettings.pinchAngleAway = FloatArg(argc, args); }
GESTURE_BUILTIN(F_GestureRotateTime) { g_GestureSettings.rotateTime = SecondsArg(argc, args); }
GESTURE_BUILTIN(F_GestureRotateAngle) { g_GestureSettings.rotateAngle = FloatArg(argc, args); }
GESTURE_BUILTIN(F_GestureTapCount) { g_GestureSettings.tapCount = argc > 0 && QnGetBool(args, 0); }
// Converted back to seconds, to match the setter.
GESTURE_BUILTIN(F_GestureGetDragTime) { RValue_SetReal(&result, g_GestureSettings.dragTime / kMicros); }
GESTURE_BUILTIN(F_GestureGetDragDistance) { RValue_SetReal(&result, g_GestureSettings.dragDistance); }
GESTURE_BUILTIN(F_GestureGetFlickSpeed) { RValue_SetReal(&result, g_GestureSettings.flickSpeed); }
GESTURE_BUILTIN(F_GestureGetDoubleTapTime) { RValue_SetReal(&result, g_GestureSettings.doubleTapTime / kMicros); }
GESTURE_BUILTIN(F_GestureGetDoubleTapDistance) { RValue_SetReal(&result, g_GestureSettings.doubleTapDistance); }
GESTURE_BUILTIN(F_GestureGetPinchDistance) { RValue_SetReal(&result, g_GestureSettings.pinchDistance); }
GESTURE_BUILTIN(F_GestureGetPinchAngleTowards) { RValue_SetReal(&result, g_GestureSettings.pinchAngleTowards); }
GESTURE_BUILTIN(F_GestureGetPinchAngleAway) { RValue_SetReal(&result, g_GestureSettings.pinchAngleAway); }
GESTURE_BUILTIN(F_GestureGetRotateTime) { RValue_SetReal(&result, g_GestureSettings.rotateTime / kMicros); }
GESTURE_BUILTIN(F_GestureGetRotateAngle) { RValue_SetReal(&result, g_GestureSettings.rotateAngle); }
GESTURE_BUILTIN(F_GestureGetTapCount) { RValue_SetReal(&result, g_GestureSettings.tapCount ? 1.0 : 0.0); }

}  // namespace

void Gesture_RegisterBuiltins() {
  // Name, function and argument count. Setters take one argument and getters none.
  static const struct {
    const char* name;
    BuiltinFunction fn;
    int32_t args;
  } kRows[] = {
      {"gesture_drag_time", F_GestureDragTime, 1},
      {"gesture_drag_distance", F_GestureDragDistance, 1},
      {"gesture_flick_speed", F_GestureFlickSpeed, 1},
      {"gesture_double_tap_time", F_GestureDoubleTapTime, 1},
      {"gesture_double_tap_distance", F_GestureDoubleTapDistance, 1},
      {"gesture_pinch_distance", F_GesturePinchDistance, 1},
      {"gesture_pinch_angle_towards", F_GesturePinchAngleTowards, 1},
      {"gesture_pinch_angle_away", F_GesturePinchAngleAway, 1},
      {"gesture_rotate_time", F_GestureRotateTime, 1},
      {"gesture_rotate_angle", F_GestureRotateAngle, 1},
      {"gesture_tap_count", F_GestureTapCount, 1},
      {"gesture_get_drag_time", F_GestureGetDragTime, 0},
      {"gesture_get_drag_distance", F_GestureGetDragDistance, 0},
      {"gesture_get_flick_speed", F_GestureGetFlickSpeed, 0},
      {"gesture_get_double_tap_time", F_GestureGetDoubleTapTime, 0},
      {"gesture_get_double_tap_distance", F_GestureGetDoubleTapDistance, 0},
      {"gesture_get_pinch_distance", F_GestureGetPinchDistance, 0},
      {"gesture_get_pinch_angle_towards", F_GestureGetPinchAngleTowards, 0},
      {"gesture_get_pinch_angle_away", F_GestureGetPinchAngleAway, 0},
      {"gesture_get_rotate_time", F_GestureGetRotateTime, 0},
      {"gesture_get_rotate_angle", F_GestureGetRotateAngle, 0},
      {"gesture_get_tap_count", F_GestureGetTapCount, 0},
  };
  for (const auto& row : kRows) Function_Add(row.name, row.fn, row.args, false);
}

// EventPass: the per-frame event passes (see the header).
#include "Files/Object/EventPass.h"

#include <algorithm>

#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Debug/Profiler.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Object/Event.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/Support_Json.h"
#include "Platform/Mutex.h"

// Runs the event passes of a frame: each takes a stamp, then walks the instances listed for an
// event and performs it on those that pass its test. Boundary tests reduce an instance to its
// collision box, or to its position when it has no shape, and compare that with the room rectangle
// or with view regions computed once per pass. The asynchronous pass empties the queue of method
// calls before it walks the request list, holding the HTTP mutex throughout. `AsyncLoad` carries
// the current event's map from the request code to scripts and goes back to -1 after each event.
int32_t AsyncLoad = -1;

namespace {

// Lowest Other subtype that a finished request's kind raises.
constexpr int32_t kAsyncFirstKind = 60;

// A node owns both values; they are freed together with it in QueuedMethodCall_Delete, so both
// must be initialised before a node can be deleted.
struct QueuedMethodCall {
  QueuedMethodCall* next;
  RValue method;
  RValue argument;
};
// Head of a singly linked queue: new nodes go to the tail and the pass takes from the head, which
// gives oldest-first order.
QueuedMethodCall* g_queuedCalls = nullptr;

constexpr const char* kQueuedCallNotCallable = "queued call: the value is not a function, unable to call";

// Must not throw, because it runs in a destructor during unwinding and in the catch block of
// QueueMethodCall.
void QueuedMethodCall_Delete(QueuedMethodCall* node) noexcept {
  RValue_FreeNoExcept(&node->method);
  RValue_FreeNoExcept(&node->argument);
  delete node;
}

// The queue may hold the only copy of its method: a button's place the game changes in the frame
// of the click, or a method made for the call. The collector keeps every queued method and
// argument until the asynchronous pass takes its node.
void QueuedMethodCall_Walk(GCValueVisit visit) {
  for (const QueuedMethodCall* node = g_queuedCalls; node != nullptr; node = node->next) {
    visit(&node->method);
    visit(&node->argument);
  }
}
const GCValueList g_queuedCallValues("queued method calls", QueuedMethodCall_Walk);

// ---- Boundary geometry ---------------------------------------------------------------------------------

struct BoundaryBox {
  float left, top, right, bottom;
};

// A view's region in room space: the bounding rectangle of its quad (truncated to integers) and,
// for a view with a camera, the quad itself with the sign its interior has.
struct ViewRegion {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool hasQuad = false;
  float cx[4] = {};
  float cy[4] = {};
  float interiorSign = 0.0f;
};

// Either sprite is enough. Callers test an instance that has neither by its x and y alone.
bool Boundary_HasShape(const CInstance* instance) {
  return Sprite_Exists(instance->sprite_index) || Sprite_Exists(instance->mask_index);
}

// The instance's box as it is now: an out-of-date one is recomputed first, whether or not
// anything else (a query, a collision event) has needed it since the instance changed.
BoundaryBox Boundary_Box(CInstance* instance) {
  instance->PrepareCollision(true);
  return {instance->bbox_left, instance->bbox_top, instance->bbox_right, instance->bbox_bottom};
}

// Cross product of the edge (from corner `edge` to the next, with & 3 wrapping corner 4 to 0) and
// the vector to the point; its sign tells the side. For an edge from (0,0) to (10,0), the point
// (5,5) gives 5 * 10 - 5 * 0 = 50 and (5,-5) gives -50.
float Boundary_Cross(const ViewRegion& v, int32_t edge, float px, float py) {
  const int32_t n = (edge + 1) & 3;
  const float ex = v.cx[n] - v.cx[edge];
  const float ey = v.cy[n] - v.cy[edge];
  return (py - v.cy[edge]) * ex - (px - v.cx[edge]) * ey;
}

// Strictly on the outer side of the edge; zero counts as inner.
bool Boundary_Outer(const ViewRegion& v, int32_t edge, float px, float py) {
  // With an interiorSign of 0 (a quad without area) the product is 0, so no point is outer and
  // only the rectangle tests decide.
  return Boundary_Cross(v, edge, px, py) * v.interiorSign < 0.0f;
}

void Boundary_Corners(const BoundaryBox& b, float xs[4], float ys[4]) {
  xs[0] = b.left, ys[0] = b.top;
  xs[1] = b.right, ys[1] = b.top;
  xs[2] = b.right, ys[2] = b.bottom;
  xs[3] = b.left, ys[3] = b.bottom;
}

// True when this one edge separates the whole box from the quad; a single inner corner is enough
// to refute it.
bool Boundary_AllCornersOuter(const ViewRegion& v, int32_t edge, const BoundaryBox& b) {
  float xs[4], ys[4];
  Boundary_Corners(b, xs, ys);
  for (int32_t c = 0; c < 4; ++c) {
    if (!Boundary_Outer(v, edge, xs[c], ys[c])) return false;
  }
  return true;
}

// The quad is convex, so a box whose four corners are inner to all four edges lies wholly within
// it.
bool Boundary_BoxInsideQuad(const ViewRegion& v, const BoundaryBox& b) {
  float xs[4], ys[4];
  Boundary_Corners(b, xs, ys);
  for (int32_t e = 0; e < 4; ++e) {
    for (int32_t c = 0; c < 4; ++c) {
      if (Boundary_Outer(v, e, xs[c], ys[c])) return false;
    }
  }
  return true;
}

// Tries only the quad's edges as separating lines. The box's own sides are covered by
// Boundary_BoxMissesRect, which both callers run first; a box near a rotated quad's corner may
// need either test.
bool Boundary_BoxOutsideQuad(const ViewRegion& v, const BoundaryBox& b) {
  for (int32_t e = 0; e < 4; ++e) {
    if (Boundary_AllCornersOuter(v, e, b)) return true;
  }
  return false;
}

// The comparisons are strict, so a box that merely touches the rectangle does not miss it.
bool Boundary_BoxMissesRect(const ViewRegion& v, const BoundaryBox& b) {
  return b.right < v.left || b.left > v.right || b.bottom < v.top || b.top > v.bottom;
}

// A view whose camera is not found keeps the default region: a rectangle of zeros and no quad.
ViewRegion Boundary_ViewRegion(const CView& view) {
  ViewRegion region;
  CCamera* camera = CCameraManager::GetCamera(view.camera);
  if (camera == nullptr) return region;
  if (camera->IsAutoView()) camera->UpdateView();
  float m[16];
  camera->GetInvViewProjMat(m);
  // The corners go round the perimeter, so that neighbouring indices form the edges Boundary_Cross
  // uses. Another order would turn edges into diagonals.
  static constexpr float kCornerX[4] = {-1.0f, 1.0f, 1.0f, -1.0f};
  static constexpr float kCornerY[4] = {1.0f, 1.0f, -1.0f, -1.0f};
  for (int32_t c = 0; c < 4; ++c) {
    // Transforms the corner as a row vector with z 0 and w 1, without a divide by w. With m[0] =
    // 320, m[4] = 0 and m[12] = 320, the left corners land at x = 0 and the right ones at 640.
    region.cx[c] = kCornerX[c] * m[0] + kCornerY[c] * m[4] + m[12];
    region.cy[c] = kCornerX[c] * m[1] + kCornerY[c] * m[5] + m[13];
  }
  region.hasQuad = true;
  const float centreX = (region.cx[0] + region.cx[1] + region.cx[2] + region.cx[3]) / 4.0f;
  const float centreY = (region.cy[0] + region.cy[1] + region.cy[2] + region.cy[3]) / 4.0f;
  const float inner = Boundary_Cross(region, 0, centreX, centreY);
  // The centre is always inside, so its side of edge 0 is the inner side of every edge. A mirrored
  // projection reverses the winding and gives -1, and the outer test then works unchanged.
  region.interiorSign = inner > 0.0f ? 1.0f : inner < 0.0f ? -1.0f : 0.0f;
  // The casts truncate toward zero: -10.7 becomes -10 and 650.9 becomes 650, so the rectangle can
  // be slightly smaller than the quad.
  region.left = static_cast<int32_t>(*std::min_element(region.cx, region.cx + 4));
  region.right = static_cast<int32_t>(*std::max_element(region.cx, region.cx + 4));
  region.top = static_cast<int32_t>(*std::min_element(region.cy, region.cy + 4));
  region.bottom = static_cast<int32_t>(*std::max_element(region.cy, region.cy + 4));
  return region;
}

// The rectangle test comes first because it is cheap and because Boundary_BoxOutsideQuad relies on
// it for the box's own sides.
bool Boundary_OutsideView(CInstance* instance, const ViewRegion& v) {
  if (Boundary_HasShape(instance)) {
    const BoundaryBox b = Boundary_Box(instance);
    if (Boundary_BoxMissesRect(v, b)) return true;
    return v.hasQuad && Boundary_BoxOutsideQuad(v, b);
  }
  const float x = instance->x;
  const float y = instance->y;
  if (x < v.left || x > v.right || y < v.top || y > v.bottom) return true;
  if (!v.hasQuad) return false;
  for (int32_t e = 0; e < 4; ++e) {
    if (Boundary_Outer(v, e, x, y)) return true;
  }
  return false;
}

// Needs an instance with a shape, since the box is read unconditionally. Without a quad, touching
// a side from within counts as on the boundary; with one, a box touching an edge from within still
// counts as inside.
bool Boundary_OnViewBoundary(CInstance* instance, const ViewRegion& v) {
  const BoundaryBox b = Boundary_Box(instance);
  if (Boundary_BoxMissesRect(v, b)) return false;
  if (!v.hasQuad) return b.right >= v.right || b.left <= v.left || b.bottom >= v.bottom || b.top <= v.top;
  return !Boundary_BoxInsideQuad(v, b) && !Boundary_BoxOutsideQuad(v, b);
}

void Boundary_OutsideRoom(const CRoom* room) {
  const float width = static_cast<float>(room->width);
  const float height = static_cast<float>(room->height);
  EventPass_Walk(kEventOther, kOtherOutsideRoom, EventPass_TakeStamp(), kPassSkipFlags, [&](CInstance* instance) {
    bool outside;
    if (Boundary_HasShape(instance)) {
      const BoundaryBox b = Boundary_Box(instance);
      outside = b.right < 0 || b.left > width || b.bottom < 0 || b.top > height;
    } else {
      outside = instance->x < 0 || instance->x > width || instance->y < 0 || instance->y > height;
    }
    // The flag is written after the event from the test made before it. An instance that its own
    // event moves back inside therefore keeps the flag until the next pass clears it.
    if (outside && (instance->instFlags & kInstanceWasOutside) == 0) {
      PerformEventCatching(instance, instance, kEventOther, kOtherOutsideRoom);
    }
    if (outside) instance->instFlags |= kInstanceWasOutside;
    else instance->instFlags &= ~kInstanceWasOutside;
  });
}

// Nothing is remembered between passes, so the event repeats in each pass while the condition
// holds. In a room 640 wide, a box from 630 to 645 crosses, one from 700 to 710 does too, and one
// from 0 to 640 does not.
void Boundary_Intersect(const CRoom* room) {
  const float width = static_cast<float>(room->width);
  const float height = static_cast<float>(room->height);
  EventPass_Walk(kEventOther, kOtherIntersectBoundary, EventPass_TakeStamp(), kPassSkipFlagsRoomOnly,
                 [&](CInstance* instance) {
                   bool crossing;
                   if (Boundary_HasShape(instance)) {
                     const BoundaryBox b = Boundary_Box(instance);
                     crossing = b.left < 0 || b.right > width || b.top < 0 || b.bottom > height;
                   } else {
                     crossing = instance->x < 0 || instance->x > width || instance->y < 0 || instance->y > height;
                   }
                   if (crossing) PerformEventCatching(instance, instance, kEventOther, kOtherIntersectBoundary);
                 });
}

void Boundary_Views(CRoom* room) {
  if (!room->viewsEnabled) return;
  // All regions are computed before the first event, so a camera moved by an event affects these
  // tests only from the next pass.
  ViewRegion regions[kRoomViewCount];
  for (int32_t k = 0; k < kRoomViewCount; ++k) {
    if (room->views[k].visible) regions[k] = Boundary_ViewRegion(room->views[k]);
  }
  // One stamp serves the walks of all views, so an instance made by view 0's event is also left
  // out for view 7.
  const int64_t outsideStamp = EventPass_TakeStamp();
  for (int32_t k = 0; k < kRoomViewCount; ++k) {
    if (!room->views[k].visible) continue;
    const int32_t subtype = kOtherOutsideView0 + k;
    EventPass_Walk(kEventOther, subtype, outsideStamp, kPassSkipFlagsRoomOnly, [&](CInstance* instance) {
      if (Boundary_OutsideView(instance, regions[k])) PerformEventCatching(instance, instance, kEventOther, subtype);
    });
  }
  // The fresh stamp lets instances made during the Outside View walks take part in the Boundary
  // View walks.
  const int64_t boundaryStamp = EventPass_TakeStamp();
  for (int32_t k = 0; k < kRoomViewCount; ++k) {
    if (!room->views[k].visible) continue;
    const int32_t subtype = kOtherBoundaryView0 + k;
    EventPass_Walk(kEventOther, subtype, boundaryStamp, kPassSkipFlagsRoomOnly, [&](CInstance* instance) {
      if (Boundary_HasShape(instance) && Boundary_OnViewBoundary(instance, regions[k])) {
        PerformEventCatching(instance, instance, kEventOther, subtype);
      }
    });
  }
}

// ---- Asynchronous pass ------------------------------------------------------------------------------------

bool Async_KindAccepted(int32_t kind) {
  // Async_FinishRequest lets through anything from 60 up; this narrower test then drops values
  // such as 65.
  return (kind >= 60 && kind <= 64) || (kind >= 66 && kind <= 75) || kind == kOtherAudioPlaybackEnded;
}

void Async_RunQueuedCalls() {
  while (g_queuedCalls != nullptr) {
    QueuedMethodCall* node = g_queuedCalls;
    // The node leaves the queue before its call runs, so a QueuedMethodCall_Clear made by the call
    // cannot free it. The head is read again each round, so calls queued by a call still run in
    // this pass.
    g_queuedCalls = node->next;
    // The release structs also act when the call throws. They are destroyed in reverse order, so
    // the node with its argument goes last, after the result and the made method.
    struct NodeRelease {
      QueuedMethodCall* node;
      ~NodeRelease() { QueuedMethodCall_Delete(node); }
    } release{node};
    RValue result;
    RValue_InitUnset(&result);
    struct ResultRelease {
      RValue* value;
      ~ResultRelease() { RValue_FreeNoExcept(value); }
    } resultRelease{&result};
    // A function index (a number or a script reference) is called as the method it names.
    RValue made;
    RValue_InitUndefined(&made);
    struct MadeRelease {
      RValue* value;
      ~MadeRelease() { RValue_FreeNoExcept(value); }
    } madeRelease{&made};
    const RValue* callee = &node->method;
    if (RValue_GetFunctionObject(callee) == nullptr && RValue_IsCallable(callee) &&
        Method_FromFunctionIndex(&made, RValue_ToInt32(callee)))
      callee = &made;
    // A method made from an index is held by no queue node, so this root keeps it from the
    // collector during the call.
    GCRootScope keepMade(RValue_GetFunctionObject(&made));
    if (Method_Call(g_GlobalObject, g_GlobalObject, &result, callee, 1, &node->argument) == kCallNotCallable)
      Error_Show("%s", kQueuedCallNotCallable);
  }
}

// Hands one finished request to scripts; the request is gone afterwards. The map the result
// callback handed out lives only for the event, whether or not the kind performs one.
void Async_FinishRequest(HTTP_REQ_CONTEXT* request) {
  // The request leaves the list before any callback runs, since it is deleted at the end and the
  // walk restarts from the list's head.
  LoadSave_RemoveRequest(request);
  AsyncLoad = -1;
  if (request->resultCallback != nullptr) {
    // The callback's return value selects the event, and a value below 60 performs none. Starting
    // from -1 means a callback that sets no map leaves none to scripts.
    const int32_t kind = request->resultCallback(request, request->userData, &AsyncLoad);
    const DsEventMap made = DsEventMap_Of(AsyncLoad);
    if (kind >= kAsyncFirstKind) PerformAsyncEvent(kind);
    // One the event destroyed itself is warned about, and a map it made in the freed slot is its own.
    DsEventMap_Release(made, false);
  }
  AsyncLoad = -1;
  if (request->cleanupCallback != nullptr) request->cleanupCallback(request);
  delete request;
}

// A transfer receiving its body reports its progress on every pass; the record stays listed.
void Async_ReportProgress(HTTP_REQ_CONTEXT* request) {
  const int32_t map = CreateDsMap();
  DsMapAddDouble(map, "id", request->id);
  DsMapAddDouble(map, "status", 1);
  DsMapAddString(map, "url", request->url != nullptr ? request->url : "");
  DsMapAddDouble(map, "contentLength", request->contentLength);
  DsMapAddDouble(map, "sizeDownloaded", request->downloaded);
  // Identified before the event runs, because script code may destroy the map and reuse its slot.
  const DsEventMap made = DsEventMap_Of(map);
  AsyncLoad = map;
  PerformAsyncEvent(kOtherHttp);
  DsEventMap_Release(made, false);
  AsyncLoad = -1;
}

void Async_WalkRequests() {
  HTTP_REQ_CONTEXT* request = g_HttpRequestList;
  while (request != nullptr) {
    HTTP_REQ_CONTEXT* next = request->next;
    if (!request->active) {
      request = next;
      continue;
    }
    if (request->progressCallback != nullptr) request->progressCallback(request);
    // Read after the progress callback, so a state change made there is acted on in this pass.
    const int32_t state = request->state;
    if (state == kHttpStateReceiving && request->resultCallback != nullptr) {
      Async_ReportProgress(request);
      next = request->next;  // the event may have listed new requests behind it
    } else if (state == kHttpStateFinished) {
      Async_FinishRequest(request);
      // Restarting revisits earlier requests, so one that is still receiving reports its progress
      // again in the same pass. The loop still ends, because each finished request is removed.
      next = g_HttpRequestList;  // the callbacks may have changed the list
    }
    request = next;
  }
}

}  // namespace

// If the counter is 7, the pass gets 7 and the counter becomes 8. An instance made during the pass
// carries 8, which is greater than 7, so it is skipped; the next pass gets 8 and includes it.
int64_t EventPass_TakeStamp() { return EventPassCounter++; }

void EventPass_PerformListed(int32_t type, int32_t subtype) {
  EventPass_Walk(type, subtype, EventPass_TakeStamp(), kPassSkipFlags,
                 [&](CInstance* instance) { PerformEventCatching(instance, instance, type, subtype); });
}

void PerformStepEvent(int32_t kind) {
  const ProfilerZone zone(kSectionHandleStep);
  EventPass_PerformListed(kEventStep, kind);
}

void PerformAlarmEvents() {
  const ProfilerZone zone(kSectionHandleAlarm);
  const int64_t stamp = EventPass_TakeStamp();
  for (int32_t a = 0; a < kAlarmCount; ++a) {
    EventPass_Walk(kEventAlarm, a, stamp, kPassSkipFlags, [&](CInstance* instance) {
      // An alarm at 2 goes to 1, then to 0 and fires, then to -1, where it rests. Alarms are
      // walked in ascending order, so if alarm 0's event sets a listed alarm 1 to 1, that one
      // fires in this same pass.
      if (instance->alarm[a] >= 0) --instance->alarm[a];
      if (instance->alarm[a] == 0) PerformEventCatching(instance, instance, kEventAlarm, a);
    });
  }
}

void PerformBoundaryEvents() {
  const ProfilerZone zone(kSectionHandleOther);
  CRoom* room = CurrentRoom;
  if (room == nullptr) return;
  Boundary_OutsideRoom(room);
  Boundary_Intersect(room);
  Boundary_Views(room);
}

void PerformAsyncEvents() {
  LoadSave_ReapHttpThreads();
  Mutex& lock = HttpMutex();
  lock.Lock();
  // Releases the mutex also when an exception leaves the pass.
  struct Unlock {
    Mutex& lock;
    ~Unlock() { lock.Unlock(); }
  } unlock{lock};
  Async_RunQueuedCalls();
  Async_WalkRequests();
}

void PerformAsyncEvent(int32_t kind) {
  if (!Async_KindAccepted(kind)) return;
  CSequenceManager::PerformEvent(CurrentRoom, kEventOther, kind);
  // Each event takes its own stamp, so an instance made by one request's event can receive the
  // event of the next request in the same asynchronous pass.
  EventPass_Walk(kEventOther, kind, EventPass_TakeStamp(), kPassSkipFlags, [&](CInstance* instance) {
    PerformEventObject(instance, instance, instance->object_index, kEventOther, kind);
  });
}

void QueueMethodCall(const RValue* method, const char* text) {
  auto* node = new QueuedMethodCall;
  node->next = nullptr;
  // Both values are initialised before anything that can throw, so the catch block can free the
  // node whichever step failed. The node is linked only once complete, so a failure leaves the
  // queue as it was.
  RValue_InitUndefined(&node->method);
  RValue_InitReal(&node->argument, 0.0);
  try {
    RValue_CopyConstruct(&node->method, method);
    // Text that is not JSON leaves the argument undefined.
    if (text != nullptr) JsonParseToValue(&node->argument, text);
  } catch (...) {
    QueuedMethodCall_Delete(node);
    throw;
  }
  // Walking the address of the link instead of the node makes an empty queue an ordinary case: the
  // new node is then stored in the head itself.
  QueuedMethodCall** tail = &g_queuedCalls;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
}

// A call that is already running has left the queue and is not counted.
int32_t QueuedMethodCall_Count() {
  int32_t count = 0;
  for (QueuedMethodCall* node = g_queuedCalls; node != nullptr; node = node->next) ++count;
  return count;
}

void QueuedMethodCall_Clear() {
  while (g_queuedCalls != nullptr) {
    QueuedMethodCall* node = g_queuedCalls;
    // The head moves on before the node is freed, so the queue never points at a released node.
    g_queuedCalls = node->next;
    QueuedMethodCall_Delete(node);
  }
}

void PerformDrawEvents(int32_t subtype) { EventPass_PerformListed(kEventDraw, subtype); }

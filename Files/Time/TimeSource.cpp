// TimeSource: time-source trees, their tick and expiry pass, and the index layer (see the header).
#include "Files/Time/TimeSource.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"

namespace {

// Runs trees of timers that call a script function when their period has passed. Three roots hold
// the trees: global, game and call-later. TimeSource_TickAll first hands time down all trees and
// then walks them again for expired sources, so no callback runs while time is still being given
// out. A parent owns its children, and the index map only points at them, so an index must leave
// the map before its source is deleted. A source whose callback is running is marked and removed
// later by the expiry pass. Call-later sources stay out of the map and are found by searching
// their root.
constexpr double kMicrosPerSecond = 1000000.0;
constexpr double kMinSecondsPeriod = 1e-6;
constexpr double kMaxStoredPeriod = 9223372036854774784.0;  // the largest double below 2^63
constexpr int32_t kRootGlobal = 0;
constexpr int32_t kRootGame = 1;
constexpr int32_t kRootCallLater = 2;

// The roots own the trees. The map holds plain pointers to the global root, the game root and the
// sources made by TimeSource_Create; the call-later root and its children are not in it.
struct TimeSourceState {
  CTimeSource* roots[3] = {nullptr, nullptr, nullptr};
  std::unordered_map<int32_t, CTimeSource*> map;
};

TimeSourceState g_ts;
int32_t TimeSourceNextIndex = 0;

// A given index is used as it is and moves the counter behind it. After the roots take 0, 1 and 2,
// the first created source gets 3.
int32_t TimeSource_TakeIndex(int32_t wanted) {
  if (wanted >= 0) {
    TimeSourceNextIndex = wanted + 1;
    return wanted;
  }
  return TimeSourceNextIndex++;
}

void TimeSource_ReportIndex(int32_t index) {
  g_DebugConsole->Output("Error: Index %d does not correspond to an existing time source\n", index);
}

// Reports an unknown index on the console, so callers return without a message of their own.
// TimeSource_Find is the silent lookup.
CTimeSource* TimeSource_Mapped(int32_t index) {
  auto it = g_ts.map.find(index);
  if (it == g_ts.map.end()) {
    TimeSource_ReportIndex(index);
    return nullptr;
  }
  return it->second;
}

bool TimeSource_IsUser(const CTimeSource* s) {
  return s->Kind() == kTimeSourceKindUser || s->Kind() == kTimeSourceKindOneShot;
}

// Deletes the source through its parent, or marks it when its callback is running.
void TimeSource_DeleteOrMark(CTimeSource* source, bool recursive) {
  // The non-recursive test casts to CConfigurableTimeSource, so callers must have ruled out roots
  // first. The recursive one also looks for a running callback anywhere below the source.
  if (recursive ? source->FindRunning() != nullptr
                : static_cast<CConfigurableTimeSource*>(source)->callbackRunning) {
    source->MarkForDestroy(recursive);
    return;
  }
  source->GetParent()->RemoveChild(source);
}

}  // namespace

// ---- CTimeSource -----------------------------------------------------------------------------------

CTimeSource::CTimeSource(int32_t kind, int32_t index) : kind_(kind), index_(TimeSource_TakeIndex(index)) {}

// Deletes the whole subtree, since each child does the same with its own children. Index map
// entries must be gone before.
CTimeSource::~CTimeSource() {
  for (CTimeSource* child : children_) delete child;
}

void CTimeSource::RemoveChild(CTimeSource* source) {
  // Called with itself, a root deletes its children and stays. The list is swapped out first, so
  // it is already empty while they are being destroyed.
  if (source == this) {
    std::vector<CTimeSource*> old;
    old.swap(children_);
    for (CTimeSource* child : old) delete child;
    return;
  }
  auto it = std::find(children_.begin(), children_.end(), source);
  if (it == children_.end()) return;
  // Taken out of the list before the delete, so the list does not hold a dangling pointer. A
  // source that is not a direct child is left alone.
  children_.erase(it);
  delete source;
}

CTimeSource* CTimeSource::FindRunning() {
  for (CTimeSource* child : children_)
    if (CTimeSource* found = child->FindRunning()) return found;
  return nullptr;
}

void CTimeSource::MarkForDestroy(bool recursive) {
  if (!recursive) return;
  for (CTimeSource* child : children_) child->MarkForDestroy(true);
}

// The time is cleared once handed down, so the next call cannot give the same time to the children
// twice.
void CTimeSource::PassElapsed() {
  for (CTimeSource* child : children_) child->Tick(pendingElapsed);
  pendingElapsed = 0;
}

void CTimeSource::ProcessExpiries() {
  // Callbacks can add and remove children, which would break a walk over the live list. Siblings
  // created during the pass are not in the copy and wait for the next one.
  const std::vector<CTimeSource*> snapshot = children_;
  for (CTimeSource* c : snapshot) {
    // A callback may have deleted a later child of the snapshot.
    if (std::find(children_.begin(), children_.end(), c) == children_.end()) continue;
    // The cast holds because both functions that add children create CConfigurableTimeSource
    // objects.
    auto* child = static_cast<CConfigurableTimeSource*>(c);
    if (child->destroyPending) {
      RemoveChild(child);
      continue;
    }
    // At most one expiry per source and pass, however far elapsed has run past the period. The
    // parent's callback runs before those of its children.
    if (child->state == kTimeSourceActive && child->elapsed >= child->period) child->Expire();
    // The callback has run arbitrary script code, so membership is tested again before the child
    // is touched.
    if (std::find(children_.begin(), children_.end(), c) == children_.end()) continue;
    child->ProcessExpiries();
    // Deletes a source that was marked while its own callback or one below it was running; here
    // both have returned.
    if (child->destroyPending) RemoveChild(child);
  }
}

CTimeSource* CTimeSource::FindByIndex(int32_t index) {
  if (index_ == index) return this;
  for (CTimeSource* child : children_)
    if (CTimeSource* found = child->FindByIndex(index)) return found;
  return nullptr;
}

void CTimeSource::SetStateRecursive(int32_t s) {
  state = s;
  for (CTimeSource* child : children_) child->SetStateRecursive(s);
}

// Only active sources change. One that is initial or stopped keeps its state, so a later Resume
// does not start it by accident.
void CTimeSource::Pause() {
  if (state == kTimeSourceActive) state = kTimeSourcePaused;
  for (CTimeSource* child : children_) child->Pause();
}

void CTimeSource::Resume() {
  if (state == kTimeSourcePaused) state = kTimeSourceActive;
  for (CTimeSource* child : children_) child->Resume();
}

void CTimeSource::Stop() {
  if (TimeSource_IsUser(this)) {
    auto* self = static_cast<CConfigurableTimeSource*>(this);
    // A source that has not started or has used up its repetitions keeps its state and elapsed
    // time. The children are stopped in either case.
    if (state != kTimeSourceInitial && self->remaining != 0) {
      state = kTimeSourceStopped;
      self->elapsed = 0;
    }
  }
  for (CTimeSource* child : children_) child->Stop();
}

// Unlike Stop, Reset gives back all repetitions and clears the completed count, and then does the
// same for the whole subtree.
void CTimeSource::Reset() {
  state = kTimeSourceInitial;
  if (TimeSource_IsUser(this)) {
    auto* self = static_cast<CConfigurableTimeSource*>(this);
    self->remaining = self->repetitions;
    self->elapsed = 0;
    self->completed = 0;
  }
  for (CTimeSource* child : children_) child->Reset();
}

CConfigurableTimeSource* CTimeSource::CreateChild(double period, int32_t units, const RValue* callback,
                                                  const RValue* args, int64_t repetitions, int32_t expiryType) {
  auto* child = new CConfigurableTimeSource(this, period, units, callback, args, repetitions, expiryType);
  children_.push_back(child);
  return child;
}

CConfigurableTimeSource* CTimeSource::CreateSelfDestructingChild(double period, int32_t units, const RValue* callback,
                                                                 bool repeat) {
  // A repeating call gets -1 repetitions, which means without end; otherwise it runs once. No
  // arguments are passed.
  auto* child = new CConfigurableTimeSource(this, period, units, callback, nullptr, repeat ? -1 : 1, 1);
  // Has to follow the constructor, which sets the user kind and the initial state; afterwards the
  // source is one-shot and already active.
  child->MakeSelfDestructing();
  children_.push_back(child);
  return child;
}

void CTimeSource::CollectIndices(std::vector<int32_t>& out) const {
  out.push_back(index_);
  for (const CTimeSource* child : children_) child->CollectIndices(out);
}

// ---- CConfigurableTimeSource ---------------------------------------------------------------------------

CConfigurableTimeSource::CConfigurableTimeSource(CTimeSource* parent, double periodValue, int32_t unitsValue,
                                                 const RValue* callbackValue, const RValue* args, int64_t reps,
                                                 int32_t expiry)
    : CTimeSource(kTimeSourceKindUser, -1), parent_(parent) {
  // Configure releases the old callback and arguments before storing new ones, so both must hold a
  // valid unset value by then.
  RValue_InitUnset(&callback);
  RValue_InitUnset(&arguments);
  Configure(periodValue, unitsValue, callbackValue, args, reps, expiry);
}

CConfigurableTimeSource::~CConfigurableTimeSource() {
  parent_ = nullptr;
  ReleaseCallback();
}

void CConfigurableTimeSource::ReleaseCallback() {
  if (proxy_ != nullptr) {
    // The collector frees the proxy later and may still mark it before that. Without the cleared
    // owner, it would read the callback of a source that may be gone.
    proxy_->owner = nullptr;
    GC_RemoveRoot(proxy_);
    proxy_ = nullptr;
  }
  RValue_Free(&callback);
  RValue_Free(&arguments);
  // Set back to unset because the source can live on: Configure stores new values in them, and the
  // destructor releases them again.
  RValue_InitUnset(&callback);
  RValue_InitUnset(&arguments);
}

// The base version takes itself as a request to delete all children, which is meant for roots;
// here that request is ignored.
void CConfigurableTimeSource::RemoveChild(CTimeSource* source) {
  if (source != this) CTimeSource::RemoveChild(source);
}

void CConfigurableTimeSource::Tick(int64_t elapsedNow) {
  pendingElapsed = elapsedNow;
  // Seconds count in microseconds and frames count one per tick, whatever time has passed. A
  // source that is not active adds nothing but still hands the time on, and each child decides by
  // its own state.
  if (state == kTimeSourceActive) elapsed += units == kTimeSourceUnitsSeconds ? elapsedNow : 1;
  for (CTimeSource* child : children_) child->Tick(pendingElapsed);
  pendingElapsed = 0;
}

CTimeSource* CConfigurableTimeSource::FindRunning() {
  if (callbackRunning) return this;
  return CTimeSource::FindRunning();
}

void CConfigurableTimeSource::MarkForDestroy(bool recursive) {
  destroyPending = true;
  CTimeSource::MarkForDestroy(recursive);
}

void CConfigurableTimeSource::Start() {
  // A source that used up its repetitions starts over. Otherwise the elapsed time and the
  // remaining count are kept, and only the states change, including those of all descendants.
  if (remaining == 0) {
    remaining = repetitions;
    elapsed = 0;
  }
  SetStateRecursive(kTimeSourceActive);
}

// All counters and the state are settled before the callback runs. The callback therefore sees the
// finished state, and a Start or Configure made inside it is not overwritten afterwards.
void CConfigurableTimeSource::Expire() {
  ++completed;
  // An endless source keeps its -1, which never reaches 0.
  if (remaining > 0) --remaining;
  if (remaining != 0) {
    // The overshoot carries over into the next period: with period 100 and elapsed 250, the new
    // elapsed is 50. The whole period that was missed gets no call of its own.
    elapsed = elapsed < period ? elapsed - period : elapsed % period;
  } else {
    // A one-shot source is only marked here, and ProcessExpiries deletes it after the callback.
    // Setting elapsed to the period makes the remaining time read 0.
    if (kind_ == kTimeSourceKindOneShot) destroyPending = true;
    else state = kTimeSourceStopped;
    elapsed = period;
  }
  // The call works on its own copies, so the callback may destroy or reconfigure this source
  // (deletion is deferred while it runs); the guard also holds when a script exception leaves it.
  struct CallGuard {
    CConfigurableTimeSource* source;
    RValue function;
    RValue arguments;
    RValue result;
    ~CallGuard() {
      source->callbackRunning = false;
      RValue_FreeNoExcept(&result);
      RValue_FreeNoExcept(&arguments);
      RValue_FreeNoExcept(&function);
    }
  } call{this, {}, {}, {}};
  RValue_CopyConstruct(&call.function, &callback);
  RValue_CopyConstruct(&call.arguments, &arguments);
  RValue_InitUndefined(&call.result);
  std::vector<RValue*> args;
  // The argument pointers refer to items of the array held by the guard's copy, so that copy must
  // outlive the call.
  if (RValue_Kind(&call.arguments) == VALUE_ARRAY && call.arguments.pRefArray != nullptr) {
    RefArray* array = call.arguments.pRefArray;
    for (int32_t i = 0; i < Array_GetLength(array); ++i) args.push_back(Array_GetItem(array, i));
  }
  // From here until the guard is destroyed, deleting this source only marks it.
  callbackRunning = true;
  Method_CallValue(g_GlobalObject, g_GlobalObject, &call.result, static_cast<int>(args.size()), &call.function,
                   args.data());
}

void CConfigurableTimeSource::Configure(double periodValue, int32_t unitsValue, const RValue* callbackValue,
                                        const RValue* args, int64_t reps, int32_t expiry) {
  if (unitsValue != kTimeSourceUnitsSeconds && unitsValue != kTimeSourceUnitsFrames)
    Error_Show("Illegal time source unit type: %d", unitsValue);
  if (unitsValue == kTimeSourceUnitsSeconds) {
    if (periodValue < kMinSecondsPeriod)
      g_DebugConsole->Output("Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n");
  } else if (unitsValue == kTimeSourceUnitsFrames) {
    if (periodValue < 1.0)
      g_DebugConsole->Output("Warning: Frame-based time source period was too low and will be clipped (min: 1).\n");
    else if (periodValue != std::trunc(periodValue))
      g_DebugConsole->Output("Warning: Non-integral period for a frame-based time source will be converted to an integer.\n");
  } else {
    g_DebugConsole->Output("Error: Time source units were invalid and so the period could not be validated.\n");
    Error_Show("Illegal time source unit type: %d", unitsValue);
  }
  if (callbackValue == nullptr || !RValue_IsCallable(callbackValue)) Error_Show("Time source callback must be a method or function");
  const bool argsGiven = args != nullptr && RValue_Kind(args) != VALUE_UNDEFINED && RValue_Kind(args) != VALUE_UNSET;
  if (argsGiven && (RValue_Kind(args) != VALUE_ARRAY ||
                    (args->pRefArray == nullptr ? false : (args->pRefArray->items == nullptr && args->pRefArray->length > 0))))
    Error_Show("Time source callback arguments must be an array");
  if (reps == 0 || reps < -1) Error_Show("Illegal time source repetition value: %d", static_cast<int32_t>(reps));
  if (expiry != 0 && expiry != 1) Error_Show("Illegal time source expiry type: %d", expiry);

  // Seconds are stored as whole microseconds, so 0.5 becomes 500000, and a frame period of 2.7
  // becomes 2. The lower bound makes the stored period at least 1, which the remainder in Expire
  // needs to avoid dividing by zero.
  double stored = unitsValue == kTimeSourceUnitsSeconds ? std::max(periodValue, kMinSecondsPeriod) * kMicrosPerSecond
                                                        : std::max(periodValue, 1.0);
  // A NaN passes through std::max when it is the first argument, and converting it to an integer
  // is undefined.
  if (std::isnan(stored)) stored = 1.0;
  // Converting a double of 2^63 or more to int64_t is undefined, so very large and infinite
  // periods are clipped first.
  period = stored > kMaxStoredPeriod ? static_cast<int64_t>(kMaxStoredPeriod) : static_cast<int64_t>(stored);
  units = unitsValue;
  repetitions = reps;
  expiryType = expiry;

  ReleaseCallback();
  // The proxy marks the callback and the argument copy while this source holds them: it is their
  // holder, made first so that the stores name it.
  proxy_ = new CTimeSourceProxy(this);
  if (callbackValue != nullptr) RValue_CopyIn(proxy_, &callback, callbackValue);
  if (argsGiven && RValue_Kind(args) == VALUE_ARRAY && args->pRefArray != nullptr) {
    // The source keeps an array of its own, so items the caller later adds to or removes from the
    // passed array do not change the arguments.
    RefArray* copy = Array_CloneRange(args->pRefArray, g_ArrayOwnerStamp, 0, Array_GetLength(args->pRefArray));
    RValue held;
    RValue_InitUnset(&held);
    held.kind = VALUE_ARRAY;
    held.flags = 0;
    held.pRefArray = copy;
    RValue_CopyIn(proxy_, &arguments, &held);
    // The temporary value gives up its hold on the clone once the arguments have been stored.
    RValue_Free(&held);
  }

  // Reconfiguring also puts all descendants back to the initial state, while their counters stay
  // as they are.
  SetStateRecursive(kTimeSourceInitial);
  elapsed = 0;
  completed = 0;
  remaining = repetitions;
}

// Sources of this kind are deleted after their last call, whereas user sources stop and stay.
void CConfigurableTimeSource::MakeSelfDestructing() {
  kind_ = kTimeSourceKindOneShot;
  state = kTimeSourceActive;
}

double CConfigurableTimeSource::PeriodInUnits() const {
  return units == kTimeSourceUnitsFrames ? static_cast<double>(period) : static_cast<double>(period) / kMicrosPerSecond;
}

double CConfigurableTimeSource::TimeRemainingInUnits() const {
  // Elapsed can be past the period between the tick and the expiry, for example when another
  // callback asks. The remaining time is then 0 and not negative.
  const double left = static_cast<double>(std::max<int64_t>(period - elapsed, 0));
  return units == kTimeSourceUnitsFrames ? left : left / kMicrosPerSecond;
}

// ---- The collector proxy -------------------------------------------------------------------------------

CTimeSourceProxy::CTimeSourceProxy(CConfigurableTimeSource* ownerSource)
    : QnObjectBase(0, VALUE_UNSET), owner(ownerSource) {
  objectKind = OBJECT_KIND_CONTAINER;
  GC_RegisterRootedObject(this);
}

bool CTimeSourceProxy::MarkReachable(uint32_t* reached, int32_t bits) {
  if (!QnObjectBase::MarkReachable(reached, bits)) return false;
  // The owner is null once ReleaseCallback has let go of the proxy, and then there is nothing left
  // to mark.
  if (owner != nullptr) {
    RValue_MarkForGC(&owner->callback);
    RValue_MarkForGC(&owner->arguments);
  }
  return true;
}

// Deletes the proxy only. The callback and arguments belong to the source and are freed in
// ReleaseCallback.
void CTimeSourceProxy::Free(bool recycle) {
  ReleaseMembers(recycle);
  prototype = nullptr;
  delete this;
}

void CTimeSourceProxy::FreeBatched(bool recycle, GCBatch* batch) {
  FreeVarsBatched(recycle, batch);
  delete this;
}

// ---- Roots -------------------------------------------------------------------------------------------

void TimeSource_Init() {
  // Each root is made only when missing, so a repeated call keeps existing trees. The fixed index
  // handed over also sets the counter, so the order 0, 1, 2 leaves 3 as the next free index.
  if (g_ts.roots[kRootGlobal] == nullptr) g_ts.roots[kRootGlobal] = new CTimeSource(kTimeSourceKindRoot, kRootGlobal);
  if (g_ts.roots[kRootGame] == nullptr) {
    g_ts.roots[kRootGame] = new CTimeSource(kTimeSourceKindStatefulRoot, kRootGame);
    g_ts.roots[kRootGame]->state = kTimeSourceActive;
  }
  if (g_ts.roots[kRootCallLater] == nullptr)
    g_ts.roots[kRootCallLater] = new CTimeSource(kTimeSourceKindRoot, kRootCallLater);
  // The call-later root is left out, so scripts cannot reach it by index as a parent or as a
  // target.
  g_ts.map[kRootGlobal] = g_ts.roots[kRootGlobal];
  g_ts.map[kRootGame] = g_ts.roots[kRootGame];
}

void TimeSource_Free() {
  for (CTimeSource*& root : g_ts.roots) {
    // Deleting a root deletes its whole tree, so the pointers in the map are stale until it is
    // cleared below.
    delete root;
    root = nullptr;
  }
  g_ts.map.clear();
  TimeSourceNextIndex = 0;
}

// The game root is missing here because it gets its step time in TimeSource_TickAll instead.
void TimeSource_AdvanceRealTime(int64_t micros) {
  if (g_ts.roots[kRootGlobal] != nullptr) g_ts.roots[kRootGlobal]->Tick(micros);
  if (g_ts.roots[kRootCallLater] != nullptr) g_ts.roots[kRootCallLater]->Tick(micros);
}

void TimeSource_TickAll(int64_t stepMicros) {
  CTimeSource* global = g_ts.roots[kRootGlobal];
  CTimeSource* game = g_ts.roots[kRootGame];
  CTimeSource* later = g_ts.roots[kRootCallLater];
  if (global == nullptr || game == nullptr || later == nullptr) return;
  // All three trees get their time before the first callback runs, so a source created in a
  // callback starts counting with the next step.
  global->PassElapsed();
  later->PassElapsed();
  game->Tick(stepMicros);
  // A paused game root hands no time down; its stateful children are paused with it anyway.
  game->PassElapsed();
  global->ProcessExpiries();
  later->ProcessExpiries();
  game->ProcessExpiries();
}

void TimeSource_ClearCallLater() {
  CTimeSource* root = g_ts.roots[kRootCallLater];
  if (root == nullptr) return;
  // The game may end from inside a call_later callback: that source is only marked.
  const std::vector<CTimeSource*> children = root->Children();
  for (CTimeSource* child : children) TimeSource_DeleteOrMark(child, true);
}

// ---- The index layer -----------------------------------------------------------------------------------

int32_t TimeSource_Create(int32_t parentIndex, double period, int32_t units, const RValue* callback, const RValue* args,
                          int64_t repetitions, int32_t expiryType) {
  CTimeSource* parent = TimeSource_Mapped(parentIndex);
  if (parent == nullptr) return -1;
  CConfigurableTimeSource* source = parent->CreateChild(period, units, callback, args, repetitions, expiryType);
  // Entered in the map only here; call-later sources skip it, and TimeSource_CallCancel finds them
  // through their root.
  g_ts.map[source->Index()] = source;
  return source->Index();
}

int32_t TimeSource_CallLater(double period, int32_t units, const RValue* callback, bool repeat) {
  CTimeSource* root = g_ts.roots[kRootCallLater];
  if (root == nullptr) {
    g_DebugConsole->Output("Error: Failed to find the self-destructing time source parent\n");
    return -1;
  }
  return root->CreateSelfDestructingChild(period, units, callback, repeat)->Index();
}

void TimeSource_CallCancel(int32_t index) {
  CTimeSource* root = g_ts.roots[kRootCallLater];
  if (root == nullptr) {
    g_DebugConsole->Output("Error: Failed to find the self-destructing time source parent\n");
    return;
  }
  CTimeSource* source = root->FindByIndex(index);
  if (source == nullptr) {
    TimeSource_ReportIndex(index);
    return;
  }
  // The search starts at the root itself, so index 2 finds the root, which must not be deleted or
  // cast to a user source.
  if (!TimeSource_IsUser(source)) {
    g_DebugConsole->Output("Error: Cannot destroy a built-in time source\n");
    return;
  }
  TimeSource_DeleteOrMark(source, false);
}

void TimeSource_Destroy(int32_t index) {
  CTimeSource* source = TimeSource_Mapped(index);
  if (source == nullptr) return;
  if (!TimeSource_IsUser(source)) {
    g_DebugConsole->Output("Error: Cannot destroy a built-in time source\n");
    return;
  }
  // Only sources without children pass, so deleting one cannot leave map entries pointing at freed
  // children.
  if (!source->Children().empty()) {
    g_DebugConsole->Output("Error: Cannot destroy the time source (index %d) until its children have been destroyed\n", index);
    return;
  }
  // The index becomes unknown at once, even if the deletion has to wait for a running callback.
  g_ts.map.erase(index);
  TimeSource_DeleteOrMark(source, false);
}

void TimeSource_DestroyTree(int32_t index) {
  CTimeSource* source = TimeSource_Mapped(index);
  if (source == nullptr) return;
  std::vector<int32_t> indices;
  // Gathered while the tree still exists, as afterwards the indices cannot be read. The global and
  // game roots keep their entries because they are not deleted.
  source->CollectIndices(indices);
  for (int32_t i : indices)
    if (i != kRootGlobal && i != kRootGame) g_ts.map.erase(i);
  // One running callback anywhere in the tree delays the whole deletion: every source in it is
  // marked, and the expiry pass removes them.
  if (source->FindRunning() != nullptr) {
    source->MarkForDestroy(true);
    return;
  }
  // A root is its own parent: this deletes its children and keeps the root.
  source->GetParent()->RemoveChild(source);
}

bool TimeSource_Exists(int32_t index) { return g_ts.map.count(index) != 0; }

CTimeSource* TimeSource_Find(int32_t index) {
  auto it = g_ts.map.find(index);
  return it == g_ts.map.end() ? nullptr : it->second;
}

namespace {

// Lets through the game root and user sources. The global root has no state to change and is
// refused with a message.
CTimeSource* TimeSource_Stateful(int32_t index) {
  CTimeSource* source = TimeSource_Mapped(index);
  if (source == nullptr) return nullptr;
  if (source->Kind() != kTimeSourceKindStatefulRoot && source->Kind() != kTimeSourceKindUser) {
    g_DebugConsole->Output("Error: Cannot change the state of a stateless built-in time source\n");
    return nullptr;
  }
  return source;
}

CConfigurableTimeSource* TimeSource_User(int32_t index, const char* refusal) {
  CTimeSource* source = TimeSource_Mapped(index);
  if (source == nullptr) return nullptr;
  if (!TimeSource_IsUser(source)) {
    g_DebugConsole->Output("%s\n", refusal);
    return nullptr;
  }
  return static_cast<CConfigurableTimeSource*>(source);
}

// Quiet only about the kind: a root gives null without a message, while an unknown index is still
// reported by the lookup.
CConfigurableTimeSource* TimeSource_UserQuiet(int32_t index) {
  CTimeSource* source = TimeSource_Mapped(index);
  return source != nullptr && TimeSource_IsUser(source) ? static_cast<CConfigurableTimeSource*>(source) : nullptr;
}

}  // namespace

void TimeSource_Start(int32_t index) {
  CTimeSource* s = TimeSource_Stateful(index);
  if (s == nullptr) return;
  // User sources go through Start, which also refills used-up repetitions; the game root has none
  // and just sets the state down its tree.
  if (s->Kind() == kTimeSourceKindUser) s->Start();
  else s->SetStateRecursive(kTimeSourceActive);
}

void TimeSource_Pause(int32_t index) {
  if (CTimeSource* s = TimeSource_Stateful(index)) s->Pause();
}

void TimeSource_Resume(int32_t index) {
  if (CTimeSource* s = TimeSource_Stateful(index)) s->Resume();
}

void TimeSource_Stop(int32_t index) {
  if (CConfigurableTimeSource* s = TimeSource_User(index, "Error: Cannot stop a built-in time source")) s->Stop();
}

void TimeSource_Reset(int32_t index) {
  if (CConfigurableTimeSource* s = TimeSource_User(index, "Error: Cannot reset a built-in time source")) s->Reset();
}

void TimeSource_Reconfigure(int32_t index, double period, int32_t units, const RValue* callback, const RValue* args,
                            int64_t repetitions, int32_t expiryType) {
  if (CConfigurableTimeSource* s = TimeSource_User(index, "Error: Cannot reset a built-in time source"))
    s->Configure(period, units, callback, args, repetitions, expiryType);
}

int32_t TimeSource_Count() {
  const int32_t later = g_ts.roots[kRootCallLater] != nullptr ? static_cast<int32_t>(g_ts.roots[kRootCallLater]->Children().size()) : 0;
  // The global and game roots are in the map too and are taken off; call-later sources are counted
  // from their root.
  return later + static_cast<int32_t>(g_ts.map.size()) - 2;
}

double TimeSource_GetPeriod(int32_t index) {
  const CConfigurableTimeSource* s = TimeSource_UserQuiet(index);
  return s != nullptr ? s->PeriodInUnits() : -1.0;
}

double TimeSource_GetRepsCompleted(int32_t index) {
  const CConfigurableTimeSource* s = TimeSource_UserQuiet(index);
  return s != nullptr ? static_cast<double>(s->completed) : -1.0;
}

double TimeSource_GetRepsRemaining(int32_t index) {
  const CConfigurableTimeSource* s = TimeSource_UserQuiet(index);
  // An endless source has -1 remaining, so it reads the same as an index that is not a user
  // source.
  return s != nullptr ? static_cast<double>(s->remaining) : -1.0;
}

double TimeSource_GetUnits(int32_t index) {
  const CConfigurableTimeSource* s = TimeSource_UserQuiet(index);
  return s != nullptr ? static_cast<double>(s->units) : -1.0;
}

double TimeSource_GetTimeRemaining(int32_t index) {
  const CConfigurableTimeSource* s = TimeSource_UserQuiet(index);
  return s != nullptr ? s->TimeRemainingInUnits() : -1.0;
}

double TimeSource_GetState(int32_t index) {
  CTimeSource* s = TimeSource_Mapped(index);
  // Unlike the getters above, this one also answers for the game root.
  if (s == nullptr || (s->Kind() != kTimeSourceKindStatefulRoot && s->Kind() != kTimeSourceKindUser)) return -1.0;
  return static_cast<double>(s->state);
}

double TimeSource_GetParent(int32_t index) {
  CConfigurableTimeSource* s = TimeSource_UserQuiet(index);
  return s != nullptr ? static_cast<double>(s->GetParent()->Index()) : -1.0;
}

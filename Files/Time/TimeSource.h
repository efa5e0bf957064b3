// TimeSource: timers that call a script function or method after a period, once, a number of
// times or for ever, arranged in trees under three built-in roots: 0 the global (real time),
// 1 the game (the step's measured interval; can be paused), 2 the parent of call_later sources.
//
// Owns: the roots with their subtrees (a parent owns its children), the index map of the roots 0
// and 1 and of the user sources, the index counter, and each source's collector proxy that keeps
// its callback and argument copies alive.
// Does not: register the built-ins' names (TimeSource_Functions does, with the handle checks).
// Threads: main thread only; callbacks run inside the step.
//
// Invariants: a source whose callback is running is never deleted; it is marked (destroy pending)
// and the next expiry pass deletes it. Indices are never reused.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"

constexpr int32_t kTimeSourceKindRoot = 0;
constexpr int32_t kTimeSourceKindStatefulRoot = 1;
constexpr int32_t kTimeSourceKindUser = 2;
constexpr int32_t kTimeSourceKindOneShot = 3;

constexpr int32_t kTimeSourceInitial = 0;
constexpr int32_t kTimeSourceActive = 1;
constexpr int32_t kTimeSourcePaused = 2;
constexpr int32_t kTimeSourceStopped = 3;

constexpr int32_t kTimeSourceUnitsSeconds = 0;
constexpr int32_t kTimeSourceUnitsFrames = 1;

class CConfigurableTimeSource;

class CTimeSource {
 public:
  CTimeSource(int32_t kind, int32_t index);
  virtual ~CTimeSource();
  CTimeSource(const CTimeSource&) = delete;
  CTimeSource& operator=(const CTimeSource&) = delete;

  // Given itself: deletes every child. Otherwise deletes that child, keeping the others' order.
  virtual void RemoveChild(CTimeSource* source);
  virtual CTimeSource* GetParent() { return this; }
  virtual void Tick(int64_t elapsed) { pendingElapsed += elapsed; }
  virtual CTimeSource* FindRunning();
  virtual void MarkForDestroy(bool recursive);
  virtual void Start() {}
  virtual void Expire() {}

  void PassElapsed();
  void ProcessExpiries();
  CTimeSource* FindByIndex(int32_t index);
  void SetStateRecursive(int32_t state);
  void Pause();
  void Resume();
  void Stop();
  void Reset();
  CConfigurableTimeSource* CreateChild(double period, int32_t units, const RValue* callback, const RValue* args,
                                       int64_t repetitions, int32_t expiryType);
  CConfigurableTimeSource* CreateSelfDestructingChild(double period, int32_t units, const RValue* callback, bool repeat);
  // Appends every index of this subtree, this source first.
  void CollectIndices(std::vector<int32_t>& out) const;

  int32_t Kind() const { return kind_; }
  int32_t Index() const { return index_; }
  const std::vector<CTimeSource*>& Children() const { return children_; }
  bool HasState() const { return kind_ != kTimeSourceKindRoot; }

  int64_t pendingElapsed = 0;
  int32_t state = kTimeSourceInitial;  // meaningful for stateful sources (kinds 1 to 3)

 protected:
  std::vector<CTimeSource*> children_;
  int32_t kind_;
  int32_t index_;
};

class CTimeSourceProxy;

class CConfigurableTimeSource : public CTimeSource {
 public:
  CConfigurableTimeSource(CTimeSource* parent, double period, int32_t units, const RValue* callback, const RValue* args,
                          int64_t repetitions, int32_t expiryType);
  ~CConfigurableTimeSource() override;

  void RemoveChild(CTimeSource* source) override;
  CTimeSource* GetParent() override { return parent_; }
  void Tick(int64_t elapsed) override;
  CTimeSource* FindRunning() override;
  void MarkForDestroy(bool recursive) override;
  void Start() override;
  void Expire() override;

  void Configure(double period, int32_t units, const RValue* callback, const RValue* args, int64_t repetitions,
                 int32_t expiryType);
  void MakeSelfDestructing();
  double PeriodInUnits() const;
  double TimeRemainingInUnits() const;

  int64_t elapsed = 0;
  int64_t period = 0;
  bool destroyPending = false;
  int32_t units = kTimeSourceUnitsSeconds;
  int64_t repetitions = 1;
  int64_t remaining = 1;
  int64_t completed = 0;
  int32_t expiryType = 1;
  bool callbackRunning = false;
  RValue callback;
  RValue arguments;  // a copy of the argument array, or unset

 private:
  void ReleaseCallback();
  CTimeSource* parent_;
  CTimeSourceProxy* proxy_ = nullptr;
};

// The collector's view of a source's callback and arguments: a root while the source holds it.
class CTimeSourceProxy : public QnObjectBase {
 public:
  explicit CTimeSourceProxy(CConfigurableTimeSource* owner);
  bool MarkReachable(uint32_t* reached, int32_t bits) override;
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;
  CConfigurableTimeSource* owner;
};

// The three roots and the map (early start-up; does nothing for roots that exist) and their end.
void TimeSource_Init();
void TimeSource_Free();
// The real-time roots 0 and 2 advance by the microseconds since the previous frame.
void TimeSource_AdvanceRealTime(int64_t micros);
// The step's tick and expiry pass; the game root advances by the step's measured interval.
void TimeSource_TickAll(int64_t stepMicros);
// Deletes every call_later source (game end).
void TimeSource_ClearCallLater();

// ---- The index layer (messages to the debug console) ----
int32_t TimeSource_Create(int32_t parent, double period, int32_t units, const RValue* callback, const RValue* args,
                          int64_t repetitions, int32_t expiryType);
int32_t TimeSource_CallLater(double period, int32_t units, const RValue* callback, bool repeat);
void TimeSource_CallCancel(int32_t index);
void TimeSource_Destroy(int32_t index);
void TimeSource_DestroyTree(int32_t index);
bool TimeSource_Exists(int32_t index);
void TimeSource_Start(int32_t index);
void TimeSource_Pause(int32_t index);
void TimeSource_Resume(int32_t index);
void TimeSource_Stop(int32_t index);
void TimeSource_Reset(int32_t index);
void TimeSource_Reconfigure(int32_t index, double period, int32_t units, const RValue* callback, const RValue* args,
                            int64_t repetitions, int32_t expiryType);
CTimeSource* TimeSource_Find(int32_t index);
int32_t TimeSource_Count();
// Getters: -1 (reported) for an unknown index or a source of the wrong kind.
double TimeSource_GetPeriod(int32_t index);
double TimeSource_GetRepsCompleted(int32_t index);
double TimeSource_GetRepsRemaining(int32_t index);
double TimeSource_GetUnits(int32_t index);
double TimeSource_GetTimeRemaining(int32_t index);
double TimeSource_GetState(int32_t index);
double TimeSource_GetParent(int32_t index);

void TimeSource_RegisterBuiltins();

// TimeSource_Functions: the time-source built-ins of the "Time.." family: handles in and out,
// argument-count rules, the tempo conversions, call_later and call_cancel.
// Threads: main thread only.
#include <limits>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Time/TimeSource.h"

namespace {

// Both limits count the leading handle: four are the handle, period, units and callback, and seven
// add the arguments, repetitions and expiry type. time_source_create and time_source_reconfigure
// share them, as they read the same layout.
constexpr int kCreateMinArgs = 4;
constexpr int kCreateMaxArgs = 7;
constexpr double kSecondsPerMinute = 60.0;

// Yields only the index held in the reference at argument n. Whether a source still has that index
// is for the TimeSource_ function it is passed to.
int32_t TS_Handle(RValue* args, int n) { return QnGetRefChecked(args, n, kRefTypeTimeSource, nullptr, false, false); }

// Writes the fields by hand, so the old value has to be freed first. An index of -1 is wrapped
// like any other: a refused call_later still gives the script a reference, not a number.
void TS_SetHandle(RValue& result, int32_t index) {
  RValue_Free(&result);
  result.v64 = RefValue_Make(kRefTypeTimeSource, index);
  result.flags = 0;
  result.kind = VALUE_REF;
}

// The getters return -1 after reporting an unknown index or a source of the wrong kind; the script
// then sees undefined instead of a number it might calculate with.
void TS_SetNumberOrUndefined(RValue& result, double v) {
  RValue_Free(&result);
  if (v == -1.0) RValue_InitUndefined(&result);
  else RValue_InitReal(&result, v);
  result.flags = 0;
}

void TS_SetReal(RValue& result, double v) {
  RValue_Free(&result);
  RValue_InitReal(&result, v);
  result.flags = 0;
}

// The two pointers point into the built-in's own argument array and own nothing, so a TSConfig
// must not outlive the call that read it.
struct TSConfig {
  double period;
  int32_t units;
  const RValue* callback;
  const RValue* arguments;
  int64_t repetitions;
  int32_t expiry;
};

// Arguments from `first` on: period, units, callback, [arguments], [repetitions], [expiry type].
TSConfig TS_ReadConfig(int argc, RValue* args, int first) {
  // Period, units and callback are read without a test, so the caller must have checked that argc
  // is at least first + 3. Left-out options mean no arguments, one repetition and expiry type 1.
  TSConfig c{QnGetReal(args, first), QnGetInt32(args, first + 1), &args[first + 2], nullptr, 1, 1};
  // Options are positional, so a later one can be given only with those before it. With first = 1
  // and argc = 6, arguments and repetitions are read (6 > 4, 6 > 5) and the expiry type keeps 1 (6
  // > 6 fails).
  if (argc > first + 3) c.arguments = &args[first + 3];
  if (argc > first + 4) c.repetitions = QnGetInt64(args, first + 4);
  if (argc > first + 5) c.expiry = QnGetInt32(args, first + 5);
  return c;
}

void F_TimeSourceCreate(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (argc < kCreateMinArgs || argc > kCreateMaxArgs) {
    Error_Show("time_source_create: 4-7 arguments are required");
    // A wrong count gives the plain number -1, whereas every other path returns a reference.
    TS_SetReal(result, -1.0);
    return;
  }
  const int32_t parent = TS_Handle(args, 0);
  const TSConfig c = TS_ReadConfig(argc, args, 1);
  TS_SetHandle(result, TimeSource_Create(parent, c.period, c.units, c.callback, c.arguments, c.repetitions, c.expiry));
}

void F_TimeSourceDestroy(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const int32_t index = TS_Handle(args, 0);
  // The second argument is optional and is read only when present; without it, or with false, the
  // call goes to TimeSource_Destroy and not to the tree version.
  if (argc > 1 && QnGetBool(args, 1)) TimeSource_DestroyTree(index);
  else TimeSource_Destroy(index);
}

// These five forwarders leave their result slot as the caller prepared it.
void F_TimeSourceStart(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) { TimeSource_Start(TS_Handle(args, 0)); }
void F_TimeSourceStop(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) { TimeSource_Stop(TS_Handle(args, 0)); }
void F_TimeSourcePause(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) { TimeSource_Pause(TS_Handle(args, 0)); }
void F_TimeSourceResume(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) { TimeSource_Resume(TS_Handle(args, 0)); }
void F_TimeSourceReset(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) { TimeSource_Reset(TS_Handle(args, 0)); }

void F_TimeSourceReconfigure(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (argc < kCreateMinArgs || argc > kCreateMaxArgs) {
    Error_Show("time_source_reconfigure: 4-7 arguments are required");
    return;
  }
  // Argument 0 is the source to change here, and the parent in time_source_create; the
  // configuration starts at argument 1 in both, so one reader serves them.
  const int32_t index = TS_Handle(args, 0);
  const TSConfig c = TS_ReadConfig(argc, args, 1);
  TimeSource_Reconfigure(index, c.period, c.units, c.callback, c.arguments, c.repetitions, c.expiry);
}

// Each getter yields a double, so units, state and parent reach the script as plain numbers, the
// parent as an index and not as a reference.
#define TS_GETTER(fn, getter)                                                   \
  void fn(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {    \
    TS_SetNumberOrUndefined(result, getter(TS_Handle(args, 0)));                \
  }
TS_GETTER(F_TimeSourceGetPeriod, TimeSource_GetPeriod)
TS_GETTER(F_TimeSourceGetRepsCompleted, TimeSource_GetRepsCompleted)
TS_GETTER(F_TimeSourceGetRepsRemaining, TimeSource_GetRepsRemaining)
TS_GETTER(F_TimeSourceGetUnits, TimeSource_GetUnits)
TS_GETTER(F_TimeSourceGetTimeRemaining, TimeSource_GetTimeRemaining)
TS_GETTER(F_TimeSourceGetState, TimeSource_GetState)
TS_GETTER(F_TimeSourceGetParent, TimeSource_GetParent)
#undef TS_GETTER

void F_TimeSourceGetChildren(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  const int32_t index = TS_Handle(args, 0);
  if (!TimeSource_Exists(index)) {
    TimeSource_GetParent(index);  // reports the unknown index
    return;
  }
  const CTimeSource* source = TimeSource_Find(index);
  RValue_Free(&result);
  RefArray* array = Array_Create();
  array->ownerStamp = g_ArrayOwnerStamp;
  result.pRefArray = array;
  result.flags = 0;
  result.kind = VALUE_ARRAY;
  int32_t i = 0;
  // Lists direct children only, in the order the parent holds them, as index numbers;
  // grandchildren need a further call for each child.
  for (const CTimeSource* child : source->Children()) {
    RValue v;
    RValue_InitReal(&v, child->Index());
    Array_SetElement(&result, &v, self, i++);
  }
}

void F_TimeSourceExists(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  // Does not use TS_Handle because the last flag differs: it is true here and false for the other
  // built-ins.
  const int32_t index = QnGetRefChecked(args, 0, kRefTypeTimeSource, nullptr, false, true);
  RValue_Free(&result);
  RValue_InitBool(&result, TimeSource_Exists(index) ? 1 : 0);
  result.flags = 0;
}

// Serves both directions, since 60 / x is its own inverse: 120 beats per minute give 0.5 seconds,
// and 0.5 seconds give 120. Zero, negative numbers and NaN all fail the test and give infinity.
double TS_Tempo(double x) { return x > 0.0 ? kSecondsPerMinute / x : std::numeric_limits<double>::infinity(); }

void F_TimeSecondsToBpm(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) { TS_SetReal(result, TS_Tempo(QnGetReal(args, 0))); }
void F_TimeBpmToSeconds(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) { TS_SetReal(result, TS_Tempo(QnGetReal(args, 0))); }

void F_CallLater(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // Fewer than three arguments cannot name a callback: refused like any other bad callback.
  if (argc < 3) {
    Error_Show("Time source callback must be a method or function");
    TS_SetHandle(result, -1);
    return;
  }
  // Without a fourth argument the call is made once; the test on argc keeps args[3] from being
  // read when it was not passed.
  const bool repeat = argc > 3 && QnGetBool(args, 3);
  TS_SetHandle(result, TimeSource_CallLater(QnGetReal(args, 0), QnGetInt32(args, 1), &args[2], repeat));
}

void F_CallCancel(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) { TimeSource_CallCancel(TS_Handle(args, 0)); }

}  // namespace

// Built-ins registered with -1 look at argc themselves because they have optional arguments. Those
// registered with 1 read argument 0 without testing argc and rely on that fixed count.
void TimeSource_RegisterBuiltins() {
  Function_Add("time_source_create", F_TimeSourceCreate, -1);
  Function_Add("time_source_destroy", F_TimeSourceDestroy, -1);
  Function_Add("time_source_start", F_TimeSourceStart, 1);
  Function_Add("time_source_stop", F_TimeSourceStop, 1);
  Function_Add("time_source_pause", F_TimeSourcePause, 1);
  Function_Add("time_source_resume", F_TimeSourceResume, 1);
  Function_Add("time_source_reset", F_TimeSourceReset, 1);
  Function_Add("time_source_reconfigure", F_TimeSourceReconfigure, -1);
  Function_Add("time_source_get_period", F_TimeSourceGetPeriod, 1);
  Function_Add("time_source_get_reps_completed", F_TimeSourceGetRepsCompleted, 1);
  Function_Add("time_source_get_reps_remaining", F_TimeSourceGetRepsRemaining, 1);
  Function_Add("time_source_get_units", F_TimeSourceGetUnits, 1);
  Function_Add("time_source_get_time_remaining", F_TimeSourceGetTimeRemaining, 1);
  Function_Add("time_source_get_state", F_TimeSourceGetState, 1);
  Function_Add("time_source_get_parent", F_TimeSourceGetParent, 1);
  Function_Add("time_source_get_children", F_TimeSourceGetChildren, 1);
  Function_Add("time_source_exists", F_TimeSourceExists, 1);
  Function_Add("time_seconds_to_bpm", F_TimeSecondsToBpm, 1);
  Function_Add("time_bpm_to_seconds", F_TimeBpmToSeconds, 1);
  Function_Add("call_later", F_CallLater, -1);
  Function_Add("call_cancel", F_CallCancel, 1);
}

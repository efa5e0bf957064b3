// Event, alarm and collector built-ins through the call path by name.
#include "MiscTestKit.h"

#include "Files/Run/CommandLine.h"

namespace misc_test {
namespace {

using EventsAlarmsGc = MiscTest;

// Runs event, alarm and collector built-ins by name and checks their effects through the event
// log, the instance's alarms, the collector's globals and the last error report. Event and alarm
// calls get a self, first an instance and then a plain struct, because these built-ins report a
// self that is no instance. The closing test looks at the registration itself: the listed names
// must exist, with indices that rise in list order.
TEST_F(EventsAlarmsGc, EventUserPerformsOtherTenPlusN) {
  // The handler at INT32_MIN + 9 is a trap: 2147483647 + 10 wrapped to 32 bits is exactly that
  // number, so a wrapped sum would write "wrapped" to the log.
  StartGame({instances_test::Obj("obj_user", -1,
                                 {{kEventOther, 13, Logs("user 3")},
                                  {kEventOther, 3, Logs("other 3")},
                                  {kEventOther, 26, Logs("other 26")},
                                  {kEventOther, INT32_MIN + 9, Logs("wrapped")}})});
  CInstance* self = Create(0);
  QnObjectBase* notInstance = NewStruct();
  // No range check on n; a number whose subtype passes the int32 range names no event, as one
  // without an event does, and still reports a self that is no instance.
  struct Case {
    double n;
    std::vector<std::string> log;
  };
  for (const Case& c : {Case{3, {"user 3"}}, Case{16, {"other 26"}}, Case{2147483647.0, {}}}) {
    log_.clear();
    BuiltinCall user;
    user.Real(c.n);
    Call(user, "event_user", self);
    EXPECT_EQ(log_, c.log) << c.n;
    Error_ClearLast();
    // The same arguments with a struct as self must bring the report and run no handler, so the
    // log keeps what the instance call left.
    Call(user, "event_user", notInstance);
    EXPECT_NE(LastReport().find(kEventNonInstanceMessage), std::string::npos) << c.n;
    EXPECT_EQ(log_, c.log) << c.n;
  }
  log_.clear();
  BuiltinCall perform;
  // event_perform takes the subtype as it is: 3 runs "other 3", where event_user would have run
  // subtype 13.
  perform.Real(kEventOther).Real(3);
  EXPECT_TRUE(RValue_TruthOf(&Call(perform, "event_perform", self)));
  EXPECT_EQ(log_, std::vector<std::string>{"other 3"});
}

TEST_F(EventsAlarmsGc, AlarmsNeedAnInstanceAndIgnoreIndicesOutOfRange) {
  StartGame({instances_test::Obj("obj_alarm")});
  CInstance* self = Create(0);
  BuiltinCall set;
  set.Real(2).Real(30);
  Call(set, "alarm_set", self);
  BuiltinCall get;
  get.Real(2);
  EXPECT_EQ(Real(Call(get, "alarm_get", self)), 30);
  // 12 and -1 lie outside the alarms. Reading gives the number -1 and not undefined, which Real
  // would show as -999, and writing is passed over.
  for (const int index : {12, -1}) {
    BuiltinCall outside;
    outside.Real(index);
    EXPECT_EQ(Real(Call(outside, "alarm_get", self)), -1) << index;
    BuiltinCall write;
    write.Real(index).Real(5);
    Call(write, "alarm_set", self);
  }
  // A struct has no alarms, so both calls report it. The read then answers undefined, which
  // differs from the -1 of a bad index.
  QnObjectBase* method = NewStruct();
  BuiltinCall fromStruct;
  fromStruct.Real(0).Real(1);
  Call(fromStruct, "alarm_set", method);
  EXPECT_NE(LastReport().find("alarm_set() can only be called from an instance"), std::string::npos);
  Error_ClearLast();
  BuiltinCall getFromStruct;
  getFromStruct.Real(0);
  EXPECT_TRUE(IsUndefined(Call(getFromStruct, "alarm_get", method)));
  EXPECT_NE(LastReport().find("alarm_get() can only be called from an instance"), std::string::npos);
}

TEST_F(EventsAlarmsGc, CollectorStatsAndSwitchesAnswerNumbers) {
  BuiltinCall stats;
  RValue& s = Call(stats, "gc_get_stats");
  ASSERT_EQ(RValue_Kind(&s), VALUE_OBJECT);
  EXPECT_EQ(StructReal(s, "num_generations"), 5);
  for (const char* name : {"objects_touched", "objects_collected", "traversal_time", "collection_time", "gc_frame",
                           "generation_collected"}) {
    // -999 is what StructReal gives for a missing member, so this checks that the names exist and
    // leaves their values open.
    EXPECT_NE(StructReal(s, name), -999) << name;
  }
  RValue* perGeneration = Member(s.pObj, "num_objects_in_generation");
  ASSERT_NE(perGeneration, nullptr);
  ASSERT_EQ(RValue_Kind(perGeneration), VALUE_ARRAY);
  EXPECT_EQ(perGeneration->pRefArray->length, 5);
  double live = 0;
  for (int i = 0; i < 5; ++i) live += RValue_ToReal(&perGeneration->pRefArray->items[i]);
  EXPECT_GT(live, 0);  // the stats struct itself is live

  BuiltinCall enabled;
  RValue& e = Call(enabled, "gc_is_enabled");
  // The answer is a real and not a bool, so val can be compared directly.
  EXPECT_EQ(RValue_Kind(&e), VALUE_REAL);
  EXPECT_EQ(e.val, 1.0);
  BuiltinCall off;
  off.Bool(false);
  Call(off, "gc_enable");
  BuiltinCall disabled;
  EXPECT_EQ(Call(disabled, "gc_is_enabled").val, 0.0);

  BuiltinCall budget;
  // A negative budget is kept as given, without a lower limit, and comes back as a 64-bit integer.
  budget.Int64(-250);
  Call(budget, "gc_target_frame_time");
  BuiltinCall readBudget;
  RValue& b = Call(readBudget, "gc_get_target_frame_time");
  EXPECT_EQ(RValue_Kind(&b), VALUE_INT64);
  EXPECT_EQ(b.v64, -250);
  BuiltinCall collect;
  // The call is checked only for raising the request flag, which it does although gc_enable has
  // switched the collector off above.
  Call(collect, "gc_collect");
  EXPECT_TRUE(g_GCCollectRequested);
}

TEST_F(EventsAlarmsGc, TheFamilyIsRegisteredWholeAndInOrder) {
  const char* order[] = {"event_inherited", "event_perform", "event_perform_async", "event_user",
                         "event_perform_object", "window_handle", "show_debug_message", "debug_event",
                         "alarm_set", "variable_global_exists", "variable_clone", "struct_foreach",
                         "gc_collect", "clipboard_get_text", "date_current_datetime", "date_get_timezone",
                         "game_set_speed", "game_get_speed", "extension_get_option_value"};
  // Starting at -1 makes the first comparison fail for a missing name too, since a lookup that
  // finds nothing gives a negative index.
  int32_t previous = -1;
  for (const char* name : order) {
    const int32_t index = Function_FindBuiltIn(name);
    EXPECT_GT(index, previous) << name;
    previous = index;
  }
  // The external call names are expected only when the command line's steam flag is not set.
  if (!g_CommandLine.steam) {
    EXPECT_GE(Function_FindBuiltIn("external_define"), 0);
  }
}

}  // namespace
}  // namespace misc_test

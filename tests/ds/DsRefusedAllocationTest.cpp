// Refused allocations inside the container built-ins that replace or extend a whole container:
// each allocation of the call is refused in turn, with reports thrown as in a running game. The
// call either copes whole (a refused request for room ahead of need) or ends with the allocator's
// report as the script error and leaves the container as it was (its text form, which holds its
// size and every value, unchanged); the same call afterwards does its whole work.
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "DsTestKit.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Function/Function_Json.h"
#include "Platform/MemoryManager.h"

namespace ds_test {
namespace {

using DsRefusal = DsTest;

// What a row's call works on: the target, and a source container or text.
struct RefusalFixture {
  int32_t target = -1;
  int32_t source = -1;
  std::string text;
};

// The refusal armed for the row's call: armed at its door alone, so that nothing the test itself
// allocates around the call is refused. Negative: none.
int64_t g_refuseAfter = -1;
bool g_refusalCame = false;

// Calls the built-in through the door compiled code calls it by, with the refusal armed.
void Door(const char* name, BuiltinCall& c) {
  const int32_t index = Function_FindBuiltIn(name);
  ASSERT_GE(index, 0) << name;
  RValue* pointers[kKitArgSlots];
  for (int i = 0; i < c.Count(); ++i) pointers[i] = &c.Args()[i];
  struct Disarm {
    ~Disarm() {
      g_refusalCame = g_refuseAfter >= 0 && !MemoryManager_RefusalPending();
      MemoryManager_RefuseOnThisThreadAfter(-1);
    }
  } disarm;
  MemoryManager_RefuseOnThisThreadAfter(g_refuseAfter);
  Function_CallByIndex(nullptr, nullptr, c.result, c.Count(), index, pointers);
}

void Call(std::initializer_list<double> reals, const char* name) {
  BuiltinCall c;
  for (double r : reals) c.Real(r);
  Door(name, c);
}

void CallWithText(double container, double x, double y, const char* text, const char* name) {
  BuiltinCall c;
  c.Real(container).Real(x).Real(y).Text(text).RunByName(name);
}

std::string WriteOf(const char* name, int32_t index) {
  BuiltinCall c;
  return ResultText(c.Real(index).RunByName(name));
}

// An 8 x 8 grid holding "mid" at (3, 3) and 99 at (7, 7).
int32_t GridOfEight(const char* mid) {
  BuiltinCall create;
  const int32_t g = RefValue_IndexOf(create.Real(8).Real(8).RunByName("ds_grid_create").v64);
  CallWithText(g, 3, 3, mid, "ds_grid_set");
  Call({static_cast<double>(g), 7, 7, 99}, "ds_grid_set");
  return g;
}

// A list of n items: texts "item0", "item1", ...
int32_t ListOf(int n, const char* prefix) {
  BuiltinCall create;
  const int32_t l = RefValue_IndexOf(create.RunByName("ds_list_create").v64);
  for (int i = 0; i < n; ++i) {
    BuiltinCall add;
    add.Real(l).Text((prefix + std::to_string(i)).c_str()).RunByName("ds_list_add");
  }
  return l;
}

int32_t MapOf(int n, const char* prefix) {
  BuiltinCall create;
  const int32_t m = RefValue_IndexOf(create.RunByName("ds_map_create").v64);
  for (int i = 0; i < n; ++i) {
    BuiltinCall add;
    add.Real(m).Text((prefix + std::to_string(i)).c_str()).Real(i).RunByName("ds_map_add");
  }
  return m;
}

int32_t Filled(const char* create, const char* add, int n) {
  BuiltinCall c;
  const int32_t made = RefValue_IndexOf(c.RunByName(create).v64);
  for (int i = 0; i < n; ++i) {
    BuiltinCall a;
    a.Real(made).Real(i).Real(n - i).RunByName(add);
  }
  return made;
}

// n calls of `add` with a text and a number each: "v0" 0, "v1" 1, ...
int32_t FilledWithTexts(const char* create, const char* add, int n) {
  BuiltinCall c;
  const int32_t made = RefValue_IndexOf(c.RunByName(create).v64);
  for (int i = 0; i < n; ++i) {
    BuiltinCall a;
    a.Real(made).Text(("v" + std::to_string(i)).c_str()).Real(i).RunByName(add);
  }
  return made;
}

// A read of the text form of a container of 40 calls of `add` onto one of 3.
void PrepareRead(RefusalFixture& f, const char* create, const char* add, const char* write) {
  f.target = FilledWithTexts(create, add, 3);
  f.text = WriteOf(write, FilledWithTexts(create, add, 40));
}
void CallRead(const RefusalFixture& f, const char* read) {
  BuiltinCall c;
  c.Real(f.target).Text(f.text.c_str());
  Door(read, c);
}

struct RefusalRow {
  const char* name;
  const char* write;  // the text form of the target
  void (*prepare)(RefusalFixture&);
  void (*call)(const RefusalFixture&);
};

const RefusalRow kRows[] = {
    {"ds_grid_resize", "ds_grid_write", [](RefusalFixture& f) { f.target = GridOfEight("mid"); },
     [](const RefusalFixture& f) { Call({static_cast<double>(f.target), 64, 64}, "ds_grid_resize"); }},
    {"ds_grid_copy", "ds_grid_write",
     [](RefusalFixture& f) {
       f.target = GridOfEight("mid");
       f.source = GridOfEight("copied");
       Call({static_cast<double>(f.source), 40, 40}, "ds_grid_resize");
     },
     [](const RefusalFixture& f) {
       Call({static_cast<double>(f.target), static_cast<double>(f.source)}, "ds_grid_copy");
     }},
    {"ds_grid_read", "ds_grid_write",
     [](RefusalFixture& f) {
       f.target = GridOfEight("mid");
       const int32_t other = GridOfEight("read");
       Call({static_cast<double>(other), 40, 40}, "ds_grid_resize");
       f.text = WriteOf("ds_grid_write", other);
     },
     [](const RefusalFixture& f) {
       BuiltinCall c;
       c.Real(f.target).Text(f.text.c_str());
       Door("ds_grid_read", c);
     }},
    {"ds_list_copy", "ds_list_write",
     [](RefusalFixture& f) {
       f.target = ListOf(5, "old");
       f.source = ListOf(40, "new");
     },
     [](const RefusalFixture& f) {
       Call({static_cast<double>(f.target), static_cast<double>(f.source)}, "ds_list_copy");
     }},
    {"ds_map_copy", "ds_map_write",
     [](RefusalFixture& f) {
       f.target = MapOf(5, "old");
       f.source = MapOf(40, "new");
     },
     [](const RefusalFixture& f) {
       Call({static_cast<double>(f.target), static_cast<double>(f.source)}, "ds_map_copy");
     }},
    {"ds_priority_copy", "ds_priority_write",
     [](RefusalFixture& f) {
       f.target = Filled("ds_priority_create", "ds_priority_add", 3);
       f.source = Filled("ds_priority_create", "ds_priority_add", 40);
     },
     [](const RefusalFixture& f) {
       Call({static_cast<double>(f.target), static_cast<double>(f.source)}, "ds_priority_copy");
     }},
    // Seven values onto twelve items: the list's storage grows part of the way through them.
    {"ds_list_add of seven values", "ds_list_write", [](RefusalFixture& f) { f.target = ListOf(12, "old"); },
     [](const RefusalFixture& f) { Call({static_cast<double>(f.target), 1, 2, 3, 4, 5, 6, 7}, "ds_list_add"); }},
    {"ds_queue_enqueue of seven values", "ds_queue_write",
     [](RefusalFixture& f) {
       BuiltinCall create;
       f.target = RefValue_IndexOf(create.RunByName("ds_queue_create").v64);
       for (int i = 0; i < 14; ++i) Call({static_cast<double>(f.target), static_cast<double>(i)}, "ds_queue_enqueue");
     },
     [](const RefusalFixture& f) {
       Call({static_cast<double>(f.target), 1, 2, 3, 4, 5, 6, 7}, "ds_queue_enqueue");
     }},
    {"ds_stack_read", "ds_stack_write",
     [](RefusalFixture& f) { PrepareRead(f, "ds_stack_create", "ds_stack_push", "ds_stack_write"); },
     [](const RefusalFixture& f) { CallRead(f, "ds_stack_read"); }},
    {"ds_queue_read", "ds_queue_write",
     [](RefusalFixture& f) { PrepareRead(f, "ds_queue_create", "ds_queue_enqueue", "ds_queue_write"); },
     [](const RefusalFixture& f) { CallRead(f, "ds_queue_read"); }},
    {"ds_priority_read", "ds_priority_write",
     [](RefusalFixture& f) { PrepareRead(f, "ds_priority_create", "ds_priority_add", "ds_priority_write"); },
     [](const RefusalFixture& f) { CallRead(f, "ds_priority_read"); }},
};

TEST_F(DsRefusal, EachRefusedAllocationLeavesTheContainerAsItWas) {
  ReportsThrownAsInAGame reports;
  for (const RefusalRow& row : kRows) {
    SCOPED_TRACE(row.name);
    RefusalFixture whole;
    DS_ResetForTests();
    row.prepare(whole);
    row.call(whole);
    const std::string done = WriteOf(row.write, whole.target);
    int64_t refused = 0;
    for (;; ++refused) {
      SCOPED_TRACE("allocation " + std::to_string(refused) + " refused");
      DS_ResetForTests();
      Error_ClearLast();
      RefusalFixture f;
      row.prepare(f);
      const std::string before = WriteOf(row.write, f.target);
      bool thrown = false;
      g_refuseAfter = refused;
      try {
        row.call(f);
      } catch (const QnVLSException&) {
        thrown = true;
      }
      g_refuseAfter = -1;
      const bool came = g_refusalCame;
      if (!came) {
        EXPECT_FALSE(thrown);
        EXPECT_EQ(WriteOf(row.write, f.target), done);
        break;
      }
      if (!thrown) {
        // A refusal of room ahead of need, which the call met by asking for less: it is whole.
        EXPECT_EQ(LastReport(), "");
        EXPECT_EQ(WriteOf(row.write, f.target), done) << "a refusal the call coped with left it short";
        continue;
      }
      EXPECT_EQ(LastReport().rfind("Memory allocation failed: Attempting to allocate ", 0), 0u) << LastReport();
      EXPECT_EQ(WriteOf(row.write, f.target), before) << "the refused call changed the container";
      row.call(f);
      EXPECT_EQ(WriteOf(row.write, f.target), done) << "the call after the refusal did not do its work";
    }
    EXPECT_GT(refused, 0) << "the call allocated nothing the hook refuses";
  }
}

// Decoded texts, each allocation of json_decode refused in turn: nested objects and arrays, and a
// text that is no JSON (its map holds it under "default"). A refusal that unwinds the call lists
// no part of the tree (the nested containers made so far are destroyed with it); one the call
// carried on past lists the whole tree before its report. Either way the same call afterwards
// lists one more whole tree.
TEST_F(DsRefusal, ARefusedDecodeListsNoPartOfTheTree) {
  if (Function_FindBuiltIn("json_decode") < 0) Json_RegisterFunctions();
  ReportsThrownAsInAGame reports;
  const auto live = [] {
    int32_t highest = 0, slots = 0;
    return std::make_pair(g_DsMaps.Usage(&highest, &slots), g_DsLists.Usage(&highest, &slots));
  };
  struct Row {
    const char* text;
    std::pair<int32_t, int32_t> tree;  // the maps and lists it lists
  };
  const Row rows[] = {
      // The outer map, "a" and {"c": 2}; three arrays.
      {R"({"a": {"b": [1, {"c": 2}, [3]]}, "d": [4, "five"]})", {3, 3}},
      {"[1, [2]]", {1, 2}},
      {"no JSON at all", {1, 0}},
  };
  for (const Row& row : rows) {
    int64_t refused = 0;
    for (;; ++refused) {
      SCOPED_TRACE(std::string(row.text) + ", allocation " + std::to_string(refused) + " refused");
      DS_ResetForTests();
      Error_ClearLast();
      bool thrown = false;
      BuiltinCall c;
      c.Text(row.text);
      g_refuseAfter = refused;
      try {
        Door("json_decode", c);
      } catch (const QnVLSException&) {
        thrown = true;
      }
      g_refuseAfter = -1;
      if (!g_refusalCame) {
        EXPECT_FALSE(thrown);
        EXPECT_EQ(live(), row.tree);
        break;
      }
      const auto after = live();
      EXPECT_TRUE(after == std::make_pair(0, 0) || after == row.tree)
          << "the refused decode listed " << after.first << " maps and " << after.second << " lists";
      BuiltinCall again;
      again.Text(row.text);
      Door("json_decode", again);
      EXPECT_EQ(live(), std::make_pair(after.first + row.tree.first, after.second + row.tree.second))
          << "the decode after the refusal did not list the whole tree";
    }
    EXPECT_GT(refused, 0);
  }
}

// A map store of an array (which roots the map while the value is copied in) and a read of a map
// holding arrays, each allocation refused in turn: the collector's root stack is as it was, so a
// refused store keeps nothing rooted and pops no root of its caller.
TEST_F(DsRefusal, ARefusedStoreOfAnArrayLeavesTheRootStackAsItWas) {
  ReportsThrownAsInAGame reports;
  RValue one, array;
  RValue_InitReal(&one, 1.0);
  RValue_InitUndefined(&array);
  Array_CreateFromValues(&array, nullptr, 1, &one);
  const GCRootScope keep(array.pRefArray->owner);
  const int32_t source = MapOf(2, "k");
  // A call releases its arguments: each gets a counted copy of the array.
  const auto withArray = [&array](BuiltinCall& c) -> BuiltinCall& {
    RValue v;
    RValue_InitUndefined(&v);
    RValue_Assign(&v, &array);
    return c.Value(v);
  };
  {
    BuiltinCall c;
    withArray(c.Real(source).Text("held")).RunByName("ds_map_add");
  }
  const std::string text = WriteOf("ds_map_write", source);
  for (const char* name : {"ds_map_add", "ds_map_set", "ds_map_replace", "ds_map_read"}) {
    for (int64_t refused = 0;; ++refused) {
      SCOPED_TRACE(std::string(name) + ", allocation " + std::to_string(refused) + " refused");
      const int32_t target = MapOf(3, "t");
      BuiltinCall c;
      c.Real(target);
      if (strcmp(name, "ds_map_read") == 0) {
        c.Text(text.c_str());
      } else {
        withArray(c.Text("fresh"));
      }
      QnObjectBase* const top = GC_TopRoot();
      g_refuseAfter = refused;
      try {
        Door(name, c);
      } catch (const QnVLSException&) {
      }
      g_refuseAfter = -1;
      EXPECT_EQ(GC_TopRoot(), top);
      if (!g_refusalCame) break;
    }
  }
  RValue_Free(&array);
}

}  // namespace
}  // namespace ds_test

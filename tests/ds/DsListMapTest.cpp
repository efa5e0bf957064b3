// Lists and maps as scripts use them: handles, key order, the precision of comparisons, and the
// nested marks by which one container owns another, which must never destroy anything twice or
// leave a container with two owners.
#include <string>
#include <vector>

#include "DsTestKit.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/Support_Digest.h"

namespace ds_test {
namespace {

// Drives lists and maps through the script built-ins by name and, in places, through the engine's
// own calls on the same handle tables. Handles are small numbers counted separately for each kind,
// so a list and a map may both be 0 and a test must name the kind it means. Marks turn a stored
// number into ownership; destroying or clearing a container follows them, and most tests then ask
// ds_exists what survived. Messages reach the release console, the debug console or the last error
// depending on the call, so each test looks where its call reports.
class DsListMap : public DsTest {
 protected:
  static bool Exists(int32_t index, int32_t kind) {
    BuiltinCall c;
    return c.Real(index).Real(kind).RunByName("ds_exists").val != 0;
  }
  // For calls of a handle and two numbers. The copy calls need only the target and the source, so
  // they pass a surplus 0 as b.
  static void Call3(const char* name, int32_t handle, double a, double b) {
    BuiltinCall c;
    c.Real(handle).Real(a).Real(b).RunByName(name);
  }
  static void AddNested(const char* name, int32_t map, const char* key, int32_t nested) {
    BuiltinCall c;
    c.Real(map).Text(key).Real(nested).RunByName(name);
  }
  // Makes any call whose one argument is a handle; tests also use it for ds_list_clear and
  // ds_map_clear, which leave the container itself alive.
  static void Destroy(const char* name, int32_t handle) {
    BuiltinCall c;
    c.Real(handle).RunByName(name);
  }
};

// A list filled at its end by insert, then by setting the next index, grows many times; every
// value must stay where it was put, and slots grown into read as the real 0.
TEST_F(DsListMap, ListFilledAtItsEndByInsertAndSetKeepsEveryValue) {
  constexpr int kHalf = 500;
  const int32_t list = Create("ds_list_create");
  for (int i = 0; i < kHalf; ++i) {
    BuiltinCall insert;
    // Inserting at an index equal to the size appends. The values are text, so a string lost or
    // freed while the list grows would show.
    insert.Real(list).Real(i).Text(std::to_string(i).c_str()).RunByName("ds_list_insert");
  }
  for (int i = kHalf; i < 2 * kHalf; i += 2) {
    BuiltinCall set;
    // Writes one past the next free index, so each step adds two slots: with 500 items, setting
    // 501 makes the size 502 and leaves slot 500 as a gap.
    set.Real(list).Real(i + 1).Text(std::to_string(i + 1).c_str()).RunByName("ds_list_set");
  }
  BuiltinCall size;
  EXPECT_EQ(size.Real(list).RunByName("ds_list_size").val, 2 * kHalf);
  for (int i = 0; i < 2 * kHalf; ++i) {
    BuiltinCall find;
    const RValue& value = find.Real(list).Real(i).RunByName("ds_list_find_value");
    // Even indices from kHalf on are the gaps nothing was written to.
    if (i >= kHalf && i % 2 == 0) {
      ASSERT_EQ(RValue_Kind(&value), VALUE_REAL) << i;
      ASSERT_EQ(value.val, 0) << i;
    } else {
      ASSERT_EQ(ResultText(value), std::to_string(i));
    }
  }
}

TEST_F(DsListMap, HandlesAreReusedLowestFirst) {
  for (const char* kind : {"ds_list", "ds_map", "ds_stack", "ds_queue", "ds_priority"}) {
    const std::string create = std::string(kind) + "_create";
    const std::string destroy = std::string(kind) + "_destroy";
    EXPECT_EQ(Create(create.c_str()), 0) << kind;
    Destroy(destroy.c_str(), 0);
    EXPECT_EQ(Create(create.c_str()), 0) << kind;
    EXPECT_EQ(Create(create.c_str()), 1) << kind;
    Destroy(destroy.c_str(), 0);
    // Handle 1 is still live, so the new container must fill the hole at 0 instead of taking 2.
    EXPECT_EQ(Create(create.c_str()), 0) << kind;
  }
  int32_t highest, slots;
  // The return value counts live lists and highest is the largest live index; with no grids the
  // count is 0 and highest is -1.
  EXPECT_EQ(DS_GetListUsage(&highest, &slots), 2);
  EXPECT_EQ(highest, 1);
  EXPECT_EQ(DS_GetGridUsage(&highest, &slots), 0);
  EXPECT_EQ(highest, -1);
}

// Handles freed below live ones are taken again first, lowest first, before the table grows.
TEST_F(DsListMap, FreedHandlesBelowLiveOnesAreTakenLowestFirst) {
  for (const char* kind : {"ds_list", "ds_map"}) {
    const std::string create = std::string(kind) + "_create";
    const std::string destroy = std::string(kind) + "_destroy";
    for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(Create(create.c_str()), i) << kind;
    // 3 is freed before 1, yet 1 must come back first: the number decides, not the order of
    // freeing. Handle 5 follows once 0 to 4 are all live again.
    Destroy(destroy.c_str(), 3);
    Destroy(destroy.c_str(), 1);
    EXPECT_EQ(Create(create.c_str()), 1) << kind;
    EXPECT_EQ(Create(create.c_str()), 3) << kind;
    EXPECT_EQ(Create(create.c_str()), 5) << kind;
  }
  // Engine-made maps (request records, decoded JSON) follow the same rule.
  Destroy("ds_map_destroy", 2);
  // The loop ended with maps 0 to 5 live and 2 has just been freed, so the engine's call fills 2
  // and then extends to 6.
  EXPECT_EQ(CreateDsMap(), 2);
  EXPECT_EQ(CreateDsMap(), 6);
}

// A map that never had an entry answers every walk as empty and can be filled, copied and cleared.
TEST_F(DsListMap, MapWithoutEntriesAnswersEveryWalk) {
  const int32_t empty = Create("ds_map_create");
  const int32_t filled = Create("ds_map_create");
  Call3("ds_map_set", filled, 1, 2);
  for (const char* walk : {"ds_map_find_first", "ds_map_find_last"}) {
    BuiltinCall c;
    EXPECT_EQ(RValue_Kind(&c.Real(empty).RunByName(walk)), VALUE_UNDEFINED) << walk;
  }
  BuiltinCall next, size, clear;
  EXPECT_EQ(RValue_Kind(&next.Real(empty).Real(1).RunByName("ds_map_find_next")), VALUE_UNDEFINED);
  EXPECT_EQ(Real(size.Real(empty).RunByName("ds_map_size")), 0);
  clear.Real(empty).RunByName("ds_map_clear");
  BuiltinCall copy;
  // The target comes first: copying the empty map over the filled one must remove its entry.
  copy.Real(filled).Real(empty).RunByName("ds_map_copy");
  EXPECT_EQ(GetDsMap(filled)->Size(), 0);
  // The first write this map ever gets, after walks, a clear and a copy have all met it without
  // entries.
  Call3("ds_map_set", empty, 7, 8);
  BuiltinCall find;
  EXPECT_EQ(Real(find.Real(empty).Real(7).RunByName("ds_map_find_value")), 8);
  EXPECT_EQ(GetDsMap(empty)->BucketCount(), kDsMapDefaultBuckets);
}

TEST_F(DsListMap, ExistsAnswersByKindAndReferenceType) {
  const int32_t list = Create("ds_list_create");
  EXPECT_TRUE(Exists(list, kDsKindList));
  EXPECT_FALSE(Exists(list, kDsKindMap));
  EXPECT_FALSE(Exists(list, 9));
  BuiltinCall wrongType;
  // The reference carries the map type, so it is not a list even though its index names a live
  // one. ds_exists answers 0 without an error, while ds_list_size below reports the same
  // reference.
  EXPECT_EQ(wrongType.Ref(kRefTypeDsMap, list).Real(kDsKindList).RunByName("ds_exists").val, 0);
  EXPECT_EQ(LastReport(), "");
  BuiltinCall wrongHandle;
  wrongHandle.Ref(kRefTypeDsMap, list).RunByName("ds_list_size");
  EXPECT_NE(LastReport().find("invalid reference to (ds_list)"), std::string::npos) << LastReport();
}

// Pins exact hash values because they decide the order in which scripts walk a map; a changed hash
// would reorder every walk.
TEST_F(DsListMap, KeyHashesAndIterationOrderFollowTheBuckets) {
  RValue one, two, near, empty, a;
  RValue_InitReal(&one, 1), RValue_InitReal(&two, 2), RValue_InitReal(&near, 1 + 1e-9);
  RValue_InitStringCopy(&empty, ""), RValue_InitStringCopy(&a, "a");
  EXPECT_EQ(CDS_Map::KeyHash(&one), 0x3807EC16u);
  EXPECT_EQ(CDS_Map::KeyHash(&two), 0xEC016106u);
  EXPECT_EQ(CDS_Map::KeyHash(&a), 0x174841BCu);
  EXPECT_EQ(CDS_Map::KeyHash(&empty), 0xFFFFFFFFu);
  // A key 1e-9 away from 1 hashes differently, so the hash takes the number as it is and does not
  // round it to the comparison precision.
  EXPECT_EQ(CDS_Map::KeyHash(&near), 0x3A99F6D6u);
  RValue_Free(&empty), RValue_Free(&a);

  const int32_t map = Create("ds_map_create");
  {
    BuiltinCall c1, c2, c3;
    c1.Real(map).Text("a").Real(0).RunByName("ds_map_add");
    c2.Real(map).Real(1).Real(0).RunByName("ds_map_add");
    c3.Real(map).Real(2).Real(0).RunByName("ds_map_add");
  }
  std::vector<std::string> order;
  BuiltinCall first;
  RValue key;
  // The walk keeps its own copy of the key, since each result belongs to the call object that made
  // it and next goes out of scope on every turn.
  RValue_InitUndefined(&key);
  RValue_Assign(&key, &first.Real(map).RunByName("ds_map_find_first"));
  while (RValue_Kind(&key) != VALUE_UNDEFINED) {
    order.push_back(RValue_Kind(&key) == VALUE_STRING ? RValue_StringOrEmpty(&key) : std::to_string(int(key.val)));
    BuiltinCall next;  // the kit releases the strings it is given: pass a copy
    next.Real(map);
    if (RValue_Kind(&key) == VALUE_STRING) next.Text(RValue_StringOrEmpty(&key)); else next.Real(key.val);
    RValue_Assign(&key, &next.RunByName("ds_map_find_next"));
  }
  // The keys went in as "a", 1, 2. A walk in insertion order would fail here.
  EXPECT_EQ(order, (std::vector<std::string>{"2", "1", "a"}));
}

TEST_F(DsListMap, OneBucketMapKeepsInsertionOrderAndBadBucketCountsFallBack) {
  BuiltinCall one;
  const int32_t map = RefValue_IndexOf(one.Real(1).RunByName("ds_map_create").v64);
  // Neither ascending nor descending, so first = 5 and last = 9 can only come from insertion
  // order.
  for (double k : {5.0, 3.0, 9.0}) Call3("ds_map_set", map, k, k);
  BuiltinCall first, last;
  EXPECT_EQ(Real(first.Real(map).RunByName("ds_map_find_first")), 5);
  EXPECT_EQ(Real(last.Real(map).RunByName("ds_map_find_last")), 9);

  BuiltinCall zero;
  // A count of 0 is reported, but a usable map with the default number of buckets is still made.
  const int32_t fallback = RefValue_IndexOf(zero.Real(0).RunByName("ds_map_create").v64);
  EXPECT_NE(LastReport().find("ds_map_create"), std::string::npos);
  EXPECT_EQ(GetDsMap(fallback)->BucketCount(), kDsMapDefaultBuckets);
  Call3("ds_map_set", fallback, 1, 2);
  BuiltinCall find;
  EXPECT_EQ(Real(find.Real(fallback).Real(1).RunByName("ds_map_find_value")), 2);
}

TEST_F(DsListMap, PrecisionDecidesEquality) {
  const int32_t list = Create("ds_list_create");
  {
    BuiltinCall c;
    c.Real(list).Real(1).RunByName("ds_list_add");
  }
  auto findNear = [&](double v) {
    BuiltinCall c;
    return Real(c.Real(list).Real(v).RunByName("ds_list_find_index"));
  };
  // Under the precision in force at the start, a difference of 1e-9 counts as equal and one of
  // 0.001 does not.
  EXPECT_EQ(findNear(1 + 1e-9), 0);
  EXPECT_EQ(findNear(1.001), -1);
  {
    BuiltinCall c;
    // Precision 0 asks for exact equality. The list is not rebuilt: the setting is shared and
    // applies to each later search.
    c.Real(0).RunByName("ds_set_precision");
  }
  EXPECT_EQ(findNear(1 + 1e-9), -1);
  {
    BuiltinCall c;
    c.Real(-0.5).RunByName("ds_set_precision");
  }
  // The sign is dropped, so -0.5 is kept as 0.5 and 1.4 matches 1, being only 0.4 away.
  EXPECT_EQ(g_DS.precision, 0.5);
  EXPECT_EQ(findNear(1.4), 0);
}

TEST_F(DsListMap, ListPositionsAndAccessorWrites) {
  const int32_t list = Create("ds_list_create");
  {
    BuiltinCall c;
    c.Real(list).Real(-1).Real(5).RunByName("ds_list_set");
  }
  EXPECT_NE(release_.text.find("LIST 0 index is negative (-1)"), std::string::npos);
  // Setting index 10 of an empty list makes it 11 long, and the skipped slots 0 to 9 read as 0.
  Call3("ds_list_set", list, 10, 7);
  BuiltinCall size, post, pre, gap, outside;
  EXPECT_EQ(Real(size.Real(list).RunByName("ds_list_size")), 11);
  EXPECT_EQ(Real(gap.Real(list).Real(4).RunByName("ds_list_find_value")), 0);
  // The post form returns the value it replaces, 7, while storing 8; the pre form returns the 9 it
  // stores.
  EXPECT_EQ(Real(post.Real(list).Real(10).Real(8).RunByName("ds_list_set_post")), 7);
  EXPECT_EQ(Real(pre.Real(list).Real(10).Real(9).RunByName("ds_list_set_pre")), 9);
  EXPECT_EQ(RValue_Kind(&outside.Real(list).Real(11).RunByName("ds_list_find_value")), VALUE_UNDEFINED);
  BuiltinCall replace;
  // Replace never lengthens the list, unlike ds_list_set: index 11 is one past the end and is
  // reported.
  replace.Real(list).Real(11).Real(1).RunByName("ds_list_replace");
  EXPECT_EQ(LastReport(), "ds_list_replace :: Trying to access an out-of-bounds index [| 11]");
}

// The last int32 index (also reached by -2147483649, which wraps to it) would make a count of
// 2^31: every write form refuses it as it refuses a negative index, and the list stays as it was.
TEST_F(DsListMap, IndicesNoListCanHoldAreRefusedByEveryWriteForm) {
  const int32_t list = Create("ds_list_create");
  // Index 2 makes three items, the state each refused write below must leave untouched.
  Call3("ds_list_set", list, 2, 7);
  struct Case {
    const char* name;
    double index;
    std::string report;
  };
  const std::string tooLarge = "index is too large (2147483647)";
  for (const Case& c : {Case{"ds_list_set", 2147483647.0, "LIST 0 " + tooLarge},
                        Case{"ds_list_set", -2147483649.0, "LIST 0 " + tooLarge},
                        Case{"ds_list_set_pre", 2147483647.0, "DS_LIST " + tooLarge},
                        Case{"ds_list_set_post", -2147483649.0, "DS_LIST " + tooLarge}}) {
    // Without this, the report left by an earlier case could satisfy the search for the next one.
    Error_ClearLast();
    Call3(c.name, list, c.index, 5);
    // The forms differ in wording and may differ in where they report, so the console text and the
    // last error are searched together.
    EXPECT_NE((release_.Take() + LastReport()).find(c.report), std::string::npos) << c.name << " " << c.index;
    BuiltinCall size, kept;
    EXPECT_EQ(Real(size.Real(list).RunByName("ds_list_size")), 3) << c.name;
    EXPECT_EQ(Real(kept.Real(list).Real(2).RunByName("ds_list_find_value")), 7) << c.name;
  }
}

TEST_F(DsListMap, MapWritesReportWhatTheyReplaced) {
  const int32_t map = Create("ds_map_create");
  BuiltinCall add1, add2, post1, post2, replaceNew, missing;
  EXPECT_EQ(Real(add1.Real(map).Text("k").Real(1).RunByName("ds_map_add")), 1);
  // A key already present is refused with 0 and keeps its value: the post write below still gets
  // the old 1 back.
  EXPECT_EQ(Real(add2.Real(map).Text("k").Real(2).RunByName("ds_map_add")), 0);
  EXPECT_EQ(Real(post1.Real(map).Text("k").Real(3).RunByName("ds_map_set_post")), 1);
  // With no earlier value to hand back, the post form returns the new value, 4.
  EXPECT_EQ(Real(post2.Real(map).Text("new").Real(4).RunByName("ds_map_set_post")), 4);
  // Returns 0 because there was nothing to replace.
  EXPECT_EQ(Real(replaceNew.Real(map).Text("other").Real(5).RunByName("ds_map_replace")), 0);
  EXPECT_EQ(RValue_Kind(&missing.Real(map).Text("none").RunByName("ds_map_find_value")), VALUE_UNDEFINED);
  Destroy("ds_map_destroy", map);
  // The slot is already empty, so the second call only writes a notice to the console.
  Destroy("ds_map_destroy", map);
  EXPECT_NE(release_.text.find("already null at index 0"), std::string::npos);
}

TEST_F(DsListMap, MarkedContainersDieWithTheirOwner) {
  const int32_t map = Create("ds_map_create");
  const int32_t list = Create("ds_list_create");
  const int32_t inner = Create("ds_map_create");
  AddNested("ds_map_add_list", map, "list", list);
  AddNested("ds_map_add_map", map, "map", inner);
  BuiltinCall value, isList, isMap;
  RValue& v = value.Real(map).Text("list").RunByName("ds_map_find_value");
  // The raw kind is compared: the stored item carries a list mark, but the value given to a script
  // must be a plain real.
  EXPECT_EQ(v.kind, VALUE_REAL);
  EXPECT_EQ(isList.Real(map).Text("list").RunByName("ds_map_is_list").val, 1);
  EXPECT_EQ(isMap.Real(map).Text("list").RunByName("ds_map_is_map").val, 0);
  Destroy("ds_map_destroy", map);
  EXPECT_FALSE(Exists(list, kDsKindList));
  EXPECT_FALSE(Exists(inner, kDsKindMap));

  // A list item marked as a map (and as a list) takes its map along.
  const int32_t owner = Create("ds_list_create");
  // Everything above is destroyed, so owner and owned are both handle 0. The stored 0 therefore
  // fits the owning list as well as the map, and the mark decides which is meant.
  const int32_t owned = Create("ds_map_create");
  {
    BuiltinCall add, asList, asMap;
    add.Real(owner).Real(owned).RunByName("ds_list_add");
    asList.Real(owner).Real(0).RunByName("ds_list_mark_as_list");
    // Marking returns the item's value, here the map's handle.
    EXPECT_EQ(Real(asMap.Real(owner).Real(0).RunByName("ds_list_mark_as_map")), owned);
  }
  Destroy("ds_list_destroy", owner);
  EXPECT_FALSE(Exists(owned, kDsKindMap));
  Destroy("ds_list_destroy", owner);  // silent the second time
  EXPECT_EQ(LastReport(), "");
}

TEST_F(DsListMap, CyclesOfMarksAreDestroyedOnce) {
  // Two maps owning each other, a map owning itself, and a list and map owning each other.
  const int32_t a = Create("ds_map_create");
  const int32_t b = Create("ds_map_create");
  AddNested("ds_map_add_map", a, "b", b);
  AddNested("ds_map_add_map", b, "a", a);
  // The way leads from a to b and back to a. A container has to count as gone before its marks are
  // followed, or a would be destroyed again.
  Destroy("ds_map_destroy", a);
  EXPECT_FALSE(Exists(a, kDsKindMap));
  EXPECT_FALSE(Exists(b, kDsKindMap));

  const int32_t self = Create("ds_map_create");
  AddNested("ds_map_add_map", self, "me", self);
  // Clearing follows the map's mark to itself, which must not destroy the map being cleared: it
  // stays alive with no entries.
  Destroy("ds_map_clear", self);
  EXPECT_TRUE(Exists(self, kDsKindMap));
  BuiltinCall size;
  EXPECT_EQ(Real(size.Real(self).RunByName("ds_map_size")), 0);

  const int32_t list = Create("ds_list_create");
  const int32_t map = Create("ds_map_create");
  AddNested("ds_map_add_list", map, "back", list);
  {
    BuiltinCall add, mark;
    add.Real(list).Real(map).RunByName("ds_list_add");
    mark.Real(list).Real(0).RunByName("ds_list_mark_as_map");
  }
  // The list's item owns the map, and the map's entry owns the list. The map dies, but its mark
  // back must not take the list that is still being cleared.
  Destroy("ds_list_clear", list);
  EXPECT_TRUE(Exists(list, kDsKindList));
  EXPECT_FALSE(Exists(map, kDsKindMap));
}

// A nest far deeper than the native stack could follow: each list holds the next, marked.
TEST_F(DsListMap, DeepNestsOfMarkedListsAreDestroyedWhole) {
  for (const char* destroy : {"ds_map_destroy", "ds_map_clear"}) {
    int32_t first = -1, last = -1;
    // 200,000 levels would exhaust the stack if each list destroyed the next by a nested call, so
    // the walk cannot recurse.
    const int32_t map = NestedListsUnderAMap(200000, &first, &last);
    Destroy(destroy, map);
    EXPECT_FALSE(Exists(first, kDsKindList)) << destroy;
    EXPECT_FALSE(Exists(last, kDsKindList)) << destroy;
    int32_t highest = 0, slots = 0;
    // first and last only show that the two named lists are gone; a live count of 0 covers those
    // in between.
    EXPECT_EQ(g_DsLists.Usage(&highest, &slots), 0) << destroy;
    // After ds_map_clear the map is still there and is removed; after ds_map_destroy the test
    // skips it, as a second destroy would leave a notice.
    if (Exists(map, kDsKindMap)) Destroy("ds_map_destroy", map);
  }
}

TEST_F(DsListMap, CopiesNeverShareOwnership) {
  const int32_t source = Create("ds_map_create");
  const int32_t list = Create("ds_list_create");
  AddNested("ds_map_add_list", source, "l", list);
  Call3("ds_map_set", source, 1, 2);
  const int32_t copy = Create("ds_map_create");
  Call3("ds_map_copy", copy, source, 0);
  BuiltinCall isList, size;
  // The copy holds the same number under "l" without the mark. With two owners, destroying both
  // maps would destroy the list twice.
  EXPECT_EQ(isList.Real(copy).Text("l").RunByName("ds_map_is_list").val, 0);
  EXPECT_EQ(Real(size.Real(copy).RunByName("ds_map_size")), 2);
  Destroy("ds_map_destroy", copy);
  EXPECT_TRUE(Exists(list, kDsKindList));

  // Onto itself: unchanged.
  Call3("ds_map_copy", source, source, 0);
  BuiltinCall stillList, sizeAfter;
  EXPECT_EQ(stillList.Real(source).Text("l").RunByName("ds_map_is_list").val, 1);
  EXPECT_EQ(Real(sizeAfter.Real(source).RunByName("ds_map_size")), 2);

  const int32_t owner = Create("ds_list_create");
  const int32_t owned = Create("ds_map_create");
  {
    BuiltinCall add, mark;
    add.Real(owner).Real(owned).Real(3).RunByName("ds_list_add");
    mark.Real(owner).Real(0).RunByName("ds_list_mark_as_map");
  }
  const int32_t listCopy = Create("ds_list_create");
  Call3("ds_list_copy", listCopy, owner, 0);
  // The list form of a copy onto itself: the item must keep its mark, as kept checks below.
  Call3("ds_list_copy", owner, owner, 0);
  BuiltinCall copied, kept;
  EXPECT_EQ(copied.Real(listCopy).Real(0).RunByName("ds_list_is_map").val, 0);
  EXPECT_EQ(kept.Real(owner).Real(0).RunByName("ds_list_is_map").val, 1);
  // The unmarked copy dies alone, so the map is left to its one owner.
  Destroy("ds_list_destroy", listCopy);
  EXPECT_TRUE(Exists(owned, kDsKindMap));

  // Values handed out as an array carry no marks.
  BuiltinCall values;
  RValue& array = values.Real(source).RunByName("ds_map_values_to_array");
  ASSERT_EQ(RValue_Kind(&array), VALUE_ARRAY);
  ASSERT_EQ(array.pRefArray->length, 2);
  // Mark bits live in an item's kind. Left on in an array, they would give script code a kind it
  // does not know and a second claim to the list.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(array.pRefArray->items[i].kind & kDsMarkBits, 0u);
  // The array is released here and the slot reset to undefined, so nothing that later looks at the
  // result meets a freed array.
  RValue_Free(&array);
  RValue_InitUndefined(&array);
}

TEST_F(DsListMap, NestedAddsOfInvalidHandlesAddNothing) {
  const int32_t map = Create("ds_map_create");
  BuiltinCall list, inner, exists;
  EXPECT_EQ(Real(list.Real(map).Text("l").Real(7).RunByName("ds_map_add_list")), 0);
  EXPECT_NE(LastReport().find("invalid reference to (ds_list)"), std::string::npos);
  // Index 0 names a live map, but the reference is typed as a list, and the type alone makes it
  // invalid.
  EXPECT_EQ(Real(inner.Real(map).Text("m").Ref(kRefTypeDsList, 0).RunByName("ds_map_add_map")), 0);
  // Neither key was entered: the nested handle is checked before the map is changed.
  EXPECT_EQ(Real(exists.Real(map).RunByName("ds_map_size")), 0);
  BuiltinCall same;
  // Replacing refuses the map itself as a value, although ds_map_add_map accepts it.
  same.Real(map).Text("m").Real(map).RunByName("ds_map_replace_map");
  EXPECT_EQ(LastReport(), "Unable to use same map for replace");
}

TEST_F(DsListMap, KeysToArrayAppendsAfterTheGivenArray) {
  const int32_t map = Create("ds_map_create");
  BuiltinCall empty;
  RValue& none = empty.Real(map).RunByName("ds_map_keys_to_array");
  ASSERT_EQ(RValue_Kind(&none), VALUE_ARRAY);
  // A map without keys still gives an array, of length 0, not undefined.
  EXPECT_EQ(none.pRefArray->length, 0);
  RValue_Free(&none);
  RValue_InitUndefined(&none);
  Call3("ds_map_set", map, 1, 0);
  Call3("ds_map_set", map, 2, 0);
  RValue given{};
  RValue nine;
  RValue_InitReal(&nine, 9);
  nine.flags = 0;
  // Setting elements turns the zeroed value into an array of three nines.
  for (int i = 0; i < 3; ++i) Array_SetElement(&given, &nine, nullptr, i);
  BuiltinCall keys;
  RValue& out = keys.Real(map).Value(given).RunByName("ds_map_keys_to_array");
  ASSERT_EQ(RValue_Kind(&out), VALUE_ARRAY);
  // Three given elements and two keys: the nines stay at 0 to 2 and the keys follow at 3 and 4.
  ASSERT_EQ(out.pRefArray->length, 5);
  EXPECT_EQ(out.pRefArray->items[2].val, 9);
  EXPECT_EQ(out.pRefArray->items[3].val, 2);  // bucket order: 2 before 1
  RValue_Free(&out);
  RValue_InitUndefined(&out);
  // The test still holds its own array and releases it apart from the result.
  RValue_Free(&given);
  BuiltinCall wrong;
  wrong.Real(map).Real(3).RunByName("ds_map_keys_to_array");
  EXPECT_EQ(LastReport(), "expected array got number\n");
}

TEST_F(DsListMap, ProxyExistsFromTheFirstArrayToTheNextClear) {
  const int32_t list = Create("ds_list_create");
  // The object is held directly because no script call shows the proxy. The pointer stays valid,
  // since clearing keeps the list.
  CDS_List* l = g_DsLists.Get(list);
  {
    BuiltinCall add;
    add.Real(list).Real(1).Text("s").RunByName("ds_list_add");
  }
  // Numbers and strings need no proxy; the first array added below creates one.
  EXPECT_EQ(l->Proxy(), nullptr);
  RValue array{};
  RValue one;
  RValue_InitReal(&one, 1);
  one.flags = 0;
  Array_SetElement(&array, &one, nullptr, 0);
  {
    BuiltinCall add;
    add.Real(list).Value(array).RunByName("ds_list_add");
  }
  DS_GCProxy* first = l->Proxy();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->containerKind, DS_KIND_LIST);
  Destroy("ds_list_clear", list);
  EXPECT_EQ(l->Proxy(), nullptr);
  // Clearing detaches the old proxy but does not free it at once, so it can still be read here.
  // For the same reason its address cannot be reused, and the comparison with the new proxy below
  // is sound.
  EXPECT_EQ(first->containerKind, DS_KIND_DETACHED);
  {
    BuiltinCall add;
    add.Real(list).Value(array).RunByName("ds_list_add");
  }
  EXPECT_NE(l->Proxy(), nullptr);
  EXPECT_NE(l->Proxy(), first);
  RValue_Free(&array);
}

TEST_F(DsListMap, EngineCodeMakesFillsAndReadsMaps) {
  // Each entry is a key, a number and a text; a null text means the number is the value. The
  // second "status" does not replace the first, so 1 is read back and not 7.
  const int32_t map = CreateDsMap({{"status", 1, nullptr}, {"url", 0, "http://x"}, {"status", 7, nullptr}});
  EXPECT_TRUE(DsMapAddDouble(map, "size", 42));
  EXPECT_FALSE(DsMapAddDouble(map, "size", 43));
  EXPECT_TRUE(DsMapAddBool(map, "ok", true));
  // No map has this handle, so the call answers false and nothing is stored.
  EXPECT_FALSE(DsMapAddDouble(map + 1, "x", 1));
  RValue out;
  RValue_InitUndefined(&out);
  ASSERT_TRUE(DsMapFindValue(map, "status", &out));
  EXPECT_EQ(out.val, 1);
  // out is used again without a release in between; the string it now receives is freed once,
  // after the last lookup.
  ASSERT_TRUE(DsMapFindValue(map, "url", &out));
  EXPECT_STREQ(RValue_StringOrEmpty(&out), "http://x");
  EXPECT_FALSE(DsMapFindValue(map, "none", &out));
  RValue_Free(&out);
  BuiltinCall script;
  EXPECT_EQ(Real(script.Real(map).Text("size").RunByName("ds_map_find_value")), 42);
  DestroyDsMap(map, false);
  // The engine's second destroy writes its notice to the debug console, where the script's form
  // writes to the release console.
  DestroyDsMap(map, false);
  EXPECT_NE(debug_.text.find("already been destroyed 0"), std::string::npos);
}

TEST_F(DsListMap, RegistrationIsWholeAndInOrder) {
  // The other positions are counted from this one, so built-ins registered earlier by other
  // modules do not matter. One entry added, lost or moved within the set shifts those after it: 23
  // names from ds_stack_create up to ds_list_create, 32 from ds_map_create up to
  // ds_priority_create.
  const int32_t first = Function_FindBuiltIn("ds_set_precision");
  ASSERT_GE(first, 0);
  EXPECT_EQ(Function_FindBuiltIn("ds_exists"), first + 1);
  EXPECT_EQ(Function_FindBuiltIn("ds_stack_create"), first + 2);
  EXPECT_EQ(Function_FindBuiltIn("ds_list_create"), first + 25);
  EXPECT_EQ(Function_FindBuiltIn("ds_map_create"), first + 48);
  EXPECT_EQ(Function_FindBuiltIn("ds_priority_create"), first + 80);
  // The last name sits at the count less one, which ties kDsBuiltinCount to the entries really
  // registered.
  EXPECT_EQ(Function_FindBuiltIn("ds_grid_to_mp_grid"), first + kDsBuiltinCount - 1);
}

}  // namespace
}  // namespace ds_test

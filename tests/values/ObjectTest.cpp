// Collected objects: member maps, prototype reads, the object table, recycling, value slots,
// weak references, native classes and the callable test.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_FunctionTable.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/Nursery.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Script/Script_Table.h"
#include "Platform/MemoryManager.h"

namespace {

// The object enters the global object table and may come from a free list instead of fresh memory,
// so whoever calls this must hand it back with FreeObject.
QnObjectBase* NewStruct() { return QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN); }

// GetOwnMemberRef creates the member on the object itself if it is missing, so this write cannot
// land in a prototype's slot.
void SetReal(QnObjectBase* object, int32_t id, double d) { RValue_SetReal(object->GetOwnMemberRef(id), d); }

// ---- Hash maps ------------------------------------------------------------------------------------

TEST(HashMap, HashesAreNeverZero) {
  for (uint32_t key : {0x7FFFFFFFu, 0xFFFFFFFFu, 0u}) EXPECT_NE(Hash_MemberId(key), 0u);
  // key * 0x9E3779B1 + 1 is 0x80000000 here, which the 31-bit mask would turn into 0
  uint32_t k = 0x7FFFFFFFu * 0x0E8B2F51u;  // 0x0E8B2F51 is the inverse of 0x9E3779B1 mod 2^32
  // This checks the test's own arithmetic. The product is 0x7FFFFFFF, adding one gives 0x80000000,
  // and the mask leaves 0; without such a key the next line would prove nothing.
  ASSERT_EQ((k * 0x9E3779B1u + 1) & 0x7FFFFFFFu, 0u);
  EXPECT_NE(Hash_Int(static_cast<int32_t>(k)), 0u);
  // Shifted right by six bits, this address is 0x7FFFFFFF, the value that wraps to 0 when one is
  // added and the 31-bit mask is applied. The address needs 37 bits, so the case relies on a
  // 64-bit uintptr_t.
  EXPECT_NE(Hash_Pointer(reinterpret_cast<void*>(uintptr_t{0x7FFFFFFF} << 6 | 0x3F)), 0u);
}

TEST(HashMap, KeysWithTheSameHashStayApart) {
  // Ids 0 and 0x7FFFFFFF both hash to 1: a lookup must compare the keys, not just the hashes.
  MemberMap* map = MemberMap_Create();
  // The map stores pointers to slots. These two live on the stack, so destroying the map must not
  // release what its entries point to.
  RValue a{}, b{};
  MemberMap_Insert(map, 0, &a);
  MemberMap_Insert(map, 0x7FFFFFFF, &b);
  EXPECT_EQ(map->count, 2);
  EXPECT_EQ(MemberMap_Find(map, 0), &a);
  EXPECT_EQ(MemberMap_Find(map, 0x7FFFFFFF), &b);
  // An id that was not inserted must miss, and must not return one of the two entries already
  // stored.
  EXPECT_EQ(MemberMap_Find(map, 0xFFFFFFFF), nullptr);
  MemberMap_Destroy(map);
}

// The threshold is 4, yet the fifth insert does not grow the table. The results fit a check made
// before inserting: the fifth sees a count of 4, which is not above the threshold, and the sixth
// sees 5 and doubles the table to 16. Lookups afterwards show that the entries were carried over.
TEST(HashMap, MemberMapStartsAtEightAndDoublesOnTheSixthMember) {
  MemberMap* map = MemberMap_Create();
  EXPECT_EQ(map->capacity, 8);
  EXPECT_EQ(map->growThreshold, 4);
  RValue slots[6]{};
  for (uint32_t id = 0; id < 5; ++id) MemberMap_Insert(map, 100000 + id, &slots[id]);
  EXPECT_EQ(map->capacity, 8);
  MemberMap_Insert(map, 100005, &slots[5]);
  EXPECT_EQ(map->capacity, 16);
  for (uint32_t id = 0; id < 6; ++id) EXPECT_EQ(MemberMap_Find(map, 100000 + id), &slots[id]);
  MemberMap_Destroy(map);
}

// Inserting a key again overwrites the stored pointer in its entry. A second entry would raise the
// count, and could leave the old slot to be found later.
TEST(HashMap, ReinsertReplacesTheSlotAndKeepsTheCount) {
  MemberMap* map = MemberMap_Create();
  RValue first{}, second{};
  MemberMap_Insert(map, 7, &first);
  MemberMap_Insert(map, 7, &second);
  EXPECT_EQ(map->count, 1);
  EXPECT_EQ(MemberMap_Find(map, 7), &second);
  MemberMap_Destroy(map);
}

// The keys include zero and negative numbers, and a table of 8 has to grow several times to hold
// them. Removing half of them afterwards checks that the remaining keys can still be reached, and
// that lookups are not cut short where an entry was taken out.
TEST(HashMap, ManyKeysSurviveGrowthAndRemoval) {
  CHashMap<int32_t, int32_t> map{};
  map.Reset(8);
  for (int32_t k = -500; k < 500; ++k) map.Insert(k * 37, k);
  EXPECT_EQ(map.count, 1000);
  for (int32_t k = -500; k < 500; k += 2) EXPECT_TRUE(map.Remove(k * 37));
  for (int32_t k = -500; k < 500; ++k) {
    int32_t* v = map.Find(k * 37);
    if (k % 2 == 0) {
      EXPECT_EQ(v, nullptr) << k;
    } else {
      ASSERT_NE(v, nullptr) << k;
      EXPECT_EQ(*v, k);
    }
  }
  map.Release();
}

// The callback receives only the entry, with no argument for the caller's own data, so the count
// has to be a global. The test sets it to zero before use.
int g_setCallbacks = 0;
void CountCallback(ObjectSet::Entry*) { ++g_setCallbacks; }

TEST(HashMap, PointerSetReplacesAndRemovesThroughTheCallback) {
  ObjectSet* set = ObjectSet_Create(8);
  set->entryCallback = CountCallback;
  g_setCallbacks = 0;
  std::vector<QnObjectBase*> keys;
  // These are made-up addresses that are not backed by objects. That works because the set treats
  // its keys as plain pointers and does not read through them.
  for (uintptr_t i = 1; i <= 40; ++i) keys.push_back(reinterpret_cast<QnObjectBase*>(i * 64));
  for (QnObjectBase* k : keys) ObjectSet_Insert(set, k, nullptr);
  EXPECT_EQ(set->count, 40);
  EXPECT_EQ(g_setCallbacks, 0);
  // Inserting an existing key calls the callback once for the replaced entry and leaves the count
  // at 40. The first 40 inserts made no calls, although the table outgrew its 8 entries on the
  // way, so moving entries to a larger table is not a removal.
  ObjectSet_Insert(set, keys[3], reinterpret_cast<void*>(1));
  EXPECT_EQ(set->count, 40);
  EXPECT_EQ(g_setCallbacks, 1);
  // Indices 0, 3, and so on up to 39 make 14 removals with one callback each, on top of the one
  // from the replacement. Removing keys[0] a second time finds nothing and returns false.
  for (size_t i = 0; i < keys.size(); i += 3) EXPECT_TRUE(ObjectSet_Remove(set, keys[i]));
  EXPECT_EQ(g_setCallbacks, 1 + 14);
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(ObjectSet_Contains(set, keys[i]), i % 3 != 0) << i;
  EXPECT_FALSE(ObjectSet_Remove(set, keys[0]));
  ObjectSet_Destroy(set);
}

// ---- Members and prototypes -----------------------------------------------------------------------

TEST(ObjectMembers, FirstMemberMakesTheMapAndAMissingReadMakesAnUnsetMember) {
  QnObjectBase* object = NewStruct();
  // Without members an object carries no map, and the first access creates one. This check needs a
  // fresh object, because a recycled one can arrive with a small map it has kept.
  EXPECT_EQ(object->members, nullptr);
  RValue* member = object->GetMemberRef(100001);
  ASSERT_NE(object->members, nullptr);
  EXPECT_EQ(object->members->capacity, 8);
  EXPECT_EQ(member->kind, VALUE_UNSET);
  EXPECT_EQ(object->FindOwnMember(100001), member);
  object->FreeObject(false);
}

// The returned pointer is the prototype's own slot and not a copy, and the object gains no member
// from the read. Code that means to change only one object must go through GetOwnMemberRef, or it
// changes what other objects with the same prototype see.
TEST(ObjectMembers, MissingMemberReadsThePrototypeSlot) {
  QnObjectBase* proto = NewStruct();
  QnObjectBase* object = NewStruct();
  object->prototype = proto;
  SetReal(proto, 100002, 5.0);
  RValue* slot = object->GetMemberRef(100002);
  EXPECT_EQ(slot, proto->FindOwnMember(100002));
  RValue_SetReal(slot, 6.0);  // writing through it changes the prototype
  EXPECT_EQ(proto->FindOwnMember(100002)->val, 6.0);
  EXPECT_EQ(object->FindOwnMember(100002), nullptr);
  object->FreeObject(false);
  proto->FreeObject(false);
}

// The map holds pointers to slots allocated apart from it, so growing moves the pointers and not
// the values. Callers may therefore keep an RValue* while more members are added, as long as the
// object has not been freed.
TEST(ObjectMembers, MemberSlotsDoNotMoveWhenTheMapGrows) {
  QnObjectBase* object = NewStruct();
  RValue* first = object->GetOwnMemberRef(100000);
  for (int32_t id = 100001; id < 100050; ++id) SetReal(object, id, id);
  EXPECT_EQ(object->GetOwnMemberRef(100000), first);
  EXPECT_EQ(object->FindOwnMember(100049)->val, 100049.0);
  object->FreeObject(false);
}

// An absent member and an unset one are different states: lookup by name returns null for the
// first and a slot for the second, but HasMember says no to both. The same name must give the same
// id on repeated calls, or a member could not be found again.
TEST(ObjectMembers, ByNameLookupsAndUnsetMembers) {
  QnObjectBase* object = NewStruct();
  EXPECT_EQ(QnObjectBase_FindMemberByName(object, "objtest_never_named"), nullptr);
  RValue* hp = QnObjectBase_FindOrAllocMemberByName(object, "objtest_hp");
  EXPECT_FALSE(QnObjectBase_HasMemberByName(object, "objtest_hp"));  // exists but unset
  RValue_SetReal(hp, 3.0);
  EXPECT_TRUE(QnObjectBase_HasMemberByName(object, "objtest_hp"));
  EXPECT_EQ(QnObjectBase_FindMemberByName(object, "objtest_hp"), hp);
  EXPECT_EQ(Variable_GetIdForName("objtest_hp"), Variable_GetIdForName("objtest_hp"));
  object->FreeObject(false);
}

// The getter fills the result slot supplied by its caller and returns it, so the value handed back
// is temporary and separate from the member.
RValue* ConstGetter(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue**) {
  RValue_SetReal(result, 31.0);
  return result;
}

TEST(ObjectMembers, PropertyMemberReadsAsTheGettersResult) {
  QnObjectBase* object = NewStruct();
  RValue* member = object->GetOwnMemberRef(100003);
  // The member holds a property object, and GetMemberRef replaces it with the getter's result.
  // GetOwnMemberRef still returns the raw slot, which is how the test can reach the property
  // object again.
  RValue_InitObject(member, PropertyObject_Create(object, ConstGetter, nullptr));
  RValue* read = object->GetMemberRef(100003);
  EXPECT_NE(read, member);
  EXPECT_EQ(read->kind, VALUE_REAL);
  EXPECT_EQ(read->val, 31.0);
  // The value read is not used after this reset. The property object is then freed by hand and
  // first, because its pointer sits in a member that goes away with the object.
  Nursery_Reset();
  member->pObj->FreeObject(false);
  object->FreeObject(false);
}

// Assigning shares the string and raises its count to 2, one for s and one for the member. Freeing
// the object drops only the member's share, so s can still read the count before it releases the
// last one.
TEST(ObjectMembers, MembersReleaseTheirStrings) {
  QnObjectBase* object = NewStruct();
  RValue s{};
  RValue_InitStringCopy(&s, "held");
  RValue_Assign(object->GetOwnMemberRef(100004), &s);
  EXPECT_EQ(s.pRefString->count, 2);
  object->FreeObject(false);
  EXPECT_EQ(s.pRefString->count, 1);
  RValue_Free(&s);
}

// ---- Object table ---------------------------------------------------------------------------------

// Runs a test on an empty object table and puts the shared one back afterwards.
// Each test gets an empty table and empty free lists: recycled objects keep their sizes and member
// maps, so an object another test left on a free list would change what these tests see.
class ObjectTableTest : public ::testing::Test {
 protected:
  // The table is saved by value and an empty one is put in its place, so slot numbers start at 0
  // in each test.
  void SetUp() override {
    saved_ = g_GCObjectTable;
    g_GCObjectTable = GCObjectTable{};
    QnObjectBase_FreePooledObjects();
  }
  // The order matters: the pooled objects go first, then the test's table is reset, and only then
  // does the shared table come back. Restoring it earlier would make the reset wipe the shared
  // one.
  void TearDown() override {
    QnObjectBase_FreePooledObjects();
    GCObjectTable_Reset();
    g_GCObjectTable = saved_;
  }
  GCObjectTable saved_{};
};

// The table grows when it is full, at the first, second, fourth and seventh add. The sizes fit
// (capacity + 1) * 3 / 2 rounded down: from 3 that is 6, from 6 it is 10. One dummy can fill many
// slots, because the table does not look for duplicates.
TEST_F(ObjectTableTest, TableGrowsOneThreeSixTen) {
  QnObjectBase dummy(0, VALUE_UNSET);
  std::vector<int32_t> capacities;
  for (int32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(GCObjectTable_Add(&dummy), i);
    capacities.push_back(g_GCObjectTable.capacity);
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{1, 3, 3, 6, 6, 6, 10, 10, 10, 10}));
  EXPECT_EQ(g_GCObjectTable.used, 10);
  for (int32_t i = 0; i < 10; ++i) GCObjectTable_Release(i);
  EXPECT_EQ(g_GCObjectTable.used, 0);
}

// Six adds fill the capacity of 6 exactly. Releasing slot 2 must pull the search hint back and
// clear the slot's alive bit, or the next add would pass over the gap and grow the table instead.
TEST_F(ObjectTableTest, ReleasedSlotBelowTheHintIsFoundAgain) {
  QnObjectBase dummy(0, VALUE_UNSET);
  for (int32_t i = 0; i < 6; ++i) GCObjectTable_Add(&dummy);
  GCObjectTable_Release(2);
  EXPECT_EQ(g_GCObjectTable.searchHint, 2);
  EXPECT_EQ(g_GCObjectTable.alive[0] & (1u << 2), 0u);
  EXPECT_EQ(GCObjectTable_Add(&dummy), 2);
  EXPECT_NE(g_GCObjectTable.alive[0] & (1u << 2), 0u);
  // A full table with every range used up still finds a released slot by scanning.
  g_GCObjectTable.freeRangeCount = 0;
  GCObjectTable_Release(4);
  // The count is cleared again because releasing slot 4 may have recorded a free range. With no
  // range to take from, the add can only return 4 by scanning the slots.
  g_GCObjectTable.freeRangeCount = 0;
  EXPECT_EQ(GCObjectTable_Add(&dummy), 4);
  for (int32_t i = 0; i < 6; ++i) GCObjectTable_Release(i);
}

// The current generation is raised just for this allocation and put back at once, so later objects
// are not affected. The low-slot mark for generation 2 must be at or below the new object's slot,
// or a scan starting from that mark would miss it. Reading the object after FreeObject is possible
// because it waits on the free list, with -1 showing that it holds no table slot.
TEST_F(ObjectTableTest, AllocRegistersSlotGenerationAndStamp) {
  g_GCCurrentGeneration = 2;
  QnObjectBase* object = QnObjectBase_Alloc(3, VALUE_UNDEFINED, OBJECT_KIND_PLAIN);
  g_GCCurrentGeneration = 0;
  EXPECT_EQ(object->tableSlot, 0);
  EXPECT_EQ(g_GCObjectTable.slots[0], object);
  EXPECT_EQ(object->generation, 2);
  EXPECT_EQ(object->creationStamp, g_GCCollectionStamp);
  EXPECT_EQ(object->varCount, 3);
  EXPECT_EQ(object->flags, kObjectExtensible);
  EXPECT_LE(g_GCGenerationLowSlot[2], 0);
  object->FreeObject(false);
  EXPECT_EQ(g_GCObjectTable.used, 0);
  EXPECT_EQ(object, g_ObjectFreeLists[OBJECT_KIND_PLAIN]);
  EXPECT_EQ(object->tableSlot, -1);
}

// Five members fit in a map of 8, which is emptied and kept with the recycled object. The next
// allocation returns the same object and map, and old members must not show through. A sixth
// member doubles the map to 16, and a map of that size is dropped instead of being kept.
TEST_F(ObjectTableTest, RecyclingKeepsASmallMemberMapOnly) {
  QnObjectBase* small = NewStruct();
  for (int32_t id = 0; id < 5; ++id) SetReal(small, 100000 + id, 1.0);
  MemberMap* kept = small->members;
  ASSERT_EQ(kept->capacity, 8);
  small->FreeObject(true);
  EXPECT_EQ(small->members, kept);
  EXPECT_EQ(kept->count, 0);

  QnObjectBase* again = QnObjectBase_Alloc(4, VALUE_UNSET, OBJECT_KIND_PLAIN);
  EXPECT_EQ(again, small);
  EXPECT_EQ(again->members, kept);
  EXPECT_EQ(again->varCountMax, 4);
  EXPECT_EQ(again->FindOwnMember(100000), nullptr);

  for (int32_t id = 0; id < 6; ++id) SetReal(again, 100000 + id, 1.0);
  ASSERT_EQ(again->members->capacity, 16);
  again->FreeObject(true);
  EXPECT_EQ(again->members, nullptr);
}

// The pool's byte count rises by 16 when the one member slot comes back, the size of one RValue.
// The slot released last is handed out first, so the next allocation returns the same address.
// Code must not hold a member pointer after its object is freed.
TEST_F(ObjectTableTest, FreedMemberSlotsAreReused) {
  QnObjectBase* object = NewStruct();
  RValue* slot = object->GetOwnMemberRef(100000);
  int64_t before = RValuePool_GetBytes();
  object->FreeObject(false);
  EXPECT_EQ(RValuePool_GetBytes(), before + 16);
  EXPECT_EQ(RValuePool_Alloc(), slot);
  RValuePool_Release(slot, nullptr);
}

// Given a batch, released slots are linked into that batch's list, newest at the head and oldest
// at the tail, so that the whole chain can be joined on later. The batch here is a local variable,
// so both slots are returned to the pool one by one before it goes away.
TEST_F(ObjectTableTest, BatchCollectsReleasedSlots) {
  GCBatch batch{};
  RValue* a = RValuePool_Alloc();
  RValue* b = RValuePool_Alloc();
  RValuePool_Release(a, &batch);
  RValuePool_Release(b, &batch);
  EXPECT_EQ(batch.freeCount, 2);
  EXPECT_EQ(batch.freeHead, b);
  EXPECT_EQ(batch.freeTail, a);
  RValuePool_Release(a, nullptr);
  RValuePool_Release(b, nullptr);
}

// FreeObject parks the object on the list for its kind instead of deleting it. The explicit call
// afterwards must leave the lists of the other kinds empty as well.
TEST_F(ObjectTableTest, PooledObjectsAreDeletedAtTheEnd) {
  QnObjectBase* object = NewStruct();
  object->FreeObject(true);
  ASSERT_NE(g_ObjectFreeLists[OBJECT_KIND_PLAIN], nullptr);
  QnObjectBase_FreePooledObjects();
  for (QnObjectBase* head : g_ObjectFreeLists) EXPECT_EQ(head, nullptr);
}

// Both objects register in the table although they are made in different ways, one inside
// Array_Create and the other with plain new, so used is 2. The holder and its array point at each
// other, and freeing the holder is enough to give up its slot.
TEST_F(ObjectTableTest, ArrayHolderAndContainerFreeThemselves) {
  RefArray* array = Array_Create();
  GCArrayThing* holder = array->owner;
  EXPECT_EQ(holder->objectKind, OBJECT_KIND_ARRAY);
  EXPECT_EQ(holder->array, array);
  auto* container = new GCObjectContainer();
  EXPECT_EQ(container->objectKind, OBJECT_KIND_CONTAINER);
  EXPECT_EQ(container->set->capacity, 8);
  EXPECT_EQ(g_GCObjectTable.used, 2);
  holder->FreeObject(false);
  container->FreeObject(false);
  EXPECT_EQ(g_GCObjectTable.used, 0);
}

// ---- Weak references ------------------------------------------------------------------------------

// Nothing collects yet: a test frees the weak reference's property object with it.
void FreeWeakRef(CWeakRef* ref) {
  // The property object is reached through a member of the reference, so it has to be freed before
  // the reference that leads to it.
  QnObjectBase_FindMemberByName(ref, "ref")->pObj->FreeObject(false);
  ref->FreeObject(false);
}

void ReadRef(RValue* out, CWeakRef* ref, int32_t index) {
  // The result starts as undefined, so a read that stores nothing gives a defined value. The
  // reference is passed as the object being read, which lets the getter behind "ref" find its
  // target; an index other than kWholeValueIndex asks for an element of the property.
  RValue_InitUndefined(out);
  RValue* member = QnObjectBase_FindMemberByName(ref, "ref");
  Array_GetElement(out, member, ref, index, false, false);
}

// The link has two halves: the reference's target pointer and its entry in the target's list. The
// target uses the list when it is freed to clear the pointer, so the later read gives undefined
// and not a stale object. Indexing the property is an error whether or not the target still
// exists.
TEST_F(ObjectTableTest, WeakReferenceReadsUndefinedOnceItsTargetIsFreed) {
  QnObjectBase* target = NewStruct();
  auto* ref = new CWeakRef();
  EXPECT_STREQ(ref->className, "WeakRef");
  EXPECT_EQ(ref->objectKind, OBJECT_KIND_WEAKREF);
  ref->target = target;
  target->AddWeakRef(ref);

  RValue alive{};
  ReadRef(&alive, ref, kWholeValueIndex);
  EXPECT_EQ(alive.kind, VALUE_OBJECT);
  EXPECT_EQ(alive.pObj, target);

  target->FreeObject(false);
  EXPECT_EQ(ref->target, nullptr);
  RValue gone{};
  ReadRef(&gone, ref, kWholeValueIndex);
  EXPECT_EQ(gone.kind, VALUE_UNDEFINED);

  Error_ClearLast();
  RValue indexed{};
  ReadRef(&indexed, ref, 0);
  EXPECT_EQ(Error_LastMessage(), "trying to index a property which is not an array");
  FreeWeakRef(ref);
}

// A reference that is freed first must take itself off the target's list, or the target would
// later write into freed memory. Unregister(nullptr) does the same without freeing, and a
// reference that has already left can then be freed normally.
TEST_F(ObjectTableTest, WeakReferenceFreedFirstLeavesItsTargetsList) {
  QnObjectBase* target = NewStruct();
  auto* first = new CWeakRef();
  auto* second = new CWeakRef();
  for (CWeakRef* r : {first, second}) {
    r->target = target;
    target->AddWeakRef(r);
  }
  FreeWeakRef(first);
  ASSERT_EQ(target->weakRefCount, 1u);
  EXPECT_EQ(target->weakRefs[0], second);
  second->Unregister(nullptr);
  EXPECT_EQ(target->weakRefCount, 0u);
  FreeWeakRef(second);
  target->FreeObject(false);
}

// Many weak references to one target: the list's block is resized only now and then, so n of them
// cost O(n) in all. The allocator's usable size of the block shows each resize.
TEST_F(ObjectTableTest, WeakReferenceListGrowsGeometrically) {
  constexpr int kRefs = 1000;
  QnObjectBase* target = NewStruct();
  std::vector<CWeakRef*> refs;
  int resizes = 0;
  size_t room = 0;
  for (int i = 0; i < kRefs; ++i) {
    auto* r = new CWeakRef();
    // Unregister is given the new target before AddWeakRef puts the reference on the list, in
    // place of assigning the target by hand as the tests above do.
    r->Unregister(target);
    target->AddWeakRef(r);
    refs.push_back(r);
    // The room starts at 0, so the first allocation counts as a resize. Doubling from 1 up to 1024
    // takes 11 sizes, which leaves one to spare under the limit of 12; growing one entry at a time
    // would go far past it.
    const size_t now = MemoryManager_UsableSize(target->weakRefs);
    if (now != room) ++resizes;
    room = now;
  }
  ASSERT_EQ(target->weakRefCount, static_cast<uint32_t>(kRefs));
  EXPECT_LE(resizes, 12);  // about log2(1000); one per addition before
  for (CWeakRef* r : refs) FreeWeakRef(r);
  EXPECT_EQ(target->weakRefCount, 0u);
  target->FreeObject(false);
}

// Each reference leaves its target's list wherever it stands in it, and the others stay listed
// and can leave in turn.
TEST_F(ObjectTableTest, WeakReferencesLeaveTheListInAnyOrder) {
  // Each order lists indices into refs. The three together remove entries from the front, the back
  // and the middle of the list, where code that closes the gap is most likely to differ.
  struct Case {
    const char* name;
    std::vector<int> order;
  };
  const Case cases[] = {
      {"first to last", {0, 1, 2, 3, 4, 5}},
      {"last to first", {5, 4, 3, 2, 1, 0}},
      {"middle out", {2, 3, 1, 4, 0, 5}},
  };
  for (const Case& c : cases) {
    QnObjectBase* target = NewStruct();
    std::vector<CWeakRef*> refs;
    for (size_t i = 0; i < c.order.size(); ++i) {
      refs.push_back(new CWeakRef());
      refs.back()->Unregister(target);
      target->AddWeakRef(refs.back());
    }
    std::vector<CWeakRef*> listed = refs;
    for (int k : c.order) {
      refs[static_cast<size_t>(k)]->Unregister(nullptr);
      std::erase(listed, refs[static_cast<size_t>(k)]);
      // Both sides are sorted because only membership is promised: a removal may move another
      // entry into the gap. Comparing after each step, and not just at the end, shows which
      // removal lost or duplicated an entry.
      std::vector<CWeakRef*> left(target->weakRefs, target->weakRefs + target->weakRefCount);
      std::sort(left.begin(), left.end());
      std::vector<CWeakRef*> expected = listed;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(left, expected) << c.name << ", after " << k;
    }
    // Freeing the target clears only references still aimed at it.
    auto* late = new CWeakRef();
    late->Unregister(target);
    target->AddWeakRef(late);
    target->FreeObject(false);
    EXPECT_EQ(late->target, nullptr) << c.name;
    // The target is already gone here. These references left its list earlier, and the late one
    // was cleared when the target was freed, so freeing them does not touch the target again.
    for (CWeakRef* r : refs) FreeWeakRef(r);
    FreeWeakRef(late);
  }
}

// ---- Native classes -------------------------------------------------------------------------------

RValue* SizeGetter(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue**) {
  // The result depends on self, which shows which object the getter was run for. A constant could
  // not tell the object from its prototype.
  RValue_SetReal(result, self->varCount);
  return result;
}

// The first call creates the prototype and stores it through the pointer; the second finds it
// there and reuses it. The variable counts of 7 and 9 are different on purpose: reading through b
// must give 9, although the property itself lives on the shared prototype.
TEST_F(ObjectTableTest, NativeClassesShareOnePrototypeMadeOnFirstUse) {
  static QnObjectBase* s_prototype = nullptr;
  const NativePropertyRow rows[] = {{"objtest_size", SizeGetter, nullptr}};
  QnObjectBase* a = QnObjectBase_Alloc(7, VALUE_UNSET, OBJECT_KIND_PLAIN);
  QnObjectBase* b = QnObjectBase_Alloc(9, VALUE_UNSET, OBJECT_KIND_PLAIN);
  a->SetupNativeClass(&s_prototype, "Gadget", "GadgetPrototype", rows, 1);
  QnObjectBase* made = s_prototype;
  b->SetupNativeClass(&s_prototype, "Gadget", "GadgetPrototype", rows, 1);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(s_prototype, made);
  EXPECT_EQ(a->prototype, made);
  EXPECT_EQ(b->prototype, made);
  EXPECT_STREQ(a->className, "Gadget");
  EXPECT_STREQ(made->className, "GadgetPrototype");
  EXPECT_EQ(made->objectKind, OBJECT_KIND_PROTOTYPE);
  EXPECT_NE(a->getOwnProperty, nullptr);

  RValue* size = b->GetMemberRef(Variable_GetIdForName("objtest_size"));
  EXPECT_EQ(size->val, 9.0);  // the getter runs with the object that was read
  Nursery_Reset();
  a->FreeObject(false);
  b->FreeObject(false);
}

// ---- Callable test --------------------------------------------------------------------------------

TEST_F(ObjectTableTest, CallableValues) {
  int32_t savedFunctions = g_FunctionCount;
  int32_t savedScripts = g_ScriptCount;
  g_FunctionCount = 10;
  g_ScriptCount = 3;
  QnObjectBase* method = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_SCRIPTREF);
  QnObjectBase* plain = NewStruct();
  RValue methodValue{}, plainValue{}, builtin{}, builtinInt{}, script{}, missingScript{}, tooHigh{}, text{}, scriptRef{};
  RValue_InitObject(&methodValue, method);
  RValue_InitObject(&plainValue, plain);
  RValue_InitReal(&builtin, 4.0);
  builtinInt.kind = VALUE_INT32;
  builtinInt.v32 = 9;
  RValue_InitReal(&script, 100002.0);
  RValue_InitReal(&missingScript, 100003.0);
  RValue_InitReal(&tooHigh, 10.0);
  // The text "4" would be a valid function id as a number, but strings are not converted for this
  // test, so it is not callable.
  RValue_InitStringCopy(&text, "4");
  scriptRef.kind = VALUE_REF;
  // The upper 32 bits carry the reference's type and the lower 32 its index. Here the index is
  // 100001, a script id within the range, so the reference counts as callable.
  scriptRef.v64 = static_cast<int64_t>((uint64_t{0x1000005} << 32) | 100001u);
  EXPECT_TRUE(RValue_IsCallable(&methodValue));
  EXPECT_FALSE(RValue_IsCallable(&plainValue));
  EXPECT_TRUE(RValue_IsCallable(&builtin));
  EXPECT_TRUE(RValue_IsCallable(&builtinInt));
  EXPECT_TRUE(RValue_IsCallable(&script));
  EXPECT_TRUE(RValue_IsCallable(&scriptRef));
  EXPECT_FALSE(RValue_IsCallable(&missingScript));
  EXPECT_FALSE(RValue_IsCallable(&tooHigh));
  EXPECT_FALSE(RValue_IsCallable(&text));
  RValue_Free(&text);
  method->FreeObject(false);
  plain->FreeObject(false);
  // Both counts go back to their former values, since other code looks up functions and scripts by
  // them.
  g_FunctionCount = savedFunctions;
  g_ScriptCount = savedScripts;
}

}  // namespace

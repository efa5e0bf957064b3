// room_add, room_duplicate and room_assign with each of their allocations refused in turn: the
// refused call lists no room, the room table stays whole (every listed room has its name), and the
// same call afterwards makes a room that reads back under its own name.
#include <gtest/gtest.h>

#include <string>

#include "Files/Code/RValue_Convert.h"
#include "Files/Function/Function_Room.h"
#include "Files/Room/Room.h"
#include "Platform/MemoryManager.h"
#include "builtins/BuiltinTestKit.h"

namespace {

// A script's call of the built-in, the allocation after `allowed` refused; true when the refusal
// was met.
bool CallRefused(BuiltinFunction body, BuiltinCall& call, int64_t allowed) {
  MemoryManager_RefuseOnThisThreadAfter(allowed);
  try {
    Function_CallBody(body, call.result, nullptr, nullptr, call.Count(), call.Args());
  } catch (...) {
  }
  const bool came = !MemoryManager_RefusalPending();
  MemoryManager_RefuseOnThisThreadAfter(-1);
  return came;
}

int32_t RoomOf(const RValue& r) { return static_cast<int32_t>(RValue_ToReal(&r)); }

std::string NameOf(int32_t room) {
  BuiltinCall name;
  name.Real(room);
  return ResultText(name.Run(F_RoomGetName));
}

class RoomTableRefusal : public BuiltinTest {
 protected:
  void SetUp() override {
    BuiltinTest::SetUp();
    FreshTable(2);
  }
  void TearDown() override { Room_FreeAll(); }

  // A table of n rooms named "room_<i>".
  static void FreshTable(int32_t n) {
    Room_FreeAll();
    for (int32_t i = 0; i < n; ++i) Room_AddTemplate(new CRoom, ("room_" + std::to_string(i)).c_str());
  }

  // Every listed room reads back under the name its record holds.
  static void ExpectTableWhole(int64_t refused) {
    for (int32_t i = 0; i < Room_Count(); ++i) {
      ASSERT_TRUE(Room_Exists(i)) << "after refusal " << refused;
      EXPECT_EQ(NameOf(i), Room_Get(i)->name) << "room " << i << " after refusal " << refused;
      ASSERT_EQ(Room_Get(i)->index, i) << "after refusal " << refused;
    }
  }
};

// The table grows one room at a time, and at each size every allocation of the call is refused in
// turn: the lists are full together at some sizes, where the call must grow each of them.
TEST_F(RoomTableRefusal, RefusedAddOrDuplicateListsNothingAndTheNextCallNamesItsRoom) {
  struct Case {
    const char* name;
    BuiltinFunction body;
    bool withSource;
  };
  for (const Case& c : {Case{"room_add", F_RoomAdd, false}, Case{"room_duplicate", F_RoomDuplicate, true}}) {
    SCOPED_TRACE(c.name);
    FreshTable(1);
    for (int32_t rooms = 1; rooms <= 130; ++rooms) {
      ASSERT_EQ(Room_Count(), rooms);
      int64_t refused = 0;
      // The call that meets no refusal is the one that adds the room.
      for (;; ++refused) {
        BuiltinCall call;
        if (c.withSource) call.Real(0);
        if (!CallRefused(c.body, call, refused)) break;
        ASSERT_EQ(Room_Count(), rooms) << "a refused call listed a room, refusal " << refused;
        ASSERT_NO_FATAL_FAILURE(ExpectTableWhole(refused));
      }
      ASSERT_GT(refused, 0);
      EXPECT_EQ(NameOf(rooms), "__newroom" + std::to_string(rooms));
      ASSERT_NO_FATAL_FAILURE(ExpectTableWhole(refused));
    }
  }
}

TEST_F(RoomTableRefusal, RefusedAssignKeepsTheSlotsRoom) {
  Room_Get(1)->width = 1234;
  Room_Get(0)->width = 99;
  int64_t refused = 0;
  for (;; ++refused) {
    BuiltinCall call;
    call.Real(1).Real(0);
    if (!CallRefused(F_RoomAssign, call, refused)) break;
    ASSERT_NO_FATAL_FAILURE(ExpectTableWhole(refused));
    EXPECT_EQ(Room_Get(1)->width, 1234) << "after refusal " << refused;
  }
  EXPECT_GT(refused, 0);
  EXPECT_EQ(Room_Get(1)->width, 99);
  EXPECT_EQ(NameOf(1), "room_1");
}

}  // namespace

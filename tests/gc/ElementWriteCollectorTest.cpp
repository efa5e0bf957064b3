// The engine's element writes into an object made before an old cycle, made between the cycle's
// steps: each write makes a new array record inside a member or an element of that object. While
// the cycle marks over many steps, the young collections nested between its slices find new
// records only through the objects their stores were reported against, so every record made
// meanwhile must still be held once the cycle and the young collections after it are over. A
// record freed while held is dropped again when its holder dies: the sanitizer build stops there.
#include <string>
#include <unordered_set>
#include <vector>

#include "Files/Code/Code_VariableAccess.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Variable.h"
#include "gc/GCFixture.h"

namespace {
constexpr int kLiveStructs = 5000;
constexpr int32_t kGridLength = 4096;

class ElementWriteCollector;

struct ElementWriteCase {
  const char* what;
  // Makes a new record inside self at step k and answers the value that holds it.
  const RValue* (*write)(ElementWriteCollector* t, QnObjectBase* self, int k);
};

class ElementWriteCollector : public GCFixture, public ::testing::WithParamInterface<ElementWriteCase> {
 protected:
  void SetUp() override {
    GCFixture::SetUp();
    ChainLiveStructs(kLiveStructs);
    self_ = NewStruct();
    Store(global_, "player", self_);
    // self.grid: an array of numbers made before the cycle, whose elements become rows.
    QnObjectBase_FindOrAllocMemberByName(self_, "grid");
    GC_PushRoot(self_);
    Grid()->GetArrayForWrite(kGridLength - 1);
    GC_PopRoots(1);
  }

 public:
  RValue* Grid() { return QnObjectBase_FindMemberByName(self_, "grid"); }

  // A member of self that holds a number: the write of step k turns it into an array.
  int32_t NumberMember(int k) {
    const int32_t id = Variable_GetIdForName(("elementWriteTest" + std::to_string(k)).c_str());
    RValue* member = QnObjectBase_FindOrAllocOwnMember(self_, id);
    RValue_Free(member);
    RValue_InitReal(member, k);
    return id;
  }

  static const QnObjectBase* HolderOf(const RValue* value) {
    EXPECT_EQ(RValue_Kind(value), VALUE_ARRAY);
    return value->pRefArray->owner;
  }

 protected:
  QnObjectBase* self_ = nullptr;
};

const ElementWriteCase kElementWrites[] = {
    {"WriteReferenceToAMemberHoldingANumber",
     [](ElementWriteCollector* t, QnObjectBase* self, int k) -> const RValue* {
       const int32_t id = t->NumberMember(k);
       RValue reference;
       RValue_InitUndefined(&reference);
       Variable_GetValue(self, id, 0, &reference, true, false);
       g_ArrayIndexError.set = 0;
       return self->FindOwnMember(id);
     }},
    {"WriteReferenceToAnElementHoldingANumber",
     [](ElementWriteCollector* t, QnObjectBase* self, int k) -> const RValue* {
       RValue reference;
       RValue_InitUndefined(&reference);
       Variable_GetValue(self, Variable_GetIdForName("grid"), k, &reference, true, true);
       return &t->Grid()->pRefArray->items[k];
     }},
    {"IndexedStoreIntoAMemberHoldingANumber",
     [](ElementWriteCollector* t, QnObjectBase* self, int k) -> const RValue* {
       const int32_t id = t->NumberMember(k);
       RValue value;
       RValue_InitReal(&value, 0.5);
       Variable_SetValue(self, id, 1, &value);
       return self->FindOwnMember(id);
     }},
    {"ArraySet2DIntoAnElementHoldingANumber",
     [](ElementWriteCollector* t, QnObjectBase* self, int k) -> const RValue* {
       RValue args[4];
       RValue_CopyConstruct(&args[0], t->Grid());
       RValue_InitReal(&args[1], k);
       RValue_InitReal(&args[2], 0);
       RValue_InitReal(&args[3], 0.5);
       RValue result;
       RValue_InitUndefined(&result);
       F_array_set_2D(result, self, nullptr, 4, args);
       for (RValue& a : args) RValue_Free(&a);
       return &t->Grid()->pRefArray->items[k];
     }},
    {"StructSetOfANewArray",
     [](ElementWriteCollector*, QnObjectBase* self, int k) -> const RValue* {
       const std::string name = "elementWriteTest" + std::to_string(k);
       RValue args[3];
       RValue_InitObject(&args[0], self);
       RValue_InitStringCopy(&args[1], name.c_str());
       ElementWriteCollector::InitNewArray(&args[2]);
       RValue result;
       RValue_InitUndefined(&result);
       F_StructSet(result, self, nullptr, 3, args);
       for (RValue& a : args) RValue_Free(&a);
       return QnObjectBase_FindMemberByName(self, name.c_str());
     }},
    {"ArrayPushOfANewArray",
     [](ElementWriteCollector* t, QnObjectBase* self, int) -> const RValue* {
       RValue args[2];
       RValue_CopyConstruct(&args[0], t->Grid());
       ElementWriteCollector::InitNewArray(&args[1]);
       RValue result;
       RValue_InitUndefined(&result);
       F_array_push(result, self, nullptr, 2, args);
       for (RValue& a : args) RValue_Free(&a);
       const RefArray* grid = t->Grid()->pRefArray;
       return &grid->items[grid->length - 1];
     }},
    {"IndexedStoreIntoARecordSharedWithAnotherOwner",
     [](ElementWriteCollector* t, QnObjectBase* self, int k) -> const RValue* {
       const int32_t id = t->NumberMember(k);
       RValue shared;
       ElementWriteCollector::InitNewArray(&shared);
       Variable_SetValue(self, id, kWholeValueIndex, &shared);
       // Written under another owner stamp while the caller still shares it: the member gets a clone.
       const int64_t savedStamp = g_ArrayOwnerStamp;
       g_ArrayOwnerStamp = savedStamp + 1;
       RValue value;
       RValue_InitReal(&value, 0.5);
       Variable_SetValue(self, id, 0, &value);
       g_ArrayOwnerStamp = savedStamp;
       EXPECT_NE(self->FindOwnMember(id)->pRefArray, shared.pRefArray) << "the write was not made to a clone";
       RValue_Free(&shared);
       return self->FindOwnMember(id);
     }},
};

TEST_P(ElementWriteCollector, RecordsMadeInsideAnOlderObjectOutliveNestedYoungCollections) {
  g_GCThreadSwitch = false;
  ExpectWritesOutliveAnOldCycle([&](int k) { return HolderOf(GetParam().write(this, self_, k)); }, kGridLength);
}

INSTANTIATE_TEST_SUITE_P(EnginePaths, ElementWriteCollector, ::testing::ValuesIn(kElementWrites),
                         [](const ::testing::TestParamInfo<ElementWriteCase>& info) { return std::string(info.param.what); });
}  // namespace

// Built-ins that make a new container out of existing values, called while an old cycle marks over
// many steps. The old marking never scans objects made during it, so a value stored into a new
// result is kept only if the store itself marks it: here the value's one other holder drops it
// before the holder is scanned, and the value must still be alive (and still the one the result
// names) once the cycle and two young collections are over. A value freed while held is read again
// when the result dies: the sanitizer build stops there.
#include <string>

#include "Files/Code/Code_Method.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Function/Function_Array.h"
#include "gc/GCFixture.h"

namespace {
constexpr int kNewContainerChain = 5000;

QnObjectBase* g_heldStruct = nullptr;  // what the callbacks of a case answer or look at

RValue* SetBoolResult(RValue* result, bool truth) {
  RValue_Free(result);
  RValue_InitBool(result, truth ? 1 : 0);
  result->flags = 0;
  return result;
}
RValue* vls_Script_keep(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue**) { return SetBoolResult(result, true); }
RValue* vls_Script_same(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue** args) {
  RValue_Assign(result, args[0]);
  return result;
}
RValue* vls_Script_held(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue**) {
  RValue_Free(result);
  RValue_InitObject(result, g_heldStruct);
  result->flags = 0;
  return result;
}

// The arguments of one call: values borrowed as a script's stack holds them (no count taken, no
// store reported), so that only the built-in's own stores can keep what it copies.
struct Args {
  static constexpr int kMost = 6;
  RValue v[kMost] = {};
  int n = 0;
  void push_back(const RValue& r) { RValue_CopyBits(&v[n++], &r); }
  Args& Borrow(const RValue* value) {
    RValue r;
    RValue_CopyBits(&r, value);
    push_back(r);
    return *this;
  }
  Args& Real(double d) {
    RValue r;
    RValue_InitReal(&r, d);
    r.flags = 0;
    push_back(r);
    return *this;
  }
  Args& NewArray() {
    RValue r;
    GCFixture::InitNewArray(&r);
    push_back(r);
    return *this;
  }
  Args& Function(ScriptFunction entry) {
    auto* f = new CScriptRef();
    f->compiledEntry = entry;
    RValue r;
    RValue_InitObject(&r, f);
    r.flags = 0;
    push_back(r);
    return *this;
  }
};

using Builtin = void (*)(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);

struct NewContainerCase {
  const char* what;
  // Makes the call's arguments from the struct and from an array that holds it; answers which
  // argument (if any) is the result array that the built-in fills in place.
  int (*args)(Args& a, const RValue* x, const RValue* heldIn);
  Builtin call;
};

const NewContainerCase kNewContainers[] = {
    {"ArrayCreate", [](Args& a, const RValue* x, const RValue*) { return a.Real(3).Borrow(x), -1; }, F_array_create},
    {"ArrayConcat", [](Args& a, const RValue*, const RValue* held) { return a.Borrow(held).NewArray(), -1; }, F_array_concat},
    {"ArrayCopyIntoANewArray",
     [](Args& a, const RValue*, const RValue* held) { return a.NewArray().Real(0).Borrow(held).Real(0).Real(1), 0; },
     F_array_copy},
    {"ArrayShuffle", [](Args& a, const RValue*, const RValue* held) { return a.Borrow(held), -1; }, F_array_shuffle},
    {"ArrayReverse", [](Args& a, const RValue*, const RValue* held) { return a.Borrow(held), -1; }, F_array_reverse},
    {"ArrayUnique", [](Args& a, const RValue*, const RValue* held) { return a.Borrow(held), -1; }, F_array_unique},
    {"ArrayUnion", [](Args& a, const RValue*, const RValue* held) { return a.Borrow(held).NewArray(), -1; }, F_array_union},
    {"ArrayIntersection", [](Args& a, const RValue*, const RValue* held) { return a.Borrow(held).Borrow(held), -1; },
     F_array_intersection},
    {"ArrayFilter", [](Args& a, const RValue*, const RValue* held) { return a.Borrow(held).Function(vls_Script_keep), -1; },
     F_array_filter},
    {"ArrayCopyWhile",
     [](Args& a, const RValue*, const RValue* held) { return a.Borrow(held).Function(vls_Script_keep), -1; },
     F_array_copy_while},
    {"ArrayMap", [](Args& a, const RValue*, const RValue* held) { return a.Borrow(held).Function(vls_Script_same), -1; },
     F_array_map},
    {"ArrayCreateExt", [](Args& a, const RValue*, const RValue*) { return a.Real(2).Function(vls_Script_held), -1; },
     F_array_create_ext},
};

class NewContainerCollector : public GCMethodFixture, public ::testing::WithParamInterface<NewContainerCase> {
 protected:
  void SetUp() override {
    GCMethodFixture::SetUp();
    // The chain's end holds the struct twice: itself, and in an array.
    holder_ = ChainLiveStructs(kNewContainerChain);
    x_ = NewStruct();
    g_heldStruct = x_;
    RValue tag;
    RValue_InitReal(&tag, 42);
    tag.flags = 0;
    RValue_Assign(QnObjectBase_FindOrAllocMemberByName(x_, "tag"), &tag);
    Store(holder_, "x", x_);
    RValue xv;
    RValue_InitObject(&xv, x_);
    xv.flags = 0;
    GC_PushRoot(holder_);
    Array_SetElement(QnObjectBase_FindOrAllocMemberByName(holder_, "a"), &xv, holder_, 0);
    GC_PopRoots(1);
  }
  void TearDown() override {
    g_heldStruct = nullptr;
    GCMethodFixture::TearDown();
  }

  // Whether the value is (or holds, one array level down) the struct.
  bool Names(const RValue* v) const {
    if (RValue_Kind(v) == VALUE_OBJECT) return v->pObj == x_;
    if (RValue_Kind(v) != VALUE_ARRAY || v->pRefArray == nullptr) return false;
    for (int32_t i = 0; i < v->pRefArray->length; ++i) {
      const RValue* e = &v->pRefArray->items[i];
      if (RValue_Kind(e) == VALUE_OBJECT && e->pObj == x_) return true;
    }
    return false;
  }

  QnObjectBase* holder_ = nullptr;
  QnObjectBase* x_ = nullptr;
};

TEST_P(NewContainerCollector, AValueStoredIntoANewResultOutlivesItsOldHolder) {
  g_GCTargetFrameTime = 1;
  g_GCNextGeneration = 2;
  GC_Collect(-1);
  ASSERT_EQ(g_GCState, GC_STATE_MARKING) << "the old cycle's marking fitted in one step";
  ASSERT_NE(holder_->markStamp, g_GCCollectionStamp) << "the holder was scanned before the call";

  RValue xv;
  RValue_InitObject(&xv, x_);
  xv.flags = 0;
  Args args;
  const int inPlace = GetParam().args(args, &xv, QnObjectBase_FindMemberByName(holder_, "a"));
  RValue result;
  RValue_InitUndefined(&result);
  result.flags = 0;
  GetParam().call(result, nullptr, nullptr, args.n, args.v);
  const RValue* made = inPlace >= 0 ? &args.v[inPlace] : &result;
  ASSERT_TRUE(Names(made)) << "the built-in did not put the struct into its result";
  Store(global_, "kept", nullptr);
  GC_PushRoot(global_);
  RValue_Assign(QnObjectBase_FindOrAllocMemberByName(global_, "kept"), made);
  GC_PopRoots(1);
  RValue_Free(&result);
  // The old holder lets go of the struct and of the array before the cycle reaches it.
  Store(holder_, "x", nullptr);
  Store(holder_, "a", nullptr);

  for (int64_t steps = 0; g_GCState == GC_STATE_MARKING; ++steps) {
    ASSERT_LT(steps, kOldCycleMostSteps) << "the old cycle never ended";
    GC_Collect(-1);
  }
  GC_Collect(0);
  GC_Collect(0);
  GC_DrainDeferredFrees();
  ASSERT_TRUE(LiveObjects().count(x_) != 0) << "the struct was freed while the new result held it";
  EXPECT_TRUE(Names(QnObjectBase_FindMemberByName(global_, "kept")));
  EXPECT_EQ(QnObjectBase_FindMemberByName(x_, "tag")->val, 42);
}

INSTANTIATE_TEST_SUITE_P(Builtins, NewContainerCollector, ::testing::ValuesIn(kNewContainers),
                         [](const ::testing::TestParamInfo<NewContainerCase>& info) { return std::string(info.param.what); });
}  // namespace

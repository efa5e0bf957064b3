// Stores into a holder that is older than what it stores: an effect's parameters and an arguments
// object's elements. The holder lives in generation 2 and the value is made after it, in generation
// 0, with nothing on the root stack (as when compiled event code calls the built-in). A young
// collection finds the value only through the remembered set, so it survives only if the store
// was reported against the holder itself; a value freed while held is read again when its holder
// dies, where the sanitizer build and the heap check stop.
#include <string>

#include "Files/Function/Function_Array.h"
#include "Files/Particle/Effect_Manager.h"
#include "gc/GCFixture.h"

namespace {
constexpr int32_t kOlderGeneration = 2;

// The effect's description: a four-float colour and a one-value parameter.
const EffectInfo* ProbeEffectInfo() {
  static const EffectInfo* info = [] {
    auto* i = new EffectInfo();
    i->name = i->displayName = "effect_probe";
    i->hasName = true;
    i->kind = kEffectKindScript;
    EffectParam colour;
    colour.name = "g_Colour";
    colour.kind = kEffectParamFloat;
    colour.elements = 4;
    EffectParam object = colour;
    object.name = "g_Object";
    object.elements = 1;
    i->params = {colour, object};
    return i;
  }();
  return info;
}

class YoungStoreCollector : public GCMethodFixture {
 protected:

  // An effect around a struct host, both in the older generation and held by the global object.
  EffectInstance* OlderEffect() {
    const int32_t saved = g_GCCurrentGeneration;
    g_GCCurrentGeneration = kOlderGeneration;
    QnObjectBase* host = NewStruct();
    GC_PushRoot(host);
    auto* fx = new EffectInstance(host, ProbeEffectInfo());
    GC_PopRoots(1);
    g_GCCurrentGeneration = saved;
    Store(global_, "fx", fx);
    return fx;
  }

  // A new array [x] in the current generation, held only by the returned value.
  static void ArrayOf(RValue* out, QnObjectBase* x) {
    InitNewArray(out);
    RValue xv;
    RValue_InitObject(&xv, x);
    xv.flags = 0;
    GC_PushRoot(out->pRefArray->owner);
    Array_SetElement(out, &xv, nullptr, 0);
    GC_PopRoots(1);
  }

  // Two young collections, then whether the array held in the slot (if any) and every element it
  // names are still in the table.
  static ::testing::AssertionResult SurvivesYoungCollections(QnObjectBase* holder, const char* member) {
    GC_Collect(0);
    GC_Collect(0);
    GC_WaitForThread();
    GC_DrainDeferredFrees();
    const RValue* slot = QnObjectBase_FindMemberByName(holder, member);
    if (slot == nullptr || RValue_Kind(slot) != VALUE_ARRAY) return ::testing::AssertionFailure() << "no array held";
    const std::unordered_set<const QnObjectBase*> live = LiveObjects();
    if (live.count(slot->pRefArray->owner) == 0) return ::testing::AssertionFailure() << "the array was freed while held";
    for (int32_t i = 0; i < slot->pRefArray->length; ++i) {
      const RValue* e = &slot->pRefArray->items[i];
      if (RValue_Kind(e) == VALUE_OBJECT && live.count(e->pObj) == 0) {
        return ::testing::AssertionFailure() << "element " << i << " was freed while held";
      }
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_F(YoungStoreCollector, EffectParametersKeepAYoungArrayInAnOlderHost) {
  struct Row {
    const char* what;
    void (*store)(EffectInstance* fx, const RValue* array);
  };
  const Row rows[] = {
      {"SetParameter", [](EffectInstance* fx, const RValue* array) { fx->SetParameter("g_Colour", array); }},
      {"SetParameters",
       [](EffectInstance* fx, const RValue* array) {
         QnObjectBase* values = NewStruct();
         GC_PushRoot(values);
         RValue_AssignIn(values, QnObjectBase_FindOrAllocMemberByName(values, "g_Colour"), array);
         fx->SetParameters(values);
         GC_PopRoots(1);
       }},
      {"SetParameterRaw",
       [](EffectInstance* fx, const RValue*) {
         const float numbers[4] = {1, 0, 0, 1};
         fx->SetParameterRaw("g_Colour", kEffectParamFloat, 4, numbers, nullptr);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EffectInstance* fx = OlderEffect();
    RValue array;
    ArrayOf(&array, NewStruct());
    row.store(fx, &array);
    RValue_Free(&array);
    EXPECT_TRUE(SurvivesYoungCollections(fx->Host(), "g_Colour"));
    Store(global_, "fx", nullptr);
  }
}

TEST_F(YoungStoreCollector, ArgumentsKeepAYoungArrayPutIntoAnOlderElement) {
  const int32_t saved = g_GCCurrentGeneration;
  g_GCCurrentGeneration = kOlderGeneration;
  auto* function = new CScriptRef();
  Store(global_, "function", function);
  RValue zero;
  RValue_InitReal(&zero, 0);
  zero.flags = 0;
  RValue arguments;
  Arguments_Create(&arguments, function, 1, &zero, true);
  GC_PushRoot(global_);
  RValue_AssignIn(global_, QnObjectBase_FindOrAllocMemberByName(global_, "arguments"), &arguments);
  GC_PopRoots(1);
  g_GCCurrentGeneration = saved;

  RValue array;
  ArrayOf(&array, NewStruct());
  Arguments_Put(arguments.pObj, &array, "0", false);
  RValue_Free(&array);
  RValue_Free(&arguments);
  GC_Collect(0);
  GC_Collect(0);
  GC_WaitForThread();
  GC_DrainDeferredFrees();
  // Read back through the arguments object as a script would (a borrowed copy of the bits).
  QnObjectBase* object = QnObjectBase_FindMemberByName(global_, "arguments")->pObj;
  RValue element;
  object->getOwnProperty(object, &element, "0");
  ASSERT_EQ(RValue_Kind(&element), VALUE_ARRAY);
  EXPECT_TRUE(LiveObjects().count(element.pRefArray->owner) != 0) << "the array was freed while held";
}
}  // namespace

// Engine code building structs: plain structs, the member setters, and the guarded member read.
#include <gtest/gtest.h>

#include <cstring>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/Struct.h"
#include "StructTestKit.h"

namespace {

// Builds structs through the engine's own calls and checks what those leave behind: prototype,
// member slots, flags, string reference counts and garbage collector state. Most tests start from
// NewPlain, which allocates a plain object and has Struct_InitPlain finish it, then add members by
// name or by variable id and inspect the returned slot. The prototype root, the root container and
// the highest released generation are globals shared by the whole process. Tests that overwrite
// the collector globals therefore reset them before they end.
QnObjectBase* NewPlain() {
  QnObjectBase* s = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Struct_InitPlain(s);
  return s;
}

TEST(StructBuild, PlainStructsShareOneRoot) {
  QnObjectBase* a = NewPlain();
  // The root is read only after the first NewPlain, since that call makes it when no earlier test
  // has.
  QnObjectBase* root = g_PlainStructRoot;
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->className, "___struct___");
  EXPECT_EQ(root->objectKind, OBJECT_KIND_PROTOTYPE);
  EXPECT_EQ(root->prototype, nullptr);
  RValue* toString = root->FindOwnMember(Id("toString"));
  ASSERT_NE(toString, nullptr);
  EXPECT_EQ(toString->flags, static_cast<uint32_t>(kPropConfigurable | kPropWritable));
  QnObjectBase* b = NewPlain();
  EXPECT_EQ(a->prototype, root);
  EXPECT_EQ(b->prototype, root);
  EXPECT_EQ(g_PlainStructRoot, root);
  EXPECT_STREQ(a->className, "Object");
  EXPECT_TRUE(QnObjectBase_IsExtensible(a));
  EXPECT_EQ(a->defineOwnProperty, JS_DefaultDefineOwnProperty);
}

TEST(StructBuild, SettersStoreTheirKindPayloadAndFlags) {
  QnObjectBase* s = NewPlain();
  int native = 0;
  struct Case {
    const char* name;
    RValue* member;
    uint32_t kind;
  };
  // The flags passed run 1 to 7 and then 0, which the loop below relies on, so a new row has to
  // continue that sequence. The bool input 0x102 has 2 as its low byte, and the ref packs
  // 0x2000001 into the upper 32 bits and 4 into the lower.
  const Case cases[] = {
      {"int", s->AddIntByName("sb_int", 3, 1), VALUE_REAL},
      {"real", s->AddRealByName("sb_real", 2.5, 2), VALUE_REAL},
      {"int64", s->AddInt64ByName("sb_int64", INT64_C(1) << 40, 3), VALUE_INT64},
      {"bool", s->AddBoolByName("sb_bool", 0x102, 4), VALUE_BOOL},
      {"string", s->AddStringByName("sb_string", "abc", 5), VALUE_STRING},
      {"object", s->AddObjectByName("sb_object", s, 6), VALUE_OBJECT},
      {"ref", s->AddRefByName("sb_ref", (INT64_C(0x2000001) << 32) | 4, 7), VALUE_REF},
      {"ptr", s->AddPtrByName("sb_ptr", &native, 0), VALUE_PTR},
  };
  uint32_t flags = 1;
  for (const Case& c : cases) {
    ASSERT_NE(c.member, nullptr) << c.name;
    EXPECT_EQ(RValue_Kind(c.member), c.kind) << c.name;
    // The counter starts at 1, so the eighth row compares with 8 % 8 = 0, the value given to the
    // pointer.
    EXPECT_EQ(c.member->flags, flags++ % 8) << c.name;
  }
  // AddIntByName stores its integer as a real, so the 3 is read back through val.
  EXPECT_EQ(cases[0].member->val, 3.0);
  EXPECT_EQ(cases[2].member->v64, INT64_C(1) << 40);
  EXPECT_EQ(cases[3].member->val, 2.0);  // the low byte only
  EXPECT_STREQ(cases[4].member->pRefString->text, "abc");
  EXPECT_EQ(cases[5].member->pObj, s);
  EXPECT_EQ(cases[6].member->v32, 4);
  EXPECT_EQ(cases[7].member->ptr, &native);
  // Setting again replaces the value in the same slot.
  EXPECT_EQ(s->AddStringByName("sb_string", "xyz", 7), cases[4].member);
  EXPECT_STREQ(cases[4].member->pRefString->text, "xyz");
}

TEST(StructBuild, EverySetterRefusesANonExtensibleObject) {
  QnObjectBase* s = NewPlain();
  // Clears just the extensible bit and leaves the object's other flags as they were.
  s->flags &= ~kObjectExtensible;
  RValue v{};
  RValue_InitReal(&v, 1);
  const int32_t id = Id("sb_refused");
  EXPECT_EQ(s->AddRValue(id, &v, 7), nullptr);
  EXPECT_EQ(s->AddInt(id, 1, 7), nullptr);
  EXPECT_EQ(s->AddReal(id, 1, 7), nullptr);
  EXPECT_EQ(s->AddInt64(id, 1, 7), nullptr);
  EXPECT_EQ(s->AddBool(id, 1, 7), nullptr);
  EXPECT_EQ(s->AddString(id, "x", 7), nullptr);
  EXPECT_EQ(s->AddObject(id, s, 7), nullptr);
  EXPECT_EQ(s->AddRef(id, 1, 7), nullptr);
  EXPECT_EQ(s->AddPtrByName("sb_refused", nullptr, 7), nullptr);
  // This name must not be passed to Id anywhere, because the last check expects it to have no
  // variable id. It shows that the refusal comes before the name is registered.
  EXPECT_EQ(s->AddStringByName("sb_refused_never_named", "x", 7), nullptr);
  // A refused setter does not even create the member map.
  EXPECT_EQ(s->members, nullptr);
  EXPECT_EQ(Variable_FindId("sb_refused_never_named"), -1);
}

TEST(StructBuild, AddRValueSharesTheStringAndTakesTheGivenFlags) {
  QnObjectBase* s = NewPlain();
  RValue text{};
  RValue_InitStringCopy(&text, "shared");
  // The source is writable and the call passes enumerable, so the flag check can tell which of the
  // two ends up in the member.
  text.flags = kPropWritable;
  RValue* member = s->AddRValue(Id("sb_shared"), &text, kPropEnumerable);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->pRefString, text.pRefString);
  // One reference belongs to text and one to the member, both on the same string record.
  EXPECT_EQ(text.pRefString->count, 2);
  EXPECT_EQ(member->flags, kPropEnumerable);
  // Replacing it drops the member's reference again.
  RValue one{};
  RValue_InitReal(&one, 1);
  s->AddRValue(Id("sb_shared"), &one, 0);
  EXPECT_EQ(text.pRefString->count, 1);
  // The count is back at 1 here, so this gives up the last reference.
  RValue_Free(&text);
}

TEST(StructBuild, UndefinedOverAnObjectRaisesTheReleasedGeneration) {
  QnObjectBase* s = NewPlain();
  QnObjectBase* old = NewPlain();
  old->generation = 3;
  s->AddObject(Id("sb_old"), old, 7);
  // Starts below the old struct's generation of 3, so the later check passes only if the overwrite
  // itself raises the mark.
  g_GCHighestReleasedGeneration = -1;
  RValue undefined{};
  RValue_InitUndefined(&undefined);
  s->AddRValue(Id("sb_old"), &undefined, 7);
  EXPECT_GE(g_GCHighestReleasedGeneration, 3);
  EXPECT_EQ(RValue_Kind(s->FindOwnMember(Id("sb_old"))), VALUE_UNDEFINED);
  // Puts the object's generation and the global mark back, so that later tests do not see a
  // released generation of 3.
  old->generation = 0;
  g_GCHighestReleasedGeneration = -1;
}

TEST(StructBuild, TryGetMemberNeverMakesMembers) {
  QnObjectBase* s = NewPlain();
  s->AddRealByName("sb_here", 1, 7);
  // Creates the member in its unset state. It counts as a member of the map, yet
  // Struct_TryGetMember must report it as not found.
  s->GetOwnMemberRef(Id("sb_unset"));
  // Starts at neither 0 nor 1, so the first check proves that found is written even when the
  // object is null.
  int found = -1;
  EXPECT_EQ(Struct_TryGetMember(nullptr, "sb_here", &found), nullptr);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(Struct_TryGetMember(s, "sb_missing_name", &found), nullptr);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(Struct_TryGetMember(s, "sb_unset", &found), nullptr);
  EXPECT_EQ(found, 0);
  RValue* here = Struct_TryGetMember(s, "sb_here", &found);
  ASSERT_NE(here, nullptr);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(here->val, 1.0);
  // The two are sb_here and sb_unset. The lookup of sb_missing_name added nothing.
  EXPECT_EQ(s->members->count, 2);
}

TEST(StructBuild, CopyRefPartTakesAReferenceWithoutReleasing) {
  RValue source{};
  RValue_InitStringCopy(&source, "ref");
  RValue destination{};
  // The kind is set by hand and the string pointer is still null, so there is no earlier reference
  // to release. After the call both values hold the string, and each needs its own free.
  destination.kind = VALUE_STRING;
  Instance_CopyRefPart(&destination, &source);
  EXPECT_EQ(destination.pRefString, source.pRefString);
  EXPECT_EQ(source.pRefString->count, 2);
  RValue_Free(&destination);
  RValue_Free(&source);
}

}  // namespace

namespace {

TEST(StructBuild, SharedRootsMadeBeforeTheRootContainerAreRootedOnNextUse) {
  NewPlain();
  Kit_NewStruct();  // both shared roots exist now, whatever ran before
  GCObjectContainer* saved = g_GCRootContainer;
  // A new container knows neither root, so the checks below succeed only if the second pair of
  // calls adds them.
  auto* container = new GCObjectContainer();
  g_GCRootContainer = container;
  NewPlain();
  Kit_NewStruct();
  EXPECT_TRUE(ObjectSet_Contains(container->set, g_PlainStructRoot));
  EXPECT_TRUE(ObjectSet_Contains(container->set, g_StructPrototype));
  // The global goes back to the saved container first, so it never points at the one being freed.
  g_GCRootContainer = saved;
  container->FreeObject(false);
}

}  // namespace

// Compiled `with` blocks: which instances the body visits, in what order, and with what self and
// other.
#include "AccessTestKit.h"

#include "Files/Code/Code_With.h"

namespace access_test {
namespace {

// The compiled shape of `with (target) { body }`; answers the selves the body ran with.
std::vector<QnObjectBase*> RunWith(const RValue* target, QnObjectBase* self, QnObjectBase* other,
                                   std::vector<QnObjectBase*>* others = nullptr) {
  std::vector<QnObjectBase*> seen;
  VMWithEnvironment env;
  QnObjectBase* s = self;
  QnObjectBase* o = other;
  // A positive answer means that s already is the first instance and o the caller, which is why
  // the body runs before VMWith_Next is first asked.
  if (VMWith_Begin(&env, &s, &o, target) > 0) {
    do {
      seen.push_back(s);
      if (others != nullptr) others->push_back(o);
      // The body: hp += 1 on the instance it runs as.
      RValue one;
      RValue_InitReal(&one, 1.0);
      RValue result;
      RValue_InitUndefined(&result);
      Script_Call(kScriptIdBase + kRowAddHp, s, o, 1, &result, &one);
      RValue_Free(&result);
    } while (VMWith_Next(&env, &s));
  }
  // Called even when the body never ran, since it is what puts self and other back; the two checks
  // below hold for every target.
  VMWith_End(&env, &s, &o);
  EXPECT_EQ(s, self);
  EXPECT_EQ(o, other);
  return seen;
}

TEST_F(AccessTest, WithOverAnObjectVisitsItsInstancesLastFirst) {
  LoadGame();
  CInstance* a = Place(0);
  CInstance* b = Place(0);
  CInstance* c = Place(0);
  QnObjectBase* caller = NewStruct();
  Val target(0.0);
  std::vector<QnObjectBase*> others;
  const std::vector<QnObjectBase*> seen = RunWith(&target.v, caller, nullptr, &others);
  EXPECT_EQ(seen, (std::vector<QnObjectBase*>{c, b, a}));
  EXPECT_EQ(others, (std::vector<QnObjectBase*>{caller, caller, caller}));
  // Each hp started missing and ends at 1, so the body ran exactly once for each instance.
  for (CInstance* i : {a, b, c}) EXPECT_EQ(MemberReal(i, Names().hp.id), 1.0);
}

TEST_F(AccessTest, WithOverNoOneOrTheGlobalObjectRunsNothing) {
  LoadGame();
  // One live instance is present, so a target that matched too widely would run the body and fail
  // the check.
  Place(0);
  for (double t : {-4.0, -5.0, -7.0, -9.0, -8.0, -20.0, 42.0, 999999.0}) {
    Val target(t);
    EXPECT_TRUE(RunWith(&target.v, nullptr, nullptr).empty()) << t;
  }
}

TEST_F(AccessTest, WithOverAnInstanceIdSkipsDeactivatedInstances) {
  LoadGame();
  CInstance* a = Place(0);
  Val id(static_cast<double>(a->id));
  // The id is passed as a real and finds just this instance. Once it is deactivated, the same id
  // visits nothing.
  EXPECT_EQ(RunWith(&id.v, nullptr, nullptr), (std::vector<QnObjectBase*>{a}));
  a->instFlags |= kInstanceDeactivated;
  EXPECT_TRUE(RunWith(&id.v, nullptr, nullptr).empty());
}

TEST_F(AccessTest, WithOverAllVisitsTheRoomFromItsLastInstance) {
  LoadGame();
  CInstance* a = Place(0);
  CInstance* b = Place(2);
  CInstance* dead = Place(1);
  dead->instFlags |= kInstanceDestroyed;
  Val all(-3.0);
  // Object types do not matter here: b was placed after a and comes first, and the destroyed
  // instance is passed over.
  EXPECT_EQ(RunWith(&all.v, nullptr, nullptr), (std::vector<QnObjectBase*>{b, a}));
}

}  // namespace
}  // namespace access_test

// Object instance lists, the engine's with-iterator over targets, and compiled `with` blocks.
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_With.h"
#include "Files/Code/RValue.h"
#include "Files/Run/Run_PendingChanges.h"
#include "InstanceTestKit.h"

namespace instances_test {
namespace {

class WithIteration : public InstancesTest {
 protected:
  // Everything the engine iterator yields for a target.
  std::vector<QnObjectBase*> Walk(int32_t target, bool includeDeactivated = false, QnObjectBase* self = nullptr,
                                  QnObjectBase* other = nullptr) {
    std::vector<QnObjectBase*> seen;
    WithIterator it(target, self, other, includeDeactivated);
    while (QnObjectBase* i = it.Current()) {
      seen.push_back(i);
      it.Advance();
      if (seen.size() > 100) break;  // a runaway walk fails the test instead of hanging it
    }
    return seen;
  }

  // The instances a compiled `with` block's body runs on, in order, with self and other restored.
  std::vector<QnObjectBase*> RunWith(const RValue& target, QnObjectBase* self = nullptr, QnObjectBase* other = nullptr) {
    std::vector<QnObjectBase*> seen;
    VMWithEnvironment env{};
    QnObjectBase* s = self;
    QnObjectBase* o = other;
    if (VMWith_Begin(&env, &s, &o, &target) > 0) {
      do {
        seen.push_back(s);
        EXPECT_EQ(o, self);  // other inside the block is the self outside
      } while (VMWith_Next(&env, &s));
    }
    VMWith_End(&env, &s, &o);
    EXPECT_EQ(s, self);
    EXPECT_EQ(o, other);
    return seen;
  }

  // A real target value (reals own nothing, so a plain record does).
  struct Real {
    RValue v;
    explicit Real(double d) { RValue_InitReal(&v, d); }
    operator const RValue&() const { return v; }
  };
};

std::vector<QnObjectBase*> V(std::initializer_list<CInstance*> list) { return {list.begin(), list.end()}; }

// An instance of a grandchild counts in the all-instances lists of its whole family and in the
// own list of its object alone.
TEST_F(WithIteration, InstanceJoinsTheListsOfItsObjectAndEveryAncestor) {
  ASSERT_TRUE(Load({Obj("grand"), Obj("parent", 0), Obj("child", 1)}));
  Make(2);
  for (int32_t o = 0; o < 3; ++o) {
    EXPECT_EQ(Object_Find(o)->allInstances.count, 1) << o;
    EXPECT_EQ(Object_Find(o)->ownInstances.count, o == 2 ? 1 : 0) << o;
  }
  // Removing an instance a list doesn't hold changes nothing.
  CInstance* loose = Make(-1);
  Object_RemoveInstance(Object_Find(2), loose);
  EXPECT_EQ(Object_Find(2)->ownInstances.count, 1);
}

// Acceptance: a `with` block over three instances A, B, C of one object (in that list order)
// runs its body on C, then B, then A; over the no-one target it runs zero times.
TEST_F(WithIteration, WithBlockVisitsTheNewestInstanceFirst) {
  ASSERT_TRUE(Load({Obj("thing"), Obj("other")}));
  CInstance* a = Place(0);
  CInstance* b = Place(0);
  CInstance* c = Place(0);
  Place(1);
  CInstance* outside = Place(1);
  EXPECT_EQ(RunWith(Real(0), outside, nullptr), V({c, b, a}));
  EXPECT_TRUE(RunWith(Real(-4), outside).empty());
  // The engine's iterator walks the same list front to back.
  EXPECT_EQ(Walk(0), V({a, b, c}));
  EXPECT_TRUE(Walk(-4).empty());
}

TEST_F(WithIteration, WithBlockTargets) {
  ASSERT_TRUE(Load({Obj("parent"), Obj("child", 0)}));
  CInstance* a = Place(0);
  CInstance* b = Place(1);
  CInstance* c = Place(0);
  CInstance* self = a;
  CInstance* other = c;

  EXPECT_EQ(RunWith(Real(-1), self, other), V({a}));  // self stays self, other becomes self
  EXPECT_EQ(RunWith(Real(-3), self, other), V({c, b, a}));
  EXPECT_EQ(RunWith(Real(0), self, other), V({c, b, a}));  // descendants count
  EXPECT_EQ(RunWith(Real(1), self, other), V({b}));
  EXPECT_EQ(RunWith(Real(b->id), self, other), V({b}));
  for (double none : {-4.0, -5.0, -7.0, -8.0, -9.0, -20.0, 7.0, 100999.0}) EXPECT_TRUE(RunWith(Real(none), self, other).empty()) << none;

  // -2 swaps self and other for the body.
  VMWithEnvironment env{};
  QnObjectBase* s = self;
  QnObjectBase* o = other;
  Real t(-2);
  EXPECT_EQ(VMWith_Begin(&env, &s, &o, &t.v), 1);
  EXPECT_EQ(s, other);
  EXPECT_EQ(o, self);
  EXPECT_FALSE(VMWith_Next(&env, &s));
  VMWith_End(&env, &s, &o);
  EXPECT_EQ(s, self);
  EXPECT_EQ(o, other);

  // A deactivated instance named by its id is not visited; nor is one not yet created.
  b->instFlags |= kInstanceDeactivated;
  EXPECT_TRUE(RunWith(Real(b->id), self, other).empty());
  c->instFlags &= ~kInstanceCreated;
  EXPECT_EQ(RunWith(Real(0), self, other), V({a}));
}

// Targets that designate nobody: no room for "all", undefined, and values of unusable kinds (those
// are reported); each runs the body zero times and restores self and other.
TEST_F(WithIteration, WithBlockOverNobody) {
  ASSERT_TRUE(Load({Obj("thing")}));
  CInstance* self = Make(0);
  VMWithEnvironment env{};
  QnObjectBase* s = self;
  QnObjectBase* o = nullptr;
  Real all(-3);
  EXPECT_EQ(VMWith_Begin(&env, &s, &o, &all.v), -1);
  VMWith_End(&env, &s, &o);
  RValue undefined{};
  RValue_InitUndefined(&undefined);
  EXPECT_EQ(VMWith_Begin(&env, &s, &o, &undefined), -1);
  VMWith_End(&env, &s, &o);
  EXPECT_FALSE(g_ErrorOccurred);
  RValue pointer{};
  pointer.kind = VALUE_PTR;
  pointer.flags = 0;
  pointer.ptr = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_LE(VMWith_Begin(&env, &s, &o, &pointer), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Error_LastMessage(), "invalid with reference");
  EXPECT_FALSE(VMWith_Next(&env, &s));
  VMWith_End(&env, &s, &o);
  EXPECT_EQ(s, self);
  EXPECT_EQ(o, nullptr);
  // A struct or instance value is the one object visited.
  RValue value{};
  value.kind = VALUE_OBJECT;
  value.flags = 0;
  value.pObj = self;
  EXPECT_EQ(RunWith(value, nullptr, nullptr), std::vector<QnObjectBase*>{self});
}

TEST_F(WithIteration, WithBlockSetIsFixedWhenItBegins) {
  ASSERT_TRUE(Load({Obj("thing")}));
  CInstance* a = Place(0);
  CInstance* b = Place(0);
  VMWithEnvironment env{};
  QnObjectBase* s = nullptr;
  QnObjectBase* o = nullptr;
  Real t(0);
  ASSERT_EQ(VMWith_Begin(&env, &s, &o, &t.v), 2);
  EXPECT_EQ(s, b);
  a->instFlags |= kInstanceDestroyed;  // destroyed by the body before its turn: still visited
  Place(0);                             // made by the body: not visited
  ASSERT_TRUE(VMWith_Next(&env, &s));
  EXPECT_EQ(s, a);
  EXPECT_FALSE(VMWith_Next(&env, &s));
  VMWith_End(&env, &s, &o);
}

TEST_F(WithIteration, ChangedInstanceIsVisitedOnce) {
  ASSERT_TRUE(Load({Obj("a"), Obj("b")}));
  CInstance* x = Place(0);
  CInstance* y = Place(1);
  x->ChangeObject(1);
  EXPECT_EQ(RunWith(Real(1)), V({x, y}));
  // Changed back into the object whose lists still hold it: met twice, visited once.
  x->ChangeObject(0);
  EXPECT_EQ(RunWith(Real(0)), V({x}));
}

TEST_F(WithIteration, EngineIteratorSpecialTargets) {
  ASSERT_TRUE(Load({Obj("thing")}));
  CInstance* self = Make(0);
  CInstance* other = Make(0);
  EXPECT_EQ(Walk(-1, false, self, other), V({self}));
  EXPECT_EQ(Walk(-2, false, self, other), V({other}));
  EXPECT_TRUE(Walk(-3).empty());  // no room
  QnObjectBase* global = g_GlobalObject;
  EXPECT_EQ(Walk(-5), global != nullptr ? std::vector<QnObjectBase*>{global} : std::vector<QnObjectBase*>{});
  EXPECT_TRUE(Walk(100123).empty());
  for (int32_t none : {-4, -6, -100, 5, 99999}) EXPECT_TRUE(Walk(none).empty()) << none;

  CInstance* p = Place(0);
  CInstance* q = Place(0);
  EXPECT_EQ(Walk(-3), V({p, q}));
  EXPECT_EQ(Walk(q->id), V({q}));
}

// An object with no instances goes straight to the changed-object list; an instance activated this
// step and still parked is found through the pending set; deactivated ones come last on request.
TEST_F(WithIteration, EngineIteratorFindsChangedActivatedAndDeactivatedInstances) {
  ASSERT_TRUE(Load({Obj("parent"), Obj("child", 0), Obj("elsewhere")}));
  CInstance* listed = Place(1);
  CInstance* changed = Place(2);
  changed->ChangeObject(1);
  EXPECT_EQ(Walk(1), V({listed, changed}));
  EXPECT_EQ(Walk(0), V({listed, changed}));  // through the parent too
  EXPECT_EQ(Walk(2), V({changed}));          // its old object's lists hold it until the flush

  room_->RemoveInstance(listed);
  Object_RemoveInstance(listed->object, listed);
  room_->AddDeactivatedInstance(listed);
  listed->instFlags |= kInstanceDeactivated;
  EXPECT_EQ(Walk(1), V({changed}));
  EXPECT_EQ(Walk(1, true), V({changed, listed}));

  listed->Activate();  // still parked until the flush
  EXPECT_EQ(Walk(1), V({changed, listed}));
  FlushPendingChanges();
  EXPECT_EQ(listed->instFlags & kInstanceParked, 0u);
  EXPECT_EQ(Walk(1), V({listed, changed}));
  EXPECT_TRUE(Walk(2).empty());
  EXPECT_EQ(Object_Find(1)->ownInstances.count, 2);
}

}  // namespace
}  // namespace instances_test

// The skeleton runtime on its own: timeline values between keys (linear, stepped, bezier), slot
// keys (attachment, colour, two-colour, deform, draw order), weighted meshes, mixing between
// animations and the listener's notifications, and the allocation hooks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Files/Animation/Runtime/SkRuntime.h"
#include "Files/Animation/Skeleton.h"
#include "skeleton/SkeletonTestKit.h"

namespace {

const char* SkeletonRuntime_Json() {
  return R"({
 "bones": [{"name": "root"}, {"name": "a", "parent": "root", "x": 10, "rotation": 90}],
 "slots": [
   {"name": "s1", "bone": "a", "attachment": "box", "dark": "000000"},
   {"name": "s2", "bone": "root", "attachment": "m"}
 ],
 "skins": [{"name": "default", "attachments": {
   "s1": {"box": {"width": 2, "height": 2}, "other": {"path": "box", "width": 4, "height": 4}},
   "s2": {"m": {"type": "mesh", "path": "box", "uvs": [0, 0, 1, 0, 1, 1], "triangles": [0, 1, 2],
                "vertices": [1, 0, 0, 0, 1,   2, 0, 10, 0, 0.5, 1, 10, 0, 0.5,   1, 1, 0, 0, 1]}}}}],
 "animations": {
   "keys": {
     "bones": {"a": {
       "rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 90}],
       "translate": [{"time": 0, "x": 0, "curve": "stepped"}, {"time": 1, "x": 8}],
       "scale": [{"time": 0, "x": 1, "y": 1, "curve": [0.5, 0, 0.5, 1]}, {"time": 1, "x": 3, "y": 1}]}},
     "slots": {"s1": {
       "attachment": [{"time": 0.5, "name": "other"}],
       "color": [{"time": 0, "color": "ffffffff"}, {"time": 1, "color": "00000000"}],
       "twoColor": [{"time": 0, "light": "ffffffff", "dark": "000000"}, {"time": 1, "light": "ffffff00", "dark": "ff0000"}]}},
     "deform": {"default": {"s2": {"m": [{"time": 0}, {"time": 1, "offset": 4, "vertices": [0, 4]}]}}},
     "drawOrder": [{"time": 0.5, "offsets": [{"slot": "s1", "offset": 1}]}]
   },
   "other": {"duration": 1, "bones": {"a": {"rotate": [{"time": 0, "angle": 40}]}}}
 }
})";
}

class SkeletonRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    Skeleton_Reset();
    // The runtime on its own, in the data's coordinates (y up); the engine poses with y down.
    Sk_SetYDown(false);
    sprite_.reset(SkeletonTest_Make(SkeletonRuntime_Json(), SkeletonTest_Atlas(), &texts_));
    ASSERT_TRUE(sprite_->IsValid()) << sprite_->LastError();
    skeleton_ = SkSkeleton_Create(sprite_->data);
    skeleton_->SetSkinByName("default");
    Skeleton_ResetSlots(skeleton_);
  }
  void TearDown() override {
    SkSkeleton_Dispose(skeleton_);
    sprite_.reset();
    Skeleton_Reset();
  }
  // The "keys" animation applied alone at a time.
  void PoseAt(float time) {
    skeleton_->SetToSetupPose();
    sprite_->data->FindAnimation("keys")->Apply(skeleton_, -1.0f, time, false, nullptr, 1.0f, kSkBlendSetup, false);
    skeleton_->UpdateWorldTransform();
  }
  SkBone* A() { return skeleton_->FindBone("a"); }
  SkSlot* Slot(const char* name) { return skeleton_->FindSlot(name); }

  std::vector<uint8_t> texts_;
  std::unique_ptr<CSkeletonSprite> sprite_;
  SkSkeleton* skeleton_ = nullptr;
};

TEST_F(SkeletonRuntime, BoneKeysInterpolateByTheirCurves) {
  struct Case {
    float time, rotation, x, scaleX;
  };
  // Rotation is added to the setup 90; translate is stepped from 0 until its second key; the scale
  // curve is an ease-in-out (0.5 at half time, below linear at a quarter).
  for (const Case c : {Case{0.0f, 90, 10, 1}, Case{0.5f, 135, 10, 2}, Case{1.0f, 180, 18, 3}, Case{2.0f, 180, 18, 3}}) {
    PoseAt(c.time);
    EXPECT_NEAR(A()->rotation, c.rotation, 1e-3) << c.time;
    EXPECT_NEAR(A()->x, c.x, 1e-3) << c.time;
    EXPECT_NEAR(A()->scaleX, c.scaleX, 1e-3) << c.time;
  }
  PoseAt(0.25f);
  EXPECT_LT(A()->scaleX, 1.5f);
  EXPECT_GT(A()->scaleX, 1.0f);
}

TEST_F(SkeletonRuntime, SlotKeysChangeAttachmentsColoursAndOrder) {
  PoseAt(0.25f);
  EXPECT_EQ(Slot("s1")->attachment->name, "box");
  EXPECT_EQ(skeleton_->drawOrder[0], Slot("s1"));
  PoseAt(0.5f);
  EXPECT_EQ(Slot("s1")->attachment->name, "other");
  EXPECT_NEAR(Slot("s1")->color.a, 0.5f, 1e-3);
  EXPECT_NEAR(Slot("s1")->darkColor.r, 0.5f, 1e-3);
  EXPECT_EQ(skeleton_->drawOrder[0], Slot("s2"));
  EXPECT_EQ(skeleton_->drawOrder[1], Slot("s1"));
}

// Vertex 1 is weighted half on root (at 0, 0) and half on bone a (at 10, 0, turned 90): the
// deform key moves its second bone's offset.
TEST_F(SkeletonRuntime, WeightedMeshesFollowTheirBonesAndDeforms) {
  PoseAt(0.0f);
  const SkSlot* s2 = Slot("s2");
  const auto* mesh = static_cast<const SkMeshAttachment*>(s2->attachment);
  float v[6];
  SkVertexAttachment_ComputeWorldVertices(mesh, s2, 0, 6, v, 0, 2);
  // Bone a at (10, 0) turned 90: its local (10, 0) is at (10, 10); root's (10, 0) is (10, 0).
  EXPECT_NEAR(v[2], 10.0f, 1e-3);
  EXPECT_NEAR(v[3], 5.0f, 1e-3);
  PoseAt(1.0f);  // a turned 180 and moved to x 18; its offset y +4 turns with it
  SkVertexAttachment_ComputeWorldVertices(mesh, s2, 0, 6, v, 0, 2);
  EXPECT_NEAR(v[2], 0.5f * 10.0f + 0.5f * (18.0f - 10.0f * 3.0f), 1e-3);
  EXPECT_NEAR(v[3], 0.5f * (-4.0f), 1e-3);
}

// A mix from one animation to another blends the shared property over the mix time, then drops
// the older entry; the listener hears start, interrupt, end, dispose and the loop's completion in
// order.
TEST_F(SkeletonRuntime, MixingBlendsThenEnds) {
  SkAnimationStateData* data = SkAnimationStateData_Create(sprite_->data);
  SkAnimationState* state = SkAnimationState_Create(data);
  static std::vector<std::string> heard;
  heard.clear();
  state->listener = [](SkAnimationState*, SkEventType type, SkTrackEntry* e, const SkEvent*) {
    const char* names[] = {"start", "interrupt", "end", "complete", "dispose", "event"};
    heard.push_back(std::string(names[type]) + " " + e->animation->name.c_str());
  };
  ASSERT_TRUE(data->SetMixByName("keys", "other", 1.0f));
  state->SetAnimation(0, sprite_->data->FindAnimation("keys"), true);
  state->Update(0.0f);
  state->Apply(skeleton_);
  state->SetAnimation(0, sprite_->data->FindAnimation("other"), true);
  state->Update(0.5f);
  state->Apply(skeleton_);
  ASSERT_NE(state->GetCurrent(0)->mixingFrom, nullptr);
  // keys at 0.5 s turns a to 135; other holds 130 (90 + 40): half way between.
  EXPECT_NEAR(skeleton_->FindBone("a")->rotation, 132.5f, 1e-2);
  state->Update(0.6f);
  state->Update(0.1f);
  state->Apply(skeleton_);
  EXPECT_EQ(state->GetCurrent(0)->mixingFrom, nullptr);
  EXPECT_NEAR(skeleton_->FindBone("a")->rotation, 130.0f, 1e-3);
  EXPECT_EQ(heard, (std::vector<std::string>{"start keys", "interrupt keys", "start other", "end keys", "dispose keys",
                                             "complete other"}));
  SkAnimationState_Dispose(state);
  SkAnimationStateData_Dispose(data);
}

// Two heaps that count the blocks they have made and not yet been given back.
struct CountingHeap {
  int64_t live = 0;
};
CountingHeap g_heapA;
CountingHeap g_heapB;
template <CountingHeap* H>
void* CountingHeap_Alloc(size_t size, const char*, int) {
  ++H->live;
  return std::malloc(size);
}
template <CountingHeap* H>
void CountingHeap_Free(void* p) {
  --H->live;
  std::free(p);
}
template <CountingHeap* H>
bool CountingHeap_Install() {
  return Sk_SetAllocator(CountingHeap_Alloc<H>, CountingHeap_Free<H>, nullptr);
}

// Every block goes back to the heap that made it: the allocator cannot change under a live block.
// Ends the process with 0 when every expectation held.
[[noreturn]] void SkeletonAllocator_CheckRefusedChanges() {
  Skeleton_Reset();
  EXPECT_TRUE(CountingHeap_Install<&g_heapA>());
  SkAtlas* atlas = SkAtlas_CreateEmpty();
  SkAtlas_AddPage(atlas, "page.png");
  const int64_t made = g_heapA.live;
  EXPECT_GT(made, 0);
  EXPECT_FALSE(CountingHeap_Install<&g_heapB>());
  EXPECT_FALSE(Sk_SetAllocator(nullptr, nullptr, nullptr)) << "the C heap is another allocator too";
  EXPECT_TRUE(CountingHeap_Install<&g_heapA>()) << "the present allocator again";
  // A refused change leaves the present allocator in place.
  SkAtlas_AddPage(atlas, "second.png");
  EXPECT_GT(g_heapA.live, made);
  EXPECT_EQ(g_heapB.live, 0);
  SkAtlas_Dispose(atlas);
  EXPECT_EQ(g_heapA.live, 0);

  EXPECT_TRUE(CountingHeap_Install<&g_heapB>());
  SkAtlas_Dispose(SkAtlas_CreateEmpty());
  EXPECT_EQ(g_heapA.live, 0);
  EXPECT_EQ(g_heapB.live, 0);
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

// The allocator is the process's, and an earlier test may have left skeleton blocks of the
// engine's behind (a skin the collector has not reached yet): the check runs in a process of its
// own.
TEST(SkeletonAllocatorDeathTest, ChangeIsRefusedUntilEveryBlockOfThePresentOneIsFreed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SkeletonAllocator_CheckRefusedChanges(), ::testing::ExitedWithCode(0), "");
}

// Installing the engine's hooks over live blocks of another allocator is a broken start-up order,
// not something to carry on from.
TEST(SkeletonAllocatorDeathTest, InstallingTheHooksOverLiveBlocksOfAnotherAllocatorStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Skeleton_Reset();
        if (!CountingHeap_Install<&g_heapA>()) std::abort();
        (void)SkAtlas_CreateEmpty();
        Skeleton_InstallHooks();
      },
      "Vorlane stopped: the skeleton runtime's allocator was replaced while blocks made by the previous one were "
      "live");
}

}  // namespace

// Cameras: following a target within borders, speeds and the room, telling instance ids from
// object indices, the table's growth, and the matrices the setters keep consistent.
#include <gtest/gtest.h>

#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "instances/InstanceTestKit.h"

namespace {

using instances_test::Obj;

// Checks how a camera's Update moves its view after a target and how the camera table hands out
// slots. Fixture tests load objects, place instances with At, set up a camera with Camera and then
// read viewX after Update. The table is static and shared by the tests, so it is reset before and
// after each one.
class CameraFollow : public instances_test::InstancesTest {
 protected:
  void SetUp() override {
    InstancesTest::SetUp();
    CCameraManager::Reset();
  }
  void TearDown() override {
    CCameraManager::Reset();
    InstancesTest::TearDown();
  }
  CCamera* Camera(float x, float w, float h, int32_t target) {
    CCamera* c = CCameraManager::CreateCamera();
    c->viewX = x;
    c->viewWidth = w;
    c->viewHeight = h;
    // A speed of -1 lifts the limit, so one Update reaches the final position; tests that need a
    // limit override it.
    c->speedX = c->speedY = -1;
    c->borderX = c->borderY = 32;
    c->target = target;
    return c;
  }
  // An instance of the object at (x, y) in a room of the given size.
  CInstance* At(int32_t object, float x, float y, int32_t roomWidth, int32_t roomHeight) {
    CInstance* i = Place(object);
    i->x = x;
    i->y = y;
    room_->width = roomWidth;
    room_->height = roomHeight;
    return i;
  }
};

// The right-hand limit wins when both cannot hold: 500 - 640 = -140, where stopping at the left
// edge would give 0.
TEST_F(CameraFollow, ViewWiderThanTheRoomEndsLeftOfZero) {
  ASSERT_TRUE(Load({Obj("o")}));
  CInstance* i = At(0, 250, 100, 500, 480);
  CCamera* c = Camera(0, 640, 480, i->id);
  c->Update();
  EXPECT_FLOAT_EQ(c->viewX, -140);
}

// With no border the view's right edge must reach x 500, so viewX heads for 500 - 400 = 100, in
// steps of 4 until the limit is lifted.
TEST_F(CameraFollow, SpeedLimitsEachUpdateAndMinusOneJumps) {
  ASSERT_TRUE(Load({Obj("o")}));
  CInstance* i = At(0, 400 + 100, 100, 2000, 480);
  CCamera* c = Camera(0, 400, 480, i->id);
  c->borderX = 0;
  c->speedX = 4;
  c->Update();
  EXPECT_FLOAT_EQ(c->viewX, 4);
  c->Update();
  EXPECT_FLOAT_EQ(c->viewX, 8);
  c->speedX = -1;
  c->Update();
  EXPECT_FLOAT_EQ(c->viewX, 100);
  // The view was rebuilt around its new centre.
  EXPECT_FLOAT_EQ(c->invView[12], 100 + 200);
}

// A border of 200 on both sides uses up the whole width of 400, leaving one possible position. The
// target's fraction is dropped: 700.7 counts as 700, giving 500.
TEST_F(CameraFollow, WideBordersKeepTheTargetCentred) {
  ASSERT_TRUE(Load({Obj("o")}));
  CInstance* i = At(0, 700.7f, 500, 2000, 2000);
  CCamera* c = Camera(0, 400, 300, i->id);
  c->borderX = 200;
  c->Update();
  EXPECT_FLOAT_EQ(c->viewX, 700 - 200);
}

TEST_F(CameraFollow, TargetsFromOneHundredThousandAreInstanceIdsBelowObjectIndices) {
  ASSERT_TRUE(Load({Obj("first"), Obj("second")}));
  CInstance* a = At(0, 1000, 0, 4000, 480);
  At(1, 3000, 0, 4000, 480);
  CCamera* byObject = Camera(0, 400, 480, 1);
  byObject->Update();
  EXPECT_FLOAT_EQ(byObject->viewX, 3000 + 32 - 400);
  CCamera* byId = Camera(0, 400, 480, a->id);
  // Without an id in this range the camera would take the object path and the check below would
  // prove nothing.
  ASSERT_GE(a->id, 100000);
  byId->Update();
  EXPECT_FLOAT_EQ(byId->viewX, 1000 + 32 - 400);
}

TEST(CameraTable, CameraOnAFullTableOfFourTakesSlotFourAndTheTableDoubles) {
  CCameraManager::Reset();
  for (int i = 0; i < 4; ++i) CCameraManager::CreateCamera();
  ASSERT_EQ(CCameraManager::SlotCount(), 4);
  EXPECT_EQ(CCameraManager::CreateCamera()->id, 4);
  EXPECT_EQ(CCameraManager::SlotCount(), 8);
  CCameraManager::SetActiveCamera(4);
  EXPECT_NE(CCameraManager::GetActiveCamera(), nullptr);
  // Destroying the active camera must also end its being active, or GetActiveCamera would answer a
  // dead one.
  CCameraManager::Destroy(4);
  EXPECT_EQ(CCameraManager::GetActiveCamera(), nullptr);
  EXPECT_EQ(CCameraManager::GetCamera(-1), nullptr);
  CCameraManager::Reset();
}

TEST(CameraTable, PerspectiveProjectionIsNotTwoDAndRebuildsAsPerspective) {
  CCamera c;
  c.viewWidth = 320;
  c.viewHeight = 240;
  c.RebuildView();
  EXPECT_TRUE(c.ortho2D);
  // Element 11 is 1 and element 15 is 0, so w comes from z; that is what marks the matrix as
  // perspective.
  float p[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0};
  c.SetProjMat(p);
  EXPECT_FALSE(c.ortho2D);
  c.RebuildView();
  EXPECT_NE(c.projection[11], 0.0f);
  EXPECT_FALSE(c.ortho2D);
}

}  // namespace

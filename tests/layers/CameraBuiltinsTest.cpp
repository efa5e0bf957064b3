// The camera and view built-ins as scripts call them, and what cameras do with their scripts
// while following and while views are set up.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/Run_InitFunctions.h"
#include "builtins/BuiltinTestKit.h"

namespace {

// Each test runs with room_ as the current room and with the camera manager, the view drawing
// state and the last error reset. Camera ids and error texts therefore come from the test itself
// and not from one that ran earlier. Built-ins are reached by name through Call and Real, and a
// test then judges the returned value, the text left in Error_LastMessage or the CCamera object
// itself.
class CameraBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    InitVLSFunctions();
    CCameraManager::Reset();
    Room_DrawReset();
    Error_ClearLast();
    CurrentRoom = &room_;
  }
  // Instances leave the room's lists and the id hash before they are deleted, so neither is left
  // pointing at freed memory. CurrentRoom is cleared because room_ dies with the fixture.
  void TearDown() override {
    for (CInstance* i : made_) {
      room_.UnlinkInstance(i);
      Instance_RemoveFromIDHash(i);
      delete i;
    }
    CurrentRoom = nullptr;
    CCameraManager::Reset();
    Error_ClearLast();
  }
  // The BuiltinCall is kept in call_ so that the returned reference can be read after this
  // function ends. The next Call or Real replaces it, so finish with one result before asking for
  // another.
  RValue& Call(const char* name, std::initializer_list<double> args) {
    call_ = std::make_unique<BuiltinCall>();
    for (double a : args) call_->Real(a);
    return call_->RunByName(name);
  }
  double Real(const char* name, std::initializer_list<double> args) { return RValue_ToReal(&Call(name, args)); }
  // Kind and length are asserted before any item is read. A failed ASSERT here leaves only this
  // helper, and the calling test goes on.
  static void ExpectArrayIs(const RValue& array, const float expected[16]) {
    ASSERT_EQ(RValue_Kind(&array), VALUE_ARRAY);
    ASSERT_EQ(array.pRefArray->length, 16);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(array.pRefArray->items[i].val, expected[i], 1e-4) << i;
  }

  CRoom room_;
  // Owned by the fixture: a test that makes an instance pushes it here, and TearDown deletes it.
  std::vector<CInstance*> made_;
  std::unique_ptr<BuiltinCall> call_;
};

TEST_F(CameraBuiltins, ViewCameraLooksAtItsCentreThroughAnOrthographicProjection) {
  const auto id = Real("camera_create_view", {0, 0, 320, 240});
  ASSERT_GE(id, 0);
  float view[16], proj[16];
  // The rectangle 0, 0, 320, 240 has its centre at 160, 120. The eye sits straight in front of
  // that point at z -16000 and looks at z 0, inside the projection's depth range of 0 to 32000.
  Matrix_BuildLookAt(view, 160, 120, -16000, 160, 120, 0, 0, 1, 0);
  Matrix_BuildOrtho(proj, 320, 240, 0, 32000);
  ExpectArrayIs(Call("camera_get_view_mat", {id}), view);
  // The projection comes back as the device gets it: y flipped.
  for (int r = 0; r < 4; ++r) proj[r * 4 + 1] = -proj[r * 4 + 1];
  ExpectArrayIs(Call("camera_get_proj_mat", {id}), proj);
  // A new camera follows nobody and answers the plain number -1. Once a target is set, the same
  // getter answers an instance reference that carries the id.
  EXPECT_EQ(Real("camera_get_view_target", {id}), -1);
  Call("camera_set_view_target", {id, 100005});
  RValue& target = Call("camera_get_view_target", {id});
  EXPECT_EQ(RefValue_TypeOf(target.v64), kRefTypeInstance);
  EXPECT_EQ(RefValue_IndexOf(target.v64), 100005);
  // A new position is built into the view matrix the next time it is read.
  Call("camera_set_view_pos", {id, 100, 50});
  // The size is kept when the position changes, so the new centre is 100 + 160 = 260 and 50 + 120
  // = 170.
  Matrix_BuildLookAt(view, 260, 170, -16000, 260, 170, 0, 0, 1, 0);
  ExpectArrayIs(Call("camera_get_view_mat", {id}), view);
}

// An id without a camera answers -1 and leaves no error, while a wrong argument count answers -1
// and leaves a report.
TEST_F(CameraBuiltins, MissingCamerasAreSilentAndCountsAreReported) {
  EXPECT_EQ(Real("camera_get_view_x", {-1}), -1);
  EXPECT_EQ(Real("camera_get_view_width", {42}), -1);
  EXPECT_EQ(Error_LastMessage(), "");
  struct Case {
    const char* name;
    std::initializer_list<double> args;
    const char* report;
  } cases[] = {
      {"camera_get_view_x", {}, "camera_get_view_x() - wrong number of arguments"},
      {"camera_create", {1}, "camera_create() - doesn't take any arguments"},
      {"camera_create_view", {0, 0, 1}, "camera_create_view() - must have at least 4 arguments"},
  };
  for (const Case& c : cases) {
    Error_ClearLast();
    EXPECT_EQ(Real(c.name, c.args), -1) << c.name;
    EXPECT_NE(Error_LastMessage().find(c.report), std::string::npos) << c.name << ": " << Error_LastMessage();
  }
}

TEST_F(CameraBuiltins, CopyAndMatrixSettersRefuseWhatTheyCannotUse) {
  const auto a = Real("camera_create", {});
  Call("camera_copy_transforms", {a, a});
  EXPECT_NE(Error_LastMessage().find("camera_copy_transforms() - source and destination cameras are the same"),
            std::string::npos);
  Error_ClearLast();
  Call("camera_set_view_mat", {a, 3});
  EXPECT_NE(Error_LastMessage().find("camera_set_view_mat() - array invalid"), std::string::npos);
  // A 15-entry array.
  BuiltinCall c;
  RValue array{};
  array.pRefArray = Array_Create();
  array.kind = VALUE_ARRAY;
  // Indices 0 to 14 make 15 entries, one short of a 4 by 4 matrix.
  for (int i = 0; i < 15; ++i) {
    RValue v;
    RValue_InitReal(&v, i);
    Array_SetElement(&array, &v, nullptr, i);
  }
  c.Real(a).Value(array);
  Error_ClearLast();
  c.RunByName("camera_set_view_mat");
  EXPECT_NE(Error_LastMessage().find("camera_set_view_mat() - must be 16 entries in array"), std::string::npos);
  RValue_Free(&array);
}

// Views 9 and -1 both read the 17 stored in view 0. For visibility 0.5 rounds to 0 and hides the
// view, 1.5 rounds to 2 and shows it, and a port width of 2.5 becomes 2.
TEST_F(CameraBuiltins, ViewIndicesOutOfRangeReadViewZeroAndVisibilityRoundsHalvesToEven) {
  room_.views[0].xport = 17;
  EXPECT_EQ(Real("view_get_xport", {9}), 17);
  EXPECT_EQ(Real("view_get_xport", {-1}), 17);
  room_.views[0].visible = true;
  Call("view_set_visible", {0, 0.5});
  EXPECT_FALSE(room_.views[0].visible);
  Call("view_set_visible", {0, 1.5});
  EXPECT_TRUE(room_.views[0].visible);
  Call("view_set_wport", {3, 2.5});
  EXPECT_EQ(room_.views[3].wport, 2);
  RValue& surface = Call("view_get_surface_id", {0});
  EXPECT_EQ(RefValue_TypeOf(surface.v64), kRefTypeSurface);
  // Without a current room the getters still answer, each with its own default: -1 for the port, 0
  // for the camera.
  CurrentRoom = nullptr;
  EXPECT_EQ(Real("view_get_xport", {0}), -1);
  EXPECT_EQ(Real("view_get_camera", {0}), 0);
}

TEST_F(CameraBuiltins, AnUpdateScriptReplacesFollowing) {
  auto* target = new CInstance(500, 10, 100001, -1, false);
  made_.push_back(target);
  room_.AddInstance(target);
  room_.width = 2000;
  room_.height = 2000;
  CCamera* follows = CCameraManager::CreateCamera();
  CCamera* scripted = CCameraManager::CreateCamera();
  // Both cameras get the same size, speed and target, so the script is the only difference between
  // them.
  for (CCamera* c : {follows, scripted}) {
    c->viewWidth = c->viewHeight = 100;
    c->speedX = c->speedY = -1;
    c->target = 100001;
  }
  RValue script;
  RValue_InitReal(&script, 0);
  scripted->SetUpdateScript(&script);
  follows->Update();
  scripted->Update();
  // A speed of -1 lets one update cover the whole distance. The view moves only until the target
  // is at its right edge, 500 - 100 = 400; centring it would give 450.
  EXPECT_EQ(follows->viewX, 400);
  EXPECT_EQ(scripted->viewX, 0);
  // A script value that names no script is reported and stored all the same.
  RValue text;
  RValue_InitStringCopy(&text, "nope");
  Error_ClearLast();
  scripted->SetBeginScript(&text);
  EXPECT_NE(Error_LastMessage().find("camera_set_begin_script :: invalid script reference"), std::string::npos);
  EXPECT_EQ(RValue_Kind(&scripted->beginScript), VALUE_STRING);
  EXPECT_FALSE(scripted->RunBeginScript());
  RValue_Free(&text);
}

TEST_F(CameraBuiltins, DestroyingTheActiveCameraLeavesNoneAndForgetsItsId) {
  // The camera is made active first, so that destroying it also has to clear the active one.
  const auto id = Real("camera_create", {});
  Call("camera_apply", {id});
  EXPECT_EQ(Real("camera_get_active", {}), id);
  Call("camera_destroy", {id});
  EXPECT_EQ(Real("camera_get_active", {}), -1);
  EXPECT_EQ(CCameraManager::GetCamera(static_cast<int32_t>(id)), nullptr);
  EXPECT_EQ(CCameraManager::GetCamera(-1), nullptr);
}

TEST_F(CameraBuiltins, RepeatedViewRectanglesComeFromTheCache) {
  CCamera* c = CCameraManager::CreateCamera();
  const int32_t before = Room_ViewCameraCacheUsed();
  Camera_SetupView(1000, 2000, 300, 200, 0, c);
  Camera_SetupView(1000, 2000, 300, 200, 0, c);
  // Two identical setups take one new entry, and the count stops at 16 when the cache is full.
  EXPECT_EQ(Room_ViewCameraCacheUsed(), std::min(before + 1, 16));
  float view[16];
  Matrix_BuildLookAt(view, 1150, 2100, -16000, 1150, 2100, 0, 0, 1, 0);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(c->view[i], view[i], 1e-3) << i;
  // Another camera set up for the same rectangle gets the same matrices from the cache.
  CCamera* other = CCameraManager::CreateCamera();
  Camera_SetupView(1000, 2000, 300, 200, 0, other);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(other->view[i], c->view[i]) << i;
  // A cache hit still writes the rectangle into the camera, not just the matrices.
  EXPECT_EQ(other->viewX, 1000);
}

}  // namespace

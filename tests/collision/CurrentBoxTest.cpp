// Every reader of an instance's box sees it where the instance is now. A change waiting for the
// tree (a create, a move, a scale, angle, sprite or mask change, a deactivation, a destroy) is
// never thrown away by whichever query happens to run first, so every later query agrees; the
// boundary events and motion-planning grids test a box that nothing else has refreshed.
#include "collision/CollisionTestKit.h"

#include <functional>

#include "Files/Room/Camera.h"

namespace collision_test {
namespace {

constexpr int32_t kWallObject = 0;
constexpr int32_t kProbeObject = 1;
constexpr double kFar = 5000.0;

class PendingTreeUpdateTest : public CollisionTest {
 public:
  // The rows below are lambdas over the fixture.
  using CollisionTest::Call;

 protected:
  void SetUp() override {
    CollisionTest::SetUp();
    probeSprite_ = AddSprite(2, 2, 1, 1, kCollisionKindBox);
    bigSprite_ = AddSprite(64, 64, 0, 0, kCollisionKindBox);
  }

  // One query at (px, py), asked as compiled code asks it with the probe as self; whether it found
  // the target there.
  struct QueryKind {
    const char* name;
    std::function<bool(PendingTreeUpdateTest&, CInstance* probe, double px, double py, double target)> hit;
  };

  bool Hit(const char* name, CInstance* self, BuiltinCall& call) { return HitId(Call(name, self, call)) >= 0; }
  double ListCount(const char* name, CInstance* self, const std::function<void(BuiltinCall&)>& head) {
    // The ordered argument is left out (it reads as false): the kit passes at most eight.
    BuiltinCall make;
    const double list = RValue_ToReal(&Call("ds_list_create", nullptr, make));
    BuiltinCall call;
    head(call);
    call.Real(list);
    const double n = RValue_ToReal(&Call(name, self, call));
    BuiltinCall destroy;
    destroy.Real(list);
    Call("ds_list_destroy", nullptr, destroy);
    return n;
  }

  static std::vector<QueryKind> Kinds() {
    using T = PendingTreeUpdateTest;
    return {
        {"collision_point", [](T& t, CInstance* s, double x, double y, double o) {
           BuiltinCall c; c.Real(x).Real(y).Real(o).Bool(false).Bool(false); return t.Hit("collision_point", s, c); }},
        {"collision_rectangle", [](T& t, CInstance* s, double x, double y, double o) {
           BuiltinCall c; c.Real(x - 2).Real(y - 2).Real(x + 2).Real(y + 2).Real(o).Bool(false).Bool(false);
           return t.Hit("collision_rectangle", s, c); }},
        {"collision_circle", [](T& t, CInstance* s, double x, double y, double o) {
           BuiltinCall c; c.Real(x).Real(y).Real(2).Real(o).Bool(false).Bool(false); return t.Hit("collision_circle", s, c); }},
        {"collision_ellipse", [](T& t, CInstance* s, double x, double y, double o) {
           BuiltinCall c; c.Real(x - 2).Real(y - 2).Real(x + 2).Real(y + 2).Real(o).Bool(false).Bool(false);
           return t.Hit("collision_ellipse", s, c); }},
        {"collision_line", [](T& t, CInstance* s, double x, double y, double o) {
           BuiltinCall c; c.Real(x - 2).Real(y).Real(x + 2).Real(y).Real(o).Bool(false).Bool(false);
           return t.Hit("collision_line", s, c); }},
        {"collision_line_list", [](T& t, CInstance* s, double x, double y, double o) {
           return t.ListCount("collision_line_list", s, [&](BuiltinCall& c) {
             c.Real(x - 2).Real(y).Real(x + 2).Real(y).Real(o).Bool(false).Bool(false); }) > 0; }},
        {"collision_rectangle_list", [](T& t, CInstance* s, double x, double y, double o) {
           return t.ListCount("collision_rectangle_list", s, [&](BuiltinCall& c) {
             c.Real(x - 2).Real(y - 2).Real(x + 2).Real(y + 2).Real(o).Bool(false).Bool(false); }) > 0; }},
        {"collision_circle_list", [](T& t, CInstance* s, double x, double y, double o) {
           return t.ListCount("collision_circle_list", s, [&](BuiltinCall& c) {
             c.Real(x).Real(y).Real(2).Real(o).Bool(false).Bool(false); }) > 0; }},
        {"collision_point_list", [](T& t, CInstance* s, double x, double y, double o) {
           return t.ListCount("collision_point_list", s, [&](BuiltinCall& c) {
             c.Real(x).Real(y).Real(o).Bool(false).Bool(false); }) > 0; }},
        {"instance_position", [](T& t, CInstance* s, double x, double y, double o) {
           BuiltinCall c; c.Real(x).Real(y).Real(o); return t.Hit("instance_position", s, c); }},
        {"position_meeting", [](T& t, CInstance* s, double x, double y, double o) {
           BuiltinCall c; c.Real(x).Real(y).Real(o); return Truth(t.Call("position_meeting", s, c)); }},
        {"instance_place", [](T& t, CInstance* s, double x, double y, double o) {
           BuiltinCall c; c.Real(x).Real(y).Real(o); return t.Hit("instance_place", s, c); }},
        {"instance_place_list", [](T& t, CInstance* s, double x, double y, double o) {
           return t.ListCount("instance_place_list", s, [&](BuiltinCall& c) { c.Real(x).Real(y).Real(o); }) > 0; }},
        {"place_meeting", [](T& t, CInstance* s, double x, double y, double o) {
           BuiltinCall c; c.Real(x).Real(y).Real(o); return Truth(t.Call("place_meeting", s, c)); }},
        // The wall is the only solid and the only instance besides the probe.
        {"place_free", [](T& t, CInstance* s, double x, double y, double) {
           BuiltinCall c; c.Real(x).Real(y); return !Truth(t.Call("place_free", s, c)); }},
        {"place_empty", [](T& t, CInstance* s, double x, double y, double o) {
           BuiltinCall c; c.Real(x).Real(y).Real(o); return !Truth(t.Call("place_empty", s, c)); }},
    };
  }

  int32_t probeSprite_ = -1;

 public:
  int32_t bigSprite_ = -1;
};

// Each change leaves the wall at a point that its old box did not cover (or gone from a point that
// it did): every query there must say so, whichever query ran first and wherever that one looked.
TEST_F(PendingTreeUpdateTest, EveryQueryAfterAChangeSeesTheInstanceWhereItIsNow) {
  struct Change {
    const char* name;
    double px, py;  // where the wall is now, or where it was for a change that removes it
    bool present;
    std::function<void(PendingTreeUpdateTest&, CInstance* wall, CInstance* probe)> apply;
  };
  const std::vector<Change> changes = {
      {"create", 305, 305, true, [](PendingTreeUpdateTest& t, CInstance*, CInstance* probe) {
         BuiltinCall c; c.Real(300).Real(300).Real(0).Real(kWallObject); t.Call("instance_create_depth", probe, c); }},
      {"move", 305, 305, true, [](PendingTreeUpdateTest&, CInstance* wall, CInstance*) {
         Write(wall, "x", 300), Write(wall, "y", 300); }},
      {"scale", 300, 105, true, [](PendingTreeUpdateTest&, CInstance* wall, CInstance*) { Write(wall, "image_xscale", 20); }},
      {"angle", 105, 90, true, [](PendingTreeUpdateTest&, CInstance* wall, CInstance*) { Write(wall, "image_angle", 90); }},
      {"mask", 150, 150, true, [](PendingTreeUpdateTest& t, CInstance* wall, CInstance*) { Write(wall, "mask_index", t.bigSprite_); }},
      {"sprite", 150, 150, true, [](PendingTreeUpdateTest& t, CInstance* wall, CInstance*) { Write(wall, "sprite_index", t.bigSprite_); }},
      {"deactivate", 105, 105, false, [](PendingTreeUpdateTest& t, CInstance*, CInstance* probe) {
         BuiltinCall c; c.Real(kWallObject); t.Call("instance_deactivate_object", probe, c); }},
      {"destroy", 105, 105, false, [](PendingTreeUpdateTest& t, CInstance* wall, CInstance*) {
         BuiltinCall c; t.Call("instance_destroy", wall, c); }},
  };
  const std::vector<QueryKind> kinds = Kinds();
  bool fresh = true;
  for (const double target : {static_cast<double>(kWallObject), -3.0}) {
    for (const Change& change : changes) {
      for (const QueryKind& first : kinds) {
        const std::string row = std::string(change.name) + ", first " + first.name + ", target " + std::to_string(static_cast<int>(target));
        // Every row starts from a game of its own: no instance, tree entry or query target of another row.
        if (!fresh) TearDown(), SetUp();
        fresh = false;
        StartGame({ObjS("obj_wall", kSquare, {}, true), ObjS("obj_probe", probeSprite_)});
        CInstance* wall = At(kWallObject, 100.0f, 100.0f);
        CInstance* probe = At(kProbeObject, 600.0f, 600.0f);
        // The wall is in the tree before it changes.
        ASSERT_TRUE(first.hit(*this, probe, 105, 105, target)) << row;
        change.apply(*this, wall, probe);
        EXPECT_FALSE(first.hit(*this, probe, kFar, kFar, target)) << row << ": far away";
        for (const QueryKind& then : kinds) {
          EXPECT_EQ(then.hit(*this, probe, change.px, change.py, target), change.present) << row << ", then " << then.name;
        }
      }
    }
  }
}

class BoxReaderTest : public CollisionTest {
 protected:
  void TearDown() override {
    CCameraManager::Reset();
    CollisionTest::TearDown();
  }
  // View 0 shows the room's square (0, 0) to (100, 100), with a camera and so with a quad.
  void ShowView() {
    auto* camera = new CCamera;
    const float m[16] = {50, 0, 0, 0, 0, 50, 0, 0, 0, 0, 1, 0, 50, 50, 0, 1};
    std::copy(m, m + 16, camera->invViewProj);
    room_->viewsEnabled = true;
    room_->views[0].visible = true;
    room_->views[0].camera = CCameraManager::AddCamera(camera);
  }
};

// An object with only a boundary event and a sprite: no query or collision event ever refreshes
// its box, so the boundary pass must.
TEST_F(BoxReaderTest, BoundaryEventsTestTheBoxWhereTheInstanceIsNow) {
  const struct {
    const char* event;
    int32_t subtype;
    float x;  // where a script moves it from (50, 50)
  } rows[] = {
      {"outside room", kOtherOutsideRoom, -500.0f},
      {"intersect boundary", kOtherIntersectBoundary, -5.0f},
      {"outside view", kOtherOutsideView0, -500.0f},
      {"boundary view", kOtherBoundaryView0, -5.0f},
  };
  bool fresh = true;
  for (const auto& row : rows) {
    for (const bool readFirst : {false, true}) {
      if (!fresh) TearDown(), SetUp();
      fresh = false;
      const std::string name = std::string(row.event) + (readFirst ? ", box read first" : "");
      StartGame({ObjS("obj_bullet", kSquare, {{kEventOther, row.subtype, Logs("event")}})});
      CInstance* bullet = At(0, 50.0f, 50.0f);
      room_->width = room_->height = 100;
      ShowView();
      Run_Update();  // a frame's step: its boundary pass
      EXPECT_TRUE(log_.empty()) << name << ": inside";
      Write(bullet, "x", row.x);
      if (readFirst) {
        EXPECT_EQ(Read(bullet, "bbox_left"), row.x) << name;
      }
      Run_Update();  // a frame's step: its boundary pass
      EXPECT_EQ(log_.size(), 1u) << name;
    }
  }
}

TEST_F(BoxReaderTest, AGridTakesAnInstanceAtItsNewPlace) {
  StartGame({ObjS("obj_wall", kSquare)});
  CInstance* wall = At(0, 0.0f, 0.0f);
  EXPECT_EQ(Read(wall, "bbox_left"), 0.0);
  Write(wall, "x", 64), Write(wall, "y", 64);
  BuiltinCall make;
  make.Real(0).Real(0).Real(10).Real(10).Real(16).Real(16);
  const double grid = RValue_ToReal(&Call("mp_grid_create", nullptr, make));
  BuiltinCall add;
  add.Real(grid).Real(0).Bool(false);
  Call("mp_grid_add_instances", nullptr, add);
  const struct {
    double cellX, cellY, value;
  } cells[] = {{4, 4, -1}, {0, 0, 0}};
  for (const auto& c : cells) {
    BuiltinCall get;
    get.Real(grid).Real(c.cellX).Real(c.cellY);
    EXPECT_EQ(RValue_ToReal(&Call("mp_grid_get_cell", nullptr, get)), c.value) << c.cellX << "," << c.cellY;
  }
  BuiltinCall destroy;
  destroy.Real(grid);
  Call("mp_grid_destroy", nullptr, destroy);
}

}  // namespace
}  // namespace collision_test

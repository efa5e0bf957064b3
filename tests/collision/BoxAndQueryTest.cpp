// Bounding boxes under both collision options, the shape rules at box edges, and the queries
// built on them, called by name as compiled code calls them.
#include "collision/CollisionTestKit.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Sprite/Sprite_NineSlice.h"

namespace collision_test {
namespace {

class BoxTest : public CollisionTest {};

TEST_F(BoxTest, SquareSpriteBoxFollowsTheIntegerOption) {
  StartGame({ObjS("obj_box", kSquare)});
  CInstance* a = At(0, 10.0f, 20.0f);
  EXPECT_EQ(Read(a, "bbox_left"), 10.0);
  EXPECT_EQ(Read(a, "bbox_right"), 26.0);
  EXPECT_EQ(Read(a, "bbox_top"), 20.0);
  EXPECT_EQ(Read(a, "bbox_bottom"), 36.0);

  g_Options.integerBoundingBoxes = true;
  Write(a, "x", 11.0);
  EXPECT_EQ(Read(a, "bbox_left"), 11.0);
  EXPECT_EQ(Read(a, "bbox_right"), 26.0);
  EXPECT_EQ(Read(a, "bbox_bottom"), 35.0);
}

TEST_F(BoxTest, PositionMeetingAtTheRightEdgeDependsOnTheOption) {
  StartGame({ObjS("obj_box", kSquare)});
  CInstance* a = At(0, 10.0f, 0.0f);
  const struct {
    bool integer;
    bool meets;
  } cases[] = {{false, false}, {true, true}};
  for (const auto& c : cases) {
    g_Options.integerBoundingBoxes = c.integer;
    a->SetPosition(10.0f, 1.0f);  // the box follows the option at its next computation
    a->SetPosition(10.0f, 0.0f);
    const double right = Read(a, "bbox_right");
    BuiltinCall call;
    call.Real(right).Real(5.0).Real(0.0);
    EXPECT_EQ(Truth(Call("position_meeting", a, call)), c.meets) << "integer option " << c.integer;
  }
}

TEST_F(BoxTest, BoxesSharingOnlyAnEdgeDoNotCollide) {
  StartGame({ObjS("obj_a", kSquare), ObjS("obj_b", kSquare)});
  CInstance* a = At(0, 0.0f, 0.0f);
  CInstance* b = At(1, 16.0f, 0.0f);  // a's right edge is b's left edge
  for (bool integer : {false, true}) {
    g_Options.integerBoundingBoxes = integer;
    a->SetPosition(1.0f, 0.0f);
    a->SetPosition(0.0f, 0.0f);
    b->SetPosition(17.0f, 0.0f);
    b->SetPosition(16.0f, 0.0f);
    BuiltinCall meet;
    meet.Real(0.0).Real(0.0).Real(1.0);
    EXPECT_FALSE(Truth(Call("place_meeting", a, meet))) << "integer " << integer;
    BuiltinCall overlap;
    overlap.Real(1.0).Real(0.0).Real(1.0);
    EXPECT_TRUE(Truth(Call("place_meeting", a, overlap))) << "integer " << integer;
    BuiltinCall rect;
    rect.Real(16.0).Real(0.0).Real(20.0).Real(15.0).Real(0.0).Bool(false).Bool(false);
    EXPECT_EQ(HitId(Call("collision_rectangle", a, rect)), -4) << "touching a right edge";
  }
  EXPECT_EQ(a->x, 0.0f);  // place tests put self back
}

TEST_F(BoxTest, RotatedRectangleKindTestsTheTurnedBox) {
  const int32_t bar = AddSprite(40, 4, 20, 2, kCollisionKindRotatedRect);
  StartGame({ObjS("obj_bar", bar)});
  CInstance* a = At(0, 100.0f, 100.0f);
  a->SetImageAngle(45.0f);
  // The box's corner region is empty for a bar at 45 degrees; the centre is full.
  BuiltinCall corner;
  corner.Real(85.0).Real(85.0).Real(0.0).Bool(false).Bool(false);
  EXPECT_EQ(HitId(Call("collision_point", a, corner)), -4);
  BuiltinCall along;
  along.Real(110.0).Real(90.0).Real(0.0).Bool(false).Bool(false);
  EXPECT_EQ(HitId(Call("collision_point", a, along)), a->id);
}

TEST_F(BoxTest, PreciseMasksDecidePixelByPixel) {
  const int32_t ring = AddSprite(8, 8, 0, 0, kCollisionKindPrecise);
  CSprite* s = SpriteAt(ring);
  for (int i = 0; i < 8; ++i) {
    s->SetMaskPixel(0, i, 0, true);
    s->SetMaskPixel(0, i, 7, true);
    s->SetMaskPixel(0, 0, i, true);
    s->SetMaskPixel(0, 7, i, true);
  }
  StartGame({ObjS("obj_ring", ring), ObjS("obj_dot", AddSprite(2, 2, 0, 0, kCollisionKindPrecise))});
  CInstance* r = At(0, 0.0f, 0.0f);
  CInstance* dot = At(1, 3.0f, 3.0f);  // the dot's mask is absent: solid everywhere
  for (bool integer : {false, true}) {
    g_Options.integerBoundingBoxes = integer;
    r->SetPosition(1.0f, 0.0f), r->SetPosition(0.0f, 0.0f);
    BuiltinCall hole;
    hole.Real(3.5).Real(3.5).Real(0.0).Bool(true).Bool(false);
    EXPECT_EQ(HitId(Call("collision_point", nullptr, hole)), -4) << "integer " << integer;
    BuiltinCall rim;
    rim.Real(0.5).Real(3.5).Real(0.0).Bool(true).Bool(false);
    EXPECT_EQ(HitId(Call("collision_point", nullptr, rim)), r->id) << "integer " << integer;
    BuiltinCall imprecise;
    imprecise.Real(3.5).Real(3.5).Real(0.0).Bool(false).Bool(false);
    EXPECT_EQ(HitId(Call("collision_point", nullptr, imprecise)), r->id) << "integer " << integer;
    BuiltinCall inHole;
    inHole.Real(3.0).Real(3.0).Real(0.0);
    EXPECT_FALSE(Truth(Call("place_meeting", dot, inHole))) << "inside the ring's hole, integer " << integer;
    BuiltinCall onRim;
    onRim.Real(6.5).Real(3.0).Real(0.0);
    EXPECT_TRUE(Truth(Call("place_meeting", dot, onRim))) << "integer " << integer;
  }
}

// The position commands pick instances by their own shape: the ring's hole and the corner of a
// turned bar are in their boxes but outside their shapes.
TEST_F(BoxTest, PositionDestroyAndChangeUseTheInstancesOwnShape) {
  const int32_t ring = AddSprite(8, 8, 0, 0, kCollisionKindPrecise);
  for (int i = 0; i < 8; ++i) {
    SpriteAt(ring)->SetMaskPixel(0, i, 0, true);
    SpriteAt(ring)->SetMaskPixel(0, 0, i, true);
  }
  const int32_t bar = AddSprite(40, 4, 20, 2, kCollisionKindRotatedRect);
  StartGame({ObjS("obj_ring", ring), ObjS("obj_bar", bar), ObjS("obj_other", kSquare)});
  CInstance* r = At(0, 0.0f, 0.0f);
  CInstance* b = At(1, 100.0f, 100.0f);
  b->SetImageAngle(45.0f);
  const struct {
    const char* name;
    float x, y;
    CInstance* target;
    bool taken;
  } cases[] = {
      {"position_change", 4.5f, 4.5f, r, false},  // the ring's hole
      {"position_destroy", 4.5f, 4.5f, r, false},
      {"position_change", 85.0f, 85.0f, b, false},  // the bar's empty box corner
      {"position_destroy", 85.0f, 85.0f, b, false},
      {"position_change", 0.5f, 4.5f, r, true},  // the ring's rim
      {"position_destroy", 110.0f, 90.0f, b, true},  // along the bar
  };
  for (const auto& c : cases) {
    BuiltinCall call;
    call.Real(c.x).Real(c.y);
    if (std::string(c.name) == "position_change") call.Real(2.0).Bool(false);
    const int32_t objectBefore = c.target->object_index;
    Call(c.name, nullptr, call);
    const bool taken = std::string(c.name) == "position_change" ? c.target->object_index != objectBefore
                                                                 : (c.target->instFlags & kInstanceDestroyed) != 0;
    EXPECT_EQ(taken, c.taken) << c.name << " at " << c.x << ", " << c.y;
  }
  // Without the game option that allows the deprecated built-ins, the change ones refuse.
  g_Options.deprecatedAllowed = false;
  BuiltinCall rim;
  rim.Real(0.5).Real(4.5).Real(0.0).Bool(false);
  Call("position_change", nullptr, rim);
  EXPECT_EQ(LastReport(), "Calling position_change when it is marked as deprecated");
  EXPECT_EQ(r->object_index, 2);
  BuiltinCall back;
  back.Real(0.0).Bool(false);
  Call("instance_change", r, back);
  EXPECT_EQ(LastReport(), "Calling instance_change when it is marked as deprecated");
  EXPECT_EQ(r->object_index, 2);
  g_Options.deprecatedAllowed = true;
  Call("instance_change", nullptr, back);
  EXPECT_EQ(LastReport(), "instance_change() can only be called from an instance\n");
  Call("instance_change", r, back);
  EXPECT_EQ(r->object_index, 0);
}

// A rectangle that meets a box only between pixel centres misses it, whether the box is the shape
// or is turned with the instance.
TEST_F(BoxTest, RectangleOverlapWithoutAPixelCentreMissesEveryBoxKind) {
  const int32_t turned = AddSprite(16, 16, 0, 0, kCollisionKindRotatedRect);
  StartGame({ObjS("obj_box", kSquare), ObjS("obj_turned", turned)});
  const CInstance* const placed[] = {At(0, 0.0f, 0.0f), At(1, 0.0f, 40.0f)};
  for (const CInstance* i : placed) {
    for (const float left : {15.6f, 15.4f}) {
      BuiltinCall rect;
      rect.Real(left).Real(i->y).Real(20.0).Real(i->y + 10.0f).Real(i->object_index).Bool(false).Bool(false);
      EXPECT_EQ(HitId(Call("collision_rectangle", nullptr, rect)), left > 15.5f ? -4 : i->id) << i->object_index << " from " << left;
    }
  }
}

// A nine-slice sprite keeps its corners' size when scaled: its box and its mask are the displayed
// ones, turned or not.
TEST_F(BoxTest, NineSliceSpritesCollideAsDisplayed) {
  const int32_t sliced = AddSprite(32, 32, 16, 0, kCollisionKindPrecise);
  CSprite* s = SpriteAt(sliced);
  s->bbox = {4.0f, 0.0f, 27.0f, 31.0f};
  for (int py = 0; py < 32; ++py) s->SetMaskPixel(0, 25, py, true);  // a column in the right slice
  auto* settings = new CNineSliceData;
  settings->left = settings->right = 10;
  settings->enabled = true;
  s->SetNineSlice(settings);
  StartGame({ObjS("obj_sliced", sliced)});
  CInstance* a = At(0, 100.0f, 0.0f);
  Write(a, "image_xscale", 3.0);
  // Displayed 96 wide: the box's left edge stays 12 from the origin's 48, its right edge 4 short of
  // the frame's 96.
  EXPECT_EQ(Read(a, "bbox_left"), 56.0);
  EXPECT_EQ(Read(a, "bbox_right"), 144.0);
  Write(a, "image_angle", 180.0);
  EXPECT_NEAR(Read(a, "bbox_left"), 56.0, 1e-4);
  EXPECT_NEAR(Read(a, "bbox_right"), 144.0, 1e-4);
  EXPECT_NEAR(Read(a, "bbox_top"), -32.0, 1e-4);
  Write(a, "image_angle", 0.0);
  // The right slice keeps its size: frame column 25 shows at room 141, one pixel wide, where plain
  // scaling would show it at 127 to 130.
  const struct {
    float x;
    bool hit;
  } probes[] = {{141.5f, true}, {128.5f, false}};
  for (const auto& p : probes) {
    BuiltinCall point;
    point.Real(p.x).Real(5.0).Real(0.0).Bool(true).Bool(false);
    EXPECT_EQ(HitId(Call("collision_point", nullptr, point)), p.hit ? a->id : -4) << p.x;
    BuiltinCall rect;
    rect.Real(p.x - 0.2).Real(5.0).Real(p.x + 0.2).Real(6.0).Real(0.0).Bool(true).Bool(false);
    EXPECT_EQ(HitId(Call("collision_rectangle", nullptr, rect)), p.hit ? a->id : -4) << p.x;
  }
}

// Under the integer option two unscaled masks meet pixel for pixel at positions rounded as their
// boxes are: a mask column shows once, not also in the pixel beside it.
TEST_F(BoxTest, IntegerMaskPairsSampleEachPixelOnce) {
  const int32_t edge = AddSprite(4, 4, 0, 0, kCollisionKindPrecise);
  for (int py = 0; py < 4; ++py) SpriteAt(edge)->SetMaskPixel(0, 0, py, true);
  const int32_t dot = AddSprite(1, 1, 0, 0, kCollisionKindPrecise);  // no mask: solid
  g_Options.integerBoundingBoxes = true;
  StartGame({ObjS("obj_edge", edge), ObjS("obj_dot", dot)});
  At(0, 10.3f, 0.0f);  // box 10 to 13: mask column 0 at room pixel 10
  CInstance* d = At(1, 0.0f, 0.0f);
  for (const float x : {10.0f, 11.0f, 13.0f}) {
    BuiltinCall meet;
    meet.Real(x).Real(1.0).Real(0.0);
    EXPECT_EQ(Truth(Call("place_meeting", d, meet)), x == 10.0f) << x;
  }
}

// A motion grid asked for precise cells forbids only the cells the shape meets: the corners of a
// disc's box stay open, and a thin wall in a cell's last pixel column still blocks that cell.
TEST_F(BoxTest, PreciseGridCellsFollowTheMask) {
  const int32_t disc = AddSprite(32, 32, 0, 0, kCollisionKindPrecise);
  for (int px = 0; px < 32; ++px) {
    for (int py = 0; py < 32; ++py) {
      const float dx = static_cast<float>(px) + 0.5f - 16.0f, dy = static_cast<float>(py) + 0.5f - 16.0f;
      SpriteAt(disc)->SetMaskPixel(0, px, py, dx * dx + dy * dy <= 14.0f * 14.0f);
    }
  }
  const int32_t wall = AddSprite(8, 8, 0, 0, kCollisionKindPrecise);
  for (int py = 0; py < 8; ++py) SpriteAt(wall)->SetMaskPixel(0, 3, py, true);
  StartGame({ObjS("obj_disc", disc), ObjS("obj_wall", wall)});
  CInstance* const placed[] = {At(0, 0.0f, 0.0f), At(1, 40.0f, 0.0f)};
  const char* const discCells[] = {"..####..", ".######.", "########", "########",
                                   "########", "########", ".######.", "..####.."};
  auto cells = [&](double grid, int32_t column, int32_t row, int32_t columns) {
    std::string line;
    for (int32_t x = column; x < column + columns; ++x) {
      BuiltinCall get;
      get.Real(grid).Real(x).Real(row);
      line += RValue_ToReal(&Call("mp_grid_get_cell", nullptr, get)) == -1.0 ? '#' : '.';
    }
    return line;
  };
  for (bool integer : {false, true}) {
    g_Options.integerBoundingBoxes = integer;
    for (CInstance* i : placed) i->MarkBoxDirty();
    for (bool precise : {true, false}) {
      BuiltinCall make;
      make.Real(0.0).Real(0.0).Real(12.0).Real(8.0).Real(4.0).Real(4.0);
      const double grid = RValue_ToReal(&Call("mp_grid_create", nullptr, make));
      for (double obj : {0.0, 1.0}) {
        BuiltinCall add;
        add.Real(grid).Real(obj).Bool(precise);
        Call("mp_grid_add_instances", nullptr, add);
      }
      for (int32_t row = 0; row < 8; ++row) {
        EXPECT_EQ(cells(grid, 0, row, 8), precise ? discCells[row] : "########") << "row " << row << " integer " << integer;
        EXPECT_EQ(cells(grid, 10, row, 2), row < 2 ? (precise ? "#." : "##") : "..") << "row " << row << " integer " << integer;
      }
      BuiltinCall destroy;
      destroy.Real(grid);
      Call("mp_grid_destroy", nullptr, destroy);
    }
  }
}

class QueryTest : public CollisionTest {};

TEST_F(QueryTest, TreeSearchesAgreeWithAWalkOverEveryInstance) {
  StartGame({ObjS("obj_box", kSquare)});
  std::vector<CInstance*> all;
  uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int i = 0; i < 300; ++i) all.push_back(At(0, static_cast<float>(next() % 1000), static_cast<float>(next() % 1000)));
  for (int round = 0; round < 3; ++round) {
    // Move a third of them, then query rectangles; the tree must know the new boxes.
    for (size_t i = round; i < all.size(); i += 3) all[i]->SetPosition(static_cast<float>(next() % 1000), static_cast<float>(next() % 1000));
    for (int q = 0; q < 40; ++q) {
      const float x1 = static_cast<float>(next() % 1000), y1 = static_cast<float>(next() % 1000);
      const float x2 = x1 + static_cast<float>(next() % 200), y2 = y1 + static_cast<float>(next() % 200);
      BuiltinCall make;
      const int32_t list = static_cast<int32_t>(RValue_ToReal(&Call("ds_list_create", nullptr, make)));
      BuiltinCall call;
      call.Real(x1).Real(y1).Real(x2).Real(y2).Real(0.0).Bool(false).Bool(false).Real(list);
      // rectangle_list takes 9 arguments; ordered is left out and reads as false
      const double count = RValue_ToReal(&Call("collision_rectangle_list", nullptr, call));
      int expected = 0;
      for (CInstance* i : all) expected += i->CollisionRectangle(x1, y1, x2, y2, false) ? 1 : 0;
      EXPECT_EQ(count, expected) << "round " << round << " query " << q;
      BuiltinCall destroy;
      destroy.Real(list);
      Call("ds_list_destroy", nullptr, destroy);
    }
  }
}

TEST_F(QueryTest, ListFormsOrderByDistanceAndMissingListsReturnEarly) {
  StartGame({ObjS("obj_box", kSquare)});
  CInstance* far = At(0, 0.0f, 0.0f);
  CInstance* near = At(0, 8.0f, 0.0f);
  BuiltinCall make;
  const int32_t list = static_cast<int32_t>(RValue_ToReal(&Call("ds_list_create", nullptr, make)));
  BuiltinCall call;
  call.Real(12.0).Real(4.0).Real(0.0).Bool(false).Bool(false).Real(list).Bool(true);
  EXPECT_EQ(RValue_ToReal(&Call("collision_point_list", nullptr, call)), 2.0);
  CDS_List* l = GetDsList(list);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(HitId(*l->GetItem(0)), near->id);
  EXPECT_EQ(HitId(*l->GetItem(1)), far->id);

  BuiltinCall missing;
  missing.Real(12.0).Real(4.0).Real(0.0).Bool(false).Bool(false).Real(list + 50).Bool(true);
  EXPECT_EQ(RValue_Kind(&Call("collision_point_list", nullptr, missing)), VALUE_UNDEFINED);
  EXPECT_EQ(LastReport(), "Data structure with index does not exist.");
}

TEST_F(QueryTest, PlaceQueriesHonourSolidityTargetsAndSelf) {
  StartGame({ObjS("obj_wall", kSquare, {}, true), ObjS("obj_coin", kSquare), ObjS("obj_player", kSquare)});
  CInstance* wall = At(0, 32.0f, 0.0f);
  At(1, 0.0f, 32.0f);
  CInstance* me = At(2, 0.0f, 0.0f);
  struct Case {
    const char* name;
    float x, y;
    int32_t obj;  // -100: no object argument
    bool expected;
  } cases[] = {
      {"place_free", 20.0f, 0.0f, -100, false},  {"place_free", 0.0f, 20.0f, -100, true},  // the coin is not solid
      {"place_free", 0.0f, 0.0f, -100, true},    {"place_empty", 0.0f, 20.0f, -100, false},
      {"place_empty", 0.0f, 20.0f, 0, true},     {"place_meeting", 0.0f, 20.0f, 1, true},
      {"place_meeting", 0.0f, 0.0f, -3, false},  // self never meets itself
      {"place_meeting", 20.0f, 0.0f, -3, true},
  };
  for (const Case& c : cases) {
    BuiltinCall call;
    call.Real(c.x).Real(c.y);
    if (c.obj != -100) call.Real(c.obj);
    EXPECT_EQ(Truth(Call(c.name, me, call)), c.expected) << c.name << " at " << c.x << "," << c.y << " obj " << c.obj;
  }
  BuiltinCall place;
  place.Real(20.0).Real(0.0).Real(0.0);
  EXPECT_EQ(HitId(Call("instance_place", me, place)), wall->id);
  BuiltinCall noSelf;
  noSelf.Real(20.0).Real(0.0).Real(0.0);
  EXPECT_FALSE(Truth(Call("place_meeting", nullptr, noSelf)));
  EXPECT_EQ(LastReport(), "current self is not an instance");
  EXPECT_EQ(me->x, 0.0f);
  EXPECT_EQ(me->y, 0.0f);
}

TEST_F(QueryTest, NearestFurthestNumberAndFind) {
  StartGame({ObjS("obj_box", kSquare)});
  CInstance* a = At(0, 0.0f, 0.0f);
  CInstance* b = At(0, 10.0f, 0.0f);
  CInstance* c = At(0, 10.0f, 0.0f);
  BuiltinCall nearest;
  nearest.Real(9.0).Real(0.0).Real(0.0);
  EXPECT_EQ(HitId(Call("instance_nearest", nullptr, nearest)), b->id);  // the first of equals
  BuiltinCall furthest;
  furthest.Real(9.0).Real(0.0).Real(0.0);
  EXPECT_EQ(HitId(Call("instance_furthest", nullptr, furthest)), a->id);
  BuiltinCall byId;
  byId.Real(9.0).Real(0.0).Real(c->id);
  EXPECT_EQ(HitId(Call("instance_nearest", nullptr, byId)), -4);
  b->instFlags |= kInstanceDeactivated;
  BuiltinCall number;
  number.Real(0.0);
  EXPECT_EQ(RValue_ToReal(&Call("instance_number", nullptr, number)), 2.0);
  BuiltinCall find;
  find.Real(0.0).Real(1.0);
  EXPECT_EQ(HitId(Call("instance_find", nullptr, find)), c->id);
  BuiltinCall exists;
  exists.Real(b->id);
  EXPECT_FALSE(Truth(Call("instance_exists", nullptr, exists)));
  b->instFlags &= ~kInstanceDeactivated;
}

TEST_F(QueryTest, GeometryPredicates) {
  struct Case {
    const char* name;
    std::vector<double> args;
    double expected;
  } cases[] = {
      {"rectangle_in_rectangle", {0, 0, 10, 10, 0, 0, 10, 10}, 1},
      {"rectangle_in_rectangle", {0, 0, 10, 10, 10, 0, 20, 10}, 2},
      {"rectangle_in_rectangle", {0, 0, 10, 10, 11, 0, 20, 10}, 0},
      {"point_in_triangle", {5, 5, 0, 0, 10, 0, 0, 10}, 0},   // on the edge from P2 to P3
      {"point_in_triangle", {5, 0, 0, 0, 10, 0, 0, 10}, 1},   // on the edge from P1 to P2
      {"point_in_rectangle", {10, 10, 0, 0, 10, 10}, 1},
      {"point_in_circle", {3, 4, 0, 0, 5}, 1},
      {"rectangle_in_circle", {-1, -1, 1, 1, 0, 0, 5}, 1},
      {"rectangle_in_circle", {4, 4, 10, 10, 0, 0, 5}, 0},
      {"rectangle_in_triangle", {1, 1, 2, 2, 0, 0, 10, 0, 0, 10}, 1},
      {"rectangle_in_triangle", {20, 20, 30, 30, 0, 0, 10, 0, 0, 10}, 0},
  };
  for (const Case& c : cases) {
    const int32_t index = Function_FindBuiltIn(c.name);
    ASSERT_GE(index, 0) << c.name;
    std::vector<RValue> values(c.args.size());
    std::vector<RValue*> pointers;
    for (size_t i = 0; i < c.args.size(); ++i) RValue_InitReal(&values[i], c.args[i]), pointers.push_back(&values[i]);
    RValue result;
    RValue_InitUndefined(&result);
    Function_CallByIndex(nullptr, nullptr, result, static_cast<int>(values.size()), index, pointers.data());
    EXPECT_EQ(RValue_ToReal(&result), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace collision_test

namespace collision_test {
namespace {

// With identity view and projection the frustum is the clip box: x and y within ±1, z within
// 0..1. A sphere is hidden only when it lies wholly outside one plane.
TEST_F(QueryTest, SphereIsVisibleAgainstTheFrustumPlanes) {
  Graphics_ResetMatrices();
  const struct {
    double x, y, z, r;
    bool visible;
  } cases[] = {
      {0.0, 0.0, 0.5, 0.1, true},   {5.0, 0.0, 0.5, 1.0, false}, {1.5, 0.0, 0.5, 1.0, true},  // reaches back in
      {0.0, -3.0, 0.5, 1.0, false}, {0.0, 0.0, -2.0, 1.0, false}, {0.0, 0.0, 1.9, 1.0, true},
  };
  for (const auto& c : cases) {
    BuiltinCall call;
    call.Real(c.x).Real(c.y).Real(c.z).Real(c.r);
    const RValue& v = Call("sphere_is_visible", nullptr, call);
    EXPECT_EQ(RValue_Kind(&v), VALUE_BOOL);
    EXPECT_EQ(Truth(v), c.visible) << c.x << "," << c.y << "," << c.z << " r " << c.r;
  }
}

}  // namespace
}  // namespace collision_test

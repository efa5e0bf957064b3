// Fixture definitions and bodies: shapes and their limits, binding, fixture ids on a body, body
// settings through the built-ins and the phy_* variables, and bodies made from object settings.
#include <gtest/gtest.h>

#include "Files/Code/Struct.h"
#include "Files/Sprite/Sprite.h"
#include "physics/PhysicsTestKit.h"

namespace physics_test {
namespace {

// Takes fixtures from definition to body: a definition gets an id, a shape and a density, binding
// copies it onto an instance under a second id that counts per body, and the first binding creates
// that body. The tests drive this mostly through the script built-ins and the phy_* variables,
// then look at the library's own objects behind them. Scripts speak in pixels and degrees while
// the library's lengths are pixels times kScale, so values read from the library are divided by
// kScale before they are compared. The world must exist before anything is bound, and the last
// error is cleared before most calls whose report is checked.
instances_test::ObjtObject FObj(const std::string& name) {
  instances_test::ObjtObject o = Obj(name);
  o.usesPhysics = true;
  return o;
}

// One report serves three refusals: a point beyond a polygon's limit, a point for a box, and a
// point for a definition that has no shape yet. The limit the tests hold a polygon to is 32
// points.
constexpr const char* kBadPointText =
    "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points";

class PhysicsFixtureTest : public PhysicsTest {
 protected:
  // The id stays a double because it goes straight back into Call, whose arguments are reals;
  // PhysicsFixture_Find needs it cast to an integer.
  double NewFixture() { return Call(nullptr, "physics_fixture_create"); }
  void AddPoint(double f, double x, double y) { Call(nullptr, "physics_fixture_add_point", {f, x, y}); }
};

TEST_F(PhysicsFixtureTest, PolygonsTakeThirtyTwoConvexPointsAndChainsAnyNumber) {
  StartWorld({FObj("oShape")});
  const double poly = NewFixture();
  Call(nullptr, "physics_fixture_set_polygon_shape", {poly});
  // A growing angle runs clockwise on screen because y points down, so these points, 11.25 degrees
  // apart on a circle of radius 50, meet the order a polygon needs.
  for (int32_t k = 0; k < 32; ++k) {
    const double a = 2.0 * 3.14159265 * k / 32;
    AddPoint(poly, 50.0 * std::cos(a), 50.0 * std::sin(a));
  }
  Error_ClearLast();
  // The 33rd point is refused outright: it is reported and not stored, so the count below stays at
  // 32.
  AddPoint(poly, 0.0, 0.0);
  EXPECT_EQ(Error_LastMessage(), kBadPointText);
  EXPECT_EQ(PhysicsFixture_Find(static_cast<int32_t>(poly))->points.size(), 32u);

  const double chain = NewFixture();
  Call(nullptr, "physics_fixture_set_chain_shape", {chain, 0});
  Error_ClearLast();
  // The points zigzag between y = 0 and y = 5, which a polygon would report as concave; a chain
  // has no such rule and no limit of 32.
  for (int32_t k = 0; k < 40; ++k) AddPoint(chain, 10.0 * k, (k % 2) * 5.0);
  EXPECT_EQ(Error_LastMessage(), "");
  EXPECT_EQ(PhysicsFixture_Find(static_cast<int32_t>(chain))->points.size(), 40u);
  CInstance* ground = Create(0, 0.0f, 0.0f);
  // The answer is the fixture's id on the body, not the definition's id, so the first binding on a
  // new body gives 0.
  EXPECT_EQ(Call(nullptr, "physics_fixture_bind", {chain, static_cast<double>(ground->id)}), 0.0);
  EXPECT_EQ(ground->physics_body->fixtures.at(0).pieces.size(), 39u);  // one two-sided edge per segment
}

TEST_F(PhysicsFixtureTest, AConcavePointIsReportedWithTheFixtureIdAndStillCounts) {
  StartWorld({FObj("oShape")});
  CPhysicsFixture* f = PhysicsFixture_Create();
  f->SetPolygonShape();
  // Clockwise on screen: right, then down, then left.
  EXPECT_TRUE(f->AddPoint(0.0f, 0.0f));
  EXPECT_TRUE(f->AddPoint(1.0f, 0.0f));
  EXPECT_TRUE(f->AddPoint(1.0f, 1.0f));
  // The point lies inside the triangle made so far. The edge into it is (-0.2, -0.8) and the
  // closing edge back to the start is (-0.8, -0.2); their cross product is 0.04 - 0.64 = -0.6,
  // while the earlier turns are positive, so the outline bends inwards here.
  EXPECT_FALSE(f->AddPoint(0.8f, 0.2f));
  EXPECT_EQ(Error_LastMessage(), "ERROR: The polygon shape for fixture " + std::to_string(f->id) +
                                     " is concave or ordered anti-clockwise");
  // Unlike a point over the limit, a concave point is stored although AddPoint returns false. A
  // caller cannot take false to mean that the list is unchanged.
  EXPECT_EQ(f->points.size(), 4u);
}

TEST_F(PhysicsFixtureTest, ABoxHasNoPointListToAddTo) {
  StartWorld({FObj("oShape")});
  const double box = NewFixture();
  Call(nullptr, "physics_fixture_set_box_shape", {box, 10, 10});
  Error_ClearLast();
  AddPoint(box, 1.0, 1.0);
  EXPECT_EQ(Error_LastMessage(), kBadPointText);
  EXPECT_TRUE(PhysicsFixture_Find(static_cast<int32_t>(box))->points.empty());
  const double none = NewFixture();
  AddPoint(none, 1.0, 1.0);
  EXPECT_EQ(Error_LastMessage(), kBadPointText);
}

TEST_F(PhysicsFixtureTest, PolygonsThatMakeNoAreaBindNothing) {
  StartWorld({FObj("oShape")});
  CInstance* i = Create(0, 0.0f, 0.0f);
  struct Case {
    std::vector<std::pair<double, double>> points;
    const char* report;
  };
  // Two points fail the engine's own count, which names the object. Three points on one line pass
  // that count but span no area, so the report is the condition that failed.
  for (const Case& c : {Case{{{0, 0}, {10, 0}}, "Too few vertices in polygon shape fixture for oShape"},
                        Case{{{0, 0}, {10, 0}, {20, 0}}, "polygon area > b2_epsilon"}}) {
    const double f = NewFixture();
    Call(nullptr, "physics_fixture_set_polygon_shape", {f});
    for (const auto& p : c.points) AddPoint(f, p.first, p.second);
    Error_ClearLast();
    EXPECT_EQ(Call(nullptr, "physics_fixture_bind", {f, static_cast<double>(i->id)}), -1.0);
    EXPECT_EQ(Error_LastMessage(), c.report);
    // A refused binding must not leave an empty body on an instance that had none.
    EXPECT_EQ(i->physics_body, nullptr);
  }
  // A definition that never got a shape is a case of its own, told apart from a polygon with too
  // few points.
  const double empty = NewFixture();
  EXPECT_EQ(Call(nullptr, "physics_fixture_bind", {empty, static_cast<double>(i->id)}), -1.0);
  EXPECT_EQ(Error_LastMessage(), "No fixture shape data present for oShape\n");
}

TEST_F(PhysicsFixtureTest, AConvexTwelveGonRestsWithItsLowestPointOnTheGround) {
  const int32_t none = Code([](CInstance*, QnObjectBase*) {});
  instances_test::ObjtObject shapeObject = FObj("oShape");
  shapeObject.events = {{kEventCollision, 1, none}};
  instances_test::ObjtObject groundObject = FObj("oGround");
  groundObject.events = {{kEventCollision, 0, none}};
  StartWorld({shapeObject, groundObject});
  const double gon = NewFixture();
  Call(nullptr, "physics_fixture_set_polygon_shape", {gon});
  Call(nullptr, "physics_fixture_set_density", {gon, 1});
  // Clockwise on screen, one vertex straight down.
  for (int32_t k = 0; k < 12; ++k) {
    // Starting at a quarter turn puts the first vertex at (0, 20), straight down on screen. The
    // next, at 120 degrees, is about (-10, 17.3), to its left, which keeps the order clockwise.
    const double a = 3.14159265 / 2 + 2.0 * 3.14159265 * k / 12;
    AddPoint(gon, 20.0 * std::cos(a), 20.0 * std::sin(a));
  }
  CInstance* shape = Body(0, 100.0f, 100.0f, static_cast<int32_t>(gon));
  Body(1, 100.0f, 200.0f, BoxFixture(200.0f, 10.0f, 0.0f));
  ASSERT_EQ(shape->physics_body->fixtures.at(0).pieces.size(), 2u);  // more than 8 points: two pieces
  Steps(180);
  // Y grows downwards, so the lowest point on screen has the greatest y: the search starts far
  // above the room and keeps the maximum.
  float lowest = -1e9f;
  // The twelve-gon is two library fixtures on one body, so the whole list is walked. Looking at
  // the first alone would miss a piece that had sunk into the ground.
  for (b2Fixture* f = shape->physics_body->body->GetFixtureList(); f != nullptr; f = f->GetNext()) {
    const auto* poly = static_cast<const b2PolygonShape*>(f->GetShape());
    for (int32_t k = 0; k < poly->m_count; ++k) {
      // Vertices are stored in body space. The body's transform brings them into the world, so the
      // result holds however the shape has turned while falling.
      lowest = std::max(lowest, b2Mul(shape->physics_body->body->GetTransform(), poly->m_vertices[k]).y / kScale);
    }
  }
  EXPECT_NEAR(lowest, 190.0f, 0.5f);  // the ground's top; a lost piece would sink into it
}

TEST_F(PhysicsFixtureTest, FixtureIdsOnABodyCountFromZeroAndAreNotReused) {
  StartWorld({FObj("oShape")});
  CInstance* i = Create(0, 0.0f, 0.0f);
  for (int32_t k = 0; k < 3; ++k) {
    // Each fixture gets its own density, 1, 2 and 3, so that a later read shows which fixture an
    // id stands for.
    const int32_t f = BoxFixture(5.0f + k, 5.0f, 1.0f + k);
    EXPECT_EQ(Call(nullptr, "physics_fixture_bind_ext", {static_cast<double>(f), static_cast<double>(i->id), 10.0 * k, 0}), k);
  }
  EXPECT_EQ(Call(nullptr, "physics_remove_fixture", {static_cast<double>(i->id), 1}), 1.0);
  EXPECT_EQ(Call(i, "physics_get_density", {1}), 0.0);
  // Id 2 still finds the fixture of density 3 after id 1 has gone: removal leaves a gap and does
  // not shift the ids behind it.
  EXPECT_EQ(Call(i, "physics_get_density", {2}), 3.0);
  EXPECT_EQ(Call(i, "physics_get_density", {7}), 0.0);
  // Removing the same id again answers 0 where the first removal answered 1, so a script can tell
  // whether something was removed.
  EXPECT_EQ(Call(nullptr, "physics_remove_fixture", {static_cast<double>(i->id), 1}), 0.0);
  // A negative friction is not kept as given; it reads back as 0.
  Call(i, "physics_set_friction", {0, -1});
  EXPECT_EQ(Call(i, "physics_get_friction", {0}), 0.0);
  CInstance* plain = Create(0, 0.0f, 0.0f);
  Error_ClearLast();
  // An instance without a body answers -1 and reports, while an unknown fixture id on an existing
  // body answers a silent 0.
  EXPECT_EQ(Call(plain, "physics_get_density", {0}), -1.0);
  EXPECT_EQ(Error_LastMessage(), "The instance does not have an associated physics representation");
}

TEST_F(PhysicsFixtureTest, TheFirstFixtureDecidesTheBodyType) {
  StartWorld({FObj("oShape")});
  CInstance* i = Body(0, 0.0f, 0.0f, BoxFixture(5.0f, 5.0f, 0.0f));
  EXPECT_EQ(i->physics_body->body->GetType(), b2_staticBody);
  // Density 0 made the body static, and a second fixture with density does not change that.
  Call(nullptr, "physics_fixture_bind", {static_cast<double>(BoxFixture(5.0f, 5.0f, 1.0f)), static_cast<double>(i->id)});
  EXPECT_EQ(i->physics_body->body->GetType(), b2_staticBody);
  // With both fixtures gone, the next one bound counts as the first again, and its density of 1
  // makes the body dynamic.
  Call(nullptr, "physics_remove_fixture", {static_cast<double>(i->id), 0});
  Call(nullptr, "physics_remove_fixture", {static_cast<double>(i->id), 1});
  Call(nullptr, "physics_fixture_bind", {static_cast<double>(BoxFixture(5.0f, 5.0f, 1.0f)), static_cast<double>(i->id)});
  EXPECT_EQ(i->physics_body->body->GetType(), b2_dynamicBody);

  CInstance* s = Body(0, 50.0f, 0.0f, BoxFixture(5.0f, 5.0f, 0.0f));
  // Writing a zero velocity leaves a static body alone. Only a real movement turns it kinematic,
  // since a static body cannot move.
  Write(s, "phy_linear_velocity_x", 0.0);
  EXPECT_EQ(s->physics_body->body->GetType(), b2_staticBody);
  Write(s, "phy_linear_velocity_x", 3.0);
  EXPECT_EQ(s->physics_body->body->GetType(), b2_kinematicBody);
}

// A bound offset is in the instance's frame, turned once by its angle: (10, 0) on an instance
// turned by 90 lies 10 pixels above it, on a new body and on one that has a fixture already.
TEST_F(PhysicsFixtureTest, AnOffsetBoundToATurnedInstanceIsTurnedOnce) {
  StartWorld({FObj("oShape")});
  struct Row {
    float angle;
    bool secondFixture;  // a centred fixture of the same mass is bound first
    // The expected centre of mass in room pixels. An offset turned twice would show in the second
    // row: (10, 0) turned by 180 instead of 90 would give 490, 300 and not 500, 290.
    float comX, comY;
  };
  const Row rows[] = {
      {0.0f, false, 510.0f, 300.0f},
      {90.0f, false, 500.0f, 290.0f},
      {180.0f, false, 490.0f, 300.0f},
      {90.0f, true, 500.0f, 295.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.angle << (row.secondFixture ? ", second fixture" : ""));
    const int32_t f = BoxFixture(5.0f, 5.0f, 1.0f);
    CInstance* i = Create(0, 500.0f, 300.0f);
    i->SetImageAngle(row.angle);
    // The centred fixture creates the body first, so the offset one joins an existing body. With
    // equal masses the centre lies halfway between the two: y = (300 + 290) / 2 = 295.
    if (row.secondFixture)
      Call(nullptr, "physics_fixture_bind", {static_cast<double>(f), static_cast<double>(i->id)});
    Call(nullptr, "physics_fixture_bind_ext", {static_cast<double>(f), static_cast<double>(i->id), 10, 0});
    EXPECT_NEAR(Read(i, "phy_com_x"), row.comX, 1e-3);
    EXPECT_NEAR(Read(i, "phy_com_y"), row.comY, 1e-3);
    EXPECT_NEAR(i->x, 500.0f, 1e-3f);  // the body origin stays at the instance
    EXPECT_NEAR(i->y, 300.0f, 1e-3f);
  }
}

TEST_F(PhysicsFixtureTest, OneDefinitionBoundTwiceWithAnOffsetStaysUnmoved) {
  StartWorld({FObj("oShape")});
  // Both instances share this definition. If binding wrote the offset back into it, the second
  // binding would add to the first and b's centre would lie 20 pixels from its origin instead of
  // 10.
  const int32_t f = BoxFixture(5.0f, 5.0f, 1.0f);
  CInstance* a = Create(0, 0.0f, 0.0f);
  CInstance* b = Create(0, 100.0f, 0.0f);
  b->SetImageAngle(90.0f);
  Call(nullptr, "physics_fixture_bind_ext", {static_cast<double>(f), static_cast<double>(a->id), 10, 0});
  Call(nullptr, "physics_fixture_bind_ext", {static_cast<double>(f), static_cast<double>(b->id), 10, 0});
  const b2Vec2 ca = a->physics_body->body->GetWorldCenter();
  const b2Vec2 cb = b->physics_body->body->GetWorldCenter();
  EXPECT_NEAR(ca.x / kScale, 10.0f, 1e-3f);
  EXPECT_NEAR(ca.y / kScale, 0.0f, 1e-3f);
  // The offset is baked into the shape in body space, so the turned instance's shape is shifted
  // too, and its body origin stays at the instance.
  EXPECT_NEAR(b2Distance(cb, b->physics_body->body->GetPosition()) / kScale, 10.0f, 1e-3f);
  EXPECT_NEAR(b->physics_body->body->GetPosition().x / kScale, 100.0f, 1e-3f);
  // The definition itself still has its half width of 5 pixels, in library units, after both
  // bindings.
  EXPECT_EQ(PhysicsFixture_Find(f)->boxHalf.x, 5.0f * kScale);
}

TEST_F(PhysicsFixtureTest, BodyVariablesConvertBetweenRoomAndWorldUnits) {
  StartWorld({FObj("oShape"), Obj("oPlain")});
  CInstance* i = Body(0, 40.0f, 30.0f, BoxFixture(5.0f, 5.0f, 1.0f));
  EXPECT_NEAR(Read(i, "phy_position_x"), 40.0, 1e-4);
  Write(i, "phy_rotation", 90.0);
  EXPECT_NEAR(Read(i, "phy_rotation"), 90.0, 1e-4);
  Write(i, "phy_speed_x", 2.0);  // pixels per step at 60 steps a second
  // 2 pixels per step times 60 steps a second is 120 pixels a second; the two variables are views
  // of one velocity.
  EXPECT_NEAR(Read(i, "phy_linear_velocity_x"), 120.0, 1e-3);
  EXPECT_NEAR(Read(i, "phy_speed"), 2.0, 1e-4);
  EXPECT_EQ(Read(i, "phy_dynamic"), 1.0);
  EXPECT_NEAR(Read(i, "phy_mass"), 1.0, 1e-4);  // 1 m x 1 m at density 1

  Write(i, "phy_angular_velocity", 90.0);
  EXPECT_NEAR(Read(i, "phy_angular_velocity"), 90.0, 1e-3);
  // Fixing the rotation also stops the spin of 90 set just before. Otherwise the angle read below
  // could still drift during the steps.
  Write(i, "phy_fixed_rotation", 1.0);
  EXPECT_EQ(Read(i, "phy_angular_velocity"), 0.0);
  const double turned = Read(i, "phy_rotation");
  Steps(3);
  EXPECT_EQ(Read(i, "phy_rotation"), turned);

  CInstance* plain = Create(1, 0.0f, 0.0f);
  EXPECT_EQ(ReadKind(plain, "phy_mass"), static_cast<uint32_t>(VALUE_UNDEFINED));
  // Without physics on the object, a read gives undefined but a write fails and reports, so the
  // two must be checked in different ways.
  EXPECT_FALSE(Write(plain, "phy_position_x", 1.0));
  EXPECT_EQ(Error_LastMessage(),
            "Can not set the physics property for object \"oPlain\", as physics have not been enabled for this object.");
}

TEST_F(PhysicsFixtureTest, WritesWithoutAWorldAreReportedAndReadsAreUndefined) {
  // StartGame is used in place of StartWorld so that the room has no physics world, although the
  // object itself uses physics.
  StartGame({FObj("oShape")});
  CInstance* i = Create(0, 0.0f, 0.0f);
  EXPECT_FALSE(Write(i, "phy_speed_x", 1.0));
  EXPECT_EQ(Error_LastMessage(), "Can not set any physics properties as physics has not been in this room.");
  EXPECT_EQ(ReadKind(i, "phy_speed_x"), static_cast<uint32_t>(VALUE_UNDEFINED));
  // This definition has no shape either, yet the report names the missing world: that check comes
  // before the one for shape data.
  EXPECT_EQ(Call(nullptr, "physics_fixture_bind", {static_cast<double>(Call(nullptr, "physics_fixture_create")), -3}), -1.0);
  EXPECT_EQ(Error_LastMessage(), "Cannot bind a fixture if no physics world exists for the current room");
}

TEST_F(PhysicsFixtureTest, BindingATargetBindsEveryInstanceAndAnswersTheLast) {
  StartWorld({FObj("oShape")});
  CInstance* a = Create(0, 0.0f, 0.0f);
  CInstance* b = Create(0, 50.0f, 0.0f);
  CInstance* c = Create(0, 100.0f, 0.0f);
  // Only c gets a fixture in advance, so its ids run one ahead. The binding to object 0 then gives
  // id 0 on a and b but id 1 on c, and the answer 1 shows that the last instance's id is returned.
  Call(nullptr, "physics_fixture_bind", {static_cast<double>(BoxFixture(5.0f, 5.0f, 1.0f)), static_cast<double>(c->id)});
  EXPECT_EQ(Call(nullptr, "physics_fixture_bind", {static_cast<double>(BoxFixture(5.0f, 5.0f, 1.0f)), 0}), 1.0);
  EXPECT_NE(a->physics_body, nullptr);
  EXPECT_NE(b->physics_body, nullptr);
}

TEST_F(PhysicsFixtureTest, AnObjectsPhysicsSettingsMakeTheInstancesBody) {
  CSprite sprite;
  // The object's settings make a body only for an instance with a sprite, so a small one is
  // supplied.
  sprite.width = sprite.height = 16;
  CSprite* table[] = {&sprite};
  instances_test::ObjtObject o = FObj("oCrate");
  o.spriteWord = 0;
  o.shape = 1;
  o.density = 0.5f;
  o.points = {{-8.0f, -8.0f}, {8.0f, -8.0f}, {8.0f, 8.0f}, {-8.0f, 8.0f}};
  StartWorld({o});
  Sprite_SetTable(table, 1);
  CInstance* i = Create(0, 30.0f, 40.0f);
  i->CreatePhysicsFixture(room_);
  ASSERT_NE(i->physics_body, nullptr);
  EXPECT_EQ(i->physics_body->body->GetType(), b2_dynamicBody);
  EXPECT_NEAR(i->physics_body->body->GetFixtureList()->GetDensity(), 0.5f, 1e-6f);
  // The points span 16 by 16 pixels, which is 1.6 by 1.6 in library units, so the mass is 0.5 *
  // 2.56 = 1.28.
  EXPECT_NEAR(Read(i, "phy_mass"), 0.5 * 1.6 * 1.6, 1e-4);
  i->RebuildPhysicsBody(room_);
  // A rebuild must destroy the old body before making the new one; a leftover would raise this
  // count to 2.
  EXPECT_EQ(World()->world->GetBodyCount(), 1);
}

TEST_F(PhysicsFixtureTest, RayCastsAndOverlapTestsFindBodies) {
  StartWorld({FObj("oShape")});
  CInstance* near = Body(0, 100.0f, 0.0f, BoxFixture(10.0f, 10.0f, 0.0f));
  Body(0, 200.0f, 0.0f, BoxFixture(10.0f, 10.0f, 0.0f));
  b2Vec2 normal;
  float fraction = 0.0f;
  ASSERT_TRUE(near->physics_body->RayCast(0.0f, 0.0f, 300.0f, 0.0f, 1.0f, &normal, &fraction));
  // The near box is centred at 100 with a half width of 10, so the ray meets its left side at 90,
  // a fraction of 0.3. The normal there points back along the ray, to the left.
  EXPECT_NEAR(fraction * 300.0f, 90.0f, 1e-3f);
  EXPECT_EQ(normal.x, -1.0f);

  RValue result;
  RValue_InitUndefined(&result);
  RValue args[6];
  RValue* pointers[6];
  // The ray, the target object 0, and a sixth value that asks for every hit.
  const double values[] = {0, 0, 300, 0, 0, 1};
  for (int k = 0; k < 6; ++k) {
    RValue_InitReal(&args[k], values[k]);
    pointers[k] = &args[k];
  }
  // The built-in is called through its index because its result is an array, which has to be
  // looked into and freed.
  Function_CallByIndex(nullptr, nullptr, result, 6, Function_FindBuiltIn("physics_raycast"), pointers);
  ASSERT_EQ(RValue_Kind(&result), static_cast<uint32_t>(VALUE_ARRAY));
  EXPECT_EQ(result.pRefArray->length, 2);
  RValue_Free(&result);
  RValue_InitUndefined(&result);
  // Passing a count of 5 leaves out the last argument, and the default then gives a single hit,
  // which must be the nearest box.
  Function_CallByIndex(nullptr, nullptr, result, 5, Function_FindBuiltIn("physics_raycast"), pointers);
  ASSERT_EQ(RValue_Kind(&result), static_cast<uint32_t>(VALUE_ARRAY));
  ASSERT_EQ(result.pRefArray->length, 1);
  int found = 0;
  RValue* id = Struct_TryGetMember(result.pRefArray->items[0].pObj, "instance", &found);
  ASSERT_EQ(found, 1);
  // The id points into a struct held by the result, so it has to be read before the result is
  // freed.
  EXPECT_EQ(RValue_ToReal(id), near->id);
  RValue_Free(&result);

  CInstance* probe = Body(0, 0.0f, 100.0f, BoxFixture(10.0f, 10.0f, 0.0f));
  // The shape is tested at the position passed, not at the probe's own (0, 100). At 105 it spans
  // 95 to 115 and overlaps the near box, 90 to 110; at 150 it starts at 140 and misses it.
  EXPECT_EQ(Call(probe, "physics_test_overlap", {105, 0, 0, static_cast<double>(near->id)}), 1.0);
  EXPECT_EQ(Call(probe, "physics_test_overlap", {150, 0, 0, static_cast<double>(near->id)}), 0.0);
}

// Far from its body's origin, a tiny fixture's inertia about its centre rounds away to nothing,
// which the library would stop the process for: the binding is refused instead.
TEST_F(PhysicsFixtureTest, ATinyFixtureFarFromItsOriginIsRefusedBeforeItsInertiaRoundsAway) {
  StartWorld({FObj("oShape")});
  CInstance* i = Create(0, 0.0f, 0.0f);
  const int32_t tiny = BoxFixture(0.5f, 0.5f, 1.0f);
  Error_ClearLast();
  // The fixture is 0.1 units square with mass 0.01, so its inertia about its own centre is about
  // 0.000017. An offset of 100 units each way adds 0.01 * 20000 = 200 to it, and a float of that
  // size has steps of about 0.000015, so taking the 200 away again can leave nothing.
  EXPECT_EQ(Call(nullptr, "physics_fixture_bind_ext", {static_cast<double>(tiny), static_cast<double>(i->id), 1000, 1000}), -1.0);
  EXPECT_EQ(Error_LastMessage(), "m_I > 0.0f");
  EXPECT_EQ(i->physics_body, nullptr);
  // At 10 pixels the added part is only 0.02 and the small inertia survives. The id is 0, so the
  // refused attempt used none up.
  EXPECT_EQ(Call(nullptr, "physics_fixture_bind_ext", {static_cast<double>(tiny), static_cast<double>(i->id), 10, 10}), 0.0);
}

}  // namespace
}  // namespace physics_test

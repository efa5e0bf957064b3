// PhysicsFixture_Class: fixture definitions and their table (see the header).
#include "Files/Physics/PhysicsFixture_Class.h"

#include <algorithm>
#include <map>

#include "Files/Code/Code_Error.h"
#include "Files/Object/Instance.h"
#include "Files/Physics/Physics_Box2D.h"

namespace {

// Below this the convexity test calls a turn a left turn.
constexpr float kConvexTolerance = -0.00001f;

// The map owns each record through a unique_ptr, so a CPhysicsFixture pointer handed out stays
// valid while other records come and go, until its own id is deleted. lastId holds the newest id
// given out, not the number of records.
struct PhysicsFixtureTable {
  std::map<int32_t, std::unique_ptr<CPhysicsFixture>> records;
  int32_t lastId = 0;
};
PhysicsFixtureTable g_PhysicsFixtures;

// The result goes straight into a %s of the error text, so a null name has to be replaced.
const char* Fixture_ObjectName(CInstance* instance) {
  const char* name = Instance_GetObjectName(instance);
  return name != nullptr ? name : "<undefined>";
}

// Takes each edge in turn and requires every other point to lie on its non-negative side. (0,0),
// (1,0), (1,1) passes: edge (1,0) crossed with (1,1) gives 1. The same points in the order (0,0),
// (1,1), (1,0) give -1 and fail. Collinear points give 0 and pass.
bool Fixture_PolygonIsConvex(const std::vector<b2Vec2>& p) {
  const size_t n = p.size();
  for (size_t i = 0; i < n; ++i) {
    const b2Vec2 edge = p[(i + 1) % n] - p[i];
    for (size_t j = 0; j < n; ++j) {
      if (j == i || j == (i + 1) % n) continue;
      if (b2Cross(edge, p[j] - p[i]) <= kConvexTolerance) return false;
    }
  }
  return true;
}

// A convex hull of more than 8 points becomes a fan of pieces of at most 8 points that share
// the first hull point, so together they cover exactly the hull.
bool Fixture_BuildPolygon(const CPhysicsFixture& f, CInstance* instance, b2Vec2 offset,
                          std::vector<std::unique_ptr<b2Shape>>* out) {
  if (f.points.size() <= 2) {
    Error_Show("Too few vertices in polygon shape fixture for %s", Fixture_ObjectName(instance));
    return false;
  }
  b2Vec2 moved[kPhysicsPolygonMaxPoints];
  // The two local arrays hold kPhysicsPolygonMaxPoints entries, so points beyond that number are
  // left out.
  const int32_t count = std::min<int32_t>(static_cast<int32_t>(f.points.size()), kPhysicsPolygonMaxPoints);
  for (int32_t i = 0; i < count; ++i) moved[i] = f.points[i] + offset;
  b2Vec2 hull[kPhysicsPolygonMaxPoints];
  const int32_t m = Physics_ConvexHull(moved, count, hull);
  if (!Physics_Check(m >= 3, L"polygon area > b2_epsilon")) return false;
  // Each piece takes hull[0] and up to 7 following points, and the next piece starts on the last
  // point of the one before, hence a step of 8 - 2 = 6. With m = 12 the pieces are 0,1..7 and
  // 0,7..11. With m = 8 the second start, 7, fails first + 1 < m, as one more point would not make
  // a triangle.
  const int32_t step = b2_maxPolygonVertices - 2;
  for (int32_t first = 1; first + 1 < m; first += step) {
    b2Vec2 piece[b2_maxPolygonVertices];
    piece[0] = hull[0];
    int32_t n = 1;
    for (int32_t k = first; k < m && n < b2_maxPolygonVertices; ++k) piece[n++] = hull[k];
    // A refused piece is skipped without ending the loop; the build fails at the end if no piece
    // is left.
    if (!Physics_PolygonAcceptable(piece, n)) continue;
    auto shape = std::make_unique<b2PolygonShape>();
    shape->Set(piece, n);
    out->push_back(std::move(shape));
  }
  return Physics_Check(!out->empty(), L"polygon area > b2_epsilon");
}

// The library's chains collide from one side only; two-sided edges keep both sides solid.
bool Fixture_BuildChain(const CPhysicsFixture& f, b2Vec2 offset, std::vector<std::unique_ptr<b2Shape>>* out) {
  const size_t n = f.points.size();
  // Closing two points would lay a second edge over the first, so a loop needs three.
  const bool loop = f.closedChain && n >= 3;
  // This must come before n - 1 is used below, which would wrap round for an empty list.
  if (!Physics_Check(n >= 2, L"count >= 2")) return false;
  // Four points make four edges when closed and three when open; the modulo below leads the last
  // closed edge back to point 0.
  const size_t edges = loop ? n : n - 1;
  for (size_t i = 0; i < edges; ++i) {
    const b2Vec2 a = f.points[i] + offset;
    const b2Vec2 b = f.points[(i + 1) % n] + offset;
    if (!Physics_CheckFinite(a.x, a.y, b.x, b.y) ||
        !Physics_Check(b2DistanceSquared(a, b) > b2_linearSlop * b2_linearSlop,
                       L"b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop")) {
      // One bad edge rejects the whole chain, and the edges already made are dropped so that the
      // caller sees no partial shape.
      out->clear();
      return false;
    }
    auto edge = std::make_unique<b2EdgeShape>();
    edge->SetTwoSided(a, b);
    out->push_back(std::move(edge));
  }
  return true;
}

}  // namespace

void CPhysicsFixture::SetCircleShape(float radius) {
  points.clear();
  shape = PhysicsShapeKind::kCircle;
  circleRadius = radius;
  circleCentre.SetZero();
}

void CPhysicsFixture::SetBoxShape(float halfWidth, float halfHeight) {
  points.clear();
  shape = PhysicsShapeKind::kBox;
  boxHalf.Set(halfWidth, halfHeight);
}

// Stores exactly two points, which BuildShapes reads by index without a count check; AddPoint
// refuses to add to this shape.
void CPhysicsFixture::SetEdgeShape(float x1, float y1, float x2, float y2) {
  points.assign({b2Vec2(x1, y1), b2Vec2(x2, y2)});
  shape = PhysicsShapeKind::kEdge;
}

void CPhysicsFixture::SetPolygonShape() {
  points.clear();
  points.reserve(kPhysicsPolygonMaxPoints);
  shape = PhysicsShapeKind::kPolygon;
}

// The reserve is only a starting capacity: unlike a polygon, a chain has no point limit in
// AddPoint.
void CPhysicsFixture::SetChainShape(bool closed) {
  points.clear();
  points.reserve(kPhysicsPolygonMaxPoints);
  shape = PhysicsShapeKind::kChain;
  closedChain = closed;
}

bool CPhysicsFixture::AddPoint(float x, float y) {
  switch (shape) {
    case PhysicsShapeKind::kNone:
      Error_Show("physics_fixture_add_point called without shape having been set");
      return false;
    case PhysicsShapeKind::kPolygon:
      if (static_cast<int32_t>(points.size()) >= kPhysicsPolygonMaxPoints) return false;
      points.emplace_back(x, y);
      // The whole list is tested again on each call from the third point on, since a new point
      // also changes the closing edge.
      if (points.size() >= 3 && !Fixture_PolygonIsConvex(points)) {
        Error_Show("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", id);
        return false;
      }
      return true;
    case PhysicsShapeKind::kChain:
      points.emplace_back(x, y);
      return true;
    default:
      // A box is a polygon without a point list: it is full.
      return false;
  }
}

// The output is emptied first, and each failing path leaves it empty, so false never comes with
// usable shapes.
bool CPhysicsFixture::BuildShapes(CInstance* instance, b2Vec2 offset, std::vector<std::unique_ptr<b2Shape>>* out) const {
  out->clear();
  if (!Physics_CheckFinite(offset.x, offset.y)) return false;
  switch (shape) {
    case PhysicsShapeKind::kCircle: {
      if (!Physics_CheckFinite(circleRadius)) return false;
      auto circle = std::make_unique<b2CircleShape>();
      circle->m_radius = circleRadius;
      circle->m_p = circleCentre + offset;
      out->push_back(std::move(circle));
      return true;
    }
    case PhysicsShapeKind::kBox: {
      // The product is positive for two negative halves as well: -2 and -3 give 6 and pass, and
      // fabs below turns them into 2 and 3. One negative half, or a zero, fails.
      if (!Physics_CheckFinite(boxHalf.x, boxHalf.y) ||
          !Physics_Check(boxHalf.x * boxHalf.y > b2_epsilon, L"area > b2_epsilon"))
        return false;
      auto box = std::make_unique<b2PolygonShape>();
      box->SetAsBox(std::fabs(boxHalf.x), std::fabs(boxHalf.y), offset, 0.0f);
      out->push_back(std::move(box));
      return true;
    }
    case PhysicsShapeKind::kEdge: {
      const b2Vec2 a = points[0] + offset;
      const b2Vec2 b = points[1] + offset;
      if (!Physics_CheckFinite(a.x, a.y, b.x, b.y)) return false;
      auto edge = std::make_unique<b2EdgeShape>();
      edge->SetTwoSided(a, b);
      out->push_back(std::move(edge));
      return true;
    }
    case PhysicsShapeKind::kPolygon:
      return Fixture_BuildPolygon(*this, instance, offset, out);
    case PhysicsShapeKind::kChain:
      return Fixture_BuildChain(*this, offset, out);
    case PhysicsShapeKind::kNone:
      break;
  }
  return false;
}

CPhysicsFixture* PhysicsFixture_Create() {
  auto record = std::make_unique<CPhysicsFixture>();
  // Incrementing before use makes the first id 1.
  record->id = ++g_PhysicsFixtures.lastId;
  CPhysicsFixture* f = record.get();
  g_PhysicsFixtures.records[f->id] = std::move(record);
  return f;
}

CPhysicsFixture* PhysicsFixture_Find(int32_t id) {
  auto it = g_PhysicsFixtures.records.find(id);
  return it != g_PhysicsFixtures.records.end() ? it->second.get() : nullptr;
}

bool PhysicsFixture_Delete(int32_t id) { return g_PhysicsFixtures.records.erase(id) != 0; }

// Ids count from 1 again: the next game's first fixture is a first start's.
void PhysicsFixture_DeleteAll() { g_PhysicsFixtures = PhysicsFixtureTable{}; }

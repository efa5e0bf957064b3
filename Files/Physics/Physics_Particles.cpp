// Physics_Particles: fluid particles and groups (see the header).
#include "Files/Physics/Physics_Particles.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "Files/Buffer/Buffer.h"
#include "Files/Physics/Physics_Box2D.h"

namespace {

// Neighbour forces: a particle feels others closer than one diameter.
constexpr float kPressureStrength = 0.05f;
// The share of a pair's velocity difference exchanged in one step, before weighting by closeness.
constexpr float kViscosityStrength = 0.25f;
// Group particles sit on a grid of this many diameters.
constexpr float kGroupStride = 0.75f;
// Bounds the work and memory of one EndGroup, whatever size its shape has.
constexpr int32_t kMaxGroupParticles = 100000;
// Equals the input cap of Physics_ConvexHull, so a hull always fits arrays of this size.
constexpr int32_t kParticleHullMax = 32;

// Packs both cell coordinates into one key. The cast through uint32_t stops a negative cy from
// sign-extending over cx: (1, -1) becomes 0x00000001FFFFFFFF.
uint64_t Particle_Cell(int32_t cx, int32_t cy) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(cx)) << 32) | static_cast<uint32_t>(cy);
}

// Pushes a particle out of one library shape it overlaps by less than its radius from outside,
// or lies inside; the inward part of its velocity is dropped.
void Particle_PushOut(const b2Fixture* f, float radius, b2Vec2* p, b2Vec2* v) {
  // The overlap is measured in the body's local frame; only the resulting normal is rotated back
  // to the world.
  const b2Transform& xf = f->GetBody()->GetTransform();
  const b2Shape* shape = f->GetShape();
  const b2Vec2 local = b2MulT(xf, *p);
  b2Vec2 normal(0.0f, 0.0f);
  float depth = 0.0f;
  if (shape->GetType() == b2Shape::e_circle) {
    const auto* c = static_cast<const b2CircleShape*>(shape);
    b2Vec2 d = local - c->m_p;
    const float len = d.Length();
    depth = c->m_radius + radius - len;
    // At the very centre there is no direction to normalise, so a fixed one is used.
    normal = len > b2_epsilon ? (1.0f / len) * d : b2Vec2(0.0f, -1.0f);
  } else if (shape->GetType() == b2Shape::e_polygon) {
    const auto* poly = static_cast<const b2PolygonShape*>(shape);
    float best = -b2_maxFloat;
    for (int32_t i = 0; i < poly->m_count; ++i) {
      // The face with the greatest signed distance is the nearest way out. Inside the polygon all
      // distances are negative: with radius 0.25 and a best of -0.1, the particle moves 0.35.
      const float s = b2Dot(poly->m_normals[i], local - poly->m_vertices[i]);
      if (s > best) {
        best = s;
        normal = poly->m_normals[i];
      }
    }
    depth = radius - best;
  } else if (shape->GetType() == b2Shape::e_edge) {
    const auto* e = static_cast<const b2EdgeShape*>(shape);
    const b2Vec2 seg = e->m_vertex2 - e->m_vertex1;
    const float l2 = b2Dot(seg, seg);
    // Clamping keeps the nearest point on the segment; a segment of zero length uses its first
    // vertex instead of dividing by zero.
    const float t = l2 > 0.0f ? b2Clamp(b2Dot(local - e->m_vertex1, seg) / l2, 0.0f, 1.0f) : 0.0f;
    const b2Vec2 d = local - (e->m_vertex1 + t * seg);
    const float len = d.Length();
    depth = radius - len;
    // A particle on the line itself has no direction away from it, so the segment's perpendicular
    // is used. That vector has the segment's length, hence the Normalize below.
    normal = len > b2_epsilon ? (1.0f / len) * d : b2Vec2(-seg.y, seg.x);
    normal.Normalize();
  }
  // Shape types not handled above keep depth 0 and leave here, so they do not push particles.
  if (depth <= 0.0f) return;
  const b2Vec2 worldNormal = b2Mul(xf.q, normal);
  *p += depth * worldNormal;
  // Only motion into the surface is removed, so particles slide: velocity (3, -4) against normal
  // (0, 1) becomes (3, 0).
  const float inward = b2Dot(*v, worldNormal);
  if (inward < 0.0f) *v -= inward * worldNormal;
}

// Whether the point lies inside (or on) a counter-clockwise convex hull.
bool Particle_InHull(const b2Vec2* hull, int32_t m, b2Vec2 p) {
  for (int32_t k = 0; k < m; ++k) {
    if (b2Cross(hull[(k + 1) % m] - hull[k], p - hull[k]) < 0.0f) return false;
  }
  return true;
}

// Gathers the solid fixtures near one particle; sensors are left out because they must not block.
class ParticleQuery : public b2QueryCallback {
 public:
  std::vector<b2Fixture*> found;
  bool ReportFixture(b2Fixture* fixture) override {
    if (!fixture->IsSensor()) found.push_back(fixture);
    // True asks the library to go on; false would end the query at the first fixture.
    return true;
  }
};

}  // namespace

constexpr size_t kParticleListStart = 16;

int32_t CPhysicsParticles::Create(uint32_t particleFlags, b2Vec2 pos, b2Vec2 vel, uint32_t rgba, int32_t cat) {
  // Zombies still count here, so deleting particles makes no room under the limit until Compact
  // has run.
  if (maxCount > 0 && Count() >= maxCount) return -1;
  if (!Physics_CheckFinite(pos.x, pos.y, vel.x, vel.y)) return -1;
  // Room in every list first: a refused growth leaves them all one length (the particle count is
  // the flags' length, and every other list is read up to it). They grow by doubling, so that a
  // group's many creates stay linear.
  const auto full = [](const auto& list) { return list.size() == list.capacity(); };
  if (full(flags) || full(position) || full(velocity) || full(colour) || full(category) || full(group)) {
    // One full list makes all of them reserve: 16 entries at first, then 32 when those are used
    // up.
    const size_t room = std::max<size_t>(kParticleListStart, 2 * flags.size());
    flags.reserve(room);
    position.reserve(room);
    velocity.reserve(room);
    colour.reserve(room);
    category.reserve(room);
    group.reserve(room);
  }
  flags.push_back(particleFlags);
  position.push_back(pos);
  velocity.push_back(vel);
  colour.push_back(rgba);
  category.push_back(cat);
  // New particles belong to no group; EndGroup fills in the owner afterwards.
  group.push_back(-1);
  return Count() - 1;
}

void CPhysicsParticles::Delete(int32_t index) {
  if (!Physics_Check(index < Count() && index >= 0, L"index<m_count && index>=0")) return;
  // Marking instead of erasing keeps all other indices and group ranges valid until Step compacts.
  flags[static_cast<size_t>(index)] |= kParticleZombie;
}

int32_t CPhysicsParticles::DeleteInShape(const b2Shape& shape, const b2Transform& xf) {
  int32_t n = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    // Zombies are passed over so that the result counts only particles marked by this call.
    if ((flags[static_cast<size_t>(i)] & kParticleZombie) != 0) continue;
    if (!shape.TestPoint(xf, position[static_cast<size_t>(i)])) continue;
    flags[static_cast<size_t>(i)] |= kParticleZombie;
    ++n;
  }
  return n;
}

int32_t CPhysicsParticles::DeleteInPolygon(const b2Vec2* points, int32_t n) {
  b2Vec2 hull[kParticleHullMax];
  const int32_t m = Physics_ConvexHull(points, n < kParticleHullMax ? n : kParticleHullMax, hull);
  // Fewer than 3 points, or points without area, enclose nothing.
  if (m < 3) return 0;
  int32_t count = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    if ((flags[static_cast<size_t>(i)] & kParticleZombie) != 0 || !Particle_InHull(hull, m, position[static_cast<size_t>(i)])) continue;
    flags[static_cast<size_t>(i)] |= kParticleZombie;
    ++count;
  }
  return count;
}

void CPhysicsParticles::SetFlags(int32_t index, uint32_t value) {
  // Replaces the whole word, including the zombie bit, unlike the deletes, which only add that
  // bit.
  if (index >= 0 && index < Count()) flags[static_cast<size_t>(index)] = value;
}

void CPhysicsParticles::SetFlagsByCategory(int32_t cat, uint32_t value) {
  for (int32_t i = 0; i < Count(); ++i) {
    // Category 0 selects all particles.
    if (cat == 0 || static_cast<int32_t>(category[static_cast<size_t>(i)]) == cat) flags[static_cast<size_t>(i)] = value;
  }
}

int32_t CPhysicsParticles::EndGroup() {
  const PhysicsParticleGroupDef& d = pending;
  // Velocities and polygon vertices are not tested here: Create checks each particle's velocity,
  // and Physics_ConvexHull refuses non-finite points.
  if (!Physics_CheckFinite(d.position.x, d.position.y, d.angle, d.radius, d.half.x, d.half.y)) return -1;
  const b2Transform xf(d.position, b2Rot(d.angle));
  b2Vec2 hull[kParticleHullMax];
  int32_t m = 0;
  b2AABB box;
  if (d.shape == ParticleShapeKind::kCircle) {
    box.lowerBound = d.position - b2Vec2(d.radius, d.radius);
    box.upperBound = d.position + b2Vec2(d.radius, d.radius);
  } else if (d.shape == ParticleShapeKind::kBox || d.shape == ParticleShapeKind::kPolygon) {
    if (d.shape == ParticleShapeKind::kBox) {
      const float hx = std::fabs(d.half.x), hy = std::fabs(d.half.y);
      const b2Vec2 corners[4] = {{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}};
      m = Physics_ConvexHull(corners, 4, hull);
    } else {
      m = Physics_ConvexHull(d.vertices.data(), static_cast<int32_t>(d.vertices.size()), hull);
    }
    // Fewer than 3 points, or points without area, make no group.
    if (m < 3) return -1;
    // The hull stays in the group's own frame while the box is in world space, where the grid
    // runs; inside() maps each grid point back.
    box.lowerBound = box.upperBound = b2Mul(xf, hull[0]);
    for (int32_t k = 1; k < m; ++k) {
      box.lowerBound = b2Min(box.lowerBound, b2Mul(xf, hull[k]));
      box.upperBound = b2Max(box.upperBound, b2Mul(xf, hull[k]));
    }
  } else {
    return -1;
  }
  auto inside = [&](b2Vec2 p) {
    if (d.shape == ParticleShapeKind::kCircle) return b2DistanceSquared(p, d.position) <= d.radius * d.radius;
    return Particle_InHull(hull, m, b2MulT(xf, p));
  };
  // Radius 1 gives a stride of 1.5. The lower bound keeps the loops advancing when the radius is
  // zero.
  const float stride = std::max(kGroupStride * 2.0f * radius, b2_linearSlop);
  auto g = std::make_unique<PhysicsParticleGroup>();
  // Create appends, so the particles made below form one contiguous range starting here.
  g->first = Count();
  g->groupFlags = d.groupFlags;
  g->position = d.position;
  g->angle = d.angle;
  g->velocity = d.velocity;
  g->angularVelocity = d.angularVelocity;
  g->strength = d.strength;
  g->destroyAutomatically = d.destroyAutomatically;
  int32_t made = 0;
  // Starting on a multiple of the stride puts separate groups on the same grid. A lower bound of
  // -2 with stride 1.5 starts at -3; points outside the shape are dropped by inside().
  for (float y = std::floor(box.lowerBound.y / stride) * stride; y < box.upperBound.y && made < kMaxGroupParticles; y += stride) {
    for (float x = std::floor(box.lowerBound.x / stride) * stride; x < box.upperBound.x && made < kMaxGroupParticles; x += stride) {
      const b2Vec2 p(x, y);
      if (!inside(p)) continue;
      // Adds the spin about the group's position to the shared velocity, so outer particles start
      // faster.
      const b2Vec2 v = d.velocity + b2Cross(d.angularVelocity, p - d.position);
      // A refusal ends only this row; later rows try again, and the group keeps the particles
      // already made.
      if (Create(d.flags, p, v, d.colour, d.category) < 0) break;
      ++made;
    }
  }
  g->last = Count();
  const int32_t slot = Count() - made;
  for (int32_t i = slot; i < Count(); ++i) group[static_cast<size_t>(i)] = -2;  // placeholder until the slot is known
  // The lowest free slot is taken first, so the id of a deleted group can be given out again.
  size_t id = 0;
  while (id < groups.size() && groups[id] != nullptr) ++id;
  if (id == groups.size()) {
    // Table sizes run 0, 1, 3, 6. The new slots are null, and id already points at the first of
    // them.
    const size_t grown = (groups.size() * 3 + 3) / 2;
    groups.resize(grown);
  }
  groups[id] = std::move(g);
  for (int32_t i = slot; i < Count(); ++i) group[static_cast<size_t>(i)] = static_cast<int32_t>(id);
  return static_cast<int32_t>(id);
}

// Null for an id out of range and for a freed slot, so callers need only one test.
PhysicsParticleGroup* CPhysicsParticles::Group(int32_t id) const {
  return id >= 0 && static_cast<size_t>(id) < groups.size() ? groups[static_cast<size_t>(id)].get() : nullptr;
}

void CPhysicsParticles::JoinGroups(int32_t a, int32_t b) {
  if (a == b || Group(a) == nullptr || Group(b) == nullptr) return;
  // Reorder so that b's range follows a's: every group stays one contiguous range.
  std::vector<int32_t> order;
  // Holds old indices in their new order: the other particles first, then a's, then b's. Owners a,
  // none, b, a give 1, 0, 3, 2. Particle indices taken before a join may therefore name other
  // particles after it.
  order.reserve(flags.size());
  for (int32_t i = 0; i < Count(); ++i) {
    if (group[static_cast<size_t>(i)] != a && group[static_cast<size_t>(i)] != b) order.push_back(i);
  }
  for (int32_t g : {a, b}) {
    for (int32_t i = 0; i < Count(); ++i) {
      if (group[static_cast<size_t>(i)] == g) order.push_back(i);
    }
  }
  auto permute = [&order](auto& v) {
    // Reads come from a copy because writing in place would overwrite entries still to be moved.
    auto copy = v;
    for (size_t k = 0; k < order.size(); ++k) v[k] = copy[static_cast<size_t>(order[k])];
  };
  // All six lists must move together, since one index describes one particle across them.
  permute(flags);
  permute(position);
  permute(velocity);
  permute(colour);
  permute(category);
  permute(group);
  for (int32_t& g : group) {
    if (g == b) g = a;
  }
  // Group a keeps its own settings and b's are dropped. The other groups' particles may have
  // shifted too, so all ranges are rebuilt next.
  groups[static_cast<size_t>(b)].reset();
  RecomputeRanges();
}

void CPhysicsParticles::DeleteGroup(int32_t id) {
  PhysicsParticleGroup* g = Group(id);
  if (g == nullptr) return;
  for (int32_t i = g->first; i < g->last; ++i) flags[static_cast<size_t>(i)] |= kParticleZombie;
  // The particles stay as zombies until Compact, but their owner is cleared now; otherwise a new
  // group given this slot would claim them in RecomputeRanges.
  for (int32_t i = g->first; i < g->last; ++i) group[static_cast<size_t>(i)] = -1;
  groups[static_cast<size_t>(id)].reset();
}

// Density times the grid square one particle stands for: radius 1 and density 1 give 1.5 * 1.5 =
// 2.25.
float CPhysicsParticles::ParticleMass() const {
  const float stride = kGroupStride * 2.0f * radius;
  return density * stride * stride;
}

float CPhysicsParticles::GroupMass(int32_t id) const {
  const PhysicsParticleGroup* g = Group(id);
  // Zombies inside the range still count until the next Compact.
  return g != nullptr ? ParticleMass() * static_cast<float>(g->last - g->first) : 0.0f;
}

b2Vec2 CPhysicsParticles::GroupCentre(int32_t id) const {
  const PhysicsParticleGroup* g = Group(id);
  b2Vec2 sum(0.0f, 0.0f);
  // An empty group answers zero, which also avoids dividing by zero below.
  if (g == nullptr || g->last <= g->first) return sum;
  for (int32_t i = g->first; i < g->last; ++i) sum += position[static_cast<size_t>(i)];
  return (1.0f / static_cast<float>(g->last - g->first)) * sum;
}

// A plain mean is enough because all particles have the same mass.
b2Vec2 CPhysicsParticles::GroupVelocity(int32_t id) const {
  const PhysicsParticleGroup* g = Group(id);
  b2Vec2 sum(0.0f, 0.0f);
  if (g == nullptr || g->last <= g->first) return sum;
  for (int32_t i = g->first; i < g->last; ++i) sum += velocity[static_cast<size_t>(i)];
  return (1.0f / static_cast<float>(g->last - g->first)) * sum;
}

float CPhysicsParticles::GroupInertia(int32_t id) const {
  const PhysicsParticleGroup* g = Group(id);
  if (g == nullptr) return 0.0f;
  const b2Vec2 c = GroupCentre(id);
  float sum = 0.0f;
  // Sums squared distances from the centre, to be scaled by the particle mass. Two particles 2
  // apart sum to 2, so at mass 2.25 the inertia is 4.5.
  for (int32_t i = g->first; i < g->last; ++i) sum += b2DistanceSquared(position[static_cast<size_t>(i)], c);
  return ParticleMass() * sum;
}

void CPhysicsParticles::WriteData(IBuffer* buffer, uint32_t what, int32_t from, int32_t to, float scale) const {
  // The end may equal Count(), but from may not, so an empty range at the very end is refused as
  // well.
  if (buffer == nullptr || from < 0 || from >= Count() || from > to || to > Count()) return;
  const int32_t start = buffer->position;
  const float toPixels = 1.0f / scale;
  for (int32_t i = from; i < to; ++i) {
    const size_t k = static_cast<size_t>(i);
    // The bits of what choose the fields, but their order within a particle is fixed: flags,
    // position, velocity, colour, category. All five bits give seven numbers per particle, which a
    // reader must take in this order.
    if ((what & 1u) != 0) buffer->WriteNumber(eBuffer_U32, flags[k]);
    if ((what & 2u) != 0) {
      buffer->WriteNumber(eBuffer_F32, position[k].x * toPixels);
      buffer->WriteNumber(eBuffer_F32, position[k].y * toPixels);
    }
    if ((what & 4u) != 0) {
      buffer->WriteNumber(eBuffer_F32, velocity[k].x * toPixels);
      buffer->WriteNumber(eBuffer_F32, velocity[k].y * toPixels);
    }
    if ((what & 8u) != 0) {
      const uint32_t c = colour[k];
      const uint32_t r = c & 0xFF, gr = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF, a = c >> 24;
      // Stored colours have red in the low byte; the output has blue there. 0x80112233 is written
      // as 0x80332211.
      buffer->WriteNumber(eBuffer_U32, a << 24 | r << 16 | gr << 8 | b);
    }
    if ((what & 16u) != 0) buffer->WriteNumber(eBuffer_S32, static_cast<int32_t>(category[k]));
  }
  buffer->Seek(0, start);
}

void CPhysicsParticles::Step(const b2World& world, float dt) {
  // Runs before the early return, so deleted particles go even when dt is zero.
  Compact();
  // A positive dt is also needed by the pressure step, which divides by it.
  if (Count() == 0 || dt <= 0.0f) return;
  const b2Vec2 g = gravityScale * world.GetGravity();
  // Dividing by 1 + dt * damping slows without reversing for any damping of zero or more: dt 0.1
  // and damping 1 keep about 0.909.
  const float keep = 1.0f / (1.0f + dt * damping);
  for (size_t i = 0; i < velocity.size(); ++i) {
    velocity[i] += dt * g;
    velocity[i] *= keep;
  }
  SolvePressureAndViscosity(dt);
  // Comes after the neighbour forces, so rigid groups absorb them as one body before positions
  // move.
  SolveRigidGroups(dt);
  for (size_t i = 0; i < position.size(); ++i) position[i] += dt * velocity[i];
  PushOutOfFixtures(world);
}

void CPhysicsParticles::SolvePressureAndViscosity(float dt) {
  const float diameter = 2.0f * radius;
  if (diameter <= 0.0f) return;
  std::unordered_map<uint64_t, std::vector<int32_t>> cells;
  // Cells are one diameter wide, so all neighbours in reach lie in the 3 by 3 block around a
  // particle. Floor, unlike truncation, keeps -0.5 and 0.5 in different cells.
  auto cellOf = [diameter](b2Vec2 p) {
    return std::make_pair(static_cast<int32_t>(std::floor(p.x / diameter)), static_cast<int32_t>(std::floor(p.y / diameter)));
  };
  for (int32_t i = 0; i < Count(); ++i) {
    const auto c = cellOf(position[static_cast<size_t>(i)]);
    cells[Particle_Cell(c.first, c.second)].push_back(i);
  }
  // Changes are collected apart and added at the end, so each pair sees the velocities from before
  // this pass, whatever the order.
  std::vector<b2Vec2> change(velocity.size(), b2Vec2(0.0f, 0.0f));
  for (int32_t i = 0; i < Count(); ++i) {
    const b2Vec2 pi = position[static_cast<size_t>(i)];
    const auto c = cellOf(pi);
    for (int32_t dx = -1; dx <= 1; ++dx) {
      for (int32_t dy = -1; dy <= 1; ++dy) {
        auto it = cells.find(Particle_Cell(c.first + dx, c.second + dy));
        if (it == cells.end()) continue;
        for (int32_t j : it->second) {
          // Takes each pair once and skips the particle itself.
          if (j <= i) continue;
          b2Vec2 d = position[static_cast<size_t>(j)] - pi;
          const float len = d.Length();
          // Particles at the same spot have no direction between them and exert no force.
          if (len >= diameter || len <= b2_epsilon) continue;
          d *= 1.0f / len;
          const float w = 1.0f - len / diameter;
          // Dividing by dt makes the shift per step independent of its length: at half a diameter
          // apart, w is 0.5 and each particle is pushed 0.025 diameters.
          const b2Vec2 push = (kPressureStrength * w / dt) * diameter * d;
          const b2Vec2 rel = velocity[static_cast<size_t>(j)] - velocity[static_cast<size_t>(i)];
          const b2Vec2 visc = (kViscosityStrength * w) * rel;
          // The two changes are equal and opposite, so a pair keeps its total momentum.
          change[static_cast<size_t>(i)] += visc - push;
          change[static_cast<size_t>(j)] += push - visc;
        }
      }
    }
  }
  for (size_t i = 0; i < velocity.size(); ++i) velocity[i] += change[i];
}

void CPhysicsParticles::SolveRigidGroups(float dt) {
  for (size_t id = 0; id < groups.size(); ++id) {
    PhysicsParticleGroup* g = groups[id].get();
    if (g == nullptr || (g->groupFlags & kParticleGroupRigid) == 0 || g->last <= g->first) continue;
    const b2Vec2 c = GroupCentre(static_cast<int32_t>(id));
    const b2Vec2 v = GroupVelocity(static_cast<int32_t>(id));
    float angular = 0.0f;
    float inertia = 0.0f;
    for (int32_t i = g->first; i < g->last; ++i) {
      const b2Vec2 r = position[static_cast<size_t>(i)] - c;
      angular += b2Cross(r, velocity[static_cast<size_t>(i)] - v);
      inertia += b2Dot(r, r);
    }
    // Angular momentum over inertia; the equal masses cancel. Two particles at x = -1 and 1 moving
    // at y = -1 and 1 give 2 / 2 = 1. A single particle has no inertia and gets no spin.
    const float w = inertia > 0.0f ? angular / inertia : 0.0f;
    for (int32_t i = g->first; i < g->last; ++i)
      velocity[static_cast<size_t>(i)] = v + b2Cross(w, position[static_cast<size_t>(i)] - c);
    g->velocity = v;
    g->angularVelocity = w;
    // The stored pose follows the fitted motion with the same dt that Step uses to move the
    // particles.
    g->position += dt * v;
    g->angle += dt * w;
  }
}

void CPhysicsParticles::PushOutOfFixtures(const b2World& world) {
  for (size_t i = 0; i < position.size(); ++i) {
    ParticleQuery query;
    b2AABB box;
    box.lowerBound = position[i] - b2Vec2(radius, radius);
    box.upperBound = position[i] + b2Vec2(radius, radius);
    // The library may report fixtures whose enlarged boxes merely touch this one; Particle_PushOut
    // makes the exact test.
    world.QueryAABB(&query, box);
    // Fixtures act in turn, each on the position and velocity left by the one before.
    for (b2Fixture* f : query.found) Particle_PushOut(f, radius, &position[i], &velocity[i]);
  }
}

void CPhysicsParticles::Compact() {
  size_t out = 0;
  bool removed = false;
  for (size_t i = 0; i < flags.size(); ++i) {
    if ((flags[i] & kParticleZombie) != 0) {
      removed = true;
      continue;
    }
    // Since out never passes i, no unread entry is overwritten, and survivors keep their order, so
    // groups stay contiguous.
    flags[out] = flags[i];
    position[out] = position[i];
    velocity[out] = velocity[i];
    colour[out] = colour[i];
    category[out] = category[i];
    group[out] = group[i];
    ++out;
  }
  // With nothing removed, each entry was copied onto itself and the ranges still hold.
  if (!removed) return;
  for (auto* v : {&flags, &colour}) v->resize(out);
  position.resize(out);
  velocity.resize(out);
  category.resize(out);
  group.resize(out);
  RecomputeRanges();
}

void CPhysicsParticles::RecomputeRanges() {
  for (size_t id = 0; id < groups.size(); ++id) {
    PhysicsParticleGroup* g = groups[id].get();
    if (g == nullptr) continue;
    g->first = g->last = -1;
    // Takes the lowest and highest index owned by the group, which describes it only while its
    // particles are contiguous.
    for (int32_t i = 0; i < Count(); ++i) {
      if (group[static_cast<size_t>(i)] != static_cast<int32_t>(id)) continue;
      if (g->first < 0) g->first = i;
      g->last = i + 1;
    }
    if (g->first < 0) {
      // An emptied group goes when it was made to; its id is free again.
      if (g->destroyAutomatically) {
        groups[id].reset();
        continue;
      }
      // An empty range at the end makes the loops over a kept group run zero times.
      g->first = g->last = Count();
    }
  }
}

void CPhysicsParticles::Clear() {
  flags.clear();
  position.clear();
  velocity.clear();
  colour.clear();
  category.clear();
  group.clear();
  // Drops the whole table, so ids start from 0 again; the pending definition and the solver
  // settings remain.
  groups.clear();
}

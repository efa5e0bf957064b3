// PhysicsDebugRender: what scripts see of the physics state: the whole world drawn through the
// library's debug-draw walk (physics_world_draw_debug), one instance's fixtures and joints in the
// current draw colour (physics_draw_debug), and fluid particles drawn with a sprite frame
// (physics_particle_draw and its _ext form). Everything is drawn in room pixels.
//
// Owns: one renderer per world, whose draw flags are non-zero only while the world is drawn, so the
// library never draws on its own.
// Threads: main thread, draw pass.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>

class CPhysicsWorld;
class CPhysicsObject;

class CPhysicsDebugRender final : public b2Draw {
 public:
  explicit CPhysicsDebugRender(const CPhysicsWorld* owner) : m_world(owner) {}
  void DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
  void DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
  void DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) override;
  void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2& axis, const b2Color& colour) override;
  void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override;
  void DrawTransform(const b2Transform& xf) override;
  void DrawPoint(const b2Vec2& p, float size, const b2Color& colour) override;
  // Outlined circles, one per particle in its own colour (red, green, blue bytes; the draw alpha stays).
  void DrawParticles(const b2Vec2* centres, float radius, const uint32_t* colours, int32_t count);

 private:
  float Factor() const;
  const CPhysicsWorld* m_world;
};

// A library colour as the engine's colour: each component times 256, truncated, at most 255.
uint32_t Physics_DebugColour(const b2Color& colour);

// Script flags (1 shapes, 2 joints, 4 centres of mass, 8 boxes, 64 pairs) to the library's.
uint32_t Physics_DebugFlags(uint32_t scriptFlags);
void Physics_DrawWorldDebug(CPhysicsWorld* world, uint32_t scriptFlags);
void Physics_DrawObjectDebug(const CPhysicsObject* object, float factor);

// Particle sprites: those whose flags are 0 or meet the mask, and whose category is 0 or matches.
void Physics_DrawParticleSprites(CPhysicsWorld* world, uint32_t typeMask, int32_t category, int32_t sprite,
                                 int32_t frame);
void Physics_DrawParticleSpritesExt(CPhysicsWorld* world, uint32_t typeMask, int32_t category, int32_t sprite,
                                    int32_t frame, float xscale, float yscale, float angle, uint32_t colour,
                                    float alpha);

// PhysicsDebugRender: physics debug drawing and particle sprites (see the header).
#include "Files/Physics/PhysicsDebugRender.h"

#include <algorithm>
#include <cmath>

#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Physics/PhysicsObject_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Sprite/Sprite.h"

namespace {

// Draws physics state in room pixels by three routes. For a whole world, Physics_DrawWorldDebug
// switches the renderer's flags on, and the library's walk calls back into CPhysicsDebugRender,
// whose methods convert metres to pixels and put the script's colour back. For one object, the
// body's fixtures and joints are walked directly, in the current colour and with the caller's
// factor. Particle sprites resolve a sprite frame once, build four corner offsets from it and emit
// one textured quad for each selected particle.
constexpr float kAxisLength = 0.4f;        // metres, before the pixel scale
// Colours keep red in the low byte and blue in the third, the layout Physics_DebugColour packs.
constexpr uint32_t kAxisXColour = 0x0000FF;  // red
constexpr uint32_t kAxisYColour = 0xFF0000;  // blue
constexpr float kJointCross = 2.0f;        // pixels
// In radians, about 0.06 degrees; a smaller turn is treated as none.
constexpr float kParticleAngleThreshold = 0.001f;
constexpr float kPhysicsDrawDegToRad = 3.14159265f / 180.0f;

// Library flag bits.
constexpr uint32_t kLibShapes = 1, kLibJoints = 2, kLibBoxes = 4, kLibPairs = 8, kLibCentres = 16;

// Keeps the script's draw colour across one debug draw.
class DebugColourScope {
 public:
  DebugColourScope() : m_saved(g_DrawState.colour) {}
  // Restoring in the destructor covers every way out of a drawing method.
  ~DebugColourScope() { Draw_SetColour(m_saved); }
  // A copy would restore the colour a second time, at the end of its own life.
  DebugColourScope(const DebugColourScope&) = delete;
  DebugColourScope& operator=(const DebugColourScope&) = delete;

 private:
  uint32_t m_saved;
};

// For example 0.5 gives 128, while 1.0 gives 256 and is held to 255 so that it cannot spill into
// the next colour byte.
int32_t Debug_ColourByte(float component) { return std::min(static_cast<int32_t>(component * 256.0f), 255); }

// The frame's quad source, or false when the sprite, its frames or the frame's texture are missing.
bool Particle_FrameSource(int32_t spriteIndex, int32_t frame, CSprite** sprite, TextureQuadSource* source) {
  CSprite* s = Sprite_Get(spriteIndex);
  if (s == nullptr || s->frameCount <= 0) return false;
  // Frames wrap in both directions: with 4 frames, frame 5 becomes 1, and frame -1 leaves a
  // remainder of -1, which becomes 3.
  int32_t f = frame % s->frameCount;
  if (f < 0) f += s->frameCount;
  // Either list may be shorter than frameCount, so each is checked by its own size. A frame needs
  // only one of the two, an entry or a texture number.
  uint8_t* entry = static_cast<size_t>(f) < s->frames.size() ? s->frames[static_cast<size_t>(f)] : nullptr;
  const int32_t texture = static_cast<size_t>(f) < s->textures.size() ? s->textures[static_cast<size_t>(f)] : -1;
  if (entry == nullptr && texture < 0) return false;
  // The sprite is handed back only once the source is filled, so a caller never sees one without
  // the other.
  if (!GR_Texture_QuadSource(entry, texture, source)) return false;
  *sprite = s;
  return true;
}

bool Particle_Selected(const CPhysicsParticles& p, int32_t i, uint32_t typeMask, int32_t category) {
  const uint32_t flags = p.flags[static_cast<size_t>(i)];
  // With flags 4, a mask of 6 passes and a mask of 3 does not; flags of 0 pass under any mask.
  if (flags != 0 && (flags & typeMask) == 0) return false;
  return category == 0 || p.category[static_cast<size_t>(i)] == category;
}

// Draws every selected particle as one quad whose corners are the offsets (turned when asked) from
// its position; colours come from the particle unless fixed ones are given.
void Particle_DrawQuads(CPhysicsWorld* world, uint32_t typeMask, int32_t category, const TextureQuadSource& src,
                        const float dx[4], const float dy[4], const uint32_t* fixedColours) {
  const CPhysicsParticles& p = world->particles;
  // Scale is metres per pixel: at 0.1 the factor is 10, and a particle at 2 metres lands on pixel
  // 20.
  const float factor = 1.0f / world->scale;
  for (int32_t i = 0; i < p.Count(); ++i) {
    if (!Particle_Selected(p, i, typeMask, category)) continue;
    const float px = p.position[static_cast<size_t>(i)].x * factor;
    const float py = p.position[static_cast<size_t>(i)].y * factor;
    float xs[4], ys[4];
    // The offsets are already in pixels, so they are added after the conversion; the world's scale
    // moves the sprites but does not resize them.
    for (int k = 0; k < 4; ++k) {
      xs[k] = px + dx[k];
      ys[k] = py + dy[k];
    }
    uint32_t colours[4];
    if (fixedColours != nullptr) {
      std::copy(fixedColours, fixedColours + 4, colours);
    } else {
      // The particle's whole colour value is used here, top byte included, whereas DrawParticles
      // keeps only the low 24 bits.
      std::fill(colours, colours + 4, p.colour[static_cast<size_t>(i)]);
      Draw_MarkCorners(colours);
    }
    GR_Texture_EmitQuad(src.texture, xs, ys, src.u0, src.v0, src.u1, src.v1, colours);
  }
}

}  // namespace

uint32_t Physics_DebugColour(const b2Color& c) {
  // Red 1, green 0.5 and blue 0 pack to 0x0080FF.
  return static_cast<uint32_t>(Debug_ColourByte(c.r)) | static_cast<uint32_t>(Debug_ColourByte(c.g)) << 8 |
         static_cast<uint32_t>(Debug_ColourByte(c.b)) << 16;
}

// Pixels per metre, the inverse of the world's scale, which must not be zero. The library hands
// its callbacks metres, so each coordinate and radius is multiplied by this.
float CPhysicsDebugRender::Factor() const { return 1.0f / m_world->scale; }

void CPhysicsDebugRender::DrawPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
  DebugColourScope keep;
  Draw_SetColour(Physics_DebugColour(colour));
  const float f = Factor();
  for (int32 i = 0; i < count; ++i) {
    const b2Vec2& a = v[i];
    // The modulo closes the outline: with 4 vertices the last line runs from vertex 3 back to
    // vertex 0.
    const b2Vec2& b = v[(i + 1) % count];
    Draw_Line(a.x * f, a.y * f, b.x * f, b.y * f);
  }
}

void CPhysicsDebugRender::DrawSolidPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
  DebugColourScope keep;
  Draw_SetColour(Physics_DebugColour(colour));
  const float f = Factor();
  // Fills a fan around vertex 0, which is enough because library polygons are convex. Five
  // vertices give three triangles; fewer than three draw nothing.
  for (int32 i = 1; i + 1 < count; ++i)
    Draw_Triangle(v[0].x * f, v[0].y * f, v[i].x * f, v[i].y * f, v[i + 1].x * f, v[i + 1].y * f, false);
}

void CPhysicsDebugRender::DrawCircle(const b2Vec2& c, float r, const b2Color& colour) {
  DebugColourScope keep;
  Draw_SetColour(Physics_DebugColour(colour));
  const float f = Factor();
  // The ellipse is given by its bounding box, centre plus and minus radius, and the last argument
  // asks for an outline.
  Draw_Ellipse((c.x - r) * f, (c.y - r) * f, (c.x + r) * f, (c.y + r) * f, true);
}

// The axis is ignored, so a filled circle does not show how its body is turned.
void CPhysicsDebugRender::DrawSolidCircle(const b2Vec2& c, float r, const b2Vec2&, const b2Color& colour) {
  DebugColourScope keep;
  Draw_SetColour(Physics_DebugColour(colour));
  const float f = Factor();
  Draw_Ellipse((c.x - r) * f, (c.y - r) * f, (c.x + r) * f, (c.y + r) * f, false);
}

void CPhysicsDebugRender::DrawSegment(const b2Vec2& a, const b2Vec2& b, const b2Color& colour) {
  DebugColourScope keep;
  Draw_SetColour(Physics_DebugColour(colour));
  const float f = Factor();
  Draw_Line(a.x * f, a.y * f, b.x * f, b.y * f);
}

void CPhysicsDebugRender::DrawTransform(const b2Transform& xf) {
  DebugColourScope keep;
  const float f = Factor();
  const b2Vec2 p = xf.p;
  // The axis length is added in metres, so it grows with the zoom: at 10 pixels per metre each
  // line is 4 pixels long.
  const b2Vec2 ax = p + kAxisLength * xf.q.GetXAxis();
  const b2Vec2 ay = p + kAxisLength * xf.q.GetYAxis();
  Draw_SetColour(kAxisXColour);
  Draw_Line(p.x * f, p.y * f, ax.x * f, ax.y * f);
  Draw_SetColour(kAxisYColour);
  Draw_Line(p.x * f, p.y * f, ay.x * f, ay.y * f);
}

// The library asks for points only when drawing pairs of a newer version; drawn as a tiny segment.
void CPhysicsDebugRender::DrawPoint(const b2Vec2& p, float, const b2Color& colour) { DrawSegment(p, p, colour); }

void CPhysicsDebugRender::DrawParticles(const b2Vec2* centres, float radius, const uint32_t* colours, int32_t count) {
  DebugColourScope keep;
  const float f = Factor();
  for (int32_t i = 0; i < count; ++i) {
    // The top byte is masked off to leave a plain colour. Without a colour list, the current draw
    // colour is kept for every circle.
    Draw_SetColour(colours != nullptr ? colours[i] & 0xFFFFFF : g_DrawState.colour);
    const b2Vec2& c = centres[i];
    Draw_Ellipse((c.x - radius) * f, (c.y - radius) * f, (c.x + radius) * f, (c.y + radius) * f, true);
  }
}

// The two sets number their bits differently, so each is mapped by hand: script flags 13 (1, 4 and
// 8) become 1, 16 and 4, which is 21. Bits without a counterpart are dropped.
uint32_t Physics_DebugFlags(uint32_t s) {
  return ((s & 1) != 0 ? kLibShapes : 0) | ((s & 2) != 0 ? kLibJoints : 0) | ((s & 4) != 0 ? kLibCentres : 0) |
         ((s & 8) != 0 ? kLibBoxes : 0) | ((s & 64) != 0 ? kLibPairs : 0);
}

void Physics_DrawWorldDebug(CPhysicsWorld* world, uint32_t scriptFlags) {
  if (world == nullptr || world->world == nullptr || world->debugRender == nullptr) return;
  world->debugRender->SetFlags(Physics_DebugFlags(scriptFlags));
  world->world->DebugDraw();
  // Flags return to zero at once, so a later debug walk by the library draws nothing.
  world->debugRender->SetFlags(0);
}

// Sets no colour itself, hence no DebugColourScope; the factor is pixels per metre.
void Physics_DrawObjectDebug(const CPhysicsObject* object, float factor) {
  if (object == nullptr || object->body == nullptr) return;
  const b2Body* body = object->body;
  const b2Transform& xf = body->GetTransform();
  for (const b2Fixture* fx = body->GetFixtureList(); fx != nullptr; fx = fx->GetNext()) {
    const b2Shape* shape = fx->GetShape();
    // Only circles and polygons are drawn; edge and chain shapes are passed over. Shape
    // coordinates are local to the body, so b2Mul turns and moves them into the world first.
    if (shape->GetType() == b2Shape::e_circle) {
      const auto* c = static_cast<const b2CircleShape*>(shape);
      const b2Vec2 centre = b2Mul(xf, c->m_p);
      const float r = c->m_radius;
      Draw_Ellipse((centre.x - r) * factor, (centre.y - r) * factor, (centre.x + r) * factor, (centre.y + r) * factor,
                   true);
    } else if (shape->GetType() == b2Shape::e_polygon) {
      const auto* poly = static_cast<const b2PolygonShape*>(shape);
      for (int32 i = 0; i < poly->m_count; ++i) {
        const b2Vec2 a = b2Mul(xf, poly->m_vertices[i]);
        const b2Vec2 b = b2Mul(xf, poly->m_vertices[(i + 1) % poly->m_count]);
        Draw_Line(a.x * factor, a.y * factor, b.x * factor, b.y * factor);
      }
    }
  }
  // A joint is listed on both of its bodies, so drawing both objects draws it twice.
  for (const b2JointEdge* edge = body->GetJointList(); edge != nullptr; edge = edge->next) {
    b2Joint* joint = edge->joint;
    const b2Vec2 a = joint->GetAnchorA();
    const b2Vec2 b = joint->GetAnchorB();
    switch (joint->GetType()) {
      case e_revoluteJoint: {
        // The cross is sized after the conversion and stays 4 pixels wide at any scale.
        const float x = a.x * factor, y = a.y * factor;
        Draw_Line(x - kJointCross, y - kJointCross, x + kJointCross, y + kJointCross);
        Draw_Line(x - kJointCross, y + kJointCross, x + kJointCross, y - kJointCross);
        break;
      }
      case e_prismaticJoint: {
        // Joins the first anchor to the position of the body being drawn, whichever side of the
        // joint it is on.
        const b2Vec2 p = body->GetPosition();
        Draw_Line(a.x * factor, a.y * factor, p.x * factor, p.y * factor);
        break;
      }
      case e_distanceJoint: Draw_Line(a.x * factor, a.y * factor, b.x * factor, b.y * factor); break;
      case e_pulleyJoint: {
        const auto* pulley = static_cast<const b2PulleyJoint*>(joint);
        // A pulley has one rope on each side. Only this body's rope is drawn, from its anchor to
        // its ground anchor, followed by the line between the two ground anchors.
        const bool first = joint->GetBodyA() == body;
        const b2Vec2 own = first ? a : b;
        const b2Vec2 ground = first ? pulley->GetGroundAnchorA() : pulley->GetGroundAnchorB();
        const b2Vec2 ga = pulley->GetGroundAnchorA(), gb = pulley->GetGroundAnchorB();
        Draw_Line(own.x * factor, own.y * factor, ground.x * factor, ground.y * factor);
        Draw_Line(ga.x * factor, ga.y * factor, gb.x * factor, gb.y * factor);
        break;
      }
      default: break;
    }
  }
}

void Physics_DrawParticleSprites(CPhysicsWorld* world, uint32_t typeMask, int32_t category, int32_t spriteIndex,
                                 int32_t frame) {
  CSprite* sprite = nullptr;
  TextureQuadSource src;
  if (world == nullptr || !Particle_FrameSource(spriteIndex, frame, &sprite, &src)) return;
  // Offsets are measured from the sprite's origin, which therefore lands on the particle. With cx
  // 2, cw 28 and an origin of 16, the quad spans -14 to 14.
  const float left = src.cx - static_cast<float>(sprite->originX);
  const float top = src.cy - static_cast<float>(sprite->originY);
  // Corners run top left, top right, bottom right, bottom left; both arrays must keep that order.
  const float dx[4] = {left, left + src.cw, left + src.cw, left};
  const float dy[4] = {top, top, top + src.ch, top + src.ch};
  Particle_DrawQuads(world, typeMask, category, src, dx, dy, nullptr);
}

void Physics_DrawParticleSpritesExt(CPhysicsWorld* world, uint32_t typeMask, int32_t category, int32_t spriteIndex,
                                    int32_t frame, float xscale, float yscale, float angle, uint32_t colour,
                                    float alpha) {
  CSprite* sprite = nullptr;
  TextureQuadSource src;
  if (world == nullptr || !Particle_FrameSource(spriteIndex, frame, &sprite, &src)) return;
  // Scaling is about the origin and comes before the turn. With cx 2, cw 28, an origin of 16 and
  // xscale 2, the quad spans -28 to 28; a negative scale mirrors it.
  const float left = (src.cx - static_cast<float>(sprite->originX)) * xscale;
  const float top = (src.cy - static_cast<float>(sprite->originY)) * yscale;
  const float right = left + src.cw * xscale, bottom = top + src.ch * yscale;
  float dx[4] = {left, right, right, left};
  float dy[4] = {top, top, bottom, bottom};
  const float radians = angle * kPhysicsDrawDegToRad;
  if (std::fabs(radians) >= kParticleAngleThreshold) {
    const float s = std::sin(radians), c = std::cos(radians);
    for (int k = 0; k < 4; ++k) {
      // Both values are copied first because dx[k] is overwritten before dy[k] is worked out.
      const float x = dx[k], y = dy[k];
      // Room y grows downwards, so these signs turn counter-clockwise on screen: at 90 degrees the
      // offset (10, 0) becomes (0, -10), straight up.
      dx[k] = x * c + y * s;
      dy[k] = -x * s + y * c;
    }
  }
  uint32_t colours[4];
  // Worked out once and shared by all the quads, so the particles' own colours are not used here.
  Draw_GetQuadColours(colour, alpha, colours);
  Particle_DrawQuads(world, typeMask, category, src, dx, dy, colours);
}

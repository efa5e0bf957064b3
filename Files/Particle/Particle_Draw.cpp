// Particle_Draw: drawing particle systems: each enabled emitter's particles in the system's order,
// as a sprite frame, an embedded shape image or a built-in shape texture, with size, wiggle,
// orientation, colour, alpha and additive blending; and the two shape tables.
//
// Owns: the shape textures and the shape-image table in g_Particles.
// Does not: change any particle; the blend states are put back before an emitter is done.
// Threads: main thread only, inside the draw pass or a built-in.
//
// Built-in shapes go straight into the vertex batch, six vertices per particle, so consecutive
// particles on one shape texture share one batch.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite.h"

namespace {

constexpr float kPDrawDegToRad = 0.017453292f;
constexpr float kPDrawHalfSide = 32.0f;
constexpr float kPDrawImageOrigin = 32.0f;
constexpr float kPDrawAngleEpsilon = 0.0001f;
constexpr int kPDrawBlendStates[4] = {6, 7, 34, 35};
constexpr int32_t kPDrawWorldMatrix = 2;
constexpr int32_t kPDrawBlendAdditive = 1;

const char* const kPDrawShapeNames[kParticleShapeCount] = {
    "pt_shape_pixel",  "pt_shape_disk",  "pt_shape_square",    "pt_shape_line",  "pt_shape_star",
    "pt_shape_circle", "pt_shape_ring",  "pt_shape_sphere",    "pt_shape_flare", "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke", "pt_shape_snow"};

// Triangle wave over 0 to 4: t of 0, 1, 2 and 3 gives -1, 0, 1 and 0. The caller keeps t below 4,
// so the result stays within -1 to 1.
inline float PDrawTri(float t) { return (t > 2.0f ? 4.0f - t : t) - 1.0f; }

// Vertex room on one shape texture, taken for many particles at once and handed back unused at
// the end, so a run of particles on one texture costs one batcher request.
struct PDrawQuads {
  D3DTexture* texture = nullptr;
  DrawTexturedVertex* next = nullptr;
  int32_t left = 0;  // quads still free in the room taken

  // Returns the unused vertices and forgets the texture, so the next Take must ask for room again.
  // With nothing left over it only resets the fields.
  void Close() {
    if (left > 0) VertexBuilder_ReturnVerts(left * 6);
    texture = nullptr, next = nullptr, left = 0;
  }
  DrawTexturedVertex* Take(D3DTexture* t, int32_t wanted) {
    if (t != texture || left == 0) {
      Close();
      // Caps the request at what the batcher can give at once but asks for at least one quad. With
      // 100 wanted and a maximum of 300 vertices this takes 50 quads, and the 51st call takes room
      // again.
      const int32_t quads = std::max(1, std::min(wanted, VertexBuilder_GetMaxVerts() / 6));
      next = static_cast<DrawTexturedVertex*>(VertexBuilder_AllocVerts(kPrimTriangleList, t, kVertexFormatTextured, quads * 6));
      // Close has already cleared texture and left, so a failed request leaves the struct empty
      // and the next call tries again.
      if (next == nullptr) return nullptr;
      texture = t, left = quads;
    }
    DrawTexturedVertex* v = next;
    next += 6;
    --left;
    return v;
  }
};

// The centre is cut to whole units towards zero, while the corner offsets keep their fractions.
// The angle is in degrees: at 90 the offset (10, 0) becomes (0, -10).
void PDrawQuad(DrawTexturedVertex* v, float x, float y, float hx, float hy, float angle, const uint32_t colours[4]) {
  const float cx = std::trunc(x), cy = std::trunc(y);
  const float dx[4] = {-hx, hx, hx, -hx}, dy[4] = {-hy, -hy, hy, hy};
  float px[4], py[4];
  if (std::fabs(angle) < kPDrawAngleEpsilon) {
    for (int i = 0; i < 4; ++i) px[i] = cx + dx[i], py[i] = cy + dy[i];
  } else {
    const float a = angle * kPDrawDegToRad, c = std::cos(a), s = std::sin(a);
    for (int i = 0; i < 4; ++i) px[i] = cx + c * dx[i] + s * dy[i], py[i] = cy + c * dy[i] - s * dx[i];
  }
  const float z = GR_GetCurrentDepth();
  // Two triangles share the diagonal from corner 0 to corner 2; the corners run round the quad, in
  // the same order as the offsets and colours.
  static const int kCorner[6] = {0, 1, 2, 2, 3, 0};
  static const float kU[4] = {0, 1, 1, 0}, kV[4] = {0, 0, 1, 1};
  for (int k = 0; k < 6; ++k) {
    const int c = kCorner[k];
    v[k] = DrawTexturedVertex{kU[c], kV[c], colours[c], px[c], py[c], z};
  }
}

}  // namespace

void Particle_InitShapeTextures() {
  // Freeing first lets this run again without leaking the textures already loaded.
  Particle_FreeShapeTextures();
  // Built-in texture numbers start at 1, shape indices at 0.
  for (int32_t n = 0; n < kParticleShapeCount; ++n) g_Particles.shapeTextures[n] = GR_Texture_LoadBuiltin(n + 1);
}

void Particle_FreeShapeTextures() {
  for (D3DTexture*& t : g_Particles.shapeTextures) {
    if (t != nullptr) FreeD3DTexture(t);
    t = nullptr;
  }
}

void Particle_BindShapeImages() {
  for (int32_t n = 0; n < kParticleShapeCount; ++n) {
    // A shape with no embedded image gets null here, which makes the drawing code fall back to the
    // built-in texture.
    const EmbeddedImage* image = EmbeddedImage_Find(kPDrawShapeNames[n], false);
    g_Particles.shapeImages[n] = image != nullptr ? image->entry : nullptr;
  }
}

// Draws from first up to but not including end. The loop stops only when i equals end, so step
// must land on it exactly: 0, count, 1 forwards or count - 1, -1, -1 backwards. An empty emitter
// gives first equal to end both ways.
void ParticleSystem_DrawEmitter(CParticleSystem* s, CParticleEmitter* e, int32_t first, int32_t end, int32_t step,
                                uint32_t colour, float alpha) {
  // Particles in global space already hold final positions, so the system's own position must not
  // be added.
  const float ox = s->globalSpace ? 0.0f : s->x, oy = s->globalSpace ? 0.0f : s->y;
  uint32_t kept[4];
  for (int i = 0; i < 4; ++i) kept[i] = g_RenderStateManager.GetRenderState(kPDrawBlendStates[i]);
  if (first == end) return;
  // White on white tints nothing: the particle's own colour is drawn as it is.
  const bool plainTint = (s->colour & 0xFFFFFF) == 0xFFFFFF && (colour & 0xFFFFFF) == 0xFFFFFF;
  bool additive = false;
  PDrawQuads quads;
  // Type and sprite are looked up again only when the type changes from one particle to the next.
  int32_t typeId = -1;
  const CParticleType* t = nullptr;
  CSprite* sprite = nullptr;
  for (int32_t i = first; i != end; i += step) {
    const CParticle& p = e->particles[i];
    if (p.type != typeId) {
      typeId = p.type;
      t = ParticleType_Get(typeId);
      sprite = t != nullptr && Sprite_Exists(t->sprite) ? Sprite_Get(t->sprite) : nullptr;
    }
    if (p.life <= 0 || t == nullptr) continue;
    if (sprite != nullptr && sprite->frameCount < 1) continue;
    if (sprite == nullptr && (t->shape < 0 || t->shape >= kParticleShapeCount)) continue;
    // Wiggle is worked out from age and seed, so nothing is stored per particle. Age 10 and seed 3
    // give 13, then 3.25, then a size factor of -0.25; the orientation sum is 16, which wraps to 0
    // and gives -1.
    const float wSize = PDrawTri(static_cast<float>((p.age + p.seed) % 16) / 4.0f);
    const float wOrient = PDrawTri(static_cast<float>((p.age + 2 * p.seed) % 16) / 4.0f);
    float angle = p.angle;
    if (t->orientRelative) angle += p.direction;
    angle += wOrient * t->orientWiggle;
    const float sx = wSize * t->xsizeWiggle + p.xsize, sy = wSize * t->ysizeWiggle + p.ysize;
    if (t->additive != additive) {
      // Room taken under one blend state must not be filled under the other, so it goes back
      // before the switch.
      quads.Close();
      if (t->additive) {
        Graphics_SetBlendMode(kPDrawBlendAdditive);
      } else {
        for (int k = 0; k < 4; ++k) g_RenderStateManager.SetRenderState(kPDrawBlendStates[k], kept[k]);
      }
      additive = t->additive;
    }
    const uint32_t c = plainTint ? (p.colour & 0xFFFFFF) : MultiplyColour(s->colour, MultiplyColour(p.colour, colour));
    const float a = s->alpha * p.alpha * alpha;
    const float x = ox + p.x, y = oy + p.y;
    if (sprite != nullptr) {
      quads.Close();
      // The sprite takes its angle in degrees, the shape image below in radians.
      sprite->Draw(p.frame, x, y, sx * t->xscale, sy * t->yscale, angle, c, a);
    } else if (uint8_t* image = g_Particles.shapeImages[t->shape]) {
      quads.Close();
      GR_Texture_DrawTPE(image, kPDrawImageOrigin, kPDrawImageOrigin, x, y, sx * t->xscale, sy * t->yscale,
                         angle * kPDrawDegToRad, c, a);
    } else if (D3DTexture* texture = g_Particles.shapeTextures[t->shape]) {
      // Counts this particle and those still to come: i = 3 and end = 10 give 7, i = 9 and end =
      // -1 give 10. Skipped particles make it too high, and Close returns the excess.
      const int32_t remaining = step > 0 ? end - i : i - end;
      DrawTexturedVertex* v = quads.Take(texture, remaining);
      if (v == nullptr) continue;
      uint32_t colours[4];
      Draw_GetQuadColours(c, a, colours);
      PDrawQuad(v, x, y, kPDrawHalfSide * sx * t->xscale, kPDrawHalfSide * sy * t->yscale, angle, colours);
    }
  }
  quads.Close();
  // Restoring is needed only when the last particle drawn left additive blending on.
  if (additive) {
    for (int k = 0; k < 4; ++k) g_RenderStateManager.SetRenderState(kPDrawBlendStates[k], kept[k]);
  }
}

void ParticleSystem_Draw(int32_t id, uint32_t colour, float alpha) {
  CParticleSystem* s = ParticleSystem_Get(id);
  if (s == nullptr) return;
  float saved[16];
  // Global space replaces whatever world matrix the caller set, so the system's matrix has no
  // effect there. The old matrix is saved and put back under the same flag.
  if (s->globalSpace) {
    Graphics_GetMatrix(kPDrawWorldMatrix, saved);
    float identity[16];
    Matrix_Identity(identity);
    Graphics_SetMatrix(kPDrawWorldMatrix, identity);
  }
  for (CParticleEmitter* e : s->emitters) {
    if (!e->enabled) continue;
    if (s->oldToNew) {
      ParticleSystem_DrawEmitter(s, e, 0, e->count, 1, colour, alpha);
    } else {
      // Only the particles within an emitter are reversed; the emitters themselves keep their list
      // order.
      ParticleSystem_DrawEmitter(s, e, e->count - 1, -1, -1, colour, alpha);
    }
  }
  if (s->globalSpace) Graphics_SetMatrix(kPDrawWorldMatrix, saved);
}

void ParticleSystem_DrawElement(CLayerElement* element) {
  if (element == nullptr || element->type != kLayerElementParticle) return;
  auto* e = static_cast<CLayerParticleElement*>(element);
  CParticleSystem* s = ParticleSystem_Get(e->ps_instance);
  if (s == nullptr || !s->automaticDraw) return;
  float saved[16];
  Graphics_GetMatrix(kPDrawWorldMatrix, saved);
  // The system's matrix replaces the current world matrix here, whereas ParticleSystem_DrawIt
  // combines the two.
  Graphics_SetMatrix(kPDrawWorldMatrix, s->matrix);
  ParticleSystem_Draw(s->id, e->blend, e->alpha);
  Graphics_SetMatrix(kPDrawWorldMatrix, saved);
}

// Draws whether or not automaticDraw is set, and does nothing for an unknown id.
void ParticleSystem_DrawIt(int32_t id) {
  CParticleSystem* s = ParticleSystem_Get(id);
  if (s == nullptr) return;
  float saved[16], combined[16];
  Graphics_GetMatrix(kPDrawWorldMatrix, saved);
  Matrix_Multiply(combined, s->matrix, saved);
  Graphics_SetMatrix(kPDrawWorldMatrix, combined);
  // White and full alpha are neutral, leaving just the system's and the particles' own colour and
  // alpha.
  ParticleSystem_Draw(id, 0xFFFFFF, 1.0f);
  Graphics_SetMatrix(kPDrawWorldMatrix, saved);
}

// Sprite_VectorDraw: vector sprite drawing (see the header).
#include "Files/Sprite/Sprite_VectorDraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Files/Sprite/Sprite_VectorCache.h"
#include "host/gpu/HostGpu.h"

namespace {

constexpr float kVdTwips = 0.05f;
constexpr uint32_t kVdCmpAlways = 8, kVdCmpEqual = 3;
constexpr uint32_t kVdStencilKeep = 1, kVdStencilIncr = 7, kVdStencilDecr = 8;
constexpr int32_t kVdStride = 16;

// A cached shape: its vertices in shape space in a frozen device buffer.
struct VectorCachePayload : SpriteCachePayload {
  DeviceVertexBuffer buffer{};
  int32_t count = 0;
  float width = 0.0f;
  ~VectorCachePayload() override {
    if (buffer.buffer != nullptr) HostGpu_ReleaseBuffer(buffer.buffer);
  }
};

struct VdColourTransform {
  int32_t mul[4];  // effective multipliers, red, green, blue, alpha
  int32_t add[4];
};

uint32_t VdApply(const VdColourTransform& t, uint32_t c) {
  uint32_t out = 0;
  for (int ch = 0; ch < 4; ++ch) {
    const int32_t v = static_cast<int32_t>((c >> (8 * ch)) & 0xFF);
    out |= static_cast<uint32_t>(std::clamp(((v * t.mul[ch]) >> 8) + t.add[ch], 0, 255)) << (8 * ch);
  }
  return out;
}

void VdTranslate(float m[16], float x, float y) {
  Matrix_Identity(m);
  m[12] = x, m[13] = y;
}
void VdScale(float m[16], float x, float y) {
  Matrix_Identity(m);
  m[0] = x, m[5] = y;
}

// S = T(-ox, -oy) x Scale(xs, ys) x RotZ(angle) x T(x, y), with the origin and scale in shape units.
void VdPlacement(float out[16], float ox, float oy, float xs, float ys, float angle, float x, float y) {
  float t0[16], sc[16], rz[16], t1[16], a[16], b[16];
  VdTranslate(t0, -ox, -oy);
  VdScale(sc, xs, ys);
  Matrix_BuildRotationZ(rz, angle);
  VdTranslate(t1, x, y);
  Matrix_Multiply(a, t0, sc);
  Matrix_Multiply(b, a, rz);
  Matrix_Multiply(out, b, t1);
}

// The fringe width in shape units: `level` pixels at the shape's projected scale.
float VdWidth(const float m[16], float level) {
  float world[16], view[16], proj[16], a[16], b[16], p[16];
  Graphics_GetMatrix(kMatrixWorld, world);
  Graphics_GetMatrix(kMatrixView, view);
  Graphics_GetMatrix(kMatrixProjection, proj);
  Matrix_Multiply(a, m, world);
  Matrix_Multiply(b, a, view);
  Matrix_Multiply(p, b, proj);
  int32_t vp[4];
  Graphics_GetViewport(vp);
  const float z = GR_GetCurrentDepth();
  auto project = [&](float x, float y, float* sx, float* sy) {
    const float cx = p[0] * x + p[4] * y + p[8] * z + p[12];
    const float cy = p[1] * x + p[5] * y + p[9] * z + p[13];
    const float cw = p[3] * x + p[7] * y + p[11] * z + p[15];
    *sx = cw != 0.0f ? cx / cw * static_cast<float>(vp[2]) : 0.0f;
    *sy = cw != 0.0f ? cy / cw * static_cast<float>(vp[3]) : 0.0f;
  };
  float x0, y0, x1, y1, x2, y2;
  project(0, 0, &x0, &y0);
  project(1, 0, &x1, &y1);
  project(0, 1, &x2, &y2);
  const float l = std::max({0.0f, std::hypot(x1 - x0, y1 - y0), std::hypot(x2 - x0, y2 - y0)});
  return (0.5f * l > 0.0f ? 1.0f / (0.5f * l) : 1.0f) * level;
}

// Writes the shape's vertices: fringe then triangles per fill, then the stroke's, in stored order.
// With a matrix the positions are transformed; without one they stay in shape space.
void VdBuild(const VectorShape& shape, const float* m, float width, bool aa, const VdColourTransform& t, float z,
             std::vector<DrawColourVertex>* out) {
  auto place = [&](float x, float y, float dx, float dy, float w) -> DrawColourVertex {
    float px = x + w * dx, py = y + w * dy;
    if (m != nullptr) {
      const float tx = m[0] * x + m[4] * y + m[12], ty = m[1] * x + m[5] * y + m[13];
      px = tx + w * (m[0] * dx + m[4] * dy);
      py = ty + w * (m[1] * dx + m[5] * dy);
    }
    return {px, py, z, 0};
  };
  auto emit = [&](const std::vector<float>& pts, const std::vector<uint16_t>& tris, const std::vector<uint16_t>& edges,
                  const std::vector<float>& offsets, auto colourOf) {
    if (aa && !edges.empty() && offsets.size() == pts.size()) {
      for (size_t e = 0; e + 1 < edges.size(); e += 2) {
        const size_t i = edges[e], j = edges[e + 1];
        const uint32_t ci = colourOf(i), cj = colourOf(j);
        DrawColourVertex pi = place(pts[2 * i], pts[2 * i + 1], 0, 0, 0);
        DrawColourVertex pj = place(pts[2 * j], pts[2 * j + 1], 0, 0, 0);
        DrawColourVertex ai = place(pts[2 * i], pts[2 * i + 1], offsets[2 * i], offsets[2 * i + 1], width);
        DrawColourVertex aj = place(pts[2 * j], pts[2 * j + 1], offsets[2 * j], offsets[2 * j + 1], width);
        pi.colour = ci, pj.colour = cj, ai.colour = ci & 0xFFFFFFu, aj.colour = cj & 0xFFFFFFu;
        out->insert(out->end(), {pi, pj, ai, ai, pj, aj});
      }
    }
    for (const uint16_t i : tris) {
      DrawColourVertex v = place(pts[2 * i], pts[2 * i + 1], 0, 0, 0);
      v.colour = colourOf(i);
      out->push_back(v);
    }
  };
  for (const VectorStyleGroup& g : shape.groups) {
    for (const VectorSubshape& s : g.subshapes) {
      if (s.fillStyle >= 0 && !s.triangles.empty() && static_cast<size_t>(s.fillStyle) < g.fills.size()) {
        const VectorFillStyle* f = g.fills[static_cast<size_t>(s.fillStyle)].get();
        if (f != nullptr && f->type == kVectorFillSolid) {
          const uint32_t c = VdApply(t, f->colour);
          emit(s.points, s.triangles, s.aaEdges, s.aaOffsets, [&](size_t) { return c; });
        } else if (f != nullptr && f->type == kVectorFillGradient && !s.pointColours.empty()) {
          emit(s.points, s.triangles, s.aaEdges, s.aaOffsets, [&](size_t i) { return VdApply(t, s.pointColours[i]); });
        }
      }
      if (s.lineStyle >= 0 && !s.lineTriangles.empty() && !s.linePoints.empty() &&
          static_cast<size_t>(s.lineStyle) < g.lineColours.size()) {
        const uint32_t c = VdApply(t, g.lineColours[static_cast<size_t>(s.lineStyle)]);
        emit(s.linePoints, s.lineTriangles, s.lineAaEdges, s.lineAaOffsets, [&](size_t) { return c; });
      }
    }
  }
}

void VdDirect(const std::vector<DrawColourVertex>& v) {
  const size_t run = static_cast<size_t>(VertexBuilder_GetMaxVerts() / 6 * 6);
  for (size_t at = 0; at < v.size(); at += run) {
    const size_t n = std::min(run, v.size() - at);
    void* room = VertexBuilder_AllocVerts(kPrimTriangleList, nullptr, kVertexFormatColour, static_cast<int32_t>(n));
    if (room == nullptr) return;
    memcpy(room, v.data() + at, n * sizeof(DrawColourVertex));
  }
}

// The cached path; false when the shape must be drawn directly.
bool VdCached(VectorShape* shape, const float m[16], float width, bool aa, const VdColourTransform& t) {
  SpriteCacheState& c = g_SpriteCache;
  if (c.limit <= 0 || shape->hasTextureFill) return false;
  const VectorCacheKey key{0, static_cast<int16_t>(t.mul[0]), static_cast<int16_t>(t.mul[1]), static_cast<int16_t>(t.mul[2]),
                           static_cast<int16_t>(t.mul[3]), static_cast<int16_t>(t.add[0]), static_cast<int16_t>(t.add[1]),
                           static_cast<int16_t>(t.add[2]), static_cast<int16_t>(t.add[3])};
  std::unique_ptr<SpriteCacheOwner>& owner = shape->cacheKeys[key];
  if (!owner) {
    owner = std::make_unique<SpriteCacheOwner>();
    owner->key = shape;
  }
  const float w = aa ? width : 0.0f;
  SpriteCacheEntry* found = nullptr;
  for (SpriteCacheEntry* e = owner->first; e != nullptr; e = e->ownerNext) {
    const auto* p = static_cast<const VectorCachePayload*>(e->payload);
    if (0.8f * p->width <= w && w <= 1.25f * p->width && p->buffer.buffer != nullptr) {
      found = e;
      break;
    }
  }
  if (found == nullptr) {
    std::vector<DrawColourVertex> verts;
    VdBuild(*shape, nullptr, w, aa, t, GR_GetCurrentDepth(), &verts);
    if (verts.empty()) return true;
    const int32_t bytes = static_cast<int32_t>(verts.size()) * kVdStride;
    const int64_t cost = static_cast<int64_t>(bytes) + kSpriteCacheEntryOverhead;
    if (c.used + cost > c.limit && !SpriteCache_Evict(static_cast<int32_t>(std::min<int64_t>(cost, INT32_MAX)), owner.get(), true, -1, -1)) {
      return false;
    }
    auto* payload = new VectorCachePayload;
    payload->count = static_cast<int32_t>(verts.size());
    payload->width = w;
    DeviceVertexBuffer_Create(&payload->buffer, kVertexFormatColour, payload->count, 0);
    if (payload->buffer.buffer == nullptr) {
      delete payload;
      return false;
    }
    DeviceVertexBuffer_Update(&payload->buffer, verts.data(), bytes);
    found = SpriteCache_Add(owner.get(), payload, bytes);
  }
  SpriteCache_Touch(found);
  const auto* p = static_cast<const VectorCachePayload*>(found->payload);
  float saved[16], placed[16];
  Graphics_GetMatrix(kMatrixWorld, saved);
  Matrix_Multiply(placed, m, saved);
  VertexBuilder_Flush();
  Graphics_SetMatrix(kMatrixWorld, placed);
  VertexBuilder_DrawBuffer(kPrimTriangleList, p->count, 0, kVertexFormatColour, nullptr, const_cast<DeviceVertexBuffer*>(&p->buffer));
  Graphics_SetMatrix(kMatrixWorld, saved);
  return true;
}

void VdRender(VectorShape* shape, const float m[16], float level, bool aa, uint32_t colour, const int32_t mul[4],
              const int32_t add[4]) {
  VdColourTransform t;
  for (int ch = 0; ch < 4; ++ch) {
    t.mul[ch] = ((static_cast<int32_t>((colour >> (8 * ch)) & 0xFF) + 1) * mul[ch]) >> 8;
    t.add[ch] = add[ch];
  }
  const float width = aa ? VdWidth(m, level) : 1.0f;
  if (VdCached(shape, m, width, aa, t)) return;
  std::vector<DrawColourVertex> verts;
  VdBuild(*shape, m, width, aa, t, GR_GetCurrentDepth(), &verts);
  VdDirect(verts);
}

uint32_t VdColour(uint32_t blend, float alpha) {
  const int32_t a = static_cast<int32_t>(alpha * 255.0f);
  return (blend & 0xFFFFFFu) | (static_cast<uint32_t>(a >= 256 ? 255 : a < 0 ? 0 : a) << 24);
}

// The eight states drawing may change, restored whatever was drawn.
struct VdSavedStates {
  uint32_t render[6];
  uint32_t sampler[2];
  static constexpr int kRender[6] = {kRS_StencilRef, kRS_StencilEnable, kRS_StencilFunc, kRS_StencilPass,
                                     kRS_ColorWriteEnable, kRS_ZWriteEnable};
  VdSavedStates() {
    for (int i = 0; i < 6; ++i) render[i] = g_RenderStateManager.GetRenderState(kRender[i]);
    sampler[0] = g_RenderStateManager.GetSamplerState(0, kSS_AddressU);
    sampler[1] = g_RenderStateManager.GetSamplerState(0, kSS_AddressV);
  }
  ~VdSavedStates() {
    for (int i = 0; i < 6; ++i) g_RenderStateManager.SetRenderState(kRender[i], render[i]);
    g_RenderStateManager.SetSamplerState(0, kSS_AddressU, sampler[0]);
    g_RenderStateManager.SetSamplerState(0, kSS_AddressV, sampler[1]);
  }
};

// Clip layers count in the low 8 bits of the stencil. The masks are stated outright for the
// frame (and put back after): the device must not be trusted to hold them from start-up.
struct VdStencilMasks {
  uint32_t read, write;
  VdStencilMasks() {
    RenderStateManager& r = g_RenderStateManager;
    read = r.GetRenderState(kRS_StencilReadMask);
    write = r.GetRenderState(kRS_StencilWriteMask);
    r.SetRenderState(kRS_StencilReadMask, 0xFF);
    r.SetRenderState(kRS_StencilWriteMask, 0xFF);
  }
  ~VdStencilMasks() {
    g_RenderStateManager.SetRenderState(kRS_StencilReadMask, read);
    g_RenderStateManager.SetRenderState(kRS_StencilWriteMask, write);
  }
};

void VdStencil(uint32_t func, uint32_t pass, bool writeColour, const VdSavedStates& saved) {
  RenderStateManager& r = g_RenderStateManager;
  r.SetRenderState(kRS_StencilFunc, func);
  r.SetRenderState(kRS_StencilPass, pass);
  r.SetRenderState(kRS_ColorWriteEnable, writeColour ? saved.render[4] : 0);
  r.SetRenderState(kRS_ZWriteEnable, writeColour ? saved.render[5] : 0);
}

void VdDrawItem(const CVectorData& v, const VectorDisplayItem& it, const float s[16], uint32_t colour, bool aa) {
  if (it.visible == 0 || it.objectIndex < 0 || static_cast<size_t>(it.objectIndex) >= v.objects.size()) return;
  VectorObject* obj = v.objects[static_cast<size_t>(it.objectIndex)].get();
  if (obj == nullptr || obj->type != 1 || !obj->shape) return;
  float m[16];
  Matrix_Multiply(m, it.matrix, s);
  VdRender(obj->shape.get(), m, g_VectorAA.swfLevel, aa, colour, it.colourMul, it.colourAdd);
}

}  // namespace

void CSprite_DrawVectorFrame(const CSprite* sprite, int32_t frame, float x, float y, float xscale, float yscale,
                             float angle, uint32_t colour, float alpha) {
  const CVectorData* v = sprite->vectorData;
  if (v == nullptr || v->frameShapes.empty() || frame < 0 || static_cast<size_t>(frame) >= v->frameShapes.size()) return;
  const int32_t index = v->frameShapes[static_cast<size_t>(frame)];
  if (index < 0 || static_cast<size_t>(index) >= v->shapes.size()) return;
  VdSavedStates saved;
  float s[16];
  VdPlacement(s, static_cast<float>(sprite->originX), static_cast<float>(sprite->originY), xscale, yscale, angle, x, y);
  static const int32_t kUnit[4] = {256, 256, 256, 256}, kZero[4] = {0, 0, 0, 0};
  VdRender(v->shapes[static_cast<size_t>(index)].get(), s, g_VectorAA.svgLevel, g_VectorAA.svgEnabled, VdColour(colour, alpha),
           kUnit, kZero);
}

void CSprite_DrawVectorTimeline(const CSprite* sprite, int32_t frame, float x, float y, float xscale, float yscale,
                                float angle, uint32_t colour, float alpha) {
  const CVectorData* v = sprite->vectorData;
  if (v == nullptr || v->objects.empty() || v->timeline.empty()) return;
  const auto count = static_cast<int32_t>(v->timeline.size());
  frame %= count;
  if (frame < 0) frame += count;
  VdSavedStates saved;
  VdStencilMasks masks;
  float s[16];
  VdPlacement(s, sprite->originX / kVdTwips, sprite->originY / kVdTwips, xscale * kVdTwips, yscale * kVdTwips, angle, x, y);
  const uint32_t c = VdColour(colour, alpha);
  RenderStateManager& r = g_RenderStateManager;
  std::vector<const VectorDisplayItem*> open;
  bool allowAA = true;
  for (const VectorDisplayItem& it : v->timeline[static_cast<size_t>(frame)].items) {
    for (size_t k = 0; k < open.size();) {
      if (open[k]->clipDepth >= it.depth) {
        ++k;
        continue;
      }
      VdStencil(kVdCmpAlways, kVdStencilDecr, false, saved);
      VdDrawItem(*v, *open[k], s, c, false);
      r.SetRenderState(kRS_StencilRef, static_cast<uint32_t>(open.size() - 1));
      VdStencil(kVdCmpEqual, kVdStencilKeep, true, saved);
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(k));
      allowAA = true;
    }
    if (it.clipDepth > 0) {
      open.push_back(&it);
      r.SetRenderState(kRS_StencilEnable, 1);
      VdStencil(kVdCmpAlways, kVdStencilIncr, false, saved);
      allowAA = false;
    }
    if (open.empty()) {
      r.SetRenderState(kRS_StencilEnable, 0);
      allowAA = true;
    }
    VdDrawItem(*v, it, s, c, allowAA && g_VectorAA.swfEnabled);
    if (it.clipDepth > 0) {
      r.SetRenderState(kRS_StencilRef, static_cast<uint32_t>(open.size()));
      VdStencil(kVdCmpEqual, kVdStencilKeep, true, saved);
      allowAA = true;
    }
  }
  if (!open.empty()) {
    VdStencil(kVdCmpAlways, kVdStencilDecr, false, saved);
    for (const VectorDisplayItem* it : open) VdDrawItem(*v, *it, s, c, false);
  }
}

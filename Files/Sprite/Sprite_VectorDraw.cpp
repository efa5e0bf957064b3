// Sprite_VectorDraw: vector sprite drawing (see the header).
#include "Files/Sprite/Sprite_VectorDraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Run/TexturePages.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/ShaderM.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Files/Sprite/Sprite_VectorCache.h"
#include "host/gpu/HostGpu.h"

namespace {

// Turns stored vector shapes into triangle lists and draws them, either as a single shape per
// frame or as a timeline frame of depth-ordered items with clip masks. Both entry points save the
// render states, build a placement matrix and pass shapes to a common step, which folds the draw
// colour into the shape's colour transform and picks an antialiasing fringe width. That step first
// tries a vertex buffer kept in the shared sprite cache in shape space; failing that, it builds
// transformed vertices and feeds them to the vertex builder. Textured fills interrupt that
// gathering so that painting order holds. Clip masks are counted in the stencil buffer, so mask
// draws must come in matching pairs.
constexpr float kVdTwips = 0.05f;
constexpr uint32_t kVdCmpAlways = 8, kVdCmpEqual = 3;
constexpr uint32_t kVdStencilKeep = 1, kVdStencilIncr = 7, kVdStencilDecr = 8;
// Bytes per vertex: x, y, z and colour at four bytes each. The cached path uses it for both the
// upload size and the cache budget, so it must change together with the vertex struct.
constexpr int32_t kVdStride = 16;
// The textured layout adds u and v, eight bytes more than the colour layout.
constexpr int32_t kVdTexturedStride = 24;

// A cached shape: its vertices in shape space in a frozen device buffer.
struct VectorCachePayload : SpriteCachePayload {
  // Owned by the payload and released with it.
  DeviceVertexBuffer buffer{};
  int32_t count = 0;
  // Fringe width in shape units the vertices were built with, 0 for a build without antialiasing;
  // a lookup compares it with the width wanted now.
  float width = 0.0f;
  ~VectorCachePayload() override {
    // The buffer is still null when its creation failed and the payload is deleted unused.
    if (buffer.buffer != nullptr) HostGpu_ReleaseBuffer(buffer.buffer);
  }
};

// Index 0 is the lowest byte of a packed colour. Multipliers are in 256ths, so 256 leaves a
// channel as it is; the addends are in plain channel steps and may be negative.
struct VdColourTransform {
  int32_t mul[4];  // effective multipliers, red, green, blue, alpha
  int32_t add[4];
};

// Works channel by channel: 200 with multiplier 128 and addend 10 gives (200 * 128 >> 8) + 10 =
// 110. The clamp keeps a channel from spilling into its neighbour.
uint32_t VdApply(const VdColourTransform& t, uint32_t c) {
  uint32_t out = 0;
  for (int ch = 0; ch < 4; ++ch) {
    const int32_t v = static_cast<int32_t>((c >> (8 * ch)) & 0xFF);
    out |= static_cast<uint32_t>(std::clamp(((v * t.mul[ch]) >> 8) + t.add[ch], 0, 255)) << (8 * ch);
  }
  return out;
}

// Points are treated as row vectors, so the translation sits in elements 12 and 13, and in a
// product the left matrix acts first.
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
  // The origin goes to zero first so that scaling and rotation turn about it. With origin (10, 0),
  // scale 2, no rotation and position (100, 50), the point (10, 0) lands on (100, 50) and (15, 0)
  // on (110, 50).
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
  // The fringe is measured through the whole chain from shape to screen, so a zoomed view or a
  // scaled world matrix also changes its width in shape units.
  float world[16], view[16], proj[16], a[16], b[16], p[16];
  Graphics_GetMatrix(kMatrixWorld, world);
  Graphics_GetMatrix(kMatrixView, view);
  Graphics_GetMatrix(kMatrixProjection, proj);
  Matrix_Multiply(a, m, world);
  Matrix_Multiply(b, a, view);
  Matrix_Multiply(p, b, proj);
  int32_t vp[4];
  Graphics_GetViewport(vp);
  // Depth takes part because under a perspective projection the divisor depends on it.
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
  // Takes the longer of the projected unit steps along x and y; subtracting the projected origin
  // removes the translation. Under uneven scaling the fringe is therefore sized for the more
  // stretched axis.
  const float l = std::max({0.0f, std::hypot(x1 - x0, y1 - y0), std::hypot(x2 - x0, y2 - y0)});
  // Clip space is two units wide, so multiplying by the full viewport size doubles the pixel
  // length and the half undoes it. At 2 pixels per shape unit l is 4 and the width is 0.5 * level.
  // A shape collapsed to nothing falls back to level itself, which avoids dividing by zero.
  return (0.5f * l > 0.0f ? 1.0f / (0.5f * l) : 1.0f) * level;
}

// Writes the shape's vertices: fringe then triangles per fill, then the stroke's, in stored order.
// With a matrix the positions are transformed; without one they stay in shape space.
using VdTexturedFill = std::function<void(const VectorSubshape&, const VectorFillStyle&)>;

// Appends to out without clearing it. Colours are baked into the vertices after the transform t.
// Fills that need a texture are handed to the callback, and are left out when none is given.
void VdBuild(const VectorShape& shape, const float* m, float width, bool aa, const VdColourTransform& t, float z,
             std::vector<DrawColourVertex>* out, const VdTexturedFill& textured = nullptr) {
  // The colour is left at 0 here and set by the caller of this helper.
  auto place = [&](float x, float y, float dx, float dy, float w) -> DrawColourVertex {
    float px = x + w * dx, py = y + w * dy;
    if (m != nullptr) {
      const float tx = m[0] * x + m[4] * y + m[12], ty = m[1] * x + m[5] * y + m[13];
      // The offset passes through the linear part of the matrix alone; adding the translation
      // again would throw the fringe far from its edge.
      px = tx + w * (m[0] * dx + m[4] * dy);
      py = ty + w * (m[1] * dx + m[5] * dy);
    }
    return {px, py, z, 0};
  };
  auto emit = [&](const std::vector<float>& pts, const std::vector<uint16_t>& tris, const std::vector<uint16_t>& edges,
                  const std::vector<float>& offsets, auto colourOf) {
    // Offsets run parallel to the points, two floats each. When the sizes differ they cannot be
    // indexed by point, and the shape goes out with hard edges.
    if (aa && !edges.empty() && offsets.size() == pts.size()) {
      // Edges are pairs of point indices; an odd index left at the end is ignored.
      for (size_t e = 0; e + 1 < edges.size(); e += 2) {
        const size_t i = edges[e], j = edges[e + 1];
        const uint32_t ci = colourOf(i), cj = colourOf(j);
        DrawColourVertex pi = place(pts[2 * i], pts[2 * i + 1], 0, 0, 0);
        DrawColourVertex pj = place(pts[2 * j], pts[2 * j + 1], 0, 0, 0);
        DrawColourVertex ai = place(pts[2 * i], pts[2 * i + 1], offsets[2 * i], offsets[2 * i + 1], width);
        DrawColourVertex aj = place(pts[2 * j], pts[2 * j + 1], offsets[2 * j], offsets[2 * j + 1], width);
        // The outer vertices keep the colour but lose their alpha, so interpolation fades the edge
        // out across the fringe.
        pi.colour = ci, pj.colour = cj, ai.colour = ci & 0xFFFFFFu, aj.colour = cj & 0xFFFFFFu;
        // Two triangles per edge, six vertices, which is the unit the submitting code takes care
        // not to split.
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
      // A negative style index means no fill; the upper bound guards against an index beyond the
      // group's fills.
      if (s.fillStyle >= 0 && !s.triangles.empty() && static_cast<size_t>(s.fillStyle) < g.fills.size()) {
        const VectorFillStyle* f = g.fills[static_cast<size_t>(s.fillStyle)].get();
        if (f != nullptr && f->type == kVectorFillSolid) {
          // One colour serves the whole fill, so the transform is applied once instead of per
          // vertex.
          const uint32_t c = VdApply(t, f->colour);
          emit(s.points, s.triangles, s.aaEdges, s.aaOffsets, [&](size_t) { return c; });
        } else if (f != nullptr && f->type == kVectorFillGradient && !s.pointColours.empty()) {
          // A gradient with a colour for each point needs no texture, so this form is tried before
          // the textured one.
          emit(s.points, s.triangles, s.aaEdges, s.aaOffsets, [&](size_t i) { return VdApply(t, s.pointColours[i]); });
        } else if (f != nullptr && (f->type == kVectorFillGradient || f->type == kVectorFillBitmap) && textured) {
          // The vertices already in out belong beneath this fill, so the callback has to submit
          // them before drawing its own.
          textured(s, *f);
        }
      }
      // The stroke follows the fill of its own subshape, so it covers that fill but can be covered
      // by later subshapes.
      if (s.lineStyle >= 0 && !s.lineTriangles.empty() && !s.linePoints.empty() &&
          static_cast<size_t>(s.lineStyle) < g.lineColours.size()) {
        const uint32_t c = VdApply(t, g.lineColours[static_cast<size_t>(s.lineStyle)]);
        emit(s.linePoints, s.lineTriangles, s.lineAaEdges, s.lineAaOffsets, [&](size_t) { return c; });
      }
    }
  }
}

// The texture of a page entry of the sprite's list, with the entry; null when there is none.
D3DTexture* VdPage(const CSprite* sprite, int32_t page, TexturePageEntry* e, GR_Texture** record) {
  if (page < 0 || static_cast<size_t>(page) >= sprite->frames.size() || sprite->frames[static_cast<size_t>(page)] == nullptr) {
    return nullptr;
  }
  *e = TexturePageEntry_Read(sprite->frames[static_cast<size_t>(page)], 0);
  *record = GR_Texture_Get(e->texture);
  // Callers divide by the width and height, so a record with an empty size counts as no texture.
  // The record pointer may be set even when null is returned.
  return *record != nullptr && (*record)->width > 0 && (*record)->height > 0 ? (*record)->device_texture : nullptr;
}

// Under a shader a script applied, solid and per-point colours and strokes go out in the textured
// layout too (the shader's inputs may read texture coordinates, which the colour layout lacks):
// every vertex at the corner of the sprite's first page entry on its texture, or of the white
// texture for a sprite without entries.
struct VdTexturing {
  bool on = false;
  D3DTexture* texture = nullptr;
  float u = 0.0f, v = 0.0f;
};

// Stays off without an applied shader, and also when the first page entry has no usable texture,
// in which case the plain colour layout is used.
VdTexturing VdTexturingFor(const CSprite* sprite) {
  VdTexturing t;
  if (Shader_GetApplied() == nullptr) return t;
  if (sprite->frames.empty()) {
    t.texture = GR_D3D_GetWhiteTexture();
  } else {
    TexturePageEntry e{};
    GR_Texture* record = nullptr;
    t.texture = VdPage(sprite, 0, &e, &record);
    if (t.texture != nullptr) {
      // Page pixels become a 0..1 coordinate: a left edge at 64 on a page 1024 wide gives 0.0625.
      t.u = static_cast<float>(e.sourceX) / static_cast<float>(record->width);
      t.v = static_cast<float>(e.sourceY) / static_cast<float>(record->height);
    }
  }
  t.on = t.texture != nullptr;
  return t;
}

// The two layouts order their fields differently, so vertices are rebuilt one by one rather than
// copied as a block.
std::vector<DrawTexturedVertex> VdTextured(const std::vector<DrawColourVertex>& v, const VdTexturing& t) {
  std::vector<DrawTexturedVertex> out;
  out.reserve(v.size());
  for (const DrawColourVertex& c : v) out.push_back({t.u, t.v, c.colour, c.x, c.y, c.z});
  return out;
}

// A kind 1 gradient's own texture: 256 x 1 along the ratio (linear) or 64 x 64 by distance from
// the centre (radial); made on first use.
D3DTexture* VdGradientTexture(VectorFillStyle* f) {
  // The id is stored in the fill style, so later draws skip the generation and go straight to the
  // lookup.
  if (f->textureId < 0) {
    if (f->gradientKind != 0 && f->gradientKind != 1) return nullptr;
    const Gradient g{static_cast<int32_t>(f->stops.size()), f->stops.data()};
    const int32_t w = f->gradientKind == 0 ? 256 : 64, h = f->gradientKind == 0 ? 1 : 64;
    std::vector<uint32_t> texels(static_cast<size_t>(w) * h);
    for (int32_t r = 0; r < h; ++r) {
      for (int32_t c = 0; c < w; ++c) {
        // The radial centre is texel 31, and a distance of 31 texels reaches ratio 255. The corner
        // at (63, 63) computes to about 372, which the colour lookup clamps to 255.
        const int32_t ratio = f->gradientKind == 0 ? c : static_cast<int32_t>(std::sqrt(float((c - 31) * (c - 31) + (r - 31) * (r - 31))) / 31.0f * 255.0f);
        texels[static_cast<size_t>(r) * w + c] = Gradient_ColourAt(nullptr, &g, ratio);
      }
    }
    f->textureId = GR_Texture_CreateFromPixels(w, h, texels.data(), w * h * 4, 6, 0);
  }
  GR_Texture* t = GR_Texture_Get(f->textureId);
  return t != nullptr ? t->device_texture : nullptr;
}

// Emits one gradient or bitmap fill with its texture: fringe first, then the triangles, each
// vertex at the texture coordinate of its own shape-space position.
void VdEmitTextured(const CSprite* sprite, bool ownGradients, const VectorSubshape& s, const VectorFillStyle& style,
                    const float m[16], float width, bool aa, const VdColourTransform& t) {
  // The const is cast away because a gradient's texture id is written into its style on first use.
  auto* f = const_cast<VectorFillStyle*>(&style);
  TexturePageEntry e{};
  GR_Texture* record = nullptr;
  D3DTexture* texture = nullptr;
  // tm ends up mapping shape space to texture coordinates, whichever kind of fill is drawn.
  float tm[16], a[16], b[16], c[16];
  bool clamp = true;
  if (f->type == kVectorFillGradient) {
    float g[16], gs[16], gt[16];
    // The fill matrix leads to a square from -16384 to 16384. Scaling and the half shift bring it
    // to 0..1: -16384 gives 0, 0 gives 0.5 and 16384 gives 1.
    VdScale(gs, 1.0f / 32768.0f, 1.0f / 32768.0f);
    VdTranslate(gt, 0.5f, 0.5f);
    Matrix_Multiply(g, gs, gt);
    Matrix_Multiply(a, f->matrix, g);
    if (f->page >= 0) {
      texture = VdPage(sprite, f->page, &e, &record);
      if (texture == nullptr) return;
      const float tw = record->width, th = record->height;
      // One texel less than the entry's size keeps the far end inside the entry. For an entry 64
      // wide at 128 on a page 1024 wide, coordinate 0 maps to 128/1024 and 1 to 191/1024.
      VdScale(b, (e.sourceWidth - 1) / tw, (e.sourceHeight - 1) / th);
      Matrix_Multiply(c, a, b);
      VdTranslate(b, e.sourceX / tw, e.sourceY / th);
      Matrix_Multiply(tm, c, b);
    } else {
      // Without a page the gradient needs a texture of its own; a shape not set up for those
      // leaves the fill undrawn.
      if (!ownGradients) return;
      texture = VdGradientTexture(f);
      memcpy(tm, a, sizeof tm);
    }
  } else {
    // Bitmap fills draw from the texture page their object names.
    const CVectorData* v = sprite->vectorData;
    // These checks also cover the page case further down, which indexes the same object without
    // testing again.
    if (f->bitmapObject < 0 || v == nullptr || static_cast<size_t>(f->bitmapObject) >= v->objects.size()) return;
    VectorObject* obj = v->objects[static_cast<size_t>(f->bitmapObject)].get();
    if (obj == nullptr || obj->type != 2) return;
    // Modes 1 and 3 hold the border texels outside the bitmap; the others repeat it.
    clamp = f->bitmapMode == 1 || f->bitmapMode == 3;
    if (obj->page < 0) {
      // A bitmap stored in the vector data: its own texture.
      GR_Texture* own = GR_Texture_Get(VectorBitmap_Texture(obj, v->jpegTables));
      if (own == nullptr || own->width <= 0 || own->height <= 0) return;
      texture = own->device_texture;
      // The fill matrix yields bitmap pixels here, so dividing by the size gives 0..1.
      VdScale(b, 1.0f / own->width, 1.0f / own->height);
      Matrix_Multiply(tm, f->matrix, b);
    }
  }
  if (f->type == kVectorFillBitmap && texture == nullptr) {
    const CVectorData* v = sprite->vectorData;
    const VectorObject* obj = v->objects[static_cast<size_t>(f->bitmapObject)].get();
    texture = VdPage(sprite, obj->page, &e, &record);
    // The sizes are divisors in the lines that follow, so a zero in one of them must end the fill
    // here.
    if (texture == nullptr || e.sourceWidth == 0 || e.sourceHeight == 0 || e.fullWidth == 0 || e.fullHeight == 0) return;
    const float tw = record->width, th = record->height;
    // The entry may be stored smaller than the bitmap's full size, so the page offset is enlarged
    // to full-size pixels first and everything is shrunk together afterwards. With full width 200,
    // stored width 100, offset 50 and a page 1000 wide, bitmap x 100 becomes 200, then 200 * 0.5 /
    // 1000 = 0.1, page pixel 100.
    VdTranslate(a, e.sourceX * float(e.fullWidth) / e.sourceWidth, e.sourceY * float(e.fullHeight) / e.sourceHeight);
    Matrix_Multiply(c, f->matrix, a);
    VdScale(b, (float(e.sourceWidth) / e.fullWidth) / tw, (float(e.sourceHeight) / e.fullHeight) / th);
    Matrix_Multiply(tm, c, b);
  }
  if (texture == nullptr) return;
  // Not put back here; the saved states held by the public draw functions restore both address
  // modes.
  g_RenderStateManager.SetSamplerState(0, kSS_AddressU, clamp ? 1 : 0);
  g_RenderStateManager.SetSamplerState(0, kSS_AddressV, clamp ? 1 : 0);
  uint32_t colour = 0;
  // A texture's texels cannot go through the transform one by one, so multiplier and addend are
  // merged into one vertex colour: 128 and 20 give 148, and an unchanged 256 clamps to 255.
  for (int ch = 0; ch < 4; ++ch) colour |= static_cast<uint32_t>(std::clamp(t.mul[ch] + t.add[ch], 0, 255)) << (8 * ch);
  const float z = GR_GetCurrentDepth();
  std::vector<DrawTexturedVertex> out;
  auto vertex = [&](size_t i, float w, uint32_t col) {
    // Offsets are read only for fringe vertices, since the array may be empty when the shape has
    // none.
    const float dx = w != 0.0f ? s.aaOffsets[2 * i] : 0.0f, dy = w != 0.0f ? s.aaOffsets[2 * i + 1] : 0.0f;
    const float x = s.points[2 * i] + w * dx, y = s.points[2 * i + 1] + w * dy;  // shape space
    const float px = m[0] * s.points[2 * i] + m[4] * s.points[2 * i + 1] + m[12] + w * (m[0] * dx + m[4] * dy);
    const float py = m[1] * s.points[2 * i] + m[5] * s.points[2 * i + 1] + m[13] + w * (m[1] * dx + m[5] * dy);
    // The texture coordinate comes from the displaced shape position, so the texture runs on into
    // the fringe instead of smearing its edge texel.
    out.push_back({tm[0] * x + tm[4] * y + tm[12], tm[1] * x + tm[5] * y + tm[13], col, px, py, z});
  };
  if (aa && !s.aaEdges.empty() && s.aaOffsets.size() == s.points.size()) {
    for (size_t k = 0; k + 1 < s.aaEdges.size(); k += 2) {
      const size_t i = s.aaEdges[k], j = s.aaEdges[k + 1];
      vertex(i, 0, colour), vertex(j, 0, colour), vertex(i, width, colour & 0xFFFFFFu);
      vertex(i, width, colour & 0xFFFFFFu), vertex(j, 0, colour), vertex(j, width, colour & 0xFFFFFFu);
    }
  }
  for (const uint16_t i : s.triangles) vertex(i, 0, colour);
  // Rounded down to a multiple of 6 so that a batch never cuts through a triangle or a fringe
  // quad: a limit of 1000 gives runs of 996.
  const size_t run = static_cast<size_t>(VertexBuilder_GetMaxVerts() / 6 * 6);
  for (size_t at = 0; at < out.size(); at += run) {
    const size_t n = std::min(run, out.size() - at);
    void* room = VertexBuilder_AllocVerts(kPrimTriangleList, texture, kVertexFormatTextured, static_cast<int32_t>(n));
    // Without room the rest of this fill is dropped, while earlier runs stay submitted.
    if (room == nullptr) return;
    memcpy(room, out.data() + at, n * sizeof(DrawTexturedVertex));
  }
}

// Vertices are copied as raw bytes, so the format passed must describe exactly the Vertex type. An
// empty list submits nothing, which lets callers skip that test.
template <typename Vertex>
void VdSubmit(const std::vector<Vertex>& v, D3DTexture* texture, uint32_t format) {
  const size_t run = static_cast<size_t>(VertexBuilder_GetMaxVerts() / 6 * 6);
  for (size_t at = 0; at < v.size(); at += run) {
    const size_t n = std::min(run, v.size() - at);
    void* room = VertexBuilder_AllocVerts(kPrimTriangleList, texture, format, static_cast<int32_t>(n));
    if (room == nullptr) return;
    memcpy(room, v.data() + at, n * sizeof(Vertex));
  }
}

void VdDirect(const std::vector<DrawColourVertex>& v, const VdTexturing& t) {
  if (t.on) VdSubmit(VdTextured(v, t), t.texture, kVertexFormatTextured);
  else VdSubmit(v, nullptr, kVertexFormatColour);
}

// The cached path; false when the shape must be drawn directly.
bool VdCached(VectorShape* shape, const float m[16], float width, bool aa, const VdColourTransform& t,
              const VdTexturing& tex) {
  SpriteCacheState& c = g_SpriteCache;
  // Cached vertices are built without a texture callback, so a shape with textured fills would
  // lose them and must be drawn directly.
  if (c.limit <= 0 || shape->hasTextureFill) return false;
  // Colours are baked into the buffer, so each colour transform needs its own entries, and so does
  // the textured layout. The fringe width stays out of the key because near widths can share a
  // buffer.
  const VectorCacheKey key{tex.on ? 1u : 0u, static_cast<int16_t>(t.mul[0]), static_cast<int16_t>(t.mul[1]), static_cast<int16_t>(t.mul[2]),
                           static_cast<int16_t>(t.mul[3]), static_cast<int16_t>(t.add[0]), static_cast<int16_t>(t.add[1]),
                           static_cast<int16_t>(t.add[2]), static_cast<int16_t>(t.add[3])};
  std::unique_ptr<SpriteCacheOwner>& owner = shape->cacheKeys[key];
  // The first use of a key leaves an empty slot in the map. The shape holds the owner, and the
  // owner lists the entries, one for each fringe width built.
  if (!owner) {
    owner = std::make_unique<SpriteCacheOwner>();
    owner->key = shape;
  }
  // Width 0 marks a build without antialiasing.
  const float w = aa ? width : 0.0f;
  SpriteCacheEntry* found = nullptr;
  for (SpriteCacheEntry* e = owner->first; e != nullptr; e = e->ownerNext) {
    const auto* p = static_cast<const VectorCachePayload*>(e->payload);
    // A buffer serves widths from 0.8 to 1.25 times its own, so a slow zoom does not rebuild it
    // every frame: one built at 2 serves 1.6 to 2.5. An entry of width 0 matches only a request
    // for 0, so hard-edged and fringed builds never mix.
    if (0.8f * p->width <= w && w <= 1.25f * p->width && p->buffer.buffer != nullptr) {
      found = e;
      break;
    }
  }
  if (found == nullptr) {
    std::vector<DrawColourVertex> verts;
    // No matrix is given, so the vertices stay in shape space and the same buffer can be drawn at
    // other positions, scales and angles.
    VdBuild(*shape, nullptr, w, aa, t, GR_GetCurrentDepth(), &verts);
    // Nothing to draw counts as done; returning false would only repeat the build on the direct
    // path.
    if (verts.empty()) return true;
    const uint32_t format = tex.on ? kVertexFormatTextured : kVertexFormatColour;
    const int32_t bytes = static_cast<int32_t>(verts.size()) * (tex.on ? kVdTexturedStride : kVdStride);
    // Held in 64 bits so that adding it to the used total cannot overflow.
    const int64_t cost = static_cast<int64_t>(bytes) + kSpriteCacheEntryOverhead;
    // Only entries not used recently may go. The owner is passed so that it survives the eviction,
    // as the new entry is attached to it below. If too little can be freed, the shape is drawn
    // directly this time.
    if (c.used + cost > c.limit && !SpriteCache_Evict(static_cast<int32_t>(std::min<int64_t>(cost, INT32_MAX)), owner.get(), true, -1, -1)) {
      return false;
    }
    auto* payload = new VectorCachePayload;
    payload->count = static_cast<int32_t>(verts.size());
    payload->width = w;
    DeviceVertexBuffer_Create(&payload->buffer, format, payload->count, 0);
    if (payload->buffer.buffer == nullptr) {
      delete payload;
      return false;
    }
    // The temporary vertex list lives until the call returns, so its pointer holds for the upload.
    if (tex.on) DeviceVertexBuffer_Update(&payload->buffer, VdTextured(verts, tex).data(), bytes);
    else DeviceVertexBuffer_Update(&payload->buffer, verts.data(), bytes);
    // From here on the cache owns the payload, so this function must not delete it.
    found = SpriteCache_Add(owner.get(), payload, bytes);
  }
  // Refreshes a reused entry's last use, which keeps the trim from freeing a shape that is still
  // being drawn.
  SpriteCache_Touch(found);
  const auto* p = static_cast<const VectorCachePayload*>(found->payload);
  float saved[16], placed[16];
  Graphics_GetMatrix(kMatrixWorld, saved);
  // The shape's placement acts first, then the world matrix that was already set.
  Matrix_Multiply(placed, m, saved);
  // Vertices gathered earlier must go out before this shape and under the old world matrix.
  VertexBuilder_Flush();
  Graphics_SetMatrix(kMatrixWorld, placed);
  VertexBuilder_DrawBuffer(kPrimTriangleList, p->count, 0, tex.on ? kVertexFormatTextured : kVertexFormatColour,
                           tex.on ? tex.texture : nullptr, const_cast<DeviceVertexBuffer*>(&p->buffer));
  Graphics_SetMatrix(kMatrixWorld, saved);
  return true;
}

void VdRender(const CSprite* sprite, VectorShape* shape, const float m[16], float level, bool aa, uint32_t colour,
              const int32_t mul[4], const int32_t add[4]) {
  VdColourTransform t;
  for (int ch = 0; ch < 4; ++ch) {
    // The added 1 makes full white neutral: 255 with multiplier 256 gives 256 * 256 >> 8 = 256.
    // Without it the result would be 255, and each channel of 255 would darken to 254.
    t.mul[ch] = ((static_cast<int32_t>((colour >> (8 * ch)) & 0xFF) + 1) * mul[ch]) >> 8;
    t.add[ch] = add[ch];
  }
  // Without antialiasing the width goes unused, so the projection work is skipped.
  const float width = aa ? VdWidth(m, level) : 1.0f;
  const VdTexturing tex = VdTexturingFor(sprite);
  if (VdCached(shape, m, width, aa, t, tex)) return;
  std::vector<DrawColourVertex> verts;
  // Textured fills go out in their place: what was gathered before them is written first.
  VdBuild(*shape, m, width, aa, t, GR_GetCurrentDepth(), &verts, [&](const VectorSubshape& s, const VectorFillStyle& f) {
    VdDirect(verts, tex);
    // Emptied after submission, or these vertices would be drawn again with the next batch.
    verts.clear();
    VdEmitTextured(sprite, shape->gradientTextures, s, f, m, width, aa, t);
  });
  VdDirect(verts, tex);
}

// Replaces the top byte of the blend colour with the alpha: 0.5 becomes 127, 1.5 is capped at 255
// and negative values become 0.
uint32_t VdColour(uint32_t blend, float alpha) {
  const int32_t a = static_cast<int32_t>(alpha * 255.0f);
  return (blend & 0xFFFFFFu) | (static_cast<uint32_t>(a >= 256 ? 255 : a < 0 ? 0 : a) << 24);
}

// The eight states drawing may change, restored whatever was drawn.
struct VdSavedStates {
  // Filled in the order of kRender. The stencil helper reads slots 4 and 5 as the caller's colour
  // and depth write settings, so reordering the list means changing it too.
  uint32_t render[6];
  uint32_t sampler[2];
  static constexpr int kRender[6] = {kRS_StencilRef, kRS_StencilEnable, kRS_StencilFunc, kRS_StencilPass,
                                     kRS_ColorWriteEnable, kRS_ZWriteEnable};
  VdSavedStates() {
    for (int i = 0; i < 6; ++i) render[i] = g_RenderStateManager.GetRenderState(kRender[i]);
    sampler[0] = g_RenderStateManager.GetSamplerState(0, kSS_AddressU);
    sampler[1] = g_RenderStateManager.GetSamplerState(0, kSS_AddressV);
  }
  // Runs on every way out of the draw functions, early returns after construction included.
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

// With writeColour false the next shape changes only the stencil count. With it true, the caller's
// own write settings come back rather than full writing, so a colour mask set outside still
// applies.
void VdStencil(uint32_t func, uint32_t pass, bool writeColour, const VdSavedStates& saved) {
  RenderStateManager& r = g_RenderStateManager;
  r.SetRenderState(kRS_StencilFunc, func);
  r.SetRenderState(kRS_StencilPass, pass);
  r.SetRenderState(kRS_ColorWriteEnable, writeColour ? saved.render[4] : 0);
  r.SetRenderState(kRS_ZWriteEnable, writeColour ? saved.render[5] : 0);
}

void VdDrawItem(const CSprite* sprite, const CVectorData& v, const VectorDisplayItem& it, const float s[16], uint32_t colour, bool aa) {
  // Items that are hidden, point outside the object list or name something other than a shape are
  // skipped without touching any state.
  if (it.visible == 0 || it.objectIndex < 0 || static_cast<size_t>(it.objectIndex) >= v.objects.size()) return;
  VectorObject* obj = v.objects[static_cast<size_t>(it.objectIndex)].get();
  if (obj == nullptr || obj->type != 1 || !obj->shape) return;
  float m[16];
  // The item's own matrix places the shape within the sprite, then the sprite's placement puts it
  // on the target.
  Matrix_Multiply(m, it.matrix, s);
  VdRender(sprite, obj->shape.get(), m, g_VectorAA.swfLevel, aa, colour, it.colourMul, it.colourAdd);
}

}  // namespace

// An out-of-range frame draws nothing here; it is not wrapped as in the timeline variant.
void CSprite_DrawVectorFrame(const CSprite* sprite, int32_t frame, float xOrigin, float yOrigin, float x, float y,
                             float xscale, float yscale, float angle, uint32_t colour, float alpha) {
  const CVectorData* v = sprite->vectorData;
  if (v == nullptr || v->frameShapes.empty() || frame < 0 || static_cast<size_t>(frame) >= v->frameShapes.size()) return;
  const int32_t index = v->frameShapes[static_cast<size_t>(frame)];
  if (index < 0 || static_cast<size_t>(index) >= v->shapes.size()) return;
  VdSavedStates saved;
  float s[16];
  VdPlacement(s, xOrigin, yOrigin, xscale, yscale, angle, x, y);
  // Neutral item colours, 256 as the multiplier and 0 as the addend, so only the draw colour and
  // alpha take effect.
  static const int32_t kUnit[4] = {256, 256, 256, 256}, kZero[4] = {0, 0, 0, 0};
  VdRender(sprite, v->shapes[static_cast<size_t>(index)].get(), s, g_VectorAA.svgLevel, g_VectorAA.svgEnabled, VdColour(colour, alpha),
           kUnit, kZero);
}

void CSprite_DrawVectorTimeline(const CSprite* sprite, int32_t frame, float xOrigin, float yOrigin, float x, float y,
                                float xscale, float yscale, float angle, uint32_t colour, float alpha) {
  const CVectorData* v = sprite->vectorData;
  if (v == nullptr || v->objects.empty() || v->timeline.empty()) return;
  const auto count = static_cast<int32_t>(v->timeline.size());
  // The remainder keeps the sign of the frame, so negatives need the count added: with 10 frames,
  // 12 becomes 2 and -3 becomes 7.
  frame %= count;
  if (frame < 0) frame += count;
  VdSavedStates saved;
  VdStencilMasks masks;
  float s[16];
  // Timeline shapes use 20 units to the pixel. The origin is converted to units, 10 pixels
  // becoming 200, and the scale shrinks units back to pixels.
  VdPlacement(s, xOrigin / kVdTwips, yOrigin / kVdTwips, xscale * kVdTwips, yscale * kVdTwips, angle, x, y);
  const uint32_t c = VdColour(colour, alpha);
  RenderStateManager& r = g_RenderStateManager;
  // The clip masks in force. The pointers refer to the frame's own item list, which stays
  // unchanged during the loop.
  std::vector<const VectorDisplayItem*> open;
  bool allowAA = true;
  for (const VectorDisplayItem& it : v->timeline[static_cast<size_t>(frame)].items) {
    for (size_t k = 0; k < open.size();) {
      // A mask applies to depths up to its clipDepth: one ending at 5 still covers an item at
      // depth 5 and is closed by an item at 6.
      if (open[k]->clipDepth >= it.depth) {
        ++k;
        continue;
      }
      VdStencil(kVdCmpAlways, kVdStencilDecr, false, saved);
      // Drawn without antialiasing, as when the mask was opened, so that the decrement hits the
      // same pixels as the increment.
      VdDrawItem(sprite, *v, *open[k], s, c, false);
      // One less than the current size because the mask is erased just below; the remaining masks
      // then define the clip.
      r.SetRenderState(kRS_StencilRef, static_cast<uint32_t>(open.size() - 1));
      VdStencil(kVdCmpEqual, kVdStencilKeep, true, saved);
      // k is not advanced, since the next mask has moved into this slot.
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(k));
      allowAA = true;
    }
    if (it.clipDepth > 0) {
      // Added before it is drawn, so the list is not empty below and the stencil stays on for the
      // mask itself.
      open.push_back(&it);
      r.SetRenderState(kRS_StencilEnable, 1);
      // Every open mask adds one to the pixels it covers, so with two masks only their overlap
      // reaches 2, which is where later items may draw.
      VdStencil(kVdCmpAlways, kVdStencilIncr, false, saved);
      allowAA = false;
    }
    if (open.empty()) {
      r.SetRenderState(kRS_StencilEnable, 0);
      allowAA = true;
    }
    // For a mask this only writes the stencil, with antialiasing off because a faded fringe would
    // still count as covered.
    VdDrawItem(sprite, *v, it, s, c, allowAA && g_VectorAA.swfEnabled);
    if (it.clipDepth > 0) {
      // Set after the mask is drawn, when the stencil holds its count; from here on items pass
      // only where every open mask covers.
      r.SetRenderState(kRS_StencilRef, static_cast<uint32_t>(open.size()));
      VdStencil(kVdCmpEqual, kVdStencilKeep, true, saved);
      allowAA = true;
    }
  }
  // Masks still open at the end of the frame are taken back out of the stencil, so their counts do
  // not clip whatever is drawn next. Their order does not matter, since each just subtracts its
  // own coverage.
  if (!open.empty()) {
    VdStencil(kVdCmpAlways, kVdStencilDecr, false, saved);
    for (const VectorDisplayItem* it : open) VdDrawItem(sprite, *v, *it, s, c, false);
  }
}

// SkeletonDraw: a posed skeleton into triangles for the vertex batcher, with slot colours, blend
// modes, premultiplied pages, the tint-black uniform and clipping; and the five ways a skeleton
// sprite is drawn (see Skeleton.h).
//
// Performance: every attachment goes into the shared batch; world positions go into one scratch
// array that only grows, so a steady frame allocates nothing. Render states are written only when
// the blend choice changes, and put back after the skeleton.
#include <cmath>
#include <cstring>

#include "Files/Animation/Skeleton.h"
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/ShaderM.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Object/Instance.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sprite/Sprite.h"

namespace {

// Used only to turn the draw angle from degrees into radians in DrawSkeleton.
constexpr float kSkeletonDrawPi = 3.14159265358979323846f;
// These are compared with what GetRenderState returns and handed straight to SetRenderState, so
// they must stay in the render state manager's own numbering.
constexpr uint32_t kBlendOne = 2, kBlendInvSrcColour = 4, kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6, kBlendDestColour = 9;
// Two triangles sharing the diagonal from corner 0 to corner 2. This holds only while a region's
// four corners are written in order around its edge.
constexpr uint16_t kSkeletonQuad[6] = {0, 1, 2, 2, 3, 0};
constexpr const char* kSkeletonTintUniform = "vl_SpineTintBlackColour";

// Written directly into memory from VertexBuilder_AllocVerts, so field order matters as much as
// size. The assert below catches a change of size (8 + 4 + 12 = 24 bytes) but not two fields
// swapped.
struct SkeletonDrawVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
static_assert(sizeof(SkeletonDrawVertex) == kVertexFormatTextured);

// Colour and alpha factors are set alike here, while the caller's own may differ. That is why
// DrawSkeleton saves and restores all four states separately.
void SkeletonDraw_SetBlend(uint32_t src, uint32_t dst) {
  g_RenderStateManager.SetRenderState(kRS_SrcBlend, src);
  g_RenderStateManager.SetRenderState(kRS_SrcBlendAlpha, src);
  g_RenderStateManager.SetRenderState(kRS_DestBlend, dst);
  g_RenderStateManager.SetRenderState(kRS_DestBlendAlpha, dst);
}

// Only normal and additive depend on premultiplied pages: their colours already carry alpha, so
// the source factor becomes one. Multiply and screen use the same pair for both page kinds, and a
// mode outside the four falls through to straight-alpha normal blending.
void SkeletonDraw_SlotBlend(SkBlendMode mode, bool pma, uint32_t* src, uint32_t* dst) {
  switch (mode) {
    case kSkBlendNormal: *src = pma ? kBlendOne : kBlendSrcAlpha; *dst = kBlendInvSrcAlpha; return;
    case kSkBlendAdditive: *src = pma ? kBlendOne : kBlendSrcAlpha; *dst = kBlendOne; return;
    case kSkBlendMultiply: *src = kBlendDestColour; *dst = kBlendInvSrcAlpha; return;
    case kSkBlendScreen: *src = kBlendOne; *dst = kBlendInvSrcColour; return;
  }
  *src = kBlendSrcAlpha;
  *dst = kBlendInvSrcAlpha;
}

// Truncates rather than rounds, so 0.5 gives 127. The mask keeps one channel from spilling into
// its neighbours when four of them are packed into a word.
uint32_t SkeletonDraw_Byte(float v) { return static_cast<uint32_t>(static_cast<int32_t>(v * 255.0f)) & 0xFF; }

// The type tag has to be checked before each cast, since region and mesh attachments hold their
// region separately. Other kinds, and attachments without a region, give null, which later means
// no texture and no triangles.
const SkAtlasPage* SkeletonDraw_Page(const SkAttachment* a) {
  if (a->type == kSkAttachmentRegion) {
    const SkAtlasRegion* r = static_cast<const SkRegionAttachment*>(a)->region;
    return r != nullptr ? r->page : nullptr;
  }
  if (a->type == kSkAttachmentMesh) {
    const SkAtlasRegion* r = static_cast<const SkMeshAttachment*>(a)->region;
    return r != nullptr ? r->page : nullptr;
  }
  return nullptr;
}

// A holder with a texture entry is resolved through that entry; otherwise its plain texture id is
// used, where a negative id means none. Null tells the caller to skip the slot.
GR_Texture* SkeletonDraw_Texture(const SkAtlasPage* page) {
  const auto* holder = page != nullptr ? static_cast<const SkeletonPageHolder*>(page->rendererObject) : nullptr;
  if (holder == nullptr) return nullptr;
  const int32_t id = holder->entry != nullptr ? GR_Texture_EntryTexture(holder->entry) : holder->textureId;
  return id >= 0 ? GR_Texture_Get(id) : nullptr;
}


}  // namespace

// Capacity doubles from 16, so a request for 100 floats grows the array to 128. The array is
// shared: the pointer holds only until a later call grows it, and the next user overwrites the
// contents, so finish with one attachment before asking again.
float* Skeleton_GetScratchVertices(size_t floats) {
  std::vector<float>& s = g_Skeleton.scratch;
  if (s.size() < floats) {
    size_t n = 16;
    while (n < floats) n *= 2;
    s.resize(n);
  }
  return s.data();
}

// Box over the region and mesh attachments in their current pose, as min x, min y, max x, max y.
// When no slot shows either kind it returns false and leaves `out` untouched, so the caller must
// check the result.
bool Skeleton_GetAttachmentBounds(SkSkeleton* skeleton, float out[4]) {
  float b[4] = {2147483648.0f, 2147483648.0f, -2147483648.0f, -2147483648.0f};
  bool any = false;
  // Each step truncates towards zero, so a minimum of -3.7 is kept as -3 and a maximum of 5.9 as
  // 5. The result is in whole units and can lie slightly inside the exact outline.
  auto take = [&](const float* v, int32_t n) {
    for (int32_t k = 0; k + 1 < n; k += 2) {
      b[0] = std::trunc(std::fmin(b[0], v[k]));
      b[1] = std::trunc(std::fmin(b[1], v[k + 1]));
      b[2] = std::trunc(std::fmax(b[2], v[k]));
      b[3] = std::trunc(std::fmax(b[3], v[k + 1]));
    }
    any = true;
  };
  // Slot order is enough here, because minimum and maximum do not depend on draw order. Clipping
  // attachments are passed over, so geometry counts at its full, unclipped size.
  for (const SkSlot* slot : skeleton->slots) {
    const SkAttachment* a = slot->attachment;
    if (a == nullptr) continue;
    if (a->type == kSkAttachmentRegion) {
      float v[8];
      SkRegionAttachment_ComputeWorldVertices(static_cast<const SkRegionAttachment*>(a), slot->bone, v, 0, 2);
      take(v, 8);
    } else if (a->type == kSkAttachmentMesh) {
      const auto* m = static_cast<const SkMeshAttachment*>(a);
      // A mesh has no fixed vertex count, so it borrows the scratch array where a region fits in
      // eight floats on the stack. `take` has consumed it before the next slot asks again.
      float* v = Skeleton_GetScratchVertices(static_cast<size_t>(m->worldVerticesLength));
      SkVertexAttachment_ComputeWorldVertices(m, slot, 0, m->worldVerticesLength, v, 0, 2);
      take(v, m->worldVerticesLength);
    }
  }
  if (any) std::memcpy(out, b, sizeof b);
  return any;
}

// Draws the skeleton in the pose it already has. Scale is expected in the skeleton itself, while
// position, rotation, tint and alpha are applied here to each vertex, so one pose can be drawn at
// several places without being posed again.
void CSkeletonSprite::DrawSkeleton(SkSkeleton* skel, float x, float y, int32_t colour, float alpha, float angle) {
  if (skel == nullptr) return;
  SkeletonGlueState& g = g_Skeleton;
  RenderStateManager& rs = g_RenderStateManager;
  // Read before the loop can change anything; these values serve both as the starting point for
  // change detection and as what is put back at the end.
  uint32_t saved[4] = {rs.GetRenderState(kRS_SrcBlend), rs.GetRenderState(kRS_DestBlend),
                       rs.GetRenderState(kRS_SrcBlendAlpha), rs.GetRenderState(kRS_DestBlendAlpha)};
  // The blend override steps in only when the caller is using plain alpha blending on all four
  // states. A blend mode the user chose deliberately is left alone.
  const bool normalBlend = saved[0] == kBlendSrcAlpha && saved[1] == kBlendInvSrcAlpha && saved[2] == kBlendSrcAlpha &&
                           saved[3] == kBlendInvSrcAlpha;
  const bool restoring = g.blendModes || (g.blendOverride && normalBlend);
  // Red is in the low byte, so 0x0000FF gives tr = 1 with green and blue 0.
  const float tr = static_cast<float>(colour & 0xFF) / 255.0f, tg = static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
              tb = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
  const CShader* shader = Shader_GetRequested();
  bool shaderChanged = false;
  // The uniform is looked up only when the requested shader differs from the last one seen.
  // `shaderChanged` then forces one upload, because the new shader has not been given the value
  // remembered in `lastTint`.
  if (shader != g.lastShader) {
    g.lastShader = shader;
    g.tintUniform = shader != nullptr ? Shader_GetUniformIndex(shader, kSkeletonTintUniform) : -1;
    shaderChanged = true;
  }
  // Negated because y points down. An angle of 90 gives c = 0 and s = -1, so a point at (1, 0)
  // lands at (x, y - 1), which is above the origin on screen.
  const float theta = -angle * kSkeletonDrawPi / 180.0f;
  const float c = std::cos(theta), s = std::sin(theta);
  const float depth = GR_GetCurrentDepth();
  // False matches the straight-alpha blending that the override path requires on entry, so no
  // state is written until the first premultiplied page turns up.
  bool overridePma = false;
  bool blendChanged = false;
  uint32_t lastSrc = saved[0], lastDst = saved[1];
  for (const SkSlot* slot : skel->drawOrder) {
    const SkAttachment* att = slot->attachment;
    // An empty slot draws nothing but may be the one at which the current clip ends, so the
    // clipper must still hear of it. Skipping it would let the clip run on over later slots.
    if (att == nullptr) {
      if (clipper != nullptr) clipper->ClipEnd(slot);
      continue;
    }
    const SkAtlasPage* page = SkeletonDraw_Page(att);
    const bool drawable = att->type == kSkAttachmentRegion || att->type == kSkAttachmentMesh;
    // Only region and mesh colours take part; any other kind gets a default colour instead.
    const SkColor ac = drawable ? att->color : SkColor();
    const bool pma = drawable && page != nullptr && page->pma;
    float r = skel->color.r * slot->color.r * ac.r * tr;
    float gg = skel->color.g * slot->color.g * ac.g * tg;
    float b = skel->color.b * slot->color.b * ac.b * tb;
    const float a = skel->color.a * slot->color.a * ac.a * alpha;
    // Stays false when neither blend option applies, even for a premultiplied page, because the
    // caller's blend state is then used as it stands and the vertex colour must match it.
    bool premultiply = false;
    if (g.blendModes) {
      uint32_t src, dst;
      SkeletonDraw_SlotBlend(slot->data->blendMode, pma, &src, &dst);
      // Neighbouring slots with the same factors share one state, so a run of normal slots costs
      // at most one change.
      if (src != lastSrc || dst != lastDst) {
        SkeletonDraw_SetBlend(src, dst);
        lastSrc = src;
        lastDst = dst;
        blendChanged = true;
      }
      premultiply = pma;
    } else if (restoring && g.blendOverride) {
      // Written only when the page kind flips between slots. `overridePma` therefore records which
      // of the two states is in force now, and the restore below relies on that.
      if (pma != overridePma) {
        SkeletonDraw_SetBlend(pma ? kBlendOne : kBlendSrcAlpha, kBlendInvSrcAlpha);
        overridePma = pma;
      }
      premultiply = pma;
    }
    // With a source factor of one the blender no longer multiplies by alpha, so it is done here.
    // White at alpha 0.5 becomes 0.5 in each channel, packed as 127 beside an alpha of 127.
    if (premultiply) {
      r *= a;
      gg *= a;
      b *= a;
    }
    // Alpha goes in the top byte and red in the lowest, the same channel order as the `colour`
    // argument.
    const uint32_t word = SkeletonDraw_Byte(a) << 24 | SkeletonDraw_Byte(b) << 16 | SkeletonDraw_Byte(gg) << 8 | SkeletonDraw_Byte(r);
    if (shader != nullptr && g.tintUniform != -1) {
      // A slot without a dark colour sends zeros, so the dark tint of the slot before it does not
      // carry over.
      const SkColor dark = slot->hasDark ? slot->darkColor : SkColor{0, 0, 0, 0};
      const float value[4] = {tr * dark.r, tg * dark.g, tb * dark.b, alpha};
      // Vertices already batched belong to the old uniform value, so they must be flushed before
      // it changes. Comparing with the last upload avoids breaking the batch for slots with the
      // same tint.
      if (shaderChanged || std::memcmp(value, g.lastTint, sizeof value) != 0) {
        VertexBuilder_Flush();
        std::memcpy(g.lastTint, value, sizeof value);
        Shader_SetUniformFArray(g.tintUniform, 4, value);
        shaderChanged = false;
      }
    }
    // Stays null for attachment kinds that have no triangles, which skips both the clipping and
    // the drawing below.
    const float* positions = nullptr;
    const float* uvs = nullptr;
    const uint16_t* indices = nullptr;
    int32_t vertexFloats = 0, indexCount = 0;
    if (att->type == kSkAttachmentRegion) {
      const auto* region = static_cast<const SkRegionAttachment*>(att);
      float* v = Skeleton_GetScratchVertices(8);
      SkRegionAttachment_ComputeWorldVertices(region, slot->bone, v, 0, 2);
      positions = v;
      uvs = region->uvs;
      indices = kSkeletonQuad;
      vertexFloats = 8;
      indexCount = 6;
    } else if (att->type == kSkAttachmentMesh) {
      const auto* mesh = static_cast<const SkMeshAttachment*>(att);
      float* v = Skeleton_GetScratchVertices(static_cast<size_t>(mesh->worldVerticesLength));
      SkVertexAttachment_ComputeWorldVertices(mesh, slot, 0, mesh->worldVerticesLength, v, 0, 2);
      positions = v;
      uvs = mesh->uvs.data();
      indices = mesh->triangles.data();
      vertexFloats = mesh->worldVerticesLength;
      indexCount = static_cast<int32_t>(mesh->triangles.size());
    } else if (att->type == kSkAttachmentClipping) {
      // Created at the first clipping attachment and then kept by the sprite for later draws. The
      // `continue` also skips the ClipEnd at the bottom of the loop, so a clip is not offered its
      // own starting slot as an end.
      if (clipper == nullptr) clipper = SkClipper_Create();
      clipper->ClipStart(slot, const_cast<SkClippingAttachment*>(static_cast<const SkClippingAttachment*>(att)));
      continue;
    }
    // Clipping can add or remove vertices, so positions, coordinates, indices and both counts must
    // all be swapped together. The arrays belong to the clipper and are read before its next use.
    if (positions != nullptr && clipper != nullptr && clipper->IsClipping()) {
      clipper->ClipTriangles(positions, vertexFloats, indices, indexCount, uvs, 2);
      positions = clipper->clippedVertices.data();
      uvs = clipper->clippedUVs.data();
      indices = clipper->clippedTriangles.data();
      vertexFloats = static_cast<int32_t>(clipper->clippedVertices.size());
      indexCount = static_cast<int32_t>(clipper->clippedTriangles.size());
    }
    // A missing texture only drops this slot's triangles; control still reaches ClipEnd below.
    GR_Texture* tex = positions != nullptr ? SkeletonDraw_Texture(page) : nullptr;
    if (tex != nullptr && vertexFloats > 0 && indexCount > 0) {
      // The batch takes no indices, so one vertex is reserved per index and shared corners are
      // written out again: a quad's four corners become six vertices.
      auto* out = static_cast<SkeletonDrawVertex*>(
          VertexBuilder_AllocVerts(kPrimTriangleList, tex->device_texture, kVertexFormatTextured, indexCount));
      if (out != nullptr) {
        for (int32_t k = 0; k < indexCount; ++k) {
          const int32_t i = indices[k];
          const float px = positions[2 * i], py = positions[2 * i + 1];
          // Rotates about the skeleton's origin first and then moves to x, y. In the other order
          // the position itself would swing round the room's origin.
          out[k] = {uvs[2 * i], uvs[2 * i + 1], word, c * px - s * py + x, s * px + c * py + y, depth};
        }
      }
    }
    if (clipper != nullptr) clipper->ClipEnd(slot);
  }
  // Closes a clip whose end slot never came up. The clipper outlives this call, so an open clip
  // would otherwise cut into the next skeleton drawn.
  if (clipper != nullptr) clipper->ClipEnd();
  // Restores only when something is left changed. On the override path, ending with `overridePma`
  // false means the states are already back at plain alpha blending, which is what that path
  // started from.
  if (restoring && ((g.blendModes && blendChanged) || (!g.blendModes && g.blendOverride && overridePma))) {
    g_RenderStateManager.SetRenderState(kRS_SrcBlend, saved[0]);
    g_RenderStateManager.SetRenderState(kRS_DestBlend, saved[1]);
    g_RenderStateManager.SetRenderState(kRS_SrcBlendAlpha, saved[2]);
    g_RenderStateManager.SetRenderState(kRS_DestBlendAlpha, saved[3]);
  }
}

void Skeleton_DrawDebugLine(float x1, float y1, float x2, float y2) {
  if (Shader_GetRequested() == nullptr) {
    Draw_Line(x1, y1, x2, y2);
    return;
  }
  // A user shader draws the textured format: two line vertices on the blank texture, unshifted.
  D3DTexture* blank = GR_D3D_GetWhiteTexture();
  // Without the texture or the vertices the line is simply dropped.
  if (blank == nullptr) return;
  auto* v = static_cast<SkeletonDrawVertex*>(VertexBuilder_AllocVerts(kPrimLineList, blank, kVertexFormatTextured, 2));
  if (v == nullptr) return;
  const uint32_t colour = Draw_GetColour();
  const float z = GR_GetCurrentDepth();
  v[0] = {0.0f, 0.0f, colour, x1, y1, z};
  v[1] = {0.0f, 0.0f, colour, x2, y2, z};
}

// Draws the box as four edges and then every polygon. The bounds are taken with the skeleton at 0,
// 0, so x and y are added here.
void Skeleton_DrawBoundsOutline(const SkBounds* b, float x, float y) {
  if (b == nullptr) return;
  Skeleton_DrawDebugLine(b->minX + x, b->minY + y, b->minX + x, b->maxY + y);
  Skeleton_DrawDebugLine(b->minX + x, b->maxY + y, b->maxX + x, b->maxY + y);
  Skeleton_DrawDebugLine(b->maxX + x, b->maxY + y, b->maxX + x, b->minY + y);
  Skeleton_DrawDebugLine(b->maxX + x, b->minY + y, b->minX + x, b->minY + y);
  for (int32_t i = 0; i < b->count; ++i) {
    const SkPolygon* p = b->polygons[static_cast<size_t>(i)];
    // `count` is in floats, two per point: 8 floats make a polygon of 4 points.
    const int32_t n = p->count / 2;
    for (int32_t k = 0; k < n; ++k) {
      // Joins the last point to the first; with n = 4, k = 3 gives m = 0. An empty polygon never
      // enters the loop, so there is no division by zero.
      const int32_t m = (k + 1) % n;
      Skeleton_DrawDebugLine(p->vertices[static_cast<size_t>(2 * k)] + x, p->vertices[static_cast<size_t>(2 * k + 1)] + y,
                             p->vertices[static_cast<size_t>(2 * m)] + x, p->vertices[static_cast<size_t>(2 * m + 1)] + y);
    }
  }
}

void CSkeletonSprite::Draw(float frame, float x, float y, float xscale, float yscale, float angle, int32_t colour,
                           float alpha, CSprite* sprite) {
  // An owner with its own record is drawn from that record, which keeps its tracks and mixes from
  // frame to frame. Without one, DrawAnimated poses the first animation with a temporary record.
  CInstance* owner = g_Skeleton.owner;
  CSkeletonInstance* record = owner != nullptr ? owner->GetSkeletonInstance() : nullptr;
  if (record != nullptr) {
    Sk_SetYDown(true);
    if (record->skeleton == nullptr) return;
    // Update runs the owner's events, and those may release this record. The hold makes Release
    // postpone the deletion, so the skeleton can still be drawn afterwards.
    SkeletonRecordHold hold(record);
    record->Update(frame, xscale, yscale, angle, owner, sprite);
    DrawSkeleton(record->skeleton, x, y, colour, alpha, angle);
    if (record->drawCollision != 0) Skeleton_DrawBoundsOutline(record->rotatedBounds, x, y);
    return;
  }
  DrawAnimated(nullptr, nullptr, frame, x, y, xscale, yscale, angle, colour, alpha, nullptr, sprite);
}

void CSkeletonSprite::DrawAnimated(const char* animationName, const char* skin, float frame, float x, float y,
                                   float xscale, float yscale, float angle, int32_t colour, float alpha,
                                   CInstance* instance, CSprite* sprite) {
  Sk_SetYDown(true);
  CSkeletonInstance* record = instance != nullptr ? instance->GetSkeletonInstance() : nullptr;
  CSkeletonInstance* temporary = nullptr;
  // A temporary record lives only for this call and is deleted at the end, so it gets no hold;
  // only an instance's own record does.
  if (record == nullptr) temporary = record = new CSkeletonInstance(data);
  SkeletonRecordHold hold(temporary == nullptr ? record : nullptr);
  const SkAnimation* before = record->animation;
  if (animationName != nullptr) {
    // Setting an animation again would restart it, so a name already on track 0 is left running. A
    // null name always sets the first animation.
    if (std::strcmp(record->GetTrackAnimationName(0), animationName) != 0) record->SetAnimation(animationName, true, nullptr);
  } else {
    record->SetAnimation(nullptr, true, nullptr);
  }
  if (skin != nullptr) {
    if (std::strcmp(record->GetSkinName(), skin) != 0) record->SetSkinByName(skin);
  } else {
    record->SetSkinByName(nullptr);
  }
  // When the change starts a mix, SetAnimation leaves `dirty` alone, and an unchanged frame would
  // then skip the new pose. Marking it here forces one.
  if (record->animation != before) record->dirty = 1;
  record->Update(frame, xscale, yscale, angle, nullptr, sprite);
  if (record->skeleton != nullptr) DrawSkeleton(record->skeleton, x, y, colour, alpha, angle);
  delete temporary;
}

void CSkeletonSprite::DrawAtTime(const char* animationName, const char* skin, float seconds, float x, float y,
                                 float xscale, float yscale, float angle, int32_t colour, float alpha) {
  Sk_SetYDown(true);
  CSkeletonInstance record(data);
  if (record.skeleton == nullptr) return;
  record.SetAnimation(animationName, true, nullptr);
  record.SetSkinByName(skin);
  const float fps = static_cast<float>(GameSpeed_GetFPS());
  const float duration = record.animation != nullptr ? record.animation->duration : 0.0f;
  // A missing or empty animation poses its first frame.
  const float frame = duration > 0.0f && fps > 0.0f ? std::floor(seconds / duration * (duration * fps) + 0.5f) : 0.0f;
  record.Update(frame, xscale, yscale, angle, nullptr, nullptr);
  DrawSkeleton(record.skeleton, x, y, colour, alpha, angle);
}

void CSkeletonSprite::DrawInstanceCopy(CSkeletonInstance* source, const char* animationName, const char* skin,
                                       float frame, float x, float y, float xscale, float yscale, float angle,
                                       int32_t colour, float alpha) {
  if (source == nullptr) return;
  Sk_SetYDown(true);
  // Works on a copy, so the source keeps its own animation, skin and frame.
  CSkeletonInstance* copy = CSkeletonInstance::MakeCopy(source);
  copy->SetAnimation(animationName, true, nullptr);
  if (copy->skeleton != nullptr) {
    copy->SetSkinByName(skin);
    copy->Update(frame, xscale, yscale, angle, nullptr, nullptr);
    if (source->skeleton != nullptr) {
      // Runs after Update, because applying the animation may set attachments itself and would
      // undo these. Slots are matched by name, and a slot empty in the source is emptied in the
      // copy too.
      for (const SkSlot* from : source->skeleton->slots) {
        SkSlot* to = copy->skeleton->FindSlot(from->data->name.c_str());
        if (to == nullptr) continue;
        if (from->attachment == nullptr) {
          to->SetAttachment(nullptr);
          continue;
        }
        // Only the copy's own custom attachments are searched, so its slots never point into the
        // source's. If no name matches, the slot keeps what the animation and skin gave it.
        for (SkRegionAttachment* a : copy->attachments) {
          if (a->name == from->attachment->name) {
            to->SetAttachment(a);
            break;
          }
        }
      }
    }
    DrawSkeleton(copy->skeleton, x, y, colour, alpha, angle);
  }
  delete copy;
}

void CSkeletonSprite::DrawCollision(const char* animationName, float frame, float x, float y, float xscale,
                                    float yscale, float angle, int32_t, CSprite* sprite) {
  Sk_SetYDown(true);
  CSkeletonInstance record(data);
  if (record.skeleton == nullptr) return;
  record.SetAnimation(animationName, true, nullptr);
  record.Update(frame, xscale, yscale, angle, nullptr, sprite);
  // Update has just refreshed the bounds: a new record starts out dirty, so it does not return
  // early.
  Skeleton_DrawBoundsOutline(record.rotatedBounds, x, y);
}

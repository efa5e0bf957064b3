// Room_Draw: the room draw pass and the layer walk (see the header).
#include "Files/UI/UILayer_List.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Room/Room_DrawText.h"
#include "Files/Room/View_Mapping.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Method.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/ShaderM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Object/Event.h"
#include "Files/Object/EventObjectList.h"
#include "Files/Object/Event_Context.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Option/Option.h"
#include "Files/Particle/Effect_Manager.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_PendingChanges.h"
#include "Files/Script/Script_Table.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Platform/Timing.h"
#include "host/window/HostWindow.h"

RoomDrawState g_RoomDraw;

namespace {

constexpr int32_t kEventDrawType = 8;
constexpr int32_t kDrawSubNormal = 0, kDrawSubGui = 64, kDrawSubBegin = 72, kDrawSubEnd = 73, kDrawSubGuiBegin = 74,
                  kDrawSubGuiEnd = 75, kDrawSubPre = 76, kDrawSubPost = 77;
constexpr uint32_t kInstanceVisibleFlag = 0x10;
constexpr uint32_t kInstanceNotDrawn = 0x100003;
constexpr float kGuiFar = 32000.0f;
constexpr uint32_t kClearColour = 1, kClearDepthStencil = 6;
constexpr int32_t kViewCameraCacheSize = 16;
constexpr float kViewCameraCacheEpsilon = 1e-5f;
constexpr int32_t kLayerScriptIdBase = 100000;
constexpr int32_t kRoomMinimumPortExtent = 8;  // the smallest graphics size a room's view ports ask for

// Orthographic matrices built for view rectangles seen lately: a hit copies them into the camera
// instead of building them again. The least recently stamped entry makes room for a new one.
struct ViewCameraCacheEntry {
  CCamera camera;
  int32_t stamp = -1;
};

struct ViewCameraCache {
  ViewCameraCacheEntry entries[kViewCameraCacheSize];
  int32_t frame = 0;  // the draw pass's count, the entries' stamp
};

ViewCameraCache& Room_ViewCameraCache() {
  static ViewCameraCache cache;
  return cache;
}

bool ViewCameraCache_Matches(const CCamera& c, float x, float y, float w, float h, float angle) {
  return std::fabs(c.viewHeight - h) <= kViewCameraCacheEpsilon && std::fabs(c.viewWidth - w) <= kViewCameraCacheEpsilon &&
         std::fabs(c.viewX - x) <= kViewCameraCacheEpsilon && std::fabs(c.viewY - y) <= kViewCameraCacheEpsilon &&
         std::fabs(c.angle - angle) <= kViewCameraCacheEpsilon;
}

// A layer's begin or end script, with the event globals set to the walk's event while it runs. A
// script index runs with the layer-script instance standing on the layer; a method with the
// camera scripts' self.
void Layer_RunScript(int32_t layerId, const RValue* value, int32_t type, int32_t subtype) {
  const bool method = RValue_Kind(value) == VALUE_OBJECT;
  int32_t index = -1;
  if (!method) {
    const uint32_t kind = RValue_Kind(value);
    if (kind != VALUE_REAL && kind != VALUE_INT32 && kind != VALUE_INT64 && kind != VALUE_BOOL && kind != VALUE_REF) return;
    RValue copy;
    RValue_CopyBits(&copy, value);
    index = QnGetInt32(&copy, 0);
    if (index < 0) return;
  }
  // Put back also when the script's report throws: later reports are not headed by this event.
  const EventContextScope scope(type, subtype, CurrentEventObject);
  RValue result;
  RValue_InitUndefined(&result);
  if (method) {
    Method_CallOnSelf(CCameraManager::ScriptInstance(), &result, value, 0, nullptr);
  } else {
    CInstance* self = CLayerManager::MakeLayerScriptInstance();
    self->instFlags |= kInstanceOnLayer;
    self->layer = layerId;
    Script_Call(index < kLayerScriptIdBase ? index + kLayerScriptIdBase : index, self, self, 0, &result, nullptr);
    self->instFlags &= ~kInstanceOnLayer;
    self->layer = -1;
  }
  RValue_Free(&result);
}

void RoomDraw_Clear(uint32_t colour) {
  VertexBuilder_Flush();
  GR_D3D_Clear(0xFF000000u | (colour & 0xFFFFFF), 1.0f, 0, kClearColour | kClearDepthStencil);
}

void Room_GetBackBufferSize(int32_t* w, int32_t* h) { Graphics_GetSize(w, h); }

bool Instance_Drawn(const CInstance* i) {
  return i != nullptr && (i->instFlags & kInstanceVisibleFlag) != 0 && (i->instFlags & kInstanceNotDrawn) == 0;
}

// Bound to a sequence's instance track (0x800000) and drawn by it: the sequence draws the instance
// where its track stands, so the layer walk leaves it out.
bool Instance_DrawnBySequenceTrack(const CInstance* i) {
  constexpr uint32_t kBoundAndDrawn = 0x800000u | kInstanceDrawnBySequence;
  return (i->instFlags & kBoundAndDrawn) == kBoundAndDrawn;
}

// Layers as the walks take them: type-1 layers from the highest depth to the lowest, then the
// others likewise. The list holds the others first, each run by ascending depth.
template <typename Fn>
void Room_ForEachLayer(CRoom* room, Fn fn) {
  for (int pass = 0; pass < 2; ++pass) {
    for (CLayer* l = room->layerLast; l != nullptr; l = l->prev) {
      if ((l->type == kLayerTypeRoom) == (pass == 0)) fn(l);
    }
  }
}

// A forced depth is used as it is; a layer's own depth is clamped.
void Layer_Open(const CLayer* layer) {
  const LayerDrawDepth& forced = Layer_ForcedDepth();
  if (forced.forced) {
    SetCurrentDepth(forced.depth);
  } else {
    SetCurrentDepth(std::clamp(static_cast<float>(layer->depth), -16000.0f, 16000.0f));
  }
}

// A layer's shader is asked for around everything drawn or run on the layer.
// O3/C3: a layer's effect method, with the event globals set to the walk's event while it runs.
void Layer_InvokeEffectMethod(const CLayer* layer, const char* method, int32_t type, int32_t subtype) {
  if (RValue_Kind(&layer->effect) == VALUE_UNDEFINED || !layer->effectEnabled) return;
  QnObjectBase* host = EffectInstance_GetHost(&layer->effect);
  if (host == nullptr) return;
  const EventContextScope scope(type, subtype, CurrentEventObject);
  RValue id;
  id.v64 = static_cast<uint32_t>(layer->id);
  id.flags = 0;
  id.kind = VALUE_INT32;
  FilterHost_InvokeMethod(host, method, 1, &id);
}

void Layer_SetShader(const CLayer* layer) {
  if (layer->shaderID != -1) Shader_SetById(layer->shaderID);
}

void Layer_ResetShader(const CLayer* layer) {
  if (layer->shaderID != -1) Shader_Reset();
}

// The instance elements of a layer, stopping where the walks stop.
template <typename Fn>
void Layer_ForEachInstance(const CLayer* layer, bool stopAtOther, Fn fn) {
  for (CLayerElement* e = layer->first; e != nullptr; e = e->next) {
    if (e->type != kLayerElementInstance) {
      if (stopAtOther && layer->type == kLayerTypeRoom) return;
      continue;
    }
    CInstance* i = static_cast<CLayerInstanceElement*>(e)->instance;
    if (i != nullptr && (i->instFlags & kInstanceDeactivated) != 0 && layer->type == kLayerTypeRoom) return;
    fn(i);
  }
}

bool Instance_HasEvent(const CInstance* i, int32_t type, int32_t subtype) {
  return Object_FindEvent(Object_Find(i->object_index), type, subtype);
}

// A point through the current view matrix into the window: the device's origin is the back
// buffer's centre (whole pixels).
void View_GuiToWindow(float x, float y, float* wx, float* wy) {
  const float* v = Graphics_GetMatrixPtr(kMatrixView);
  int32_t bw = 0, bh = 0;
  Room_GetBackBufferSize(&bw, &bh);
  *wx = x * v[0] + y * v[4] + v[12] + static_cast<float>(bw / 2);
  *wy = x * v[1] + y * v[5] + v[13] + static_cast<float>(bh / 2);
}

void Room_SetScissorForClip(const float* clip, const CLayer* layer, const int32_t base[4], const float** inForce) {
  if (clip == nullptr) {
    if (*inForce != nullptr) {
      VertexBuilder_Flush();
      GR_D3D_SetScissor(base[0], base[1], base[2], base[3]);
      *inForce = nullptr;
    }
    return;
  }
  if (*inForce != nullptr && memcmp(*inForce, clip, 4 * sizeof(float)) == 0) return;
  float sx = 1, sy = 1, ox = 0, oy = 0;
  int32_t vp[4];
  Graphics_GetViewport(vp);
  CCamera* camera = CCameraManager::GetActiveCamera();
  if (layer->type == 2 && camera != nullptr && camera->viewWidth != 0 && camera->viewHeight != 0) {
    sx = vp[2] / camera->viewWidth;
    sy = vp[3] / camera->viewHeight;
  }
  if (CurrentRoom != nullptr && CurrentRoom->viewsEnabled) {
    ox = static_cast<float>(vp[0]);
    oy = static_cast<float>(vp[1]);
  }
  float x = clip[0] * sx + ox, y = clip[1] * sy + oy;
  float w = (clip[2] - clip[0] + 1) * sx, h = (clip[3] - clip[1] + 1) * sy;
  if (layer->type == kLayerTypeUIGui) {
    // A GUI-space clip is in GUI units: the scissor needs the window pixels they cover.
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    View_GuiToWindow(x, y, &x0, &y0);
    View_GuiToWindow(x + w, y + h, &x1, &y1);
    x = x0, y = y0, w = x1 - x0, h = y1 - y0;
  }
  VertexBuilder_Flush();
  GR_D3D_SetScissor(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w), static_cast<int32_t>(h));
  *inForce = clip;
}

// A legacy tile: part of its sprite's first frame, drawn when its scaled rectangle meets the view
// area (tested without the layer's offset); its angle is not used.
void Layer_DrawTileElement(const DrawArea& area, const CLayer* layer, const CLayerTileElement* t) {
  if (!t->tile_visible) return;
  CSprite* sprite = Sprite_Get(t->sprite_index);
  if (sprite == nullptr) return;
  const float x2 = t->x + static_cast<float>(t->width) * t->image_xscale;
  const float y2 = t->y + static_cast<float>(t->height) * t->image_yscale;
  if (area.right < std::min(t->x, x2) || area.bottom < std::min(t->y, y2) || std::max(t->x, x2) < area.left ||
      std::max(t->y, y2) < area.top)
    return;
  sprite->DrawPart(0.0f, static_cast<float>(t->xo), static_cast<float>(t->yo), static_cast<float>(t->width),
                   static_cast<float>(t->height), t->x + layer->xoffset, t->y + layer->yoffset, t->image_xscale,
                   t->image_yscale, t->image_blend & 0xFFFFFF, t->image_alpha);
}

void Layer_DrawElement(const DrawArea& area, const CLayer* layer, CLayerElement* e) {
  switch (e->type) {
    case kLayerElementBackground:
      Layer_DrawBackground(area, layer, static_cast<CLayerBackgroundElement*>(e));
      break;
    case kLayerElementInstance: {
      CInstance* i = static_cast<CLayerInstanceElement*>(e)->instance;
      if (!Instance_Drawn(i) || Instance_DrawnBySequenceTrack(i)) break;
      if (Instance_HasEvent(i, kEventDrawType, kDrawSubNormal)) {
        PerformEventCatching(i, i, kEventDrawType, kDrawSubNormal);
      } else if (CSprite* sprite = Sprite_Get(i->sprite_index)) {
        // Without a Draw event an instance shows its own sprite as it stands.
        sprite->DrawInstance(i);
      }
      break;
    }
    case kLayerElementSprite: {
      const auto* s = static_cast<const CLayerSpriteElement*>(e);
      CSprite* sprite = Sprite_Get(s->sprite_index);
      if (sprite == nullptr) break;
      const float x = s->x + layer->xoffset, y = s->y + layer->yoffset;
      if (!s->htiled && !s->vtiled) {
        sprite->Draw(s->image_index, x, y, s->image_xscale, s->image_yscale, s->image_angle, s->image_blend & 0xFFFFFF,
                     s->image_alpha);
      } else {
        sprite->DrawTiled(s->image_index, x, y, s->image_xscale, s->image_yscale, s->htiled, s->vtiled, s->tile_x,
                          s->tile_y, s->tile_width, s->tile_height, s->image_blend & 0xFFFFFF, s->image_alpha);
      }
      break;
    }
    case kLayerElementTile:
      Layer_DrawTileElement(area, layer, static_cast<const CLayerTileElement*>(e));
      break;
    case kLayerElementTilemap:
      Layer_DrawTilemap(area, layer, static_cast<CLayerTilemapElement*>(e), 0, 0, 0);
      break;
    case kLayerElementParticle:
      ParticleSystem_DrawElement(e);
      break;
    case kLayerElementText:
      Layer_DrawTextElement(area, layer, static_cast<const CLayerTextElement*>(e));
      break;
    case kLayerElementSequence:
      Layer_DrawSequenceElement(area, layer, static_cast<CLayerSequenceElement*>(e));
      break;
    default:
      break;
  }
}

}  // namespace

void Room_DrawReset() { g_RoomDraw = RoomDrawState(); }

int32_t Window_GetRecordedWidth() { return g_RoomDraw.recordedWindowWidth; }
int32_t Window_GetRecordedHeight() { return g_RoomDraw.recordedWindowHeight; }

void Room_ApplyWindowSize() {
  const CRoom* room = CurrentRoom;
  if (room == nullptr) return;
  int32_t width = room->width;
  int32_t height = room->height;
  if (room->viewsEnabled) {
    width = height = kRoomMinimumPortExtent;
    for (const CView& view : room->views) {
      if (!view.visible) continue;
      width = std::max(width, view.xport + view.wport);
      height = std::max(height, view.yport + view.hport);
    }
  }
  int clientWidth = 0;
  int clientHeight = 0;
  if (g_Display.window != nullptr) HostWindow_GetClientSize(g_Display.window, &clientWidth, &clientHeight);
  if (clientWidth > 0) width = std::min(width, clientWidth);
  if (clientHeight > 0) height = std::min(height, clientHeight);
  if (width == Window_GetRecordedWidth() && height == Window_GetRecordedHeight()) return;
  Graphics_SetSize(width, height);
  // Kept as the size the game's window now has: a later room asking for the size an earlier one
  // took away gets it back, and one asking for the size in force leaves a window the player
  // resized as it is.
  g_RoomDraw.recordedWindowWidth = width;
  g_RoomDraw.recordedWindowHeight = height;
}

// The GUI pass walks the view-space layers for their GUI events too; there everything draws in GUI
// units, so those layers leave the GUI's viewport and view as they are.
void CLayer::EnterViewSpace() {
  if (type != kLayerTypeUIView || g_RoomDraw.inGuiPass) return;
  Graphics_GetViewport(savedViewport);
  CCamera* camera = CCameraManager::GetActiveCamera();
  if (camera != nullptr) {
    camera->RunBeginScript();
    camera->Apply();
    savedView[0] = camera->viewX;
    savedView[1] = camera->viewY;
    savedView[2] = camera->viewWidth;
    savedView[3] = camera->viewHeight;
  }
  CRoom* room = CurrentRoom;
  if (room == nullptr || !room->viewsEnabled) return;
  const CView& v = room->views[std::clamp(g_RoomDraw.currentView, 0, kRoomViewCount - 1)];
  const RoomDrawState& s = g_RoomDraw;
  Graphics_SetViewport(static_cast<int32_t>(v.xport * s.portScaleX), static_cast<int32_t>(v.yport * s.portScaleY),
                       static_cast<int32_t>(v.wport * s.portScaleX), static_cast<int32_t>(v.hport * s.portScaleY));
  const float w = camera != nullptr ? savedView[2] : static_cast<float>(v.wport);
  const float h = camera != nullptr ? savedView[3] : static_cast<float>(v.hport);
  Camera_SetupView(0, 0, w, h, 0, camera);
}

void CLayer::LeaveViewSpace() {
  if (type != kLayerTypeUIView || g_RoomDraw.inGuiPass) return;
  CRoom* room = CurrentRoom;
  if (room != nullptr && room->viewsEnabled) {
    Graphics_SetViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
  }
  CCamera* camera = CCameraManager::GetActiveCamera();
  if (camera == nullptr) return;
  camera->RunEndScript();
  Camera_SetupView(std::trunc(savedView[0]), std::trunc(savedView[1]), std::trunc(savedView[2]),
                   std::trunc(savedView[3]), 0, camera);
}

void Camera_SetupView(float x, float y, float width, float height, float angle, CCamera* camera) {
  if (camera == nullptr) return;
  if (camera->projection[11] != 0) {
    camera->viewX = x;
    camera->viewY = y;
    camera->viewWidth = width;
    camera->viewHeight = height;
    camera->angle = angle;
    camera->BuildPerspectiveView(x + width / 2, y + height / 2);
    camera->Apply();
    Graphics_SetViewArea(x, y, width, height, angle);
    return;
  }
  ViewCameraCache& cache = Room_ViewCameraCache();
  for (ViewCameraCacheEntry& e : cache.entries) {
    if (e.stamp < 0 || !ViewCameraCache_Matches(e.camera, x, y, width, height, angle)) continue;
    e.stamp = cache.frame;
    camera->CopyFrom(e.camera);
    camera->rebuildView = false;
    camera->Update2DFlag();
    camera->Apply();
    Graphics_SetViewArea(x, y, width, height, angle);
    return;
  }
  camera->viewX = x;
  camera->viewY = y;
  camera->viewWidth = width;
  camera->viewHeight = height;
  camera->angle = angle;
  camera->BuildOrthoView(x + width / 2, y + height / 2);
  camera->Apply();
  Graphics_SetViewArea(x, y, width, height, angle);
  ViewCameraCacheEntry* slot = nullptr;
  for (ViewCameraCacheEntry& e : cache.entries) {
    if (e.stamp < 0) {
      slot = &e;
      break;
    }
    if (slot == nullptr || e.stamp < slot->stamp) slot = &e;
  }
  slot->camera.CopyFrom(*camera);
  slot->stamp = cache.frame;
}

int32_t Room_ViewCameraCacheUsed() {
  int32_t n = 0;
  for (const ViewCameraCacheEntry& e : Room_ViewCameraCache().entries) n += e.stamp >= 0 ? 1 : 0;
  return n;
}

void Room_CreateDefaultViewCamera() { g_RoomDraw.defaultViewCamera = CCameraManager::CreateCamera()->id; }

CCamera* Room_SetDefaultView(float x, float y, float width, float height, float angle) {
  CCamera* before = CCameraManager::GetActiveCamera();
  CCamera* camera = CCameraManager::GetCamera(g_RoomDraw.defaultViewCamera);
  if (camera == nullptr) {
    camera = CCameraManager::GetDefaultCamera();
    g_RoomDraw.defaultViewCamera = camera->id;
  }
  Camera_SetupView(x, y, width, height, angle, camera);
  CCameraManager::SetActiveCamera(camera->id);
  return before;
}

void Layer_DrawBackground(const DrawArea& area, const CLayer* layer, const CLayerBackgroundElement* element) {
  const LayerBackgroundData* d = element->data;
  if (d == nullptr || !d->visible) return;
  // A background with a sprite is drawn by sprite drawing; a plain colour covers the target.
  if (d->sprite_index >= 0) {
    CSprite* sprite = Sprite_Get(d->sprite_index);
    const CRoom* room = CurrentRoom;
    if (sprite == nullptr || room == nullptr) return;
    float xscale = d->xscale, yscale = d->yscale;
    if (d->stretch) {
      xscale = sprite->width > 0 ? static_cast<float>(room->width) / static_cast<float>(sprite->width) : 1.0f;
      yscale = sprite->height > 0 ? static_cast<float>(room->height) / static_cast<float>(sprite->height) : 1.0f;
    }
    if (sprite->nineSlice != nullptr && sprite->nineSlice->enabled)
      Error_Show("Background can't draw sprites that have nine-slice drawing enabled\n");
    const float x = layer != nullptr ? layer->xoffset : 0.0f, y = layer != nullptr ? layer->yoffset : 0.0f;
    // A background's picture starts at its top-left whatever the sprite's origin.
    const int32_t originX = sprite->originX, originY = sprite->originY;
    sprite->originX = sprite->originY = 0;
    sprite->DrawTiled(std::trunc(d->image_index), x, y, xscale, yscale, d->htiled, d->vtiled, area.left, area.top,
                      area.right - area.left, area.bottom - area.top, d->blendColour & 0xFFFFFF, d->blendAlpha);
    sprite->originX = originX;
    sprite->originY = originY;
    return;
  }
  float saved[3][16];
  for (int i = 0; i < 3; ++i) Graphics_GetMatrix(i, saved[i]);
  float identity[16];
  Matrix_Identity(identity);
  Graphics_SetMatrices(identity, identity, identity);
  // The colour covers the target whatever the game left set: no face is culled and no fog tints it.
  RenderStateManager& rs = g_RenderStateManager;
  rs.PushStates();
  rs.SetRenderState(kRS_CullMode, 0);
  rs.SetRenderState(kRS_FogEnable, 0);
  const auto alpha = static_cast<uint32_t>(std::clamp(std::trunc(d->blendAlpha * 255.0f), 0.0f, 255.0f));
  const uint32_t colour = (d->blendColour & 0xFFFFFF) | alpha << 24;
  struct ColourVertex {
    float x, y, z;
    uint32_t colour;
  };
  auto* v = static_cast<ColourVertex*>(VertexBuilder_AllocVerts(kPrimTriangleStrip, nullptr, kVertexFormatColour, 4));
  v[0] = {-1, -1, 1, colour};
  v[1] = {-1, 1, 1, colour};
  v[2] = {1, -1, 1, colour};
  v[3] = {1, 1, 1, colour};
  VertexBuilder_Flush();
  Graphics_SetMatrices(saved[kMatrixWorld], saved[kMatrixView], saved[kMatrixProjection]);
  rs.PopStates(false);
}

void Room_DrawLayers(const DrawArea& area, int32_t typeMask) {
  CRoom* room = CurrentRoom;
  if (room == nullptr) return;
  const int32_t* scissor = g_GraphicsFrame.deviceScissor;
  const int32_t base[4] = {scissor[0], scissor[1], scissor[2], scissor[3]};
  Room_ForEachLayer(room, [&](CLayer* layer) {
    if (!layer->visible || (layer->type & typeMask) == 0) return;
    Layer_Open(layer);
    layer->EnterViewSpace();
    Layer_InvokeEffectMethod(layer, "layer_begin", kEventDrawType, kDrawSubNormal);
    Layer_SetShader(layer);
    Layer_RunScript(layer->id, &layer->beginScript, kEventDrawType, kDrawSubNormal);
    const float* clip = nullptr;
    for (CLayerElement* e = layer->first; e != nullptr; e = e->next) {
      if (!e->visible) continue;
      if (e->type == kLayerElementInstance && layer->type == kLayerTypeRoom) {
        const CInstance* i = static_cast<CLayerInstanceElement*>(e)->instance;
        if (i != nullptr && (i->instFlags & kInstanceDeactivated) != 0) break;
      }
      Room_SetScissorForClip(e->clip_rect, layer, base, &clip);
      Layer_DrawElement(area, layer, e);
    }
    Room_SetScissorForClip(nullptr, layer, base, &clip);
    Layer_RunScript(layer->id, &layer->endScript, kEventDrawType, kDrawSubNormal);
    Layer_ResetShader(layer);
    Layer_InvokeEffectMethod(layer, "layer_end", kEventDrawType, kDrawSubNormal);
    layer->LeaveViewSpace();
  });
  VertexBuilder_Flush();
}

namespace {

// What an event walk has to visit, read from the objects listed for the event. Only while no
// layer has a script (no layer-script instance) can a walk be cut short: a lone instance of the
// only object with the event is reached through its own layer, and no live instance at all means
// no layer is opened.
enum class DrawEventReach { kNothing, kSingle, kEveryLayer };

DrawEventReach Room_DrawEventReach(int32_t type, int32_t subtype, CInstance** single) {
  if (CLayerManager::LayerScriptInstance() != nullptr) return DrawEventReach::kEveryLayer;
  const int32_t count = ObjectLists_Count(type, subtype);
  const int32_t* items = ObjectLists_Items(type, subtype);
  for (int32_t n = 0; n < count; ++n) {
    const CObject* object = Object_Find(items[n]);
    if (object == nullptr || object->ownInstances.first == nullptr) continue;
    CInstance* first = object->ownInstances.first->instance;
    if (first == nullptr || (first->instFlags & (kInstanceDestroyed | kInstanceDestroyDeferred)) != 0) continue;
    if (count == 1 && object->ownInstances.count == 1) {
      *single = first;
      return DrawEventReach::kSingle;
    }
    return DrawEventReach::kEveryLayer;
  }
  return DrawEventReach::kNothing;
}

}  // namespace

void Room_PerformDrawEvent(const DrawArea& area, int32_t type, int32_t subtype, int32_t typeMask) {
  g_RoomDraw.viewArea = area;
  CRoom* room = CurrentRoom;
  if (room == nullptr) return;
  CInstance* single = nullptr;
  const DrawEventReach reach = Room_DrawEventReach(type, subtype, &single);
  if (reach == DrawEventReach::kNothing) return;
  if (reach == DrawEventReach::kSingle) {
    CLayer* layer = CLayerManager::GetLayerFromID(room, single->layer);
    if (layer == nullptr || !layer->visible || (layer->type & typeMask) == 0) return;
    layer->EnterViewSpace();
    Layer_InvokeEffectMethod(layer, "layer_begin", type, subtype);
    Layer_SetShader(layer);
    if (Instance_Drawn(single) && Instance_HasEvent(single, type, subtype)) {
      Layer_Open(layer);
      PerformEventCatching(single, single, type, subtype);
    }
    Layer_ResetShader(layer);
    Layer_InvokeEffectMethod(layer, "layer_end", type, subtype);
    layer->LeaveViewSpace();
    return;
  }
  // Layer scripts run around event walks only once some layer has had one (the instance exists).
  const bool scripts = CLayerManager::LayerScriptInstance() != nullptr;
  Room_ForEachLayer(room, [&](CLayer* layer) {
    if (!layer->visible || (layer->type & typeMask) == 0) return;
    layer->EnterViewSpace();
    Layer_InvokeEffectMethod(layer, "layer_begin", type, subtype);
    Layer_SetShader(layer);
    if (scripts) Layer_RunScript(layer->id, &layer->beginScript, type, subtype);
    Layer_Open(layer);
    Layer_ForEachInstance(layer, true, [&](CInstance* i) {
      if (Instance_Drawn(i) && Instance_HasEvent(i, type, subtype)) PerformEventCatching(i, i, type, subtype);
    });
    if (scripts) Layer_RunScript(layer->id, &layer->endScript, type, subtype);
    Layer_ResetShader(layer);
    Layer_InvokeEffectMethod(layer, "layer_end", type, subtype);
    layer->LeaveViewSpace();
  });
}

bool Room_PerformPreDrawEvent(const DrawArea& area, int32_t type, int32_t subtype, bool clear) {
  g_RoomDraw.viewArea = area;
  CRoom* room = CurrentRoom;
  bool cleared = false;
  if (room == nullptr) return false;
  CInstance* single = nullptr;
  const DrawEventReach reach = Room_DrawEventReach(type, subtype, &single);
  if (reach == DrawEventReach::kNothing) return false;
  auto walkLayer = [&](CLayer* layer, auto forEachInstance) {
    Layer_InvokeEffectMethod(layer, "layer_begin", type, subtype);
    Layer_SetShader(layer);
    Layer_RunScript(layer->id, &layer->beginScript, type, subtype);
    forEachInstance([&](CInstance* i) {
      if (!Instance_Drawn(i) || !Instance_HasEvent(i, type, subtype)) return;
      if (clear && !cleared) {
        RoomDraw_Clear(g_Options.windowColour);
        cleared = true;
      }
      PerformEventCatching(i, i, type, subtype);
    });
    Layer_RunScript(layer->id, &layer->endScript, type, subtype);
    Layer_ResetShader(layer);
    Layer_InvokeEffectMethod(layer, "layer_end", type, subtype);
  };
  if (reach == DrawEventReach::kSingle) {
    CLayer* layer = CLayerManager::GetLayerFromID(room, single->layer);
    if (layer != nullptr && layer->visible) walkLayer(layer, [&](auto fn) { fn(single); });
    return cleared;
  }
  Room_ForEachLayer(room, [&](CLayer* layer) {
    if (!layer->visible) return;
    walkLayer(layer, [&](auto fn) { Layer_ForEachInstance(layer, true, fn); });
  });
  return cleared;
}

void Room_UpdateViews() {
  CRoom* room = CurrentRoom;
  if (room == nullptr || !room->viewsEnabled) return;
  for (int32_t v = 0; v < kRoomViewCount; ++v) {
    if (!room->views[v].visible) continue;
    g_RoomDraw.currentView = v;
    if (CCamera* c = CCameraManager::GetCamera(room->views[v].camera)) c->Update();
  }
  g_RoomDraw.currentView = 0;
  float minX = 999999, minY = 999999, maxX = -999999, maxY = -999999;
  for (const CView& view : room->views) {
    if (!view.visible) continue;
    minX = std::min(minX, static_cast<float>(view.xport));
    minY = std::min(minY, static_cast<float>(view.yport));
    maxX = std::max(maxX, static_cast<float>(view.xport + view.wport));
    maxY = std::max(maxY, static_cast<float>(view.yport + view.hport));
  }
  if (maxX > minX) g_RoomDraw.portScaleX = static_cast<float>(g_ApplicationSurface.width) / (maxX - minX);
  if (maxY > minY) g_RoomDraw.portScaleY = static_cast<float>(g_ApplicationSurface.height) / (maxY - minY);
}

void Room_DrawView(const DrawArea& area, float viewWidth, float viewHeight) {
  g_RoomDraw.viewArea = area;
  if (CurrentRoom != nullptr && CurrentRoom->clearDisplayBuffer) {
    const int64_t start = Timing_Time();
    GR_D3D_Clear(0, 1.0f, 0, kClearDepthStencil);
    g_RoomDraw.clearTime += Timing_Time() - start;
  }
  // View-space UI layers are laid out over each view drawn.
  UILayer_LayoutAll(vl::uilayer::UIRect{0, 0, viewWidth, viewHeight}, kLayerTypeUIView);
  // What the events and layer scripts queued (element destroys, depth and activation changes) is
  // applied after each pass, so the next pass draws what they left.
  Room_PerformDrawEvent(area, kEventDrawType, kDrawSubBegin, kLayerMaskViews);
  FlushPendingChanges();
  Room_DrawLayers(area, kLayerMaskViews);
  FlushPendingChanges();
  Room_PerformDrawEvent(area, kEventDrawType, kDrawSubEnd, kLayerMaskViews);
  FlushPendingChanges();
}

void Room_DrawApplicationSurface(int32_t surface, float x, float y, float width, float height, bool keepAspect) {
  VertexBuilder_Flush();
  const int32_t sw = GR_Surface_GetWidth(surface), sh = GR_Surface_GetHeight(surface);
  if (GR_Surface_Get(surface) == nullptr || sw <= 0 || sh <= 0) return;
  RenderStateManager& rs = g_RenderStateManager;
  rs.PushStates();
  for (int32_t state : {kRS_CullMode, kRS_ZEnable, kRS_Lighting, kRS_FogEnable, kRS_AlphaBlendEnable,
                        kRS_AlphaTestEnable, kRS_StencilEnable})
    rs.SetRenderState(state, 0);
  // The picture is copied as it is: a shader the game left set applies again only afterwards.
  CShader* kept = Shader_GetRequested();
  Shader_Set(nullptr);
  Shader_Apply();
  float w = width, h = height, ox = 0, oy = 0;
  if (keepAspect) {
    const float r = static_cast<float>(sw) / static_cast<float>(sh);
    if (height > width / r) {
      h = static_cast<float>(sh) / static_cast<float>(sw) * width;
      oy = (height - h) / 2;
    } else if (width / r > height) {
      w = r * height;
      ox = (width - w) / 2;
    }
  }
  GR_Surface_DrawStretched(surface, x + ox, y + oy, w, h, 0xFFFFFF, 1.0f);
  VertexBuilder_Flush();
  rs.PopStates(false);
  Shader_Set(kept);
  Shader_Apply();
}

namespace {

void Room_PrepareApplicationSurface(int32_t bbw, int32_t bbh) {
  RoomDrawState& s = g_RoomDraw;
  ApplicationSurfaceState& app = g_ApplicationSurface;
  if (s.appSurfaceEnabled) {
    if (!s.appSurfaceInUse && s.savedWidth > 0) {
      app.width = s.savedWidth;
      app.height = s.savedHeight;
    }
    if (app.width <= 0 || app.height <= 0) {
      app.width = bbw;
      app.height = bbh;
    }
    if (app.id < 0 || !GR_Surface_Exists(app.id)) {
      const int32_t w = app.width, h = app.height;
      app.id = kApplicationSurfaceFreed;
      const int32_t id = GR_Surface_Create(w, h, -1, 6);
      app.id = id;
      if (id >= 0) {
        app.width = w;
        app.height = h;
      }
      s.recordedWindowWidth = w;
      s.recordedWindowHeight = h;
    }
    if (s.resizePending) {
      s.resizePending = false;
      GR_Surface_Resize(app.id, s.pendingWidth, s.pendingHeight);
    }
  } else {
    app.width = bbw;
    app.height = bbh;
    if (GR_Surface_Exists(app.id)) GR_Surface_Free(app.id, true);
    app.id = kApplicationSurfaceFreed;
  }
  s.appSurfaceInUse = s.appSurfaceEnabled;
}

void Room_DrawViews(CRoom* room) {
  RoomDrawState& s = g_RoomDraw;
  if (room->clearViewBackground) RoomDraw_Clear(g_Options.windowColour);
  for (int32_t v = 0; v < kRoomViewCount; ++v) {
    const CView& view = room->views[v];
    s.currentView = v;
    if (!view.visible) continue;
    bool ownSurface = false;
    float vw = static_cast<float>(view.wport), vh = static_cast<float>(view.hport);
    if (view.surfaceId != -1 && GR_Surface_Exists(view.surfaceId)) {
      VertexBuilder_Flush();
      CCameraManager::SetActiveCamera(view.camera);
      ownSurface = GR_Surface_SetTarget(0, view.surfaceId, -1);
      vw = static_cast<float>(GR_Surface_GetWidth(view.surfaceId));
      vh = static_cast<float>(GR_Surface_GetHeight(view.surfaceId));
      Graphics_SetViewport(0, 0, static_cast<int32_t>(vw), static_cast<int32_t>(vh));
    } else {
      Graphics_SetViewport(static_cast<int32_t>(view.xport * s.portScaleX + 0.5f),
                           static_cast<int32_t>(view.yport * s.portScaleY + 0.5f),
                           static_cast<int32_t>(view.wport * s.portScaleX + 0.5f),
                           static_cast<int32_t>(view.hport * s.portScaleY + 0.5f));
    }
    CCameraManager::SetActiveCamera(view.camera);
    if (CCamera* c = CCameraManager::GetActiveCamera()) {
      c->RunBeginScript();
      c->Apply();
      vw = c->viewWidth;
      vh = c->viewHeight;
    }
    const float* b = g_GraphicsFrame.visibleBounds;
    Room_DrawView(DrawArea{b[0], b[1], b[2], b[3]}, vw, vh);
    // The scripts may have destroyed or switched cameras: look the view's camera up again.
    CCameraManager::SetActiveCamera(view.camera);
    if (CCamera* c = CCameraManager::GetActiveCamera()) c->RunEndScript();
    CCameraManager::SetActiveCamera(-1);
    if (ownSurface) GR_Surface_ResetTarget();
  }
  VertexBuilder_Flush();
}

void Room_DrawWholeRoom(CRoom* room) {
  g_RoomDraw.currentView = 0;
  VertexBuilder_Flush();
  Graphics_SetViewport(0, 0, g_ApplicationSurface.width, g_ApplicationSurface.height);
  Room_SetDefaultView(0, 0, static_cast<float>(room->width), static_cast<float>(room->height), 0);
  float vw = static_cast<float>(g_ApplicationSurface.width), vh = static_cast<float>(g_ApplicationSurface.height);
  if (CCamera* c = CCameraManager::GetActiveCamera()) {
    c->RunBeginScript();
    c->Apply();
    vw = c->viewWidth;
    vh = c->viewHeight;
  }
  const float* b = g_GraphicsFrame.visibleBounds;
  Room_DrawView(DrawArea{b[0], b[1], b[2], b[3]}, vw, vh);
  CCamera* last = CCameraManager::GetCamera(g_RoomDraw.defaultViewCamera);
  (last != nullptr ? last : CCameraManager::GetDefaultCamera())->RunEndScript();
  CCameraManager::SetActiveCamera(-1);
}

// Everything in GUI units under the GUI projection; a surface target reset that empties the stack
// during the pass puts this set-up back (GUI_RestoreView).
void Room_GuiPass() {
  RoomDrawState& s = g_RoomDraw;
  s.inGuiPass = true;
  GUI_RestoreView();
  const DrawArea gui = s.viewArea;
  UILayer_LayoutAll(vl::uilayer::UIRect{gui.left, gui.top, gui.right, gui.bottom}, kLayerTypeUIGui);
  Room_PerformDrawEvent(gui, kEventDrawType, kDrawSubBegin, kLayerMaskGui);
  FlushPendingChanges();
  Room_PerformDrawEvent(gui, kEventDrawType, kDrawSubGuiBegin, kLayerMaskViews);
  FlushPendingChanges();
  Room_DrawLayers(gui, kLayerMaskGui);
  FlushPendingChanges();
  Room_PerformDrawEvent(gui, kEventDrawType, kDrawSubGui, kLayerMaskViews);
  FlushPendingChanges();
  Room_PerformDrawEvent(gui, kEventDrawType, kDrawSubEnd, kLayerMaskGui);
  FlushPendingChanges();
  Room_PerformDrawEvent(gui, kEventDrawType, kDrawSubGuiEnd, kLayerMaskViews);
  FlushPendingChanges();
  s.inGuiPass = false;
}

}  // namespace

namespace {

void Room_DrawPassBody();

}  // namespace

// A report thrown out of the pass (a refused argument in a layer's effect or script) ends it; the
// targets it set are reset so that the next frame starts from the window, not from a surface left
// on the stack.
void Room_DrawPass() {
  const int32_t depth = GR_Surface_StackDepth();
  try {
    Room_DrawPassBody();
  } catch (...) {
    VertexBuilder_Flush();
    while (GR_Surface_StackDepth() > depth && GR_Surface_ResetTarget()) {
    }
    g_RoomDraw.inGuiPass = false;
    CCameraManager::SetActiveCamera(-1);
    throw;
  }
}

namespace {

void Room_DrawPassBody() {
  CRoom* room = CurrentRoom;
  if (room == nullptr) return;
  // The mouse maps through the ports of the frame last drawn.
  Room_SetViewPorts();
  RoomDrawState& s = g_RoomDraw;
  ++Room_ViewCameraCache().frame;
  int32_t bbw = 0, bbh = 0;
  Room_GetBackBufferSize(&bbw, &bbh);
  Room_PrepareApplicationSurface(bbw, bbh);
  const DrawArea whole{0, 0, static_cast<float>(bbw), static_cast<float>(bbh)};
  Graphics_SetViewport(0, 0, bbw, bbh);
  Room_SetDefaultView(0, 0, static_cast<float>(bbw), static_cast<float>(bbh), 0);
  s.portScaleX = s.portScaleY = 1.0f;
  const bool clear = room->clearDisplayBuffer;
  const bool preCleared = Room_PerformPreDrawEvent(whole, kEventDrawType, kDrawSubPre, clear);
  FlushPendingChanges();
  bool clearLater = false;
  if (clear && !preCleared) {
    if (!s.appSurfaceInUse) {
      RoomDraw_Clear(g_Options.windowColour);
    } else {
      clearLater = true;
    }
  }
  // A failed creation leaves no surface: the room then draws into the back buffer this frame and
  // the next pass tries again.
  const bool onSurface = s.appSurfaceInUse && GR_Surface_Exists(g_ApplicationSurface.id) &&
                         GR_Surface_SetTarget(0, g_ApplicationSurface.id, -1);
  Room_UpdateViews();
  if (room->viewsEnabled) {
    Room_DrawViews(room);
  } else {
    Room_DrawWholeRoom(room);
  }
  if (onSurface) {
    const int64_t start = Timing_Time();
    GR_Surface_ResetTarget();
    s.clearTime += Timing_Time() - start;
  }
  Graphics_SetViewport(0, 0, bbw, bbh);
  Graphics_SetView(0, 0, static_cast<float>(bbw), static_cast<float>(bbh), 0);
  Room_SetDefaultView(0, 0, static_cast<float>(bbw), static_cast<float>(bbh), 0);
  const float keepX = s.portScaleX, keepY = s.portScaleY;
  s.portScaleX = s.portScaleY = 1.0f;
  if (clearLater) RoomDraw_Clear(g_Options.windowColour);
  Room_PerformDrawEvent(whole, kEventDrawType, kDrawSubPost, kLayerMaskViews);
  FlushPendingChanges();
  s.portScaleX = keepX;
  s.portScaleY = keepY;
  SetCurrentDepth(0);
  if (s.appSurfaceDrawEnabled && s.appSurfaceInUse) {
    Room_DrawApplicationSurface(g_ApplicationSurface.id, 0, 0, static_cast<float>(bbw), static_cast<float>(bbh),
                                Option_KeepAspect());
  }
  Room_GuiPass();
  CCameraManager::SetActiveCamera(-1);
  // The stack is reported, not repaired: the game's own resets may still be due next frame.
  if (GR_Surface_StackDepth() != 0) {
    Error_Show("Unbalanced surface stack. You MUST use surface_reset_target() for each set. {%d}\n",
               GR_Surface_StackDepth());
  } else {
    Room_DrawCursorSprite();
  }
}

}  // namespace

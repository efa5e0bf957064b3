// Effect_FilterHost: the host of a filter (a layer effect that is a shader pass run by the engine)
// and the pool of temporary surfaces that all filters share.
//
// Owns: each host's uniform and sampler handles, its time and its capture surface; the pool's
// surfaces (through g_EffectsManager).
// Does not: decide which layers carry filters or when the hosts are stepped (Effect_Manager).
// Invariant: a host's capture surface exists only between its "layer_begin" and "layer_end" of
// one layer in one Draw pass; "layer_end" undoes exactly what that "layer_begin" did, even when a
// script changed "vlAffectsSingleLayerOnly" or called "cleanup" in between.
// Threads: main thread only.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/ShaderM.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Object/Event.h"
#include "Files/Particle/Effect_Manager.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Sprite/Sprite.h"
#include "Platform/Timing.h"

namespace {

constexpr int32_t kFilterSurfaceFormat = 6;  // surface_rgba8unorm
constexpr int32_t kFilterDrawEvent = 8;
constexpr int32_t kBlendOne = 2, kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6, kBlendInvDestAlpha = 8;
constexpr uint32_t kFilterWhite = 0xFFFFFF;
constexpr double kMicrosPerSecond = 1000000.0;

enum FilterBuiltinUniform : int32_t { kFilterVTime, kFilterPTime, kFilterDims, kFilterTexel, kFilterCam, kFilterPremul, kFilterUniformCount };
const char* const kFilterUniformNames[kFilterUniformCount] = {"vl_vTime", "vl_pTime", "vl_pSurfaceDimensions",
                                                              "vl_pSurfaceTexelSize", "vl_pCamOffset", "vl_pPreMultiplyAlpha"};

// What one "layer_begin" changed, so that its "layer_end" undoes exactly that.
struct FilterCapture {
  int32_t surface = -1;  // held from the pool; -1 once given back ("cleanup")
  int32_t target = -1;   // the surface "layer_begin" drew into; -1 when it changed nothing
};

class FilterHost : public QnObjectBase {
 public:
  int32_t shader = -1;
  const EffectInfo* info = nullptr;
  FilterCapture capture;
  int64_t startTime = -1;
  int64_t elapsed = 0;
  int32_t uniforms[kFilterUniformCount] = {-1, -1, -1, -1, -1, -1};
  std::vector<int32_t> paramHandles, dimensionHandles, texelHandles;
  float savedWorld[16] = {}, savedView[16] = {}, savedProjection[16] = {};

  FilterHost() : QnObjectBase(0, VALUE_UNSET) {
    objectKind = kObjectKindFilterHost;
    GC_RegisterObject(this);
  }
  // Freeing may happen off the main thread: the pool is not touched here ("@@Dispose@@" gave
  // any capture back).
  void Free(bool recycle) override {
    QnObjectBase::Free(recycle);
    delete this;
  }
  void FreeBatched(bool recycle, GCBatch* batch) override {
    FreeVarsBatched(recycle, batch);
    delete this;
  }
  // A held capture surface goes back to the pool rather than staying in use for ever.
  void GiveBackCapture() {
    if (capture.surface >= 0) g_EffectsManager.ReleaseTempSurface(capture.surface);
    capture.surface = -1;
  }
  void ResolveUniforms();
  void LayerBegin();
  void LayerEnd();
  void SendParameters();
};

QnObjectBase* g_FilterHostPrototype = nullptr;

FilterHost* FilterHost_Self(QnObjectBase* self) {
  return self != nullptr && self->objectKind == kObjectKindFilterHost ? static_cast<FilterHost*>(self) : nullptr;
}

bool FilterHost_InDrawEvent() { return CurrentEventType == kFilterDrawEvent && CurrentEventNumber == 0; }

void FilterHost_Cleanup(RValue&, QnObjectBase* self, QnObjectBase*, int, RValue*) {
  if (FilterHost* h = FilterHost_Self(self)) h->GiveBackCapture();
}
void FilterHost_Step(RValue&, QnObjectBase* self, QnObjectBase*, int, RValue*) {
  FilterHost* h = FilterHost_Self(self);
  if (h == nullptr) return;
  const int64_t now = Timing_Time();
  if (h->startTime < 0) h->startTime = now;
  else h->elapsed = now - h->startTime;
}
void FilterHost_LayerBeginFn(RValue&, QnObjectBase* self, QnObjectBase*, int, RValue*) {
  if (FilterHost* h = FilterHost_Self(self)) h->LayerBegin();
}
void FilterHost_LayerEndFn(RValue&, QnObjectBase* self, QnObjectBase*, int, RValue*) {
  if (FilterHost* h = FilterHost_Self(self)) h->LayerEnd();
}
void FilterHost_Nothing(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) {}

void FilterHost_AddMember(QnObjectBase* host, const char* name, BuiltinFunction fn, int32_t argc) {
  QnObjectBase* function = JS_NewFunctionObject(fn, argc, false);
  if (function != nullptr) host->AddObjectByName(name, function, 0);
}

// With views, the quad is cut to the current view: its whole target surface when it draws into
// one, else its port on the application surface.
void FilterHost_ScissorToView() {
  CRoom* room = CurrentRoom;
  if (room == nullptr || !room->viewsEnabled) return;
  const int32_t index = g_RoomDraw.currentView;
  if (index < 0 || index >= kRoomViewCount) return;
  const CView& view = room->views[index];
  if (view.surfaceId >= 0 && GR_Surface_Exists(view.surfaceId)) {
    GR_D3D_SetScissor(0, 0, GR_Surface_GetWidth(view.surfaceId), GR_Surface_GetHeight(view.surfaceId));
    return;
  }
  GR_D3D_SetScissor(static_cast<int32_t>(view.xport * g_RoomDraw.portScaleX),
                    static_cast<int32_t>(view.yport * g_RoomDraw.portScaleY),
                    static_cast<int32_t>(view.wport * g_RoomDraw.portScaleX),
                    static_cast<int32_t>(view.hport * g_RoomDraw.portScaleY));
}

bool FilterHost_SingleLayer(QnObjectBase* host) {
  RValue* v = QnObjectBase_FindMemberByName(host, "vlAffectsSingleLayerOnly");
  return v != nullptr && RValue_Kind(v) != VALUE_UNSET && RValue_ToBool(v);
}

void FilterHost_TargetSize(int32_t* w, int32_t* h) {
  const int32_t target = GR_Surface_GetTarget();
  if (target >= 0 && GR_Surface_Exists(target)) {
    *w = GR_Surface_GetWidth(target);
    *h = GR_Surface_GetHeight(target);
  } else {
    Graphics_GetSize(w, h);
  }
}

// Cameras flip their projection vertically when applied, so the host keeps the projection with
// that flip already undone; without a camera the matrix goes to the device as it was.
constexpr float kFilterFlipY[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void FilterHost_CameraTakes(CCamera* camera, const float view[16], const float projection[16]) {
  if (camera == nullptr) {
    float unflipped[16];
    Matrix_Multiply(unflipped, projection, kFilterFlipY);
    Graphics_SetMatrix(kMatrixView, view);
    Graphics_SetMatrix(kMatrixProjection, unflipped);
    return;
  }
  camera->SetViewMat(view);
  camera->SetProjMat(projection);
  camera->Apply();
}

float FilterHost_TimeModulate(const EffectParam& p, float x, double seconds) {
  if (!(p.timePeriod > 0.0f) || std::fabs(x) <= 0.0f) return x;
  const double s = x > 0 ? 1.0 : -1.0;
  const double period = p.timePeriod / std::fabs(x);
  return static_cast<float>(std::fmod(seconds, period) / period * s);
}

void FilterHost_SetPair(int32_t uniform, float a, float b) {
  const float v[4] = {a, b, 0, 0};
  Shader_SetUniformF(uniform, 2, v);
}

void FilterHost_BindSampler(const EffectParam& p, int32_t stage, int32_t dims, int32_t texel, RValue* value) {
  // A sprite reference (or a number naming one); a reference of another kind, a layer's among
  // them, is refused with its report and binds nothing.
  if (RValue_Kind(value) == VALUE_REF && RefValue_TypeOf(value->v64) != kRefTypeSprite) {
    QnGetRefValue(value, 0, kRefTypeSprite, false);
    return;
  }
  const int32_t index = QnGetRef(value, 0, kRefTypeSprite, Sprite_Count(), nullptr, false, false);
  CSprite* sprite = Sprite_Exists(index) ? Sprite_Get(index) : nullptr;
  if (sprite == nullptr || sprite->kind == kSpriteKindVectorSwf || sprite->kind == kSpriteKindSkeleton ||
      sprite->kind == kSpriteKindVectorSvg)
    return;
  // Frame 0 is a texture page entry, or a texture id for sprites made at run time.
  const int64_t frame = sprite->GetTPE(0);
  int32_t id = -1;
  if (frame >= 0 && frame < GR_Texture_Count()) {
    id = static_cast<int32_t>(frame);
  } else if (const uint8_t* entry = GR_Texture_EntryFromValue(frame)) {
    id = GR_Texture_EntryTexture(entry);
  }
  GR_Texture* texture = nullptr;
  if (id >= 0 && GR_Texture_EnsureLoaded(id, true, false, false, true)) texture = GR_Texture_Get(id, true, false, false, true);
  if (texture == nullptr || stage < 0) return;
  GR_D3D_SetTexture(stage, texture->device_texture);
  const float w = static_cast<float>(sprite->width), h = static_cast<float>(sprite->height);
  FilterHost_SetPair(dims, w > 0 ? w : 0, h > 0 ? h : 0);
  FilterHost_SetPair(texel, w > 0 ? 1.0f / w : 0, h > 0 ? 1.0f / h : 0);
  g_RenderStateManager.SetSamplerState(stage, kSS_AddressU, p.repeat ? 0 : 1);
  g_RenderStateManager.SetSamplerState(stage, kSS_AddressV, p.repeat ? 0 : 1);
  g_RenderStateManager.SetSamplerState(stage, 0, p.filter ? 1 : 0);
  g_RenderStateManager.SetSamplerState(stage, 1, p.filter ? 1 : 0);
}

}  // namespace

void FilterHost::ResolveUniforms() {
  const CShader* s = Shader_Get(shader);
  if (s == nullptr || info == nullptr) return;
  const size_t n = info->params.size();
  paramHandles.assign(n, -1);
  dimensionHandles.assign(n, -1);
  texelHandles.assign(n, -1);
  for (size_t i = 0; i < n; ++i) {
    const EffectParam& p = info->params[i];
    if (p.kind == kEffectParamSampler) {
      paramHandles[i] = Shader_GetSamplerIndex(s, p.name.c_str());
      dimensionHandles[i] = Shader_GetUniformIndex(s, (p.name + "Dimensions").c_str());
      texelHandles[i] = Shader_GetUniformIndex(s, (p.name + "TexelSize").c_str());
    } else {
      paramHandles[i] = Shader_GetUniformIndex(s, p.name.c_str());
    }
  }
}

void FilterHost::LayerBegin() {
  if (!FilterHost_InDrawEvent() || !FilterHost_SingleLayer(this) || capture.target >= 0) return;
  int32_t w = 0, h = 0;
  FilterHost_TargetSize(&w, &h);
  const int32_t surface = g_EffectsManager.AcquireTempSurface(w, h);
  // No surface (minimised, too large): the layer is drawn unfiltered and nothing is pushed.
  if (surface < 0) return;
  VertexBuilder_Flush();
  Graphics_GetMatrix(kMatrixWorld, savedWorld);
  Graphics_GetMatrix(kMatrixView, savedView);
  float projection[16];
  Graphics_GetMatrix(kMatrixProjection, projection);
  Matrix_Multiply(savedProjection, projection, kFilterFlipY);
  if (!GR_Surface_SetTarget(0, surface, -1)) {
    g_EffectsManager.ReleaseTempSurface(surface);
    return;
  }
  capture.surface = surface;
  capture.target = surface;
  Draw_ClearAlpha(0, 0.0f);
  Graphics_SetMatrix(kMatrixWorld, savedWorld);
  FilterHost_CameraTakes(CCameraManager::GetActiveCamera(), savedView, savedProjection);
  g_RenderStateManager.PushStates();
  RenderStateManager& rs = g_RenderStateManager;
  if (rs.GetRenderState(kRS_SeparateAlphaBlendEnable) == 0 && rs.GetRenderState(kRS_SrcBlend) == kBlendSrcAlpha &&
      rs.GetRenderState(kRS_DestBlend) == kBlendInvSrcAlpha) {
    // Coverage accumulates in alpha while colour stays premultiplied in the cleared surface.
    rs.SetRenderState(kRS_SeparateAlphaBlendEnable, 1);
    rs.SetRenderState(kRS_SrcBlendAlpha, kBlendInvDestAlpha);
    rs.SetRenderState(kRS_DestBlendAlpha, kBlendOne);
  }
}

void FilterHost::SendParameters() {
  if (info == nullptr || paramHandles.size() != info->params.size()) return;
  const double seconds = static_cast<double>(elapsed) / kMicrosPerSecond;
  for (size_t i = 0; i < info->params.size(); ++i) {
    const EffectParam& p = info->params[i];
    RValue* v = QnObjectBase_FindMemberByName(this, p.name.c_str());
    if (v == nullptr || RValue_Kind(v) == VALUE_UNSET) continue;
    if (RValue_Kind(v) == VALUE_ARRAY && v->pRefArray != nullptr) {
      if (p.kind == kEffectParamSampler) continue;
      const int32_t n = v->pRefArray->length;
      if (p.kind == kEffectParamFloat) {
        std::vector<float> values(n);
        for (int32_t k = 0; k < n; ++k)
          values[k] = FilterHost_TimeModulate(p, static_cast<float>(RValue_ToReal(&v->pRefArray->items[k])), seconds);
        Shader_SetUniformFArray(paramHandles[i], n, values.data());
      } else {
        std::vector<int32_t> values(n);
        for (int32_t k = 0; k < n; ++k) values[k] = RValue_ToInt32(&v->pRefArray->items[k]);
        Shader_SetUniformIArray(paramHandles[i], n, values.data());
      }
      continue;
    }
    if (p.kind == kEffectParamFloat) {
      const float one[4] = {FilterHost_TimeModulate(p, static_cast<float>(RValue_ToReal(v)), seconds), 0, 0, 0};
      Shader_SetUniformF(paramHandles[i], 1, one);
    } else if (p.kind == kEffectParamInt || p.kind == kEffectParamBool) {
      const int32_t one[4] = {RValue_ToInt32(v), 0, 0, 0};
      Shader_SetUniformI(paramHandles[i], 1, one);
    } else if (p.kind == kEffectParamSampler) {
      FilterHost_BindSampler(p, paramHandles[i], dimensionHandles[i], texelHandles[i], v);
    }
  }
}

void FilterHost::LayerEnd() {
  if (!FilterHost_InDrawEvent()) return;
  const int32_t target = GR_Surface_GetTarget();
  if (target < 0) return;
  VertexBuilder_Flush();
  const int32_t w = GR_Surface_GetWidth(target), h = GR_Surface_GetHeight(target);
  // Decided by what "layer_begin" did, not by the member now: a script may have changed it since.
  const int32_t captured = capture.target;
  int32_t temp = -1;
  if (captured < 0) {
    temp = g_EffectsManager.AcquireTempSurface(w, h);
    if (temp < 0) return;
  } else {
    capture.target = -1;
    g_RenderStateManager.PopStates(true);
    GR_Surface_ResetTarget();
    Graphics_SetMatrix(kMatrixWorld, savedWorld);
    FilterHost_CameraTakes(CCameraManager::GetDefaultCamera(), savedView, savedProjection);
    if (!GR_Surface_Exists(captured)) return;
  }
  CShader* savedShader = Shader_GetRequested();
  g_RenderStateManager.PushStates();
  float world[16], view[16], projection[16], identity[16];
  Graphics_GetMatrix(kMatrixWorld, world);
  Graphics_GetMatrix(kMatrixView, view);
  Graphics_GetMatrix(kMatrixProjection, projection);
  Matrix_Identity(identity);
  const float depth = GR_GetCurrentDepth();
  const CCamera* camera = CCameraManager::GetActiveCamera();
  const float camX = camera != nullptr ? camera->viewX : 0.0f, camY = camera != nullptr ? camera->viewY : 0.0f;
  int32_t scissor[4];
  memcpy(scissor, g_GraphicsFrame.deviceScissor, sizeof scissor);
  RenderStateManager& rs = g_RenderStateManager;
  // What the pass sets up from here is put back on every way out; a pass that fails part-way (a parameter
  // refused with a report that throws) gives its surfaces back too, so later frames draw as before.
  auto restore = [&] {
    rs.PopStates(true);
    GR_D3D_SetScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
    Shader_Set(savedShader);
    Shader_Apply();
    SetCurrentDepth(depth);
    Graphics_SetMatrices(world, view, projection);
  };
  const bool onTemp = captured < 0 && GR_Surface_SetTarget(0, temp, -1);
  if (captured < 0 && !onTemp) {
    // Without its temporary target the pass would draw the layer's target into itself and then
    // cover it with the untouched temporary surface: the layer is left as it was drawn.
    g_EffectsManager.ReleaseTempSurface(temp);
    restore();
    return;
  }
  try {
    Shader_Set(Shader_Get(shader));
    Shader_Apply();
    rs.SetRenderState(kRS_ZEnable, 0);
    rs.SetRenderState(kRS_ZWriteEnable, 0);
    rs.SetRenderState(kRS_AlphaBlendEnable, 0);
    rs.SetRenderState(kRS_ColorWriteEnable, 0xFFFFFFFFu);
    rs.SetRenderState(kRS_CullMode, 0);
    Graphics_SetMatrices(identity, identity, identity);
    const float seconds = static_cast<float>(static_cast<double>(elapsed) / kMicrosPerSecond);
    const float time[4] = {seconds, 0, 0, 0};
    Shader_SetUniformF(uniforms[kFilterVTime], 1, time);
    Shader_SetUniformF(uniforms[kFilterPTime], 1, time);
    FilterHost_SetPair(uniforms[kFilterDims], w > 0 ? w : 0, h > 0 ? h : 0);
    FilterHost_SetPair(uniforms[kFilterTexel], w > 0 ? 1.0f / w : 0, h > 0 ? 1.0f / h : 0);
    FilterHost_SetPair(uniforms[kFilterCam], camX, camY);
    const float premultiply[4] = {captured >= 0 ? 1.0f : 0.0f, 0, 0, 0};
    Shader_SetUniformF(uniforms[kFilterPremul], 1, premultiply);
    SendParameters();
  } catch (...) {
    if (captured >= 0) {
      GiveBackCapture();
    } else {
      if (onTemp) GR_Surface_ResetTarget();
      g_EffectsManager.ReleaseTempSurface(temp);
    }
    restore();
    throw;
  }
  if (captured >= 0) {
    rs.SetRenderState(kRS_AlphaBlendEnable, 1);
    rs.SetRenderState(kRS_SeparateAlphaBlendEnable, 0);
    rs.SetRenderState(kRS_SrcBlend, kBlendOne);
    rs.SetRenderState(kRS_DestBlend, kBlendInvSrcAlpha);
  }
  SetCurrentDepth(0.0f);
  FilterHost_ScissorToView();
  const float sx = 2.0f / static_cast<float>(w), sy = -2.0f / static_cast<float>(h);
  GR_Surface_DrawExt(captured >= 0 ? captured : target, -1.0f, 1.0f, sx, sy, 0.0f, kFilterWhite, 1.0f);
  VertexBuilder_Flush();
  if (captured >= 0) {
    GiveBackCapture();
  } else {
    if (onTemp) GR_Surface_ResetTarget();
    int32_t viewport[4];
    Graphics_GetViewport(viewport);
    Graphics_SetViewport(0, 0, w, h);
    Graphics_SetMatrices(identity, identity, identity);
    Shader_Set(nullptr);
    Shader_Apply();
    GR_Surface_DrawExt(temp, -1.0f, 1.0f, sx, sy, 0.0f, kFilterWhite, 1.0f);
    VertexBuilder_Flush();
    g_EffectsManager.ReleaseTempSurface(temp);
    Graphics_SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  }
  restore();
}

QnObjectBase* FilterHost_Create(int32_t shader, const EffectInfo* info) {
  const CShader* s = Shader_Get(shader);
  if (s == nullptr) return nullptr;
  auto* host = new FilterHost();
  // Popped however the host's making ends: a refused member unwinds through here.
  const GCRootScope rootHost(host);
  host->SetupNativeClass(&g_FilterHostPrototype, "FilterHost", "FilterHostPrototype", nullptr, 0);
  FilterHost_AddMember(host, "cleanup", FilterHost_Cleanup, 0);
  FilterHost_AddMember(host, "step", FilterHost_Step, 0);
  FilterHost_AddMember(host, "layer_begin", FilterHost_LayerBeginFn, 1);
  FilterHost_AddMember(host, "layer_end", FilterHost_LayerEndFn, 1);
  FilterHost_AddMember(host, "room_start", FilterHost_Nothing, 0);
  FilterHost_AddMember(host, "room_end", FilterHost_Cleanup, 0);
  FilterHost_AddMember(host, "@@Dispose@@", FilterHost_Cleanup, 0);
  host->shader = shader;
  host->info = info;
  for (int32_t i = 0; i < kFilterUniformCount; ++i) host->uniforms[i] = Shader_GetUniformIndex(s, kFilterUniformNames[i]);
  host->ResolveUniforms();
  return host;
}

// ---- The pool of temporary surfaces ----------------------------------------------------------------

int32_t EffectsManager::AcquireTempSurface(int32_t width, int32_t height) {
  for (TempSurfaceEntry& e : tempSurfaces) {
    if (!e.inUse && e.width == width && e.height == height && GR_Surface_Exists(e.surface)) {
      e.inUse = true;
      return e.surface;
    }
  }
  // Minimised (size 0) or beyond the device: no surface, and the caller draws unfiltered.
  if (width <= 0 || height <= 0 || width > GR_D3D_GetMaxTextureSize() || height > GR_D3D_GetMaxTextureSize()) return -1;
  const int32_t surface = GR_Surface_Create(width, height, -1, kFilterSurfaceFormat);
  if (surface < 0 || !GR_Surface_Exists(surface)) return -1;
  TempSurfaceEntry e;
  e.width = width;
  e.height = height;
  e.surface = surface;
  e.inUse = true;
  tempSurfaces.push_back(e);
  return surface;
}

void EffectsManager::ReleaseTempSurface(int32_t surface) {
  for (TempSurfaceEntry& e : tempSurfaces) {
    if (e.surface != surface) continue;
    if (e.inUse) {
      e.inUse = false;
      e.lastRelease = frame;
    } else {
      g_DebugConsole->Output("Releasing temporary surface %d which is not in use\n", surface);
    }
  }
}

void EffectsManager::SweepTempSurfaces() {
  for (size_t i = 0; i < tempSurfaces.size();) {
    TempSurfaceEntry& e = tempSurfaces[i];
    if ((e.inUse || frame - e.lastRelease <= 1) && GR_Surface_Exists(e.surface)) {
      ++i;
      continue;
    }
    if (GR_Surface_Exists(e.surface)) GR_Surface_Free(e.surface, false);
    e = tempSurfaces.back();
    tempSurfaces.pop_back();
  }
}

void EffectsManager::FreeTempSurfaces() {
  for (TempSurfaceEntry& e : tempSurfaces)
    if (GR_Surface_Exists(e.surface)) GR_Surface_Free(e.surface, false);
  tempSurfaces.clear();
  tempSurfaces.shrink_to_fit();
}

// Effect_Manager: layer effects. Effect infos (from the FEDS chunk, a "<name>_info" global holding
// JSON, or made up from the name), the effect instances that scripts and layers hold, and the
// effects manager that attaches room layers' effects at game start and calls the hosts' "step",
// "room_start", "room_end", "layer_begin" and "layer_end" methods.
//
// Owns: the info map (infos live to the end of the run), the root instance that script effects
// are constructed on, the pool of temporary surfaces that filters share, the frame counter.
// Does not: run the filter pass itself (Effect_FilterHost), or store a layer's effect other than
// through Layer_SetFX.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Code/QnObject.h"

struct CLayer;
class CRoom;
class CInstance;

constexpr int32_t kObjectKindFilterHost = 21;
constexpr int32_t kObjectKindEffectInstance = 22;

constexpr int32_t kEffectKindNone = 0, kEffectKindFilter = 1, kEffectKindScript = 2;
constexpr int32_t kEffectParamNone = 0, kEffectParamFloat = 1, kEffectParamInt = 2, kEffectParamBool = 3,
                  kEffectParamSampler = 4;

// One parameter; value buffers hold elements x max(1, arraySize) values of the parameter's kind
// (empty when the info gave none).
struct EffectParam {
  std::string name;
  std::string displayName;
  float timePeriod = 0.0f;
  int32_t kind = kEffectParamNone;
  int32_t elements = 0;
  int32_t arraySize = 0;
  std::vector<float> defaultsF, minF, maxF;  // float, and int/bool read as numbers
  std::vector<std::string> defaultsS;        // sampler defaults: sprite names
  bool hasDefaults = false;
  bool repeat = false;
  bool filter = false;
  int32_t ValueCount() const { return elements * (arraySize > 0 ? arraySize : 1); }
};

struct EffectInfo {
  std::string name;
  bool hasName = false;
  std::string displayName;
  std::string shaderOrScript;
  bool hasShaderOrScript = false;
  int32_t kind = kEffectKindNone;
  std::vector<EffectParam> params;
};

// Fills a zeroed info from an info text. A text that does not parse reports "JSON parse error".
void EffectInfo_ParseJSON(EffectInfo* info, const char* text);

// The value a script or a layer holds: a host (filter host or script struct) and its info.
class EffectInstance : public QnObjectBase {
 public:
  RValue host;                 // object value, or unset
  const EffectInfo* info = nullptr;  // owned by the info map
  int32_t stepStamp = -1;

  EffectInstance(QnObjectBase* hostObject, const EffectInfo* effectInfo);
  bool MarkReachable(uint32_t* reached, int32_t bits) override;
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;
  void PreFree() override;

  QnObjectBase* Host() const;
  void GetParameterNames(RValue* result) const;
  RValue* GetParameter(const char* name);
  bool GetParameters(RValue* result);
  RValue* GetHostMember(const char* name);
  bool SetParameter(const char* name, const RValue* value);
  bool SetParameters(QnObjectBase* values);
  // count raw values of a kind: floats for kinds 1-3, sprite names for kind 4.
  void SetParameterRaw(const char* name, int32_t kind, int32_t count, const float* numbers,
                       const std::string* texts);
};

bool EffectInstance_IsValue(const RValue* value);
QnObjectBase* EffectInstance_GetHost(const RValue* value);
// Calls the host's member when it holds a method; the result is dropped.
void FilterHost_InvokeMethod(QnObjectBase* host, const char* method, int argc, RValue* args);

struct TempSurfaceEntry {
  int32_t width = 0, height = 0, surface = -1, lastRelease = -1;
  bool inUse = false;
};

class EffectsManager {
 public:
  std::unordered_map<std::string, EffectInfo*> infos;
  CInstance* rootInstance = nullptr;
  int32_t frame = 0;
  std::vector<TempSurfaceEntry> tempSurfaces;
  bool initialised = false;

  void Init();
  void Cleanup();
  void Step(CRoom* room);
  void CallLayerMethods(const char* method, CRoom* room, bool visibleOnly);
  EffectInfo* GetEffectInfo(const char* name);
  EffectInstance* CreateEffectInstance(const char* name);
  void SetupLayerFX(CRoom* room, CLayer* layer);
  // Replaces (and frees) an info of the same name; answers the info now listed. A refused insert
  // frees the new info and lists nothing.
  EffectInfo* InsertInfo(const char* name, std::unique_ptr<EffectInfo> info);
  // Forgets every info, the pool and the root instance: the state of a first start (a game's end).
  void Reset();

  int32_t AcquireTempSurface(int32_t width, int32_t height);
  void ReleaseTempSurface(int32_t surface);
  void SweepTempSurfaces();
  void FreeTempSurfaces();
};
extern EffectsManager g_EffectsManager;

// The FEDS chunk: its checker refuses counts, offsets and texts outside the image.
void Effects_RegisterChunkReaders();
struct GameFileView;
struct GameFileChunk;
bool Effects_CheckFEDS(const GameFileView& file, const GameFileChunk& chunk, std::string* why);
void Effects_LoadFEDS(uint8_t* payload, uint32_t size, uint8_t* image);

// A filter host on a shader (Effect_FilterHost.cpp); null when the shader does not exist.
QnObjectBase* FilterHost_Create(int32_t shader, const EffectInfo* info);

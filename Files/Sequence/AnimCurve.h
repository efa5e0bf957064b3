// AnimCurve: animation curves (named lists of channels, each a list of points joined linearly,
// by Bezier segments or by a centripetal Catmull-Rom spline), the table of curve assets, the two
// stored curve formats and the script structs "AnimationCurve", "AnimationCurveChannel" and
// "CurvePoint".
//
// Owns: the curve table (slots are collector roots), each channel's sample cache, the shared
// Catmull-Rom working list. Curves own their names and channel arrays, channels their names,
// point arrays and samples; channels and points themselves are collected objects.
// Does not: turn channels into timed samples for sequence tracks (parameter tracks do that).
// Threads: main thread only; sampling is not re-entrant (one working list).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Sequence/Sequence.h"

struct GameFileView;
struct GameFileChunk;

constexpr int32_t kObjectKindAnimCurve = 11;
constexpr int32_t kObjectKindAnimCurveChannel = 12;
constexpr int32_t kObjectKindCurvePoint = 13;

constexpr int32_t kAnimCurveTypeLinear = 0;
constexpr int32_t kAnimCurveTypeCatmullRom = 1;
constexpr int32_t kAnimCurveTypeBezier = 2;
constexpr int32_t kAnimCurveDefaultIterations = 16;

class CCurvePoint : public CSequenceBaseClass {
 public:
  CCurvePoint();
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;

  float posx = 0, value = 0;
  // Handles are offsets from the point: "out" shapes the segment leaving it, "in" the one arriving.
  float inX = 0, inY = 0, outX = 0, outY = 0;
};

struct CurveSample {
  float x, y;
};

class CAnimCurveChannel : public CSequenceBaseClass {
 public:
  CAnimCurveChannel();
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;
  bool MarkReachable(uint32_t* reached, int32_t bits) override;
  void UpdateChangeStamp() override;

  std::string name;
  bool hasName = false;
  int32_t type = kAnimCurveTypeLinear;
  int32_t iterations = kAnimCurveDefaultIterations;
  std::vector<CCurvePoint*> points;
  // The sampled polyline; keeps its capacity across rebuilds so steady evaluation allocates nothing.
  std::vector<CurveSample> samples;
  int32_t updateStamp = 0;

  float Evaluate(float x);
  bool PointsChanged();
  void RebuildSamples();
  CurveSample& AppendSample();
};

class CAnimCurve : public CSequenceBaseClass {
 public:
  CAnimCurve();
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;
  void PreFree() override;
  bool MarkReachable(uint32_t* reached, int32_t bits) override;
  void UpdateChangeStamp() override;

  int32_t index = -1;
  std::string name;
  bool hasName = false;
  std::vector<CAnimCurveChannel*> channels;
  bool fromGameFile = false;
};

class CAnimCurveManager {
 public:
  static CAnimCurve* GetCurve(int32_t index);
  static CAnimCurve* CreateCurve();
  static void Remove(CAnimCurve* curve);
  static bool Contains(const CAnimCurve* curve);
  static int32_t SlotCount();
  static int32_t LiveCount();
};

bool AnimCurve_Exists(int32_t index);
// The curve's name; null outside the table, for an empty slot or an unnamed curve.
const char* AnimCurve_GetName(int32_t index);
int32_t AnimCurve_Find(const char* name);
void AnimCurve_GetIds(std::vector<int32_t>* list);

// The ACRV reader (the chunk is vouched for by AnimCurve_CheckACRV before it runs).
void AnimCurve_LoadACRV(uint8_t* payload, uint32_t size, uint8_t* image);
bool AnimCurve_CheckACRV(const GameFileView& file, const GameFileChunk& chunk, std::string* why);
// Reads one embedded curve record at *at inside an image of `size` bytes and moves *at past it.
// Null (and *at unchanged) when the record does not fit the image.
CAnimCurve* AnimCurve_LoadEmbedded(const uint8_t* image, uint32_t size, uint64_t* at, bool registerInTable);
void AnimCurve_RegisterChunkReaders();
// Empties the table: every curve leaves its slot and its collector root.
void AnimCurve_Shutdown();

// Script structs: a value holding the object, or null when the value is not of that kind.
CAnimCurve* AnimCurve_FromValue(const RValue* v);
CAnimCurveChannel* AnimCurveChannel_FromValue(const RValue* v);
CCurvePoint* CurvePoint_FromValue(const RValue* v);
// Gives a new curve, channel or point its script struct (class, shared prototype, properties).
void AnimCurve_SetupStruct(QnObjectBase* object);

// Sprite_NineSlice: a sprite's nine-slice settings, the script struct "NineSlice": four insets
// that cut each frame into a 3 x 3 grid whose corners keep their size while the edges and the
// centre stretch, repeat, mirror, show once or hide. Also the drawing through the grid and the
// mesh cache of the tiled modes.
//
// Owns: the settings and the cached mesh of the last tiled draw.
// Does not: keep itself alive: sprites hold it through their collector proxy, scripts through
// values; the collector frees it when nothing does.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/QnObject.h"

class CSprite;

constexpr int32_t kObjectKindNineSlice = 20;

constexpr int32_t kNineSliceStretch = 0;
constexpr int32_t kNineSliceRepeat = 1;
constexpr int32_t kNineSliceMirror = 2;
constexpr int32_t kNineSliceBlank = 3;
constexpr int32_t kNineSliceHide = 4;
constexpr int32_t kNineSliceModeCount = 5;
// Tile-mode slots: left edge, top edge, right edge, bottom edge, centre.
constexpr int32_t kNineSliceSlotLeft = 0;
constexpr int32_t kNineSliceSlotTop = 1;
constexpr int32_t kNineSliceSlotRight = 2;
constexpr int32_t kNineSliceSlotBottom = 3;
constexpr int32_t kNineSliceSlotCentre = 4;

// Forgets the shared "NineSlicePrototype": the end of a run frees it with the other roots, so the
// next settings object makes and roots a fresh one.
void NineSlice_ForgetPrototype();

class CNineSliceData : public QnObjectBase {
 public:
  CNineSliceData();
  ~CNineSliceData() override = default;
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;

  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool enabled = false;
  int32_t tileMode[kNineSliceModeCount] = {};

  // Mesh cache of the tiled path.
  bool meshDirty = true;
  float cachedWidth = 0.0f;
  float cachedHeight = 0.0f;
  int32_t cachedSprite = 0;
  int32_t cachedFrame = 0;
  float cachedOriginX = 0.0f;
  float cachedOriginY = 0.0f;
  int32_t meshBuilds = 0;  // how often the mesh was rebuilt (the cache's own bookkeeping)
  std::vector<float> positions;  // x, y per vertex
  std::vector<float> uvs;        // u, v per vertex

  // A mode as drawing and collision use it: values outside 0..4 (possible through the indexed
  // setter) act as stretch.
  int32_t Mode(int32_t slot) const;
  void CopySettingsFrom(const CNineSliceData& other);

  // Draws one frame of the sprite through the grid at the signed size.
  void Draw(float x, float y, float w, float h, float angle, uint32_t colour, float alpha, int32_t frame,
            const CSprite* sprite, bool ignoreOrigin);

 private:
  void BuildTiledMesh(float w, float h, int32_t frame, const CSprite* sprite);
  void DrawMesh(float x, float y, float angle, uint32_t colour, float alpha, const CSprite* sprite, bool ignoreOrigin);
};

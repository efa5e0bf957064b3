// Skeleton: the per-instance pose and animation state of a skeleton sprite.
//
// LEAST FORM that later work extends. Only what the instance record needs: making and freeing a
// record from a sprite's skeleton data, its current animation frame (the record's first field)
// and the animation length in frames. Posing, bounding boxes and the shape tests come with the
// skeleton runtime.
// Threads: main thread only.
#pragma once

#include <cstdint>

struct CSprite;

struct CSkeletonData {
  float animationFrames = 0.0f;  // length of the default animation's track 0, in frames
};

struct CSkeletonInstance {
  float frame = 0.0f;  // current animation frame; the instance rescales it with image_index
  const CSkeletonData* data = nullptr;

  explicit CSkeletonInstance(const CSkeletonData* skeletonData) : data(skeletonData) {}
  // The animation length of a track in frames.
  float GetTrackFrame(const CSprite* sprite, int32_t track) const;
};

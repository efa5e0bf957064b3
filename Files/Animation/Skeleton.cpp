// Skeleton: least form of the skeleton animation state (see the header).
#include "Files/Animation/Skeleton.h"

float CSkeletonInstance::GetTrackFrame(const CSprite*, int32_t) const {
  return data != nullptr ? data->animationFrames : 0.0f;
}

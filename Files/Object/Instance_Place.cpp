// Instance_Place: whether an instance placed somewhere would meet others, for the motion
// commands and the motion planners.
//
// LEAST FORM that the collision work extends: instances meet when their boxes overlap (right and
// bottom edges exclusive; a box of no width or height meets nothing). The box comes from the
// instance's mask or sprite (origin and size, scaled, not rotated) at the place tested; an
// instance without one uses the box its record holds, moved with it. The collision tree query,
// rotated boxes, precise masks and the integer-box option replace this.
// Threads: main thread only.
#include <algorithm>

#include "Files/Code/ObjectTable.h"
#include "Files/Object/Instance.h"
#include "Files/Object/ObjectInstanceList.h"
#include "Files/Room/Room.h"
#include "Files/Sprite/Sprite.h"

namespace {

struct PlaceBox {
  float left, top, right, bottom;
};

// The instance's box were it standing at (px, py).
PlaceBox Place_BoxAt(const CInstance* i, float px, float py) {
  const CSprite* sprite = Sprite_Get(i->mask_index >= 0 ? i->mask_index : i->sprite_index);
  if (sprite != nullptr && sprite->width > 0 && sprite->height > 0) {
    const float l = px - sprite->originX * i->image_xscale;
    const float t = py - sprite->originY * i->image_yscale;
    const float r = l + sprite->width * i->image_xscale;
    const float b = t + sprite->height * i->image_yscale;
    return {std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
  }
  const float dx = px - i->x;
  const float dy = py - i->y;
  return {i->bbox_left + dx, i->bbox_top + dy, i->bbox_right + dx, i->bbox_bottom + dy};
}

bool Place_BoxesMeet(const PlaceBox& a, const PlaceBox& b) {
  if (a.right <= a.left || a.bottom <= a.top || b.right <= b.left || b.bottom <= b.top) return false;
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Whether self at (px, py) meets a live instance of the target other than itself; `solidOnly`
// keeps to solid instances of self's collision space.
bool Place_Meets(CInstance* self, float px, float py, int32_t target, bool solidOnly) {
  const PlaceBox box = Place_BoxAt(self, px, py);
  for (WithIterator it(target, self, self, false); QnObjectBase* o = it.Current(); it.Advance()) {
    if (o->objectKind != OBJECT_KIND_INSTANCE) continue;
    auto* other = static_cast<CInstance*>(o);
    if (other == self || !other->IsLive()) continue;
    if (solidOnly && ((other->instFlags & kInstanceSolid) == 0 || other->GetCollisionSpace() != self->GetCollisionSpace()))
      continue;
    if (Place_BoxesMeet(box, Place_BoxAt(other, other->x, other->y))) return true;
  }
  return false;
}

}  // namespace

bool CInstance::PlaceFree(float px, float py) { return !Place_Meets(this, px, py, kTargetAll, true); }

bool CInstance::PlaceEmpty(float px, float py, int32_t target) { return !Place_Meets(this, px, py, target, false); }

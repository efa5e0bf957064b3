// SkAnimation: timelines, animations, mix times and the animation state that plays, mixes and
// reports animations per track (see SkRuntime.h).
//
// Mixing: while an entry mixes from an older one, the older one is applied first at full weight
// from the setup pose, then the newer one blends over it by the mix fraction. Properties that only
// one side keys fade between the setup pose and that side instead, so nothing jumps when the mix
// ends. Attachment, draw-order and event keys of an entry that is mixing out are not applied.
// The notification queue is drained after every update and apply; a listener may change the
// state while it runs (entries it ends are recycled only after the outermost drain).
#include <cfloat>
#include <cmath>

#include "Files/Animation/Runtime/SkRuntime.h"

namespace {

// Brings an angle into [-180, 180) by taking off whole turns. The cast truncates toward zero, so
// the 16384 offset keeps its operand positive and makes it act as a floor for negative angles too.
// With r = 350 the cast gives 16383, one turn comes off and -10 is left; r = -190 gives 16385 and
// becomes 170; r = 180 becomes -180. It holds only while r stays within about 16384 turns of zero.
float SkAnim_WrapAngle(float r) {
  return r - static_cast<float>(16384 - static_cast<int32_t>(16384.499999999996 - r / 360.0f)) * 360.0f;
}

// Index of the last key at or before the time (the caller knows time >= times[0]).
size_t SkAnim_KeyAt(const SkVec<float>& times, float time) {
  // Binary search that keeps times[lo] <= time, with hi either one past the end or at a key later
  // than the time. Among keys with equal times the last one wins: for times 0, 1, 1, 2 and time 1
  // the result is 2. The array must be sorted and not empty.
  size_t lo = 0, hi = times.size();
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    if (times[mid] <= time) lo = mid;
    else hi = mid;
  }
  return lo;
}

// The interpolated values of a numeric timeline at the time (n values).
void SkAnim_Values(const SkTimeline* t, float time, float* out) {
  const size_t n = static_cast<size_t>(t->valuesPerKey);
  const size_t last = t->times.size() - 1;
  // From the last key on its value is held. This return also guarantees that key i + 1 exists in
  // the interpolation below.
  if (time >= t->times[last]) {
    for (size_t k = 0; k < n; ++k) out[k] = t->values[last * n + k];
    return;
  }
  const size_t i = SkAnim_KeyAt(t->times, time);
  const float span = t->times[i + 1] - t->times[i];
  // curves[i] shapes the stretch from key i to key i + 1. The span test avoids a division by zero.
  const float percent = t->curves[i].Percent(span > 0 ? (time - t->times[i]) / span : 0.0f);
  for (size_t k = 0; k < n; ++k) {
    const float a = t->values[i * n + k], b = t->values[(i + 1) * n + k];
    // Rotation takes the short way round: from 170 to -170 the raw difference is -340, which wraps
    // to 20, so halfway gives 180 and not 0. The result itself isn't wrapped and can leave the
    // ±180 range.
    const float delta = t->type == kSkTimelineRotate ? SkAnim_WrapAngle(b - a) : b - a;
    out[k] = a + delta * percent;
  }
}

// Applies a rotate, translate, scale or shear timeline to its target bone. Rotate, translate and
// shear keys are offsets added to the setup pose, while scale keys are factors multiplied with the
// setup scale. Setup blending starts from the setup pose and ignores the bone's present value, add
// puts the weighted change on top of it, and the other modes move the present value toward the
// keyed one by alpha.
void SkAnim_Bone(const SkTimeline* t, SkSkeleton* skeleton, float time, float alpha, SkMixBlend blend) {
  SkBone* bone = skeleton->bones[static_cast<size_t>(t->target)];
  const SkBoneData* d = bone->data;
  if (time < t->times[0]) {
    // Before the first key there is no keyed value. Setup returns the bone to its setup pose at
    // once, first moves it there by alpha, and the other modes leave what earlier tracks wrote.
    if (blend != kSkBlendSetup && blend != kSkBlendFirst) return;
    const float a = blend == kSkBlendSetup ? 1.0f : alpha;
    switch (t->type) {
      case kSkTimelineRotate: bone->rotation += (d->rotation - bone->rotation) * a; break;
      case kSkTimelineTranslate: bone->x += (d->x - bone->x) * a; bone->y += (d->y - bone->y) * a; break;
      case kSkTimelineScale: bone->scaleX += (d->scaleX - bone->scaleX) * a; bone->scaleY += (d->scaleY - bone->scaleY) * a; break;
      default: bone->shearX += (d->shearX - bone->shearX) * a; bone->shearY += (d->shearY - bone->shearY) * a; break;
    }
    return;
  }
  float v[2] = {0, 0};
  SkAnim_Values(t, time, v);
  switch (t->type) {
    case kSkTimelineRotate:
      if (blend == kSkBlendSetup) bone->rotation = d->rotation + v[0] * alpha;
      else if (blend == kSkBlendAdd) bone->rotation += v[0] * alpha;
      else bone->rotation += SkAnim_WrapAngle(v[0] + d->rotation - bone->rotation) * alpha;
      break;
    case kSkTimelineTranslate:
    case kSkTimelineShear: {
      float& px = t->type == kSkTimelineTranslate ? bone->x : bone->shearX;
      float& py = t->type == kSkTimelineTranslate ? bone->y : bone->shearY;
      const float sx = t->type == kSkTimelineTranslate ? d->x : d->shearX;
      const float sy = t->type == kSkTimelineTranslate ? d->y : d->shearY;
      if (blend == kSkBlendSetup) { px = sx + v[0] * alpha; py = sy + v[1] * alpha; }
      else if (blend == kSkBlendAdd) { px += v[0] * alpha; py += v[1] * alpha; }
      else { px += (sx + v[0] - px) * alpha; py += (sy + v[1] - py) * alpha; }
      break;
    }
    default: {
      const float x = v[0] * d->scaleX, y = v[1] * d->scaleY;
      if (blend == kSkBlendSetup) { bone->scaleX = d->scaleX + (x - d->scaleX) * alpha; bone->scaleY = d->scaleY + (y - d->scaleY) * alpha; }
      else if (blend == kSkBlendAdd) { bone->scaleX += (x - d->scaleX) * alpha; bone->scaleY += (y - d->scaleY) * alpha; }
      else { bone->scaleX += (x - bone->scaleX) * alpha; bone->scaleY += (y - bone->scaleY) * alpha; }
      break;
    }
  }
}

void SkAnim_Colour(const SkTimeline* t, SkSkeleton* skeleton, float time, float alpha, SkMixBlend blend) {
  SkSlot* slot = skeleton->slots[static_cast<size_t>(t->target)];
  const SkSlotData* d = slot->data;
  const bool two = t->type == kSkTimelineTwoColor;
  // Starts as the setup colours, so before the first key the mix below heads for the setup pose.
  // The array has room for seven floats, which is the most that valuesPerKey may be for a colour
  // timeline.
  float v[7] = {d->color.r, d->color.g, d->color.b, d->color.a, d->darkColor.r, d->darkColor.g, d->darkColor.b};
  if (time >= t->times[0]) SkAnim_Values(t, time, v);
  else if (blend != kSkBlendSetup && blend != kSkBlendFirst) return;
  const float a = time < t->times[0] && blend == kSkBlendSetup ? 1.0f : alpha;
  // Add has no case of its own for colours: like replace, it moves the channel toward the target.
  auto mix = [&](float& c, float target, float setup) {
    if (blend == kSkBlendSetup) c = setup + (target - setup) * a;
    else c += (target - c) * a;
  };
  mix(slot->color.r, v[0], d->color.r);
  mix(slot->color.g, v[1], d->color.g);
  mix(slot->color.b, v[2], d->color.b);
  mix(slot->color.a, v[3], d->color.a);
  if (two) {
    mix(slot->darkColor.r, v[4], d->darkColor.r);
    mix(slot->darkColor.g, v[5], d->darkColor.g);
    mix(slot->darkColor.b, v[6], d->darkColor.b);
  }
}

// Attachments can't be interpolated, so there is no alpha: the key at or before the time applies
// in full. A key whose hasName is false empties the slot.
void SkAnim_Attachment(const SkTimeline* t, SkSkeleton* skeleton, float time, SkMixBlend blend) {
  SkSlot* slot = skeleton->slots[static_cast<size_t>(t->target)];
  const SkSlotData* d = slot->data;
  if (time < t->times[0]) {
    // Before the first key, setup and first put back the attachment named in the slot's setup
    // data, or none if that name is empty. Other modes keep what a lower track chose.
    if (blend == kSkBlendSetup || blend == kSkBlendFirst) {
      slot->SetAttachment(d->attachmentName.empty() ? nullptr : skeleton->GetAttachment(d->index, d->attachmentName.c_str()));
    }
    return;
  }
  const size_t i = SkAnim_KeyAt(t->times, time);
  slot->SetAttachment(t->hasName[i] ? skeleton->GetAttachment(d->index, t->names[i].c_str()) : nullptr);
}

void SkAnim_Deform(const SkTimeline* t, SkSkeleton* skeleton, float time, float alpha, SkMixBlend blend) {
  SkSlot* slot = skeleton->slots[static_cast<size_t>(t->target)];
  // The offsets fit the vertices of one attachment only, so nothing is applied while the slot
  // shows another.
  if (slot->attachment != t->attachment) return;
  const SkVertexAttachment* va = t->attachment;
  const size_t n = t->deforms.empty() ? 0 : t->deforms[0].size();
  const bool weighted = !va->bones.empty();
  // For weighted attachments the deform values are offsets, with 0 as the setup shape; for
  // unweighted ones they are the vertex coordinates themselves. Every blend below depends on this
  // difference.
  auto setup = [&](size_t k) { return weighted ? 0.0f : va->vertices[k]; };
  // An empty or differently sized deform is refilled with the setup shape, so that modes which
  // blend from the present values start from a valid pose. Each key must hold as many floats as
  // the first one, since n is taken from there.
  if (slot->deform.size() != n) {
    slot->deform.resize(n);
    for (size_t k = 0; k < n; ++k) slot->deform[k] = setup(k);
  }
  float* out = slot->deform.data();
  if (time < t->times[0]) {
    // An empty deform stands for the setup shape, so clearing is enough here. The out pointer must
    // not be used after this.
    if (blend == kSkBlendSetup) slot->deform.clear();
    else if (blend == kSkBlendFirst) for (size_t k = 0; k < n; ++k) out[k] += (setup(k) - out[k]) * alpha;
    return;
  }
  const size_t last = t->times.size() - 1;
  // From the last key on, both indices stay on it and percent stays 0, so the loop below yields
  // that key unchanged without reading past the end.
  size_t i = last, j = last;
  float percent = 0;
  if (time < t->times[last]) {
    i = SkAnim_KeyAt(t->times, time);
    j = i + 1;
    const float span = t->times[j] - t->times[i];
    percent = t->curves[i].Percent(span > 0 ? (time - t->times[i]) / span : 0.0f);
  }
  const float* a = t->deforms[i].data();
  const float* b = t->deforms[j].data();
  for (size_t k = 0; k < n; ++k) {
    const float v = a[k] + (b[k] - a[k]) * percent;
    // For an unweighted coordinate with setup 10, key 14 and alpha 0.5, setup blending writes 12
    // and add raises the present value by 2.
    if (blend == kSkBlendSetup) out[k] = setup(k) + (v - setup(k)) * alpha;
    else if (blend == kSkBlendAdd) out[k] += (weighted ? v : v - setup(k)) * alpha;
    else out[k] += (v - out[k]) * alpha;
  }
}

void SkAnim_DrawOrder(const SkTimeline* t, SkSkeleton* skeleton, float time, SkMixBlend blend) {
  if (time < t->times[0]) {
    if (blend == kSkBlendSetup || blend == kSkBlendFirst) skeleton->drawOrder = skeleton->slots;
    return;
  }
  const SkVec<int32_t>& order = t->drawOrders[SkAnim_KeyAt(t->times, time)];
  // An empty order is a key that goes back to the setup order.
  if (order.empty()) {
    skeleton->drawOrder = skeleton->slots;
    return;
  }
  // order[k] is the index in slots of the slot drawn at place k, so 2, 0, 1 puts the third slot
  // first. The indices refer to the setup order and not to the present drawOrder, so repeated
  // applies give the same result.
  for (size_t k = 0; k < order.size() && k < skeleton->drawOrder.size(); ++k) {
    skeleton->drawOrder[k] = skeleton->slots[static_cast<size_t>(order[k])];
  }
}

// Collects the events after lastTime up to and including time, so that successive calls fire each
// key once. When lastTime is greater than time the animation has looped: with keys at 0.2 and 0.8,
// going from 0.7 to 0.3 gives 0.8 and then 0.2. QueueEvents depends on this order, the old loop's
// events before the new one's.
void SkAnim_Events(const SkTimeline* t, float lastTime, float time, SkVec<const SkEvent*>* events) {
  if (events == nullptr || t->times.empty()) return;
  const size_t count = t->times.size();
  if (lastTime > time) {
    // Wrapped: the rest of the loop, then its start.
    SkAnim_Events(t, lastTime, FLT_MAX, events);
    // A value below zero lets a key at time 0 fire in the new loop.
    lastTime = -1.0f;
  } else if (lastTime >= t->times[count - 1]) {
    return;
  }
  if (time < t->times[0]) return;
  size_t frame = 0;
  if (lastTime >= t->times[0]) {
    frame = SkAnim_KeyAt(t->times, lastTime) + 1;
    // Keys at the same time as lastTime have fired already.
  }
  for (; frame < count && time >= t->times[frame]; ++frame) events->push_back(t->events[frame]);
}

// Tells whether the animation keys the same property of the same target. Colour and two-colour
// timelines count as one property because both write the slot's main colour. Apply and
// ApplyMixingFrom use this to choose between blending and fading.
bool SkAnim_HasTimeline(const SkAnimation* a, SkTimelineType type, int32_t target) {
  if (a == nullptr) return false;
  for (const SkTimeline* t : a->timelines) {
    if (t->target != target) continue;
    if (t->type == type || (type == kSkTimelineColor && t->type == kSkTimelineTwoColor) ||
        (type == kSkTimelineTwoColor && t->type == kSkTimelineColor)) {
      return true;
    }
  }
  return false;
}

// Separates the timelines that can be blended by a weight, deform included, from those that switch
// in steps or fire events.
bool SkAnim_IsNumeric(SkTimelineType type) {
  return type != kSkTimelineAttachment && type != kSkTimelineEvent && type != kSkTimelineDrawOrder;
}

SkAnimation g_SkEmptyAnimation;

}  // namespace

// ---- curves and timelines ---------------------------------------------------------------------

float SkCurve::Percent(float t) const {
  // Kind 1 is stepped and holds the earlier key until the next one; kinds other than 1 and 2 are
  // linear.
  if (kind == 1) return 0.0f;
  if (kind != 2) return t;
  auto bez = [](float s, float p1, float p2) {
    const float u = 1.0f - s;
    return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
  };
  float lo = 0.0f, hi = 1.0f, s = t;
  // Finds by bisection the curve parameter whose x equals t, then returns y there. Each round
  // halves the interval, so 24 rounds come down to about float precision. x must rise with s,
  // which holds for cx1 and cx2 within 0 to 1. With control points (0, 0) and (1, 0), t = 0.5
  // gives s = 0.5 and a result of 0.125.
  for (int k = 0; k < 24; ++k) {
    s = (lo + hi) * 0.5f;
    if (bez(s, cx1, cx2) < t) lo = s;
    else hi = s;
  }
  return bez(s, cy1, cy2);
}

// The timeline owns its events. Queued notes and listeners get plain pointers to them, so the
// animation must outlive any note not yet delivered.
SkTimeline::~SkTimeline() {
  for (SkEvent* e : events) Sk_Delete(e);
}

void SkTimeline::Apply(SkSkeleton* skeleton, float lastTime, float time, SkVec<const SkEvent*>* firedEvents, float alpha,
                       SkMixBlend blend, bool mixingOut) const {
  // The helpers read times[0] without a check, so an empty timeline must stop here.
  if (times.empty()) return;
  switch (type) {
    case kSkTimelineRotate:
    case kSkTimelineTranslate:
    case kSkTimelineScale:
    case kSkTimelineShear: SkAnim_Bone(this, skeleton, time, alpha, blend); break;
    case kSkTimelineColor:
    case kSkTimelineTwoColor: SkAnim_Colour(this, skeleton, time, alpha, blend); break;
    case kSkTimelineDeform: SkAnim_Deform(this, skeleton, time, alpha, blend); break;
    case kSkTimelineAttachment: if (!mixingOut) SkAnim_Attachment(this, skeleton, time, blend); break;
    case kSkTimelineDrawOrder: if (!mixingOut) SkAnim_DrawOrder(this, skeleton, time, blend); break;
    // Events don't depend on mixingOut; a caller that wants none passes a null list, as
    // ApplyMixingFrom does.
    case kSkTimelineEvent: SkAnim_Events(this, lastTime, time, firedEvents); break;
  }
}

SkAnimation::~SkAnimation() {
  for (SkTimeline* t : timelines) Sk_Delete(t);
}

void SkAnimation::Apply(SkSkeleton* skeleton, float lastTime, float time, bool loop, SkVec<const SkEvent*>* events,
                        float alpha, SkMixBlend blend, bool mixingOut) const {
  if (loop && duration > 0) {
    time = std::fmod(time, duration);
    // A negative lastTime means nothing was applied yet and stays as it is, so a key at time 0
    // still fires. After wrapping, lastTime may exceed time, which is how SkAnim_Events recognises
    // a loop: with duration 1, going from 0.9 to 1.1 becomes 0.9 to 0.1.
    if (lastTime > 0) lastTime = std::fmod(lastTime, duration);
  }
  for (const SkTimeline* t : timelines) t->Apply(skeleton, lastTime, time, events, alpha, blend, mixingOut);
}

// Returns the same object on every call, so mix times can be set for it by pointer like for any
// other animation.
const SkAnimation* Sk_EmptyAnimation() {
  if (g_SkEmptyAnimation.name.empty()) g_SkEmptyAnimation.name = "<empty>";
  return &g_SkEmptyAnimation;
}

// ---- state data ---------------------------------------------------------------------------------

SkAnimationStateData* SkAnimationStateData_Create(SkSkeletonData* data) {
  SkAnimationStateData* d = Sk_New<SkAnimationStateData>();
  d->skeletonData = data;
  return d;
}
void SkAnimationStateData_Dispose(SkAnimationStateData* data) { Sk_Delete(data); }

// Mix times have a direction: from A to B is a different pair than from B to A. Setting a pair
// again overwrites it, so each pair is in the list once.
void SkAnimationStateData::SetMix(const SkAnimation* from, const SkAnimation* to, float duration) {
  for (Mix& m : mixes) {
    if (m.from == from && m.to == to) {
      m.duration = duration;
      return;
    }
  }
  mixes.push_back({from, to, duration});
}

bool SkAnimationStateData::SetMixByName(const char* from, const char* to, float duration) {
  const SkAnimation* a = skeletonData->FindAnimation(from);
  const SkAnimation* b = skeletonData->FindAnimation(to);
  // If either name is unknown the mix table stays unchanged.
  if (a == nullptr || b == nullptr) return false;
  SetMix(a, b, duration);
  return true;
}

// The default applies only to pairs that were not set; a pair set to 0 returns 0 and switches at
// once.
float SkAnimationStateData::GetMix(const SkAnimation* from, const SkAnimation* to) const {
  for (const Mix& m : mixes) {
    if (m.from == from && m.to == to) return m.duration;
  }
  return defaultMix;
}

// ---- track entries ------------------------------------------------------------------------------

float SkTrackEntry::AnimationTime() const {
  if (loop) {
    const float duration = animationEnd - animationStart;
    // fmod by zero would give NaN.
    if (duration == 0) return animationStart;
    return std::fmod(trackTime, duration) + animationStart;
  }
  const float t = trackTime + animationStart;
  return t < animationEnd ? t : animationEnd;
}

// ---- animation state ----------------------------------------------------------------------------

SkAnimationState* SkAnimationState_Create(SkAnimationStateData* data) {
  SkAnimationState* s = Sk_New<SkAnimationState>();
  s->data = data;
  return s;
}
void SkAnimationState_Dispose(SkAnimationState* state) { Sk_Delete(state); }

// Follows each track from its current entry down the mixingFrom links, reading the link before the
// entry is deleted. An entry must be in only one place, a track's chain, disposed or freeEntries,
// or it would be deleted twice.
SkAnimationState::~SkAnimationState() {
  for (SkTrackEntry* t : tracks) {
    for (SkTrackEntry* e = t; e != nullptr;) {
      SkTrackEntry* from = e->mixingFrom;
      Sk_Delete(e);
      e = from;
    }
  }
  for (SkTrackEntry* e : disposed) Sk_Delete(e);
  for (SkTrackEntry* e : freeEntries) Sk_Delete(e);
}

// Reuses a recycled entry if there is one, so a pointer kept after its dispose note may later
// refer to another animation.
SkTrackEntry* SkAnimationState::NewEntry(int32_t track, const SkAnimation* animation, bool loop, SkTrackEntry* last) {
  SkTrackEntry* e;
  if (!freeEntries.empty()) {
    e = freeEntries.back();
    freeEntries.pop_back();
    *e = SkTrackEntry();
  } else {
    e = Sk_New<SkTrackEntry>();
  }
  e->trackIndex = track;
  e->animation = animation;
  e->loop = loop;
  e->animationEnd = animation->duration;
  // The entry doesn't end by itself unless the caller lowers this.
  e->trackEnd = FLT_MAX;
  // On an empty track there is nothing to mix from, so the duration is 0.
  e->mixDuration = last != nullptr && last->animation != nullptr ? data->GetMix(last->animation, animation) : 0.0f;
  return e;
}

// The entry is only parked here, because queued notes still point to it. Drain moves it to
// freeEntries once they are delivered.
void SkAnimationState::DisposeEntry(SkTrackEntry* entry) {
  queue.push_back({kSkEventDispose, entry, nullptr});
  disposed.push_back(entry);
}

// Makes the entry current and links the previous one behind it as the one to mix from. It only
// queues notes, interrupt before start, and the caller has to drain. The track must already exist.
void SkAnimationState::SetCurrent(int32_t track, SkTrackEntry* current) {
  SkTrackEntry* from = tracks[static_cast<size_t>(track)];
  tracks[static_cast<size_t>(track)] = current;
  if (from != nullptr) {
    queue.push_back({kSkEventInterrupt, from, nullptr});
    current->mixingFrom = from;
    from->mixingTo = current;
    current->mixTime = 0;
  }
  queue.push_back({kSkEventStart, current, nullptr});
}

SkTrackEntry* SkAnimationState::SetAnimation(int32_t track, const SkAnimation* animation, bool loop) {
  if (track < 0 || animation == nullptr) return nullptr;
  if (static_cast<size_t>(track) >= tracks.size()) tracks.resize(static_cast<size_t>(track) + 1, nullptr);
  SkTrackEntry* current = tracks[static_cast<size_t>(track)];
  if (current != nullptr && current->nextTrackLast == -1) {
    // Never applied: it is replaced rather than mixed from.
    tracks[static_cast<size_t>(track)] = current->mixingFrom;
    queue.push_back({kSkEventInterrupt, current, nullptr});
    queue.push_back({kSkEventEnd, current, nullptr});
    // Unlinks the replaced entry, so the older one belongs to the track alone and becomes what the
    // new entry mixes from.
    current->mixingFrom = nullptr;
    DisposeEntry(current);
    current = tracks[static_cast<size_t>(track)];
    if (current != nullptr) current->mixingTo = nullptr;
  }
  SkTrackEntry* entry = NewEntry(track, animation, loop, current);
  SetCurrent(track, entry);
  // The listener runs before this returns, so it sees the entry before the caller can change its
  // fields.
  Drain();
  return entry;
}

// Fades a track out. The empty animation shares no property with the older entry, so
// ApplyMixingFrom fades everything that entry keys toward the setup pose. With trackEnd equal to
// the mix duration, Update removes the entry once the mix is over.
SkTrackEntry* SkAnimationState::SetEmptyAnimation(int32_t track, float mixDuration) {
  SkTrackEntry* e = SetAnimation(track, Sk_EmptyAnimation(), false);
  if (e != nullptr) {
    e->mixDuration = mixDuration;
    e->trackEnd = mixDuration;
  }
  return e;
}

// Ends the current entry and all those it was still mixing from, newest first. The skeleton isn't
// touched and keeps its last pose.
void SkAnimationState::ClearTrack(int32_t track) {
  if (track < 0 || static_cast<size_t>(track) >= tracks.size()) return;
  SkTrackEntry* current = tracks[static_cast<size_t>(track)];
  if (current == nullptr) return;
  // Emptied before the drain, so a listener that asks for the current entry gets null.
  tracks[static_cast<size_t>(track)] = nullptr;
  for (SkTrackEntry* e = current; e != nullptr;) {
    SkTrackEntry* from = e->mixingFrom;
    queue.push_back({kSkEventEnd, e, nullptr});
    e->mixingFrom = nullptr;
    e->mixingTo = nullptr;
    DisposeEntry(e);
    e = from;
  }
  Drain();
}

void SkAnimationState::ClearTracks() {
  for (size_t i = 0; i < tracks.size(); ++i) ClearTrack(static_cast<int32_t>(i));
  tracks.clear();
}

SkTrackEntry* SkAnimationState::GetCurrent(int32_t track) const {
  return track >= 0 && static_cast<size_t>(track) < tracks.size() ? tracks[static_cast<size_t>(track)] : nullptr;
}

// Advances the chain of entries being mixed out, oldest first, and drops those whose mix is
// complete. Returns true once nothing below is still mixing.
bool SkAnimationState::UpdateMixingFrom(SkTrackEntry* to, float delta) {
  SkTrackEntry* from = to->mixingFrom;
  if (from == nullptr) return true;
  const bool finished = UpdateMixingFrom(from, delta);
  from->animationLast = from->nextAnimationLast;
  from->trackLast = from->nextTrackLast;
  // Tested before mixTime advances, so the older entry is applied once more at a mix of 1, which
  // brings the properties only it keys back to the setup pose. With a mix of 0.25 and steps of
  // 0.125, the second update reaches 0.25 and the third removes the entry. The test above zero
  // gives a zero-length mix that last apply too.
  if (to->mixTime > 0 && to->mixTime >= to->mixDuration) {
    // Anything the removed entry was itself mixing from moves up to the newer one, so the chain
    // stays connected both ways.
    to->mixingFrom = from->mixingFrom;
    if (from->mixingFrom != nullptr) from->mixingFrom->mixingTo = to;
    from->mixingFrom = nullptr;
    from->mixingTo = nullptr;
    queue.push_back({kSkEventEnd, from, nullptr});
    DisposeEntry(from);
    return finished;
  }
  from->trackTime += delta * from->timeScale;
  to->mixTime += delta;
  return false;
}

void SkAnimationState::Update(float delta) {
  delta *= timeScale;
  for (size_t i = 0; i < tracks.size(); ++i) {
    SkTrackEntry* current = tracks[i];
    if (current == nullptr) continue;
    current->animationLast = current->nextAnimationLast;
    current->trackLast = current->nextTrackLast;
    const float currentDelta = delta * current->timeScale;
    // Compares the time last applied and not the present one, so the end has been applied before
    // the entry goes. An entry that is still mixing stays until its mix is done.
    if (current->trackLast >= current->trackEnd && current->mixingFrom == nullptr) {
      tracks[i] = nullptr;
      queue.push_back({kSkEventEnd, current, nullptr});
      DisposeEntry(current);
      continue;
    }
    if (current->mixingFrom != nullptr) UpdateMixingFrom(current, delta);
    current->trackTime += currentDelta;
  }
  // Listeners run after the loop, so they can't change the tracks while it walks them.
  Drain();
}

// Applies the older entry's numeric timelines and returns the mix fraction for the newer one. Take
// a rotation with setup 0, 40 in the older, 80 in the newer and a mix of 0.25. If both key it, the
// older sets 40 and the newer moves it to 50. If only the older does, it fades to 30; if only the
// newer does, it has risen to 20. The caller makes sure that mixingFrom is set.
float SkAnimationState::ApplyMixingFrom(SkTrackEntry* to, SkSkeleton* skeleton) {
  SkTrackEntry* from = to->mixingFrom;
  if (from->mixingFrom != nullptr) ApplyMixingFrom(from, skeleton);
  // A zero duration counts as a finished mix, which avoids 0 / 0; the cap keeps a late update from
  // overshooting.
  const float mix = to->mixDuration == 0 ? 1.0f : std::fmin(1.0f, to->mixTime / to->mixDuration);
  const float animationTime = from->AnimationTime();
  const SkAnimation* anim = from->animation;
  float time = animationTime;
  if (from->loop && anim->duration > 0) time = std::fmod(time, anim->duration);
  for (const SkTimeline* t : anim->timelines) {
    if (!SkAnim_IsNumeric(t->type)) continue;
    // Shared properties are taken whole and blended over by the newer entry; the others fade.
    const bool shared = SkAnim_HasTimeline(to->animation, t->type, t->target);
    t->Apply(skeleton, from->animationLast, time, nullptr, from->alpha * (shared ? 1.0f : 1.0f - mix), kSkBlendSetup, true);
  }
  // Update takes these over as the last times on its next call, so applying twice without an
  // update covers the same span again.
  from->nextAnimationLast = animationTime;
  from->nextTrackLast = from->trackTime;
  return mix;
}

// Queues the collected events with the complete note at the point where the loop turned. With
// start 0, duration 1, last track time 0.9 and present 1.1, events at 0.95 and 0.05 come out as
// 0.95, complete, 0.05.
void SkAnimationState::QueueEvents(SkTrackEntry* entry, float animationTime) {
  const float start = entry->animationStart, end = entry->animationEnd;
  const float duration = end - start;
  const float trackLastWrapped = duration > 0 ? std::fmod(entry->trackLast, duration) : entry->trackLast;
  size_t i = 0;
  const size_t n = scratchEvents.size();
  for (; i < n; ++i) {
    const SkEvent* e = scratchEvents[i];
    // An event earlier than the wrapped last time belongs to the new loop and waits until after
    // the complete note.
    if (e->time < trackLastWrapped) break;
    if (e->time > end) continue;
    queue.push_back({kSkEventUser, entry, e});
  }
  // A loop is complete when the wrapped time has gone backwards. Without looping, the note comes
  // once, on the apply that reaches the end, since animationLast is at the end from the next
  // update on.
  const bool complete = entry->loop ? (duration == 0 || trackLastWrapped > std::fmod(entry->trackTime, duration))
                                    : (animationTime >= end && entry->animationLast < end);
  if (complete) queue.push_back({kSkEventComplete, entry, nullptr});
  for (; i < n; ++i) {
    const SkEvent* e = scratchEvents[i];
    if (e->time < start) continue;
    queue.push_back({kSkEventUser, entry, e});
  }
}

bool SkAnimationState::Apply(SkSkeleton* skeleton) {
  bool applied = false;
  for (size_t i = 0; i < tracks.size(); ++i) {
    SkTrackEntry* current = tracks[i];
    // An entry with a delay above zero is neither applied nor counted in the result.
    if (current == nullptr || current->delay > 0) continue;
    applied = true;
    float mix = current->alpha;
    const SkTrackEntry* from = current->mixingFrom;
    if (from != nullptr) mix *= ApplyMixingFrom(current, skeleton);
    else if (current->trackTime >= current->trackEnd) mix = 0;
    const float animationLast = current->animationLast, animationTime = current->AnimationTime();
    scratchEvents.clear();
    const SkAnimation* anim = current->animation;
    float lastTime = animationLast, time = animationTime;
    if (current->loop && anim->duration > 0) {
      time = std::fmod(time, anim->duration);
      if (lastTime > 0) lastTime = std::fmod(lastTime, anim->duration);
    }
    for (const SkTimeline* t : anim->timelines) {
      // On track 0, before a timeline's first key, first brings the property back to the setup
      // pose; on higher tracks replace leaves what the lower tracks wrote.
      SkMixBlend blend = i == 0 ? kSkBlendFirst : kSkBlendReplace;
      float alpha = mix;
      // Attachment, draw-order and event timelines of the newer entry skip this choice: they take
      // full effect from the start of the mix.
      if (from != nullptr && SkAnim_IsNumeric(t->type)) {
        // Over a mixing-out entry: blend from what it left, or from the setup pose.
        blend = SkAnim_HasTimeline(from->animation, t->type, t->target) ? kSkBlendReplace : kSkBlendSetup;
      } else if (i == 0 && from == nullptr) {
        alpha = 1.0f * current->alpha;
      }
      t->Apply(skeleton, lastTime, time, &scratchEvents, alpha, blend, false);
    }
    // Must run before the next track clears scratchEvents.
    QueueEvents(current, animationTime);
    current->nextAnimationLast = animationTime;
    current->nextTrackLast = current->trackTime;
  }
  Drain();
  return applied;
}

void SkAnimationState::Drain() {
  if (draining > 0) return;  // the outer drain reaches what a listener queued
  ++draining;
  // The size is read again each round because a listener may add notes, which are then delivered
  // in this same loop.
  for (size_t k = 0; k < queue.size(); ++k) {
    // A copy, because a note added by the listener may reallocate the queue.
    const Note note = queue[k];
    if (listener != nullptr) listener(this, note.type, note.entry, note.event);
  }
  queue.clear();
  --draining;
  // Recycled even without a listener. Until here, every entry named in a note was still intact.
  for (SkTrackEntry* e : disposed) freeEntries.push_back(e);
  disposed.clear();
}

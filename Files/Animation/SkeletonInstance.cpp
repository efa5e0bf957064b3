// SkeletonInstance: the per-instance skeleton record: making, copying and freeing it, the update
// rule that moves the animation state by image_index, frames and seconds, tracks, mixes and the
// user events that become Other 59 events (see Skeleton.h).
//
// Invariant: `frame` is the frame last applied, wrapped into the track-0 animation's length; an
// update steps the state by the difference to the frame asked for (backwards by hand).
#include <cmath>
#include <cstring>

#include "Files/Animation/Skeleton.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Utility.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Tables.h"

namespace {

// Frames closer together than this count as the same frame, so rounding noise in image_index does
// not cause a new pose.
constexpr double kSkeletonFrameEpsilon = 0.00001;
constexpr float kSkeletonNudgeSeconds = 0.001f;

float SkeletonGame_Fps() { return static_cast<float>(GameSpeed_GetFPS()); }
// Drops any fraction, so 59.94 becomes 59. The track position calls use this whole rate, while
// event frames and the update itself use the full one.
int32_t SkeletonGame_WholeFps() { return static_cast<int32_t>(GameSpeed_GetFPS()); }

// Frames per second (the reciprocal of the seconds per frame): the sprite's own speed unless it
// counts frames per game frame. Lengths are durations times this, so whole seconds give whole
// frames.
float SkeletonInstance_FramesPerSecond(const CSprite* sprite) {
  // A sprite speed of zero or less falls back to the game speed, and a game speed of zero or less
  // gives 0, so callers must check before dividing.
  if (sprite != nullptr && sprite->playbackSpeedType != 1 && sprite->playbackSpeed > 0.0f) return sprite->playbackSpeed;
  const float fps = SkeletonGame_Fps();
  return fps > 0.0f ? fps : 0.0f;
}

// Returns an entry only when it also has an animation, so callers may use `e->animation` without a
// further check. A missing state, a track out of range and an empty track all give null.
const SkTrackEntry* SkeletonInstance_Entry(const SkAnimationState* state, int32_t track) {
  if (state == nullptr || track < 0 || static_cast<size_t>(track) >= state->tracks.size()) return nullptr;
  const SkTrackEntry* e = state->tracks[static_cast<size_t>(track)];
  return e != nullptr && e->animation != nullptr ? e : nullptr;
}

// A null name means the first animation only if the caller asks for that; otherwise it means
// nothing was found.
const SkAnimation* SkeletonInstance_Find(const SkSkeletonData* data, const char* name, bool firstWhenNull) {
  if (data == nullptr) return nullptr;
  if (name == nullptr) return firstWhenNull && !data->animations.empty() ? data->animations[0] : nullptr;
  return data->FindAnimation(name);
}

// After a track's time was moved back by hand: the event scan starts where the track now stands.
// Without this the next apply reads the move back as a wrap of the loop and raises the events on
// the way round. An entry never applied keeps its mark (it is replaced, not mixed from).
void SkeletonInstance_RewoundByHand(SkTrackEntry* entry) {
  if (entry->nextTrackLast == -1.0f) return;
  entry->nextTrackLast = entry->trackTime;
  // Worked out from `trackTime`, so call this only after the track has been moved to its final
  // time.
  entry->nextAnimationLast = entry->AnimationTime();
}

}  // namespace

// ---- lifecycle ----------------------------------------------------------------------------------

CSkeletonInstance::CSkeletonInstance(SkSkeletonData* skeletonData) {
  // Null data leaves the record blank, which is how MakeCopy begins before CopyFrom sets it up.
  if (skeletonData != nullptr) Init(skeletonData);
}

// If no skeleton can be made, the state and bounds stay null, and the other methods test for that.
// The state must exist before SetAnimation, which otherwise returns without doing anything.
void CSkeletonInstance::Init(SkSkeletonData* skeletonData) {
  data = skeletonData;
  skeleton = SkSkeleton_Create(skeletonData);
  if (skeleton == nullptr) return;
  stateData = SkAnimationStateData_Create(skeletonData);
  state = SkAnimationState_Create(stateData);
  state->rendererObject = this;
  state->listener = Skeleton_OnAnimationEvent;
  if (!skeletonData->animations.empty()) SetAnimation(nullptr, true, nullptr);
  SetSkinByName(nullptr);
  bounds = SkBounds_Create();
  rotatedBounds = SkBounds_Create();
  dirty = 1;  // the first update poses, whatever frame it asks for
}

CSkeletonInstance::~CSkeletonInstance() {
  // The skeleton lets go of the skin first, because dropping the last hold removes the GC root and
  // the skin object may then be collected.
  if (skinObject != nullptr) {
    if (skeleton != nullptr) skeleton->skin = nullptr;
    ReleaseSkinObject();
  }
  if (state != nullptr) {
    // The state was built on its state data, so it is disposed of first.
    SkAnimationState_Dispose(state);
    SkAnimationStateData_Dispose(stateData);
  }
  if (skeleton != nullptr) {
    SkBounds_Dispose(rotatedBounds);
    SkBounds_Dispose(bounds);
    SkSkeleton_Dispose(skeleton);
  }
  g_Skeleton.disposing = true;
  // Custom attachments go after the skeleton, whose slots may still have been showing them. Each
  // has its own atlas, kept at the same index.
  for (int32_t i = 0; i < attachmentCount; ++i) {
    SkAtlas_Dispose(attachmentAtlases[static_cast<size_t>(i)]);
    SkAttachment_Dispose(attachments[static_cast<size_t>(i)]);
  }
  g_Skeleton.disposing = false;
}

// Several records can share one skin object. It stays a GC root while at least one holds it, so
// every path that stores `skinObject` must raise `holderCount` exactly once.
void CSkeletonInstance::ReleaseSkinObject() {
  if (skinObject == nullptr) return;
  if (--skinObject->holderCount == 0) GC_RemoveRoot(skinObject);
  skinObject = nullptr;
}

// A held record is in use further up the call stack, for example inside an event raised by its own
// Update, so it is only marked as released here.
void CSkeletonInstance::Release(CSkeletonInstance* record) {
  if (record == nullptr) return;
  if (record->holds > 0) {
    record->released = true;
    return;
  }
  delete record;
}

// The caller owns the result and must delete it.
CSkeletonInstance* CSkeletonInstance::MakeCopy(const CSkeletonInstance* other) {
  auto* copy = new CSkeletonInstance(nullptr);
  copy->CopyFrom(other);
  return copy;
}

// Meant for a blank record: Init overwrites the skeleton, state and bounds pointers without
// freeing what they held. The order below matters, since the attachments must exist before the
// slots can ask for them by name.
void CSkeletonInstance::CopyFrom(const CSkeletonInstance* other) {
  Init(other->data);
  if (skeleton == nullptr || other->skeleton == nullptr) return;
  // Animation: the other's track-0 animation, looping.
  if (const SkTrackEntry* e = SkeletonInstance_Entry(other->state, 0)) {
    // The built-in empty animation is passed over, leaving the first animation that Init started.
    if (!e->animation->name.empty() && e->animation != Sk_EmptyAnimation()) SetAnimation(e->animation->name.c_str(), true, nullptr);
  }
  // Skin.
  if (other->skinObject != nullptr) {
    // Both branches take a hold on the shared skin object; they differ only in whether the
    // skeleton has to change skin and have its slots reset.
    if (skeleton->skin != other->skinObject->skin) {
      ReleaseSkinObject();
      skinObject = other->skinObject;
      if (skinObject->holderCount++ == 0) GC_AddRoot(skinObject);
      skeleton->SetSkin(skinObject->skin);
      Skeleton_ResetSlots(skeleton);
    } else {
      skinObject = other->skinObject;
      if (skinObject->holderCount++ == 0) GC_AddRoot(skinObject);
    }
  } else {
    // With no skin set on the other skeleton, the default skin stands in. If the name already
    // matches, neither the skin nor the slots are touched.
    const SkSkin* shown = other->skeleton->skin != nullptr ? other->skeleton->skin : data->defaultSkin;
    if (shown != nullptr && (skeleton->skin == nullptr || skeleton->skin->name != shown->name)) {
      skeleton->SetSkinByName(shown->name.c_str());
      Skeleton_ResetSlots(skeleton);
    }
  }
  // Custom attachments, made again over the same (borrowed) textures.
  for (int32_t i = 0; i < other->attachmentCount; ++i) {
    const SkRegionAttachment* a = other->attachments[static_cast<size_t>(i)];
    const SkAtlasRegion* r = a->region;
    const auto* holder = static_cast<const SkeletonPageHolder*>(r->page->rendererObject);
    AddCustomAttachment(a->name.c_str(), r->page->name.c_str(), holder != nullptr ? holder->textureId : -1, r->width,
                        r->height, r->u, r->v, r->u2, r->v2, a->x, a->y, a->scaleX, a->scaleY, a->rotation, a->color, false);
  }
  // What the other's slots show.
  for (const SkSlotData* sd : data->slots) {
    // Both skeletons come from the same data, so the slot data's index finds the matching slot in
    // the other one.
    const SkSlot* from = other->skeleton->slots[static_cast<size_t>(sd->index)];
    if (from->attachment != nullptr) SetAttachment(sd->name.c_str(), from->attachment->name.c_str(), false);
  }
  for (const SkAnimationStateData::Mix& m : other->stateData->mixes) stateData->SetMix(m.from, m.to, m.duration);
  drawCollision = other->drawCollision;
  const SkBone* root = other->skeleton->Root();
  // Init left the record dirty, so this poses even when the other stands on frame 0. No instance
  // is passed, so no animation update event runs.
  Update(other->frame, root != nullptr ? other->skeleton->scaleX : 1.0f, root != nullptr ? other->skeleton->scaleY : 1.0f,
         other->angle, nullptr, nullptr);
  // Forgets the direction of that catch-up move, so the first real update is not mistaken for
  // running over the end of the loop.
  direction = 0;
  dirty = 0;
}

// ---- update -------------------------------------------------------------------------------------

void Skeleton_RewindMixing(SkTrackEntry* entry, float step) {
  SkTrackEntry* from = entry->mixingFrom;
  if (from == nullptr) return;
  // Goes down to the oldest animation in the chain first, then moves each one back by its own time
  // scale.
  Skeleton_RewindMixing(from, step);
  from->trackTime += step * from->timeScale;
  // An animation that is fading out stops at its start instead of wrapping round the loop.
  if (from->trackTime < 0.0f) from->trackTime = 0.0f;
  // The fade itself still goes forwards: a step of -0.1 seconds adds 0.1 to the mix time, so
  // playing backwards also completes a mix.
  entry->mixTime += std::fabs(step);
}

// Brings the pose to frame `a` with the given scale and angle, and returns true if it was posed
// anew. When nothing changed, a call without an instance stops early, while one with an instance
// still runs the update event and refreshes the bounds.
bool CSkeletonInstance::Update(float a, float sx, float sy, float newAngle, CInstance* instance, const CSprite* sprite) {
  if (skeleton == nullptr) return false;
  SkeletonRecordHold hold(this);
  const bool moved = std::fabs(static_cast<double>(frame) - static_cast<double>(a)) > kSkeletonFrameEpsilon;
  bool result = false;
  if (dirty != 0 || moved || skeleton->scaleX != sx || skeleton->scaleY != sy || angle != newAngle) {
    if (sprite == nullptr && instance != nullptr) sprite = Sprite_Get(instance->sprite_index);
    const float fps = SkeletonInstance_FramesPerSecond(sprite);
    const SkTrackEntry* e0 = SkeletonInstance_Entry(state, 0);
    // Length of the track 0 animation in frames, or 0 when nothing plays there. It decides what
    // counts as a wrap below.
    const float L = e0 != nullptr ? e0->animation->duration * fps : 0.0f;
    // Events are let through once per frame asked for. A second update to the same frame, such as
    // drawing the instance twice, closes the gate so its events are not raised again.
    if (g_Skeleton.owner != nullptr) {
      if (dirty != 0 || eventFrame != a) {
        eventFrame = a;
        g_Skeleton.eventGateOpen = true;
      } else {
        g_Skeleton.eventGateOpen = false;
      }
    }
    // Without a length, distances in frames mean nothing, so the state is moved on by one second
    // instead.
    if (dirty != 0 && L == 0.0f) {
      state->Update(1.0f);
    } else if (moved && a != frame) {
      // `d` is the direction of a plain move: 1, -1, or 0 when the jump is at least half the
      // length. With L = 30, going from 10 to 12 gives 1, and from 28 to 2 gives 0.
      const float d = 0.5f * L > std::fabs(a - frame) ? (a > frame ? 1.0f : -1.0f) : 0.0f;
      // Only a move of half the animation or more against the last one is taken as running on
      // over the end (or back over the start); a shorter one is a plain move.
      float from = frame, to = a;
      // With L = 30 and playback running forwards, 28 to 2 becomes 28 to 32: a step of 4 frames,
      // not a rewind of 26.
      if (d == 0.0f && direction > 0 && a < frame) to = a + L;
      // The mirror case: running backwards from 1 to 29 with L = 30 becomes 31 to 29, a step of -2
      // frames.
      if (d == 0.0f && direction < 0 && a > frame) from = frame + L;
      float step = fps > 0.0f ? (to - from) / fps : 0.0f;
      if (step < 0.0f) {
        // The state only runs forwards: move every track back by hand.
        for (SkTrackEntry* entry : state->tracks) {
          if (entry == nullptr) continue;
          entry->trackTime += step;
          Skeleton_RewindMixing(entry, step);
          if (entry->trackTime < 0.0f) {
            const float duration = entry->animation != nullptr ? entry->animation->duration : 0.0f;
            // A looping track wraps back from its end, so -0.1 seconds in a 1 second loop becomes
            // 0.9. One that does not loop stops at 0.
            entry->trackTime = entry->loop && duration > 0.0f ? duration - std::fmod(-entry->trackTime, duration) : 0.0f;
          }
          SkeletonInstance_RewoundByHand(entry);
        }
        // The time has been moved by hand already, so the state is updated by zero and does not
        // run forwards again.
        step = 0.0f;
      }
      state->Update(step);
      frame = FloatWrap(a, L);
      // After a wrap this is 0, so a large jump straight after it is taken at face value until a
      // plain move sets a direction again.
      direction = static_cast<int32_t>(d);
    } else if (dirty != 0 && a == frame) {
      // Something other than the frame changed, such as a newly set track, so the state is brought
      // up to date without any time passing.
      state->Update(0.0f);
    }
    state->Apply(skeleton);
    // The pose is kept at the origin, because the drawing code adds the position itself.
    skeleton->x = 0.0f;
    skeleton->y = 0.0f;
    skeleton->scaleX = sx;
    skeleton->scaleY = sy;
    dirty = 0;
    angle = newAngle;
    result = true;
  } else if (instance == nullptr) {
    return false;
  }
  // Runs after the pose is applied and before UpdateBounds, so changes the event makes to the
  // skeleton are in place when the bounds are taken.
  if (instance != nullptr && instance->objectKind == OBJECT_KIND_INSTANCE) {
    PerformEventCatching(instance, instance, kEventOther, kOtherAnimationUpdate);
  }
  UpdateBounds();
  return result;
}

bool CSkeletonInstance::UpdateFromInstance(CInstance* instance) {
  // The carry is added once and cleared, so a second call in the same step does not apply it
  // again.
  const float f = instance->image_index + instance->image_index_carry;
  instance->image_index_carry = 0.0f;
  // Names the instance as owner so that animation events can reach it. Update itself gets a null
  // instance, so it raises no animation update event and returns early when nothing changed.
  SkeletonOwnerScope scope(instance);
  SkeletonRecordHold hold(this);
  return Update(f, instance->image_xscale, instance->image_yscale, instance->image_angle, nullptr,
                Sprite_Get(instance->sprite_index));
}

// ---- tracks -------------------------------------------------------------------------------------

bool CSkeletonInstance::StartOnTrack(const SkAnimation* anim, int32_t track, bool loop, CInstance* instance) {
  const SkTrackEntry* current = SkeletonInstance_Entry(state, track);
  // With no mix time between the two animations, the track is emptied first, so the new one starts
  // as a clean cut and does not blend from the old pose.
  if (current != nullptr && stateData->GetMix(current->animation, anim) == 0.0f) {
    state->SetEmptyAnimation(track, 0.0f);
    // An instance with image_speed 0 does not move the state by playing, so a tiny step is made
    // here to let the empty animation take effect.
    if (instance != nullptr && instance->image_speed == 0.0f) state->Update(kSkeletonNudgeSeconds);
  }
  const SkTrackEntry* entry = state->SetAnimation(track, anim, loop);
  // Only track 0 drives `animation` and `frame`; the other tracks play along with the steps it
  // causes.
  if (track != 0) return false;
  animation = anim;
  // A cut restarts at frame 0 and asks for a new pose. A mix keeps the current frame and returns
  // true, so playback carries on through the fade.
  if (entry == nullptr || entry->mixDuration == 0.0f) {
    frame = 0.0f;
    dirty = 1;
    return false;
  }
  return true;
}

bool CSkeletonInstance::SetAnimation(const char* name, bool loop, CInstance* instance) {
  // An unknown name changes nothing: the current animation keeps playing.
  const SkAnimation* anim = SkeletonInstance_Find(data, name, true);
  if (anim == nullptr || state == nullptr) return false;
  return StartOnTrack(anim, 0, loop, instance);
}

bool CSkeletonInstance::SetAnimationOnTrack(const char* name, int32_t track, bool loop, CInstance* instance) {
  if (track < 0) return false;
  // Only track 0 reads a null name as the first animation. On a higher track it is refused, so
  // nothing gets layered by accident.
  const SkAnimation* anim = SkeletonInstance_Find(data, name, track == 0);
  if (anim == nullptr || state == nullptr) return false;
  return StartOnTrack(anim, track, loop, instance);
}

void CSkeletonInstance::ClearTrack(int32_t track, bool mixOut, float seconds) {
  if (state == nullptr || track < 0 || static_cast<size_t>(track) >= state->tracks.size()) return;
  // Mixing out fades to the empty animation over `seconds`; otherwise the track is cleared at
  // once.
  if (mixOut) state->SetEmptyAnimation(track, seconds);
  else state->ClearTrack(track);
}

void CSkeletonInstance::SetMix(const char* from, const char* to, float seconds) {
  if (stateData != nullptr) stateData->SetMixByName(from, to, seconds);
}

const char* CSkeletonInstance::GetTrackAnimationName(int32_t track) const {
  const SkTrackEntry* e = SkeletonInstance_Entry(state, track);
  // Gives an empty string, never null, so DrawAnimated can compare it directly. The text belongs
  // to the animation and must not be kept beyond it.
  return e != nullptr ? e->animation->name.c_str() : "";
}

bool CSkeletonInstance::IsTrackLooping(int32_t track) const {
  const SkTrackEntry* e = SkeletonInstance_Entry(state, track);
  return e != nullptr && e->loop;
}

bool CSkeletonInstance::IsTrackFinished(int32_t track) const {
  const SkTrackEntry* e = SkeletonInstance_Entry(state, track);
  // A looping track never counts as finished, however long it has played.
  return e != nullptr && !e->loop && e->trackTime >= e->animation->duration;
}

float CSkeletonInstance::GetTrackFrame(const CSprite* sprite, int32_t track) const {
  const SkTrackEntry* e = SkeletonInstance_Entry(state, track);
  // This is the track's length in frames, not where it stands: 2 seconds at 30 frames per second
  // gives 60. GetTrackPosition gives the current place.
  return e != nullptr ? e->animation->duration * SkeletonInstance_FramesPerSecond(sprite) : 0.0f;
}

float CSkeletonInstance::GetTrackPosition(int32_t track) const {
  const SkTrackEntry* e = SkeletonInstance_Entry(state, track);
  const int32_t F = SkeletonGame_WholeFps();
  if (e == nullptr || F <= 0) return 0.0f;
  const auto f = static_cast<float>(F);
  // Track time keeps growing over the loops, so it is wrapped into the length: 2.5 seconds into a
  // 2 second animation at 60 gives 150, wrapped to 30.
  return FloatWrap(f * e->trackTime, f * e->animation->duration);
}

void CSkeletonInstance::SetTrackFrame(int32_t track, float f) {
  auto* e = const_cast<SkTrackEntry*>(SkeletonInstance_Entry(state, track));
  const int32_t F = SkeletonGame_WholeFps();
  if (e == nullptr || F <= 0) return;
  const auto fps = static_cast<float>(F);
  // The frame is wrapped before it is turned into seconds: frame 90 of a 1 second animation at 60
  // becomes 30, which is 0.5 seconds.
  e->trackTime = FloatWrap(f, fps * e->animation->duration) / fps;
  // A frame before the one last applied is a rewind; a later one plays on (its events are raised).
  if (e->AnimationTime() < e->nextAnimationLast) SkeletonInstance_RewoundByHand(e);
  // The instance's own frame has not changed, so without this the next Update could see nothing to
  // do and leave the old pose.
  dirty = 1;
}

float CSkeletonInstance::GetAnimationDuration(const char* name) const {
  const SkAnimation* a = data != nullptr ? data->FindAnimation(name) : nullptr;
  if (a == nullptr) {
    g_DebugConsole->Output("WARNING: Could not find animation \"%s\"\n", name != nullptr ? name : "");
    return 0.0f;
  }
  return a->duration;
}

int32_t CSkeletonInstance::GetAnimationFrames(const char* name) const {
  const SkAnimation* a = data != nullptr ? data->FindAnimation(name) : nullptr;
  if (a == nullptr) {
    g_DebugConsole->Output("WARNING: Could not find animation \"%s\"\n", name != nullptr ? name : "");
    return 0;
  }
  // Adding a half before the cast rounds to the nearest frame: 0.33 seconds at 60 is 19.8, which
  // gives 20.
  return static_cast<int32_t>(static_cast<float>(SkeletonGame_WholeFps()) * a->duration + 0.5f);
}

// Fills `frames` with the time of every event of that name. The list is cleared first, so after
// any failure, each of which also logs a warning, it is empty and the result is false.
bool CSkeletonInstance::GetEventFrames(const char* animName, const char* eventName, std::vector<float>* frames) const {
  frames->clear();
  const SkAnimation* a = data != nullptr ? data->FindAnimation(animName) : nullptr;
  if (a == nullptr) {
    g_DebugConsole->Output("WARNING: Could not find animation \"%s\"\n", animName != nullptr ? animName : "");
    return false;
  }
  if (a->timelines.empty()) {
    g_DebugConsole->Output("WARNING: Animation \"%s\" has no timelines\n", animName);
    return false;
  }
  const SkTimeline* events = nullptr;
  for (const SkTimeline* t : a->timelines) {
    // Only the first event timeline is searched.
    if (t->type == kSkTimelineEvent) {
      events = t;
      break;
    }
  }
  if (events == nullptr) {
    g_DebugConsole->Output("WARNING: Could not find any events in animation \"%s\"\n", animName);
    return false;
  }
  for (const SkEvent* e : events->events) {
    // Not rounded, so an event between two frames gives a fraction; one at 0.25 seconds at 60
    // frames per second gives 15.
    if (eventName != nullptr && e->data->name == eventName) frames->push_back(e->time * SkeletonGame_Fps());
  }
  if (frames->empty()) {
    g_DebugConsole->Output("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n",
                           eventName != nullptr ? eventName : "", animName);
    return false;
  }
  return true;
}

// ---- events -------------------------------------------------------------------------------------

void Skeleton_OnAnimationEvent(SkAnimationState*, SkEventType type, SkTrackEntry* entry, const SkEvent* event) {
  // Called back by the state while an update is running. Events are dropped when no instance owns
  // the update, or when Update closed the gate because this frame was already handled.
  CInstance* owner = g_Skeleton.owner;
  if (type != kSkEventUser || event == nullptr || event->data == nullptr || owner == nullptr || !g_Skeleton.eventGateOpen) {
    return;
  }
  // The event's own string wins; without one, the default from its definition is used.
  const char* text = event->hasString ? event->stringValue.c_str() : event->data->stringValue.c_str();
  const int32_t map = CreateDsMap({{"name", 0.0, event->data->name.c_str()},
                                   {"track", static_cast<double>(entry != nullptr ? entry->trackIndex : 0), nullptr},
                                   {"integer", static_cast<double>(event->intValue), nullptr},
                                   {"float", static_cast<double>(event->floatValue), nullptr},
                                   {"string", 0.0, text}});
  const DsEventMap made = DsEventMap_Of(map);
  // The handler may itself cause another skeleton event, so the outer map is remembered and put
  // back once this one is done.
  const int32_t previous = g_Skeleton.eventData;
  g_Skeleton.eventData = map;
  PerformEventCatching(owner, owner, kEventOther, kOtherAnimationEvent);
  // The event may have destroyed the map, and a new one may hold its slot now: free only ours.
  DsEventMap_Release(made, true);
  g_Skeleton.eventData = previous;
}

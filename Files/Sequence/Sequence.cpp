// Sequence: change stamps, keyframe stores and the sequence record reader (see the header).
#include "Files/Sequence/Sequence.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Code/GC.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/SequenceTrack.h"
#include "Files/Support/Support_FunctionFind.h"
#include "Files/Run/GameFile.h"
#include "Platform/Assert.h"

namespace {

// Records of the stored format.
constexpr uint32_t kSeqRecordHeaderBytes = 0x2C;
// Five words of 4 bytes: frame, length, stretch, disabled and the channel count. It is the least a
// keyframe record can take and so bounds the count in Seq_ReadKeyframes.
constexpr uint32_t kSeqKeyframeHeaderBytes = 20;
// Eight words: type name, name, subtype, traits, the claim flag and the counts of tags, resources
// and children.
constexpr uint32_t kSeqTrackHeaderBytes = 0x20;
constexpr int32_t kSeqMaxTrackDepth = 64;  // deeper nesting is refused rather than recursed into
constexpr float kSeqLengthSnap = 0.0002f;

// One counter serves all sequence objects, so stamps taken from different objects can be compared
// with each other.
struct SequenceState {
  int32_t changeCounter = 1;
};
SequenceState g_Sequence;

// One forward cursor over the image; every read is bounded by the image, and a failed read leaves
// the cursor failed for good.
struct SeqCursor {
  const uint8_t* image;
  uint32_t size;
  uint64_t at;
  bool ok = true;

  // Compares against the room left instead of adding to `at`, so a huge byte count cannot wrap
  // round and pass. Once ok is false it stays false, and later reads fail as well.
  bool Has(uint64_t bytes) {
    if (ok && at <= size && bytes <= size - at) return true;
    ok = false;
    return false;
  }
  uint32_t U32() {
    // A failed read gives 0 and does not move the cursor. Callers may thus read several fields in
    // a row and test ok once afterwards, as long as they act on none of them before that.
    if (!Has(4)) return 0;
    const uint32_t v = GameFile_U32(image + at);
    at += 4;
    return v;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  float F32() {
    const uint32_t v = U32();
    float f;
    // Copies the bits; a cast would convert the integer's value instead.
    memcpy(&f, &v, sizeof f);
    return f;
  }
  // A count of records of at least `minBytes` each, refused when they cannot all fit.
  int32_t Count(uint32_t minBytes) {
    // Stops a damaged count before it drives a loop. With 100 bytes left and records of at least
    // 20, 5 passes and 6 fails. The product is formed in 64 bits, and the min keeps the
    // subtraction from wrapping when Align4 has moved `at` past the end.
    const int32_t n = I32();
    if (n < 0 || (minBytes > 0 && static_cast<uint64_t>(n) * minBytes > static_cast<uint64_t>(size) - std::min<uint64_t>(at, size))) {
      ok = false;
      return 0;
    }
    return n;
  }
  // A text offset: 0 is none; any other must name a NUL-terminated text inside the image.
  std::string Text() {
    // The cursor moves over the offset word only; the text lies elsewhere in the image. No text
    // and a failed read both give an empty string, and ok tells them apart.
    const uint32_t offset = U32();
    if (!ok || offset == 0) return std::string();
    if (offset >= size) {
      ok = false;
      return std::string();
    }
    // The search is bounded by the end of the image, so building the std::string below cannot run
    // beyond it.
    const void* end = memchr(image + offset, 0, size - offset);
    if (end == nullptr) {
      ok = false;
      return std::string();
    }
    return std::string(reinterpret_cast<const char*>(image + offset));
  }
  // Rounds up relative to the start of the image: 13 becomes 16, and 16 stays. The result may lie
  // up to 3 bytes past the end, which the next Has refuses.
  void Align4() { at = (at + 3) & ~static_cast<uint64_t>(3); }
};

// Moves past a curve record without building it. It has to consume as many bytes as
// AnimCurve_LoadEmbedded does for the same record, or everything read after the curve would be out
// of step.
void Seq_SkipCurve(SeqCursor& c) {
  c.U32();
  // A channel takes at least 16 bytes: the name offset, two words and the point count. A point
  // takes 24.
  const int32_t channels = c.Count(16);
  for (int32_t i = 0; i < channels && c.ok; ++i) {
    c.Text();
    c.U32();
    c.U32();
    const int32_t points = c.Count(24);
    if (c.Has(static_cast<uint64_t>(points) * 24)) c.at += static_cast<uint64_t>(points) * 24;
  }
}

// The curve of a parameter key: read into a curve of the key's own when building, else skipped.
CAnimCurve* Seq_ReadKeyCurve(SeqCursor& c, bool build) {
  // The checking pass must still advance over the record, since the next key starts right behind
  // it.
  if (!build) {
    Seq_SkipCurve(c);
    return nullptr;
  }
  CAnimCurve* curve = AnimCurve_LoadEmbedded(c.image, c.size, &c.at, false);
  // AnimCurve_LoadEmbedded leaves the position unchanged when it refuses a record, so the cursor
  // is failed here; otherwise reading would go on from the start of the bad curve.
  if (curve == nullptr) c.ok = false;
  return curve;
}

// The flag and the index are present in every such key. A curve record follows only when the flag
// is nonzero, so the flag must be read first.
void Seq_ReadCurveFields(SeqCursor& c, CCurveDrivenKey* key, bool build) {
  key->curveEmbedded = c.U32() != 0;
  key->curveIndex = c.I32();
  if (key->curveEmbedded) key->embeddedCurve = Seq_ReadKeyCurve(c, build);
}

// Reads one channel record of a key class; null (cursor failed) when it does not fit.
CSequenceKey* Seq_ReadKey(SeqCursor& c, int32_t keyClass, bool build) {
  const int32_t channel = c.I32();
  // The key is created even when only checking, which lets one switch serve both passes.
  // Seq_ReadKeyframes frees it again when there is no store to take it.
  CSequenceKey* key = SequenceKey_Create(keyClass);
  switch (keyClass) {
    case kSeqTrackGraphic: static_cast<CGraphicTrackKey*>(key)->spriteIndex = c.I32(); break;
    case kSeqTrackInstance: static_cast<CInstanceTrackKey*>(key)->objectIndex = c.I32(); break;
    case kSeqTrackParticle: static_cast<CParticleTrackKey*>(key)->particleSystemIndex = c.I32(); break;
    case kSeqTrackSequence: static_cast<CSequenceTrackKey*>(key)->sequence = c.I32(); break;
    case kSeqTrackSpriteFrames: static_cast<CSpriteFramesTrackKey*>(key)->imageIndex = c.I32(); break;
    // Only the low byte of the word counts: 1 is true, 0x100 is false.
    case kSeqTrackBool: static_cast<CBoolTrackKey*>(key)->value = (c.U32() & 0xFFu) != 0; break;
    case kSeqTrackString: {
      auto* k = static_cast<CStringTrackKey*>(key);
      k->value = c.Text();
      // An absent text and an empty one are treated alike: neither counts as a value.
      k->hasValue = !k->value.empty();
      break;
    }
    case kSeqTrackAudio: {
      auto* k = static_cast<CAudioTrackKey*>(key);
      k->soundIndex = c.I32();
      k->emitterIndex = c.I32();
      k->playbackMode = c.I32();
      break;
    }
    case kSeqTrackReal: {
      auto* k = static_cast<CRealTrackKey*>(key);
      k->value = c.F32();
      Seq_ReadCurveFields(c, k, build);
      break;
    }
    case kSeqTrackAudioEffect: {
      auto* k = static_cast<CAudioEffectTrackKey*>(key);
      k->value = c.F32();
      Seq_ReadCurveFields(c, k, build);
      break;
    }
    case kSeqTrackColour: {
      auto* k = static_cast<CColorTrackKey*>(key);
      k->colour = c.U32();
      Seq_ReadCurveFields(c, k, build);
      break;
    }
    case kSeqTrackText: {
      auto* k = static_cast<CTextTrackKey*>(key);
      k->text = c.Text();
      k->hasText = !k->text.empty();
      // Only exactly 1 turns wrapping on, unlike the curve flag, where any nonzero word will do.
      k->wrap = c.I32() == 1;
      k->alignment = c.I32();
      k->fontIndex = c.I32();
      k->wrapMode = c.I32();
      k->origin = c.I32();
      break;
    }
    case kSeqKeyMessage: {
      auto* k = static_cast<CMessageEventKey*>(key);
      const int32_t n = c.Count(4);
      // Each entry is a 4-byte text offset, which is why the count was bounded with 4. A failure
      // midway ends the loop, and the key with its partial list is freed below.
      for (int32_t i = 0; i < n && c.ok; ++i) k->events.push_back(c.Text());
      break;
    }
    case kSeqKeyMoment: {
      // Every one of the n name offsets is consumed, so that a record with more than one does
      // not shift the records after it; the first names the moment's function.
      auto* k = static_cast<CMomentEventKey*>(key);
      const int32_t n = c.Count(4);
      for (int32_t i = 0; i < n && c.ok; ++i) {
        std::string name = c.Text();
        if (i == 0) k->eventName = std::move(name);
      }
      break;
    }
    default:
      // Without a known layout the key's size is unknown, so reading cannot go on.
      c.ok = false;
      break;
  }
  if (!c.ok) {
    // Frees the key here because no keyframe has taken it yet; the caller then gets only null.
    Sequence_FreeUnshared(key);
    return nullptr;
  }
  key->channel = channel;
  return key;
}

// Reads a count of keyframe records of a key class into `store` (read past when null). Message
// and moment keyframes (`snapTo` >= 0) have length 0 and a frame just short of the sequence's
// length snaps to it.
void Seq_ReadKeyframes(SeqCursor& c, int32_t keyClass, CKeyFrameStore* store, bool build, float snapTo) {
  // Counts, checks and stores in one pass. Passing a null store runs the same reads, so a record
  // that passes the check is read by the same rules when it is built.
  const int32_t count = c.Count(kSeqKeyframeHeaderBytes);
  for (int32_t k = 0; k < count && c.ok; ++k) {
    float frame = c.F32();
    float length = c.F32();
    const bool stretch = c.U32() != 0;
    c.U32();  // disabled: every keyframe starts enabled
    if (snapTo >= 0.0f) {
      // With a sequence length of 60, a frame of 59.9999 lies within 0.0002 of the end and becomes
      // 60; 59.99 stays as it is.
      if (frame > snapTo - kSeqLengthSnap && frame < snapTo) frame = snapTo;
      length = 0.0f;
    }
    // The smallest key is its channel number and one word, 8 bytes.
    const int32_t channels = c.Count(8);
    std::vector<CSequenceKey*> keys;
    for (int32_t ch = 0; ch < channels && c.ok; ++ch) {
      if (CSequenceKey* key = Seq_ReadKey(c, keyClass, build)) keys.push_back(key);
    }
    if (!c.ok || store == nullptr) {
      // Keys not handed to a store belong to this loop. After a failure the continue also ends the
      // loop through c.ok; with a null store it goes on to check the next keyframe.
      for (CSequenceKey* key : keys) Sequence_FreeUnshared(key);
      continue;
    }
    store->AddKeyframe(frame, length, stretch, std::move(keys));
  }
}

// Reads one track record and its children; builds the track when asked (else only vouches for
// the record). A missing or unknown type name fails the cursor: the length of the record's
// keyframe data cannot be known.
CSequenceBaseTrack* Seq_ReadTrack(SeqCursor& c, bool build, int32_t depth, int32_t* typeOut) {
  *typeOut = -1;
  // Top-level tracks have depth 0, so depth 64 is still read and 65 is refused. The bound keeps a
  // crafted or damaged record from exhausting the stack.
  if (depth > kSeqMaxTrackDepth || !c.Has(kSeqTrackHeaderBytes)) {
    c.ok = false;
    return nullptr;
  }
  const std::string typeName = c.Text();
  const std::string name = c.Text();
  const int32_t subType = c.I32();
  const int32_t traits = c.I32();
  const bool claims = c.U32() != 0;
  const int32_t tags = c.Count(4);
  const int32_t resources = c.Count(4);
  // A child takes at least a full track header, which bounds the count before the recursion
  // starts.
  const int32_t children = c.Count(kSeqTrackHeaderBytes);
  const int32_t type = SequenceTrack_TypeFromStoredName(typeName.c_str());
  if (!c.ok || type < 0) {
    c.ok = false;
    return nullptr;
  }
  *typeOut = type;
  CSequenceBaseTrack* track = build ? new CSequenceBaseTrack(type) : nullptr;
  if (track != nullptr) {
    track->name = name;
    track->hasName = !name.empty();
    track->subType = subType;
    track->traits = traits;
    track->claimsParameter = claims;
    track->hasTagMap = tags > 0;
  }
  for (int32_t t = 0; t < tags && c.ok; ++t) {
    const int32_t kind = c.I32();
    // Tags differ in size: a link tag has a serial word after its kind, the others are the kind
    // alone.
    const int32_t serial = kind == kSeqTagLink ? c.I32() : -1;
    // Kinds outside the known range have been read but are not stored, as `kind` indexes the tag
    // array directly.
    if (track != nullptr && kind >= kSeqTagLink && kind <= kSeqTagDisable) track->tags[kind] = {kind, serial};
  }
  for (int32_t r = 0; r < resources && c.ok; ++r) {
    // For another type name just the name's offset word is consumed before the next resource.
    if (c.Text() != "VLAnimCurve") continue;
    if (!build) {
      Seq_SkipCurve(c);
      continue;
    }
    // These curves are registered in the curve table, unlike a key's own curve, which is loaded
    // with false.
    CAnimCurve* curve = AnimCurve_LoadEmbedded(c.image, c.size, &c.at, true);
    if (curve == nullptr) {
      c.ok = false;
      break;
    }
    // Ownership is recorded and reported to the collector at once, so the track keeps the curve
    // reachable.
    track->ownedCurves.push_back(curve);
    GC_WriteBarrier(track, curve);
  }
  for (int32_t k = 0; k < children && c.ok; ++k) {
    int32_t childType = -1;
    // The type of a child is of no use here, but the call needs somewhere to put it.
    CSequenceBaseTrack* child = Seq_ReadTrack(c, build, depth + 1, &childType);
    if (track != nullptr && child != nullptr) track->AddChildTrack(child, false);
  }
  // The types from clip mask to group carry no keyframe data, so nothing follows their children.
  const bool hasKeys = !(type >= kSeqTrackClipMask && type <= kSeqTrackGroup);
  if (c.ok && hasKeys) {
    c.Align4();
    const bool parameter = type == kSeqTrackReal || type == kSeqTrackColour || type == kSeqTrackAudioEffect;
    if (parameter) {
      // Present only for the three parameter types, and read in the checking pass too so that the
      // keyframe count behind it is found.
      const int32_t interpolation = c.I32();
      if (track != nullptr) track->interpolation = interpolation;
    }
    // A snapTo of -1 turns snapping off and keeps the stored lengths, which matter for tracks.
    Seq_ReadKeyframes(c, type, build ? CSequenceBaseTrack::ResolveKeyframeStore(track) : nullptr, build, -1.0f);
  }
  return c.ok ? track : nullptr;
}

// Event bindings: a named function found among the game's scripts is bound to the event index.
void Seq_ReadEvents(SeqCursor& c, std::map<int32_t, int32_t>* scripts, bool build) {
  // Eight bytes each: the event index and a name offset.
  const int32_t events = c.Count(8);
  for (int32_t ev = 0; ev < events && c.ok; ++ev) {
    const int32_t index = c.I32();
    const std::string name = c.Text();
    int32_t id = -1;
    // A name that matches no function is passed over and does not fail the record. If two entries
    // bind the same index, the later one wins.
    if (build && c.ok && !name.empty() && index != -1 && Function_Find(name.c_str(), &id)) (*scripts)[index] = id;
  }
}
}  // namespace

// ---- change stamps ---------------------------------------------------------------------------------

int32_t Sequence_GetChangeCounter() { return g_Sequence.changeCounter; }
// Returns the current value and then advances it: the first caller gets 1 and the counter stands
// at 2. A stamp is thus always below the counter.
int32_t Sequence_NextChangeStamp() { return g_Sequence.changeCounter++; }

// A new object is newer than every stamp taken before it: what a playing track built from older
// objects sees it as a change.
CSequenceBaseClass::CSequenceBaseClass() : QnObjectBase(0, VALUE_UNSET) {
  // lastChecked ends up one below the counter, so the first HasChangedSince call on the object
  // does look at its parts.
  changeStamp = Sequence_NextChangeStamp();
  lastChecked = changeStamp;
}

bool CSequenceBaseClass::HasChangedSince(int32_t stamp) {
  // Changes are pulled from below: a changed part does not inform its holder, so UpdateChangeStamp
  // gathers newer stamps from the parts. While the counter stands still nothing was stamped, and
  // the walk is skipped. If a part was stamped 12, its holder rises to 12 and answers true for a
  // caller's stamp of 10, false for 12.
  if (lastChecked < g_Sequence.changeCounter) {
    UpdateChangeStamp();
    lastChecked = g_Sequence.changeCounter;
  }
  return stamp < changeStamp;
}

// Stamps this object alone; holders pick the change up at their next HasChangedSince.
void CSequenceBaseClass::MarkChanged() { changeStamp = g_Sequence.changeCounter++; }

// ---- keyframes -------------------------------------------------------------------------------------

void Sequence_FreeUnshared(QnObjectBase* object) {
  // For objects nothing else refers to yet, such as keys read before their keyframe existed. Null
  // is accepted.
  if (object != nullptr) object->FreeObject(false);
}

CSequenceKey::CSequenceKey() {
  objectKind = kObjectKindTrackKey;
  // Registering in this constructor covers the key classes derived from it, so none of the readers
  // has to register a key.
  GC_RegisterObject(this);
}

void CSequenceKey::Free(bool recycle) {
  // Members go first, as nothing of the object may be used after the delete.
  ReleaseMembers(recycle);
  delete this;
}

void CSequenceKey::FreeBatched(bool recycle, GCBatch* batch) {
  FreeVarsBatched(recycle, batch);
  delete this;
}

bool CSequenceKey::MarkReachable(uint32_t* reached, int32_t bits) {
  // When the base says false, the walk stops here and the key's references are not visited.
  if (!QnObjectBase::MarkReachable(reached, bits)) return false;
  MarkKeyReferences();
  return true;
}

CKeyframe::CKeyframe() {
  objectKind = kObjectKindKeyframe;
  Sequence_SetupStruct(this);
  GC_RegisterObject(this);
}

void CKeyframe::Free(bool recycle) {
  ReleaseMembers(recycle);
  delete this;
}

void CKeyframe::FreeBatched(bool recycle, GCBatch* batch) {
  FreeVarsBatched(recycle, batch);
  delete this;
}

// The keyframe keeps its keys alive; a key missing from `channels` is not protected by it.
bool CKeyframe::MarkReachable(uint32_t* reached, int32_t bits) {
  if (!QnObjectBase::MarkReachable(reached, bits)) return false;
  for (CSequenceKey* key : channels) QnObjectBase::MarkObject(key, false);
  return true;
}

void CKeyframe::UpdateChangeStamp() {
  // For real and audio effect keys the stamp asked for is that of the table curve at curveIndex;
  // an empty slot adds nothing. Other keys are asked directly. From a stamp of 5, such keys at 3
  // and 9 lift the keyframe to 9.
  const int32_t s = changeStamp;
  for (CSequenceKey* key : channels) {
    if (dynamic_cast<CRealTrackKey*>(key) != nullptr || dynamic_cast<CAudioEffectTrackKey*>(key) != nullptr) {
      CAnimCurve* curve = CAnimCurveManager::GetCurve(static_cast<CCurveDrivenKey*>(key)->curveIndex);
      if (curve != nullptr && curve->HasChangedSince(s)) changeStamp = std::max(changeStamp, curve->changeStamp);
    } else if (key->HasChangedSince(s)) {
      changeStamp = std::max(changeStamp, key->changeStamp);
    }
  }
}

// The replaced key is only let go: a script may still hold it.
void CKeyframe::InsertKey(CSequenceKey* key) {
  GC_WriteBarrier(this, key);
  // At most one key per channel. A keyframe with channels 0 and 1 that gets another key for 1
  // still has two keys, and the new one takes the old one's position.
  for (size_t i = 0; i < channels.size(); ++i) {
    if (channelNumbers[i] == key->channel) {
      channels[i] = key;
      return;
    }
  }
  // The two arrays run in parallel and must stay equally long. Reserving first means the second
  // push_back needs no memory, so a failed allocation cannot leave one array longer than the
  // other.
  channelNumbers.reserve(channels.size() + 1);
  channels.push_back(key);
  channelNumbers.push_back(key->channel);
}

// Empties both arrays together, as the lookup by position relies on. The keys are let go, not
// freed, and no new stamp is taken.
void CKeyframe::ClearKeys() {
  channels.clear();
  channelNumbers.clear();
}

CSequenceKey* CKeyframe::KeyOnChannel(int32_t channel) const {
  VL_ASSERT(channelNumbers.size() == channels.size());
  // Matches against the number recorded when the key was inserted, so changing key->channel later
  // does not move the key to another channel here.
  for (size_t i = 0; i < channels.size(); ++i) {
    if (channelNumbers[i] == channel) return channels[i];
  }
  return nullptr;
}

// First in insertion order, which need not be the lowest channel number.
CSequenceKey* CKeyframe::FirstKey() const { return channels.empty() ? nullptr : channels.front(); }

// The keyframes are collected objects, so the store drops its pointers without deleting them.
CKeyFrameStore::~CKeyFrameStore() = default;

void CKeyFrameStore::MarkKeyframes() const {
  for (CKeyframe* k : keyframes) {
    if (k != nullptr) QnObjectBase::MarkObject(k, false);
  }
}

void CKeyFrameStore::SetKeyframe(size_t i, CKeyframe* k) {
  // `i` must be below the keyframe count. The list is not re-sorted, so the caller has to put in a
  // keyframe whose frame fits between its neighbours: AddKeyframe and KeysCrossed both search by
  // bisection.
  keyframes[i] = k;
  // The stores of an uncollected sequence have no owner, and there is no holder to report.
  if (owner != nullptr) GC_WriteBarrier(owner, k);
}

void CKeyFrameStore::UpdateChangeStamp() {
  // Takes the newest stamp found among the keyframes; each one first gathers from its own keys.
  const int32_t s = changeStamp;
  for (CKeyframe* k : keyframes) {
    if (k->HasChangedSince(s)) changeStamp = std::max(changeStamp, k->changeStamp);
  }
}

bool CKeyFrameStore::AddKeyframe(float frame, float length, bool stretch, std::vector<CSequenceKey*> keys) {
  // Finds the first keyframe that does not start before `frame`, which is both the place to insert
  // and the one spot where a duplicate could be.
  auto at = std::lower_bound(keyframes.begin(), keyframes.end(), frame,
                             [](const CKeyframe* k, float f) { return k->frame < f; });
  // Two keyframes never start at the same frame through this path: the first one stays. The keys
  // were handed over by the caller, so on refusal they are freed here.
  if (at != keyframes.end() && (*at)->frame == frame) {
    for (CSequenceKey* key : keys) Sequence_FreeUnshared(key);
    return false;
  }
  auto* k = new CKeyframe;
  k->frame = frame;
  k->length = length;
  k->stretch = stretch;
  k->keyClass = keyClass;
  // If two keys name the same channel, InsertKey leaves the later one.
  for (CSequenceKey* key : keys) k->InsertKey(key);
  keyframes.insert(at, k);
  if (owner != nullptr) GC_WriteBarrier(owner, k);
  // The keyframe is stamped before the store, so the store ends with the newer stamp of the two.
  k->MarkChanged();
  MarkChanged();
  return true;
}

// Finds the keyframes touched while moving from `from` to `to` as one index range in playing
// order: for a backward move `first` is the higher index. The outputs are written only when
// something was found. The list must be sorted by frame.
bool CKeyFrameStore::KeysCrossed(float from, float to, float d, bool e, float p, bool crossing, int32_t* first,
                                 int32_t* last) const {
  const int32_t n = GetKeyframeCount();
  if (n == 0) return false;
  const float lo = std::min(from, to), hi = std::max(from, to);
  const bool reversed = from > to;
  bool loInclusive, hiInclusive;
  // The frame a step starts from counts and the one it reaches does not, so a zero-length keyframe
  // at 10 is met by the step 10 to 20 and not by 0 to 10. Backwards works the same way with the
  // sides exchanged. With `e` set, the last frame in the direction of travel (p or 0) counts as
  // well, since no further step would start from it.
  if (d > 0) {
    loInclusive = true;
    hiInclusive = e && hi == p;
    if (hiInclusive ? keyframes[0]->frame > hi : keyframes[0]->frame >= hi) return false;
  } else {
    loInclusive = e && lo == 0.0f;
    hiInclusive = true;
    if (keyframes[0]->frame > hi) return false;
  }
  const CKeyframe* lastKey = keyframes[static_cast<size_t>(n - 1)];
  if (!lastKey->stretch) {
    // If the last keyframe runs from 30 to 35, a step whose lower end is 36 lies behind
    // everything.
    const float end = lastKey->frame + lastKey->length;
    if (lo > end || (!loInclusive && end == lo)) return false;
  }
  // Bisection keeping the left bound while the probed keyframe starts at or before the bound.
  auto bisect = [&](float bound, bool inclusive) {
    int32_t left = 0, right = n;
    int32_t probe = n / 2;
    // With frames 0, 10, 20, 30 and bound 20, the inclusive search probes 2 and 3 and gives 2; the
    // exclusive one probes 2 and 1 and gives 1. Index 0 is not tested itself, so the result can be
    // 0 even if that keyframe starts after the bound. For the upper end the early returns above
    // have ruled this out.
    while (probe != left) {
      const float f = keyframes[static_cast<size_t>(probe)]->frame;
      if (inclusive ? f <= bound : f < bound) left = probe; else right = probe;
      probe = (left + right) / 2;
    }
    return left;
  };
  // The search is inclusive whatever loInclusive says, because a keyframe that starts at or before
  // `lo` may still be running there. The test on its end then decides whether it counts.
  int32_t f = bisect(lo, true);
  const CKeyframe* fk = keyframes[static_cast<size_t>(f)];
  const float fEnd = fk->frame + fk->length;
  // A key that lasts covers its frames up to, not including, its end. A crossing pass must not
  // meet it again in the step that leaves it from its boundary: forwards from its end, backwards
  // from its first frame (the step that came down to that frame already met it).
  if (lo > fEnd || (!loInclusive && fEnd == lo) || (crossing && d > 0 && fk->length > 0.0f && fEnd == lo)) ++f;
  int32_t l = bisect(hi, hiInclusive);
  if (crossing && d <= 0 && l >= 0 && l < n && !(e && hi == p)) {
    const CKeyframe* lk = keyframes[static_cast<size_t>(l)];
    if (lk->length > 0.0f && lk->frame == hi) --l;
  }
  // The step fell into a gap. With keyframes 0 to 5 and 20 to 25, a step from 8 to 12 gives f = 1,
  // since the first has ended, and l = 0.
  if (l < f) return false;
  *first = reversed ? l : f;
  *last = reversed ? f : l;
  return true;
}

bool CKeyFrameStore::GetKeysInRange(int32_t mode, float r, float length, float from, float to, float d,
                                    int32_t first[2], int32_t last[2], bool e, bool wrapped) const {
  // A step can split into two legs, each with its own slot. Slots that found nothing stay -1, and
  // slot 1 may be filled while slot 0 is empty, so callers must look at both.
  first[0] = first[1] = last[0] = last[1] = -1;
  bool found = false;
  auto range = [&](int slot, float a, float b, float dir, bool edge, float p) {
    // The call stands to the left of || so that the second leg is searched even when the first has
    // already found something.
    found = KeysCrossed(a, b, dir, edge, p, e, &first[slot], &last[slot]) || found;
  };
  // Shortest move that mode 2 still takes as free of a turn. With r = 0.5 it is 1.98, so a forward
  // move from 4 to 5 is treated as having turned at 0. Zero or negative r gives 0 and avoids the
  // division.
  const float bounceStep = r > 0.0f ? 0.99f / r : 0.0f;
  switch (mode) {
    case 0:
      range(0, from, to, d, e, length);
      break;
    case 1:
      if (d > 0) {
        // Looping forwards, `to` below `from` means the end was passed: from 58 to 3 at length 60
        // becomes the legs 58 to 60 and 0 to 3. `wrapped` covers a wrap that the two positions do
        // not show.
        if (!wrapped && from <= to) {
          range(0, from, to, d, e, length);
        } else {
          // With `e` set, the step that arrived at the end already counted that frame, so the leg
          // is left out and its keyframe is not met twice.
          if (!(e && from == length)) range(0, from, length, d, e, length);
          range(1, 0.0f, to, d, e, length);
        }
      } else if (!wrapped && to <= from) {
        range(0, from, to, d, e, length);
      } else {
        // The same rule mirrored: backwards, frame 0 is the edge that was already counted.
        if (!(e && from == 0.0f)) range(0, from, 0.0f, d, e, length);
        range(1, length, to, d, e, length);
      }
      break;
    case 2:
      if (d > 0) {
        // In mode 2 the direction is the one after the turn. Moving forwards without a plain
        // forward step therefore means it came down to 0 and went up again.
        if (!wrapped && from <= to && to - from >= bounceStep) {
          range(0, from, to, d, false, -1.0f);
        } else {
          // The way down runs with -d and without edges, so it leaves out frame 0, and the way up
          // includes it. A zero-length keyframe at 0 is met once.
          if (!(e && from <= 0.0f)) range(0, from, 0.0f, -d, false, -1.0f);
          range(1, 0.0f, to, d, e, length);
        }
      } else if (!wrapped && to <= from && from - to >= bounceStep) {
        range(0, from, to, d, false, -1.0f);
      } else {
        // Mirrored at the other end: the way up leaves out `length` and the way down starts with
        // it.
        if (!(e && length <= from)) range(0, from, length, -d, false, -1.0f);
        range(1, length, to, d, e, length);
      }
      break;
    default:
      return false;
  }
  return found;
}

// ---- the sequence ----------------------------------------------------------------------------------

CSequence::CSequence(bool collected) : collected_(collected) {
  objectKind = kObjectKindSequence;
  messageKeyframes.keyClass = kSeqKeyMessage;
  momentKeyframes.keyClass = kSeqKeyMoment;
  firstTrackKeyframes.keyClass = kSequenceTrackSpriteFrames;
  // An uncollected sequence stops here: its stores have no owner, it gets no script struct or
  // event members, and LoadFromChunk uses it only to check a record, without building tracks or
  // keyframes.
  if (!collected) return;
  messageKeyframes.owner = this;
  momentKeyframes.owner = this;
  firstTrackKeyframes.owner = this;
  Sequence_SetupStruct(this);
  // The event members scripts and the loader's bindings fill; -1 until a method is bound.
  for (const char* member : {"event_create", "event_destroy", "event_clean_up", "event_step", "event_step_begin",
                             "event_step_end", "event_async_system", "event_broadcast_message"})
    AddRealByName(member, -1.0, 0);
  GC_RegisterObject(this);
}

CSequence::~CSequence() = default;

void CSequence::Free(bool recycle) {
  ReleaseMembers(recycle);
  delete this;
}

void CSequence::FreeBatched(bool recycle, GCBatch* batch) {
  FreeVarsBatched(recycle, batch);
  delete this;
}

void CSequence::AddTrack(CSequenceBaseTrack* track, bool append) {
  SequenceTrack_Attach(this, firstTrack, lastTrack, track, append);
}

void CSequence::RemoveTrack(CSequenceBaseTrack* track) { SequenceTrack_Detach(this, firstTrack, lastTrack, track); }

bool CSequence::MarkReachable(uint32_t* reached, int32_t bits) {
  if (!QnObjectBase::MarkReachable(reached, bits)) return false;
  // Goes along the top-level siblings only.
  for (CSequenceBaseTrack* t = firstTrack; t != nullptr; t = t->nextSibling) QnObjectBase::MarkObject(t, false);
  messageKeyframes.MarkKeyframes();
  momentKeyframes.MarkKeyframes();
  firstTrackKeyframes.MarkKeyframes();
  return true;
}

bool CSequence::LoadFromChunk(const uint8_t* image, uint32_t size, uint32_t record) {
  if (image == nullptr) return false;
  // Checking and building share the same reads. The plain fields below are filled in both cases,
  // and also before a later failure, so they mean nothing when false is returned.
  const bool build = collected_;
  SeqCursor c{image, size, record};
  // Eleven words: the ten read up to the message keyframes, and the count that opens those.
  if (!c.Has(kSeqRecordHeaderBytes)) return false;
  name = c.Text();
  hasName = !name.empty();
  loopMode = c.I32();
  playbackSpeed = c.F32();
  playbackSpeedType = c.I32();
  length = c.F32();
  xOrigin = static_cast<float>(c.I32());
  yOrigin = static_cast<float>(c.I32());
  volume = c.F32();
  // Two words are read past unused to reach the message keyframes.
  c.U32();
  c.U32();
  // Needs `length` to have been read already, as message frames near the end snap to it.
  Seq_ReadKeyframes(c, kSeqKeyMessage, build ? &messageKeyframes : nullptr, build, length);
  // Each track read goes to the front, so the sequence lists them in reverse record order.
  const int32_t tracks = c.Count(kSeqTrackHeaderBytes);
  for (int32_t t = 0; t < tracks && c.ok; ++t) {
    int32_t type = -1;
    CSequenceBaseTrack* track = Seq_ReadTrack(c, build, 0, &type);
    if (track != nullptr) AddTrack(track, false);
    // Since tracks go to the front, the last record becomes the first track, and its type is the
    // one kept. It is set in the checking pass too, when no track exists.
    if (t == tracks - 1) firstTrackType = type;
  }
  hasTracks = tracks > 0;
  Seq_ReadEvents(c, &eventScripts, build);
  Seq_ReadKeyframes(c, kSeqKeyMoment, build ? &momentKeyframes : nullptr, build, length);
  if (!c.ok) return false;
  // Sprites read the image keys of their first track from a store of the sequence's own.
  if (firstTrack != nullptr && firstTrack->type == kSequenceTrackSpriteFrames && firstTrack->keyframeStore != nullptr) {
    // Keys and keyframes are copied, so the two stores share no objects and a later edit of the
    // track's keyframes does not show in the sequence's own store. Keys of other classes are
    // passed over.
    for (const CKeyframe* k : firstTrack->keyframeStore->keyframes) {
      std::vector<CSequenceKey*> keys;
      for (const CSequenceKey* key : k->channels) {
        if (const auto* frames = dynamic_cast<const CSpriteFramesTrackKey*>(key)) {
          auto* copy = new CSpriteFramesTrackKey;
          copy->channel = frames->channel;
          copy->imageIndex = frames->imageIndex;
          keys.push_back(copy);
        }
      }
      firstTrackKeyframes.AddKeyframe(k->frame, k->length, k->stretch, std::move(keys));
    }
  }
  return true;
}

// SequenceTrack: tracks, tags, links, keys and the track map (see the header).
#include "Files/Sequence/SequenceTrack.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "Files/Code/Code_Error.h"
#include "Files/Code/GC.h"
#include "Files/Code/Code_Console.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sound/AudioBus_Struct.h"

namespace {

// Implements sequence tracks, from creation and collector marking to the values read at a
// playhead. Tracks are listed in a shared map by serial, and links between them store serials, so
// a link to a freed track resolves to nothing. Attach and detach maintain the sibling lists under
// a parent. Parameter values run from keyframes into cached sample rows, one per channel, which
// are rebuilt when the store's stamp or the length changes; GetChannelValue searches a row, and
// EvaluateColour packs four of them into one colour.
constexpr size_t kSeqTrackTypeNameSkip = 2;  // stored type names carry two leading characters

struct SequenceTrackState {
  int32_t nextSerial = 0;
  // Holds plain pointers and owns no track. PreFree takes a track out of it, which is what keeps
  // link lookups from returning freed tracks.
  std::unordered_map<int32_t, CSequenceBaseTrack*> trackMap;
};
SequenceTrackState g_SequenceTracks;

struct SeqTrackTypeRow {
  const char* name;
  int32_t type;
};
// In the order the factory compares them.
constexpr SeqTrackTypeRow kSeqTrackTypeRows[] = {
    {"RealTrack", kSeqTrackReal},           {"GraphicTrack", kSeqTrackGraphic},
    {"InstanceTrack", kSeqTrackInstance},   {"ParticleTrack", kSeqTrackParticle},
    {"ColourTrack", kSeqTrackColour},       {"SpriteFramesTrack", kSeqTrackSpriteFrames},
    {"SequenceTrack", kSeqTrackSequence},   {"AudioTrack", kSeqTrackAudio},
    {"TextTrack", kSeqTrackText},           {"GroupTrack", kSeqTrackGroup},
    {"ClipMaskTrack", kSeqTrackClipMask},   {"ClipMask_Mask", kSeqTrackClipMaskMask},
    {"ClipMask_Subject", kSeqTrackClipMaskSubject}, {"StringTrack", kSeqTrackString},
    {"BoolTrack", kSeqTrackBool},           {"AudioEffectTrack", kSeqTrackAudioEffect},
};

}  // namespace

// Null marks a type without a table row, and KeyClass relies on that to recognise unknown types.
const char* SequenceTrack_TypeName(int32_t type) {
  for (const SeqTrackTypeRow& row : kSeqTrackTypeRows) {
    if (row.type == type) return row.name;
  }
  return nullptr;
}

int32_t SequenceTrack_TypeFromStoredName(const char* storedName) {
  // The length check keeps the skip inside the string. The two characters may be anything:
  // "xxRealTrack" matches, while a bare "RealTrack" is compared as "alTrack" and gives -1.
  if (storedName == nullptr || strlen(storedName) < kSeqTrackTypeNameSkip) return -1;
  for (const SeqTrackTypeRow& row : kSeqTrackTypeRows) {
    if (strcmp(storedName + kSeqTrackTypeNameSkip, row.name) == 0) return row.type;
  }
  return -1;
}

// Makes a new key for a class, or returns null for classes without keys, such as groups.
// SequenceKey_Class is its inverse, so a new key class has to be added to both.
CSequenceKey* SequenceKey_Create(int32_t keyClass) {
  switch (keyClass) {
    case kSeqTrackGraphic: return new CGraphicTrackKey;
    case kSeqTrackAudio: return new CAudioTrackKey;
    case kSeqTrackReal: return new CRealTrackKey;
    case kSeqTrackColour: return new CColorTrackKey;
    case kSeqTrackBool: return new CBoolTrackKey;
    case kSeqTrackString: return new CStringTrackKey;
    case kSeqTrackSequence: return new CSequenceTrackKey;
    case kSeqTrackSpriteFrames: return new CSpriteFramesTrackKey;
    case kSeqTrackInstance: return new CInstanceTrackKey;
    case kSeqKeyMessage: return new CMessageEventKey;
    case kSeqKeyMoment: return new CMomentEventKey;
    case kSeqTrackText: return new CTextTrackKey;
    case kSeqTrackParticle: return new CParticleTrackKey;
    case kSeqTrackAudioEffect: return new CAudioEffectTrackKey;
    default: return nullptr;
  }
}

// Tests the concrete classes in turn and returns the first match. A null key fails each cast and
// gives -1.
int32_t SequenceKey_Class(const CSequenceKey* key) {
  if (dynamic_cast<const CGraphicTrackKey*>(key)) return kSeqTrackGraphic;
  if (dynamic_cast<const CAudioTrackKey*>(key)) return kSeqTrackAudio;
  if (dynamic_cast<const CRealTrackKey*>(key)) return kSeqTrackReal;
  if (dynamic_cast<const CColorTrackKey*>(key)) return kSeqTrackColour;
  if (dynamic_cast<const CBoolTrackKey*>(key)) return kSeqTrackBool;
  if (dynamic_cast<const CStringTrackKey*>(key)) return kSeqTrackString;
  if (dynamic_cast<const CSequenceTrackKey*>(key)) return kSeqTrackSequence;
  if (dynamic_cast<const CSpriteFramesTrackKey*>(key)) return kSeqTrackSpriteFrames;
  if (dynamic_cast<const CInstanceTrackKey*>(key)) return kSeqTrackInstance;
  if (dynamic_cast<const CMessageEventKey*>(key)) return kSeqKeyMessage;
  if (dynamic_cast<const CMomentEventKey*>(key)) return kSeqKeyMoment;
  if (dynamic_cast<const CTextTrackKey*>(key)) return kSeqTrackText;
  if (dynamic_cast<const CParticleTrackKey*>(key)) return kSeqTrackParticle;
  if (dynamic_cast<const CAudioEffectTrackKey*>(key)) return kSeqTrackAudioEffect;
  return -1;
}

// The curve may be embedded or named by index. An index is not a pointer the collector could
// follow, so the curve is looked up and marked here.
void CCurveDrivenKey::MarkKeyReferences() {
  if (embeddedCurve != nullptr) QnObjectBase::MarkObject(embeddedCurve, false);
  if (CAnimCurve* c = CAnimCurveManager::GetCurve(curveIndex)) QnObjectBase::MarkObject(c, false);
}

void CSequenceTrackKey::MarkKeyReferences() {
  // The sub-sequence is held by index as well and would not be kept alive by this key without the
  // lookup.
  if (CSequence* s = CSequenceManager::GetSequence(sequence)) QnObjectBase::MarkObject(s, false);
}

CSequenceBaseTrack* TrackMap_Find(int32_t serial) {
  auto it = g_SequenceTracks.trackMap.find(serial);
  return it != g_SequenceTracks.trackMap.end() ? it->second : nullptr;
}

int32_t TrackMap_Size() { return static_cast<int32_t>(g_SequenceTracks.trackMap.size()); }

// ---- the track -------------------------------------------------------------------------------------

CSequenceBaseTrack::CSequenceBaseTrack(int32_t trackType) : type(trackType) {
  objectKind = kObjectKindSequenceTrack;
  // Serials count up and are not handed out again when a track is freed, so an old link cannot
  // land on a newer track.
  serial = g_SequenceTracks.nextSerial++;
  // The destructor, which deletes the store, does not run for a constructor that throws.
  std::unique_ptr<CKeyFrameStore> store;
  // Group and clip mask tracks, and unknown types, get no store; code that reads keyframeStore has
  // to expect null.
  if (KeyClass() >= 0) {
    store = std::make_unique<CKeyFrameStore>();
    store->owner = this;
    store->keyClass = KeyClass();
  }
  Sequence_SetupStruct(this);
  // Listed once whole: in the track map, then in the collector's table, whose refused slot takes
  // the track out of the map again.
  g_SequenceTracks.trackMap[serial] = this;
  try {
    GC_RegisterObject(this);
  } catch (...) {
    g_SequenceTracks.trackMap.erase(serial);
    throw;
  }
  // The track takes over the store after the last step that can throw.
  keyframeStore = store.release();
}

// Deletes the track's own store; a store reached through a link belongs to the linked track.
CSequenceBaseTrack::~CSequenceBaseTrack() { delete keyframeStore; }

// Withdraws the track from the shared tables before its memory goes. A curve may already have left
// the manager, hence the check.
void CSequenceBaseTrack::PreFree() {
  for (CAnimCurve* c : ownedCurves) {
    if (CAnimCurveManager::Contains(c)) CAnimCurveManager::Remove(c);
  }
  auto it = g_SequenceTracks.trackMap.find(serial);
  // The entry is erased only if it still refers to this very track.
  if (it != g_SequenceTracks.trackMap.end() && it->second == this) g_SequenceTracks.trackMap.erase(it);
  QnObjectBase::PreFree();
}

// The object is gone when this returns, so the caller must not touch it afterwards.
void CSequenceBaseTrack::Free(bool recycle) {
  PreFree();
  ReleaseMembers(recycle);
  delete this;
}

void CSequenceBaseTrack::FreeBatched(bool recycle, GCBatch* batch) {
  FreeVarsBatched(recycle, batch);
  delete this;
}

// Marks what the track refers to. For a parent that is a track, earlier siblings are reached from
// its firstChild along nextSibling, so prevSibling is not marked itself.
bool CSequenceBaseTrack::MarkReachable(uint32_t* reached, int32_t bits) {
  if (!QnObjectBase::MarkReachable(reached, bits)) return false;
  for (CAnimCurve* c : ownedCurves) QnObjectBase::MarkObject(c, false);
  if (parent != nullptr) QnObjectBase::MarkObject(parent, false);
  if (firstChild != nullptr) QnObjectBase::MarkObject(firstChild, false);
  if (nextSibling != nullptr) QnObjectBase::MarkObject(nextSibling, false);
  // A link is only a serial, so its target has to be resolved before it can be marked.
  if (CSequenceBaseTrack* linked = GetLinkedTrack()) QnObjectBase::MarkObject(linked, false);
  if (bus != nullptr) QnObjectBase::MarkObject(bus, false);
  if (effect != nullptr) QnObjectBase::MarkObject(effect, false);
  // Uses the store at the end of the link chain, since that is the one the evaluators read.
  if (const CKeyFrameStore* store = ResolveKeyframeStore(this)) store->MarkKeyframes();
  return true;
}

// The key class equals the track type, except that containers and unknown types give -1, which
// tells the constructor to make no store.
int32_t CSequenceBaseTrack::KeyClass() const {
  switch (type) {
    case kSeqTrackClipMask:
    case kSeqTrackClipMaskMask:
    case kSeqTrackClipMaskSubject:
    case kSeqTrackGroup:
      return -1;
    default:
      return SequenceTrack_TypeName(type) != nullptr ? type : -1;
  }
}

bool CSequenceBaseTrack::IsParameterTrack() const {
  return type == kSeqTrackReal || type == kSeqTrackColour || type == kSeqTrackAudioEffect;
}

void CSequenceBaseTrack::AddChildTrack(CSequenceBaseTrack* track, bool append) {
  SequenceTrack_Attach(this, firstChild, lastChild, track, append);
}

void CSequenceBaseTrack::RemoveChildTrack(CSequenceBaseTrack* track) {
  SequenceTrack_Detach(this, firstChild, lastChild, track);
}

CSequenceBaseTrack* CSequenceBaseTrack::GetLinkedTrack() const {
  // Null covers both a track without a link tag and a link whose target has been freed.
  auto it = tags.find(kSeqTagLink);
  if (it == tags.end()) return nullptr;
  // Looked up each time rather than cached: a cached pointer would outlive a freed track.
  return TrackMap_Find(it->second.linkedSerial);
}

// Follows links to the last track and returns that track's store, which may be null. For A linked
// to B and B back to A, the walk stops at B and uses its store; a track linked to itself uses its
// own.
CKeyFrameStore* CSequenceBaseTrack::ResolveKeyframeStore(const CSequenceBaseTrack* track) {
  if (track == nullptr) return nullptr;
  // A chain of links can come back on itself; stop before the first track met twice.
  std::vector<const CSequenceBaseTrack*> seen;
  const CSequenceBaseTrack* at = track;
  for (;;) {
    seen.push_back(at);
    const CSequenceBaseTrack* next = at->GetLinkedTrack();
    if (next == nullptr || std::find(seen.begin(), seen.end(), next) != seen.end()) break;
    at = next;
  }
  return at->keyframeStore;
}

int32_t CSequenceBaseTrack::GetNumKeyframes() const {
  const CKeyFrameStore* store = ResolveKeyframeStore(this);
  return store != nullptr ? store->GetKeyframeCount() : 0;
}

// ---- track lists -----------------------------------------------------------------------------------

void SequenceTrack_Detach(QnObjectBase* parent, CSequenceBaseTrack*& first, CSequenceBaseTrack*& last,
                          CSequenceBaseTrack* track) {
  // A track under another parent is left alone; otherwise the ends of the wrong list could be
  // changed.
  if (track == nullptr || track->parent != parent) return;
  // The ends move first, while the track still knows its neighbours. Removing A from A, B, C makes
  // B the first and then clears B's prevSibling.
  if (first == track) first = track->nextSibling;
  if (last == track) last = track->prevSibling;
  if (track->prevSibling != nullptr) track->prevSibling->nextSibling = track->nextSibling;
  if (track->nextSibling != nullptr) track->nextSibling->prevSibling = track->prevSibling;
  track->parent = nullptr;
  track->prevSibling = nullptr;
  track->nextSibling = nullptr;
}

void SequenceTrack_Attach(QnObjectBase* parent, CSequenceBaseTrack*& first, CSequenceBaseTrack*& last,
                          CSequenceBaseTrack* track, bool append) {
  if (track == nullptr) return;
  // The old parent removes the track itself, because the list ends to correct are its own. If it
  // is the same track parent, first and last are references to those ends and show the shortened
  // list below, so this also serves to move a track.
  if (QnObjectBase* old = track->parent) {
    if (old->objectKind == kObjectKindSequenceTrack) static_cast<CSequenceBaseTrack*>(old)->RemoveChildTrack(track);
    else if (old->objectKind == kObjectKindSequence) static_cast<CSequence*>(old)->RemoveTrack(track);
    else Error_Show("Sequence track has invalid parent");
  }
  track->parent = parent;
  GC_WriteBarrier(track, parent);
  if (!append) {
    track->prevSibling = nullptr;
    track->nextSibling = first;
    // In an empty list the new track is both ends, so the other end has to be set as well; the
    // append branch does the same for first.
    if (first != nullptr) first->prevSibling = track;
    else last = track;
    first = track;
  } else {
    track->nextSibling = nullptr;
    track->prevSibling = last;
    if (last != nullptr) {
      last->nextSibling = track;
      GC_WriteBarrier(last, track);
      GC_WriteBarrier(track, last);
    } else {
      first = track;
    }
    last = track;
  }
  if (track->nextSibling != nullptr) {
    // The list is linked both ways, so the barrier is needed for each direction of a new sibling
    // reference.
    GC_WriteBarrier(track, track->nextSibling);
    GC_WriteBarrier(track->nextSibling, track);
  }
  GC_WriteBarrier(parent, track);
}

// ---- parameter tracks -------------------------------------------------------------------------------

namespace {

constexpr float kSeqColourCurveScale = 1.0f / 255.0f;  // curve values 0..255 become channel values 0..1

// A null key gives false, which BuildChannelSamples relies on when a keyframe has no key at all.
bool SeqTrack_CurveDriven(const CSequenceKey* key) {
  const auto* k = dynamic_cast<const CCurveDrivenKey*>(key);
  return k != nullptr && (k->curveIndex != -1 || k->embeddedCurve != nullptr);
}

// Appends a curve channel's samples, mapped from 0..1 onto start..start+span, to a sample row.
void SeqTrack_AppendCurve(CAnimCurve* curve, int32_t channel, std::vector<CSequenceBaseTrack::Sample>& out,
                          float start, float span, float yScale) {
  // The channel must exist in the curve; the caller limits it beforehand.
  CAnimCurveChannel* ch = curve->channels[static_cast<size_t>(channel)];
  if (ch->PointsChanged()) {
    ch->RebuildSamples();
    // Raises the stamp to just below the current change counter and does not lower it: at counter
    // 50 a stamp of 30 becomes 49.
    ch->changeStamp = std::max(ch->changeStamp, Sequence_GetChangeCounter() - 1);
  }
  // With start 10 and span 20, a sample at 0.5 lands on frame 20.
  for (const CurveSample& s : ch->samples) out.push_back({span * s.x + start, yScale * s.y});
}

// The audio-effect parameter table row of a channel: {default, integer}; the bus table for the
// bus parameter, else the track's effect's table.
bool SeqTrack_AudioRow(const CSequenceBaseTrack* track, int32_t channel, double* def, bool* integer) {
  // Bus parameters have two fixed rows: channel 0 is an integer with default 0, channel 1 a
  // fraction with default 1. The outputs count only when the result is true.
  if (track->subType == 34) {
    if (channel == 0) *def = 0.0, *integer = true;
    else *def = 1.0, *integer = false;
    return channel >= 0 && channel < 2;
  }
  if (track->effect == nullptr) return false;
  const std::vector<AudioEffectParamRow>& rows = track->effect->GetParamTable();
  if (channel < 0 || static_cast<size_t>(channel) >= rows.size()) return false;
  *def = rows[static_cast<size_t>(channel)].defaultValue;
  *integer = rows[static_cast<size_t>(channel)].integer;
  return true;
}

}  // namespace

// Turns the keyframes into a row of points for one channel. A constant key gives a point at its
// start and, if it lasts long enough, a second with the same value at its end, so that blending
// starts after the hold; a curve key gives the curve's own samples.
void CSequenceBaseTrack::BuildChannelSamples(int32_t row, float length) {
  if (row >= static_cast<int32_t>(sampleRows.size())) sampleRows.resize(static_cast<size_t>(row) + 1);
  std::vector<Sample>& out = sampleRows[static_cast<size_t>(row)];
  out.clear();
  const bool colour = type == kSeqTrackColour;
  const float end = length + 1.0f;
  const std::vector<CKeyframe*>& ks = keyframeStore->keyframes;
  for (size_t k = 0; k < ks.size(); ++k) {
    const CKeyframe* K = ks[k];
    const CSequenceKey* key = K->KeyOnChannel(row);
    // One colour or curve key serves several channels, so the keyframe's first key stands in for a
    // missing one. Other keys apply to their own channel only, and the keyframe is skipped.
    if (key == nullptr) {
      key = K->FirstKey();
      if (!colour && !SeqTrack_CurveDriven(key)) continue;
    }
    const bool last = k + 1 == ks.size();
    const float next = last ? 0.0f : ks[k + 1]->frame;
    if (SeqTrack_CurveDriven(key)) {
      const auto* c = static_cast<const CCurveDrivenKey*>(key);
      float span = std::trunc(K->length);
      // A stretched key fills the gap to the next keyframe, or to the end if it is last. At frame
      // 10 with the next at 30 the span is 20; as the last key with length 60 it is 61 - 10 = 51.
      if (K->stretch) {
        if (last) {
          if (end <= 0.0f) continue;
          span = std::trunc(end - K->frame);
        } else if (next > K->frame) {
          span = std::trunc(next - K->frame);
        }
      }
      CAnimCurve* curve = c->curveEmbedded ? c->embeddedCurve : CAnimCurveManager::GetCurve(c->curveIndex);
      if (curve == nullptr) {
        if (g_DebugConsole != nullptr) g_DebugConsole->Output("Could not find anim curve.\n");
        continue;
      }
      if (curve->channels.empty()) continue;
      const int32_t channels = static_cast<int32_t>(curve->channels.size());
      // Rows beyond the curve's channels use its last channel, so a curve with one channel feeds
      // all four colour rows.
      SeqTrack_AppendCurve(curve, row < channels ? row : channels - 1, out, K->frame, span,
                           colour ? kSeqColourCurveScale : 1.0f);
      continue;
    }
    float v = 0.0f;
    if (const auto* real = dynamic_cast<const CRealTrackKey*>(key)) {
      v = real->value;
    } else if (const auto* fx = dynamic_cast<const CAudioEffectTrackKey*>(key)) {
      v = fx->value;
    } else if (const auto* c = dynamic_cast<const CColorTrackKey*>(key)) {
      // Channel 0 alpha, 1 red, 2 green, 3 blue; any other channel is 0.
      static constexpr int kShift[] = {24, 0, 8, 16};
      // For 0x80FF0000, channel 0 reads 0x80 and gives about 0.502, while channel 3 reads 0xFF and
      // gives 1.
      v = row >= 0 && row < 4 ? static_cast<float>((c->colour >> kShift[row]) & 0xFFu) / 255.0f : 0.0f;
    } else {
      continue;
    }
    out.push_back({K->frame, v});
    const float hold = colour ? 1.0f : 0.0f;  // colour holds end a frame earlier
    // A real key at frame 10 of length 5 holds from 10 to 15, a colour key from 10 to 14. A length
    // of 1 or less leaves the single point.
    if (!K->stretch) {
      if (K->length > 1.0f) out.push_back({K->length - hold + K->frame, v});
    } else if (last) {
      if (end - K->frame > 1.0f) out.push_back({(end - K->frame) + K->frame, v});
    } else if (next > K->frame + 1.0f) {
      // With the next key at 30, a real value holds up to 30 and then jumps, while a colour holds
      // to 29 and blends during the last frame.
      out.push_back({next - hold, v});
    }
  }
}

// Returns the cached row, or null for a disabled track, a negative channel or a track without
// keyframes. The pointer is good until the next rebuild, which may resize the rows.
const std::vector<CSequenceBaseTrack::Sample>* CSequenceBaseTrack::ChannelRow(int32_t channel, float length) {
  if (channel < 0 || tags.count(kSeqTagDisable) != 0) return nullptr;
  CKeyFrameStore* store = keyframeStore;
  if (store == nullptr || store->GetKeyframeCount() == 0) return nullptr;
  const bool stale = store->HasChangedSince(rowsStamp);
  // An empty row is built again: its keyframes may since hold keys made before the rows were, whose
  // stamps say nothing changed.
  const bool missing = channel >= static_cast<int32_t>(sampleRows.size()) || sampleRows[static_cast<size_t>(channel)].empty();
  if (stale || missing || rowsLength != length) {
    const int32_t rows = std::max(static_cast<int32_t>(sampleRows.size()), channel + 1);
    // Rows share one stamp and one length, so they are rebuilt together; refreshing just the
    // requested row would make the others look current.
    for (int32_t r = 0; r < rows; ++r) BuildChannelSamples(r, length);
    rowsStamp = store->changeStamp;
    rowsLength = length;
  }
  return &sampleRows[static_cast<size_t>(channel)];
}

// On false, out is left unchanged. Outside the samples the nearest end value holds, except that
// audio effects start from their parameter's default before the first sample.
bool CSequenceBaseTrack::GetChannelValue(int32_t channel, float head, float length, float* out) {
  if (out == nullptr) return false;
  const std::vector<Sample>* row = ChannelRow(channel, length);
  if (row == nullptr) return false;
  const std::vector<Sample>& s = *row;
  const size_t n = s.size();
  if (n == 0) return false;
  const bool audio = type == kSeqTrackAudioEffect;
  double def = 0.0;
  bool integer = false;
  const bool hasRow = audio && SeqTrack_AudioRow(this, channel, &def, &integer);
  if (head > s[n - 1].x) {
    *out = s[n - 1].y;
    return true;
  }
  if (head < s[0].x && !audio) {
    *out = s[0].y;
    return true;
  }
  // Finds the last sample at or before head. For x = 0, 10, 20 and head 12, mid goes 1, 2, 1 and
  // stops at 10. Where two samples share a frame the later one is taken, which makes a held value
  // jump exactly at the next key.
  size_t lo = 0, hi = n, mid = n / 2;
  while (mid != lo) {
    if (s[mid].x <= head) lo = mid;
    else hi = mid;
    mid = (lo + hi) / 2;
  }
  const bool before = head < s[0].x;
  // The last sample has no successor to blend with, and without interpolation the found value
  // simply holds.
  if (interpolation != 0 && mid != n - 1) {
    Sample p = s[mid], q = s[mid + 1];
    if (audio && before) {
      // Before its first sample an audio parameter blends from the default at frame 0 towards that
      // sample.
      p = {0.0f, static_cast<float>(hasRow ? def : 0.0)};
      q = s[mid];
    }
    // Channel 0 of an audio effect steps from value to value and is not blended.
    if (audio && channel == 0) {
      *out = p.y;
      return true;
    }
    const float d = q.x - p.x;
    // The check avoids dividing by zero when both points share a frame. Between (10, 2) and (20,
    // 4), head 15 gives t = 0.5 and the value 3.
    const float t = d > 0.0f ? (head - p.x) / d : 0.0f;
    float v = (1.0f - t) * p.y + t * q.y;
    // Integer parameters are rounded down, so a blended 2.7 gives 2.
    if (audio && integer) v = std::floor(v);
    *out = v;
    return true;
  }
  *out = audio && before ? static_cast<float>(hasRow ? def : 0.0) : s[mid].y;
  return true;
}

// Needs a value from all four channels; if one has none the result is false and out keeps its old
// value.
bool CSequenceBaseTrack::EvaluateColour(float head, float length, uint32_t* out) {
  float v[4] = {1, 1, 1, 1};  // alpha, red, green, blue
  for (int32_t c = 0; c < 4; ++c) {
    if (!GetChannelValue(c, head, length, &v[c])) return false;
  }
  uint32_t bytes[4];
  // Clamping keeps values outside 0..1 from spilling into neighbouring bytes. 0.5 is cut from
  // 127.5 to 127.
  for (int c = 0; c < 4; ++c) bytes[c] = static_cast<uint32_t>(std::clamp(static_cast<int32_t>(v[c] * 255.0f), 0, 255));
  *out = (bytes[0] << 24) | (bytes[3] << 16) | (bytes[2] << 8) | bytes[1];
  return true;
}

// Sequence: least sequence object model for sprites (see the header).
#include "Files/Sequence/Sequence.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Code/GC.h"
#include "Files/Run/GameFile.h"

namespace {

// Records of the stored format.
constexpr uint32_t kSeqRecordHeaderBytes = 0x2C;
constexpr uint32_t kSeqKeyframeHeaderBytes = 20;
constexpr uint32_t kSeqTrackHeaderBytes = 0x20;
constexpr uint32_t kSeqTypeNameSkip = 2;   // type names are compared from their third character
constexpr int32_t kSeqMaxTrackDepth = 64;  // deeper nesting is refused rather than recursed into
constexpr float kSeqLengthSnap = 0.0002f;

struct SequenceState {
  int32_t changeCounter = 1;
};
SequenceState g_Sequence;

// Track kinds by the name compared from its third character, with their numeric type and the
// layout of their channel records (bytes after the channel number; -1 for the parameter kinds,
// whose records may carry an embedded curve; 0 for kinds without keyframes).
struct SeqTrackKind {
  const char* name;
  int32_t type;
  int32_t recordBytes;
  bool interpolation;
};
constexpr SeqTrackKind kSeqTrackKinds[] = {
    {"RealTrack", 3, -1, true},          {"GraphicTrack", 1, 4, false},   {"InstanceTrack", 14, 4, false},
    {"ParticleTrack", 18, 4, false},     {"ColourTrack", 4, -1, true},    {"SpriteFramesTrack", 13, 4, false},
    {"SequenceTrack", 7, 4, false},      {"AudioTrack", 2, 12, false},    {"TextTrack", 17, 24, false},
    {"GroupTrack", 11, 0, false},        {"ClipMaskTrack", 8, 0, false},  {"ClipMask_Mask", 9, 0, false},
    {"ClipMask_Subject", 10, 0, false},  {"StringTrack", 6, 4, false},    {"BoolTrack", 5, 4, false},
    {"AudioEffectTrack", 19, -1, true},
};

// One forward cursor over the image; every read is bounded by the image, and a failed read leaves
// the cursor failed for good.
struct SeqCursor {
  const uint8_t* image;
  uint32_t size;
  uint64_t at;
  bool ok = true;

  bool Has(uint64_t bytes) {
    if (ok && at <= size && bytes <= size - at) return true;
    ok = false;
    return false;
  }
  uint32_t U32() {
    if (!Has(4)) return 0;
    const uint32_t v = GameFile_U32(image + at);
    at += 4;
    return v;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  float F32() {
    const uint32_t v = U32();
    float f;
    memcpy(&f, &v, sizeof f);
    return f;
  }
  // A count of records of at least `minBytes` each, refused when they cannot all fit.
  int32_t Count(uint32_t minBytes) {
    const int32_t n = I32();
    if (n < 0 || (minBytes > 0 && static_cast<uint64_t>(n) * minBytes > static_cast<uint64_t>(size) - std::min<uint64_t>(at, size))) {
      ok = false;
      return 0;
    }
    return n;
  }
  // A text offset: 0 is none; any other must name a NUL-terminated text inside the image.
  std::string Text() {
    const uint32_t offset = U32();
    if (!ok || offset == 0) return std::string();
    if (offset >= size) {
      ok = false;
      return std::string();
    }
    const void* end = memchr(image + offset, 0, size - offset);
    if (end == nullptr) {
      ok = false;
      return std::string();
    }
    return std::string(reinterpret_cast<const char*>(image + offset));
  }
  void Align4() { at = (at + 3) & ~static_cast<uint64_t>(3); }
};

void Seq_SkipCurve(SeqCursor& c) {
  c.U32();
  const int32_t channels = c.Count(16);
  for (int32_t i = 0; i < channels && c.ok; ++i) {
    c.Text();
    c.U32();
    c.U32();
    const int32_t points = c.Count(24);
    if (c.Has(static_cast<uint64_t>(points) * 24)) c.at += static_cast<uint64_t>(points) * 24;
  }
}

// Reads the keyframes of one track kind; sprite-frame keys go to `store` when given.
void Seq_ReadKeyframes(SeqCursor& c, const SeqTrackKind& kind, CKeyFrameStore* store) {
  const int32_t count = c.Count(kSeqKeyframeHeaderBytes);
  for (int32_t k = 0; k < count && c.ok; ++k) {
    float frame = c.F32();
    float length = c.F32();
    const bool stretch = c.U32() != 0;
    c.U32();  // disabled: every keyframe starts enabled
    const int32_t channels = c.Count(8);
    std::vector<CSequenceKey*> keys;
    for (int32_t ch = 0; ch < channels && c.ok; ++ch) {
      const int32_t channel = c.I32();
      if (kind.type == kSequenceTrackSpriteFrames) {
        auto* key = new CSpriteFramesTrackKey;
        key->channel = channel;
        key->imageIndex = c.I32();
        keys.push_back(key);
      } else if (kind.recordBytes < 0) {
        c.U32();
        const bool embedded = c.U32() != 0;
        c.U32();
        if (embedded) Seq_SkipCurve(c);
      } else if (c.Has(static_cast<uint32_t>(kind.recordBytes))) {
        c.at += static_cast<uint32_t>(kind.recordBytes);
      }
    }
    if (!c.ok || store == nullptr) {
      for (CSequenceKey* key : keys) delete key;
      continue;
    }
    store->AddKeyframe(frame, length, stretch, std::move(keys));
  }
}

// Reads one track record and its children; the keyframes of a sprite-frames track go to `store`
// when given. Returns the track's type, -1 when it cannot be read.
int32_t Seq_ReadTrack(SeqCursor& c, CKeyFrameStore* store, int32_t depth) {
  if (depth > kSeqMaxTrackDepth) {
    c.ok = false;
    return -1;
  }
  const std::string typeName = c.Text();
  c.Text();
  c.U32();
  c.U32();
  c.U32();
  const int32_t tags = c.Count(4);
  const int32_t resources = c.Count(4);
  const int32_t children = c.Count(kSeqTrackHeaderBytes);
  if (!c.ok) return -1;
  const SeqTrackKind* kind = nullptr;
  if (typeName.size() > kSeqTypeNameSkip) {
    for (const SeqTrackKind& k : kSeqTrackKinds) {
      if (typeName.compare(kSeqTypeNameSkip, std::string::npos, k.name) == 0) {
        kind = &k;
        break;
      }
    }
  }
  // Without a known kind the length of the keyframe data cannot be known.
  if (kind == nullptr) {
    c.ok = false;
    return -1;
  }
  for (int32_t t = 0; t < tags && c.ok; ++t) {
    if (c.U32() == 0) c.U32();
  }
  for (int32_t r = 0; r < resources && c.ok; ++r) {
    if (c.Text() == "VLAnimCurve") Seq_SkipCurve(c);
  }
  for (int32_t k = 0; k < children && c.ok; ++k) Seq_ReadTrack(c, nullptr, depth + 1);
  if (kind->recordBytes != 0 || kind->type == kSequenceTrackSpriteFrames) {
    c.Align4();
    if (kind->interpolation) c.U32();
    Seq_ReadKeyframes(c, *kind, kind->type == kSequenceTrackSpriteFrames ? store : nullptr);
  }
  return c.ok ? kind->type : -1;
}

// Broadcast-message keyframes: a frame just short of the end snaps to the end; their length is 0.
void Seq_ReadMessages(SeqCursor& c, float length, CKeyFrameStore* store) {
  const int32_t messages = c.Count(kSeqKeyframeHeaderBytes);
  for (int32_t m = 0; m < messages && c.ok; ++m) {
    float fr = c.F32();
    if (fr > length - kSeqLengthSnap && fr < length) fr = length;
    c.F32();
    const bool stretch = c.U32() != 0;
    c.U32();
    const int32_t channels = c.Count(8);
    std::vector<CSequenceKey*> keys;
    for (int32_t ch = 0; ch < channels && c.ok; ++ch) {
      auto* key = new CMessageEventKey;
      key->channel = c.I32();
      const int32_t n = c.Count(4);
      for (int32_t k = 0; k < n && c.ok; ++k) key->events.push_back(c.Text());
      keys.push_back(key);
    }
    if (!c.ok) {
      for (CSequenceKey* key : keys) delete key;
      break;
    }
    store->AddKeyframe(fr, 0.0f, stretch, std::move(keys));
  }
}

// Event bindings and moment keyframes are read past: sprites' sequences bind nothing.
void Seq_SkipEventsAndMoments(SeqCursor& c) {
  const int32_t events = c.Count(8);
  for (int32_t ev = 0; ev < events && c.ok; ++ev) {
    c.U32();
    c.Text();
  }
  const int32_t moments = c.Count(kSeqKeyframeHeaderBytes);
  for (int32_t m = 0; m < moments && c.ok; ++m) {
    c.F32();
    c.F32();
    c.U32();
    c.U32();
    const int32_t channels = c.Count(8);
    for (int32_t ch = 0; ch < channels && c.ok; ++ch) {
      c.U32();
      if (c.I32() >= 1) c.Text();
    }
  }
}

}  // namespace

// ---- change stamps ---------------------------------------------------------------------------------

int32_t Sequence_GetChangeCounter() { return g_Sequence.changeCounter; }
int32_t Sequence_NextChangeStamp() { return g_Sequence.changeCounter++; }

CSequenceBaseClass::CSequenceBaseClass() : QnObjectBase(0, VALUE_UNSET) {}

bool CSequenceBaseClass::HasChangedSince(int32_t stamp) {
  if (lastChecked < g_Sequence.changeCounter) {
    UpdateChangeStamp();
    lastChecked = g_Sequence.changeCounter;
  }
  return stamp < changeStamp;
}

void CSequenceBaseClass::MarkChanged() { changeStamp = g_Sequence.changeCounter++; }

// ---- keyframes -------------------------------------------------------------------------------------

CKeyframe::~CKeyframe() {
  for (CSequenceKey* key : channels) delete key;
}

void CKeyframe::InsertKey(CSequenceKey* key) {
  for (CSequenceKey*& held : channels) {
    if (held->channel == key->channel) {
      delete held;
      held = key;
      return;
    }
  }
  channels.push_back(key);
}

CSequenceKey* CKeyframe::FirstKey() const { return channels.empty() ? nullptr : channels.front(); }

CKeyFrameStore::~CKeyFrameStore() {
  for (CKeyframe* k : keyframes) delete k;
}

void CKeyFrameStore::UpdateChangeStamp() {
  const int32_t s = changeStamp;
  for (CKeyframe* k : keyframes) {
    if (k->HasChangedSince(s)) changeStamp = std::max(changeStamp, k->changeStamp);
  }
}

bool CKeyFrameStore::AddKeyframe(float frame, float length, bool stretch, std::vector<CSequenceKey*> keys) {
  auto at = std::lower_bound(keyframes.begin(), keyframes.end(), frame,
                             [](const CKeyframe* k, float f) { return k->frame < f; });
  if (at != keyframes.end() && (*at)->frame == frame) {
    for (CSequenceKey* key : keys) delete key;
    return false;
  }
  auto* k = new CKeyframe;
  k->frame = frame;
  k->length = length;
  k->stretch = stretch;
  for (CSequenceKey* key : keys) k->InsertKey(key);
  keyframes.insert(at, k);
  MarkChanged();
  return true;
}

bool CKeyFrameStore::KeysCrossed(float from, float to, float d, bool e, float p, int32_t* first,
                                 int32_t* last) const {
  const int32_t n = GetKeyframeCount();
  if (n == 0) return false;
  const float lo = std::min(from, to), hi = std::max(from, to);
  const bool reversed = from > to;
  bool loInclusive, hiInclusive;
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
    const float end = lastKey->frame + lastKey->length;
    if (lo > end || (!loInclusive && end == lo)) return false;
  }
  // Bisection keeping the left bound while the probed keyframe starts at or before the bound.
  auto bisect = [&](float bound, bool inclusive) {
    int32_t left = 0, right = n;
    int32_t probe = n / 2;
    while (probe != left) {
      const float f = keyframes[static_cast<size_t>(probe)]->frame;
      if (inclusive ? f <= bound : f < bound) left = probe; else right = probe;
      probe = (left + right) / 2;
    }
    return left;
  };
  int32_t f = bisect(lo, true);
  const CKeyframe* fk = keyframes[static_cast<size_t>(f)];
  const float fEnd = fk->frame + fk->length;
  if (lo > fEnd || (!loInclusive && fEnd == lo)) ++f;
  const int32_t l = bisect(hi, hiInclusive);
  if (l < f) return false;
  *first = reversed ? l : f;
  *last = reversed ? f : l;
  return true;
}

bool CKeyFrameStore::GetKeysInRange(int32_t mode, float r, float length, float from, float to, float d,
                                    int32_t first[2], int32_t last[2], bool e, bool wrapped) const {
  first[0] = first[1] = last[0] = last[1] = -1;
  bool found = false;
  auto range = [&](int slot, float a, float b, float dir, bool edge, float p) {
    found = KeysCrossed(a, b, dir, edge, p, &first[slot], &last[slot]) || found;
  };
  const float bounceStep = r > 0.0f ? 0.99f / r : 0.0f;
  switch (mode) {
    case 0:
      range(0, from, to, d, e, length);
      break;
    case 1:
      if (d > 0) {
        if (!wrapped && from <= to) {
          range(0, from, to, d, e, length);
        } else {
          if (!(e && from == length)) range(0, from, length, d, e, length);
          range(1, 0.0f, to, d, e, length);
        }
      } else if (!wrapped && to <= from) {
        range(0, from, to, d, e, length);
      } else {
        if (!(e && from == 0.0f)) range(0, from, 0.0f, d, e, length);
        range(1, length, to, d, e, length);
      }
      break;
    case 2:
      if (d > 0) {
        if (!wrapped && from <= to && to - from >= bounceStep) {
          range(0, from, to, d, false, -1.0f);
        } else {
          if (!(e && from <= 0.0f)) range(0, from, 0.0f, -d, false, -1.0f);
          range(1, 0.0f, to, d, e, length);
        }
      } else if (!wrapped && to <= from && from - to >= bounceStep) {
        range(0, from, to, d, false, -1.0f);
      } else {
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

CSequence::CSequence(bool collected) {
  objectKind = kObjectKindSequence;
  if (collected) GC_RegisterObject(this);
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

bool CSequence::LoadFromChunk(const uint8_t* image, uint32_t size, uint32_t record) {
  if (image == nullptr) return false;
  SeqCursor c{image, size, record};
  if (!c.Has(kSeqRecordHeaderBytes)) return false;
  c.Text();
  loopMode = c.I32();
  playbackSpeed = c.F32();
  playbackSpeedType = c.I32();
  length = c.F32();
  // The origin is kept as a real; the sprite takes its whole part.
  xOrigin = c.F32();
  yOrigin = c.F32();
  volume = c.F32();
  c.U32();
  c.U32();
  Seq_ReadMessages(c, length, &messageKeyframes);
  // Tracks are listed front-first in reverse record order, so the first track is the last record.
  const int32_t tracks = c.Count(kSeqTrackHeaderBytes);
  for (int32_t t = 0; t < tracks && c.ok; ++t) {
    const bool lastRecord = t == tracks - 1;
    CKeyFrameStore* target = lastRecord ? &firstTrackKeyframes : nullptr;
    const int32_t type = Seq_ReadTrack(c, target, 0);
    if (lastRecord) firstTrackType = type;
  }
  hasTracks = tracks > 0;
  Seq_SkipEventsAndMoments(c);
  return c.ok;
}

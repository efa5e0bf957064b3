// SequenceTrack: the tracks of a sequence (a tree under the sequence), their tags and links, the
// keys of every track kind, and the process-wide track map by serial number.
//
// Owns: the track map and serial counter; each track owns its keyframe store (whose keyframes own
// their keys), its tags and its name. Tracks themselves and the curves they refer to are
// collected objects, kept alive by what marks them (the sequence, parent and sibling tracks).
// Does not: read tracks from the game file (Sequence.cpp) or evaluate them.
// Threads: main thread only; a destructor running on the collector's thread touches only the
// track's own storage (the track map is left in PreFree).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Files/Sequence/Sequence.h"

class CAnimCurve;
class AudioBusStruct;
class AudioEffectStruct;

constexpr int32_t kObjectKindSequenceTrack = 10;

// Track types, as the game file and the scripts number them.
enum SequenceTrackType : int32_t {
  kSeqTrackGraphic = 1,
  kSeqTrackAudio = 2,
  kSeqTrackReal = 3,
  kSeqTrackColour = 4,
  kSeqTrackBool = 5,
  kSeqTrackString = 6,
  kSeqTrackSequence = 7,
  kSeqTrackClipMask = 8,
  kSeqTrackClipMaskMask = 9,
  kSeqTrackClipMaskSubject = 10,
  kSeqTrackGroup = 11,
  kSeqTrackSpriteFrames = 13,
  kSeqTrackInstance = 14,
  kSeqTrackText = 17,
  kSeqTrackParticle = 18,
  kSeqTrackAudioEffect = 19,
};

// Key classes, numbered as the track type whose keyframes hold them (15 and 16 are the sequence's
// own message and moment keys).
constexpr int32_t kSeqKeyMessage = 15;
constexpr int32_t kSeqKeyMoment = 16;

// Tag kinds of a track.
constexpr int32_t kSeqTagLink = 0;
constexpr int32_t kSeqTagInvisible = 1;
constexpr int32_t kSeqTagDisable = 2;

struct CGraphicTrackKey : CSequenceKey {
  int32_t spriteIndex = -1;
};
struct CAudioTrackKey : CSequenceKey {
  int32_t soundIndex = -1, emitterIndex = -1, playbackMode = 0;
};
// The three curve-driven keys: a value, and a curve that is either embedded (owned by the key,
// out of the curve table) or the table's curve at curveIndex.
struct CCurveDrivenKey : CSequenceKey {
  void MarkKeyReferences() override;
  bool curveEmbedded = false;
  int32_t curveIndex = -1;
  CAnimCurve* embeddedCurve = nullptr;
};
struct CRealTrackKey : CCurveDrivenKey {
  float value = 0;
};
struct CAudioEffectTrackKey : CCurveDrivenKey {
  float value = 0;
};
struct CColorTrackKey : CCurveDrivenKey {
  uint32_t colour = 0xFFFFFFFFu;
};
struct CBoolTrackKey : CSequenceKey {
  bool value = false;
};
struct CStringTrackKey : CSequenceKey {
  std::string value;
  bool hasValue = false;
};
struct CSequenceTrackKey : CSequenceKey {
  void MarkKeyReferences() override;
  int32_t sequence = -1;
};
struct CInstanceTrackKey : CSequenceKey {
  int32_t objectIndex = -1;
};
struct CParticleTrackKey : CSequenceKey {
  int32_t particleSystemIndex = -1;
};
struct CTextTrackKey : CSequenceKey {
  std::string text;
  bool hasText = false;
  bool wrap = false;
  int32_t wrapMode = 0, alignment = 0, origin = 0, fontIndex = -1;
};
// The moment's method lives in the key's ordinary member "event" (the real -1 until bound), where
// scripts read and replace it; the head crossing the key calls whatever that member then holds.
struct CMomentEventKey : CSequenceKey {
  std::string eventName;  // held until the binding pass; empty when none
};

struct TrackTag {
  int32_t kind = 0;
  int32_t linkedSerial = -1;  // link tags only
};

class CSequenceBaseTrack : public CSequenceBaseClass {
 public:
  explicit CSequenceBaseTrack(int32_t trackType);
  ~CSequenceBaseTrack() override;
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;
  void PreFree() override;
  bool MarkReachable(uint32_t* reached, int32_t bits) override;

  int32_t serial = 0;
  int32_t type = 0;
  std::string name;
  bool hasName = false;
  int32_t subType = 0;
  int32_t traits = 0;
  bool claimsParameter = false;
  int32_t interpolation = 0;  // parameter tracks (real, colour, audio effect)
  std::vector<CAnimCurve*> ownedCurves;
  QnObjectBase* parent = nullptr;  // the sequence (kind 8) or track (kind 10) holding this one
  CSequenceBaseTrack* firstChild = nullptr;
  CSequenceBaseTrack* lastChild = nullptr;
  CSequenceBaseTrack* nextSibling = nullptr;
  CSequenceBaseTrack* prevSibling = nullptr;
  std::map<int32_t, TrackTag> tags;
  bool hasTagMap = false;
  // Null for the kinds without keys (group and clip-mask tracks).
  CKeyFrameStore* keyframeStore = nullptr;
  // Parameter tracks: one row of (frame, value) samples per channel, rebuilt when the keyframes
  // change; kept with their capacity so steady evaluation allocates nothing.
  struct Sample {
    float x, y;
  };
  std::vector<std::vector<Sample>> sampleRows;
  int32_t rowsStamp = -1;  // the store's change stamp the rows were built from
  float rowsLength = -1.0f;  // the sequence length the rows' last hold was built for
  // Audio tracks: the bus their audio-effect tracks drive, made on first need. Audio-effect
  // tracks: their effect, made on first evaluation. Both held (marked) by the track.
  AudioBusStruct* bus = nullptr;
  AudioEffectStruct* effect = nullptr;

  // The key class this track's keyframes hold, -1 for kinds without keys.
  int32_t KeyClass() const;
  bool IsParameterTrack() const;

  void AddChildTrack(CSequenceBaseTrack* track, bool append);
  void RemoveChildTrack(CSequenceBaseTrack* track);
  CSequenceBaseTrack* GetLinkedTrack() const;
  // The store at the end of this track's chain of links; a chain that comes back on itself
  // stops at the last track before the repeat.
  static CKeyFrameStore* ResolveKeyframeStore(const CSequenceBaseTrack* track);
  int32_t GetNumKeyframes() const;

  // The value of a real track's channel at a head position, from its constant keys (false when
  // the track is disabled, has no keyframes or nothing for that channel). A colour track answers
  // its packed colour (alpha, blue, green, red from the high byte down) through EvaluateColour.
  bool GetChannelValue(int32_t channel, float head, float length, float* out);
  bool EvaluateColour(float head, float length, uint32_t* out);
  // The channel's sample row, rebuilt first when the keyframes changed; null when the track
  // gives no value (disabled, no keyframes).
  const std::vector<Sample>* ChannelRow(int32_t channel, float length = 0.0f);

 private:
  void BuildChannelSamples(int32_t row, float length);
};

// Kind names of the type table, compared from the third character of a stored type name.
const char* SequenceTrack_TypeName(int32_t type);
// The track type of a stored type name (compared from its third character), -1 when none.
int32_t SequenceTrack_TypeFromStoredName(const char* storedName);
// A new key of the class, null for a class without keys.
CSequenceKey* SequenceKey_Create(int32_t keyClass);
int32_t SequenceKey_Class(const CSequenceKey* key);

CSequenceBaseTrack* TrackMap_Find(int32_t serial);
int32_t TrackMap_Size();

// Track lists of a sequence or track (both keep first and last pointers).
void SequenceTrack_Attach(QnObjectBase* parent, CSequenceBaseTrack*& first, CSequenceBaseTrack*& last,
                          CSequenceBaseTrack* track, bool append);
void SequenceTrack_Detach(QnObjectBase* parent, CSequenceBaseTrack*& first, CSequenceBaseTrack*& last,
                          CSequenceBaseTrack* track);

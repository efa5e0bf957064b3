// Sequence: the sequence object model's core: the change stamps every sequence object shares, the
// keyframe store with its range query, and CSequence with its header values, message and moment
// keyframes, event bindings and its tree of tracks, read from a stored sequence record (the SEQN
// chunk's or a sprite's embedded one). A sprite also finds the sprite-frame keys of the first
// track copied into firstTrackKeyframes.
//
// Owns: the global change counter; each store owns its keyframes, each keyframe its keys.
// Does not: play sequences or keep the sequence table (the sequence manager does).
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/QnObject.h"

constexpr int32_t kObjectKindSequence = 8;
constexpr int32_t kObjectKindKeyframe = 15;
constexpr int32_t kObjectKindTrackKey = 16;
constexpr int32_t kSequenceTrackSpriteFrames = 13;

class CSequenceBaseClass : public QnObjectBase {
 public:
  CSequenceBaseClass();
  int32_t changeStamp = 0;
  int32_t lastChecked = 0;

  virtual void UpdateChangeStamp() {}
  bool HasChangedSince(int32_t stamp);
  void MarkChanged();
};

int32_t Sequence_GetChangeCounter();
// Gives a new sequence, track or sequence instance its script struct (class, prototype, properties).
void Sequence_SetupStruct(QnObjectBase* object);
int32_t Sequence_NextChangeStamp();
// A new script array whose element i is the struct value of objects[i].
void Sequence_MakeObjectArray(RValue* result, QnObjectBase* const* objects, int32_t count);
// Keyframes register "SequenceKeyframe"; key data its class's struct when first shown to scripts.
void SequenceKeyframe_SetupStruct(QnObjectBase* keyframe);
struct CSequenceKey;
void SequenceKey_EnsureStruct(CSequenceKey* key);

// A key of a channel: what a keyframe shows on that channel. Keys and keyframes are collected
// objects: scripts may hold them (as structs) after the keyframe or store that held them let
// them go, so nothing deletes them but the collector (or FreeObject for one never shared).
struct CSequenceKey : CSequenceBaseClass {
  CSequenceKey();
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;
  bool MarkReachable(uint32_t* reached, int32_t bits) override;
  // What the key refers to (curves, a sequence), marked with the key.
  virtual void MarkKeyReferences() {}
  int32_t channel = -1;
};
struct CSpriteFramesTrackKey : CSequenceKey {
  int32_t imageIndex = 0;
};
struct CMessageEventKey : CSequenceKey {
  std::vector<std::string> events;
};

class CKeyframe : public CSequenceBaseClass {
 public:
  CKeyframe();
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;
  bool MarkReachable(uint32_t* reached, int32_t bits) override;
  // Raised to the newest stamp of its keys (for real and audio-effect keys, of the table curves
  // they name), so an edited curve reaches the track's sample rows.
  void UpdateChangeStamp() override;
  float frame = 0.0f;
  float length = 0.0f;
  bool stretch = false;
  bool disabled = false;
  int32_t keyClass = -1;  // the key class its channels hold (-1: not yet known)
  // Channel map: channel -> key, one key per channel (a later insert replaces the earlier key).
  // channelNumbers[i] is the channel channels[i] was stored under: a script may change a key's
  // "channel" afterwards, which does not move it in the map.
  std::vector<CSequenceKey*> channels;
  std::vector<int32_t> channelNumbers;
  // Stores the key under its "channel" as it reads now.
  void InsertKey(CSequenceKey* key);
  void ClearKeys();
  // The key stored under the channel, null when none.
  CSequenceKey* KeyOnChannel(int32_t channel) const;
  // The first key the map holds, null when none.
  CSequenceKey* FirstKey() const;
};

// Frees a key or keyframe that was never shared (a refused insert): it leaves the collector now.
void Sequence_FreeUnshared(QnObjectBase* object);

class CKeyFrameStore : public CSequenceBaseClass {
 public:
  ~CKeyFrameStore() override;
  std::vector<CKeyframe*> keyframes;  // sorted by frame (scripts may store another order)
  // The collected object that holds the store (track or sequence): stores into the store are
  // recorded against it, and it marks the keyframes.
  QnObjectBase* owner = nullptr;
  int32_t keyClass = -1;
  void MarkKeyframes() const;
  void SetKeyframe(size_t i, CKeyframe* k);

  void UpdateChangeStamp() override;
  int32_t GetKeyframeCount() const { return static_cast<int32_t>(keyframes.size()); }
  // False (and the channel keys deleted) when a keyframe already starts at that frame.
  bool AddKeyframe(float frame, float length, bool stretch, std::vector<CSequenceKey*> keys);
  // The keyframes the head crossed moving from `from` to `to`: up to two index ranges in first
  // and last (element 1 holds the second range of a wrap or bounce); -1 where none.
  bool GetKeysInRange(int32_t loopMode, float stepInverse, float length, float from, float to, float direction,
                      int32_t first[2], int32_t last[2], bool includeEdge, bool wrapped) const;

 private:
  // `crossing`: the playback passes over message and moment keys, which meet a key once per
  // crossing rather than in every step that touches it.
  bool KeysCrossed(float from, float to, float direction, bool includeEdge, float edge, bool crossing, int32_t* first,
                   int32_t* last) const;
};

class CSequenceBaseTrack;

class CSequence : public CSequenceBaseClass {
 public:
  // A collected sequence joins the collector; a probe (used to vouch for a stored record) does not.
  explicit CSequence(bool collected = true);
  ~CSequence() override;
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;
  bool MarkReachable(uint32_t* reached, int32_t bits) override;

  int32_t index = 0;
  std::string name;
  bool hasName = false;
  bool fromGameFile = false;
  int32_t loopMode = 0;
  float playbackSpeed = 30.0f;
  int32_t playbackSpeedType = 0;
  float length = 0.0f;
  float xOrigin = 0.0f;
  float yOrigin = 0.0f;
  float volume = 1.0f;
  CKeyFrameStore messageKeyframes;
  CKeyFrameStore momentKeyframes;
  CSequenceBaseTrack* firstTrack = nullptr;
  CSequenceBaseTrack* lastTrack = nullptr;
  std::map<int32_t, int32_t> eventScripts;  // event index -> function id
  bool hasTracks = false;
  int32_t firstTrackType = -1;
  CKeyFrameStore firstTrackKeyframes;  // sprite-frame keys of the first track, when it is one

  void AddTrack(CSequenceBaseTrack* track, bool append);
  void RemoveTrack(CSequenceBaseTrack* track);

  // Reads a sequence record at `record` within an image of `size` bytes. False when the record
  // runs past the image or holds a track kind that is missing or unknown; the object then keeps
  // what it read so far and must not be used. A probe (not collected) only vouches for the
  // record: it builds no tracks and binds no names.
  bool LoadFromChunk(const uint8_t* image, uint32_t size, uint32_t record);

 private:
  bool collected_ = true;
};

// SequenceEval: the evaluation of a playing sequence into a tree of evaluation nodes. The walk
// turns the track tree, at the instance's head, into one TrackEvalNode per enabled track that is
// not a parameter track; parameter tracks write their values (position, scale, colours, audio,
// image speed and index, text spacing and effects) into the node of the track that owns them.
// Nodes are reused from pass to pass by their place in their parent's list, so a steady
// evaluation allocates nothing.
//
// Owns: the evaluation stack (the objects on the current path: the sequence, then tracks,
// keyframes, keys and sub-sequences), each node's text-effects block, and the sub-sequence
// nesting count that keeps a sequence that plays itself from recursing without end.
// Does not: act on the world (audio, instance and particle tracks: SequenceOutputs) or draw.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Graphics/Graphics_Font.h"
#include "Files/Sequence/Sequence.h"

class CSequenceBaseTrack;
class CSequenceInstance;
struct CLayerSequenceElement;

constexpr int32_t kObjectKindTrackEvalNode = 18;

// Sub-sequences nested deeper than this are neither evaluated nor drawn: a sequence reached again
// through its own sequence tracks must not recurse without end.
constexpr int32_t kSequenceMaxNesting = 16;

// Parameter indices of parameter tracks (their subType); bit n of a node's setMask is parameter n.
enum SequenceParameter : int32_t {
  kSeqParamGain = 5,
  kSeqParamPitch = 6,
  kSeqParamFalloff = 7,
  kSeqParamRotation = 8,
  kSeqParamColourAdd = 9,
  kSeqParamColourMultiply = 10,
  kSeqParamPosition = 14,
  kSeqParamScale = 15,
  kSeqParamOrigin = 16,
  kSeqParamImageSpeed = 17,
  kSeqParamImageIndex = 18,
  kSeqParamFrameSize = 20,
  kSeqParamCharSpacing = 21,
  kSeqParamLineSpacing = 22,
  kSeqParamParagraphSpacing = 23,
  kSeqParamThickness = 24,
  kSeqParamCoreColour = 25,
  kSeqParamGlowStart = 26,
  kSeqParamGlowEnd = 27,
  kSeqParamGlowColour = 28,
  kSeqParamOutlineDist = 29,
  kSeqParamOutlineColour = 30,
  kSeqParamShadowSoftness = 31,
  kSeqParamShadowOffset = 32,
  kSeqParamShadowColour = 33,
  kSeqParamAudioBus = 34,
  kSeqParamAudioEffectFirst = 35,
  kSeqParamAudioEffectLast = 45,
};

// evalFlags bits.
constexpr uint8_t kSeqEvalXOriginSet = 0x1;
constexpr uint8_t kSeqEvalYOriginSet = 0x2;
constexpr uint8_t kSeqEvalImageSpeed = 0x4;
constexpr uint8_t kSeqEvalImageIndex = 0x8;

// The text effects of a text track's node: the font effects record the text drawing takes.
using TextEffectsBlock = FontEffects;

class TrackEvalNode : public CSequenceBaseClass {
 public:
  TrackEvalNode();
  ~TrackEvalNode() override;
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;
  bool MarkReachable(uint32_t* reached, int32_t bits) override;

  CSequenceBaseTrack* track = nullptr;
  float matrix[16] = {};  // relative to the parent node, row vectors
  float lastEvalHead = -1.0f;
  uint8_t evalFlags = 0;
  uint64_t onceMask = 0;
  uint64_t setMask = 0;
  float posx = 0, posy = 0, rotation = 0, scalex = 1, scaley = 1;
  float colourMultiply[4] = {1, 1, 1, 1};  // r, g, b, a
  float colourAdd[4] = {0, 0, 0, 0};
  float xorigin = 0, yorigin = 0;
  float gain = 1, pitch = 1;
  float falloffRef = 100, falloffMax = 10000, falloffFactor = 1;
  float imageindex = 0, imagespeed = 1;
  float speedFrames = 0;
  TextEffectsBlock* textEffects = nullptr;
  // Outputs by kind ("none" values as listed).
  int32_t spriteIndex = -1;      // graphic
  int32_t emitter = -1;          // audio
  int32_t sound = -1;            // audio
  int32_t instanceId = -4;       // instance
  int32_t particleSystem = -1;   // particle
  CSequence* subSequence = nullptr;  // sequence
  int32_t subSequenceIndex = -1;     // sequence
  float frameSizeX = 0, frameSizeY = 0;  // text
  float charSpacing = 0, lineSpacing = 0, paragraphSpacing = 0;
  // The sprite-local head of the graphic track's last evaluation, for the messages of a sprite's
  // own sequence; negative before the first.
  float spriteLocalHead = -1.0f;
  TrackEvalNode* next = nullptr;
  TrackEvalNode* parent = nullptr;
  TrackEvalNode* firstChild = nullptr;
};

// ---- evaluation stack and paths ---------------------------------------------------------------------

void SequenceEvalStack_Push(const void* object);
void SequenceEvalStack_Pop();
int32_t SequenceEvalStack_Count();
int32_t SequenceEvalStack_Capacity();
const void* const* SequenceEvalStack_Items();

// An owned copy of the evaluation stack: one track as reached through one chain of sequences.
struct TrackPath {
  std::vector<const void*> items;
};
void TrackPath_Snapshot(TrackPath* out);
void TrackPath_Free(TrackPath* path);
void TrackPath_Assign(TrackPath* destination, const TrackPath* source);
// True when the path holds exactly what the evaluation stack holds now.
bool TrackPath_MatchesStack(const TrackPath& path);

// ---- node values ------------------------------------------------------------------------------------

void TrackEvalNode_InitValues(TrackEvalNode* node);
// m = m x T(-xorigin, -yorigin) x S(xscale, yscale) x Rz(rotation) x T(x, y).
void TrackEvalNode_ComposeMatrix(float m[16], float x, float y, float xscale, float yscale, float rotation,
                                 float xorigin, float yorigin);

// ---- keys at a head ---------------------------------------------------------------------------------

// The keyframe covering the frame (a stretched one reaches the next; the last key also matches a
// head exactly at `end` when it ends there); -1 when none.
int32_t KeyFrameStore_GetKeyIndexAt(const CKeyFrameStore* store, float frame, float end);
float KeyFrameStore_GetKeyDuration(const CKeyFrameStore* store, int32_t index, float end);
// The extent a key covers: its length, or for a stretched key up to the next key (the last one to
// the largest float).
float KeyFrameStore_KeyExtent(const CKeyFrameStore* store, int32_t index);
// Wraps a sub-sequence's local position by its loop mode; *direction becomes -1 after an odd
// number of ping-pong reflections, +1 after an even one (left alone otherwise).
float Sequence_WrapLocal(const CSequence* sequence, float t, float* direction);

// ---- the walk ---------------------------------------------------------------------------------------

// The area under a real track's channel row between two positions (false when it has none).
bool SequenceRealTrack_IntegrateChannel(CSequenceBaseTrack* track, int32_t channel, float from, float to, float* out);
// Follows the track's links to their end and asks that track for the channel's value; `out` is
// left alone when it gives none. A colour track answers its packed colour in *colourOut.
bool Sequence_EvaluateLinkedChannel(CSequenceBaseTrack* track, int32_t channel, float head, float length, float* out,
                                    uint32_t* colourOut);
void Sequence_EvaluateParameters(CSequenceBaseTrack* track, float head, float length, TrackEvalNode* node,
                                 uint32_t inherited);
void Sequence_EvaluateTracks(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                             TrackEvalNode** slot, QnObjectBase* parentObject, float M[16],
                             CSequenceBaseTrack* parentTrack, CSequenceBaseTrack* firstTrack, float head,
                             float lastHead, float direction, bool force);
// Parameter tracks (real, colour, bool, string, audio effect) get no node of their own.
bool SequenceTrack_IsParameterKind(int32_t type);
bool SequenceTrack_IsEnabled(const CSequenceBaseTrack* track);
bool SequenceTrack_IsVisible(const CSequenceBaseTrack* track);
// Sets a track's parameter from its name (compared without regard to case); 0 for no match.
void SequenceTrack_SetSubTypeFromName(CSequenceBaseTrack* track);

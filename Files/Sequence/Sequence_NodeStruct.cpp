// Sequence_NodeStruct: the script struct "SequenceEvalNode" of an evaluation node: its transform,
// colours, audio and image values (writes mark the parameter as set, and transform writes rebuild
// the node's own matrix), its per-kind results, the text values and text effects of text-track
// nodes, and its place in the tree.
// Threads: main thread only.
#include <iterator>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Sequence/SequenceEval.h"
#include "Files/Sequence/SequenceTrack.h"

namespace {

// Holds the prototype slot whose address goes to SetupNativeClass, so the nodes set up through
// this code share one slot rather than each having its own.
struct SequenceNodeStructState {
  QnObjectBase* prototype = nullptr;
};
SequenceNodeStructState g_SeqNodeStruct;

// Both macros fix the parameter names that the accessor bodies rely on. A getter finds its
// optional index in args[0]; a setter finds the new value in args[0] and its optional index in
// args[1].
#define SEQN_GETTER(fn) RValue* fn(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue** args)
#define SEQN_SETTER(fn) RValue* fn(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args)

// Gives kWholeValueIndex when args or the slot at that position is null, meaning the script named
// the property without an index. No count is passed in, so args needs a slot at that position.
int32_t SeqNode_Index(RValue** args, int at) {
  if (args == nullptr || args[at] == nullptr) return kWholeValueIndex;
  return RValue_ToInt32(args[at]);
}

// Guards scalar properties: an index on one of them shows the error and returns false, and the
// caller then returns without touching the field or the result.
bool SeqNode_NoIndex(RValue** args, int at) {
  if (SeqNode_Index(args, at) == kWholeValueIndex) return true;
  Error_Show("trying to index a property which is not an array");
  return false;
}

// Checks objectKind before the downcast, so a null or foreign object yields null. The accessors
// treat that as nothing to do and hand the result back unchanged.
TrackEvalNode* SeqNode_Of(QnObjectBase* o) {
  return o != nullptr && o->objectKind == kObjectKindTrackEvalNode ? static_cast<TrackEvalNode*>(o) : nullptr;
}

// A node without a track does not count as text, so the track pointer is tested before its type is
// read.
bool SeqNode_IsText(const TrackEvalNode* n) { return n->track != nullptr && n->track->type == kSeqTrackText; }

// Starts from identity and composes the matrix anew from position, scale, rotation and origin.
// Elements written directly through the matrix property are therefore lost at the next transform
// write.
void SeqNode_Rebuild(TrackEvalNode* n) {
  Matrix_Identity(n->matrix);
  TrackEvalNode_ComposeMatrix(n->matrix, n->posx, n->posy, n->scalex, n->scaley, n->rotation, n->xorigin, n->yorigin);
}

// The 1ull makes the shift 64 bits wide, so parameter numbers above 31 also work. The bit must lie
// within 0 to 63; bit 3, for example, ORs 8 into setMask and leaves the other marks standing.
void SeqNode_Mark(TrackEvalNode* n, int32_t bit) { n->setMask |= 1ull << bit; }

// What a float property writes besides the value.
enum class SeqNodeAfter { kNothing, kMatrix, kXOrigin, kYOrigin, kImageIndex, kImageSpeed };

// A text-only property reads -1 on a node of another kind, which lets a script tell that it does
// not apply. An index leaves the result as it was.
RValue* SeqNode_GetFloat(QnObjectBase* self, RValue* result, RValue** args, float TrackEvalNode::*field, bool textOnly) {
  TrackEvalNode* n = SeqNode_Of(self);
  if (n == nullptr || !SeqNode_NoIndex(args, 0)) return result;
  RValue_SetReal(result, textOnly && !SeqNode_IsText(n) ? -1.0 : static_cast<double>(n->*field));
  return result;
}

// Shared setter behind the float properties. It stores the value, raises the evaluator flag that
// belongs to the property, marks the parameter and rebuilds the matrix if needed. A text-only
// write to a node of another kind is dropped without an error.
RValue* SeqNode_SetFloat(QnObjectBase* self, RValue* result, int argc, RValue** args, float TrackEvalNode::*field,
                         int32_t bit, SeqNodeAfter after, bool textOnly) {
  TrackEvalNode* n = SeqNode_Of(self);
  if (n == nullptr || argc < 1 || !SeqNode_NoIndex(args, 1) || (textOnly && !SeqNode_IsText(n))) return result;
  n->*field = static_cast<float>(RValue_ToReal(args[0]));
  if (after == SeqNodeAfter::kXOrigin) n->evalFlags |= kSeqEvalXOriginSet;
  if (after == SeqNodeAfter::kYOrigin) n->evalFlags |= kSeqEvalYOriginSet;
  if (after == SeqNodeAfter::kImageIndex) n->evalFlags |= kSeqEvalImageIndex;
  if (after == SeqNodeAfter::kImageSpeed) n->evalFlags |= kSeqEvalImageSpeed;
  // A negative bit stands for a property without a parameter to mark; it must not reach
  // SeqNode_Mark, where shifting by a negative amount is undefined.
  if (bit >= 0) SeqNode_Mark(n, bit);
  // Runs after the store because SeqNode_Rebuild reads the node's fields. Image, audio and text
  // values do not feed the matrix, so they skip it.
  if (after == SeqNodeAfter::kMatrix || after == SeqNodeAfter::kXOrigin || after == SeqNodeAfter::kYOrigin) SeqNode_Rebuild(n);
  return result;
}

// Generates one getter and setter pair per float field. The member pointer picks the field, so the
// checks live once in SeqNode_GetFloat and SeqNode_SetFloat.
#define SEQN_FLOAT(Name, field, bit, after, textOnly)                                                          \
  SEQN_GETTER(Node_Get##Name) { return SeqNode_GetFloat(self, result, args, &TrackEvalNode::field, textOnly); } \
  SEQN_SETTER(Node_Set##Name) {                                                                                  \
    return SeqNode_SetFloat(self, result, argc, args, &TrackEvalNode::field, bit, SeqNodeAfter::after, textOnly);  \
  }
// Paired fields share one parameter bit: writing posx marks the whole position as set, so the
// current posy counts as set along with it. Scale, origin, falloff and frame size work the same
// way.
SEQN_FLOAT(PosX, posx, kSeqParamPosition, kMatrix, false)
SEQN_FLOAT(PosY, posy, kSeqParamPosition, kMatrix, false)
SEQN_FLOAT(Rotation, rotation, kSeqParamRotation, kMatrix, false)
SEQN_FLOAT(ScaleX, scalex, kSeqParamScale, kMatrix, false)
SEQN_FLOAT(ScaleY, scaley, kSeqParamScale, kMatrix, false)
// A script's origin counts as the origin parameter, like the evaluator's.
SEQN_FLOAT(XOrigin, xorigin, kSeqParamOrigin, kXOrigin, false)
SEQN_FLOAT(YOrigin, yorigin, kSeqParamOrigin, kYOrigin, false)
SEQN_FLOAT(Gain, gain, kSeqParamGain, kNothing, false)
SEQN_FLOAT(Pitch, pitch, kSeqParamPitch, kNothing, false)
SEQN_FLOAT(FalloffRef, falloffRef, kSeqParamFalloff, kNothing, false)
SEQN_FLOAT(FalloffMax, falloffMax, kSeqParamFalloff, kNothing, false)
SEQN_FLOAT(FalloffFactor, falloffFactor, kSeqParamFalloff, kNothing, false)
SEQN_FLOAT(ImageIndex, imageindex, kSeqParamImageIndex, kImageIndex, false)
SEQN_FLOAT(ImageSpeed, imagespeed, kSeqParamImageSpeed, kImageSpeed, false)
SEQN_FLOAT(FrameSizeX, frameSizeX, kSeqParamFrameSize, kNothing, true)
SEQN_FLOAT(FrameSizeY, frameSizeY, kSeqParamFrameSize, kNothing, true)
SEQN_FLOAT(CharSpacing, charSpacing, kSeqParamCharSpacing, kNothing, true)
SEQN_FLOAT(LineSpacing, lineSpacing, kSeqParamLineSpacing, kNothing, true)
SEQN_FLOAT(ParagraphSpacing, paragraphSpacing, kSeqParamParagraphSpacing, kNothing, true)
#undef SEQN_FLOAT

void SeqNode_RealArray(RValue* result, QnObjectBase* self, const float* values, int32_t count) {
  // Releases what the result held before turning it into an array. Filling from the last index
  // down makes the first store reach the highest slot, so later stores stay within that extent.
  // With a count of 0 the result stays undefined.
  RValue_Free(result);
  RValue_InitUndefined(result);
  for (int32_t i = count - 1; i >= 0; --i) {
    RValue item;
    RValue_InitReal(&item, values[i]);
    Array_SetElement(result, &item, self, i);
  }
}

// Without an index it returns a new array of 16 reals, so changing that array in a script does not
// change the node; with an index from 0 to 15 it returns that one element.
SEQN_GETTER(Node_GetMatrix) {
  TrackEvalNode* n = SeqNode_Of(self);
  if (n == nullptr) return result;
  const int32_t index = SeqNode_Index(args, 0);
  // The whole-value marker is tested before the range check, so a plain read is not reported as a
  // bad index.
  if (index == kWholeValueIndex) {
    SeqNode_RealArray(result, self, n->matrix, 16);
  } else if (index < 0 || index > 15) {
    Error_Show("trying to access index %d from an array with 16 elements", index);
  } else {
    RValue_SetReal(result, n->matrix[index]);
  }
  return result;
}
// Replaces the whole matrix or one element directly. The separate position, scale and rotation
// fields keep their old values, so they need not agree with the matrix after this.
SEQN_SETTER(Node_SetMatrix) {
  TrackEvalNode* n = SeqNode_Of(self);
  if (n == nullptr || argc < 1) return result;
  const int32_t index = SeqNode_Index(args, 1);
  if (index == kWholeValueIndex) {
    const RefArray* a = RValue_Kind(args[0]) == VALUE_ARRAY ? args[0]->pRefArray : nullptr;
    // The length must be exactly 16, and it is checked before the first element is copied, so a
    // rejected array leaves the matrix unchanged. A plain number without an index is refused here
    // too.
    if (a == nullptr || a->items == nullptr || a->length != 16) {
      Error_Show("Invalid array passed to matrix property");
      return result;
    }
    for (int i = 0; i < 16; ++i) n->matrix[i] = static_cast<float>(RValue_ToReal(&a->items[i]));
  } else if (index < 0 || index > 15) {
    Error_Show("Trying to access index %d from an array with 16 elements", index);
    return result;
  } else {
    n->matrix[index] = static_cast<float>(RValue_ToReal(args[0]));
  }
  // A matrix carries rotation, position and scale at once, so a write to even one element marks
  // all three. Failed writes have returned before this point and mark nothing.
  SeqNode_Mark(n, kSeqParamRotation);
  SeqNode_Mark(n, kSeqParamPosition);
  SeqNode_Mark(n, kSeqParamScale);
  return result;
}

// Colour arrays read [alpha, red, green, blue]; the node stores red, green, blue, alpha.
constexpr int kSeqNodeColourSlot[] = {3, 0, 1, 2};

// Reorders the stored channels into script order first, so the whole array and a single index
// agree: index 0 reads alpha from c[3], index 1 reads red from c[0].
RValue* SeqNode_GetColour(QnObjectBase* self, RValue* result, RValue** args, float (TrackEvalNode::*field)[4]) {
  TrackEvalNode* n = SeqNode_Of(self);
  if (n == nullptr) return result;
  const float* c = n->*field;
  const float shown[4] = {c[3], c[0], c[1], c[2]};
  const int32_t index = SeqNode_Index(args, 0);
  if (index == kWholeValueIndex) SeqNode_RealArray(result, self, shown, 4);
  else if (index < 0 || index > 3) Error_Show("trying to access index %d from an array with 4 elements", index);
  else RValue_SetReal(result, shown[index]);
  return result;
}

// Accepts three forms: one channel by index, an array of exactly four channels, or a packed
// number. The bit is marked only once a form has been accepted; errors return earlier with the
// colour unchanged.
RValue* SeqNode_SetColour(QnObjectBase* self, RValue* result, int argc, RValue** args, float (TrackEvalNode::*field)[4],
                          int32_t bit, const char* invalid) {
  TrackEvalNode* n = SeqNode_Of(self);
  if (n == nullptr || argc < 1) return result;
  float* c = n->*field;
  const int32_t index = SeqNode_Index(args, 1);
  if (index != kWholeValueIndex) {
    if (index < 0 || index > 3) {
      Error_Show("Trying to access index %d from an array with 4 elements", index);
      return result;
    }
    // The slot table turns the script index into the stored one: index 0 (alpha) lands in c[3] and
    // index 2 (green) in c[1].
    c[kSeqNodeColourSlot[index]] = static_cast<float>(RValue_ToReal(args[0]));
  } else if (RValue_Kind(args[0]) == VALUE_ARRAY) {
    const RefArray* a = args[0]->pRefArray;
    if (a == nullptr || a->items == nullptr || a->length != 4) {
      Error_Show("%s", invalid);
      return result;
    }
    for (int i = 0; i < 4; ++i) c[kSeqNodeColourSlot[i]] = static_cast<float>(RValue_ToReal(&a->items[i]));
  } else {
    // Goes through int64 because converting a negative double straight to uint32 is undefined.
    // This way -1 wraps to 0xFFFFFFFF, and values above the signed 32-bit range keep their top
    // byte.
    const auto word = static_cast<uint32_t>(static_cast<int64_t>(RValue_ToReal(args[0])));
    // The packed form has alpha in the top byte, then red, green and blue. 0x80FF0000 gives alpha
    // 128/255, about 0.502, red 1, and green and blue 0.
    c[3] = static_cast<float>((word >> 24) & 0xFFu) / 255.0f;
    c[0] = static_cast<float>((word >> 16) & 0xFFu) / 255.0f;
    c[1] = static_cast<float>((word >> 8) & 0xFFu) / 255.0f;
    c[2] = static_cast<float>(word & 0xFFu) / 255.0f;
  }
  SeqNode_Mark(n, bit);
  return result;
}

SEQN_GETTER(Node_GetMultiply) { return SeqNode_GetColour(self, result, args, &TrackEvalNode::colourMultiply); }
SEQN_SETTER(Node_SetMultiply) {
  return SeqNode_SetColour(self, result, argc, args, &TrackEvalNode::colourMultiply, kSeqParamColourMultiply,
                           "Invalid array passed to colorMultiply property");
}
SEQN_GETTER(Node_GetAdd) { return SeqNode_GetColour(self, result, args, &TrackEvalNode::colourAdd); }
SEQN_SETTER(Node_SetAdd) {
  return SeqNode_SetColour(self, result, argc, args, &TrackEvalNode::colourAdd, kSeqParamColourAdd,
                           "Invalid array passed to colorAdd property");
}

// Per-kind results: the kind's value, else its default.
RValue* SeqNode_Result(QnObjectBase* self, RValue* result, RValue** args, int32_t type, int32_t TrackEvalNode::*field) {
  TrackEvalNode* n = SeqNode_Of(self);
  if (n == nullptr || !SeqNode_NoIndex(args, 0)) return result;
  // The track's type decides whether the field means anything for this node. On a mismatch, or
  // with no track, the stored field is ignored and the script reads -1.
  const bool kind = n->track != nullptr && n->track->type == type;
  RValue_SetReal(result, kind ? n->*field : -1);
  return result;
}
SEQN_GETTER(Node_GetSprite) { return SeqNode_Result(self, result, args, kSeqTrackGraphic, &TrackEvalNode::spriteIndex); }
SEQN_GETTER(Node_GetEmitter) { return SeqNode_Result(self, result, args, kSeqTrackAudio, &TrackEvalNode::emitter); }
SEQN_GETTER(Node_GetSound) { return SeqNode_Result(self, result, args, kSeqTrackAudio, &TrackEvalNode::sound); }
SEQN_GETTER(Node_GetParticle) {
  return SeqNode_Result(self, result, args, kSeqTrackParticle, &TrackEvalNode::particleSystem);
}
SEQN_GETTER(Node_GetSequenceID) {
  return SeqNode_Result(self, result, args, kSeqTrackSequence, &TrackEvalNode::subSequenceIndex);
}
SEQN_GETTER(Node_GetSequence) {
  TrackEvalNode* n = SeqNode_Of(self);
  if (n == nullptr || !SeqNode_NoIndex(args, 0)) return result;
  // A sequence track whose nested sequence is null also falls through to -1, so scripts must be
  // ready for a number here as well as an object.
  if (n->track != nullptr && n->track->type == kSeqTrackSequence && n->subSequence != nullptr) {
    RValue_Free(result);
    RValue_InitObject(result, n->subSequence);
  } else {
    RValue_SetReal(result, -1);
  }
  return result;
}
SEQN_GETTER(Node_GetInstance) {
  TrackEvalNode* n = SeqNode_Of(self);
  if (n == nullptr || !SeqNode_NoIndex(args, 0)) return result;
  // The fallback here is -4, unlike the -1 of the other per-kind results, and it is still wrapped
  // as an instance reference below.
  const int32_t id = n->track != nullptr && n->track->type == kSeqTrackInstance ? n->instanceId : -4;
  RValue_Free(result);
  // Packs the reference type into the upper 32 bits and the id into the lower 32. The uint32 cast
  // stops sign extension: -4 becomes 0xFFFFFFFC in the low half, where a plain widening would fill
  // the upper half with ones and destroy the type.
  result->v64 = static_cast<int64_t>((static_cast<uint64_t>(kRefTypeInstance) << 32) | static_cast<uint32_t>(id));
  result->flags = 0;
  result->kind = VALUE_REF;
  return result;
}

// ---- text effects ---------------------------------------------------------------------------------

TextEffectsBlock* SeqNode_Effects(TrackEvalNode* n, bool create) {
  // Nodes of other kinds get null even when create is true, so the effect setters ignore them and
  // never attach a block to them.
  if (!SeqNode_IsText(n)) return nullptr;
  // The block is allocated on the first write and kept on the node for later calls. Getters pass
  // create as false, so merely reading an effect does not allocate.
  if (n->textEffects == nullptr && create) {
    n->textEffects = new TextEffectsBlock;
    // The low 24 bits are zero, so a new outline is black. The colour getter ignores the top byte,
    // because opacity is held separately in outlineAlpha.
    n->textEffects->outlineColour = 0xFF000000u;
  }
  return n->textEffects;
}

// Reads 0 when the node is not text or has no effects block yet, unlike the text-only floats,
// which read -1 on other kinds.
RValue* SeqNode_GetFx(QnObjectBase* self, RValue* result, RValue** args, float TextEffectsBlock::*field) {
  TrackEvalNode* n = SeqNode_Of(self);
  if (n == nullptr || !SeqNode_NoIndex(args, 0)) return result;
  TextEffectsBlock* fx = SeqNode_Effects(n, false);
  RValue_SetReal(result, fx != nullptr ? fx->*field : 0.0f);
  return result;
}
// Creates the block if needed, stores the value and marks its parameter. On a node that is not
// text it returns without an error and without a mark.
RValue* SeqNode_SetFx(QnObjectBase* self, RValue* result, int argc, RValue** args, float TextEffectsBlock::*field,
                      int32_t bit) {
  TrackEvalNode* n = SeqNode_Of(self);
  if (n == nullptr || argc < 1 || !SeqNode_NoIndex(args, 1)) return result;
  TextEffectsBlock* fx = SeqNode_Effects(n, true);
  if (fx == nullptr) return result;
  fx->*field = static_cast<float>(RValue_ToReal(args[0]));
  SeqNode_Mark(n, bit);
  return result;
}
RValue* SeqNode_GetFxFlag(QnObjectBase* self, RValue* result, RValue** args, bool TextEffectsBlock::*field) {
  TrackEvalNode* n = SeqNode_Of(self);
  if (n == nullptr || !SeqNode_NoIndex(args, 0)) return result;
  TextEffectsBlock* fx = SeqNode_Effects(n, false);
  RValue_SetReal(result, fx != nullptr && fx->*field ? 1 : 0);
  return result;
}
// Takes no parameter bit and leaves setMask alone, unlike SeqNode_SetFx; the flag in the block is
// the only thing that changes.
RValue* SeqNode_SetFxFlag(QnObjectBase* self, RValue* result, int argc, RValue** args, bool TextEffectsBlock::*field) {
  TrackEvalNode* n = SeqNode_Of(self);
  if (n == nullptr || argc < 1 || !SeqNode_NoIndex(args, 1)) return result;
  if (TextEffectsBlock* fx = SeqNode_Effects(n, true)) fx->*field = RValue_ToBool(args[0]);
  return result;
}

// Effect colours are packed with red in the lowest byte, and alpha is a separate float. A stored
// 0x00FF8000 reads as red 0, green about 0.502 and blue 1, after the alpha. Without a block all
// four read 0.
RValue* SeqNode_GetFxColour(QnObjectBase* self, RValue* result, RValue** args, uint32_t TextEffectsBlock::*colour,
                            float TextEffectsBlock::*alpha) {
  TrackEvalNode* n = SeqNode_Of(self);
  if (n == nullptr) return result;
  TextEffectsBlock* fx = SeqNode_Effects(n, false);
  float shown[4] = {0, 0, 0, 0};
  if (fx != nullptr) {
    const uint32_t c = fx->*colour;
    shown[0] = fx->*alpha;
    for (int i = 0; i < 3; ++i) shown[i + 1] = static_cast<float>((c >> (8 * i)) & 0xFFu) / 255.0f;
  }
  const int32_t index = SeqNode_Index(args, 0);
  if (index == kWholeValueIndex) {
    SeqNode_RealArray(result, self, shown, 4);
  } else if (index < 0 || index > 3) {
    // With no effects block, an index out of range reads 0 instead of raising the error, in line
    // with the zeros reported for the valid indices.
    if (fx != nullptr) Error_Show("trying to access index %d from an array with 4 elements", index);
    else RValue_SetReal(result, 0);
  } else {
    RValue_SetReal(result, shown[index]);
  }
  return result;
}

// Takes the same three forms as SeqNode_SetColour, but stores alpha as a float and the other
// channels as packed bytes, so those channels lose precision on the way in.
RValue* SeqNode_SetFxColour(QnObjectBase* self, RValue* result, int argc, RValue** args,
                            uint32_t TextEffectsBlock::*colour, float TextEffectsBlock::*alpha, int32_t bit) {
  TrackEvalNode* n = SeqNode_Of(self);
  if (n == nullptr || argc < 1) return result;
  TextEffectsBlock* fx = SeqNode_Effects(n, true);
  if (fx == nullptr) return result;
  // Scales a 0 to 1 channel to a byte and truncates: 0.5 becomes 127 and reads back as about
  // 0.498. The mask keeps a value out of range from spilling into its neighbours; 1.5 gives 382
  // and is stored as 126.
  auto byte = [](const RValue* v) { return static_cast<uint32_t>(static_cast<int64_t>(RValue_ToReal(v) * 255.0)) & 0xFFu; };
  const int32_t index = SeqNode_Index(args, 1);
  if (index != kWholeValueIndex) {
    if (index < 0 || index > 3) {
      Error_Show("Trying to access index %d from an array with 4 elements", index);
      return result;
    }
    if (index == 0) {
      fx->*alpha = static_cast<float>(RValue_ToReal(args[0]));
    } else {
      // Indices 1, 2 and 3 give shifts of 0, 8 and 16. The old byte is cleared before the new one
      // is ORed in, otherwise bits of both would mix.
      const int shift = 8 * (index - 1);
      fx->*colour = (fx->*colour & ~(0xFFu << shift)) | (byte(args[0]) << shift);
    }
  } else if (RValue_Kind(args[0]) == VALUE_ARRAY) {
    const RefArray* a = args[0]->pRefArray;
    if (a == nullptr || a->items == nullptr || a->length != 4) {
      Error_Show("Invalid array passed to colour property");
      return result;
    }
    fx->*alpha = static_cast<float>(RValue_ToReal(&a->items[0]));
    fx->*colour = byte(&a->items[1]) | (byte(&a->items[2]) << 8) | (byte(&a->items[3]) << 16);
  } else {
    const auto word = static_cast<uint32_t>(static_cast<int64_t>(RValue_ToReal(args[0])));
    fx->*alpha = static_cast<float>(word >> 24) / 255.0f;
    // Swaps red and blue, since the script's number has red above blue and the block stores it the
    // other way round. 0xFF102030 gives alpha 1 and a stored colour of 0x00302010.
    fx->*colour = ((word >> 16) & 0xFFu) | (word & 0xFF00u) | ((word & 0xFFu) << 16);
  }
  SeqNode_Mark(n, bit);
  return result;
}

// The effect macros bind block members to the shared accessors, so a new effect property needs one
// line here and one row in kNodeRows.
#define SEQN_FX(Name, field, bit)                                                                        \
  SEQN_GETTER(Node_Get##Name) { return SeqNode_GetFx(self, result, args, &TextEffectsBlock::field); }     \
  SEQN_SETTER(Node_Set##Name) { return SeqNode_SetFx(self, result, argc, args, &TextEffectsBlock::field, bit); }
// The two shadow offsets share kSeqParamShadowOffset, so writing either one marks the pair as set.
SEQN_FX(Thickness, thickness, kSeqParamThickness)
SEQN_FX(GlowStart, glowStart, kSeqParamGlowStart)
SEQN_FX(GlowEnd, glowEnd, kSeqParamGlowEnd)
SEQN_FX(OutlineDist, outlineDistance, kSeqParamOutlineDist)
SEQN_FX(ShadowSoftness, dropShadowSoftness, kSeqParamShadowSoftness)
SEQN_FX(ShadowOffsetX, dropShadowOffsetX, kSeqParamShadowOffset)
SEQN_FX(ShadowOffsetY, dropShadowOffsetY, kSeqParamShadowOffset)
#undef SEQN_FX
#define SEQN_FXFLAG(Name, field)                                                                           \
  SEQN_GETTER(Node_Get##Name) { return SeqNode_GetFxFlag(self, result, args, &TextEffectsBlock::field); }   \
  SEQN_SETTER(Node_Set##Name) { return SeqNode_SetFxFlag(self, result, argc, args, &TextEffectsBlock::field); }
SEQN_FXFLAG(EffectsEnabled, enabled)
SEQN_FXFLAG(GlowEnabled, glowEnable)
SEQN_FXFLAG(OutlineEnabled, outlineEnable)
SEQN_FXFLAG(ShadowEnabled, dropShadowEnable)
#undef SEQN_FXFLAG
#define SEQN_FXCOLOUR(Name, colour, alpha, bit)                                                                       \
  SEQN_GETTER(Node_Get##Name) {                                                                                     \
    return SeqNode_GetFxColour(self, result, args, &TextEffectsBlock::colour, &TextEffectsBlock::alpha);            \
  }                                                                                                                 \
  SEQN_SETTER(Node_Set##Name) {                                                                                     \
    return SeqNode_SetFxColour(self, result, argc, args, &TextEffectsBlock::colour, &TextEffectsBlock::alpha, bit); \
  }
SEQN_FXCOLOUR(CoreColour, coreColour, coreAlpha, kSeqParamCoreColour)
SEQN_FXCOLOUR(GlowColour, glowColour, glowAlpha, kSeqParamGlowColour)
SEQN_FXCOLOUR(OutlineColour, outlineColour, outlineAlpha, kSeqParamOutlineColour)
SEQN_FXCOLOUR(ShadowColour, dropShadowColour, dropShadowAlpha, kSeqParamShadowColour)
#undef SEQN_FXCOLOUR

// ---- tree -----------------------------------------------------------------------------------------

SEQN_GETTER(Node_GetTrack) {
  TrackEvalNode* n = SeqNode_Of(self);
  if (n == nullptr || !SeqNode_NoIndex(args, 0)) return result;
  if (n->track != nullptr) {
    RValue_Free(result);
    RValue_InitObject(result, n->track);
  } else {
    RValue_SetReal(result, -1);
  }
  return result;
}
SEQN_GETTER(Node_GetParent) {
  TrackEvalNode* n = SeqNode_Of(self);
  if (n == nullptr || !SeqNode_NoIndex(args, 0)) return result;
  // A node at the top of the tree has no parent and reads -1, which a script walking upwards can
  // use as its stop condition.
  if (n->parent != nullptr) {
    RValue_Free(result);
    RValue_InitObject(result, n->parent);
  } else {
    RValue_SetReal(result, -1);
  }
  return result;
}
SEQN_GETTER(Node_GetChildren) {
  TrackEvalNode* n = SeqNode_Of(self);
  if (n == nullptr) return result;
  // Collects the direct children only, in the order of the sibling links. The list is rebuilt on
  // each read, even for a single index, so it reflects the tree at that moment and indices can
  // shift between reads.
  std::vector<QnObjectBase*> children;
  for (TrackEvalNode* c = n->firstChild; c != nullptr; c = c->next) children.push_back(c);
  const int32_t index = SeqNode_Index(args, 0);
  const auto count = static_cast<int32_t>(children.size());
  if (index == kWholeValueIndex) {
    Sequence_MakeObjectArray(result, children.data(), count);
  } else if (index < 0 || index >= count) {
    Error_Show("trying to access index %d from an array with %d elements", index, count);
  } else {
    RValue_Free(result);
    RValue_InitObject(result, children[static_cast<size_t>(index)]);
  }
  return result;
}

#undef SEQN_GETTER
#undef SEQN_SETTER

#define SEQN_RW(name, Fn) {name, Node_Get##Fn, Node_Set##Fn}
// A null setter marks the property as read-only; these are results and tree links that a script
// may look at but not assign.
#define SEQN_RO(name, Fn) {name, Node_Get##Fn, nullptr}
// The strings are the names scripts use. The color and colour spellings point to the same accessor
// pair, so both change the same field and mark the same bit.
const NativePropertyRow kNodeRows[] = {
    SEQN_RW("matrix", Matrix),
    SEQN_RW("posx", PosX),
    SEQN_RW("posy", PosY),
    SEQN_RW("rotation", Rotation),
    SEQN_RW("scalex", ScaleX),
    SEQN_RW("scaley", ScaleY),
    SEQN_RW("xorigin", XOrigin),
    SEQN_RW("yorigin", YOrigin),
    SEQN_RW("gain", Gain),
    SEQN_RW("pitch", Pitch),
    SEQN_RW("falloffRef", FalloffRef),
    SEQN_RW("falloffMax", FalloffMax),
    SEQN_RW("falloffFactor", FalloffFactor),
    SEQN_RW("colormultiply", Multiply),
    SEQN_RW("colourmultiply", Multiply),
    SEQN_RW("coloradd", Add),
    SEQN_RW("colouradd", Add),
    SEQN_RW("imageindex", ImageIndex),
    SEQN_RW("imagespeed", ImageSpeed),
    SEQN_RO("spriteIndex", Sprite),
    SEQN_RO("emitterIndex", Emitter),
    SEQN_RO("soundIndex", Sound),
    SEQN_RO("instanceID", Instance),
    SEQN_RO("particleSystemID", Particle),
    SEQN_RO("sequenceID", SequenceID),
    SEQN_RO("sequence", Sequence),
    SEQN_RW("frameSizeX", FrameSizeX),
    SEQN_RW("frameSizeY", FrameSizeY),
    SEQN_RW("characterSpacing", CharSpacing),
    SEQN_RW("lineSpacing", LineSpacing),
    SEQN_RW("paragraphSpacing", ParagraphSpacing),
    SEQN_RW("effectsEnabled", EffectsEnabled),
    SEQN_RW("thickness", Thickness),
    SEQN_RW("coreColor", CoreColour),
    SEQN_RW("coreColour", CoreColour),
    SEQN_RW("glowEnabled", GlowEnabled),
    SEQN_RW("glowStart", GlowStart),
    SEQN_RW("glowEnd", GlowEnd),
    SEQN_RW("glowColor", GlowColour),
    SEQN_RW("glowColour", GlowColour),
    SEQN_RW("outlineEnabled", OutlineEnabled),
    SEQN_RW("outlineDist", OutlineDist),
    SEQN_RW("outlineColor", OutlineColour),
    SEQN_RW("outlineColour", OutlineColour),
    SEQN_RW("dropShadowEnabled", ShadowEnabled),
    SEQN_RW("shadowSoftness", ShadowSoftness),
    SEQN_RW("shadowOffsetX", ShadowOffsetX),
    SEQN_RW("shadowOffsetY", ShadowOffsetY),
    SEQN_RW("shadowColor", ShadowColour),
    SEQN_RW("shadowColour", ShadowColour),
    SEQN_RO("track", Track),
    SEQN_RO("parent", Parent),
    SEQN_RO("activeTracks", Children),
};
#undef SEQN_RW
#undef SEQN_RO

}  // namespace

// Attaches the property table to a node. The accessors check objectKind themselves, so the object
// must carry kObjectKindTrackEvalNode for its properties to do anything. The row count comes from
// std::size and follows the table as rows are added.
void TrackEvalNode_SetupStruct(QnObjectBase* node) {
  node->SetupNativeClass(&g_SeqNodeStruct.prototype, "SequenceEvalNode", "SequenceEvalNodePrototype", kNodeRows,
                         static_cast<int32_t>(std::size(kNodeRows)));
}

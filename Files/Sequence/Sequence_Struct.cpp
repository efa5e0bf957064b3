// Sequence_Struct: the script structs "Sequence", "SequenceTrack" (with the real, colour,
// audio-effect and clip-mask track classes' names) and "SequenceInstance": native properties
// reading and writing the objects' fields. Property writes take no change stamp.
// The keyframe lists and key data live in Sequence_KeyStruct.cpp, the node struct in
// Sequence_NodeStruct.cpp.
// Threads: main thread only.
#include <iterator>
#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Object/EventPass.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/SequenceInstance.h"
#include "Files/Sequence/SequenceEval.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sequence/SequenceTrack.h"

// The keyframe lists and the instance's node list (Sequence_KeyStruct.cpp).
#define SEQ_LIST_ACCESSOR(fn) RValue* fn(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args)
// Gives scripts their view of sequence, track and sequence instance objects. Sequence_SetupStruct
// looks at an object's kind, and for tracks at the track type, and hands SetupNativeClass a table
// that pairs property names with getter and setter functions. Such a function checks that self is
// of the expected kind, refuses an index on a scalar property, then reads or writes the field;
// when a check fails, the object stays as it was. Track lists of sequences and of tracks share one
// pair of helpers, which keep the sibling links, the parent links and the collector's write
// barriers consistent. The prototype slots in g_SeqStructs are the state shared between set-ups.
SEQ_LIST_ACCESSOR(SequenceStruct_GetMessageKeyframes);
SEQ_LIST_ACCESSOR(SequenceStruct_SetMessageKeyframes);
SEQ_LIST_ACCESSOR(SequenceStruct_GetMomentKeyframes);
SEQ_LIST_ACCESSOR(SequenceStruct_SetMomentKeyframes);
SEQ_LIST_ACCESSOR(SequenceStruct_GetTrackKeyframes);
SEQ_LIST_ACCESSOR(SequenceStruct_SetTrackKeyframes);
SEQ_LIST_ACCESSOR(SequenceStruct_GetInstanceActiveTracks);
#undef SEQ_LIST_ACCESSOR
void TrackEvalNode_SetupStruct(QnObjectBase* node);

namespace {

// One slot for each class name set up at the end of the file. SetupNativeClass gets the slot's
// address, so objects of the same class share it. The positions in trackPrototypes must agree with
// the numbers used in Sequence_SetupStruct.
struct SequenceStructState {
  QnObjectBase* sequencePrototype = nullptr;
  QnObjectBase* instancePrototype = nullptr;
  QnObjectBase* trackPrototypes[5] = {};  // plain, real, colour, audio effect, clip mask
};
SequenceStructState g_SeqStructs;

constexpr const char* kSeqNotArrayText = "trying to index a property which is not an array";

// Getters pass 0 for the index argument, setters pass 1, because their args[0] is the value. A
// null array or null entry means that no index was given. The entry at that position must exist,
// since no argument count is looked at here.
int32_t SeqStruct_Index(RValue** args, int at) {
  if (args == nullptr || args[at] == nullptr) return kWholeValueIndex;
  return RValue_ToInt32(args[at]);
}

// Scalar properties refuse an index; true when the access may go on.
bool SeqStruct_NoIndex(RValue** args, int at) {
  // An index that converts to kWholeValueIndex counts as no index at all. For other numbers the
  // script error is shown, and the caller has to stop when this returns false.
  if (SeqStruct_Index(args, at) == kWholeValueIndex) return true;
  Error_Show("%s", kSeqNotArrayText);
  return false;
}

// A value that is already a string is taken directly; other kinds are turned into text by
// QnGetString.
std::string SeqStruct_Text(RValue* v) {
  if (RValue_Kind(v) == VALUE_STRING) return RValue_StringOrEmpty(v);
  return QnGetString(v, 0);
}

// The format must hold exactly one %f. Callers hand in int32 values, and the double parameter
// converts them first; an integer passed straight to %f through variable arguments would be
// undefined behaviour. A refused value of 5 is printed as 5.000000.
void SeqStruct_Notice(const char* format, double value) {
  if (g_DebugConsole != nullptr) g_DebugConsole->Output(format, value);
}

// The text goes through "%s", so a percent sign in it is not read as a format.
void SeqStruct_NoticeText(const char* text) {
  if (g_DebugConsole != nullptr) g_DebugConsole->Output("%s", text);
}

// The old content is released before the object is written over it.
void SeqStruct_SetObject(RValue* result, QnObjectBase* o) {
  RValue_Free(result);
  RValue_InitObject(result, o);
}

// Turns a sibling chain into a script value. With an index, the result is that one track; without
// one, it is a newly built array. That array is a snapshot: changing its entries does not relink
// the tracks, and a script must assign the array back to do that. With three tracks, index 1 gives
// the second one, while index 3 shows an error and leaves the result untouched.
void SeqStruct_TrackArray(RValue* result, QnObjectBase* self, CSequenceBaseTrack* first, int32_t index) {
  std::vector<CSequenceBaseTrack*> items;
  for (CSequenceBaseTrack* t = first; t != nullptr; t = t->nextSibling) items.push_back(t);
  const int32_t count = static_cast<int32_t>(items.size());
  if (index != kWholeValueIndex) {
    if (index < 0 || index >= count) {
      Error_Show("trying to access index %d from an array with %d elements", index, count);
      return;
    }
    SeqStruct_SetObject(result, items[static_cast<size_t>(index)]);
    return;
  }
  // The result is first brought to a plain undefined value. It is marked as an array only once
  // pRefArray points at one, and the element writes below need that mark.
  RValue_Free(result);
  RValue_InitUndefined(result);
  result->pRefArray = Array_Create();
  result->pRefArray->ownerStamp = g_ArrayOwnerStamp;
  result->flags = 0;
  result->kind = VALUE_ARRAY;
  // Filling runs from the highest index down, so the first write already reaches the final length.
  // For three tracks the order is 2, 1, 0. An empty chain skips the loop and gives an empty array.
  for (int32_t k = count - 1; k >= 0; --k) {
    RValue item;
    RValue_InitObject(&item, items[static_cast<size_t>(k)]);
    Array_SetElement(result, &item, self, k);
  }
}

// The kind and null tests come before the cast, because a script may pass a value of another type
// or another kind of object. Null tells the caller that the value is no track.
CSequenceBaseTrack* SeqStruct_TrackOf(const RValue* v) {
  if (RValue_Kind(v) != VALUE_OBJECT || v->pObj == nullptr || v->pObj->objectKind != kObjectKindSequenceTrack) return nullptr;
  return static_cast<CSequenceBaseTrack*>(v->pObj);
}

// A track may not be placed under itself or under one of its own descendants: the tree would
// become a cycle that every walk over it follows forever.
bool SeqStruct_WouldCycle(QnObjectBase* owner, const CSequenceBaseTrack* track) {
  // The walk starts at the owner itself, so placing a track under itself is caught in the first
  // step. If A holds B and B holds C, writing A into C's list visits C, B, then A and returns
  // true. A sequence as owner ends the loop at once, since it is not a track and cannot lie below
  // one.
  for (QnObjectBase* at = owner; at != nullptr && at->objectKind == kObjectKindSequenceTrack;
       at = static_cast<CSequenceBaseTrack*>(at)->parent) {
    if (at == track) return true;
  }
  return false;
}

// Track list writes of a sequence's or a track's "tracks" (owner is the sequence or the track).
void SeqStruct_SetTracks(QnObjectBase* owner, CSequenceBaseTrack*& first, CSequenceBaseTrack*& last, RValue* value,
                         int32_t index) {
  // first and last are captured by reference, so attaching updates the list ends stored in the
  // owner. Passing false for append puts the track at the front.
  auto attach = [owner, &first, &last](CSequenceBaseTrack* t, bool append) {
    SequenceTrack_Attach(owner, first, last, t, append);
  };
  // An indexed write replaces one entry or adds one at the end; the rest of the list keeps its
  // order.
  if (index != kWholeValueIndex) {
    CSequenceBaseTrack* t = SeqStruct_TrackOf(value);
    // A track that would close a cycle is refused with the same message as a value that is no
    // track.
    if (t == nullptr || SeqStruct_WouldCycle(owner, t)) {
      Error_Show("Parameter passed to tracks property is not a track");
      return;
    }
    // The loop runs to the end even after a match, because count must become the list length for
    // the range check. With three entries, indexes 0 to 2 find a track to replace, 3 leaves the
    // pointer null and means append, and 4 is refused.
    int32_t count = 0;
    CSequenceBaseTrack* at = nullptr;
    for (CSequenceBaseTrack* x = first; x != nullptr; x = x->nextSibling, ++count) {
      if (count == index) at = x;
    }
    if (index < 0 || index > count) {
      Error_Show("Array index %d passed to tracks property is invalid\nYou can only overwrite an existing entry or add a "
                 "new one just following the existing entries",
                 index);
      return;
    }
    // Replacing a track with itself must stop here, because the steps below would detach it and
    // then go on using it as the entry to be replaced.
    if (at == t) return;
    if (at == nullptr) {
      attach(t, true);
      return;
    }
    // t takes x's place: t leaves this list first (when in it), x leaves, t is spliced in.
    if (t->parent == owner) SequenceTrack_Detach(owner, first, last, t);
    // This neighbour must be read after t has left the list, since t may be that neighbour. In A,
    // B, C, writing A to index 1 first takes A out, so B has nothing before it; B then leaves and
    // the list becomes A, C. Read earlier, the neighbour would be A, and A would be linked to
    // itself.
    CSequenceBaseTrack* before = at->prevSibling;
    SequenceTrack_Detach(owner, first, last, at);
    attach(t, false);  // leaves any other parent and stands first
    // With no earlier neighbour the replaced track stood first, and the front is already the right
    // place. Otherwise t moves back to its slot: writing T to index 1 of A, B, C gives A, C after
    // the removal, T, A, C after the attach, and A, T, C after the splice.
    if (before != nullptr) {
      // This second detach undoes the front placement. The attach was still needed, as it took t
      // away from a former parent.
      SequenceTrack_Detach(owner, first, last, t);
      t->parent = owner;
      t->prevSibling = before;
      // t takes over the following sibling before the neighbour's own link is overwritten below;
      // in the other order the rest of the list would be lost. When nothing follows, t becomes the
      // owner's last track.
      t->nextSibling = before->nextSibling;
      if (before->nextSibling != nullptr) before->nextSibling->prevSibling = t;
      else last = t;
      before->nextSibling = t;
      // These links are set by hand rather than by SequenceTrack_Attach, so each new reference is
      // reported to the collector here, in both directions between t and its neighbours and
      // between t and its owner.
      GC_WriteBarrier(before, t);
      GC_WriteBarrier(t, before);
      if (t->nextSibling != nullptr) {
        GC_WriteBarrier(t, t->nextSibling);
        GC_WriteBarrier(t->nextSibling, t);
      }
      GC_WriteBarrier(t, owner);
      GC_WriteBarrier(owner, t);
    }
    return;
  }
  // Without an index the whole list is replaced. A value that is not an array is ignored without a
  // message, unlike a bad value in an indexed write.
  if (RValue_Kind(value) != VALUE_ARRAY || value->pRefArray == nullptr) return;
  const RefArray* a = value->pRefArray;
  if (a->length > 0 && a->items == nullptr) {
    Error_Show("Invalid array passed to tracks property");
    return;
  }
  // Entries are checked and gathered before the old list is touched, so one bad entry leaves the
  // present tracks in place. An empty array passes the check and clears the list.
  std::vector<CSequenceBaseTrack*> tracks;
  for (int32_t i = 0; i < a->length; ++i) {
    CSequenceBaseTrack* t = SeqStruct_TrackOf(&a->items[i]);
    if (t == nullptr || SeqStruct_WouldCycle(owner, t)) {
      Error_Show("Entry %d in array passed to tracks property is not a track", i);
      return;
    }
    tracks.push_back(t);
  }
  while (first != nullptr) SequenceTrack_Detach(owner, first, last, first);
  // Each track is put at the front, so the array is walked backwards to end up in its own order:
  // for A, B, C the list grows as C, then B, C, then A, B, C. The condition compares before it
  // decrements, so the unsigned counter does not wrap inside the body, even for an empty array.
  for (size_t i = tracks.size(); i-- > 0;) attach(tracks[i], false);
}

// ---- "Sequence" ---------------------------------------------------------------------------------

CSequence* SeqStruct_Sequence(QnObjectBase* o) {
  // Null for a wrong kind lets the property functions do nothing instead of casting an object that
  // is no sequence.
  return o != nullptr && o->objectKind == kObjectKindSequence ? static_cast<CSequence*>(o) : nullptr;
}

// A getter finds the optional index in args[0], while a setter finds the new value in args[0] and
// the index in args[1]. That is why SeqStruct_NoIndex and SeqStruct_Index are called with 0 in
// getters and 1 in setters.
#define SEQ_GETTER(fn) RValue* fn(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue** args)
#define SEQ_SETTER(fn) RValue* fn(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args)

SEQ_GETTER(Seq_GetName) {
  CSequence* s = SeqStruct_Sequence(self);
  if (s != nullptr && SeqStruct_NoIndex(args, 0)) RValue_SetStringCopy(result, s->name.c_str());
  return result;
}
SEQ_SETTER(Seq_SetName) {
  CSequence* s = SeqStruct_Sequence(self);
  if (s == nullptr || argc < 1 || !SeqStruct_NoIndex(args, 1)) return result;
  s->name = SeqStruct_Text(args[0]);
  // Set whatever the text is, so an empty string also counts as a given name.
  s->hasName = true;
  return result;
}

// Real fields with their write rule.
enum class SeqRealRule { kAny, kNotNegative, kPositiveOrZero };

// The member pointer selects the field, so one body serves all the real properties that SEQ_REAL
// generates.
RValue* Seq_GetReal(QnObjectBase* self, RValue* result, RValue** args, float CSequence::*field) {
  CSequence* s = SeqStruct_Sequence(self);
  if (s != nullptr && SeqStruct_NoIndex(args, 0)) RValue_SetReal(result, s->*field);
  return result;
}
// The value is narrowed to float, then the rule is applied and the result stored. Out-of-range
// input is clamped without a message, unlike the mode setters below, which report it and keep the
// old value.
RValue* Seq_SetReal(QnObjectBase* self, RValue* result, int argc, RValue** args, float CSequence::*field, SeqRealRule rule) {
  CSequence* s = SeqStruct_Sequence(self);
  if (s == nullptr || argc < 1 || !SeqStruct_NoIndex(args, 1)) return result;
  float v = static_cast<float>(RValue_ToReal(args[0]));
  // Both rules turn -2 into 0 and keep 3. They differ for NaN and negative zero: the comparison
  // here is false for these and leaves them, while the negated test of the next rule turns them
  // into 0.
  if (rule == SeqRealRule::kNotNegative && v < 0.0f) v = 0.0f;
  if (rule == SeqRealRule::kPositiveOrZero && !(v > 0.0f)) v = 0.0f;
  s->*field = v;
  return result;
}
// Builds a getter and setter pair, for example Seq_GetLength and Seq_SetLength. These names appear
// in full only in kSequenceRows, so a search for their definitions has to look for SEQ_REAL.
#define SEQ_REAL(Name, field, rule)                                                                      \
  SEQ_GETTER(Seq_Get##Name) { return Seq_GetReal(self, result, args, &CSequence::field); }              \
  SEQ_SETTER(Seq_Set##Name) { return Seq_SetReal(self, result, argc, args, &CSequence::field, rule); }
// Speed and origins take negative numbers, while length and volume stop at zero.
SEQ_REAL(PlaybackSpeed, playbackSpeed, SeqRealRule::kAny)
SEQ_REAL(Length, length, SeqRealRule::kNotNegative)
SEQ_REAL(XOrigin, xOrigin, SeqRealRule::kAny)
SEQ_REAL(YOrigin, yOrigin, SeqRealRule::kAny)
SEQ_REAL(Volume, volume, SeqRealRule::kPositiveOrZero)
#undef SEQ_REAL

SEQ_GETTER(Seq_GetLoopMode) {
  CSequence* s = SeqStruct_Sequence(self);
  if (s != nullptr && SeqStruct_NoIndex(args, 0)) RValue_SetReal(result, s->loopMode);
  return result;
}
// The input becomes an integer before the test. Values 0 to 2 are stored; a 3 is reported on the
// debug console and the old mode stays.
SEQ_SETTER(Seq_SetLoopMode) {
  CSequence* s = SeqStruct_Sequence(self);
  if (s == nullptr || argc < 1 || !SeqStruct_NoIndex(args, 1)) return result;
  const int32_t v = RValue_ToInt32(args[0]);
  if (v < 0 || v > 2) SeqStruct_Notice("Trying to set loopmode property of sequence to out-of-bounds value %f\n", v);
  else s->loopMode = v;
  return result;
}
SEQ_GETTER(Seq_GetSpeedType) {
  CSequence* s = SeqStruct_Sequence(self);
  if (s != nullptr && SeqStruct_NoIndex(args, 0)) RValue_SetReal(result, s->playbackSpeedType);
  return result;
}
// Accepts 0 or 1 and otherwise keeps the old type with a console notice.
SEQ_SETTER(Seq_SetSpeedType) {
  CSequence* s = SeqStruct_Sequence(self);
  if (s == nullptr || argc < 1 || !SeqStruct_NoIndex(args, 1)) return result;
  const int32_t v = RValue_ToInt32(args[0]);
  if (v < 0 || v > 1) SeqStruct_Notice("Trying to set playbackSpeedType property of sequence to out-of-bounds value %f\n", v);
  else s->playbackSpeedType = v;
  return result;
}
// The index is passed on instead of refused, since this property is a list.
SEQ_GETTER(Seq_GetTracks) {
  CSequence* s = SeqStruct_Sequence(self);
  if (s != nullptr) SeqStruct_TrackArray(result, self, s->firstTrack, SeqStruct_Index(args, 0));
  return result;
}
// The sequence's own list ends go in by reference, so the helper changes them directly.
SEQ_SETTER(Seq_SetTracks) {
  CSequence* s = SeqStruct_Sequence(self);
  if (s != nullptr && argc >= 1) SeqStruct_SetTracks(s, s->firstTrack, s->lastTrack, args[0], SeqStruct_Index(args, 1));
  return result;
}

// ---- "SequenceTrack" ------------------------------------------------------------------------------

CSequenceBaseTrack* SeqStruct_Track(QnObjectBase* o) {
  return o != nullptr && o->objectKind == kObjectKindSequenceTrack ? static_cast<CSequenceBaseTrack*>(o) : nullptr;
}

SEQ_GETTER(Track_GetType) {
  CSequenceBaseTrack* t = SeqStruct_Track(self);
  if (t != nullptr && SeqStruct_NoIndex(args, 0)) RValue_SetReal(result, t->type);
  return result;
}
SEQ_GETTER(Track_GetName) {
  CSequenceBaseTrack* t = SeqStruct_Track(self);
  if (t != nullptr && SeqStruct_NoIndex(args, 0)) RValue_SetStringCopy(result, t->name.c_str());
  return result;
}
SEQ_SETTER(Track_SetName) {
  CSequenceBaseTrack* t = SeqStruct_Track(self);
  if (t == nullptr || argc < 1 || !SeqStruct_NoIndex(args, 1)) return result;
  t->name = SeqStruct_Text(args[0]);
  t->hasName = true;
  // The subtype is derived from the name, so it has to be renewed after each rename.
  SequenceTrack_SetSubTypeFromName(t);
  return result;
}
SEQ_GETTER(Track_GetSubType) {
  CSequenceBaseTrack* t = SeqStruct_Track(self);
  if (t != nullptr && SeqStruct_NoIndex(args, 0)) RValue_SetReal(result, t->subType);
  return result;
}
// The result is written by hand as a 32-bit integer, where the other number getters here return a
// real. The old content is freed before the fields are overwritten.
SEQ_GETTER(Track_GetTraits) {
  CSequenceBaseTrack* t = SeqStruct_Track(self);
  if (t == nullptr || !SeqStruct_NoIndex(args, 0)) return result;
  RValue_Free(result);
  result->v32 = t->traits;
  result->flags = 0;
  result->kind = VALUE_INT32;
  return result;
}
SEQ_SETTER(Track_SetTraits) {
  CSequenceBaseTrack* t = SeqStruct_Track(self);
  if (t != nullptr && argc >= 1 && SeqStruct_NoIndex(args, 1)) t->traits = RValue_ToInt32(args[0]);
  return result;
}
SEQ_GETTER(Track_GetTracks) {
  CSequenceBaseTrack* t = SeqStruct_Track(self);
  if (t != nullptr) SeqStruct_TrackArray(result, self, t->firstChild, SeqStruct_Index(args, 0));
  return result;
}
// The owner is itself a track here, which is the case where the cycle check in SeqStruct_SetTracks
// can find something.
SEQ_SETTER(Track_SetTracks) {
  CSequenceBaseTrack* t = SeqStruct_Track(self);
  if (t != nullptr && argc >= 1) SeqStruct_SetTracks(t, t->firstChild, t->lastChild, args[0], SeqStruct_Index(args, 1));
  return result;
}
// The tag map stores the negative state: an entry of this kind means off. A track without a
// kSeqTagInvisible entry therefore reads as visible, 1.
RValue* Track_GetFlag(QnObjectBase* self, RValue* result, RValue** args, int32_t kind) {
  CSequenceBaseTrack* t = SeqStruct_Track(self);
  if (t != nullptr && SeqStruct_NoIndex(args, 0)) RValue_SetReal(result, t->tags.count(kind) == 0 ? 1.0 : 0.0);
  return result;
}
// The stored meaning is inverted as in Track_GetFlag: true removes the tag and false adds it.
// Writing the same state twice changes nothing further.
RValue* Track_SetFlag(QnObjectBase* self, RValue* result, int argc, RValue** args, int32_t kind) {
  CSequenceBaseTrack* t = SeqStruct_Track(self);
  if (t == nullptr || argc < 1 || !SeqStruct_NoIndex(args, 1)) return result;
  // Marked even when the write only erases a tag.
  t->hasTagMap = true;
  if (RValue_ToBool(args[0])) t->tags.erase(kind);
  else t->tags[kind] = {kind, -1};
  return result;
}
SEQ_GETTER(Track_GetVisible) { return Track_GetFlag(self, result, args, kSeqTagInvisible); }
SEQ_SETTER(Track_SetVisible) { return Track_SetFlag(self, result, argc, args, kSeqTagInvisible); }
SEQ_GETTER(Track_GetEnabled) { return Track_GetFlag(self, result, args, kSeqTagDisable); }
SEQ_SETTER(Track_SetEnabled) { return Track_SetFlag(self, result, argc, args, kSeqTagDisable); }
SEQ_GETTER(Track_GetLinked) {
  CSequenceBaseTrack* t = SeqStruct_Track(self);
  if (t != nullptr && SeqStruct_NoIndex(args, 0)) RValue_SetReal(result, t->GetLinkedTrack() != nullptr ? 1.0 : 0.0);
  return result;
}
// Gives the linked track itself, or -1 when there is none. The "linked" property asks the same
// GetLinkedTrack, so the two agree.
SEQ_GETTER(Track_GetLinkedTrack) {
  CSequenceBaseTrack* t = SeqStruct_Track(self);
  if (t == nullptr || !SeqStruct_NoIndex(args, 0)) return result;
  if (CSequenceBaseTrack* linked = t->GetLinkedTrack()) SeqStruct_SetObject(result, linked);
  else RValue_SetReal(result, -1.0);
  return result;
}
SEQ_GETTER(Track_GetInterpolation) {
  CSequenceBaseTrack* t = SeqStruct_Track(self);
  if (t != nullptr && SeqStruct_NoIndex(args, 0)) RValue_SetReal(result, t->interpolation);
  return result;
}
// Accepts 0 or 1. Only the classes using kParameterTrackRows offer this property to scripts.
SEQ_SETTER(Track_SetInterpolation) {
  CSequenceBaseTrack* t = SeqStruct_Track(self);
  if (t == nullptr || argc < 1 || !SeqStruct_NoIndex(args, 1)) return result;
  const int32_t v = RValue_ToInt32(args[0]);
  if (v < 0 || v > 1) SeqStruct_Notice("Trying to set interpolation property of track to out-of-bounds value %f\n", v);
  else t->interpolation = v;
  return result;
}

// Clip-mask parts: "mask" is the first child of type 9, "subject" of type 10. A part that would
// make the clip mask its own descendant is refused like any other bad value.
RValue* Track_GetPart(QnObjectBase* self, RValue* result, RValue** args, int32_t partType) {
  CSequenceBaseTrack* t = SeqStruct_Track(self);
  if (t == nullptr || !SeqStruct_NoIndex(args, 0)) return result;
  for (CSequenceBaseTrack* c = t->firstChild; c != nullptr; c = c->nextSibling) {
    if (c->type == partType) {
      SeqStruct_SetObject(result, c);
      return result;
    }
  }
  // No child of the wanted type reads as -1, not as undefined.
  RValue_SetReal(result, -1.0);
  return result;
}
RValue* Track_SetPart(QnObjectBase* self, RValue* result, int argc, RValue** args, int32_t partType, const char* bad) {
  CSequenceBaseTrack* t = SeqStruct_Track(self);
  if (t == nullptr || argc < 1 || !SeqStruct_NoIndex(args, 1)) return result;
  CSequenceBaseTrack* part = SeqStruct_TrackOf(args[0]);
  // The type must match the part, or a subject could be stored as a mask and Track_GetPart would
  // not find it again. The cycle test is needed here because the direct attach below does not go
  // through SeqStruct_SetTracks, which has its own.
  if (part == nullptr || part->type != partType || SeqStruct_WouldCycle(t, part)) {
    Error_Show("%s", bad);
    return result;
  }
  // Counts the children before the first one of this type, so that it can be replaced by index.
  // With children of types 10 and 9 and a new part of type 9, the count is 1 and the child of type
  // 10 keeps its place.
  int32_t at = 0;
  CSequenceBaseTrack* old = t->firstChild;
  for (; old != nullptr && old->type != partType; old = old->nextSibling) ++at;
  // With no part of this type yet, the new one is added at the front of the children.
  if (old == nullptr) {
    SequenceTrack_Attach(t, t->firstChild, t->lastChild, part, false);
    return result;
  }
  // The replacement reuses the indexed list write, so relinking and write barriers stay in one
  // place. That function expects a script value, hence the temporary, which is released
  // afterwards.
  RValue v;
  RValue_InitObject(&v, part);
  SeqStruct_SetTracks(t, t->firstChild, t->lastChild, &v, at);
  RValue_Free(&v);
  return result;
}
SEQ_GETTER(Track_GetMask) { return Track_GetPart(self, result, args, kSeqTrackClipMaskMask); }
SEQ_SETTER(Track_SetMask) {
  return Track_SetPart(self, result, argc, args, kSeqTrackClipMaskMask, "Attempting to set mask track to an invalid value");
}
SEQ_GETTER(Track_GetSubject) { return Track_GetPart(self, result, args, kSeqTrackClipMaskSubject); }
SEQ_SETTER(Track_SetSubject) {
  return Track_SetPart(self, result, argc, args, kSeqTrackClipMaskSubject,
                       "Attempting to set subject track to an invalid value");
}

// ---- "SequenceInstance" ---------------------------------------------------------------------------

CSequenceInstance* SeqStruct_Instance(QnObjectBase* o) {
  return o != nullptr && o->objectKind == kObjectKindSequenceInstance ? static_cast<CSequenceInstance*>(o) : nullptr;
}

// The instance stores a sequence index, not a pointer, so the object is looked up on each read.
// When no sequence has that index, the bare number is returned.
SEQ_GETTER(Inst_GetSequence) {
  CSequenceInstance* i = SeqStruct_Instance(self);
  if (i == nullptr || !SeqStruct_NoIndex(args, 0)) return result;
  if (CSequence* s = CSequenceManager::GetSequence(i->sequence)) SeqStruct_SetObject(result, s);
  else RValue_SetReal(result, i->sequence);
  return result;
}
// Takes a sequence object or a sequence index. A null object, an object of another kind or an
// unknown index gives a console notice, and the instance keeps its present sequence.
SEQ_SETTER(Inst_SetSequence) {
  CSequenceInstance* i = SeqStruct_Instance(self);
  if (i == nullptr || argc < 1 || !SeqStruct_NoIndex(args, 1)) return result;
  int32_t index = -1;
  if (RValue_Kind(args[0]) == VALUE_OBJECT) {
    QnObjectBase* o = args[0]->pObj;
    if (o == nullptr || o->objectKind != kObjectKindSequence) {
      SeqStruct_NoticeText(o == nullptr ? "sequence property - invalid sequence specified\n"
                                        : "sequence property - specified object is not a sequence\n");
      return result;
    }
    index = static_cast<CSequence*>(o)->index;
  } else {
    index = RValue_ToInt32(args[0]);
    if (CSequenceManager::GetSequence(index) == nullptr) {
      SeqStruct_NoticeText("sequence property - specified sequence does not exist\n");
      return result;
    }
  }
  i->sequence = index;
  // The field holds only a number, so the barrier has to name the sequence object itself.
  if (CSequence* s = CSequenceManager::GetSequence(index)) GC_WriteBarrier(i, s);
  if (g_DebugConsole != nullptr) g_DebugConsole->Output("setting sequence ID %d!!!\n", index);
  return result;
}
SEQ_GETTER(Inst_GetHead) {
  CSequenceInstance* i = SeqStruct_Instance(self);
  if (i != nullptr && SeqStruct_NoIndex(args, 0)) RValue_SetReal(result, i->headPosition);
  return result;
}
// Limits the position to the range from 0 to the sequence length: with a length of 60, -3 becomes
// 0 and 75 becomes 60. If the sequence cannot be found, only the lower limit applies.
SEQ_SETTER(Inst_SetHead) {
  CSequenceInstance* i = SeqStruct_Instance(self);
  if (i == nullptr || argc < 1 || !SeqStruct_NoIndex(args, 1)) return result;
  float v = static_cast<float>(RValue_ToReal(args[0]));
  // Written as a negated comparison so that NaN also becomes 0.
  if (!(v > 0.0f)) v = 0.0f;
  if (const CSequence* s = CSequenceManager::GetSequence(i->sequence); s != nullptr && !(v < s->length)) v = s->length;
  // Both positions get the same value, so a jump leaves no stretch between the last and the
  // present position.
  i->headPosition = i->lastHeadPosition = v;
  return result;
}
SEQ_GETTER(Inst_GetDirection) {
  CSequenceInstance* i = SeqStruct_Instance(self);
  if (i != nullptr && SeqStruct_NoIndex(args, 0)) RValue_SetReal(result, i->headDirection);
  return result;
}
// Only the sign counts: 2.5 gives 1 and -0.1 gives -1. Zero and NaN match neither branch and keep
// the old direction.
SEQ_SETTER(Inst_SetDirection) {
  CSequenceInstance* i = SeqStruct_Instance(self);
  if (i == nullptr || argc < 1 || !SeqStruct_NoIndex(args, 1)) return result;
  const double d = RValue_ToReal(args[0]);
  if (d > 0) i->headDirection = 1.0f;
  else if (d < 0) i->headDirection = -1.0f;
  return result;
}
SEQ_GETTER(Inst_GetSpeedScale) {
  CSequenceInstance* i = SeqStruct_Instance(self);
  if (i != nullptr && SeqStruct_NoIndex(args, 0)) RValue_SetReal(result, i->speedScale);
  return result;
}
SEQ_SETTER(Inst_SetSpeedScale) {
  CSequenceInstance* i = SeqStruct_Instance(self);
  if (i != nullptr && argc >= 1 && SeqStruct_NoIndex(args, 1)) i->speedScale = static_cast<float>(RValue_ToReal(args[0]));
  return result;
}
SEQ_GETTER(Inst_GetVolume) {
  CSequenceInstance* i = SeqStruct_Instance(self);
  if (i != nullptr && SeqStruct_NoIndex(args, 0)) RValue_SetReal(result, i->volume);
  return result;
}
SEQ_SETTER(Inst_SetVolume) {
  CSequenceInstance* i = SeqStruct_Instance(self);
  if (i == nullptr || argc < 1 || !SeqStruct_NoIndex(args, 1)) return result;
  const float v = static_cast<float>(RValue_ToReal(args[0]));
  // Negative input and NaN become 0; there is no upper limit.
  i->volume = v > 0.0f ? v : 0.0f;
  return result;
}
SEQ_GETTER(Inst_GetPaused) {
  CSequenceInstance* i = SeqStruct_Instance(self);
  if (i != nullptr && SeqStruct_NoIndex(args, 0)) RValue_SetReal(result, i->paused ? 1.0 : 0.0);
  return result;
}
SEQ_GETTER(Inst_GetFinished) {
  CSequenceInstance* i = SeqStruct_Instance(self);
  if (i != nullptr && SeqStruct_NoIndex(args, 0)) RValue_SetReal(result, i->finished ? 1.0 : 0.0);
  return result;
}
// Searches the current room's sequence elements on each read for the one that holds this instance,
// and stores the outcome in elementID. The cost therefore grows with the number of such elements
// in the room.
SEQ_GETTER(Inst_GetElementID) {
  CSequenceInstance* i = SeqStruct_Instance(self);
  if (i == nullptr) return result;
  // Set before the other checks, so a refused index, a missing room and a fruitless search all
  // read as -1.
  RValue_SetReal(result, -1.0);
  if (!SeqStruct_NoIndex(args, 0)) return result;
  CRoom* room = CurrentRoom;
  if (room == nullptr) {
    i->elementID = -1;
    return result;
  }
  for (int32_t id : room->sequenceElementIds) {
    CLayerElement* e = CLayerManager::GetElementFromID(room, id);
    // An id may have no element, and the element type must be tested before the cast. The match is
    // made by instance id, not by pointer.
    if (e != nullptr && e->type == kLayerElementSequence && static_cast<CLayerSequenceElement*>(e)->seq_instance == i->id) {
      i->elementID = id;
      RValue_SetReal(result, id);
      return result;
    }
  }
  i->elementID = -1;
  return result;
}
SEQ_GETTER(Inst_GetAsyncLoad) {
  (void)self;  // the same for every sequence instance
  // Reads a global, so self is not checked and the value does not depend on the instance.
  if (SeqStruct_NoIndex(args, 0)) RValue_SetReal(result, AsyncLoad);
  return result;
}
SEQ_GETTER(Inst_GetEventData) {
  (void)self;
  if (SeqStruct_NoIndex(args, 0)) RValue_SetReal(result, Sequence_EventDataMap());
  return result;
}

#undef SEQ_GETTER
#undef SEQ_SETTER

// Each row holds the script name, the getter and the setter. The names are what scripts write, so
// renaming one breaks existing scripts.
const NativePropertyRow kSequenceRows[] = {
    {"name", Seq_GetName, Seq_SetName},
    {"loopmode", Seq_GetLoopMode, Seq_SetLoopMode},
    {"playbackSpeed", Seq_GetPlaybackSpeed, Seq_SetPlaybackSpeed},
    {"playbackSpeedType", Seq_GetSpeedType, Seq_SetSpeedType},
    {"length", Seq_GetLength, Seq_SetLength},
    {"xorigin", Seq_GetXOrigin, Seq_SetXOrigin},
    {"yorigin", Seq_GetYOrigin, Seq_SetYOrigin},
    {"volume", Seq_GetVolume, Seq_SetVolume},
    {"messageEventKeyframes", SequenceStruct_GetMessageKeyframes, SequenceStruct_SetMessageKeyframes},
    {"momentKeyframes", SequenceStruct_GetMomentKeyframes, SequenceStruct_SetMomentKeyframes},
    {"tracks", Seq_GetTracks, Seq_SetTracks},
};

// The properties shared by the track classes, kept once so that the three tables cannot drift
// apart. The list ends without a comma, so a table that adds rows must put one after it.
#define SEQ_TRACK_COMMON_ROWS                                                                               \
  {"type", Track_GetType, nullptr}, {"name", Track_GetName, Track_SetName}, {"subType", Track_GetSubType, nullptr}, \
      {"traits", Track_GetTraits, Track_SetTraits}, {"tracks", Track_GetTracks, Track_SetTracks},                 \
      {"visible", Track_GetVisible, Track_SetVisible}, {"enabled", Track_GetEnabled, Track_SetEnabled},           \
      {"linked", Track_GetLinked, nullptr}, {"linkedTrack", Track_GetLinkedTrack, nullptr},                      \
      {"keyframes", SequenceStruct_GetTrackKeyframes, SequenceStruct_SetTrackKeyframes}
const NativePropertyRow kTrackRows[] = {SEQ_TRACK_COMMON_ROWS};
// Used for real, colour and audio-effect tracks.
const NativePropertyRow kParameterTrackRows[] = {SEQ_TRACK_COMMON_ROWS,
                                                 {"interpolation", Track_GetInterpolation, Track_SetInterpolation}};
const NativePropertyRow kClipMaskTrackRows[] = {SEQ_TRACK_COMMON_ROWS,
                                                {"mask", Track_GetMask, Track_SetMask},
                                                {"subject", Track_GetSubject, Track_SetSubject}};
#undef SEQ_TRACK_COMMON_ROWS

// A null setter marks a property that has no write function. Here paused, finished and the rows
// after them can be read but not assigned.
const NativePropertyRow kInstanceRows[] = {
    {"sequence", Inst_GetSequence, Inst_SetSequence},
    {"headPosition", Inst_GetHead, Inst_SetHead},
    {"headDirection", Inst_GetDirection, Inst_SetDirection},
    {"speedScale", Inst_GetSpeedScale, Inst_SetSpeedScale},
    {"volume", Inst_GetVolume, Inst_SetVolume},
    {"paused", Inst_GetPaused, nullptr},
    {"finished", Inst_GetFinished, nullptr},
    {"activeTracks", SequenceStruct_GetInstanceActiveTracks, nullptr},
    {"elementID", Inst_GetElementID, nullptr},
    {"async_load", Inst_GetAsyncLoad, nullptr},
    {"event_data", Inst_GetEventData, nullptr},
};

}  // namespace

// The object must not be null, and its kind must already be set. Kinds without a case are left
// without a struct class and without a message.
void Sequence_SetupStruct(QnObjectBase* object) {
  switch (object->objectKind) {
    case kObjectKindSequence:
      object->SetupNativeClass(&g_SeqStructs.sequencePrototype, "Sequence", "SequencePrototype", kSequenceRows,
                               static_cast<int32_t>(std::size(kSequenceRows)));
      break;
    case kObjectKindSequenceInstance:
      object->SetupNativeClass(&g_SeqStructs.instancePrototype, "SequenceInstance", "SequenceInstancePrototype",
                               kInstanceRows, static_cast<int32_t>(std::size(kInstanceRows)));
      break;
    case kObjectKindSequenceTrack: {
      // The class is chosen from the type at this moment, so the type must be filled in before the
      // call. Types not named below, such as the mask and subject parts of a clip mask, get the
      // plain track class.
      const int32_t type = static_cast<CSequenceBaseTrack*>(object)->type;
      if (type == kSeqTrackReal)
        object->SetupNativeClass(&g_SeqStructs.trackPrototypes[1], "SequenceRealTrack", "SequenceRealTrackPrototype",
                                 kParameterTrackRows, static_cast<int32_t>(std::size(kParameterTrackRows)));
      else if (type == kSeqTrackColour)
        object->SetupNativeClass(&g_SeqStructs.trackPrototypes[2], "SequenceColourTrack", "SequenceColourPrototype",
                                 kParameterTrackRows, static_cast<int32_t>(std::size(kParameterTrackRows)));
      else if (type == kSeqTrackAudioEffect)
        object->SetupNativeClass(&g_SeqStructs.trackPrototypes[3], "SequenceAudioEffectTrack",
                                 "SequenceAudioEffectTrackPrototype", kParameterTrackRows,
                                 static_cast<int32_t>(std::size(kParameterTrackRows)));
      else if (type == kSeqTrackClipMask)
        object->SetupNativeClass(&g_SeqStructs.trackPrototypes[4], "SequenceClipMaskTrack",
                                 "SequenceClipMaskTrackPrototype", kClipMaskTrackRows,
                                 static_cast<int32_t>(std::size(kClipMaskTrackRows)));
      else
        object->SetupNativeClass(&g_SeqStructs.trackPrototypes[0], "SequenceTrack", "SequenceTrackPrototype", kTrackRows,
                                 static_cast<int32_t>(std::size(kTrackRows)));
      break;
    }
    // Keyframes and evaluation nodes have set-up functions of their own, so callers can use this
    // one entry point for them too.
    case kObjectKindKeyframe:
      SequenceKeyframe_SetupStruct(object);
      break;
    case kObjectKindTrackEvalNode:
      TrackEvalNode_SetupStruct(object);
      break;
    default:
      break;
  }
}

// Sequence_KeyStruct: the script structs of keyframes ("SequenceKeyframe": frame, length,
// stretch, disabled, channels), of the key data of every key class, the keyframe lists of
// sequences and tracks ("messageEventKeyframes", "momentKeyframes", "keyframes") and the
// instance's "activeTracks". Property writes take no change stamp; objects taken out of a list
// are only let go. A store only accepts keyframes of its own key class, and a keyframe only
// keys of its own: evaluation reads keys as the class of the store that holds them.
// Threads: main thread only.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/SequenceInstance.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sequence/SequenceTrack.h"

namespace {

// One prototype slot per struct kind, filled on first use and shared by the objects of that kind.
// The key array is indexed directly by key class, and the highest class in the table below is 19
// (audio effect), so 20 slots are just enough. A key class numbered 20 or more needs a larger
// array.
struct SequenceKeyStructState {
  QnObjectBase* keyframePrototype = nullptr;
  QnObjectBase* keyPrototypes[20] = {};  // by key class
};
SequenceKeyStructState g_SeqKeyStructs;

// Shown when a script indexes a property that holds a single value, such as a keyframe's frame.
constexpr const char* kSeqKeyNotArrayText = "trying to index a property which is not an array";
// Takes the index first and the element count second; both callers pass them in that order.
constexpr const char* kSeqKeyBadIndexText = "trying to access index %d from an array with %d elements";

// Turns the optional index argument into a number. A missing argument list or a null entry gives
// kWholeValueIndex, which the accessors read as "the whole property". That number is therefore
// reserved: a script index that converts to it is treated as no index at all.
int32_t SeqKey_Index(RValue** args, int at) {
  if (args == nullptr || args[at] == nullptr) return kWholeValueIndex;
  return RValue_ToInt32(args[at]);
}

// Guard for properties that are not arrays. It shows the error itself, so callers just skip their
// work when it returns false, leaving the result or the field as it was.
bool SeqKey_NoIndex(RValue** args, int at) {
  if (SeqKey_Index(args, at) == kWholeValueIndex) return true;
  Error_Show("%s", kSeqKeyNotArrayText);
  return false;
}

// The old content is released first because the init call that follows writes a new value in
// place.
void SeqKey_SetObject(RValue* result, QnObjectBase* o) {
  RValue_Free(result);
  RValue_InitObject(result, o);
}

// Returns the object only when its kind matches, and null for any other value. Callers static_cast
// the answer to the class belonging to that kind, so the kind test here is what makes those casts
// valid.
QnObjectBase* SeqKey_ObjectOf(const RValue* v, int32_t kind) {
  if (RValue_Kind(v) != VALUE_OBJECT || v->pObj == nullptr || v->pObj->objectKind != kind) return nullptr;
  return v->pObj;
}

const RefArray* SeqKey_ArrayOf(const RValue* v) {
  return RValue_Kind(v) == VALUE_ARRAY ? v->pRefArray : nullptr;
}

// Argument layout of the property accessors: a getter finds the optional index in args[0]; a
// setter finds the new value in args[0] and the optional index in args[1]. This is why getters
// call SeqKey_Index or SeqKey_NoIndex with 0 and setters with 1. Both return the result they were
// given.
#define SEQK_GETTER(fn) RValue* fn(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue** args)
#define SEQK_SETTER(fn) RValue* fn(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args)

// ---- keyframe lists -----------------------------------------------------------------------------------

struct SeqKeyListTexts {
  // Message set for one list property, so the three lists can share SeqKey_SetList. badIndex is a
  // format string that must keep exactly one %d for the index; the others are shown as plain text.
  const char* notKeyframe;
  const char* badIndex;
  const char* badElement;
  const char* noStore;
};
constexpr SeqKeyListTexts kSeqMessageListTexts = {
    "Parameter passed to messageEventKeyframes property is not a keyframe",
    "Array index %d passed to messageEventKeyframes property is invalid\nYou can only overwrite an existing entry or add "
    "a new one just following the existing entries",
    "Invalid value found in keyframe array passed to messageEventKeyframes property", "Sequence data is corrupted"};
constexpr SeqKeyListTexts kSeqMomentListTexts = {
    "Parameter passed to momentKeyframes property is not a keyframe",
    "Array index %d passed to momentKeyframes property is invalid\nYou can only overwrite an existing entry or add a new "
    "one just following the existing entries",
    "Invalid value found in keyframe array passed to momentKeyframes property", "Sequence data is corrupted"};
constexpr SeqKeyListTexts kSeqTrackListTexts = {
    "Parameter passed to keyframes property is not a keyframe",
    "Array index %d passed to keyframes property is invalid\nYou can only overwrite an existing entry or add a new one "
    "just following the existing entries",
    "Invalid value found in keyframe array passed to keyframes property", "Track data is corrupted"};

// A keyframe the store may hold: one of its own key class (a keyframe not yet given a class takes
// the store's).
CKeyframe* SeqKey_KeyframeFor(const CKeyFrameStore* store, const RValue* v) {
  auto* k = static_cast<CKeyframe*>(SeqKey_ObjectOf(v, kObjectKindKeyframe));
  if (k == nullptr) return nullptr;
  // A class of -1 on either side means "not decided yet" and passes. Otherwise the numbers must be
  // equal: a text keyframe (17) offered to the store of a real track (3) is refused, because
  // evaluation would read its keys as the wrong type.
  if (k->keyClass >= 0 && store->keyClass >= 0 && k->keyClass != store->keyClass) return nullptr;
  return k;
}

void SeqKey_GetList(RValue* result, const CKeyFrameStore* store, int32_t index) {
  // A track without a store, such as a group track, reads as -1 rather than as an empty array.
  if (store == nullptr) {
    RValue_SetReal(result, -1.0);
    return;
  }
  const auto count = static_cast<int32_t>(store->keyframes.size());
  if (index != kWholeValueIndex) {
    if (index < 0 || index >= count) {
      Error_Show(kSeqKeyBadIndexText, index, count);
      return;
    }
    SeqKey_SetObject(result, store->keyframes[static_cast<size_t>(index)]);
    return;
  }
  // Copied into a vector of base pointers because the array builder takes QnObjectBase pointers,
  // while the store holds CKeyframe pointers. The script gets a new array, so changing that array
  // does not change the store.
  std::vector<QnObjectBase*> items(store->keyframes.begin(), store->keyframes.end());
  Sequence_MakeObjectArray(result, items.data(), count);
}

void SeqKey_SetList(CKeyFrameStore* store, const RValue* value, int32_t index, const SeqKeyListTexts& texts) {
  if (store == nullptr) {
    Error_Show("%s", texts.noStore);
    return;
  }
  if (index != kWholeValueIndex) {
    // The value is checked before the index, and both before the store is touched, so a refused
    // write leaves the list unchanged.
    CKeyframe* k = SeqKey_KeyframeFor(store, value);
    if (k == nullptr) {
      Error_Show("%s", texts.notKeyframe);
      return;
    }
    // An index equal to the size is allowed and appends. With 3 keyframes, 0 to 2 overwrite, 3
    // adds a fourth, and 4 is refused because it would leave a gap.
    if (index < 0 || index > static_cast<int32_t>(store->keyframes.size())) {
      Error_Show(texts.badIndex, index);
      return;
    }
    // SetKeyframe fills an existing position, so an append first makes an empty slot for it.
    if (index == static_cast<int32_t>(store->keyframes.size())) store->keyframes.push_back(nullptr);
    // A keyframe without a class takes the store's class on entry. From then on it cannot be put
    // in a store of another class, and its channels accept only keys of that class.
    if (k->keyClass < 0) k->keyClass = store->keyClass;
    store->SetKeyframe(static_cast<size_t>(index), k);
    store->MarkChanged();
    return;
  }
  const RefArray* a = SeqKey_ArrayOf(value);
  // A value that is not an array is ignored without a message when no index is given.
  if (a == nullptr) return;
  // The entries are gathered and checked first, and the store is changed only once they have all
  // passed. One bad entry therefore leaves the old list whole. An empty array passes and empties
  // the store.
  std::vector<CKeyframe*> list;
  for (int32_t i = 0; i < a->length; ++i) {
    CKeyframe* k = a->items != nullptr ? SeqKey_KeyframeFor(store, &a->items[i]) : nullptr;
    if (k == nullptr) {
      Error_Show("%s", texts.badElement);
      return;
    }
    list.push_back(k);
  }
  // Replaces the old pointers with empty slots, so SetKeyframe can fill each position in the
  // array's order. The old keyframes are not freed here; they are collected objects.
  store->keyframes.assign(list.size(), nullptr);
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]->keyClass < 0) list[i]->keyClass = store->keyClass;
    store->SetKeyframe(i, list[i]);
  }
  // The rows built from the old keyframes must not outlive them.
  store->MarkChanged();
}

CSequence* SeqKey_Sequence(QnObjectBase* o) {
  return o != nullptr && o->objectKind == kObjectKindSequence ? static_cast<CSequence*>(o) : nullptr;
}
CSequenceBaseTrack* SeqKey_Track(QnObjectBase* o) {
  return o != nullptr && o->objectKind == kObjectKindSequenceTrack ? static_cast<CSequenceBaseTrack*>(o) : nullptr;
}

}  // namespace

SEQK_GETTER(SequenceStruct_GetMessageKeyframes) {
  // With a self that is not a sequence, the result is returned untouched. The same holds for the
  // other accessors when self is of the wrong kind.
  if (CSequence* s = SeqKey_Sequence(self)) SeqKey_GetList(result, &s->messageKeyframes, SeqKey_Index(args, 0));
  return result;
}
SEQK_SETTER(SequenceStruct_SetMessageKeyframes) {
  if (CSequence* s = SeqKey_Sequence(self); s != nullptr && argc >= 1)
    SeqKey_SetList(&s->messageKeyframes, args[0], SeqKey_Index(args, 1), kSeqMessageListTexts);
  return result;
}
SEQK_GETTER(SequenceStruct_GetMomentKeyframes) {
  if (CSequence* s = SeqKey_Sequence(self)) SeqKey_GetList(result, &s->momentKeyframes, SeqKey_Index(args, 0));
  return result;
}
SEQK_SETTER(SequenceStruct_SetMomentKeyframes) {
  if (CSequence* s = SeqKey_Sequence(self); s != nullptr && argc >= 1)
    SeqKey_SetList(&s->momentKeyframes, args[0], SeqKey_Index(args, 1), kSeqMomentListTexts);
  return result;
}
SEQK_GETTER(SequenceStruct_GetTrackKeyframes) {
  // Follows the track's links to the store at the end of the chain, so a linked track shows the
  // keyframes of the track it points to.
  if (CSequenceBaseTrack* t = SeqKey_Track(self))
    SeqKey_GetList(result, CSequenceBaseTrack::ResolveKeyframeStore(t), SeqKey_Index(args, 0));
  return result;
}
SEQK_SETTER(SequenceStruct_SetTrackKeyframes) {
  // Writes go to the same resolved store as reads. Setting keyframes through a linked track
  // therefore changes them for each track whose links end at that store.
  if (CSequenceBaseTrack* t = SeqKey_Track(self); t != nullptr && argc >= 1)
    SeqKey_SetList(CSequenceBaseTrack::ResolveKeyframeStore(t), args[0], SeqKey_Index(args, 1), kSeqTrackListTexts);
  return result;
}

SEQK_GETTER(SequenceStruct_GetInstanceActiveTracks) {
  if (self == nullptr || self->objectKind != kObjectKindSequenceInstance) return result;
  std::vector<QnObjectBase*> nodes;
  // The active tracks form a linked list, which has no count and no direct access by position.
  // Copying the pointers gives both, and the array keeps the order of the list. No setter for this
  // property is defined here.
  for (TrackEvalNode* n = static_cast<CSequenceInstance*>(self)->activeTracks; n != nullptr; n = n->next) nodes.push_back(n);
  const int32_t index = SeqKey_Index(args, 0);
  const auto count = static_cast<int32_t>(nodes.size());
  if (index == kWholeValueIndex) {
    Sequence_MakeObjectArray(result, nodes.data(), count);
  } else if (index < 0 || index >= count) {
    Error_Show(kSeqKeyBadIndexText, index, count);
  } else {
    SeqKey_SetObject(result, nodes[static_cast<size_t>(index)]);
  }
  return result;
}

namespace {

// ---- "SequenceKeyframe" ---------------------------------------------------------------------------

CKeyframe* SeqKey_Keyframe(QnObjectBase* o) {
  return o != nullptr && o->objectKind == kObjectKindKeyframe ? static_cast<CKeyframe*>(o) : nullptr;
}

SEQK_GETTER(Keyframe_GetFrame) {
  if (CKeyframe* k = SeqKey_Keyframe(self); k != nullptr && SeqKey_NoIndex(args, 0)) RValue_SetReal(result, k->frame);
  return result;
}
SEQK_SETTER(Keyframe_SetFrame) {
  if (CKeyframe* k = SeqKey_Keyframe(self); k != nullptr && argc >= 1 && SeqKey_NoIndex(args, 1))
    k->frame = static_cast<float>(RValue_ToReal(args[0]));
  return result;
}
SEQK_GETTER(Keyframe_GetLength) {
  if (CKeyframe* k = SeqKey_Keyframe(self); k != nullptr && SeqKey_NoIndex(args, 0)) RValue_SetReal(result, k->length);
  return result;
}
SEQK_SETTER(Keyframe_SetLength) {
  if (CKeyframe* k = SeqKey_Keyframe(self); k != nullptr && argc >= 1 && SeqKey_NoIndex(args, 1))
    k->length = static_cast<float>(RValue_ToReal(args[0]));
  return result;
}
SEQK_GETTER(Keyframe_GetStretch) {
  // Flags are handed to scripts as the reals 1 and 0.
  if (CKeyframe* k = SeqKey_Keyframe(self); k != nullptr && SeqKey_NoIndex(args, 0)) RValue_SetReal(result, k->stretch ? 1 : 0);
  return result;
}
SEQK_SETTER(Keyframe_SetStretch) {
  if (CKeyframe* k = SeqKey_Keyframe(self); k != nullptr && argc >= 1 && SeqKey_NoIndex(args, 1))
    k->stretch = RValue_ToBool(args[0]);
  return result;
}
SEQK_GETTER(Keyframe_GetDisabled) {
  if (CKeyframe* k = SeqKey_Keyframe(self); k != nullptr && SeqKey_NoIndex(args, 0)) RValue_SetReal(result, k->disabled ? 1 : 0);
  return result;
}
SEQK_SETTER(Keyframe_SetDisabled) {
  if (CKeyframe* k = SeqKey_Keyframe(self); k != nullptr && argc >= 1 && SeqKey_NoIndex(args, 1))
    k->disabled = RValue_ToBool(args[0]);
  return result;
}

// Key data the keyframe may hold: of its own key class (a keyframe without one takes the key's).
CSequenceKey* SeqKey_KeyFor(const CKeyframe* k, const RValue* v) {
  auto* key = static_cast<CSequenceKey*>(SeqKey_ObjectOf(v, kObjectKindTrackKey));
  if (key == nullptr) return nullptr;
  // Compares the key's real class with the keyframe's. A keyframe still at -1 accepts any class
  // here; the callers then give it the class of the first key it receives.
  if (k->keyClass >= 0 && SequenceKey_Class(key) != k->keyClass) return nullptr;
  return key;
}

SEQK_GETTER(Keyframe_GetChannels) {
  CKeyframe* k = SeqKey_Keyframe(self);
  if (k == nullptr) return result;
  const int32_t index = SeqKey_Index(args, 0);
  if (index != kWholeValueIndex) {
    // The index is a channel number here, not a position. A keyframe with keys on channels 0 and 2
    // answers index 2 and shows an error for index 1.
    if (CSequenceKey* key = k->KeyOnChannel(index)) {
      // Keys get their script struct only when needed, so it must be in place before the key is
      // handed to a script. The whole-array path below does the same for each key.
      SequenceKey_EnsureStruct(key);
      SeqKey_SetObject(result, key);
      return result;
    }
    Error_Show("Channel with index %d not found in keyframe", index);
    return result;
  }
  // Ordered by the channels the keys are stored under.
  std::vector<size_t> order(k->channels.size());
  // Sorts positions instead of the keys, because keys and channel numbers sit in two parallel
  // arrays that must stay in step. With channelNumbers {2, 0, 1} the order becomes {1, 2, 0}, so
  // the script sees the keys of channels 0, 1 and 2. The stable sort keeps stored order between
  // equal numbers, and the keyframe itself is not reordered.
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [k](size_t a, size_t b) { return k->channelNumbers[a] < k->channelNumbers[b]; });
  std::vector<QnObjectBase*> items;
  for (size_t i : order) {
    SequenceKey_EnsureStruct(k->channels[i]);
    items.push_back(k->channels[i]);
  }
  Sequence_MakeObjectArray(result, items.data(), static_cast<int32_t>(items.size()));
  return result;
}

SEQK_SETTER(Keyframe_SetChannels) {
  CKeyframe* k = SeqKey_Keyframe(self);
  if (k == nullptr || argc < 1) return result;
  const int32_t index = SeqKey_Index(args, 1);
  if (index != kWholeValueIndex) {
    CSequenceKey* key = SeqKey_KeyFor(k, args[0]);
    if (key == nullptr) {
      Error_Show("Parameter passed to channels property is not a keyframe channel");
      return result;
    }
    // InsertKey is passed nothing but the key, so the channel must be written on the key before
    // the call. With an index, that index replaces whatever channel the key had; in the array form
    // below, each key keeps its own.
    key->channel = index;
    if (k->keyClass < 0) k->keyClass = SequenceKey_Class(key);
    k->InsertKey(key);
    return result;
  }
  const RefArray* a = SeqKey_ArrayOf(args[0]);
  if (a == nullptr) return result;
  if (a->length > 0 && a->items == nullptr) {
    Error_Show("Invalid array passed to channels property");
    return result;
  }
  std::vector<CSequenceKey*> keys;
  for (int32_t i = 0; i < a->length; ++i) {
    CSequenceKey* key = SeqKey_KeyFor(k, &a->items[i]);
    // KeyFor already compares with the keyframe's class, but it lets any class through while that
    // is -1. Comparing with the first entry closes that gap: a real key followed by a text key is
    // refused even on a new keyframe.
    if (key == nullptr || (!keys.empty() && SequenceKey_Class(key) != SequenceKey_Class(keys.front()))) {
      Error_Show("Entry %d in array passed to channels property is not an keyframe channel", i);
      return result;
    }
    keys.push_back(key);
  }
  // Reached only after the whole array has passed, so a bad entry leaves the existing channels in
  // place. An empty array also gets here and clears them.
  k->ClearKeys();
  for (CSequenceKey* key : keys) {
    if (k->keyClass < 0) k->keyClass = SequenceKey_Class(key);
    k->InsertKey(key);
  }
  return result;
}

const NativePropertyRow kKeyframeRows[] = {
    {"frame", Keyframe_GetFrame, Keyframe_SetFrame},          {"length", Keyframe_GetLength, Keyframe_SetLength},
    {"stretch", Keyframe_GetStretch, Keyframe_SetStretch},    {"disabled", Keyframe_GetDisabled, Keyframe_SetDisabled},
    {"channels", Keyframe_GetChannels, Keyframe_SetChannels},
};

// ---- key data -------------------------------------------------------------------------------------

template <typename K>
K* SeqKey_As(QnObjectBase* o) {
  // The kind test proves that the object is some track key, and the dynamic_cast then tests its
  // actual class. A property used on a key of another class gets null, and its accessor does
  // nothing.
  return o != nullptr && o->objectKind == kObjectKindTrackKey ? dynamic_cast<K*>(o) : nullptr;
}

SEQK_GETTER(Key_GetChannel) {
  if (auto* k = SeqKey_As<CSequenceKey>(self); k != nullptr && SeqKey_NoIndex(args, 0)) RValue_SetReal(result, k->channel);
  return result;
}
// Changes the number on the key itself and nothing else. A keyframe keeps its own channelNumbers
// beside its keys, and Keyframe_GetChannels sorts by those.
SEQK_SETTER(Key_SetChannel) {
  if (auto* k = SeqKey_As<CSequenceKey>(self); k != nullptr && argc >= 1 && SeqKey_NoIndex(args, 1))
    k->channel = RValue_ToInt32(args[0]);
  return result;
}

// Integer fields without range test.
#define SEQK_INT(Name, Class, field)                                                                     \
  SEQK_GETTER(Key_Get##Name) {                                                                           \
    if (auto* k = SeqKey_As<Class>(self); k != nullptr && SeqKey_NoIndex(args, 0)) RValue_SetReal(result, k->field); \
    return result;                                                                                       \
  }                                                                                                      \
  SEQK_SETTER(Key_Set##Name) {                                                                           \
    if (auto* k = SeqKey_As<Class>(self); k != nullptr && argc >= 1 && SeqKey_NoIndex(args, 1))          \
      k->field = RValue_ToInt32(args[0]);                                                                \
    return result;                                                                                       \
  }
// Each line defines a pair named Key_Get and Key_Set plus the first argument, for example
// Key_GetSoundIndex. The property tables below use those names, so a search for their definitions
// ends at these lines.
SEQK_INT(SoundIndex, CAudioTrackKey, soundIndex)
SEQK_INT(EmitterIndex, CAudioTrackKey, emitterIndex)
SEQK_INT(PlaybackMode, CAudioTrackKey, playbackMode)
SEQK_INT(SpriteIndex, CGraphicTrackKey, spriteIndex)
SEQK_INT(ObjectIndex, CInstanceTrackKey, objectIndex)
SEQK_INT(ParticleIndex, CParticleTrackKey, particleSystemIndex)
SEQK_INT(ImageIndex, CSpriteFramesTrackKey, imageIndex)
SEQK_INT(Origin, CTextTrackKey, origin)
SEQK_INT(FontIndex, CTextTrackKey, fontIndex)
#undef SEQK_INT

void SeqKey_DropCurve(CCurveDrivenKey* k) {
  // The three fields are cleared together because Key_GetCurve looks at the embedded curve first
  // and at curveIndex after it. Leaving either set could make a key with a constant value still
  // report a curve.
  k->curveIndex = -1;
  k->curveEmbedded = false;
  k->embeddedCurve = nullptr;
}

// One getter serves the real, audio effect, bool and string keys, choosing by the key's actual
// class. Each of the four holds its value in a member of a different type or base, so they cannot
// be read through a common one.
SEQK_GETTER(Key_GetValue) {
  auto* k = SeqKey_As<CSequenceKey>(self);
  if (k == nullptr || !SeqKey_NoIndex(args, 0)) return result;
  if (auto* r = dynamic_cast<CRealTrackKey*>(k)) RValue_SetReal(result, r->value);
  else if (auto* e = dynamic_cast<CAudioEffectTrackKey*>(k)) RValue_SetReal(result, e->value);
  else if (auto* b = dynamic_cast<CBoolTrackKey*>(k)) RValue_SetReal(result, b->value ? 1 : 0);
  else if (auto* s = dynamic_cast<CStringTrackKey*>(k)) RValue_SetStringCopy(result, s->value.c_str());
  return result;
}
SEQK_SETTER(Key_SetValue) {
  auto* k = SeqKey_As<CSequenceKey>(self);
  if (k == nullptr || argc < 1 || !SeqKey_NoIndex(args, 1)) return result;
  if (auto* r = dynamic_cast<CRealTrackKey*>(k)) {
    r->value = static_cast<float>(RValue_ToReal(args[0]));
    // A plain value takes the place of a curve, so setting it detaches the key from any curve it
    // had. The audio effect branch does the same; bool and string keys have no curve to drop.
    SeqKey_DropCurve(r);
  } else if (auto* e = dynamic_cast<CAudioEffectTrackKey*>(k)) {
    e->value = static_cast<float>(RValue_ToReal(args[0]));
    SeqKey_DropCurve(e);
  } else if (auto* b = dynamic_cast<CBoolTrackKey*>(k)) {
    b->value = RValue_ToBool(args[0]);
  } else if (auto* s = dynamic_cast<CStringTrackKey*>(k)) {
    s->value = RValue_Kind(args[0]) == VALUE_STRING ? RValue_StringOrEmpty(args[0]) : QnGetString(args[0], 0);
    // Records that a text has been set, which an empty string alone could not show.
    s->hasValue = true;
  }
  return result;
}

SEQK_GETTER(Key_GetCurve) {
  auto* k = SeqKey_As<CCurveDrivenKey>(self);
  if (k == nullptr || !SeqKey_NoIndex(args, 0)) return result;
  // An embedded curve wins over the table. Without one the index is looked up, and a failed lookup
  // gives the script -1.
  if (k->curveEmbedded && k->embeddedCurve != nullptr) SeqKey_SetObject(result, k->embeddedCurve);
  else if (CAnimCurve* c = CAnimCurveManager::GetCurve(k->curveIndex)) SeqKey_SetObject(result, c);
  else RValue_SetReal(result, -1.0);
  return result;
}
SEQK_SETTER(Key_SetCurve) {
  auto* k = SeqKey_As<CCurveDrivenKey>(self);
  if (k == nullptr || argc < 1 || !SeqKey_NoIndex(args, 1)) return result;
  if (auto* curve = static_cast<CAnimCurve*>(SeqKey_ObjectOf(args[0], kObjectKindAnimCurve))) {
    // An index of -1 marks a curve outside the table, which can be held only by pointer, so the
    // key embeds it. A curve in the table is held by its number instead. Each branch resets the
    // fields of the other form, so the two are not set together.
    if (curve->index == -1) {
      k->curveEmbedded = true;
      k->embeddedCurve = curve;
      k->curveIndex = -1;
    } else {
      k->curveEmbedded = false;
      k->embeddedCurve = nullptr;
      k->curveIndex = curve->index;
    }
    // Tells the collector that this key now refers to the curve, in both forms.
    GC_WriteBarrier(k, curve);
    return result;
  }
  const int32_t id = RValue_ToInt32(args[0]);
  // A value that is not a curve object is read as a table number. It is looked up before any field
  // changes, so an unknown number leaves the key's current curve in place.
  CAnimCurve* curve = CAnimCurveManager::GetCurve(id);
  if (curve == nullptr) {
    Error_Show("Invalid curve passed to curve property of keyframe channel");
    return result;
  }
  k->curveEmbedded = false;
  k->embeddedCurve = nullptr;
  k->curveIndex = id;
  GC_WriteBarrier(k, curve);
  return result;
}

// Colour words: red in the low byte, alpha in the high one; scripts see [alpha, red, green, blue].
constexpr int kSeqKeyColourShift[] = {24, 0, 8, 16};

// Unpacks the colour into fractions from 0 to 1. For 0xFF0080FF the script sees alpha 1, red 1,
// green about 0.502 (128 / 255) and blue 0. With an index, just that component is returned.
SEQK_GETTER(Key_GetColour) {
  auto* k = SeqKey_As<CColorTrackKey>(self);
  if (k == nullptr) return result;
  const int32_t index = SeqKey_Index(args, 0);
  auto component = [k](int i) {
    return static_cast<double>(static_cast<float>((k->colour >> kSeqKeyColourShift[i]) & 0xFFu) / 255.0f);
  };
  if (index != kWholeValueIndex) {
    // The unsigned cast tests both ends at once: -1 becomes 4294967295 and fails the same
    // comparison as 4.
    if (static_cast<uint32_t>(index) > 3u) {
      Error_Show("trying to access index %d from an array with 4 elements", index);
      return result;
    }
    RValue_SetReal(result, component(index));
    return result;
  }
  RValue_Free(result);
  RValue_InitUndefined(result);
  // Writes from index 3 down to 0, so the first write already brings the array to its full length.
  for (int i = 3; i >= 0; --i) {
    RValue item;
    RValue_InitReal(&item, component(i));
    Array_SetElement(result, &item, self, i);
  }
  return result;
}
SEQK_SETTER(Key_SetColour) {
  auto* k = SeqKey_As<CColorTrackKey>(self);
  if (k == nullptr || argc < 1) return result;
  const int32_t index = SeqKey_Index(args, 1);
  if (index != kWholeValueIndex) {
    if (static_cast<uint64_t>(static_cast<int64_t>(index)) > 3u) {
      Error_Show("Specified array index %d out of range trying to set colour track key value", index);
      return result;
    }
    // A real is taken as a fraction and scaled, so 0.5 gives 127.5, cut to 127. Other kinds are
    // taken as a byte value already, so an integer 128 stays 128. Values too large are then
    // capped: 2.0 scales to 510 and is stored as 255.
    uint32_t v = RValue_Kind(args[0]) == VALUE_REAL ? static_cast<uint32_t>(static_cast<int32_t>(RValue_ToReal(args[0]) * 255.0))
                                                     : static_cast<uint32_t>(QnGetInt32(args[0], 0));
    v = std::min(v, 255u);
    const int shift = kSeqKeyColourShift[index];
    // Clears the component's eight bits, then puts the new ones in. Setting green (index 2, shift
    // 8) to 0x80 in 0xFF0000FF gives 0xFF0080FF, with the other three bytes unchanged.
    k->colour = (k->colour & ~(0xFFu << shift)) | (v << shift);
    return result;
  }
  if (RValue_Kind(args[0]) == VALUE_ARRAY) {
    const RefArray* a = args[0]->pRefArray;
    // The whole colour needs exactly four entries in the order alpha, red, green, blue; a list of
    // three without alpha is refused.
    if (a == nullptr || a->items == nullptr || a->length != 4) {
      Error_Show("Invalid array passed to color property");
      return result;
    }
    // Built in a separate word and stored once complete. [1, 1, 0.5, 0] gives the bytes FF, FF, 7F
    // and 00, which land at shifts 24, 0, 8 and 16 and make 0xFF007FFF.
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
      const auto byte = static_cast<uint32_t>(static_cast<int64_t>(RValue_ToReal(&a->items[i]) * 255.0)) & 0xFFu;
      word |= byte << kSeqKeyColourShift[i];
    }
    k->colour = word;
  } else {
    // Anything but an array is taken as a colour already packed in the key's own layout, with red
    // in the low byte.
    k->colour = static_cast<uint32_t>(RValue_ToInt32(args[0]));
  }
  SeqKey_DropCurve(k);
  return result;
}

SEQK_GETTER(Key_GetEvents) {
  auto* k = SeqKey_As<CMessageEventKey>(self);
  if (k == nullptr) return result;
  const int32_t index = SeqKey_Index(args, 0);
  const auto n = static_cast<int32_t>(k->events.size());
  if (index != kWholeValueIndex) {
    if (index < 0 || index >= n) {
      Error_Show("Trying to access entry %d in an array with %d elements", index, n);
      return result;
    }
    RValue_SetStringCopy(result, k->events[static_cast<size_t>(index)].c_str());
    return result;
  }
  RValue_Free(result);
  RValue_InitUndefined(result);
  // Filled from the last entry down, like the colour array, so the array has its full length after
  // the first write.
  for (int32_t i = n - 1; i >= 0; --i) {
    RValue item;
    RValue_InitStringCopy(&item, k->events[static_cast<size_t>(i)].c_str());
    Array_SetElement(result, &item, self, i);
    // The array took its own reference to the text.
    RValue_Free(&item);
  }
  // With no events the loop above did not run and the result is still undefined. An empty array is
  // built by hand so that scripts get an array in this case too.
  if (n == 0) {
    result->pRefArray = Array_Create();
    result->flags = 0;
    result->kind = VALUE_ARRAY;
  }
  return result;
}
SEQK_SETTER(Key_SetEvents) {
  auto* k = SeqKey_As<CMessageEventKey>(self);
  if (k == nullptr || argc < 1) return result;
  const int32_t index = SeqKey_Index(args, 1);
  if (index != kWholeValueIndex) {
    if (RValue_Kind(args[0]) != VALUE_STRING) {
      Error_Show("Parameter passed to events property is not a string");
      return result;
    }
    // The same rule as for keyframe lists: with 2 events, index 2 appends a third and index 3 is
    // refused.
    if (index < 0 || index > static_cast<int32_t>(k->events.size())) {
      Error_Show("Array index %d passed to events property is invalid\nYou can only overwrite an existing entry or add a "
                 "new one just following the existing entries",
                 index);
      return result;
    }
    if (index == static_cast<int32_t>(k->events.size())) k->events.emplace_back();
    k->events[static_cast<size_t>(index)] = RValue_StringOrEmpty(args[0]);
    return result;
  }
  const RefArray* a = SeqKey_ArrayOf(args[0]);
  if (a == nullptr) return result;
  if (a->length > 0 && a->items == nullptr) {
    Error_Show("Invalid array passed to events property");
    return result;
  }
  // Texts are collected apart and moved in at the end, so an entry that is not a string leaves the
  // key's events as they were.
  std::vector<std::string> texts;
  for (int32_t i = 0; i < a->length; ++i) {
    if (RValue_Kind(&a->items[i]) != VALUE_STRING) {
      Error_Show("Entry %d in array passed to events property is not a string", i);
      return result;
    }
    texts.push_back(RValue_StringOrEmpty(&a->items[i]));
  }
  k->events = std::move(texts);
  return result;
}

SEQK_GETTER(Key_GetSequence) {
  auto* k = SeqKey_As<CSequenceTrackKey>(self);
  if (k == nullptr || !SeqKey_NoIndex(args, 0)) return result;
  // The key stores a sequence number, not a pointer, so the sequence is looked up on each read. A
  // number that finds nothing reads as -1.
  if (CSequence* s = CSequenceManager::GetSequence(k->sequence)) SeqKey_SetObject(result, s);
  else RValue_SetReal(result, -1.0);
  return result;
}
SEQK_SETTER(Key_SetSequence) {
  auto* k = SeqKey_As<CSequenceTrackKey>(self);
  if (k == nullptr || argc < 1 || !SeqKey_NoIndex(args, 1)) return result;
  if (auto* s = static_cast<CSequence*>(SeqKey_ObjectOf(args[0], kObjectKindSequence))) {
    k->sequence = s->index;
    return result;
  }
  const int32_t id = RValue_ToInt32(args[0]);
  // Checked before the assignment, so a number that names no sequence leaves the key as it was.
  if (CSequenceManager::GetSequence(id) == nullptr) {
    Error_Show("Invalid sequence passed to sequence property of keyframe channel");
    return result;
  }
  k->sequence = id;
  return result;
}

SEQK_GETTER(Key_GetText) {
  if (auto* k = SeqKey_As<CTextTrackKey>(self); k != nullptr && SeqKey_NoIndex(args, 0)) RValue_SetStringCopy(result, k->text.c_str());
  return result;
}
SEQK_SETTER(Key_SetText) {
  if (auto* k = SeqKey_As<CTextTrackKey>(self); k != nullptr && argc >= 1 && SeqKey_NoIndex(args, 1)) {
    // Strings are copied straight from the value; other kinds go through the general conversion to
    // text.
    k->text = RValue_Kind(args[0]) == VALUE_STRING ? RValue_StringOrEmpty(args[0]) : QnGetString(args[0], 0);
    k->hasText = true;
  }
  return result;
}
SEQK_GETTER(Key_GetWrap) {
  if (auto* k = SeqKey_As<CTextTrackKey>(self); k != nullptr && SeqKey_NoIndex(args, 0)) RValue_SetReal(result, k->wrap ? 1 : 0);
  return result;
}
SEQK_SETTER(Key_SetWrap) {
  if (auto* k = SeqKey_As<CTextTrackKey>(self); k != nullptr && argc >= 1 && SeqKey_NoIndex(args, 1)) k->wrap = RValue_ToBool(args[0]);
  return result;
}
SEQK_GETTER(Key_GetWrapMode) {
  // Reports whether a mode is set, as 1 or 0, not the stored number itself.
  if (auto* k = SeqKey_As<CTextTrackKey>(self); k != nullptr && SeqKey_NoIndex(args, 0)) RValue_SetReal(result, k->wrapMode != 0 ? 1 : 0);
  return result;
}
SEQK_SETTER(Key_SetWrapMode) {
  if (auto* k = SeqKey_As<CTextTrackKey>(self); k != nullptr && argc >= 1 && SeqKey_NoIndex(args, 1))
    k->wrapMode = RValue_ToInt32(args[0]);
  return result;
}
// The alignment getters answer with a 32-bit integer instead of a real. The old value is released
// before its fields are overwritten.
void SeqKey_SetInt32Result(RValue* result, int32_t v) {
  RValue_Free(result);
  result->v32 = v;
  result->flags = 0;
  result->kind = VALUE_INT32;
}
SEQK_GETTER(Key_GetAlignV) {
  // Both alignments share one integer: horizontal in the low byte, vertical above it. A stored
  // 0x0102 reads as vertical 1 and horizontal 2.
  if (auto* k = SeqKey_As<CTextTrackKey>(self); k != nullptr && SeqKey_NoIndex(args, 0)) SeqKey_SetInt32Result(result, k->alignment >> 8);
  return result;
}
SEQK_SETTER(Key_SetAlignV) {
  if (auto* k = SeqKey_As<CTextTrackKey>(self); k != nullptr && argc >= 1 && SeqKey_NoIndex(args, 1)) {
    const auto v = static_cast<uint32_t>(RValue_ToInt32(args[0]));
    // Keeps the low byte and rebuilds the rest from the new value, cut to eight bits. Setting
    // vertical to 2 in 0x0102 gives 0x0202. The work is done unsigned so the shifts and masks do
    // not meet a sign bit.
    k->alignment = static_cast<int32_t>((static_cast<uint32_t>(k->alignment) & 0xFFu) | ((v & 0xFFu) << 8));
  }
  return result;
}
SEQK_GETTER(Key_GetAlignH) {
  if (auto* k = SeqKey_As<CTextTrackKey>(self); k != nullptr && SeqKey_NoIndex(args, 0)) SeqKey_SetInt32Result(result, k->alignment & 0xFF);
  return result;
}
SEQK_SETTER(Key_SetAlignH) {
  if (auto* k = SeqKey_As<CTextTrackKey>(self); k != nullptr && argc >= 1 && SeqKey_NoIndex(args, 1)) {
    const auto v = static_cast<uint32_t>(RValue_ToInt32(args[0]));
    // The counterpart for the low byte: setting horizontal to 0 in 0x0102 gives 0x0100, with the
    // vertical part kept.
    k->alignment = static_cast<int32_t>((static_cast<uint32_t>(k->alignment) & ~0xFFu) | (v & 0xFFu));
  }
  return result;
}

#undef SEQK_GETTER
#undef SEQK_SETTER

// The channel property belongs to the common key base, so each class table below starts with this
// row.
#define SEQK_CHANNEL {"channel", Key_GetChannel, Key_SetChannel}
const NativePropertyRow kKeyBaseRows[] = {SEQK_CHANNEL};
const NativePropertyRow kKeyValueCurveRows[] = {SEQK_CHANNEL, {"value", Key_GetValue, Key_SetValue}, {"curve", Key_GetCurve, Key_SetCurve}};
const NativePropertyRow kKeyAudioRows[] = {SEQK_CHANNEL, {"soundIndex", Key_GetSoundIndex, Key_SetSoundIndex},
                                           {"emitterIndex", Key_GetEmitterIndex, Key_SetEmitterIndex},
                                           {"playbackMode", Key_GetPlaybackMode, Key_SetPlaybackMode}};
const NativePropertyRow kKeyValueRows[] = {SEQK_CHANNEL, {"value", Key_GetValue, Key_SetValue}};
// Both spellings lead to the same accessors, so scripts may use either one.
const NativePropertyRow kKeyColourRows[] = {SEQK_CHANNEL, {"color", Key_GetColour, Key_SetColour},
                                            {"colour", Key_GetColour, Key_SetColour}, {"curve", Key_GetCurve, Key_SetCurve}};
const NativePropertyRow kKeyGraphicRows[] = {SEQK_CHANNEL, {"spriteIndex", Key_GetSpriteIndex, Key_SetSpriteIndex}};
const NativePropertyRow kKeyInstanceRows[] = {SEQK_CHANNEL, {"objectIndex", Key_GetObjectIndex, Key_SetObjectIndex}};
const NativePropertyRow kKeyMessageRows[] = {SEQK_CHANNEL, {"events", Key_GetEvents, Key_SetEvents}};
const NativePropertyRow kKeyParticleRows[] = {SEQK_CHANNEL,
                                              {"particleSystemIndex", Key_GetParticleIndex, Key_SetParticleIndex}};
const NativePropertyRow kKeySequenceRows[] = {SEQK_CHANNEL, {"sequence", Key_GetSequence, Key_SetSequence}};
const NativePropertyRow kKeyFramesRows[] = {SEQK_CHANNEL, {"imageIndex", Key_GetImageIndex, Key_SetImageIndex}};
const NativePropertyRow kKeyTextRows[] = {SEQK_CHANNEL,
                                          {"text", Key_GetText, Key_SetText},
                                          {"wrap", Key_GetWrap, Key_SetWrap},
                                          {"wrapMode", Key_GetWrapMode, Key_SetWrapMode},
                                          {"alignmentV", Key_GetAlignV, Key_SetAlignV},
                                          {"alignmentH", Key_GetAlignH, Key_SetAlignH},
                                          {"origin", Key_GetOrigin, Key_SetOrigin},
                                          {"fontIndex", Key_GetFontIndex, Key_SetFontIndex}};
#undef SEQK_CHANNEL

// Describes the script struct of one key class: its struct and prototype names and its property
// rows with their count.
struct SeqKeyClassRow {
  int32_t keyClass;
  const char* name;
  const char* prototype;
  const NativePropertyRow* rows;
  int32_t count;
};
// Joins the name with "Prototype" at compile time, so the name must be a string literal. The count
// comes from std::size, so rows must be a real array and not a pointer.
#define SEQK_ROW(cls, name, rows) {cls, name, name "Prototype", rows, static_cast<int32_t>(std::size(rows))}
// Searched by class number, so the order of the rows is free. A new key class needs a row here as
// well as its own class; without one, SequenceKey_EnsureStruct leaves its keys without a struct.
const SeqKeyClassRow kSeqKeyClasses[] = {
    SEQK_ROW(kSeqTrackAudioEffect, "SequenceAudioEffectKeyframeData", kKeyValueCurveRows),
    SEQK_ROW(kSeqTrackAudio, "SequenceAudioKeyframeData", kKeyAudioRows),
    SEQK_ROW(kSeqTrackBool, "SequenceBoolKeyframeData", kKeyValueRows),
    SEQK_ROW(kSeqTrackColour, "SequenceColourKeyframeData", kKeyColourRows),
    SEQK_ROW(kSeqTrackGraphic, "SequenceGraphicKeyframeData", kKeyGraphicRows),
    SEQK_ROW(kSeqTrackInstance, "SequenceInstanceKeyframeData", kKeyInstanceRows),
    SEQK_ROW(kSeqKeyMessage, "SequenceMessageEventKeyframeData", kKeyMessageRows),
    SEQK_ROW(kSeqTrackParticle, "SequenceParticleKeyframeData", kKeyParticleRows),
    SEQK_ROW(kSeqTrackReal, "SequenceRealKeyframeData", kKeyValueCurveRows),
    SEQK_ROW(kSeqTrackSequence, "SequenceSequenceKeyframeData", kKeySequenceRows),
    SEQK_ROW(kSeqTrackSpriteFrames, "SequenceSpriteFramesKeyframeData", kKeyFramesRows),
    SEQK_ROW(kSeqTrackString, "SequenceStringKeyframeData", kKeyValueRows),
    SEQK_ROW(kSeqTrackText, "SequenceTextKeyframeData", kKeyTextRows),
    SEQK_ROW(kSeqKeyMoment, "SequenceKeyframeData", kKeyBaseRows),
};
#undef SEQK_ROW

}  // namespace

// ---- public -----------------------------------------------------------------------------------------

void Sequence_MakeObjectArray(RValue* result, QnObjectBase* const* objects, int32_t count) {
  RValue_Free(result);
  RValue_InitUndefined(result);
  // The array is created directly instead of by the first element write, so a count of zero still
  // gives the script an empty array.
  result->pRefArray = Array_Create();
  result->pRefArray->ownerStamp = g_ArrayOwnerStamp;
  result->flags = 0;
  result->kind = VALUE_ARRAY;
  // Runs from the last object to the first, so the array reaches its full length at once while
  // each object keeps its position.
  for (int32_t k = count - 1; k >= 0; --k) {
    RValue item;
    RValue_InitObject(&item, objects[k]);
    Array_SetElement(result, &item, nullptr, k);
  }
}

void SequenceKeyframe_SetupStruct(QnObjectBase* keyframe) {
  // Passes the address of the shared slot, so keyframes use one prototype between them instead of
  // each having its own.
  keyframe->SetupNativeClass(&g_SeqKeyStructs.keyframePrototype, "SequenceKeyframe", "SequenceKeyframePrototype",
                             kKeyframeRows, static_cast<int32_t>(std::size(kKeyframeRows)));
}

void SequenceKey_EnsureStruct(CSequenceKey* key) {
  // A key that already has a prototype is left alone, so callers can ask for the struct each time
  // they hand out a key.
  if (key == nullptr || key->prototype != nullptr) return;
  const int32_t cls = SequenceKey_Class(key);
  for (const SeqKeyClassRow& row : kSeqKeyClasses) {
    if (row.keyClass != cls) continue;
    // The class number is safe as an array index here because it has just matched a row of the
    // table. A class of -1 matches none and falls out of the loop.
    key->SetupNativeClass(&g_SeqKeyStructs.keyPrototypes[cls], row.name, row.prototype, row.rows, row.count);
    // Moment keys carry their method in an ordinary member, not in a property row, so it has to be
    // added to each key. The lookup comes first so that a method already bound is not overwritten
    // with -1.
    if (cls == kSeqKeyMoment && QnObjectBase_FindMemberByName(key, "event") == nullptr) key->AddRealByName("event", -1.0, 0);
    return;
  }
}

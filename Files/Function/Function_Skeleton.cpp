// Function_Skeleton: the skeleton built-ins: tracks, frames and events of self's skeleton record,
// skins and skin objects, attachments, slots and bones, bounds, the sprite lists, the four skeleton
// draw built-ins and the two blend switches (see Function_Skeleton.h).
//
// Instance built-ins act on self's record (made on first use); without one they leave their
// default result. Names, tracks, colours and frames are read with the argument getters, which
// report wrong kinds themselves.
#include "Files/Function/Function_Skeleton.h"

#include <cmath>
#include <vector>

#include "Files/Animation/Skeleton.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_DrawResult.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Tables.h"

namespace {

// The tint used when a caller gives none. All three channels are full, so their order does not
// matter.
constexpr int32_t kSkeletonFnWhite = 0xFFFFFF;

// The object kind is tested before the cast, because self may be null or a struct that is not an
// instance.
CInstance* SkeletonFn_Self(QnObjectBase* self) {
  return self != nullptr && self->objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(self) : nullptr;
}

// Self's record after the instance-context check; null (the result stays) without one.
CSkeletonInstance* SkeletonFn_Record(QnObjectBase* self) {
  // A non-null answer implies that self is an instance, so callers may then use
  // SkeletonFn_Self(self) without testing it again.
  if (!CheckInstanceContext(self)) return nullptr;
  CInstance* i = SkeletonFn_Self(self);
  return i != nullptr ? i->GetSkeletonInstance() : nullptr;
}

CSprite* SkeletonFn_Sprite(RValue* args, int n) {
  return Sprite_Get(QnGetRef(args, n, kRefTypeSprite, Sprite_Count(), nullptr, false, false));
}

// Null is accepted, so a lookup result can be passed straight in. Only the kind is tested; callers
// that use s->skeleton must still check that it is set.
bool SkeletonFn_IsSkeleton(const CSprite* s) { return s != nullptr && s->kind == kSpriteKindSkeleton; }

// A null text becomes an empty string, so the script receives a string in either case.
void SkeletonFn_String(RValue& result, const char* text) { RValue_SetStringCopy(&result, text != nullptr ? text : ""); }

// A name argument that may be left out or given as undefined: null then.
const char* SkeletonFn_OptionalName(int argc, RValue* args, int n) {
  // The count is tested first so that args[n] is not read past the end of the list. An empty
  // string also ends as null, the same as a name left out.
  if (n >= argc) return nullptr;
  const uint32_t kind = RValue_Kind(&args[n]);
  if (kind == VALUE_UNDEFINED || kind == VALUE_UNSET) return nullptr;
  const char* s = QnGetString(args, n);
  return s != nullptr && s[0] != '\0' ? s : nullptr;
}

// The list built-ins share this body and differ only in the message and in the member function
// passed as fill. The sprite is checked before the list is looked up.
void SkeletonFn_SpriteList(RValue& result, RValue* args, const char* missing, void (CSkeletonSprite::*fill)(CDS_List*) const) {
  RValue_SetReal(&result, -1.0);
  CSprite* s = SkeletonFn_Sprite(args, 0);
  if (!SkeletonFn_IsSkeleton(s)) {
    if (missing != nullptr) Error_Show("%s", missing);
    return;
  }
  CDS_List* list = GetDsList(QnGetInt32(args, 1));
  // A sprite of skeleton kind can still have no skeleton data, so both pointers are needed before
  // the fill.
  if (list == nullptr || s->skeleton == nullptr) return;
  (s->skeleton->*fill)(list);
}

// Shared by the create and replace built-ins. withColour decides whether arguments 8 and 9 are
// looked at, and replace is handed through to the record. The result becomes 1 only after the
// record has been asked to make the attachment.
void SkeletonFn_Attachment(RValue& result, QnObjectBase* self, int argc, RValue* args, bool withColour, bool replace) {
  RValue_SetReal(&result, -1.0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r == nullptr) return;
  const char* name = QnGetString(args, 0);
  CSprite* s = SkeletonFn_Sprite(args, 1);
  const int32_t frame = QnGetInt32(args, 2);
  // A missing sprite or a negative frame ends with -1 and no message from here. The upper end of
  // the frame range is not tested at this point.
  if (s == nullptr || frame < 0) return;
  // Only bitmap sprites can serve as attachments. The refusal goes to the release console and the
  // script carries on with -1.
  if (s->kind != kSpriteKindBitmap) {
    g_ReleaseConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n",
                             s->name != nullptr ? s->name : "");
    return;
  }
  // Colour and alpha may each be left out: with argc 9 the colour is read and alpha stays 1.
  // Without withColour both defaults apply, even if more arguments were passed.
  const int32_t colour = withColour && argc > 8 ? QnGetInt32(args, 8) : kSkeletonFnWhite;
  const float alpha = withColour && argc > 9 ? QnGetFloat(args, 9) : 1.0f;
  r->CreateAttachmentFromSprite(name, s, frame, QnGetFloat(args, 3), QnGetFloat(args, 4), QnGetFloat(args, 5),
                                QnGetFloat(args, 6), QnGetFloat(args, 7), colour, alpha, replace);
  RValue_SetReal(&result, 1.0);
}

}  // namespace

// ---- tracks and frames ----------------------------------------------------------------------------

void F_SkeletonAnimationSet(RValue& result, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, 0.0);
  if (!CheckInstanceContext(self)) return;
  const char* name = QnGetString(args, 0);
  // Looping is the default when the second argument is left out.
  const bool loop = argc >= 2 ? QnGetBool(args, 1) : true;
  CInstance* i = SkeletonFn_Self(self);
  CSkeletonInstance* r = i != nullptr ? i->GetSkeletonInstance() : nullptr;
  if (r == nullptr) return;
  // When SetAnimation answers false, the image index, its carry and the frame of track 0 are set
  // to zero together, so the instance and its record do not disagree about the position. The
  // result is 1 on both paths.
  if (!r->SetAnimation(name, loop, i)) {
    i->image_index = 0.0f;
    i->image_index_carry = 0.0f;
    r->SetTrackFrame(0, 0.0f);
  }
  RValue_SetReal(&result, 1.0);
}

void F_SkeletonAnimationSetExt(RValue& result, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1.0);
  if (!CheckInstanceContext(self)) return;
  const char* name = QnGetString(args, 0);
  const int32_t track = QnGetInt32(args, 1);
  const bool loop = argc >= 3 ? QnGetBool(args, 2) : true;
  CInstance* i = SkeletonFn_Self(self);
  CSkeletonInstance* r = i != nullptr ? i->GetSkeletonInstance() : nullptr;
  if (r == nullptr) return;
  // The call stands on the left of the test, so it runs for every track. Only track 0 is rewound
  // on a false answer, because the instance's image_index goes with that track; other tracks leave
  // the instance alone.
  if (!r->SetAnimationOnTrack(name, track, loop, i) && track == 0) {
    i->image_index = 0.0f;
    i->image_index_carry = 0.0f;
    r->SetTrackFrame(0, 0.0f);
  }
  RValue_SetReal(&result, 1.0);
}

void F_SkeletonAnimationGet(RValue& result, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  // The empty string is set first, so a self without a record still answers with a string.
  SkeletonFn_String(result, "");
  CSkeletonInstance* r = SkeletonFn_Record(self);
  // Without an argument, track 0 is asked for.
  const int32_t track = argc >= 1 ? QnGetInt32(args, 0) : 0;
  if (r != nullptr) SkeletonFn_String(result, r->GetTrackAnimationName(track));
}

void F_SkeletonAnimationMix(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, -1.0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r == nullptr) return;
  r->SetMix(QnGetString(args, 0), QnGetString(args, 1), QnGetFloat(args, 2));
  RValue_SetReal(&result, 1.0);
}

void F_SkeletonAnimationClear(RValue& result, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, 0.0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r == nullptr) return;
  const int32_t track = QnGetInt32(args, 0);
  // Both trailing arguments are optional: no reset and a time of zero are assumed.
  const bool reset = argc >= 2 ? QnGetBool(args, 1) : false;
  const float seconds = argc >= 3 ? QnGetFloat(args, 2) : 0.0f;
  r->ClearTrack(track, reset, seconds);
}

void F_SkeletonAnimationGetDuration(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, 0.0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r != nullptr) RValue_SetReal(&result, r->GetAnimationDuration(QnGetString(args, 0)));
}

void F_SkeletonAnimationGetFrames(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, 0.0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r != nullptr) RValue_SetReal(&result, r->GetAnimationFrames(QnGetString(args, 0)));
}

void F_SkeletonAnimationGetFrame(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, -1.0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r == nullptr) return;
  const int32_t track = QnGetInt32(args, 0);
  // The hold lives until the function returns, so it covers both the update and the read that
  // follows. The track argument is read before it is taken.
  SkeletonRecordHold hold(r);
  // The record is brought up to date from the instance first; otherwise the position read next
  // could be older than the instance's own state.
  r->UpdateFromInstance(SkeletonFn_Self(self));
  RValue_SetReal(&result, r->GetTrackPosition(track));
}

void F_SkeletonAnimationSetFrame(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, 0.0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r != nullptr) r->SetTrackFrame(QnGetInt32(args, 0), QnGetFloat(args, 1));
}

void F_SkeletonAnimationGetPosition(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, -1.0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r == nullptr) return;
  const int32_t track = QnGetInt32(args, 0);
  SkeletonRecordHold hold(r);
  r->UpdateFromInstance(SkeletonFn_Self(self));
  // With a null first argument, GetTrackFrame is used here for the number of frames on the track,
  // not for the current frame.
  const auto frames = static_cast<int32_t>(r->GetTrackFrame(nullptr, track));
  const auto position = static_cast<int32_t>(r->GetTrackPosition(track));
  // No frames leaves -1 and avoids dividing by zero. The cast to double prevents integer division:
  // position 15 of 60 frames gives 0.25. The clamp keeps the answer within 0 to 1.
  if (frames != 0) RValue_SetReal(&result, std::fmin(1.0, std::fmax(0.0, static_cast<double>(position) / frames)));
}

void F_SkeletonAnimationSetPosition(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, 0.0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r == nullptr) return;
  const int32_t track = QnGetInt32(args, 0);
  const float position = QnGetFloat(args, 1);
  // Only the fractional part counts, so positions wrap: 2.25 acts as 0.25, and exactly 1.0 becomes
  // 0, the start and not the end.
  float fraction = position - std::trunc(position);
  // Truncation keeps the sign, so negative positions are moved up by one: -0.25 becomes 0.75,
  // counting back from the end.
  if (fraction < 0.0f) fraction += 1.0f;
  const auto frames = static_cast<int32_t>(r->GetTrackFrame(nullptr, track));
  // Without frames the upper limit below would be -1, so nothing is set.
  if (frames == 0) return;
  // With 60 frames, 0.75 gives frame 45. The upper limit is still needed, since a tiny negative
  // fraction plus one can round to exactly 1.0, which would give frame 60 where the last is 59.
  const float frame = std::fmin(static_cast<float>(frames - 1), std::fmax(0.0f, std::trunc(static_cast<float>(frames) * fraction)));
  r->SetTrackFrame(track, frame);
}

void F_SkeletonAnimationIsLooping(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  RValue_SetBool(&result, 0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r != nullptr) RValue_SetBool(&result, r->IsTrackLooping(QnGetInt32(args, 0)) ? 1 : 0);
}

void F_SkeletonAnimationIsFinished(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  RValue_SetBool(&result, 0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r == nullptr) return;
  const int32_t track = QnGetInt32(args, 0);
  SkeletonRecordHold hold(r);
  // As in the position getters, the record is updated under a hold before it is asked, so the
  // answer fits the instance's present state.
  r->UpdateFromInstance(SkeletonFn_Self(self));
  RValue_SetBool(&result, r->IsTrackFinished(track) ? 1 : 0);
}

void F_SkeletonAnimationGetEventFrames(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  CSkeletonInstance* r = SkeletonFn_Record(self);
  std::vector<float> frames;
  if (r != nullptr) r->GetEventFrames(QnGetString(args, 0), QnGetString(args, 1), &frames);
  // No record and no matching events end alike: the script gets an array with the single element
  // -1, not an empty one.
  if (frames.empty()) {
    Array_CreateReals(&result, 1, -1.0);
    return;
  }
  // The record gives floats while the array builder takes doubles, so the list is widened first.
  std::vector<double> reals(frames.begin(), frames.end());
  Array_CreateRealsFrom(&result, static_cast<int32_t>(reals.size()), reals.data());
}

// ---- skins --------------------------------------------------------------------------------------

void F_SkeletonSkinSet(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, -1.0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r == nullptr) return;
  // The tests run left to right, so the object pointer is read only for an object value and the
  // cast is reached only for a skin. Any other value is treated as a skin name.
  if (RValue_Kind(&args[0]) == VALUE_OBJECT && args[0].pObj != nullptr &&
      args[0].pObj->objectKind == kObjectKindSkeletonSkin) {
    r->SetSkinObject(static_cast<CSkeletonSkin*>(args[0].pObj));
    return;
  }
  r->SetSkinByName(QnGetString(args, 0));
  RValue_SetReal(&result, 1.0);
}

void F_SkeletonSkinGet(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue*) {
  SkeletonFn_String(result, "");
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r != nullptr) SkeletonFn_String(result, r->GetSkinName());
}

void F_SkeletonSkinCreate(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  RValue_SetUndefined(&result);
  if (!CheckInstanceContext(self)) return;
  const char* name = QnGetString(args, 0);
  // The kind must be checked before pRefArray is read below, as that field has meaning only for an
  // array.
  if (RValue_Kind(&args[1]) != VALUE_ARRAY) {
    Error_Show("skeleton_skin_create argument 2 incorrect type (%s) expecting an Array", RValue_KindName(&args[1]));
    return;
  }
  // These are pointers to the text held by the array's elements, not copies, so they are good only
  // while the array is alive and unchanged. They are used up by CreateSkin within this call.
  std::vector<const char*> names;
  const RefArray* array = args[1].pRefArray;
  // A null or empty array gives no names, and the skin is still asked for with a count of zero.
  for (int32_t k = 0; array != nullptr && k < array->length; ++k) {
    const RValue* e = &array->items[k];
    if (RValue_Kind(e) != VALUE_STRING) {
      Error_Show("skeleton_skin_create argument 2 [array element %d] incorrect type (%s) expecting a String", k,
                 RValue_KindName(e));
      // A wrong element is reported and left out while the rest go on, so "a", 5, "b" passes two
      // names.
      continue;
    }
    names.push_back(RValue_StringOrEmpty(e));
  }
  CInstance* i = SkeletonFn_Self(self);
  CSkeletonInstance* r = i != nullptr ? i->GetSkeletonInstance() : nullptr;
  if (r == nullptr) return;
  CSkeletonSkin* skin = r->CreateSkin(name, names.data(), static_cast<int32_t>(names.size()));
  // The result was set to undefined at the top and holds nothing to release, so the object can be
  // put in directly.
  RValue_InitObject(&result, skin);
}

// ---- attachments --------------------------------------------------------------------------------

void F_SkeletonAttachmentSet(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, -1.0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r == nullptr) return;
  const char* slot = QnGetString(args, 0);
  // The second argument picks one of three routes: a string is an attachment name, a number equal
  // to -1 gives a null name, and everything else is read as a sprite.
  const uint32_t kind = RValue_Kind(&args[1]);
  const char* name = nullptr;
  if (kind == VALUE_STRING) {
    name = QnGetString(args, 1);
  } else if ((kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64) && QnGetReal(args, 1) == -1.0) {
    name = nullptr;
  } else {
    const CSprite* s = SkeletonFn_Sprite(args, 1);
    if (s == nullptr) return;
    name = s->name != nullptr ? s->name : "";
    // An attachment named after the sprite is made only when the slot does not find one, so
    // repeated calls reuse it. It takes frame 0, the sprite's origin, a white tint and full alpha.
    if (r->FindAttachment(slot, name, false) == nullptr) {
      r->CreateAttachmentFromSprite(name, s, 0, static_cast<float>(s->originX), static_cast<float>(s->originY), 1.0f,
                                    1.0f, 0.0f, kSkeletonFnWhite, 1.0f, false);
    }
  }
  // This has to come after the creation above, so that the sprite's name can be found when it is
  // set.
  r->SetAttachment(slot, name, false);
  RValue_SetReal(&result, 1.0);
}

void F_SkeletonAttachmentGet(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  SkeletonFn_String(result, "");
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r != nullptr) SkeletonFn_String(result, r->GetAttachmentName(QnGetString(args, 0)));
}

void F_SkeletonAttachmentCreate(RValue& result, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  // The two flags are colour and then replace; the three wrappers below differ from this one only
  // in them.
  SkeletonFn_Attachment(result, self, argc, args, false, false);
}
void F_SkeletonAttachmentCreateColour(RValue& result, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  SkeletonFn_Attachment(result, self, argc, args, true, false);
}
void F_SkeletonAttachmentReplace(RValue& result, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  SkeletonFn_Attachment(result, self, argc, args, false, true);
}
void F_SkeletonAttachmentReplaceColour(RValue& result, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  SkeletonFn_Attachment(result, self, argc, args, true, true);
}

void F_SkeletonAttachmentDestroy(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  RValue_SetUndefined(&result);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r == nullptr) return;
  const char* name = QnGetString(args, 0);
  // A name that is not found is only noted on the debug console; the script gets undefined either
  // way.
  if (!r->DestroyCustomAttachment(name)) {
    g_DebugConsole->Output("skeleton_attachment_destroy: Attempted to destroy non-existant attachment '%s'\n", name);
  }
}

void F_SkeletonAttachmentExists(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  RValue_SetUndefined(&result);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  // The search is made with no slot named, unlike the one in skeleton_attachment_set, which asks
  // about a particular slot. Without a record the answer is undefined, not false.
  if (r != nullptr) RValue_SetBool(&result, r->FindAttachment(nullptr, QnGetString(args, 0), true) != nullptr ? 1 : 0);
}

void F_SkeletonCollisionDrawSet(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, -1.0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r == nullptr) return;
  // The switch is kept on self's record, so it holds for this instance until it is set again.
  r->drawCollision = QnGetBool(args, 0) ? 1 : 0;
  RValue_SetReal(&result, 1.0);
}

// ---- bones --------------------------------------------------------------------------------------

void F_SkeletonBoneDataGet(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, -1.0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  // Three answers are possible: -1 without a record, 0 when the record refuses the request, and 1
  // when it succeeds.
  if (r != nullptr) RValue_SetReal(&result, r->GetBoneData(QnGetString(args, 0), QnGetInt32(args, 1)) ? 1.0 : 0.0);
}
void F_SkeletonBoneDataSet(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, -1.0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r != nullptr) RValue_SetReal(&result, r->SetBoneData(QnGetString(args, 0), QnGetInt32(args, 1)) ? 1.0 : 0.0);
}
void F_SkeletonBoneStateGet(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, -1.0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r != nullptr) {
    // The state calls also need the instance, unlike the data calls. It cannot be null here,
    // because a record was found through it.
    RValue_SetReal(&result, r->GetBoneState(SkeletonFn_Self(self), QnGetString(args, 0), QnGetInt32(args, 1)) ? 1.0 : 0.0);
  }
}
void F_SkeletonBoneStateSet(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, -1.0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r != nullptr) {
    RValue_SetReal(&result, r->SetBoneState(SkeletonFn_Self(self), QnGetString(args, 0), QnGetInt32(args, 1)) ? 1.0 : 0.0);
  }
}

// ---- slots --------------------------------------------------------------------------------------

void F_SkeletonSlotColourSet(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, -1.0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r == nullptr) return;
  const char* slot = QnGetString(args, 0);
  // Colour and alpha are set by separate calls, both using the slot name read once above.
  r->SetSlotColour(slot, QnGetInt32(args, 1));
  r->SetSlotAlpha(slot, QnGetFloat(args, 2));
  RValue_SetReal(&result, 1.0);
}

void F_SkeletonSlotColourGet(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, -1.0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r != nullptr) RValue_SetReal(&result, static_cast<double>(r->GetSlotColour(QnGetString(args, 0))));
}

void F_SkeletonSlotAlphaGet(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, -1.0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r != nullptr) RValue_SetReal(&result, r->GetSlotAlpha(QnGetString(args, 0)));
}

void F_SkeletonSlotDataInstance(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, -1.0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r == nullptr) return;
  CDS_List* list = GetDsList(QnGetInt32(args, 0));
  // An unknown list leaves -1 and the record is not asked for anything.
  if (list == nullptr) return;
  r->FillSlotMaps(list);
  RValue_SetReal(&result, 1.0);
}

// ---- bounds -------------------------------------------------------------------------------------

void F_SkeletonGetMinMax(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue*) {
  CSkeletonInstance* r = SkeletonFn_Record(self);
  const CInstance* i = SkeletonFn_Self(self);
  float box[4];
  // The box holds values only when GetMinMax answers true, so it must not be read on the other
  // path. Its corners are relative to the instance and are moved by its position: a left edge of
  // -10 with x at 100 gives 90.
  if (r != nullptr && i != nullptr && r->GetMinMax(box)) {
    Array_CreateReals(&result, 4, static_cast<double>(box[0] + i->x), static_cast<double>(box[1] + i->y),
                      static_cast<double>(box[2] + i->x), static_cast<double>(box[3] + i->y));
    return;
  }
  // On failure there are still four elements, so a script can index the array without checking its
  // length.
  Array_CreateReals(&result, 4, 0.0, 0.0, 0.0, 0.0);
}

void F_SkeletonGetNumBounds(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue*) {
  RValue_SetReal(&result, 0.0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  if (r != nullptr) RValue_SetReal(&result, r->GetBoundsCount());
}

void F_SkeletonGetBounds(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  CSkeletonInstance* r = SkeletonFn_Record(self);
  const CInstance* i = SkeletonFn_Self(self);
  const int32_t n = QnGetInt32(args, 0);
  const char* name = nullptr;
  int32_t count = 0;
  const float* points = nullptr;
  if (r != nullptr && i != nullptr && r->GetBoundsPolygon(n, &name, &count, &points)) {
    // The layout is the point count, the name, and then an x and y pair for each point. A triangle
    // therefore takes 2 + 2 * 3 = 8 elements.
    const auto size = static_cast<size_t>(2 + 2 * count);
    std::vector<double> reals(size, 0.0);
    // The two lists run in parallel: a null text leaves the number at that index in use. Only
    // element 1, the name, is given a text.
    std::vector<const char*> texts(size, nullptr);
    reals[0] = count;
    texts[1] = name;
    for (int32_t k = 0; k < count; ++k) {
      // Point k is written to elements 2 + 2k and 3 + 2k, so point 1 goes to 4 and 5. The
      // instance's position is added because the polygon's points are relative to it.
      reals[static_cast<size_t>(2 + 2 * k)] = points[2 * k] + i->x;
      reals[static_cast<size_t>(3 + 2 * k)] = points[2 * k + 1] + i->y;
    }
    Array_CreateMixed(&result, static_cast<int32_t>(size), reals.data(), texts.data());
    return;
  }
  // The failure result keeps the first two places of the normal layout: a count of 0 and an empty
  // name.
  const double reals[2] = {0.0, 0.0};
  const char* texts[2] = {nullptr, ""};
  Array_CreateMixed(&result, 2, reals, texts);
}

void F_SkeletonFindSlot(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue* args) {
  // The slots found are also handed back as an array (empty when none is found).
  Array_CreateReals(&result, 0);
  CSkeletonInstance* r = SkeletonFn_Record(self);
  CInstance* i = SkeletonFn_Self(self);
  if (r == nullptr || i == nullptr) return;
  const float px = QnGetFloat(args, 0), py = QnGetFloat(args, 1);
  CDS_List* list = GetDsList(QnGetInt32(args, 2));
  if (list == nullptr) return;
  // The search goes through the sprite the instance shows now, not through the record fetched
  // above, which serves here only as a test that there is one.
  CSprite* s = Sprite_Get(i->sprite_index);
  // A failed search leaves the empty array made at the start.
  if (s == nullptr || !s->FindSkeletonSlots(i, px, py, list)) return;
  // The array is filled from everything the list holds after the search, in list order.
  for (int32_t k = 0; k < list->Size(); ++k) Array_PushRValue(&result, list->GetItem(k));
}

// ---- sprite lists -------------------------------------------------------------------------------

void F_SkeletonAnimationList(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  // The member function passed here decides what is listed; the checks and the list lookup are in
  // SkeletonFn_SpriteList.
  SkeletonFn_SpriteList(result, args, "skeleton_animation_list: Sprite is not a Skeleton", &CSkeletonSprite::ListAnimations);
}
void F_SkeletonSkinList(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  SkeletonFn_SpriteList(result, args, "skeleton_skin_list: Sprite is not a Skeleton", &CSkeletonSprite::ListSkins);
}
void F_SkeletonBoneList(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  SkeletonFn_SpriteList(result, args, "skeleton_bone_list: Sprite is not a Skeleton", &CSkeletonSprite::ListBones);
}
void F_SkeletonSlotList(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  SkeletonFn_SpriteList(result, args, "skeleton_slot_list: Sprite is not a Skeleton", &CSkeletonSprite::ListSlots);
}
void F_SkeletonSlotData(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, -1.0);
  CSprite* s = SkeletonFn_Sprite(args, 0);
  if (!SkeletonFn_IsSkeleton(s)) {
    Error_Show("skeleton_slot_map: Sprite is not a Skeleton");
    return;
  }
  CDS_List* list = GetDsList(QnGetInt32(args, 1));
  // The checks match those of SkeletonFn_SpriteList, but here the result turns to 1 once the list
  // has been filled.
  if (list == nullptr || s->skeleton == nullptr) return;
  s->skeleton->FillSlotDataMaps(list);
  RValue_SetReal(&result, 1.0);
}

// ---- drawing ------------------------------------------------------------------------------------

void F_DrawSkeleton(RValue& result, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1.0);
  CSprite* s = SkeletonFn_Sprite(args, 0);
  if (!SkeletonFn_IsSkeleton(s) || s->skeleton == nullptr) return;
  CInstance* i = SkeletonFn_Self(self);
  // Self is handed on only while it shows the sprite being drawn. Otherwise its state belongs to
  // another skeleton, and the draw runs without an instance.
  if (i != nullptr && i->sprite_index != s->index) i = nullptr;
  // Arguments 1 and 2 may be left out or undefined and are then passed as null. The numbers from 3
  // to 10 are read regardless, so their places must not shift.
  s->skeleton->DrawAnimated(SkeletonFn_OptionalName(argc, args, 1), SkeletonFn_OptionalName(argc, args, 2),
                            QnGetFloat(args, 3), QnGetFloat(args, 4), QnGetFloat(args, 5), QnGetFloat(args, 6),
                            QnGetFloat(args, 7), QnGetFloat(args, 8), QnGetInt32(args, 9), QnGetFloat(args, 10), i, s);
}

void F_DrawSkeletonTime(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1.0);
  CSprite* s = SkeletonFn_Sprite(args, 0);
  if (!SkeletonFn_IsSkeleton(s) || s->skeleton == nullptr) return;
  // The argument places match draw_skeleton's handler above, but self plays no part and no
  // instance is passed.
  s->skeleton->DrawAtTime(SkeletonFn_OptionalName(argc, args, 1), SkeletonFn_OptionalName(argc, args, 2),
                          QnGetFloat(args, 3), QnGetFloat(args, 4), QnGetFloat(args, 5), QnGetFloat(args, 6),
                          QnGetFloat(args, 7), QnGetFloat(args, 8), QnGetInt32(args, 9), QnGetFloat(args, 10));
}

void F_DrawSkeletonInstance(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1.0);
  const int32_t id = QnGetInt32(args, 0);
  // A negative id is not looked up and counts as not found, so it ends in the message below.
  CInstance* i = id >= 0 ? InstanceIdMap_Find(id) : nullptr;
  if (i == nullptr) {
    g_DebugConsole->Output("skeleton_draw_instance: could not find specified instance %d\n", id);
    return;
  }
  // The record comes from the instance named in the call, not from self. Both failures go to the
  // debug console only, and the script continues with -1.
  CSkeletonInstance* r = i->GetSkeletonInstance();
  if (r == nullptr) {
    g_DebugConsole->Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n", id);
    return;
  }
  CSprite* s = Sprite_Get(i->sprite_index);
  // Having a record does not prove that the instance's present sprite is a skeleton, so the sprite
  // is tested as well.
  if (!SkeletonFn_IsSkeleton(s) || s->skeleton == nullptr) return;
  s->skeleton->DrawInstanceCopy(r, SkeletonFn_OptionalName(argc, args, 1), SkeletonFn_OptionalName(argc, args, 2),
                                QnGetFloat(args, 3), QnGetFloat(args, 4), QnGetFloat(args, 5), QnGetFloat(args, 6),
                                QnGetFloat(args, 7), QnGetFloat(args, 8), QnGetInt32(args, 9), QnGetFloat(args, 10));
}

void F_DrawSkeletonCollision(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1.0);
  CSprite* s = SkeletonFn_Sprite(args, 0);
  if (!SkeletonFn_IsSkeleton(s) || s->skeleton == nullptr) return;
  // There is only one optional name here, so the numbers start at argument 2, one place earlier
  // than in the other draw handlers.
  s->skeleton->DrawCollision(SkeletonFn_OptionalName(argc, args, 1), QnGetFloat(args, 2), QnGetFloat(args, 3),
                             QnGetFloat(args, 4), QnGetFloat(args, 5), QnGetFloat(args, 6), QnGetFloat(args, 7),
                             QnGetInt32(args, 8), s);
}

void F_DrawEnableSkeletonBlendmodes(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  RValue_SetUndefined(&result);
  // The switch lives in the shared g_Skeleton state, so it is not tied to self and keeps its value
  // until it is set again.
  g_Skeleton.blendModes = QnGetBool(args, 0);
}
void F_DrawGetEnableSkeletonBlendmodes(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_SetBool(&result, g_Skeleton.blendModes ? 1 : 0);
}
void F_DrawEnableSkeletonBlendOverride(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  RValue_SetUndefined(&result);
  // Held apart from the blend mode switch; changing one does not touch the other here.
  g_Skeleton.blendOverride = QnGetBool(args, 0);
}
void F_DrawGetEnableSkeletonBlendOverride(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_SetBool(&result, g_Skeleton.blendOverride ? 1 : 0);
}

// AnimCurve_Struct: the script structs of curves, channels and points, whose native properties
// read and write the objects' fields. Array-valued properties build a fresh array on every read
// and accept an indexed write at an existing index or just after the last one.
// Threads: main thread only.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Sequence/AnimCurve.h"

namespace {

// One prototype slot per struct kind, each starting null. AnimCurve_SetupStruct hands the slot's
// address to SetupNativeClass, so objects of one kind share what is kept there.
struct AnimCurveStructState {
  QnObjectBase* curvePrototype = nullptr;
  QnObjectBase* channelPrototype = nullptr;
  QnObjectBase* pointPrototype = nullptr;
};
AnimCurveStructState g_AnimCurveStructs;

// The getters and setters of single-valued properties (names, integers, floats) show this when a
// script gives them an index.
constexpr const char* kCurveNotArrayText = "trying to index a property which is not an array";

// The static_cast is sound only while `kind` is the object kind of T, so a caller must pass the
// two as a matching pair. A null object and an object of another kind both give null, which the
// hooks below treat as nothing to do.
template <typename T>
T* CurveStruct_As(QnObjectBase* o, int32_t kind) {
  return o != nullptr && o->objectKind == kind ? static_cast<T*>(o) : nullptr;
}

// Property hooks get the index after their value: getters [index], setters [value, index].
int32_t CurveStruct_Index(RValue** args, int at) {
  // Getters pass at = 0 and setters at = 1, because a setter has its value first: channels[2] = x
  // arrives as {x, 2}. The entry at that position must exist but may be null; null, like a null
  // args, means the property was used without an index.
  if (args == nullptr || args[at] == nullptr) return kWholeValueIndex;
  return RValue_ToInt32(args[at]);
}

// Turns any value into text. A string is taken directly; anything else is converted through a
// temporary copy, so the caller's const value is not touched.
std::string CurveStruct_Text(const RValue* v) {
  if (RValue_Kind(v) == VALUE_STRING) return RValue_StringOrEmpty(v);
  RValue copy{};
  RValue_CopyConstruct(&copy, v);
  RValue* one = &copy;
  std::string text = QnGetString(one, 0);
  // Freed only after the text has been taken into a std::string of its own.
  RValue_Free(&copy);
  return text;
}

// Reads an object array: the whole array (index kWholeValueIndex) or one entry.
template <typename T>
void CurveStruct_GetArray(RValue* result, QnObjectBase* self, const std::vector<T*>& items, int32_t index) {
  // The count is taken once and serves both the fill and the range test. Entries go out as
  // references to the same objects, so a script that edits a point it read edits the channel's
  // point, while changing the returned array leaves `items` as it was.
  const int32_t count = static_cast<int32_t>(items.size());
  if (index == kWholeValueIndex) {
    // The result may already hold a value, which has to be released before its fields are
    // overwritten with the new array. An empty list still produces an array, with nothing in it.
    RValue_Free(result);
    RValue_InitUndefined(result);
    result->pRefArray = Array_Create();
    result->pRefArray->ownerStamp = g_ArrayOwnerStamp;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
    // Filled from the last entry down, so the first write already names the highest index: with 3
    // entries the order is 2, 1, 0.
    for (int32_t k = count - 1; k >= 0; --k) {
      RValue item;
      RValue_InitObject(&item, items[static_cast<size_t>(k)]);
      Array_SetElement(result, &item, self, k);
    }
    return;
  }
  // Reading is stricter than writing: with 3 entries, index 3 is refused here although
  // CurveStruct_SetArray takes it as an append. The result keeps what it held.
  if (index < 0 || index >= count) {
    Error_Show("Trying to access entry %d in an array with %d elements", index, count);
    return;
  }
  RValue_Free(result);
  RValue_InitObject(result, items[static_cast<size_t>(index)]);
}

// The messages of one array property. badIndex and badEntry are used as format strings and must
// hold exactly one %d; notItem and badArray are printed through "%s".
struct CurveArrayTexts {
  const char* notItem;
  const char* badIndex;
  const char* badArray;
  const char* badEntry;
};

// Writes an object array of `kind`: one entry at an existing index or just after, or the whole
// array. False (and nothing changed) when refused.
template <typename T>
bool CurveStruct_SetArray(QnObjectBase* owner, std::vector<T*>* items, const RValue* value, int32_t index, int32_t kind,
                          const CurveArrayTexts& texts) {
  if (index != kWholeValueIndex) {
    // The value is checked before the index, so a wrong object at a wrong index reports the
    // object.
    T* item = RValue_Kind(value) == VALUE_OBJECT ? CurveStruct_As<T>(value->pObj, kind) : nullptr;
    if (item == nullptr) {
      Error_Show("%s", texts.notItem);
      return false;
    }
    // An index equal to the size is let through as an append. With 2 entries, 0 and 1 overwrite, 2
    // appends and 3 is refused, which keeps the list free of gaps.
    if (index < 0 || index > static_cast<int32_t>(items->size())) {
      Error_Show(texts.badIndex, index);
      return false;
    }
    if (index == static_cast<int32_t>(items->size())) items->push_back(item);
    else (*items)[static_cast<size_t>(index)] = item;
    // The collector has to be told that the owner now refers to this item, for the overwrite as
    // well as for the append.
    GC_WriteBarrier(owner, item);
    return true;
  }
  // A value that is not an array is refused without a message; the caller sees only the false.
  if (RValue_Kind(value) != VALUE_ARRAY || value->pRefArray == nullptr) return false;
  const RefArray* array = value->pRefArray;
  if (array->length > 0 && array->items == nullptr) {
    Error_Show("%s", texts.badArray);
    return false;
  }
  // The new list is built aside and swapped in once its last entry has passed. A bad entry 2 in an
  // array of 5 therefore leaves the old list whole, with nothing half written.
  std::vector<T*> fresh;
  // A negative length would become a huge size_t in the cast, so it is raised to 0 first.
  fresh.reserve(static_cast<size_t>(std::max(array->length, 0)));
  for (int32_t k = 0; k < array->length; ++k) {
    const RValue* e = &array->items[k];
    T* item = RValue_Kind(e) == VALUE_OBJECT ? CurveStruct_As<T>(e->pObj, kind) : nullptr;
    if (item == nullptr) {
      Error_Show(texts.badEntry, k);
      return false;
    }
    fresh.push_back(item);
  }
  *items = std::move(fresh);
  // The barriers run after the move, over the list the owner really holds. The replaced items are
  // dropped from the list but not freed, since scripts may still hold them.
  for (T* item : *items) GC_WriteBarrier(owner, item);
  return true;
}

// ---- "AnimationCurve" ----------------------------------------------------------------------------

RValue* Curve_GetName(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue** args) {
  CAnimCurve* c = CurveStruct_As<CAnimCurve>(self, kObjectKindAnimCurve);
  // A hook called on an object of another kind hands the result back as it came.
  if (c == nullptr) return result;
  if (CurveStruct_Index(args, 0) != kWholeValueIndex) {
    Error_Show("%s", kCurveNotArrayText);
    return result;
  }
  // An unnamed curve reads as empty text, so a script cannot tell it from a curve whose name was
  // set to "".
  RValue_SetStringCopy(result, c->hasName ? c->name.c_str() : "");
  return result;
}

// Accepts any value as a name by turning it into text. Once set, hasName stays true even for empty
// text, which makes the curve findable by that empty name.
RValue* Curve_SetName(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args) {
  CAnimCurve* c = CurveStruct_As<CAnimCurve>(self, kObjectKindAnimCurve);
  if (c == nullptr || argc < 1) return result;
  if (CurveStruct_Index(args, 1) != kWholeValueIndex) {
    Error_Show("%s", kCurveNotArrayText);
    return result;
  }
  c->name = CurveStruct_Text(args[0]);
  c->hasName = true;
  // The stamp is how holders learn of the change: they compare it with their own when asked and
  // are not notified.
  c->MarkChanged();
  return result;
}

RValue* Curve_GetChannels(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue** args) {
  CAnimCurve* c = CurveStruct_As<CAnimCurve>(self, kObjectKindAnimCurve);
  if (c != nullptr) CurveStruct_GetArray(result, self, c->channels, CurveStruct_Index(args, 0));
  return result;
}

RValue* Curve_SetChannels(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args) {
  CAnimCurve* c = CurveStruct_As<CAnimCurve>(self, kObjectKindAnimCurve);
  // Without a value there is nothing to store; argc is checked before args[0] is used.
  if (c == nullptr || argc < 1) return result;
  static const CurveArrayTexts kTexts = {
      "Parameter passed to channels property is not an animation curve channel",
      "Array index %d passed to channels property is invalid\nYou can only overwrite an existing entry or add a new one "
      "just following the existing entries",
      "Invalid array passed to channels property",
      "Entry %d in array passed to channels property is not an animation curve channel"};
  // Stamped only when the write was accepted, so a refused array does not make a playing track see
  // a change.
  if (CurveStruct_SetArray(c, &c->channels, args[0], CurveStruct_Index(args, 1), kObjectKindAnimCurveChannel, kTexts))
    c->MarkChanged();
  return result;
}

// ---- "AnimationCurveChannel" ---------------------------------------------------------------------

RValue* Channel_GetName(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue** args) {
  CAnimCurveChannel* ch = CurveStruct_As<CAnimCurveChannel>(self, kObjectKindAnimCurveChannel);
  if (ch == nullptr) return result;
  if (CurveStruct_Index(args, 0) != kWholeValueIndex) {
    Error_Show("%s", kCurveNotArrayText);
    return result;
  }
  RValue_SetStringCopy(result, ch->hasName ? ch->name.c_str() : "");
  return result;
}

RValue* Channel_SetName(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args) {
  CAnimCurveChannel* ch = CurveStruct_As<CAnimCurveChannel>(self, kObjectKindAnimCurveChannel);
  if (ch == nullptr || argc < 1) return result;
  if (CurveStruct_Index(args, 1) != kWholeValueIndex) {
    Error_Show("%s", kCurveNotArrayText);
    return result;
  }
  ch->name = CurveStruct_Text(args[0]);
  // Needed besides the text itself, since the getter looks at hasName and not at whether the name
  // is empty.
  ch->hasName = true;
  if (ch->PointsChanged()) ch->RebuildSamples();
  ch->MarkChanged();
  return result;
}

// "type" and "iterations": integers whose change empties the sample cache.
RValue* Channel_GetInt(QnObjectBase* self, RValue* result, RValue** args, int32_t CAnimCurveChannel::*field) {
  CAnimCurveChannel* ch = CurveStruct_As<CAnimCurveChannel>(self, kObjectKindAnimCurveChannel);
  if (ch == nullptr) return result;
  if (CurveStruct_Index(args, 0) != kWholeValueIndex) {
    Error_Show("%s", kCurveNotArrayText);
    return result;
  }
  // Scripts get the integer as a real.
  RValue_SetReal(result, ch->*field);
  return result;
}

// Shared by "type" and "iterations"; the member pointer picks the field. Both decide how the
// polyline is sampled, so one path handles the write, the emptied cache and the stamp.
RValue* Channel_SetInt(QnObjectBase* self, RValue* result, int argc, RValue** args, int32_t CAnimCurveChannel::*field) {
  CAnimCurveChannel* ch = CurveStruct_As<CAnimCurveChannel>(self, kObjectKindAnimCurveChannel);
  if (ch == nullptr || argc < 1) return result;
  if (CurveStruct_Index(args, 1) != kWholeValueIndex) {
    Error_Show("%s", kCurveNotArrayText);
    return result;
  }
  ch->*field = RValue_ToInt32(args[0]);
  // Samples made with the old type or iteration count no longer fit the channel. clear() drops
  // them but keeps the vector's capacity for the next rebuild.
  ch->samples.clear();
  ch->MarkChanged();
  return result;
}

RValue* Channel_GetType(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue** args) {
  return Channel_GetInt(self, result, args, &CAnimCurveChannel::type);
}
RValue* Channel_SetType(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args) {
  return Channel_SetInt(self, result, argc, args, &CAnimCurveChannel::type);
}
RValue* Channel_GetIterations(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue** args) {
  return Channel_GetInt(self, result, args, &CAnimCurveChannel::iterations);
}
RValue* Channel_SetIterations(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args) {
  return Channel_SetInt(self, result, argc, args, &CAnimCurveChannel::iterations);
}

RValue* Channel_GetPoints(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue** args) {
  CAnimCurveChannel* ch = CurveStruct_As<CAnimCurveChannel>(self, kObjectKindAnimCurveChannel);
  if (ch != nullptr) CurveStruct_GetArray(result, self, ch->points, CurveStruct_Index(args, 0));
  return result;
}

RValue* Channel_SetPoints(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args) {
  CAnimCurveChannel* ch = CurveStruct_As<CAnimCurveChannel>(self, kObjectKindAnimCurveChannel);
  if (ch == nullptr || argc < 1) return result;
  static const CurveArrayTexts kTexts = {
      "Parameter passed to points property is not a point",
      "Array index %d passed to points property is invalid\nYou can only overwrite an existing entry or add a new one "
      "just following the existing entries",
      "Invalid array passed to points property", "Entry %d in array passed to points property is not a point"};
  if (CurveStruct_SetArray(ch, &ch->points, args[0], CurveStruct_Index(args, 1), kObjectKindCurvePoint, kTexts)) {
    // The cached polyline was drawn through the old points. It is emptied only on success, as a
    // refused write leaves both points and samples valid.
    ch->samples.clear();
    ch->MarkChanged();
  }
  return result;
}

// ---- "CurvePoint" ---------------------------------------------------------------------------------

RValue* Point_Get(QnObjectBase* self, RValue* result, RValue** args, float CCurvePoint::*field) {
  CCurvePoint* p = CurveStruct_As<CCurvePoint>(self, kObjectKindCurvePoint);
  if (p == nullptr) return result;
  if (CurveStruct_Index(args, 0) != kWholeValueIndex) {
    Error_Show("%s", kCurveNotArrayText);
    return result;
  }
  // The float widens to the script's real, so a position written as 0.1 reads back as about
  // 0.100000001.
  RValue_SetReal(result, p->*field);
  return result;
}

// Writes one float of a point through a member pointer. A point does not reach its channel here,
// so no sample cache is emptied; the new stamp is what shows the change to whoever asks later.
RValue* Point_Set(QnObjectBase* self, RValue* result, int argc, RValue** args, float CCurvePoint::*field) {
  CCurvePoint* p = CurveStruct_As<CCurvePoint>(self, kObjectKindCurvePoint);
  if (p == nullptr || argc < 1) return result;
  if (CurveStruct_Index(args, 1) != kWholeValueIndex) {
    Error_Show("%s", kCurveNotArrayText);
    return result;
  }
  p->*field = static_cast<float>(RValue_ToReal(args[0]));
  p->MarkChanged();
  return result;
}

RValue* Point_GetPosx(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue** args) {
  return Point_Get(self, result, args, &CCurvePoint::posx);
}
RValue* Point_SetPosx(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args) {
  return Point_Set(self, result, argc, args, &CCurvePoint::posx);
}
RValue* Point_GetValue(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue** args) {
  return Point_Get(self, result, args, &CCurvePoint::value);
}
RValue* Point_SetValue(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args) {
  return Point_Set(self, result, argc, args, &CCurvePoint::value);
}

// Each row is a property name, its getter and its setter. SetupNativeClass gets the row count from
// std::size, so a row added here is picked up without a count to maintain.
const NativePropertyRow kCurveRows[] = {{"name", Curve_GetName, Curve_SetName},
                                        {"channels", Curve_GetChannels, Curve_SetChannels}};
const NativePropertyRow kChannelRows[] = {{"name", Channel_GetName, Channel_SetName},
                                          {"type", Channel_GetType, Channel_SetType},
                                          {"iterations", Channel_GetIterations, Channel_SetIterations},
                                          {"points", Channel_GetPoints, Channel_SetPoints}};
// Only the position and the value are offered to scripts by these rows; the handle offsets inX,
// inY, outX and outY have none.
const NativePropertyRow kPointRows[] = {{"posx", Point_GetPosx, Point_SetPosx},
                                        {"value", Point_GetValue, Point_SetValue}};

}  // namespace

void AnimCurve_SetupStruct(QnObjectBase* object) {
  // objectKind must be set before this is called, since it alone picks the struct. An object of
  // another kind passes through unchanged.
  switch (object->objectKind) {
    case kObjectKindAnimCurve:
      object->SetupNativeClass(&g_AnimCurveStructs.curvePrototype, "AnimationCurve", "AnimationCurvePrototype",
                               kCurveRows, static_cast<int32_t>(std::size(kCurveRows)));
      break;
    case kObjectKindAnimCurveChannel:
      object->SetupNativeClass(&g_AnimCurveStructs.channelPrototype, "AnimationCurveChannel",
                               "AnimationCurveChannelPrototype", kChannelRows,
                               static_cast<int32_t>(std::size(kChannelRows)));
      break;
    case kObjectKindCurvePoint:
      object->SetupNativeClass(&g_AnimCurveStructs.pointPrototype, "CurvePoint", "CurvePointPrototype", kPointRows,
                               static_cast<int32_t>(std::size(kPointRows)));
      break;
    default:
      break;
  }
}

// The value's kind is tested before pObj is read, because that field means an object only for
// VALUE_OBJECT. The object's own kind is then tested, so a struct of another sort also gives null.
CAnimCurve* AnimCurve_FromValue(const RValue* v) {
  return RValue_Kind(v) == VALUE_OBJECT ? CurveStruct_As<CAnimCurve>(v->pObj, kObjectKindAnimCurve) : nullptr;
}
CAnimCurveChannel* AnimCurveChannel_FromValue(const RValue* v) {
  return RValue_Kind(v) == VALUE_OBJECT ? CurveStruct_As<CAnimCurveChannel>(v->pObj, kObjectKindAnimCurveChannel)
                                        : nullptr;
}
CCurvePoint* CurvePoint_FromValue(const RValue* v) {
  return RValue_Kind(v) == VALUE_OBJECT ? CurveStruct_As<CCurvePoint>(v->pObj, kObjectKindCurvePoint) : nullptr;
}

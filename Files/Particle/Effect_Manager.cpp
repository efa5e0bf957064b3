// Effect_Manager: effect infos, effect instances and the effects manager (see the header).
#include "Files/Particle/Effect_Manager.h"

#include <json-c/json.h>

#include <cmath>
#include <cstring>
#include <new>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Constructor.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Code/RValue_Text.h"
#include "Files/Code/Struct.h"
#include "Files/Code/Struct_Text.h"
#include "Files/Graphics_API/DirectX11/ShaderM.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/ChunkDispatch.h"
#include "Files/Run/GameFile.h"
#include "Files/Script/Script_Table.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Support/Support_Json.h"
#include "Platform/MemoryManager.h"

// Turns effect descriptions into running effects on room layers and drives them frame by frame. A
// description is parsed from JSON in the FEDS chunk or a global variable, or made up from the
// effect's name, and then stays in the manager's map. An instance pairs a description with a host
// object, whose ordinary members hold the parameter values that scripts change and filters send to
// their shader. Init attaches instances to layers, Step runs the hosts and then ages the shared
// surface pool, and Cleanup detaches them. Instances and filter hosts keep bare pointers into the
// map, so the descriptions must outlive them.
EffectsManager g_EffectsManager;

namespace {

// Filter hosts read this member in "layer_begin" to choose between capturing the layer and
// filtering the whole target, so both files must spell it alike.
constexpr const char* kSingleLayerMember = "vlAffectsSingleLayerOnly";
constexpr const char* kDisposeMember = "@@Dispose@@";
// Bounds on a parameter's shape from an info text: beyond them the text is damaged, not a shader.
constexpr int32_t kEffectMaxDimension = 1024;
// Limits the product of a parameter's shape, after each dimension has been held to its own bound.
constexpr int32_t kEffectMaxValues = 4096;
// The definition count is the word at byte 4 of this header; the table of definition offsets
// starts right after it, at byte 8.
constexpr uint32_t kFedsHeaderBytes = 8;

// Going through uint32_t clears the upper half of the 64-bit slot: -1 is stored as
// 0x00000000FFFFFFFF, not sign-extended. The value owns nothing, so it needs no free.
void EffectValue_InitInt32(RValue* v, int32_t n) {
  v->v64 = static_cast<uint32_t>(n);
  v->flags = 0;
  v->kind = VALUE_INT32;
}

// A value's text as scripts would print it.
std::string EffectValue_Text(const RValue* v) {
  if (RValue_Kind(v) == VALUE_STRING) return RValue_StringOrEmpty(v);
  TextBuilderBlock block;
  block.AppendValue(v);
  // The length comes from the write position, not from a terminator; a block without a position
  // gives an empty text.
  return std::string(block.Text(), block.position != nullptr ? block.position - block.Text() : 0);
}

// ---- Info texts ------------------------------------------------------------------------------------

const RValue* EffectJson_Member(QnObjectBase* object, const char* name) {
  // An unset member counts as missing, so callers have only null to test. The pointer leads into
  // the object and is good only while that object is kept alive.
  RValue* v = QnObjectBase_FindMemberByName(object, name);
  if (v == nullptr || RValue_Kind(v) == VALUE_UNSET) return nullptr;
  return v;
}

// When the member is missing, *out keeps what it held. A member that is not a string is accepted
// and turned into its printed text.
bool EffectJson_Text(QnObjectBase* object, const char* name, std::string* out) {
  const RValue* v = EffectJson_Member(object, name);
  if (v == nullptr) return false;
  *out = EffectValue_Text(v);
  return true;
}

double EffectJson_Number(QnObjectBase* object, const char* name, double fallback) {
  const RValue* v = EffectJson_Member(object, name);
  return v != nullptr ? RValue_ToReal(v) : fallback;
}

// One value of a default, min or max buffer.
void EffectJson_ReadValue(const EffectParam& p, const RValue* v, size_t at, std::vector<float>* numbers,
                          std::vector<std::string>* texts) {
  // "min" and "max" pass no text buffer, so a sampler leaves only the zeros already in their
  // number buffers. For the numeric kinds, an int loses its fraction before it is stored as a
  // float (2.9 becomes 2), and a bool becomes exactly 0 or 1.
  if (p.kind == kEffectParamSampler) {
    if (texts == nullptr) return;
    (*texts)[at] = EffectValue_Text(v);
  } else if (p.kind == kEffectParamInt) {
    (*numbers)[at] = static_cast<float>(static_cast<int32_t>(RValue_ToReal(v)));
  } else if (p.kind == kEffectParamBool) {
    (*numbers)[at] = RValue_TruthOf(v) ? 1.0f : 0.0f;
  } else {
    (*numbers)[at] = static_cast<float>(RValue_ToReal(v));
  }
}

// Reads "defaults"/"default" (or "min", "max") into a buffer; false when none applies. A buffer
// is only made when it can hold at least one value.
bool EffectJson_ReadBuffer(QnObjectBase* object, const EffectParam& p, const char* arrayFirst, const char* arraySecond,
                           std::vector<float>* numbers, std::vector<std::string>* texts) {
  // The count depends on the parameter's elements and arraySize, so both must be filled in before
  // this is called.
  const int32_t n = p.ValueCount();
  const RValue* list = EffectJson_Member(object, arrayFirst);
  // The second name is tried only when the first is no array. For "min" and "max" there is no
  // second name, so a plain number there ends with a null list and goes on to the single-value
  // path below.
  if (list == nullptr || RValue_Kind(list) != VALUE_ARRAY) list = arraySecond ? EffectJson_Member(object, arraySecond) : nullptr;
  if (list != nullptr && RValue_Kind(list) == VALUE_ARRAY) {
    if (n < 1 || list->pRefArray == nullptr) return false;
    numbers->assign(n, 0.0f);
    if (texts != nullptr) texts->assign(n, std::string());
    // A list shorter than the shape leaves the rest at zero or empty text, and a longer one is
    // cut: with n = 4, the list [1, 2] gives 1, 2, 0, 0.
    const int32_t m = std::min(n, list->pRefArray->length);
    for (int32_t i = 0; i < m; ++i) EffectJson_ReadValue(p, &list->pRefArray->items[i], i, numbers, texts);
    return true;
  }
  // A plain value is taken only for a parameter of exactly one element that is no array; a larger
  // shape must give its values as a list.
  if (p.elements != 1 || p.arraySize != 0) return false;
  const RValue* one = arraySecond != nullptr ? EffectJson_Member(object, arraySecond) : nullptr;  // "default" first
  if (one == nullptr) one = EffectJson_Member(object, arrayFirst);
  if (one == nullptr || RValue_Kind(one) == VALUE_ARRAY) return false;
  numbers->assign(1, 0.0f);
  if (texts != nullptr) texts->assign(1, std::string());
  EffectJson_ReadValue(p, one, 0, numbers, texts);
  return true;
}

// The match is exact, case included. An unknown type still yields a parameter, of kind none, whose
// values reach the host as undefined.
int32_t EffectJson_ParamKind(const std::string& type) {
  if (type == "float") return kEffectParamFloat;
  if (type == "int") return kEffectParamInt;
  if (type == "bool") return kEffectParamBool;
  if (type == "sampler") return kEffectParamSampler;
  return kEffectParamNone;
}

// False when the parameter is malformed (shape out of bounds).
bool EffectJson_ReadParam(QnObjectBase* object, EffectParam* p) {
  EffectJson_Text(object, "name", &p->name);
  EffectJson_Text(object, "displayname", &p->displayName);
  // A positive period makes the filter send a sawtooth over time instead of the value itself. With
  // period 10 and value 2 one cycle lasts 10 / 2 = 5 seconds, so at 6 seconds the shader gets
  // fmod(6, 5) / 5 = 0.2. The fallback 0 leaves values as they are.
  p->timePeriod = static_cast<float>(EffectJson_Number(object, "convertValueToTimeModulated", 0.0));
  std::string type;
  if (EffectJson_Text(object, "type", &type)) p->kind = EffectJson_ParamKind(type);
  const double elements = EffectJson_Number(object, "elements", 0.0);
  const double arraySize = EffectJson_Number(object, "arraysize", 0.0);
  // Written as negated ranges so that NaN, which fails each comparison, is refused too. The test
  // must come before the casts below, since converting an out-of-range double to int32_t is
  // undefined.
  if (!(elements >= 0 && elements <= kEffectMaxDimension) || !(arraySize >= 0 && arraySize <= kEffectMaxDimension))
    return false;
  p->elements = static_cast<int32_t>(elements);
  p->arraySize = static_cast<int32_t>(arraySize);
  if (p->ValueCount() > kEffectMaxValues) return false;
  // Sampler defaults are sprite names. They stay text here and are looked up only when they are
  // put on a host.
  std::vector<std::string>* texts = p->kind == kEffectParamSampler ? &p->defaultsS : nullptr;
  // Needs the kind and shape set above. The result decides whether CreateEffectInstance writes a
  // default; the min and max results are ignored, as both are optional.
  p->hasDefaults = EffectJson_ReadBuffer(object, *p, "defaults", "default", &p->defaultsF, texts);
  EffectJson_ReadBuffer(object, *p, "min", nullptr, &p->minF, nullptr);
  EffectJson_ReadBuffer(object, *p, "max", nullptr, &p->maxF, nullptr);
  std::string options;
  if (p->kind == kEffectParamSampler && EffectJson_Text(object, "options", &options)) {
    size_t start = 0;
    // Splits at '|'. For "repeat|filter" (13 characters) the tokens end at 6 and 13, and start
    // goes 0, 7, 14, which ends the loop. Tokens must match exactly: blanks around the bar are not
    // trimmed, and unknown words are passed over.
    while (start <= options.size()) {
      size_t bar = options.find('|', start);
      if (bar == std::string::npos) bar = options.size();
      const std::string token = options.substr(start, bar - start);
      if (token == "repeat") p->repeat = true;
      if (token == "filter") p->filter = true;
      start = bar + 1;
    }
  }
  return true;
}

void EffectJson_ReadParams(EffectInfo* info, QnObjectBase* root) {
  const RValue* list = EffectJson_Member(root, "parameters");
  // An effect without a parameter list is valid and simply has none.
  if (list == nullptr || RValue_Kind(list) != VALUE_ARRAY || list->pRefArray == nullptr) return;
  for (int32_t i = 0; i < list->pRefArray->length; ++i) {
    const RValue* item = &list->pRefArray->items[i];
    EffectParam p;
    // A parameter without a type has nothing to send: it is left out.
    if (RValue_Kind(item) == VALUE_OBJECT && item->pObj != nullptr && EffectJson_Member(item->pObj, "type") == nullptr)
      continue;
    if (RValue_Kind(item) != VALUE_OBJECT || item->pObj == nullptr || !EffectJson_ReadParam(item->pObj, &p)) {
      // One bad parameter costs only itself: it is reported and the rest of the list is still
      // read.
      g_DebugConsole->Output("Malformed parameter in filter/effect %s\n", info->name.c_str());
      continue;
    }
    // A filter host keeps its shader handles by position in this list, so the order and length
    // must not change once a host has been made.
    info->params.push_back(std::move(p));
  }
}

// ---- Instance helpers ------------------------------------------------------------------------------

bool EffectInfo_IsScriptName(const char* name) {
  // Two spellings are needed because layer names get an underscore put in front: layer "effect_x"
  // asks for "_effect_x". Names with neither prefix are taken as filters.
  return strncmp(name, "effect_", 7) == 0 || strncmp(name, "_effect_", 8) == 0;
}

// Searches in list order, so the first of two parameters with the same name is found. The pointer
// leads into info->params.
const EffectParam* EffectInstance_FindParam(const EffectInfo* info, const char* name) {
  if (info == nullptr || name == nullptr) return nullptr;
  for (const EffectParam& p : info->params)
    if (p.name == name) return &p;
  return nullptr;
}

void EffectInstance_ConvertRaw(RValue* out, int32_t kind, int32_t i, const float* numbers, const std::string* texts) {
  switch (kind) {
    case kEffectParamFloat: RValue_InitRealFromFloat(out, numbers[i]); break;
    case kEffectParamInt: EffectValue_InitInt32(out, static_cast<int32_t>(numbers[i])); break;
    case kEffectParamBool: EffectValue_InitInt32(out, numbers[i] != 0.0f ? 1 : 0); break;
    // The sprite name becomes a sprite index at this point, so it is resolved against the sprites
    // that exist when the value is set, not when the info was parsed.
    case kEffectParamSampler: EffectValue_InitInt32(out, Sprite_Find(texts[i].c_str())); break;
    default: RValue_InitUndefined(out); break;
  }
}

void EffectHost_SetInt(QnObjectBase* host, const char* name, int32_t value) {
  RValue v;
  EffectValue_InitInt32(&v, value);
  RValue* slot = QnObjectBase_FindOrAllocMemberByName(host, name);
  RValue_AssignIn(host, slot, &v);
}

// A script effect's "@@Dispose@@": the struct's own "cleanup" when it is a method.
void EffectScript_Dispose(RValue&, QnObjectBase* self, QnObjectBase*, int, RValue*) {
  // "cleanup" is looked up at the time of the call, so a method the script has put in its place
  // since construction is the one that runs. A struct without a callable "cleanup" is left alone.
  if (self == nullptr) return;
  RValue* cleanup = QnObjectBase_FindMemberByName(self, "cleanup");
  if (cleanup == nullptr || RValue_GetFunctionObject(cleanup) == nullptr) return;
  RValue result;
  RValue_InitUndefined(&result);
  Method_Call(self, self, &result, cleanup, 0, nullptr);
  RValue_Free(&result);
}

QnObjectBase* EffectsManager_ConstructScript(const EffectInfo* info) {
  // Unlike a filter, a script effect gets no name made up for it from its "name": without
  // "scriptname" in its text there is nothing to construct.
  if (!info->hasShaderOrScript) return nullptr;
  const int32_t script = Script_FindByPrefixedName(info->shaderOrScript.c_str());
  if (script < 0) return nullptr;
  RValue result, arg;
  RValue_InitUndefined(&result);
  RValue_InitReal(&arg, script);  // already a script id (100000 + index)
  // The constructor runs with the manager's root instance as both self and other, which is why
  // Init makes that instance before it sets up layers.
  F_NewVLSObject(result, g_EffectsManager.rootInstance, g_EffectsManager.rootInstance, 1, &arg);
  // A constructor that gives back no object counts as a failed effect, and the caller then makes
  // no instance.
  if (RValue_Kind(&result) != VALUE_OBJECT || result.pObj == nullptr) {
    RValue_Free(&result);
    return nullptr;
  }
  QnObjectBase* host = result.pObj;
  {
    // Popped however the member's store ends: a refused one unwinds through here.
    const GCRootScope rootHost(host);
    QnObjectBase* dispose = JS_NewFunctionObject(EffectScript_Dispose, 0, false);
    if (dispose != nullptr) host->AddObjectByName(kDisposeMember, dispose, 0);
  }
  // This drops the local hold on the struct, and the pointer returned is not a root. The caller
  // must root it before anything else can allocate, as CreateEffectInstance does.
  RValue_Free(&result);
  return host;
}

// *member is written in both outcomes and may be non-null when the answer is false, so callers
// must go by the returned value.
bool EffectsManager_HostHasMethod(QnObjectBase* host, const char* name, RValue** member) {
  *member = host != nullptr ? QnObjectBase_FindMemberByName(host, name) : nullptr;
  return *member != nullptr && RValue_Kind(*member) == VALUE_OBJECT && RValue_GetFunctionObject(*member) != nullptr;
}

}  // namespace

// ---- Info parsing ----------------------------------------------------------------------------------

void EffectInfo_ParseJSON(EffectInfo* info, const char* text) {
  json_object* tree = json_tokener_parse(text != nullptr ? text : "");
  if (tree == nullptr) {
    Error_Show("JSON parse error");
    // The info stays as it was passed in. Both callers list it even so, which means a broken text
    // is reported once and not parsed again at the next use.
    return;
  }
  RValue root;
  RValue_InitUndefined(&root);
  JsonToValue(&root, nullptr, tree);
  // The parser's tree is done with once the values are made from it; all reading below goes
  // through the converted object.
  json_object_put(tree);
  if (RValue_Kind(&root) != VALUE_OBJECT || root.pObj == nullptr) {
    RValue_Free(&root);
    return;
  }
  QnObjectBase* object = root.pObj;
  // Popped however the reading ends: a refused text or parameter unwinds through here.
  const GCRootScope rootObject(object);
  info->hasName = EffectJson_Text(object, "name", &info->name);
  EffectJson_Text(object, "displayname", &info->displayName);
  std::string type;
  EffectJson_Text(object, "type", &type);
  // Any type other than "filter" or "effect" gives kind none, for which CreateEffectInstance makes
  // no host.
  info->kind = type == "filter" ? kEffectKindFilter : type == "effect" ? kEffectKindScript : kEffectKindNone;
  if (info->kind == kEffectKindScript) {
    info->hasShaderOrScript = EffectJson_Text(object, "scriptname", &info->shaderOrScript);
  } else if (info->hasName) {
    // Without a name there is no shader to look for.
    info->shaderOrScript = info->name + "_shader";
    info->hasShaderOrScript = true;
  }
  // Read after the name, because the message for a malformed parameter prints it.
  EffectJson_ReadParams(info, object);
  RValue_Free(&root);
}

// ---- Effect instances ------------------------------------------------------------------------------

EffectInstance::EffectInstance(QnObjectBase* hostObject, const EffectInfo* effectInfo)
    : QnObjectBase(0, VALUE_UNSET), info(effectInfo) {
  objectKind = kObjectKindEffectInstance;
  // Set before the object is registered, so that the collector does not meet an uninitialised
  // value.
  RValue_InitUnset(&host);
  GC_RegisterObject(this);
  if (hostObject != nullptr) {
    RValue_InitObject(&host, hostObject);
    // Tells the collector about the new reference from this object to its host, which it must know
    // of if it has already looked at this object.
    GC_WriteBarrier(this, hostObject);
  }
}

// The host sits in a field of its own, not among the members, so it has to be marked here;
// otherwise it could be collected while the instance still points to it.
bool EffectInstance::MarkReachable(uint32_t* reached, int32_t bits) {
  if (!QnObjectBase::MarkReachable(reached, bits)) return false;
  RValue_MarkForGC(&host);
  return true;
}

void EffectInstance::PreFree() {
  // The host is a collected object of its own: dropping the reference is all that is needed.
  RValue_InitUnset(&host);
  QnObjectBase::PreFree();
}

// The references go before the memory does: first the host, then the members, then the prototype.
// The object must come from new, and no caller may touch it afterwards.
void EffectInstance::Free(bool recycle) {
  PreFree();
  ReleaseMembers(recycle);
  prototype = nullptr;
  delete this;
}

void EffectInstance::FreeBatched(bool recycle, GCBatch* batch) {
  RValue_InitUnset(&host);
  FreeVarsBatched(recycle, batch);
  delete this;
}

// A borrowed pointer, null when the instance was made without a host or has dropped it in PreFree.
// The methods below test it for that reason.
QnObjectBase* EffectInstance::Host() const { return RValue_Kind(&host) == VALUE_OBJECT ? host.pObj : nullptr; }

// Without a host or parameters the result is left untouched, so the caller must have set it to a
// valid value first.
void EffectInstance::GetParameterNames(RValue* result) const {
  if (Host() == nullptr || info == nullptr || info->params.empty()) return;
  RValue_Free(result);
  result->pRefArray = Array_Create();
  result->pRefArray->ownerStamp = g_ArrayOwnerStamp;
  result->flags = 0;
  result->kind = VALUE_ARRAY;
  for (size_t i = 0; i < info->params.size(); ++i) {
    RValue v;
    RValue_InitStringCopy(&v, info->params[i].name.c_str());
    Array_SetElement(result, &v, nullptr, static_cast<int32_t>(i));
    RValue_Free(&v);
  }
}

// Only declared parameters can be reached this way, and a declared one missing from the host is
// created. GetHostMember is the opposite: it takes any name and creates nothing.
RValue* EffectInstance::GetParameter(const char* name) {
  if (Host() == nullptr || EffectInstance_FindParam(info, name) == nullptr) return nullptr;
  return QnObjectBase_FindOrAllocMemberByName(Host(), name);
}

bool EffectInstance::GetParameters(RValue* result) {
  QnObjectBase* h = Host();
  // On false the result keeps its old value; it is freed only once it is certain that a struct
  // will replace it.
  if (h == nullptr || info == nullptr || info->params.empty()) return false;
  RValue_Free(result);
  JS_NewStructObject(result);
  QnObjectBase* out = result->pObj;
  // Popped however the struct's making ends: a refused member unwinds through here.
  const GCRootScope rootOut(out);
  out->className = "EffectParameterObject";
  RValue proto;
  RValue_InitUndefined(&proto);
  JS_NewStructObject(&proto);
  proto.pObj->className = "[[EffectParameterObject]]";
  proto.pObj->prototype = nullptr;
  if (QnObjectBase* print = JS_NewFunctionObject(Struct_ToString, 0, false)) proto.pObj->AddObjectByName("toString", print, 0);
  // The prototype is linked to the struct, with its barrier, before the local value holding it is
  // freed. Each call makes a new prototype, whose own prototype is null, so it offers just
  // "toString".
  out->prototype = proto.pObj;
  GC_WriteBarrier(out, proto.pObj);
  RValue_Free(&proto);
  for (const EffectParam& p : info->params) {
    RValue* value = QnObjectBase_FindOrAllocMemberByName(h, p.name.c_str());
    out->AddRValueByName(p.name.c_str(), value, 0);
  }
  return true;
}

RValue* EffectInstance::GetHostMember(const char* name) {
  QnObjectBase* h = Host();
  if (h == nullptr || name == nullptr) return nullptr;
  RValue* v = QnObjectBase_FindMemberByName(h, name);
  return v != nullptr && RValue_Kind(v) != VALUE_UNSET ? v : nullptr;
}

bool EffectInstance::SetParameter(const char* name, const RValue* value) {
  if (Host() == nullptr || EffectInstance_FindParam(info, name) == nullptr) return false;
  RValue* slot = QnObjectBase_FindOrAllocMemberByName(Host(), name);
  RValue_AssignIn(Host(), slot, value);
  return true;
}

// Walks the declared parameters and not the given struct: extra members are ignored, and
// parameters the struct lacks keep their values. True means the effect can take parameters, not
// that one was changed.
bool EffectInstance::SetParameters(QnObjectBase* values) {
  if (Host() == nullptr || info == nullptr || info->params.empty() || values == nullptr) return false;
  for (const EffectParam& p : info->params) {
    RValue* v = QnObjectBase_FindMemberByName(values, p.name.c_str());
    if (v != nullptr && RValue_Kind(v) != VALUE_UNSET) SetParameter(p.name.c_str(), v);
  }
  return true;
}

// Does not ask whether the name is declared, unlike SetParameter: the values that a room describes
// for a layer come through here as they stand.
void EffectInstance::SetParameterRaw(const char* name, int32_t kind, int32_t count, const float* numbers,
                                     const std::string* texts) {
  QnObjectBase* h = Host();
  if (h == nullptr || name == nullptr || (numbers == nullptr && texts == nullptr)) return;
  // If the buffer that this kind reads is missing, the kind falls to none and the values become
  // undefined, so the null buffer is not read.
  if (kind == kEffectParamSampler ? texts == nullptr : numbers == nullptr) kind = kEffectParamNone;
  RValue* slot = QnObjectBase_FindOrAllocMemberByName(h, name);
  RValue_SetUndefined(slot);
  // A single value is stored plainly and not as an array of one; a filter then sends it through
  // the single-value uniform call.
  if (count <= 1) {
    RValue v;
    EffectInstance_ConvertRaw(&v, kind, 0, numbers, texts);
    RValue_AssignIn(h, slot, &v);
    RValue_Free(&v);
    return;
  }
  RValue array;
  array.pRefArray = Array_Create();
  array.pRefArray->ownerStamp = g_ArrayOwnerStamp;
  array.flags = 0;
  array.kind = VALUE_ARRAY;
  for (int32_t i = 0; i < count; ++i) {
    RValue v;
    EffectInstance_ConvertRaw(&v, kind, i, numbers, texts);
    Array_SetElement(&array, &v, nullptr, i);
    RValue_Free(&v);
  }
  // The array is complete before it is put into the member, and the local hold is given up only
  // after that.
  RValue_AssignIn(h, slot, &array);
  RValue_Free(&array);
}

bool EffectInstance_IsValue(const RValue* value) {
  return value != nullptr && RValue_Kind(value) == VALUE_OBJECT && value->pObj != nullptr &&
         value->pObj->objectKind == kObjectKindEffectInstance;
}

QnObjectBase* EffectInstance_GetHost(const RValue* value) {
  return EffectInstance_IsValue(value) ? static_cast<EffectInstance*>(value->pObj)->Host() : nullptr;
}

// A host without the method is passed over silently, so script effects may define just the methods
// they need.
void FilterHost_InvokeMethod(QnObjectBase* host, const char* method, int argc, RValue* args) {
  RValue* member = nullptr;
  if (!EffectsManager_HostHasMethod(host, method, &member)) return;
  // Released, and the root popped, on every way out: the method may throw.
  struct CallValues {
    RValue function;
    RValue result;
    CallValues() {
      RValue_InitUndefined(&function);
      RValue_InitUndefined(&result);
    }
    ~CallValues() {
      RValue_FreeNoExcept(&result);
      RValue_FreeNoExcept(&function);
    }
    CallValues(const CallValues&) = delete;
    CallValues& operator=(const CallValues&) = delete;
  } call;
  // The member pointer leads into the host, and the method may replace or remove that very member
  // while it runs. The call therefore uses its own copy of the function.
  RValue_CopyConstruct(&call.function, member);
  const GCRootScope rootHost(host);
  Method_Call(host, host, &call.result, &call.function, argc, args);
}

// ---- The manager -----------------------------------------------------------------------------------

EffectInfo* EffectsManager::InsertInfo(const char* name, std::unique_ptr<EffectInfo> info) {
  auto it = infos.find(name);
  if (it == infos.end()) it = infos.emplace(name, nullptr).first;  // a refused entry leaves the map as it was
  delete it->second;
  // Ownership leaves the unique_ptr only when the map entry exists, so a failed insert above still
  // frees the info. An earlier info of this name has just been deleted, so no instance made from
  // it may still be in use.
  it->second = info.release();
  return it->second;
}

void EffectsManager::Reset() {
  // Cleanup leaves the infos alone; this is where they are freed. That lets Init run again after a
  // Cleanup with the texts from the chunk still listed.
  for (auto& entry : infos) delete entry.second;
  infos.clear();
  FreeTempSurfaces();
  frame = 0;
  // A game that ended without Cleanup still holds its root instance: the next game's Init makes
  // its own instead of finding this one set up.
  if (rootInstance != nullptr) GC_RemoveRoot(rootInstance);
  rootInstance = nullptr;
  initialised = false;
}

EffectInfo* EffectsManager::GetEffectInfo(const char* name) {
  auto it = infos.find(name);
  if (it != infos.end()) return it->second;
  // Infos already listed, such as those from the chunk, win over this global. For "_filter_blur"
  // the variable looked for is "_filter_blur_info".
  const std::string global = std::string(name) + "_info";
  const int32_t id = Variable_FindId(global.c_str());
  RValue* value = id >= 0 && g_GlobalObject != nullptr ? g_GlobalObject->FindOwnMember(id) : nullptr;
  // Listed only once whole: a refusal while it is read frees it, and the next use reads it anew.
  auto info = std::make_unique<EffectInfo>();
  if (value != nullptr && RValue_Kind(value) != VALUE_UNSET) {
    const std::string text = EffectValue_Text(value);
    g_DebugConsole->Output("Info string found for filter/effect \"%s\":\n%s\n", name, text.c_str());
    const uint64_t failures = MemoryManager_FailureCount();
    EffectInfo_ParseJSON(info.get(), text.c_str());
    // A refusal that the reading met as a null (a text or a member left out) leaves the info short
    // of what its text says: it ends the call as any refusal does, and nothing is listed.
    if (MemoryManager_FailureCount() != failures) throw std::bad_alloc();
  } else {
    // Without a text the name decides everything: "_effect_snow" runs the script of that name,
    // while "_filter_blur" uses the shader "_filter_blur_shader". Such an effect has no declared
    // parameters, so SetParameter refuses each name.
    info->name = info->displayName = name;
    info->hasName = true;
    if (EffectInfo_IsScriptName(name)) {
      info->kind = kEffectKindScript;
      info->shaderOrScript = name;
    } else {
      info->kind = kEffectKindFilter;
      info->shaderOrScript = std::string(name) + "_shader";
    }
    info->hasShaderOrScript = true;
  }
  return InsertInfo(name, std::move(info));
}

EffectInstance* EffectsManager::CreateEffectInstance(const char* name) {
  if (name == nullptr) return nullptr;
  const EffectInfo* info = GetEffectInfo(name);
  QnObjectBase* host = nullptr;
  if (info->kind == kEffectKindScript) {
    host = EffectsManager_ConstructScript(info);
  } else if (info->kind == kEffectKindFilter && info->hasShaderOrScript) {
    const int32_t shader = Shader_Find(info->shaderOrScript.c_str());
    if (shader >= 0) host = FilterHost_Create(shader, info);
  }
  // An effect whose script or shader cannot be found ends here with null, and the layer simply
  // goes without it.
  if (host == nullptr) return nullptr;
  EffectInstance* instance = nullptr;
  {
    // Popped however the instance's making ends: a refused block or table slot unwinds through here.
    const GCRootScope rootHost(host);
    instance = new EffectInstance(host, info);
  }
  for (const EffectParam& p : info->params) {
    // A parameter without a readable default is not put on the host, and SendParameters skips a
    // member that is missing.
    if (p.name.empty() || !p.hasDefaults) continue;
    const int32_t count = p.ValueCount();
    instance->SetParameterRaw(p.name.c_str(), p.kind, count, p.defaultsF.data(),
                              p.kind == kEffectParamSampler ? p.defaultsS.data() : nullptr);
  }
  // Written after the defaults, so it wins over a parameter of the same name. SetupLayerFX may
  // then turn it on from the room's description.
  EffectHost_SetInt(host, kSingleLayerMember, 0);
  return instance;
}

void EffectsManager::SetupLayerFX(CRoom* room, CLayer* layer) {
  const LayerEffectInfo* described = layer->effectInfo;
  if (described != nullptr) {
    EffectInstance* instance = CreateEffectInstance(described->name.c_str());
    if (instance == nullptr) return;
    RValue v;
    RValue_InitObject(&v, instance);
    // The layer takes hold of the instance before the values are applied, since making those may
    // allocate.
    Layer_SetFX(layer, &v);
    // Step and CallLayerMethods walk this list and not the layers, so an effect whose layer is not
    // entered here would not be run by them.
    room->AddFXLayerID(layer->id);
    // These come after the effect's own defaults and overwrite them where the names match.
    for (const LayerEffectParam& p : described->params) {
      const bool sampler = p.valueType == kEffectParamSampler;
      const int32_t count = static_cast<int32_t>(sampler ? p.texts.size() : p.floats.size());
      instance->SetParameterRaw(p.name.c_str(), p.valueType, count, sampler ? nullptr : p.floats.data(),
                                sampler ? p.texts.data() : nullptr);
    }
    EffectHost_SetInt(instance->Host(), kSingleLayerMember, described->singleLayerOnly ? 1 : 0);
    return;
  }
  const char* name = layer->name != nullptr ? layer->name : "";
  // A layer without a description gets an effect by its name alone, and only while its effect is
  // still undefined, so one set earlier is not replaced.
  if ((strncmp(name, "effect_", 7) != 0 && strncmp(name, "filter_", 7) != 0) ||
      RValue_Kind(&layer->effect) != VALUE_UNDEFINED)
    return;
  // Layer "filter_blur" asks for the effect "_filter_blur".
  EffectInstance* instance = CreateEffectInstance((std::string("_") + name).c_str());
  if (instance == nullptr) return;
  RValue v;
  RValue_InitObject(&v, instance);
  Layer_SetFX(layer, &v);
  room->AddFXLayerID(layer->id);
  EffectHost_SetInt(instance->Host(), kSingleLayerMember, 0);
}

void EffectsManager::Init() {
  if (initialised) return;
  if (rootInstance != nullptr) GC_RemoveRoot(rootInstance);
  rootInstance = new CInstance(0.0f, 0.0f, 0, g_InternalObjectIndex, false);
  // The manager's own pointer does not keep the instance alive; being a root does. Each place that
  // drops the pointer removes the root first.
  GC_AddRoot(rootInstance);
  for (int32_t r = 0; r < Room_Count(); ++r) {
    CRoom* room = Room_Get(r);
    if (room == nullptr) continue;
    for (CLayer* layer = room->layerFirst; layer != nullptr; layer = layer->next) {
      const char* name = layer->name != nullptr ? layer->name : "";
      if (layer->effectInfo == nullptr) {
        if (strncmp(name, "effect_", 7) != 0 && strncmp(name, "filter_", 7) != 0) continue;
        // Only the listing matters here, so the result is dropped: the info is read even when
        // SetupLayerFX then leaves the layer alone because it already has an effect.
        GetEffectInfo((std::string("_") + name).c_str());
      }
      SetupLayerFX(room, layer);
    }
  }
  // Set last, so if an exception ends the walk, a later Init starts over, first removing the root
  // that this one added.
  initialised = true;
}

void EffectsManager::Cleanup() {
  RValue none;
  RValue_InitUndefined(&none);
  for (int32_t r = 0; r < Room_Count(); ++r) {
    CRoom* room = Room_Get(r);
    if (room == nullptr) continue;
    // Effects are detached while the root instance still exists, and the id list is cleared only
    // after it has been walked.
    for (int32_t id : room->fxLayerIds) Layer_SetFX(CLayerManager::GetLayerFromID(room, id), &none);
    room->ClearFXLayerIDs();
  }
  if (rootInstance != nullptr) GC_RemoveRoot(rootInstance);
  rootInstance = nullptr;
  FreeTempSurfaces();
  initialised = false;
}

void EffectsManager::Step(CRoom* room) {
  if (room == nullptr) room = CurrentRoom;
  if (room == nullptr) return;
  const std::vector<int32_t> ids = room->fxLayerIds;  // a step method may change the list
  for (int32_t id : ids) {
    CLayer* layer = CLayerManager::GetLayerFromID(room, id);
    if (layer == nullptr) continue;
    // A requested change of the enabled state takes effect here, once per Step, and for hidden
    // layers too because it comes before the visibility test.
    layer->effectEnabled = layer->effectToBeEnabled;
    if (!layer->visible || !layer->effectEnabled || !EffectInstance_IsValue(&layer->effect)) continue;
    auto* instance = static_cast<EffectInstance*>(layer->effect.pObj);
    // An instance shared by several layers is stepped once per frame: the first layer stamps it
    // and the others skip it. The stamp is written after the call, so a method that throws leaves
    // the instance unstamped.
    if (instance->stepStamp == frame) continue;
    {
      // Popped however the method ends: a script error or a refusal unwinds through here.
      const GCRootScope rootInstance(instance);
      FilterHost_InvokeMethod(instance->Host(), "step", 0, nullptr);
    }
    instance->stepStamp = frame;
  }
  // Sweeping comes before the frame number moves on. A surface released while frame is 10 survives
  // the sweeps of frames 10 and 11 and is freed in 12, so one that is used every frame is reused
  // instead of made anew.
  SweepTempSurfaces();
  ++frame;
}

// There is no stamp here, so an instance on two layers is called twice. The enabled flag is not
// looked at either; only visibility counts, and only on request.
void EffectsManager::CallLayerMethods(const char* method, CRoom* room, bool visibleOnly) {
  if (room == nullptr) room = CurrentRoom;
  if (room == nullptr) return;
  // Walks a copy, because a called method may add or remove layer effects and so change the room's
  // list.
  const std::vector<int32_t> ids = room->fxLayerIds;
  for (int32_t id : ids) {
    CLayer* layer = CLayerManager::GetLayerFromID(room, id);
    if (layer == nullptr || (visibleOnly && !layer->visible) || !EffectInstance_IsValue(&layer->effect)) continue;
    QnObjectBase* instance = layer->effect.pObj;
    const GCRootScope rootInstance(instance);  // popped however the method ends
    FilterHost_InvokeMethod(static_cast<EffectInstance*>(instance)->Host(), method, 0, nullptr);
  }
}

// ---- The FEDS chunk --------------------------------------------------------------------------------

namespace {

// Copied byte by byte because an offset from the file need not be aligned for a direct 32-bit
// read.
uint32_t EffectFeds_Word(const uint8_t* at) {
  uint32_t v;
  memcpy(&v, at, 4);
  return v;
}

}  // namespace

// Checks each offset that Effects_LoadFEDS will follow, since the loader itself tests none. A
// definition is two words, the offsets of its name and of its JSON text, and all offsets count
// from the start of the file, not of the chunk.
bool Effects_CheckFEDS(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  const uint8_t* payload = file.image + chunk.offset;
  if (chunk.size < kFedsHeaderBytes) {
    *why = "FEDS chunk too small";
    return false;
  }
  const uint32_t count = EffectFeds_Word(payload + 4);
  // Multiplied in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass. The
  // subtraction cannot wrap, as the size was found to be at least 8.
  if (static_cast<uint64_t>(count) * 4 > chunk.size - kFedsHeaderBytes) {
    *why = "FEDS definition count beyond the chunk";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t def = EffectFeds_Word(payload + kFedsHeaderBytes + 4 * i);
    // Zero is refused as an offset, and all 8 bytes of the definition must lie inside the file
    // before its two words are read below.
    if (def == 0 || !file.Holds(def, 8)) {
      *why = "FEDS definition outside the file";
      return false;
    }
    if (!file.IsString(EffectFeds_Word(file.image + def)) || !file.IsString(EffectFeds_Word(file.image + def + 4))) {
      *why = "FEDS definition text outside the file";
      return false;
    }
  }
  return true;
}

void Effects_LoadFEDS(uint8_t* payload, uint32_t, uint8_t* image) {
  const uint32_t count = EffectFeds_Word(payload + 4);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t def = EffectFeds_Word(payload + kFedsHeaderBytes + 4 * i);
    const char* name = reinterpret_cast<const char*>(image + EffectFeds_Word(image + def));
    const char* text = reinterpret_cast<const char*>(image + EffectFeds_Word(image + def + 4));
    auto info = std::make_unique<EffectInfo>();
    EffectInfo_ParseJSON(info.get(), text);
    // If two definitions share a name, the later one replaces the earlier.
    g_EffectsManager.InsertInfo(name, std::move(info));
  }
}

// Must run before the game file's chunks are dispatched. Checker and reader go in under the same
// tag, and the reader depends on the checker having accepted the chunk.
void Effects_RegisterChunkReaders() {
  ChunkDispatch_AddChecker(GameFile_Tag("FEDS"), Effects_CheckFEDS);
  ChunkDispatch_AddReader(GameFile_Tag("FEDS"), kChunkPass2, Effects_LoadFEDS);
}

// Buffer_VertexFormat: the vertex-format table, its building state and the vertex-format built-ins
// (see Buffer_Vertex.h).
//
// Invariant: the lookup cache holds null or a format that is in the table; deleting a format
// clears the cache when it holds it. The open format is outside the table until it is ended.
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/Struct.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"

// ---- Constants ------------------------------------------------------------------------------------

namespace {

// Indexed directly by usage, so the order must follow the kVertexUsage constants and the length
// must stay kVertexUsageLast + 1. These are HLSL input semantic names. Slot 0 doubles as the
// answer for a usage above the last one.
constexpr const char* kVertexSemanticNames[kVertexUsageLast + 1] = {
    "INVALID", "POSITION", "COLOR",    "NORMAL",     "TEXCOORD", "BLENDWEIGHT", "BLENDINDICES", "PSIZE",
    "TANGENT", "BINORMAL", "TESSFACTOR", "POSITIONT", "FOG",      "DEPTH",       "SAMPLE"};

// Bytes per element, indexed by kind. Colour and ubyte4 pack four bytes into 4, so each element
// size is a multiple of 4 and offsets stay 4-byte aligned without padding.
constexpr uint32_t kVertexKindBytes[7] = {0, 4, 8, 12, 16, 4, 4};
// A packed colour or ubyte4 counts as one component, not four. Count times
// VertexFormat_ComponentSize therefore gives the element's bytes: float3 is 3 * 4 = 12, colour is
// 1 * 4 = 4.
constexpr uint32_t kVertexKindComponents[7] = {0, 1, 2, 3, 4, 1, 1};

}  // namespace

// ---- File-local state -----------------------------------------------------------------------------

namespace {

struct VertexFormatState {
  // The formats live on the heap behind unique_ptr, so their addresses survive a rehash of the
  // map. The cache and the writing_format_ptr of script buffers depend on that.
  std::unordered_map<int32_t, std::unique_ptr<VertexFormat>> table;
  VertexFormat* cache = nullptr;
  std::unique_ptr<VertexFormat> open;
  uint32_t nextBit = 0;  // 1 after begin, shifted per element; 0 when none is open or it is full
  // Formats ended since the last VertexFormat_FreeAll; it becomes the low bits of the next id.
  // Deleting a format does not lower it.
  int32_t serial = 0;
};
VertexFormatState g_VF;

}  // namespace

// ---- File-local helpers ---------------------------------------------------------------------------

namespace {

void VFmt_SetRef(RValue& result, int32_t type, int32_t index) {
  // Whatever the result held is released before its fields are overwritten, as nothing could reach
  // it afterwards.
  RValue_Free(&result);
  result.v64 = RefValue_Make(type, index);
  result.flags = 0;
  result.kind = VALUE_REF;
}

// The shared step of the five fixed adders: refuses with the adder's own messages.
void VFmt_AddFixed(const char* name, uint32_t kind, uint32_t usage) {
  if (g_VF.open == nullptr) {
    Error_Show("%s(): haven't started a new format.", name);
    return;
  }
  // Each element shifts the bit left once, so after the 32nd the set bit falls out of the 32-bit
  // word and leaves 0. That makes zero the limit test while a format is open.
  if (g_VF.nextBit == 0) {
    Error_Show("%s(): Too many elements", name);
    return;
  }
  VertexFormat_AddElement(g_VF.open.get(), kind, usage, g_VF.nextBit);
  g_VF.nextBit <<= 1;
}

void F_VertexFormatBegin(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue*) {
  // The result stays -1 on success as well; the usable id comes from vertex_format_end.
  RValue_SetReal(&result, -1.0);
  if (argc != 0) {
    Error_Show("vertex_format_begin(): Illegal argument count");
    return;
  }
  // There is a single open format. A second begin is refused and leaves the elements already added
  // to the first one in place.
  if (g_VF.open != nullptr) {
    Error_Show("vertex_format_begin(): Can't start a new format, still creating another one.");
    return;
  }
  g_VF.open = std::make_unique<VertexFormat>();
  g_VF.nextBit = 1;
}

void F_VertexFormatAddPosition(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) {
  VFmt_AddFixed("vertex_format_add_position", kVertexKindFloat2, kVertexUsagePosition);
}
void F_VertexFormatAddPosition3d(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) {
  VFmt_AddFixed("vertex_format_add_position_3d", kVertexKindFloat3, kVertexUsagePosition);
}
void F_VertexFormatAddColour(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) {
  VFmt_AddFixed("vertex_format_add_colour", kVertexKindColour, kVertexUsageColour);
}
void F_VertexFormatAddNormal(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) {
  VFmt_AddFixed("vertex_format_add_normal", kVertexKindFloat3, kVertexUsageNormal);
}
void F_VertexFormatAddTexcoord(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) {
  VFmt_AddFixed("vertex_format_add_textcoord", kVertexKindFloat2, kVertexUsageTexcoord);
}

// Its siblings refuse without an open format or past 32 elements; this one does the same quietly
// with a message of its own, so nothing is ever written outside an open format.
void F_VertexFormatAddCustom(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t kind = QnGetInt32(args, 0);
  int32_t usage = QnGetInt32(args, 1);
  // Tested while still signed, so a negative argument is refused here instead of becoming a huge
  // unsigned kind. Kinds 1 to 6 are the valid rows of the size tables.
  if (kind < 1 || kind > 6) {
    Error_Show("vertex_format_add_custom(): illegal types");
    return;
  }
  if (usage < 1 || usage > static_cast<int32_t>(kVertexUsageLast)) {
    Error_Show("vertex_format_add_custom(): illegal usage");
    return;
  }
  // Blend weights and indices are stored as texture coordinates, so the format reports usage 4 for
  // them. Added after one texcoord, such an element becomes TEXCOORD with semantic index 1.
  if (usage == static_cast<int32_t>(kVertexUsageBlendWeight) || usage == static_cast<int32_t>(kVertexUsageBlendIndices)) {
    usage = kVertexUsageTexcoord;
  }
  VFmt_AddFixed("vertex_format_add_custom", static_cast<uint32_t>(kind), static_cast<uint32_t>(usage));
}

void F_VertexFormatEnd(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  if (g_VF.open == nullptr) {
    Error_Show("vertex_format_end(): Can't end format, you haven't started one yet.");
    return;
  }
  // Moving the format out leaves open null, which is what lets the next vertex_format_begin
  // succeed.
  std::unique_ptr<VertexFormat> format = std::move(g_VF.open);
  // The third format of a run has serial 2 and gets id 0x1000002.
  format->id = static_cast<int32_t>(static_cast<uint32_t>(g_VF.serial) | kVertexFormatIdBit);
  ++g_VF.serial;
  // Kept because the move into the table empties the local pointer; the object itself does not
  // move.
  VertexFormat* raw = format.get();
  g_VF.table[raw->id] = std::move(format);
  VertexFormat_BuildDeviceElements(raw);
  g_VF.nextBit = 0;
  VFmt_SetRef(result, kRefTypeVertexFormat, raw->id);
}

void F_VertexFormatDelete(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t id = static_cast<int32_t>(QnGetUint32(args, 0));
  // A batch may still be written in this format: it is drawn before the format goes.
  VertexBuilder_Flush();
  auto it = g_VF.table.find(id);
  if (it == g_VF.table.end()) return;
  // The cache and the buffers' writing pointers are cleared before the erase, which frees the
  // format; in the other order they would point at freed memory for a while.
  if (g_VF.cache == it->second.get()) g_VF.cache = nullptr;
  VertexBuffer_ForgetFormat(it->second.get());
  VertexFormat_ReleaseDeviceElements(it->second.get());
  g_VF.table.erase(it);
}

void F_VertexFormatExists(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  RValue_InitBool(&result, 0);
  result.flags = 0;
  const int32_t id = static_cast<int32_t>(QnGetUint32(args, 0));
  RValue_SetBool(&result, g_VF.table.count(id) != 0 ? 1 : 0);
}

void F_VertexFormatGetInfo(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const int32_t id = QnGetRef(args, 0, kRefTypeVertexFormat, VertexFormatTable_Length(), nullptr, true, false);
  const VertexFormat* format = VertexFormat_Get(id);
  // An unknown id leaves the result as the caller passed it in.
  if (format == nullptr) return;
  QnObjectBase* info = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Struct_InitPlain(info);
  info->AddRealByName("stride", format->stride, 0);
  info->AddRealByName("num_elements", format->element_count, 0);
  RValue list;
  list.flags = 0;
  list.kind = VALUE_ARRAY;
  list.pRefArray = Array_Create();
  list.pRefArray->ownerStamp = g_ArrayOwnerStamp;
  // Entries follow declaration order, which is also the order of rising offsets. For position_3d,
  // colour, texcoord the offsets listed are 0, 12 and 16.
  for (int32_t i = 0; i < format->element_count; ++i) {
    const VertexFormatElement& e = format->elements[static_cast<size_t>(i)];
    QnObjectBase* item = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
    Struct_InitPlain(item);
    item->AddRealByName("usage", e.usage, 0);
    item->AddRealByName("type", e.kind, 0);
    item->AddRealByName("size", VertexFormat_ElementSize(e.kind), 0);
    item->AddRealByName("offset", e.offset, 0);
    RValue value;
    RValue_InitObject(&value, item);
    value.flags = 0;
    Array_SetElement(&list, &value, nullptr, i);
    RValue_Free(&value);
  }
  info->AddRValueByName("elements", &list, 0);
  RValue_Free(&list);
  RValue_Free(&result);
  RValue_InitObject(&result, info);
  result.flags = 0;
}

}  // namespace

// ---- Public functions -----------------------------------------------------------------------------

const char* VertexFormat_SemanticName(uint32_t usage) {
  return usage <= kVertexUsageLast ? kVertexSemanticNames[usage] : kVertexSemanticNames[0];
}

VertexFormat* VertexFormat_Get(int32_t id) {
  // Repeated lookups of one format, as the checked writers make for each element, skip the hash
  // search. A miss stores null in the cache, so a missing id is searched for again each time.
  if (g_VF.cache != nullptr && g_VF.cache->id == id) return g_VF.cache;
  auto it = g_VF.table.find(id);
  g_VF.cache = it == g_VF.table.end() ? nullptr : it->second.get();
  return g_VF.cache;
}

bool VertexFormat_Equal(const VertexFormat* a, const VertexFormat* b) {
  // Ids are not compared: two formats built separately with the same elements in the same order
  // are equal. Null equals nothing, not even null.
  if (a == nullptr || b == nullptr || a->element_count != b->element_count) return false;
  for (int32_t i = 0; i < a->element_count; ++i) {
    const VertexFormatElement& x = a->elements[static_cast<size_t>(i)];
    const VertexFormatElement& y = b->elements[static_cast<size_t>(i)];
    if (x.offset != y.offset || x.kind != y.kind || x.usage != y.usage || x.bit != y.bit) return false;
  }
  return true;
}

uint32_t VertexFormat_ElementSize(uint32_t kind) { return kind <= 6 ? kVertexKindBytes[kind] : 0; }
uint32_t VertexFormat_ComponentCount(uint32_t kind) { return kind <= 6 ? kVertexKindComponents[kind] : 0; }
uint32_t VertexFormat_ComponentSize(uint32_t kind) { return kind >= 1 && kind <= 6 ? 4 : 0; }

void VertexFormat_AddElement(VertexFormat* format, uint32_t kind, uint32_t usage, uint32_t bit) {
  VertexFormatElement e;
  e.offset = 0;
  // The offset is the sum of the sizes before it, so elements are packed with no gaps and the last
  // one's end is the stride. Adding position_3d, colour and texcoord gives offsets 0, 12, 16 and a
  // stride of 16 + 8 = 24.
  for (const VertexFormatElement& earlier : format->elements) e.offset += VertexFormat_ElementSize(earlier.kind);
  e.kind = kind;
  e.usage = usage;
  e.bit = bit;
  format->elements.push_back(e);
  format->element_count = static_cast<int32_t>(format->elements.size());
  format->full_mask |= bit;
  format->stride = e.offset + VertexFormat_ElementSize(kind);
  // One bit per usage, however many elements share it: usages 1, 2 and 4 give 0x16. Masking with
  // 31 keeps the shift defined for any argument.
  format->usage_mask |= 1u << (usage & 31);
}

void VertexFormat_BuildDeviceElements(VertexFormat* format) {
  format->device_elements.clear();
  for (size_t i = 0; i < format->elements.size(); ++i) {
    const VertexFormatElement& e = format->elements[i];
    uint32_t index = 0;
    // The semantic index counts earlier elements of the same usage, so position, texcoord,
    // texcoord yields POSITION 0, TEXCOORD 0, TEXCOORD 1.
    for (size_t j = 0; j < i; ++j) index += format->elements[j].usage == e.usage ? 1 : 0;
    format->device_elements.push_back({e.usage, index, e.kind, e.offset});
  }
}

void VertexFormat_ReleaseDeviceElements(VertexFormat* format) {
  format->device_elements.clear();
  format->device_elements.shrink_to_fit();
}

void VertexFormat_FreeAll() {
  // Pending batched vertices are flushed while the formats they may refer to still exist, so this
  // must stay ahead of the clear.
  VertexBuilder_Flush();
  VertexBuffer_ForgetFormat(nullptr);
  g_VF.table.clear();
  g_VF.cache = nullptr;
  g_VF.open.reset();
  g_VF.nextBit = 0;
  g_VF.serial = 0;
}

int32_t VertexFormatTable_Length() {
  // The bound is exclusive. After two formats, with ids 0x1000000 and 0x1000001, it is 0x1000002,
  // and deletions do not reduce it.
  return static_cast<int32_t>(static_cast<uint32_t>(g_VF.serial) | kVertexFormatIdBit);
}

void VertexFormat_InitFunctions() {
  Function_Add("vertex_format_begin", F_VertexFormatBegin, 0);
  Function_Add("vertex_format_add_position", F_VertexFormatAddPosition, 0);
  Function_Add("vertex_format_add_position_3d", F_VertexFormatAddPosition3d, 0);
  Function_Add("vertex_format_add_colour", F_VertexFormatAddColour, 0);
  // Both spellings of colour, and both textcoord and texcoord below, bind to one function each.
  Function_Add("vertex_format_add_color", F_VertexFormatAddColour, 0);
  Function_Add("vertex_format_add_normal", F_VertexFormatAddNormal, 0);
  Function_Add("vertex_format_add_textcoord", F_VertexFormatAddTexcoord, 0);
  Function_Add("vertex_format_add_texcoord", F_VertexFormatAddTexcoord, 0);
  Function_Add("vertex_format_add_custom", F_VertexFormatAddCustom, 2);
  Function_Add("vertex_format_end", F_VertexFormatEnd, 0);
  Function_Add("vertex_format_delete", F_VertexFormatDelete, 1);
  Function_Add("vertex_format_exists", F_VertexFormatExists, 1);
  Function_Add("vertex_format_get_info", F_VertexFormatGetInfo, 1);
}

// RValue_Stream: the value stream of saved games (see the header).
//
// Everything read is checked here, once: the kind against the kinds that exist, every text for
// its end inside the buffer, every element count against the bytes that remain (each element
// needs at least its 4-byte kind item), and the nesting of arrays against the depth limit. What
// a damaged stream builds is released before the read answers false.
// Threads: main thread.
#include "Files/Code/RValue_Stream.h"

#include <cstring>

#include "Files/Buffer/Buffer.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue_Convert.h"
#include "Platform/MemoryManager.h"

// ---- Constants ------------------------------------------------------------------------------------

namespace {
constexpr uint32_t kStreamLastKind = VALUE_REF;  // 15: the highest kind that exists besides unset
constexpr int32_t kStreamKindItemBytes = 4;
// The allocator records block sizes in 32 bits, so no items block may reach 2 GiB.
constexpr int64_t kStreamMaxItemsBytes = INT32_MAX;
}  // namespace

// ---- File-local helpers ---------------------------------------------------------------------------

namespace {

// Arrays on the path from the top value to the one being written; a record met again is a cycle.
struct StreamPath {
  const RefArray* records[kValueStreamMaxDepth];
  int32_t depth;
  ValueStreamObjects* objects;  // null: the objects are not kept
};

// The kinds whose object the bytes leave out.
bool StreamIsObjectKind(uint32_t kind) { return kind == VALUE_OBJECT || kind == VALUE_ACCESSOR; }

// An instance is not kept: a saved game's load replaces every instance of the rooms by a new one,
// so the saved one is gone by then and a value holding it reads back without it.
bool StreamKeepsObject(const RValue* value) {
  return StreamIsObjectKind(RValue_Kind(value)) && value->pObj != nullptr &&
         value->pObj->objectKind != OBJECT_KIND_INSTANCE;
}

bool StreamOnPath(const StreamPath* path, const RefArray* record) {
  for (int32_t i = 0; i < path->depth; ++i)
    if (path->records[i] == record) return true;
  return false;
}

void StreamWriteWord(IBuffer* buffer, int32_t itemType, int64_t word) {
  RValue v;
  RValue_InitInt64(&v, word);
  v.flags = 0;
  buffer->Write(itemType, &v);
}

void StreamWriteReal(IBuffer* buffer, double d) { buffer->WriteNumber(eBuffer_F64, d); }

void StreamWrite(const RValue* value, IBuffer* buffer, StreamPath* path) {
  const uint32_t kind = RValue_Kind(value);
  if (kind == VALUE_ARRAY && value->pRefArray != nullptr &&
      (path->depth >= kValueStreamMaxDepth || StreamOnPath(path, value->pRefArray))) {
    StreamWriteWord(buffer, eBuffer_U32, VALUE_UNDEFINED);
    return;
  }
  if (path->objects != nullptr && StreamKeepsObject(value)) path->objects->Keep(buffer->position, value);
  StreamWriteWord(buffer, eBuffer_U32, value->kind);
  switch (kind) {
    case VALUE_REAL: case VALUE_BOOL:
      return StreamWriteReal(buffer, value->val);
    case VALUE_STRING:
      buffer->WriteString(value->pRefString != nullptr ? value->pRefString->text : nullptr);
      return;
    case VALUE_ARRAY: {
      // An array without a record still gets its count (0): a reader always expects one, and
      // without it every value after this one would be read out of step.
      const RefArray* record = value->pRefArray;
      const int32_t n = record != nullptr && record->items != nullptr ? record->length : 0;
      StreamWriteWord(buffer, eBuffer_S32, n);
      if (record == nullptr) return;
      path->records[path->depth++] = record;
      for (int32_t i = 0; i < n; ++i) StreamWrite(&record->items[i], buffer, path);
      --path->depth;
      return;
    }
    case VALUE_PTR: case VALUE_INT64: case VALUE_REF:
      return StreamWriteWord(buffer, eBuffer_U64, value->v64);
    case VALUE_INT32:
      return StreamWriteWord(buffer, eBuffer_S32, value->v32);
    default:
      return;  // undefined, object, vectors, accessor, null, iterator, unset: the kind alone
  }
}

bool StreamRead(RValue* value, IBuffer* buffer, int32_t depth, const ValueStreamObjects* objects);

bool StreamReadArray(RValue* value, IBuffer* buffer, int32_t depth, const ValueStreamObjects* objects) {
  if (buffer->Read(eBuffer_S32) != kBufferOk) return false;
  const double count = RValue_ToReal(&buffer->scratch);
  if (count < 0 || count > buffer->Remaining() / kStreamKindItemBytes) return false;
  const auto n = static_cast<int32_t>(count);
  if (static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(RValue)) > kStreamMaxItemsBytes) return false;
  if (n > 0 && depth >= kValueStreamMaxDepth) return false;
  RefArray* record = Array_Create();
  value->pRefArray = record;
  value->kind = VALUE_ARRAY;
  if (n == 0) return true;
  record->items = static_cast<RValue*>(VL_ALLOC(static_cast<size_t>(n) * sizeof(RValue)));
  if (record->items == nullptr) return false;  // refused and reported: the read fails
  record->capacity = n;
  record->length = n;
  for (int32_t i = 0; i < n; ++i) {
    if (!StreamRead(&record->items[i], buffer, depth + 1, objects)) {
      // The elements read so far hold references; nothing else will drop them.
      for (int32_t j = 0; j < i; ++j) {
        RValue_Free(&record->items[j]);
        RValue_InitReal(&record->items[j], 0.0);
      }
      record->length = 0;
      return false;
    }
    // The element is held by the new array from here on.
    if (RValue_IsCollectedKind(RValue_Kind(&record->items[i]))) RValue_NoteStored(record->owner, &record->items[i]);
  }
  return true;
}

bool StreamReadPayload(RValue* value, IBuffer* buffer, uint32_t kind, int32_t depth,
                       const ValueStreamObjects* objects) {
  switch (kind) {
    case VALUE_REAL: case VALUE_BOOL:
      if (buffer->Read(eBuffer_F64) != kBufferOk) return false;
      value->val = buffer->scratch.val;
      return true;
    case VALUE_STRING: {
      char* text = buffer->ReadString();
      if (text == nullptr) return false;
      value->kind = VALUE_UNDEFINED;
      RValue_SetStringCopy(value, text);
      VL_FREE(text);
      return true;
    }
    case VALUE_ARRAY:
      return StreamReadArray(value, buffer, depth, objects);
    case VALUE_PTR: case VALUE_INT64: case VALUE_REF:
      // A pointer keeps its 64 bits but never its owning flag (cleared above): the value owns
      // nothing it could release.
      if (buffer->Read(eBuffer_U64) != kBufferOk) return false;
      value->v64 = buffer->scratch.v64;
      return true;
    case VALUE_INT32:
      if (buffer->Read(eBuffer_S32) != kBufferOk) return false;
      value->v64 = 0;
      value->v32 = RValue_ToInt32(&buffer->scratch);
      return true;
    default:
      return true;  // the kind alone; an object value has no object
  }
}

bool StreamRead(RValue* value, IBuffer* buffer, int32_t depth, const ValueStreamObjects* objects) {
  value->v64 = 0;
  value->flags = 0;
  value->kind = VALUE_UNDEFINED;
  const int32_t at = buffer->position;
  if (buffer->Read(eBuffer_S32) != kBufferOk) return false;
  const auto kind = static_cast<uint32_t>(RValue_ToInt32(&buffer->scratch));
  if (kind == VALUE_UNSET) {
    value->kind = VALUE_UNSET;
    return true;
  }
  if (kind > kStreamLastKind) return false;
  value->kind = kind;
  if (objects != nullptr && StreamIsObjectKind(kind)) {
    if (const RValue* kept = objects->Find(at, kind)) value->pObj = kept->pObj;
  }
  if (StreamReadPayload(value, buffer, kind, depth, objects)) return true;
  RValue_Free(value);
  value->v64 = 0;
  value->kind = VALUE_UNDEFINED;
  return false;
}

}  // namespace

// ---- Public ---------------------------------------------------------------------------------------

void ValueStreamObjects::Keep(int32_t offset, const RValue* value) {
  // A refused insert throws before anything is held.
  auto [entry, added] = kept_.try_emplace(offset);
  GC_HoldRoot(value->pObj);
  if (!added) GC_ReleaseRoot(entry->second.pObj);
  RValue_CopyBits(&entry->second, value);
}

const RValue* ValueStreamObjects::Find(int32_t offset, uint32_t kind) const {
  const auto entry = kept_.find(offset);
  if (entry == kept_.end() || RValue_Kind(&entry->second) != kind) return nullptr;
  return &entry->second;
}

void ValueStreamObjects::Clear() {
  for (auto& [offset, value] : kept_) GC_ReleaseRoot(value.pObj);
  kept_.clear();
}

void RValue_WriteToBuffer(const RValue* value, IBuffer* buffer, ValueStreamObjects* objects) {
  if (value == nullptr || buffer == nullptr) return;
  StreamPath path;
  path.depth = 0;
  path.objects = objects;
  StreamWrite(value, buffer, &path);
}

bool RValue_ReadFromBuffer(RValue* value, IBuffer* buffer, const ValueStreamObjects* objects) {
  if (value == nullptr) return false;
  if (buffer == nullptr) {
    RValue_InitUndefined(value);
    value->flags = 0;
    return false;
  }
  return StreamRead(value, buffer, 0, objects);
}

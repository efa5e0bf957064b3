// RValue: the 16-byte script value that compiled scripts, built-ins, extensions and the engine
// exchange, with its reference-counted strings (RefString) and copy-on-write arrays (RefArray).
//
// Owns: the value layout (an external interface: extension libraries share it), the kind table,
// the makers, setters, copy, assign and release primitives.
// Does not: convert between kinds (RValue_Convert), print values (RValue_Text), or own array
// records (their GCArrayThing holders are collected objects).
// Threads: main thread only. Every string and array count changes on the main thread (the
// collector's thread queues the values it would release back to the main thread); string
// reference drops still take the memory-manager lock, so that a drop never races the allocator's
// own users of that lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Code/StoreSite.h"

struct RefString;
struct RefArray;
class QnObjectBase;
class GCArrayThing;
struct RValue;

// Signature of compiled script functions, also used by the getters and setters of property objects.
using ScriptFunction = RValue* (*)(QnObjectBase* self, QnObjectBase* other, RValue* result, int argc,
                                   RValue** args);

// Value kinds (low 24 bits of the kind word).
enum : uint32_t {
  VALUE_REAL = 0,
  VALUE_STRING = 1,
  VALUE_ARRAY = 2,
  VALUE_PTR = 3,
  VALUE_VEC3 = 4,
  VALUE_UNDEFINED = 5,
  VALUE_OBJECT = 6,
  VALUE_INT32 = 7,
  VALUE_VEC4 = 8,
  VALUE_VEC44 = 9,
  VALUE_INT64 = 10,
  VALUE_ACCESSOR = 11,
  VALUE_NULL = 12,
  VALUE_BOOL = 13,
  VALUE_ITERATOR = 14,
  VALUE_REF = 15,
  VALUE_UNSET = 0xFFFFFF,
};

constexpr uint32_t kValueKindMask = 0xFFFFFF;
// Kinds 1, 2 and 6 hold a payload whose lifetime the value takes part in.
constexpr uint32_t kManagedKindMask = 0x46;
// Kinds 2, 6 and 11 name an object that the collector tracks.
constexpr uint32_t kCollectedKindMask = 0x844;

// Flags word bits.
constexpr uint32_t kPropEnumerable = 0x1;
constexpr uint32_t kPropConfigurable = 0x2;
constexpr uint32_t kPropWritable = 0x4;
constexpr uint32_t kValueOwnsPointer = 0x8;  // kind 3: the value owns the native object

// Index that names "the whole container" in element access.
constexpr int32_t kWholeValueIndex = static_cast<int32_t>(0x80000000u);

// Native objects a pointer value may own (flags bit 3) are destroyed through this interface.
struct OwnedNativeObject {
  virtual ~OwnedNativeObject() = default;
};

struct RValue {
  union {
    double val;
    int32_t v32;
    int64_t v64;
    void* ptr;
    RefString* pRefString;
    RefArray* pRefArray;
    QnObjectBase* pObj;
  };
  uint32_t flags;
  uint32_t kind;

  // Default construction leaves the record as raw memory (use a maker before reading it);
  // RValue v{} zero-fills it, which reads as the real 0.
  RValue() = default;
  // A bitwise copy would make a second owner of a string or array without a count, so copy
  // construction is refused: copy through RValue_CopyConstruct, or RValue_CopyBits when the
  // caller deliberately wants the 16 bytes without taking a reference.
  RValue(const RValue&) = delete;

  // Assignment follows the value rules (release, then copy the managed payload).
  RValue& operator=(const RValue& other);

  // Compiled code's a[i] = ...: the slot to write, growing and un-sharing the array first. The
  // caller keeps the object that holds this value as the top root (GC_PushRoot), and the array's
  // holder while it writes the slot: a record made or cloned here is reported against the top
  // root, and a young collection nested in an old cycle finds it only through that object.
  RValue* GetArrayForWrite(int index);
  // Writes into an array value known to hold a record (growth and immutability, no CoW test).
  void ArrayWrite(const RValue* source, QnObjectBase* self, int index);
};

static_assert(sizeof(RValue) == 16, "RValue is shared with extension libraries");
static_assert(alignof(RValue) == 8, "RValue is shared with extension libraries");
static_assert(offsetof(RValue, val) == 0 && offsetof(RValue, flags) == 8 && offsetof(RValue, kind) == 12,
              "RValue field offsets are shared with extension libraries");

// Argument list of compiled scripts' calls: one block of count pointers followed by count values.
struct RValueArgs {
  int32_t count;
  RValue** slots;
};

// Immutable, reference-counted text. Length bit 31 marks static text that is never freed.
struct RefString {
  const char* text;
  int32_t count;
  int32_t length;
};
static_assert(sizeof(RefString) == 16, "RefString is shared with extension libraries");

constexpr int32_t kRefStringStaticBit = static_cast<int32_t>(0x80000000u);

// Growable vector of values; belongs to a collected GCArrayThing holder.
struct RefArray {
  GCArrayThing* owner;
  RValue* items;
  int64_t ownerStamp;
  int32_t count;
  uint32_t flags;
  int32_t length;
  int32_t capacity;
};

constexpr uint32_t kArrayImmutable = 0x1;
constexpr uint32_t kArrayGrowByHalf = 0x2;

// ---- Global state ----------------------------------------------------------------------------

extern uint32_t g_ElementRefMarker;  // marker carried by kind-3 element references
extern uint8_t g_ArrayCopyOnWrite;   // copy-on-write switch (on by default)
extern int64_t g_ArrayOwnerStamp;    // current array-owner stamp

// Pending index error left by element access for the caller to report.
struct ArrayIndexError {
  uint8_t set;
  int32_t index;
  int32_t index2;
  int32_t length;
  int32_t minusOne;
};
extern ArrayIndexError g_ArrayIndexError;
// Holder of the array whose element the last element reference for writing points into.
extern GCArrayThing* g_ArrayElementOwner;

// ---- Kind tests ------------------------------------------------------------------------------

// The 16 bytes as they are, with no reference taken (for records that are moved, not copied).
inline void RValue_CopyBits(RValue* dst, const RValue* src) {
  dst->v64 = src->v64;
  dst->flags = src->flags;
  dst->kind = src->kind;
}

inline uint32_t RValue_Kind(const RValue* v) { return v->kind & kValueKindMask; }
inline bool RValue_IsManagedKind(uint32_t kind) { return ((kManagedKindMask >> (kind & 31)) & 1) != 0; }
inline bool RValue_IsCollectedKind(uint32_t kind) { return ((kCollectedKindMask >> (kind & 31)) & 1) != 0; }
const char* RValue_KindName(const RValue* v);

// ---- Makers (write into memory that holds no value) -----------------------------------------

void RValue_InitUnset(RValue* v);
void RValue_InitUndefined(RValue* v);
void RValue_InitReal(RValue* v, double d);
void RValue_InitRealFromInt(RValue* v, int32_t i);
void RValue_InitRealFromFloat(RValue* v, float f);
void RValue_InitInt64(RValue* v, int64_t i);
void RValue_InitBool(RValue* v, uint8_t truth);
void RValue_InitObject(RValue* v, QnObjectBase* obj);
void RValue_InitAssetRef(RValue* v, uint32_t packed);

// ---- Setters (release the old content; flags unchanged) -------------------------------------

void RValue_SetReal(RValue* v, double d);
void RValue_SetRealFromInt(RValue* v, int32_t i);
void RValue_SetRealFromFloat(RValue* v, float f);
void RValue_SetInt64(RValue* v, int64_t i);
void RValue_SetBool(RValue* v, int truth);
void RValue_SetUndefined(RValue* v);

// ---- Copy, assign, release -------------------------------------------------------------------

// Stores and the collector. The write barrier must hear of every collected value (array, object,
// accessor) that a store puts into a slot of a collected object, against that object: the holder.
// The rule for every store into a held slot (a member, an element, a value field of a class):
//   - name the holder: RValue_AssignIn / RValue_CopyIn, or RValue_NoteStored(holder, slot) after a
//     move of the bits;
//   - the plain RValue_Assign / RValue_CopyConstruct name the top of the root stack (GC_PushRoot)
//     as the holder, so use them for a held slot only while that holder is pushed, and freely for
//     temporaries, arguments and results, which hold nothing for the collector.
// A store that names the wrong holder (or none) is lost at the next young collection once the real
// holder is older than the value. The heap check (VORLANE_GC_VERIFY=1) records where each such store
// was made and reports a held slot whose last store named another holder (GC_VerifyNoteStore).

void RValue_CopyConstruct(RValue* dst, const RValue* src, StoreSite site = StoreSite::current());
void RValue_CopyManagedPayload(RValue* dst, const RValue* src, StoreSite site = StoreSite::current());
// A value moved into a slot with its count handed over (no copy) is a store all the same: reports
// the object or array holder that the slot's value names to the write barrier, against the slot's
// holder (null only when the slot is no collected object's).
void RValue_NoteStored(QnObjectBase* holder, const RValue* slot, StoreSite site = StoreSite::current());
void RValue_Assign(RValue* dst, const RValue* src, StoreSite site = StoreSite::current());
// The stores into a held slot: as RValue_Assign and RValue_CopyConstruct (dst holds nothing yet),
// reported against the holder named here whatever the root stack holds.
void RValue_AssignIn(QnObjectBase* holder, RValue* dst, const RValue* src, StoreSite site = StoreSite::current());
void RValue_CopyIn(QnObjectBase* holder, RValue* dst, const RValue* src, StoreSite site = StoreSite::current());
void RValue_Free(RValue* v);
void RValue_FreeNoExcept(RValue* v) noexcept;

// A value a call owns for its scope, undefined until set: released on every way out, a refusal
// included, so a copy on its way into a container is never lost.
struct RValueHeld {
  RValue v;
  RValueHeld() {
    RValue_InitUndefined(&v);
    v.flags = 0;
  }
  ~RValueHeld() { RValue_FreeNoExcept(&v); }
  RValueHeld(const RValueHeld&) = delete;
  RValueHeld& operator=(const RValueHeld&) = delete;
};
void RValue_FreeManaged(RValue* v);

// ---- Readers ---------------------------------------------------------------------------------

double RValue_RealOf(const RValue* v);
bool RValue_TruthOf(const RValue* v);
bool RValue_TruthOfB(const RValue* v);
int32_t RValue_Int32Of(const RValue* v);
const char* RValue_StringOrEmpty(const RValue* v);

// ---- Strings ---------------------------------------------------------------------------------

void RValue_SetStringCopy(RValue* v, const char* text);
void RValue_InitStringCopy(RValue* v, const char* text);
void RValue_SetStaticString(RValue* v, const char* text);
// Stores a string equal to the record's text. The value gets a record of its own (count 1) with a
// copy of the text, or the same text when it is static, so the caller's record keeps its owners.
void RValue_SetStringRecord(RValue* v, const RefString* record);
// Appends n bytes to the string the value holds (kind 1): it then holds its old text followed
// by the bytes; the flags word is kept. A record that the value alone owns grows its text in place,
// with room to spare, so that a run of appends to one value costs amortised linear time; a shared
// or static record stays as it is for its other holders and the value gets a new one. The bytes
// may lie inside the value's own text. False, changing nothing, when the result would pass
// 0x7FFFFFFF bytes or the allocator refuses the room.
bool RValue_AppendStringBytes(RValue* v, const char* bytes, size_t n);
// The same on the record a holder points at (null counts as the empty text and gets a record).
bool RefString_AppendBytes(RefString** holder, const char* bytes, size_t n);
char* String_Duplicate(const char* text);
void RefString_DecRef(RefString* record);
void RefString_Destroy(RefString* record, int deleteFlag);
// Byte length of a record's text (low 31 bits of the length word).
inline int32_t RefString_Length(const RefString* r) { return r ? (r->length & 0x7FFFFFFF) : 0; }

// ---- Arrays ----------------------------------------------------------------------------------

RefArray* Array_Create();
RefArray* Array_CloneRange(RefArray* source, int64_t stamp, int32_t start, int32_t n);
// The element writes: the caller keeps the object that holds container as the top root
// (GC_PushRoot), as for GetArrayForWrite; a record made or cloned into container is reported
// against it.
int Array_SetElement(RValue* container, const RValue* source, QnObjectBase* self, int32_t index);
bool Array_GetElement(RValue* result, RValue* container, QnObjectBase* self, int32_t index, bool forWrite,
                      bool grow);
RValue* Array_ElementForRead(RValue* arrayValue, int32_t index);
RValue* RValue_ArrayElement(RValue* v, int32_t index);
int Array_CompareElements(const RValue* a, const RValue* b);
QnObjectBase* PropertyObject_Create(QnObjectBase* object, ScriptFunction getter, ScriptFunction setter);
void Property_Get(RValue* result, RValue* source, QnObjectBase* self, int32_t index);
void Property_Set(RValue* slot, const RValue* source, QnObjectBase* self, int32_t index);

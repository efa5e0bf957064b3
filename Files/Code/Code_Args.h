// Code_Args: how built-ins read their arguments, and the reference values that carry resource
// handles.
//
// Owns: the argument getters (each accepts a fixed set of kinds, reports any other kind with the
// running built-in's name and gives a default), the reference type table, the reference getters
// with their range and validity checks, the instance-context check, and the allocation wrappers
// that built-ins and extension libraries use.
// Does not: throw. Every getter reports through Error_Show and returns; a built-in goes on with
// the default it was given. Reference getters hand back the index even after reporting it, the
// built-in decides what to do with it.
// Threads: main thread (the reports and the nursery blocks belong to it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"

// ---- Reference type ids ----------------------------------------------------------------------
// The top byte groups them: 0x01 assets, 0x02 data structures, 0x04 runtime instances,
// 0x08 runtime resources. A reference value holds the type id in the high 32 bits of its payload
// and the index in the low 32 bits.

constexpr int32_t kRefTypeInstance = 0x4000001;
constexpr int32_t kRefTypeDsList = 0x2000001;
constexpr int32_t kRefTypeDsMap = 0x2000002;
constexpr int32_t kRefTypeDsGrid = 0x2000004;
constexpr int32_t kRefTypeDsQueue = 0x2000008;
constexpr int32_t kRefTypeDsStack = 0x2000010;
constexpr int32_t kRefTypeDsPriority = 0x2000020;
constexpr int32_t kRefTypeObject = 0x1000000;
constexpr int32_t kRefTypeSprite = 0x1000001;
constexpr int32_t kRefTypeSound = 0x1000002;
constexpr int32_t kRefTypeRoom = 0x1000003;
constexpr int32_t kRefTypePath = 0x1000004;
constexpr int32_t kRefTypeScript = 0x1000005;
constexpr int32_t kRefTypeFont = 0x1000006;
constexpr int32_t kRefTypeTimeline = 0x1000007;
constexpr int32_t kRefTypeShader = 0x1000008;
constexpr int32_t kRefTypeSequence = 0x1000009;
constexpr int32_t kRefTypeAnimCurve = 0x100000A;
constexpr int32_t kRefTypeParticleSystemResource = 0x100000B;
constexpr int32_t kRefTypeTilemap = 0x100000C;
constexpr int32_t kRefTypeTileset = 0x100000D;
constexpr int32_t kRefTypeDbgRef = 0x4000002;
constexpr int32_t kRefTypeParticleSystemInstance = 0x4000004;
constexpr int32_t kRefTypeParticleEmitter = 0x4000008;
constexpr int32_t kRefTypeParticleType = 0x4000010;
constexpr int32_t kRefTypeBuffer = 0x8000001;
constexpr int32_t kRefTypeVertexBuffer = 0x8000002;
constexpr int32_t kRefTypeVertexFormat = 0x8000003;
constexpr int32_t kRefTypeSurface = 0x8000004;
constexpr int32_t kRefTypeTimeSource = 0x8000005;
constexpr int32_t kRefTypeLayer = 0x8000006;
constexpr int32_t kRefTypeFlexPanel = 0x8000007;

struct RefTypeRow {
  const char* name;
  int32_t typeId;
};

constexpr int kRefTypeCount = 32;
// Searched in table order by both lookups.
extern const RefTypeRow RefTypeTable[kRefTypeCount];

// The row's name, "unknown" when no row has the id.
const char* RefType_Name(int32_t typeId);
// Exact, case-sensitive match of the whole name; -1 when absent.
int32_t RefType_FromName(const char* name);

inline int32_t RefValue_TypeOf(int64_t payload) { return static_cast<int32_t>(static_cast<uint64_t>(payload) >> 32); }
inline int32_t RefValue_IndexOf(int64_t payload) { return static_cast<int32_t>(static_cast<uint32_t>(payload)); }
inline int64_t RefValue_Make(int32_t typeId, int32_t index) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(typeId)) << 32) |
                              static_cast<uint32_t>(index));
}

// ---- Numbered argument getters ---------------------------------------------------------------
// n counts from 0; the reports print n + 1. Strings whose text begins with a decimal digit are
// read as numbers by the numeric getters.

double QnGetReal(RValue* args, int n);
float QnGetFloat(RValue* args, int n);
int32_t QnGetInt32(RValue* args, int n);
uint32_t QnGetUint32(RValue* args, int n);
int64_t QnGetInt64(RValue* args, int n);
bool QnGetBool(RValue* args, int n);
void* QnGetPtr(RValue* args, int n);
intptr_t QnGetPtrOrInt(RValue* args, int n);
// A string argument gives its own text; other printable kinds give their text form in a nursery
// block that lives until the nursery is reset at the start of the next frame.
const char* QnGetString(RValue* args, int n);
// A struct that is not an instance.
QnObjectBase* QnGetStruct(RValue* args, int n);

// These two report n itself (counting from 0).
RefArray* QnGetArray(RValue* args, int n, bool mustBeMutable);
// A callable argument as a method value: method values are returned as the argument itself;
// numbers and script references become a method value in a nursery block.
RValue* QnGetFunction(RValue* args, int n, QnObjectBase* self, QnObjectBase* other);

// The body of the method built-in, which turns a function index into a method value. The method
// built-ins install it when they register; while it is null QnGetFunction refuses function indices.
extern BuiltinFunction g_MethodBuiltin;

// ---- Reference getters -----------------------------------------------------------------------

// The whole payload of a reference of the wanted type (the caller uses the low 32 bits); plain
// numbers are accepted as indices. Undefined, structs and references of another type give -1,
// reported unless quiet.
int64_t QnGetRefValue(RValue* args, int n, int32_t wantedType, bool quiet);
// The index, range-checked against max and, when a table is given, against a null entry.
int32_t QnGetRef(RValue* args, int n, int32_t wantedType, int32_t max, void* const* table, bool skipCheck,
                 bool quiet);
using RefValidator = bool (*)(int32_t index);
// The index, checked by the validator; without one nothing is checked.
int32_t QnGetRefChecked(RValue* args, int n, int32_t wantedType, RefValidator validator, bool skipCheck,
                        bool quiet);

// ---- Other services --------------------------------------------------------------------------

// True when self is an instance; otherwise reports with the running built-in's name.
bool CheckInstanceContext(QnObjectBase* self);

// The engine allocator for built-ins and extensions; blocks are not zero-filled.
void* Code_Alloc(size_t size);
void* Code_Realloc(void* block, size_t size);
void Code_Free(void* block);

// rollback_serialize: the byte form of one saved rollback state and its writer. A state is the
// frame number, the room index, the records of every instance rollback manages (built-in fields,
// path block and members) with every value they reach written exactly once, the players' input
// block and the random generator's state. The same value writer, without an instance list,
// encodes a player's preferences value.
//
// Owns: nothing between calls; a RollbackSerializer lives for one save or one value.
// Does not: keep the ring of saved states, checksum them or read them back (rollback_deserialize).
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <climits>
#include <vector>

#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"

class CInstance;
class IBuffer;

// Instance flag bits rollback reads.
constexpr uint32_t kRollbackManaged = 0x200000;
constexpr uint32_t kRollbackDestroyedInRollback = 0x100000;
constexpr uint32_t kRollbackNotSavedFlags = 0x400 | 0x8000;  // on a layer, in the collision tree

// The index word of a reference written whole (its 64-bit payload follows): no instance position
// or id is this number.
constexpr int32_t kRollbackWholeReference = INT32_MIN;

// How an object or array is introduced in a state.
enum RollbackReferenceKind : uint8_t {
  kRollbackNewObject = 0,
  kRollbackKnownObject = 1,
  kRollbackSelfInstance = 2,
  kRollbackUnregisteredObject = 3,
};

// Byte sizes of the fixed parts.
constexpr int32_t kRollbackStateHeaderBytes = 16;
constexpr int32_t kRollbackFrameAndRoomBytes = 12;  // the header before the record count
constexpr int32_t kRollbackRandomStateBytes = 72;
constexpr int32_t kRollbackPathBlockBytes = 52;

// Little-endian appends to a byte vector; the writer patches counts in place.
struct RollbackBytes {
  std::vector<uint8_t> bytes;
  void U8(uint8_t v) { bytes.push_back(v); }
  void Raw(const void* p, size_t n);
  void S16(int16_t v) { Raw(&v, 2); }
  void U32(uint32_t v) { Raw(&v, 4); }
  void S32(int32_t v) { Raw(&v, 4); }
  void F32(float v) { Raw(&v, 4); }
  void F64(double v) { Raw(&v, 8); }
  void U64(uint64_t v) { Raw(&v, 8); }
  void String(const char* text);
  void PatchS32(size_t at, int32_t v);
};

class RollbackSerializer {
 public:
  // The k-th instance of the list gets position k; an empty list turns instance mapping off.
  explicit RollbackSerializer(const std::vector<CInstance*>& instances);

  void WriteInstance(RollbackBytes& out, CInstance* instance);
  void WriteValue(RollbackBytes& out, CInstance* self, const RValue* value);
  void WriteObject(RollbackBytes& out, CInstance* self, const RValue* value);
  // True when the identity was met before (KnownObject written); false when it was entered now
  // (NewObject written) and its contents must follow.
  bool WriteReference(RollbackBytes& out, const void* identity);
  int32_t WriteMembers(RollbackBytes& out, CInstance* self, MemberMap* members);

 private:
  void WriteMemberBlock(RollbackBytes& out, CInstance* self, MemberMap* members);

  int32_t m_nextRefId = 0;
  std::unordered_map<const void*, int32_t> m_objects;
  std::map<int32_t, int32_t> m_positions;
};

// The instances rollback saves, in the room's active order: managed, neither destroyed nor
// destroyed during rollback.
std::vector<CInstance*> Rollback_ManagedInstances();

// Appends s32 N and the N instance records at the buffer's position. The id list {N, id...} is
// allocated with the engine allocator; the caller owns it.
bool Rollback_SaveInstances(IBuffer* buffer, int32_t** idList, int32_t* idListBytes, int32_t* count);

// The preferences value codec: the value alone, references unmapped.
std::vector<uint8_t> Rollback_EncodeValue(const RValue* value);

// The live instance or run-time object's member slots, ascending by variable id, unset skipped.
void Rollback_SortedMembers(MemberMap* members, std::vector<std::pair<int32_t, RValue*>>* out);

// rollback_deserialize: puts a saved rollback state back into the game, or reads its records into
// detached instances for the sync-test diff; also decodes preferences values.
//
// Owns: nothing between calls; a RollbackDeserializer lives for one load or one value.
// Does not: read the state header, the input block or the random state (the session listener
// does), or keep the ring of states.
// Invariants: a load applies nothing until the whole instance part has passed the check walk;
// every read is bounded by the bytes of the block, and where no check ran (detached reads,
// preferences values) a count larger than the bytes left could describe is cut to them, so
// damaged input never allocates past its own size.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Code/RValue.h"

class CInstance;
class IBuffer;
class QnObjectBase;

// A bounded little-endian reader over one block.
struct RollbackCursor {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t at = 0;
  bool overrun = false;

  size_t Left() const { return size - at; }
  bool Take(void* out, size_t n);
  uint8_t U8();
  int16_t S16();
  uint32_t U32();
  int32_t S32();
  float F32();
  double F64();
  uint64_t U64();
  std::string String();
};

class RollbackDeserializer {
 public:
  // The ids of the state's instance list (count word excluded); empty turns mapping off.
  explicit RollbackDeserializer(std::vector<int32_t> instanceIds);

  // inRoom: the instance lives in the current room, so its tree entry follows the box read.
  void ReadInstance(RollbackCursor& in, CInstance* instance, bool isNew, bool inRoom);
  // The out value is raw on entry and holds the value read on return.
  void ReadValue(RollbackCursor& in, CInstance* context, QnObjectBase* container, RValue* out);
  void ReadMember(RollbackCursor& in, CInstance* context, QnObjectBase* container);
  void ResolvePendingInstances();

 private:
  struct Known {
    QnObjectBase* object = nullptr;
    RefArray* array = nullptr;
  };
  struct PendingInstanceRef {
    RValue* slot;
    int32_t id;
    int32_t objectIndex;
  };

  void ReadArray(RollbackCursor& in, CInstance* context, RValue* out);
  void ReadObject(RollbackCursor& in, CInstance* context, QnObjectBase* container, RValue* out);
  QnObjectBase* CreateObjectOfKind(int32_t kind, QnObjectBase* container);
  void ReadMembers(RollbackCursor& in, CInstance* context, QnObjectBase* container);

  std::vector<int32_t> m_ids;
  std::unordered_map<int32_t, Known> m_objects;
  std::vector<PendingInstanceRef> m_pending;
};

// Walks the instance part at `at` (s32 N and the records) as the loader reads it, making nothing.
// True with *end just past the records; false with the fault and its offset in *why when a read
// would pass the end of the block, a count could not fit in the bytes left, a reference is of no
// known kind or names no object introduced before it, an instance position lies outside the id
// list, or N differs from the list's count.
bool Rollback_CheckInstances(const uint8_t* bytes, size_t size, size_t at, const int32_t* idList, size_t* end,
                             std::string* why);
// Loads the records at the buffer's position (after the state header) into the current room.
// idList is {N, id...} as the writer made it, or null. A part that fails the check above is
// reported and refused (false) before anything in the game changes.
bool Rollback_LoadInstances(IBuffer* buffer, const int32_t* idList);
// Reads the records into fresh instances that belong to no room. The caller hands them to
// Rollback_FreeDetachedInstances.
bool Rollback_ReadDetachedInstances(IBuffer* buffer, std::vector<CInstance*>* out);
void Rollback_FreeDetachedInstances(std::vector<CInstance*>* instances);

// The preferences value codec's reader.
void Rollback_DecodeValue(const uint8_t* bytes, size_t size, RValue* out);

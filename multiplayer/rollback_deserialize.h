// rollback_deserialize: puts a saved rollback state back into the game, or reads its records into
// detached instances for the sync-test diff; also decodes preferences values.
//
// Owns: nothing between calls; a RollbackDeserializer lives for one load or one value.
// Does not: read the state header, the input block or the random state (the session listener
// does), or keep the ring of states.
// Invariants: every read is bounded by the bytes of the block; a count larger than the bytes
// left could describe is cut to them, so damaged input never allocates past its own size.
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

// Loads the records at the buffer's position (after the state header) into the current room.
// idList is {N, id...} as the writer made it, or null.
bool Rollback_LoadInstances(IBuffer* buffer, const int32_t* idList);
// Reads the records into fresh instances that belong to no room. The caller hands them to
// Rollback_FreeDetachedInstances.
bool Rollback_ReadDetachedInstances(IBuffer* buffer, std::vector<CInstance*>* out);
void Rollback_FreeDetachedInstances(std::vector<CInstance*>* instances);

// The preferences value codec's reader.
void Rollback_DecodeValue(const uint8_t* bytes, size_t size, RValue* out);

// Room_Load: the ROOM chunk reader (see the header).
#include "Files/Room/Room_Load.h"

#include <cstdio>

#include "Files/Code/Code_Link.h"
#include "Files/Code/Code_Main.h"
#include "Files/Room/Room.h"
#include "Files/Run/ChunkDispatch.h"
#include "Files/Run/LoadGame.h"

namespace {

bool RoomCheck_Fail(std::string* why, const char* format, uint32_t a, uint32_t b = 0, uint32_t c = 0) {
  char text[200];
  snprintf(text, sizeof text, format, a, b, c);
  *why = text;
  return false;
}

bool RoomCheck_Entry(const GameFileView& file, uint32_t at, uint32_t room, std::string* why) {
  if (!file.Holds(at, kRoomEntryBytes)) return RoomCheck_Fail(why, "room %u: entry at offset %u is out of range", room, at);
  if (!file.IsString(GameFile_U32(file.image + at + kRoomEntryName)))
    return RoomCheck_Fail(why, "room %u: name of the entry at offset %u is out of range", room, at);
  const uint32_t list = GameFile_U32(file.image + at + kRoomEntryInstances);
  if (!file.Holds(list, 4)) return RoomCheck_Fail(why, "room %u: instance list at offset %u is out of range", room, list);
  const uint32_t count = GameFile_U32(file.image + list);
  if (!file.HoldsList(static_cast<uint64_t>(list) + 4, count, 4))
    return RoomCheck_Fail(why, "room %u: instance list of %u records runs past the end of the file", room, count);
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t record = GameFile_U32(file.image + list + 4 + 4 * static_cast<uint64_t>(k));
    if (!file.Holds(record, kRoomInstanceBytes))
      return RoomCheck_Fail(why, "room %u: instance record %u at offset %u is out of range", room, k, record);
  }
  return true;
}

// The code object of a code id, held by the code table; null for -1 or when the game has no code.
CCode* RoomLoad_Code(int32_t codeId) {
  if (codeId == -1) return nullptr;
  if (!LoadGame_State().hasCode && CompiledLink_ScriptRowCount() <= 0) return nullptr;
  return Code_Get(Code_Add(codeId, 0));
}

RoomDefinition* RoomLoad_Entry(const uint8_t* entry, const uint8_t* image) {
  auto* d = new RoomDefinition;
  d->name = reinterpret_cast<const char*>(image + GameFile_U32(entry + kRoomEntryName));
  d->width = GameFile_I32(entry + kRoomEntryWidth);
  d->height = GameFile_I32(entry + kRoomEntryHeight);
  d->speed = GameFile_I32(entry + kRoomEntrySpeed);
  d->persistent = GameFile_I32(entry + kRoomEntryPersistent) != 0;
  d->creationCode = RoomLoad_Code(GameFile_I32(entry + kRoomEntryCreationCode));
  const uint8_t* list = image + GameFile_U32(entry + kRoomEntryInstances);
  const uint32_t count = GameFile_U32(list);
  d->instances.reserve(count);
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* r = image + GameFile_U32(list + 4 + 4 * static_cast<size_t>(k));
    RoomInstanceDefinition inst;
    inst.x = static_cast<float>(GameFile_I32(r + 0));
    inst.y = static_cast<float>(GameFile_I32(r + 4));
    inst.objectIndex = GameFile_I32(r + 8);
    inst.id = GameFile_I32(r + 12);
    inst.creationCode = RoomLoad_Code(GameFile_I32(r + 16));
    inst.xscale = GameFile_F32(r + 20);
    inst.yscale = GameFile_F32(r + 24);
    inst.imageSpeed = GameFile_F32(r + 28);
    inst.imageIndex = GameFile_I32(r + 32);
    inst.colour = GameFile_U32(r + 36);
    inst.angle = GameFile_F32(r + 40);
    inst.preCreateCode = RoomLoad_Code(GameFile_I32(r + 44));
    // A negative object index is a record that makes no instance.
    if (inst.objectIndex < 0) continue;
    d->instances.push_back(inst);
  }
  return d;
}

void Room_ChunkReader(uint8_t* payload, uint32_t, uint8_t* image) { Room_Load(payload, image); }

}  // namespace

bool Room_CheckChunk(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  if (chunk.size < 4) return RoomCheck_Fail(why, "ROOM: payload of %u bytes holds no count", chunk.size);
  const uint32_t count = GameFile_U32(file.image + chunk.offset);
  if (count > (chunk.size - 4) / 4)
    return RoomCheck_Fail(why, "ROOM: list of %u rooms runs past the chunk's %u bytes", count, chunk.size);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(file.image + chunk.offset + 4 + 4 * static_cast<uint64_t>(i));
    if (at != 0 && !RoomCheck_Entry(file, at, i, why)) return false;
  }
  return true;
}

bool Room_Load(const uint8_t* payload, const uint8_t* image) {
  Room_Init();
  const uint32_t count = GameFile_U32(payload);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(payload + 4 + 4 * static_cast<size_t>(i));
    Room_AddDefinition(at == 0 ? nullptr : RoomLoad_Entry(image + at, image));
  }
  return true;
}

void Room_RegisterChunkReaders() {
  ChunkDispatch_AddChecker(GameFile_Tag("ROOM"), Room_CheckChunk);
  ChunkDispatch_AddReader(GameFile_Tag("ROOM"), kChunkPass2, Room_ChunkReader);
}

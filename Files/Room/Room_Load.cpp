// Room_Load: the ROOM chunk reader (see the header).
#include "Files/Room/Room_Load.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <memory>

#include "Files/Code/Code_Link.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Error.h"
#include "Files/Object/Instance.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/ChunkDispatch.h"
#include "Files/Run/LoadGame.h"
#include "Files/Sequence/SequenceManager.h"

namespace {

// Writes the reason and returns false, so a check can fail in one return statement. The format may
// use up to three unsigned values, and text beyond the 200-byte buffer is cut off. The why pointer
// must not be null.
bool RoomCheck_Fail(std::string* why, const char* format, uint32_t a, uint32_t b = 0, uint32_t c = 0) {
  char text[200];
  snprintf(text, sizeof text, format, a, b, c);
  *why = text;
  return false;
}

// Checks a list made of a count word followed by that many elements of the given size. The count
// is written before the elements are known to fit, so callers may use it only when this returns
// true.
bool RoomCheck_List(const GameFileView& file, uint32_t list, uint32_t element, uint32_t* count) {
  if (!file.Holds(list, 4)) return false;
  *count = GameFile_U32(file.image + list);
  // The sum is done in 64 bits so that an offset near the top of the 32-bit range cannot wrap
  // round to the start of the file.
  return file.HoldsList(static_cast<uint64_t>(list) + 4, *count, element);
}

// A list of offsets whose records each hold the given bytes and whose text at each of the given
// record positions is a text or absent.
bool RoomCheck_Records(const GameFileView& file, uint32_t list, uint32_t bytes, std::initializer_list<uint32_t> texts) {
  uint32_t count = 0;
  if (!RoomCheck_List(file, list, 4, &count)) return false;
  for (uint32_t k = 0; k < count; ++k) {
    // Reading the offset needs no further test, as RoomCheck_List has shown that all count offsets
    // lie in the file.
    const uint32_t r = GameFile_U32(file.image + list + 4 + 4 * static_cast<uint64_t>(k));
    if (!file.Holds(r, bytes)) return false;
    for (uint32_t t : texts) {
      if (!file.IsStringOrNone(GameFile_U32(file.image + r + t))) return false;
    }
  }
  return true;
}

// The run-length stream at `at` yields `cells` words before the image ends.
bool RoomCheck_Cells(const GameFileView& file, uint64_t at, uint64_t cells) {
  uint64_t produced = 0;
  // The last run may produce more than is still needed: if two cells are missing, a run of five is
  // accepted.
  while (produced < cells) {
    if (at >= file.size) return false;
    const uint8_t c = file.image[at++];
    // With the top bit set, one word is repeated (c & 0x7F) + 1 times; otherwise c separate words
    // follow. So 0x83 is followed by one word and yields four cells, while 0x03 is followed by
    // three words and yields three. A zero byte yields nothing, but at has moved on, so the loop
    // still ends.
    const uint64_t words = (c & 0x80) != 0 ? 1 : (c & 0x7F);
    if (!file.Holds(at, words * 4)) return false;
    at += words * 4;
    produced += (c & 0x80) != 0 ? (c & 0x7F) + 1u : words;
  }
  return true;
}

// Follows the same path through a layer record as Room_BuildLayersFromData, which reads without
// bounds tests. Whatever that function starts to read must be covered here too. It gives no reason
// itself; RoomCheck_Entry adds the room and record numbers.
bool RoomCheck_Layer(const GameFileView& file, uint32_t r) {
  if (!file.Holds(r, kRoomLayerBytes)) return false;
  const uint8_t* p = file.image + r;
  if (!file.IsStringOrNone(GameFile_U32(p + 0)) || !file.IsStringOrNone(GameFile_U32(p + 40))) return false;
  const uint32_t properties = GameFile_U32(p + 44);
  if (!file.HoldsList(static_cast<uint64_t>(r) + kRoomLayerBytes, properties, kRoomEffectPropertyBytes)) return false;
  for (uint32_t k = 0; k < properties; ++k) {
    const uint8_t* q = p + kRoomLayerBytes + kRoomEffectPropertyBytes * static_cast<uint64_t>(k);
    // The name and the value may each be absent. The type word at the start of the property can
    // hold any number, as the loader ignores types it does not handle.
    if (!file.IsStringOrNone(GameFile_U32(q + 4)) || !file.IsStringOrNone(GameFile_U32(q + 8))) return false;
  }
  const uint64_t data = static_cast<uint64_t>(r) + kRoomLayerBytes + kRoomEffectPropertyBytes * static_cast<uint64_t>(properties);
  switch (GameFile_I32(p + 8)) {
    case 1:
      return file.Holds(data, 40);
    case 2: {
      if (!file.Holds(data, 4)) return false;
      return file.HoldsList(data + 4, GameFile_U32(file.image + data), 4);
    }
    case 3: {
      if (!file.Holds(data, 20)) return false;
      // In the order of the five offsets, matching the kinds in LayerLoad_Assets.
      const uint32_t sizes[5] = {kRoomLegacyTileBytes, kRoomSpriteBytes, kRoomSequenceBytes, kRoomParticleBytes, kRoomTextBytes};
      for (uint32_t k = 0; k < 5; ++k) {
        const uint32_t list = GameFile_U32(file.image + data + 4 * k);
        if (list == 0) continue;
        // Tiles carry no text, text elements have a name at 0 and their text at 40, and the three
        // kinds between have just a name at 0.
        const bool ok = k == 0   ? RoomCheck_Records(file, list, sizes[k], {})
                        : k == 4 ? RoomCheck_Records(file, list, sizes[k], {0, 40})
                                 : RoomCheck_Records(file, list, sizes[k], {0});
        if (!ok) return false;
      }
      return true;
    }
    case 4: {
      if (!file.Holds(data, 12)) return false;
      // The loader makes no tilemap for a negative tileset and never touches the size or cells, so
      // they are not judged.
      if (GameFile_I32(file.image + data) < 0) return true;
      const int32_t w = GameFile_I32(file.image + data + 4);
      const int32_t h = GameFile_I32(file.image + data + 8);
      // A size whose cell count cannot be held is refused with the rest of the chunk.
      const int64_t cells = Tilemap_CellCount(w, h);
      if (cells < 0) return false;
      return RoomCheck_Cells(file, data + 12, static_cast<uint64_t>(cells));
    }
    // The loader reads no data for other types, so there is nothing more to hold.
    default:
      return true;
  }
}

// Tests one room entry in the order that lets each offset be proved before it is followed, and
// stops at the first fault. RoomLoad_Entry depends on this having succeeded, and the version
// limits here have to match the ones there.
bool RoomCheck_Entry(const GameFileView& file, uint32_t at, uint32_t room, std::string* why) {
  if (!file.Holds(at, kRoomEntryBytes)) return RoomCheck_Fail(why, "room %u: entry at offset %u is out of range", room, at);
  const uint8_t* e = file.image + at;
  // The name is required, unlike the caption, because Room_Load turns its offset into a pointer
  // without testing for 0.
  if (!file.IsString(GameFile_U32(e + kRoomEntryName)))
    return RoomCheck_Fail(why, "room %u: name of the entry at offset %u is out of range", room, at);
  if (!file.IsStringOrNone(GameFile_U32(e + kRoomEntryCaption)))
    return RoomCheck_Fail(why, "room %u: caption of the entry at offset %u is out of range", room, at);
  uint32_t count = 0;
  // For these two lists the loader looks at the count word alone and reports an error if it is not
  // zero, so their records need no check.
  for (uint32_t field : {kRoomEntryBackgrounds, kRoomEntryTiles}) {
    if (!file.Holds(GameFile_U32(e + field), 4))
      return RoomCheck_Fail(why, "room %u: list at entry byte %u is out of range", room, field);
  }
  const uint32_t views = GameFile_U32(e + kRoomEntryViews);
  if (!RoomCheck_List(file, views, 4, &count))
    return RoomCheck_Fail(why, "room %u: view list at offset %u is out of range", room, views);
  // The list of offsets must fit as a whole, but records past kRoomViewCount are not looked at,
  // since the loader stops there too.
  for (uint32_t k = 0; k < count && k < kRoomViewCount; ++k) {
    const uint32_t record = GameFile_U32(file.image + views + 4 + 4 * static_cast<uint64_t>(k));
    if (!file.Holds(record, kRoomViewBytes))
      return RoomCheck_Fail(why, "room %u: view record %u at offset %u is out of range", room, k, record);
  }
  const uint32_t list = GameFile_U32(e + kRoomEntryInstances);
  if (!file.Holds(list, 4)) return RoomCheck_Fail(why, "room %u: instance list at offset %u is out of range", room, list);
  count = GameFile_U32(file.image + list);
  // Tested here instead of through RoomCheck_List so that the message can tell a bad list offset
  // from a count that is too large.
  if (!file.HoldsList(static_cast<uint64_t>(list) + 4, count, 4))
    return RoomCheck_Fail(why, "room %u: instance list of %u records runs past the end of the file", room, count);
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t record = GameFile_U32(file.image + list + 4 + 4 * static_cast<uint64_t>(k));
    if (!file.Holds(record, kRoomInstanceBytes))
      return RoomCheck_Fail(why, "room %u: instance record %u at offset %u is out of range", room, k, record);
  }
  // The version is the upper half of the flags word, read as signed: 0x00030001 gives 3, and
  // 0xFFFF0000 gives -1, which enables none of the versioned fields.
  const int32_t version = static_cast<int16_t>(GameFile_U32(e + kRoomEntryFlags) >> 16);
  if (version >= 4) {
    // Offset 0 gets no exemption here, as it does for sequences and layers, because the loader
    // follows this offset whenever the version is at least 4.
    const uint32_t order = GameFile_U32(e + kRoomEntryCreationOrder);
    if (!RoomCheck_List(file, order, 4, &count))
      return RoomCheck_Fail(why, "room %u: creation order at offset %u is out of range", room, order);
  }
  const uint32_t sequences = GameFile_U32(e + kRoomEntrySequences);
  if (version >= 3 && sequences != 0 && !RoomCheck_List(file, sequences, 4, &count))
    return RoomCheck_Fail(why, "room %u: sequence list at offset %u is out of range", room, sequences);
  const uint32_t layers = GameFile_U32(e + kRoomEntryLayers);
  if (version >= 2 && layers != 0) {
    if (!RoomCheck_List(file, layers, 4, &count))
      return RoomCheck_Fail(why, "room %u: layer list at offset %u is out of range", room, layers);
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t record = GameFile_U32(file.image + layers + 4 + 4 * static_cast<uint64_t>(k));
      if (!RoomCheck_Layer(file, record))
        return RoomCheck_Fail(why, "room %u: layer record %u at offset %u is damaged", room, k, record);
    }
  }
  return true;
}

// A stored float as a whole number, truncated toward zero; NaN and values beyond int32 saturate.
int32_t RoomLoad_Truncate(double d) {
  // Has to come first: NaN would pass through clamp unchanged, and converting it to an integer is
  // undefined.
  if (std::isnan(d)) return 0;
  // For example -9.8 becomes -9, and 3e9 becomes 2147483647. The clamp keeps the cast within
  // range.
  return static_cast<int32_t>(std::clamp(std::trunc(d), -2147483648.0, 2147483647.0));
}

// The code object of a code id, held by the code table; null for -1 or when the game has no code.
CCode* RoomLoad_Code(int32_t codeId) {
  if (codeId == -1) return nullptr;
  // Either source of code is enough: code loaded from the file, or at least one compiled script
  // row.
  if (!LoadGame_State().hasCode && CompiledLink_ScriptRowCount() <= 0) return nullptr;
  return Code_Get(Code_Add(codeId, 0));
}

// Builds one room from an entry that RoomCheck_Entry has accepted, following its offsets without
// testing them again. The room is allocated here and returned as a plain pointer, which Room_Load
// passes to Room_AddTemplate.
CRoom* RoomLoad_Entry(const uint8_t* entry, const uint8_t* image, uint32_t imageSize) {
  auto* room = new CRoom;
  const uint32_t caption = GameFile_U32(entry + kRoomEntryCaption);
  if (caption != 0) {
    room->caption = reinterpret_cast<const char*>(image + caption);
    room->hasCaption = true;
  }
  room->width = GameFile_I32(entry + kRoomEntryWidth);
  room->height = GameFile_I32(entry + kRoomEntryHeight);
  room->speed = GameFile_I32(entry + kRoomEntrySpeed);
  room->persistent = GameFile_I32(entry + kRoomEntryPersistent) != 0;
  room->creationCode = RoomLoad_Code(GameFile_I32(entry + kRoomEntryCreationCode));
  const uint32_t flags = GameFile_U32(entry + kRoomEntryFlags);
  room->viewsEnabled = (flags & 1u) != 0;
  room->clearViewBackground = (flags & 2u) != 0;
  // This bit is inverted, unlike the two above. Low bits of 5 turn views on, leave
  // clearViewBackground off and, because bit 4 is set, turn clearDisplayBuffer off.
  room->clearDisplayBuffer = (flags & 4u) == 0;
  const int32_t version = static_cast<int16_t>(flags >> 16);
  // Below this bytecode version the physics fields are not read, and the room keeps the values it
  // was constructed with.
  if (g_GameHeader.bytecodeVersion >= 6) {
    room->physicsEnabled = GameFile_I32(entry + kRoomEntryPhysics) != 0;
    const float gravityX = GameFile_F32(entry + kRoomEntryGravityX);
    const float gravityY = GameFile_F32(entry + kRoomEntryGravityY);
    // Gravity loses its fraction before it reaches the world: 9.8 is stored and applied as 9.
    room->gravityX = RoomLoad_Truncate(gravityX);
    room->gravityY = RoomLoad_Truncate(gravityY);
    room->pixelsToMetres = GameFile_F32(entry + kRoomEntryPixelsToMetres);
    // An unusable scale is reported and no world is made, yet physicsEnabled stays true. Whether a
    // world exists must be told from the pointer, not from the flag.
    if (room->physicsEnabled && !CPhysicsWorld::ScaleUsable(room->pixelsToMetres)) {
      // Every pixel position divides by the scale: a world with this one would only make NaNs.
      Error_Show(kPhysicsScaleRefused, static_cast<double>(room->pixelsToMetres));
    } else if (room->physicsEnabled) {
      room->physicsWorld = std::make_unique<CPhysicsWorld>(room->pixelsToMetres, RoomLoad_Truncate(g_GameHeader.frameRate));
      room->physicsWorld->SetGravity(static_cast<float>(room->gravityX), static_cast<float>(room->gravityY));
    }
  }
  // Any count but zero is reported; the records behind it are not read.
  if (GameFile_U32(image + GameFile_U32(entry + kRoomEntryBackgrounds)) != 0) Error_Show("Background found");
  const uint8_t* views = image + GameFile_U32(entry + kRoomEntryViews);
  // Only eight views exist: a longer list fills them and no more.
  const uint32_t viewCount = std::min<uint32_t>(GameFile_U32(views), kRoomViewCount);
  for (uint32_t k = 0; k < viewCount; ++k) {
    const uint8_t* r = image + GameFile_U32(views + 4 + 4 * static_cast<size_t>(k));
    CView& v = room->views[k];
    v.visible = GameFile_I32(r + 0) != 0;
    v.xview = static_cast<float>(GameFile_I32(r + 4));
    v.yview = static_cast<float>(GameFile_I32(r + 8));
    v.wview = static_cast<float>(GameFile_I32(r + 12));
    v.hview = static_cast<float>(GameFile_I32(r + 16));
    v.xport = GameFile_I32(r + 20);
    v.yport = GameFile_I32(r + 24);
    v.wport = GameFile_I32(r + 28);
    v.hport = GameFile_I32(r + 32);
    v.angle = 0.0f;
    v.hborder = GameFile_I32(r + 36);
    v.vborder = GameFile_I32(r + 40);
    v.hspeed = GameFile_I32(r + 44);
    v.vspeed = GameFile_I32(r + 48);
    v.object = GameFile_I32(r + 52);
    // The camera gets the stored integers, not the floats kept in the view. Here the speeds (44,
    // 48) come before the borders (36, 40), the reverse of the file's order, so the positions must
    // not be sorted.
    const RoomViewRecord record{GameFile_I32(r + 4),  GameFile_I32(r + 8),  GameFile_I32(r + 12),
                                GameFile_I32(r + 16), GameFile_I32(r + 44), GameFile_I32(r + 48),
                                GameFile_I32(r + 36), GameFile_I32(r + 40), GameFile_I32(r + 52)};
    // Every view read gets its own camera, visible or not, and the view keeps just the camera's
    // id.
    v.camera = CCameraManager::CreateFromView(record)->id;
  }
  const uint8_t* list = image + GameFile_U32(entry + kRoomEntryInstances);
  const uint32_t count = GameFile_U32(list);
  // A room without instances gets no record list at all, so records must be tested before use.
  if (count != 0) {
    room->records = std::make_shared<RoomInstanceRecords>();
    room->records->reserve(count);
  }
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* r = image + GameFile_U32(list + 4 + 4 * static_cast<size_t>(k));
    RoomInstanceDefinition inst;
    inst.x = static_cast<float>(GameFile_I32(r + 0));
    inst.y = static_cast<float>(GameFile_I32(r + 4));
    inst.objectIndex = GameFile_I32(r + 8);
    inst.id = GameFile_I32(r + 12);
    // A header that counts fewer ids than the rooms use must not let run-time ids repeat them.
    Instance_NoteIdInUse(inst.id);
    inst.creationCode = RoomLoad_Code(GameFile_I32(r + 16));
    inst.xscale = GameFile_F32(r + 20);
    inst.yscale = GameFile_F32(r + 24);
    inst.imageSpeed = GameFile_F32(r + 28);
    inst.imageIndex = GameFile_I32(r + 32);
    inst.colour = GameFile_U32(r + 36);
    inst.angle = GameFile_F32(r + 40);
    inst.preCreateCode = RoomLoad_Code(GameFile_I32(r + 44));
    room->records->push_back(inst);
  }
  // As with backgrounds, a list that is not empty is reported and its contents are ignored.
  if (GameFile_U32(image + GameFile_U32(entry + kRoomEntryTiles)) != 0) Error_Show("Room tiles found\n");
  if (version >= 4) {
    const uint8_t* order = image + GameFile_U32(entry + kRoomEntryCreationOrder);
    const uint32_t n = GameFile_U32(order);
    room->creationOrder.reserve(n);
    // The ids are copied in stored order and are not compared with the instance records above.
    for (uint32_t k = 0; k < n; ++k) room->creationOrder.push_back(GameFile_I32(order + 4 + 4 * static_cast<size_t>(k)));
  }
  // Older rooms end here, so Room_BuildLayersFromData and the layer manager's Init inside it do
  // not run for them.
  if (version < 2) return room;
  // A layer offset of 0 may be passed on: the function then runs Init and returns.
  Room_BuildLayersFromData(room, image, imageSize, GameFile_U32(entry + kRoomEntryLayers));
  if (version >= 3) {
    const uint32_t sequences = GameFile_U32(entry + kRoomEntrySequences);
    // Offset 0 becomes a null pointer instead of the start of the image, so the manager is called
    // even for a room without a sequence list.
    CSequenceManager::AddRoomSequences(room, sequences != 0 ? image + sequences : nullptr);
  }
  return room;
}

// Fits Room_Load to the reader signature: the payload size is dropped, and the image size comes
// from the load state.
void Room_ChunkReader(uint8_t* payload, uint32_t, uint8_t* image) {
  Room_Load(payload, image, LoadGame_State().imageSize);
}

}  // namespace

// One damaged entry refuses the whole chunk, with the reason for the first fault found in why.
bool Room_CheckChunk(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  if (chunk.size < 4) return RoomCheck_Fail(why, "ROOM: payload of %u bytes holds no count", chunk.size);
  const uint32_t count = GameFile_U32(file.image + chunk.offset);
  // Dividing the space avoids the overflow that count * 4 could have. A 12-byte payload has room
  // for (12 - 4) / 4 = 2 offsets, so a count of 3 is refused.
  if (count > (chunk.size - 4) / 4)
    return RoomCheck_Fail(why, "ROOM: list of %u rooms runs past the chunk's %u bytes", count, chunk.size);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(file.image + chunk.offset + 4 + 4 * static_cast<uint64_t>(i));
    // Offset 0 is an empty room slot, not an error; Room_Load keeps its place.
    if (at != 0 && !RoomCheck_Entry(file, at, i, why)) return false;
  }
  return true;
}

// Replaces all room templates with those of the given image. The old ones are freed and the new
// image is set before any entry is read. It has no failure path of its own and returns true, so
// the chunk must have passed Room_CheckChunk first.
bool Room_Load(const uint8_t* payload, const uint8_t* image, uint32_t imageSize) {
  Room_FreeTemplates();
  Room_SetFileImage(image, imageSize);
  const uint32_t count = GameFile_U32(payload);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(payload + 4 + 4 * static_cast<size_t>(i));
    if (at == 0) {
      // An empty slot is still added, so that later rooms keep the index they have in the file's
      // list.
      Room_AddTemplate(nullptr, nullptr);
      continue;
    }
    CRoom* room = RoomLoad_Entry(image + at, image, imageSize);
    Room_AddTemplate(room, reinterpret_cast<const char*>(image + GameFile_U32(image + at + kRoomEntryName)));
  }
  // The view cameras made here belong to the templates: room ends never reuse or free them.
  CCameraManager::SetFirstRuntimeSlotToCached();
  return true;
}

// Registers both halves under the same tag. The reader follows offsets without testing them, so it
// must not be registered without the checker.
void Room_RegisterChunkReaders() {
  ChunkDispatch_AddChecker(GameFile_Tag("ROOM"), Room_CheckChunk);
  ChunkDispatch_AddReader(GameFile_Tag("ROOM"), kChunkPass2, Room_ChunkReader);
}

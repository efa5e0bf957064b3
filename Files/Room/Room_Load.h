// Room_Load: the reader of the game file's room chunk ("ROOM"), which fills the room table's
// templates (Room.h) from the file: per entry the name, caption, size, speed, persistence, flags,
// creation code, physics settings (and the room's physics world), views (each with a camera),
// instance records, creation order, layers with every element record, and the sequence list,
// which the sequence manager places. The image is left as it is: instance records are copied,
// not patched in place; texts and run-length tile cells are used in place.
//
// Owns: the chunk's layout and its checker.
// Does not: make live rooms (the room flow does from the templates).
// Threads: main thread, during start-up.
//
// Invariant: the checker has vouched for every offset, list, record, text and run-length stream
// the reader follows; a chunk that fails it is refused with a message before any reader runs.
#pragma once

#include <cstdint>
#include <string>

#include "Files/Run/GameFile.h"

// Room entry layout: offsets from the entry's start.
constexpr uint32_t kRoomEntryName = 0;
constexpr uint32_t kRoomEntryCaption = 4;
constexpr uint32_t kRoomEntryWidth = 8;
constexpr uint32_t kRoomEntryHeight = 12;
constexpr uint32_t kRoomEntrySpeed = 16;
constexpr uint32_t kRoomEntryPersistent = 20;
constexpr uint32_t kRoomEntryCreationCode = 32;
constexpr uint32_t kRoomEntryFlags = 36;
constexpr uint32_t kRoomEntryBackgrounds = 40;
constexpr uint32_t kRoomEntryViews = 44;
constexpr uint32_t kRoomEntryInstances = 48;
constexpr uint32_t kRoomEntryTiles = 52;
constexpr uint32_t kRoomEntryCreationOrder = 56;
constexpr uint32_t kRoomEntryPhysics = 60;
constexpr uint32_t kRoomEntryGravityX = 80;
constexpr uint32_t kRoomEntryGravityY = 84;
constexpr uint32_t kRoomEntryPixelsToMetres = 88;
constexpr uint32_t kRoomEntryLayers = 92;
constexpr uint32_t kRoomEntrySequences = 96;
constexpr uint32_t kRoomEntryBytes = 100;        // the fixed part, up to the sequences offset

// Instance record layout.
constexpr uint32_t kRoomInstanceBytes = 48;
constexpr uint32_t kRoomViewBytes = 56;
// Layer record: fixed part before the effect properties, and the property size.
constexpr uint32_t kRoomLayerBytes = 48;
constexpr uint32_t kRoomEffectPropertyBytes = 12;
// Asset records of a layer.
constexpr uint32_t kRoomLegacyTileBytes = 48;
constexpr uint32_t kRoomSpriteBytes = 44;
constexpr uint32_t kRoomSequenceBytes = 44;
constexpr uint32_t kRoomParticleBytes = 36;
constexpr uint32_t kRoomTextBytes = 80;

// Vouches for the chunk: every offset, count, record and text that the reader follows lies inside
// the image, and every run-length cell stream yields its cells before the image ends.
bool Room_CheckChunk(const GameFileView& file, const GameFileChunk& chunk, std::string* why);

// Replaces the room definitions (and the room order) by the chunk's rooms: entry i becomes room
// index i, an entry offset of 0 leaves index i without a room.
bool Room_Load(const uint8_t* payload, const uint8_t* image, uint32_t imageSize);

class CRoom;
// Builds a room's layers from its layer list (absent: none).
void Room_BuildLayersFromData(CRoom* room, const uint8_t* image, uint32_t imageSize, uint32_t list);

// Registers the checker and the pass-2 reader with the chunk dispatch.
void Room_RegisterChunkReaders();

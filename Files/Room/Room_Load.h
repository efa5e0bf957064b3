// Room_Load: the reader of the game file's room chunk ("ROOM"), which fills the room definitions
// (Room.h) from the file.
//
// LEAST FORM that the rooms work extends. Read now: per entry the name, width, height, speed,
// persistent flag, the room's creation code id and the instance records (position, object, id,
// scale, image speed and index, colour with alpha, angle, creation and pre-creation code ids).
// Skipped without being followed: the caption, the flags word, backgrounds, views, tiles, the
// creation order list, physics, layers and sequences. Their offsets are not dereferenced, so they
// are not checked either; whoever reads them later adds their checks to Room_CheckChunk.
// The image is left as it is: instance records are copied, not patched in place.
//
// Owns: the chunk's layout and its checker.
// Does not: make live rooms (the room flow does from the definitions).
// Threads: main thread, during start-up.
//
// Invariant: the checker has vouched for every offset, list and string the reader follows; a
// chunk that fails it is refused with a message before any reader of the file runs.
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
constexpr uint32_t kRoomEntryInstances = 48;
constexpr uint32_t kRoomEntryBytes = 100;        // the fixed part, up to the sequences offset

// Instance record layout.
constexpr uint32_t kRoomInstanceBytes = 48;

// Vouches for the chunk: the entry list, each entry's fixed part and name, and each instance list
// and record lie inside the image.
bool Room_CheckChunk(const GameFileView& file, const GameFileChunk& chunk, std::string* why);

// Replaces the room definitions (and the room order) by the chunk's rooms: entry i becomes room
// index i, an entry offset of 0 leaves index i without a room.
bool Room_Load(const uint8_t* payload, const uint8_t* image);

// Registers the checker and the pass-2 reader with the chunk dispatch.
void Room_RegisterChunkReaders();

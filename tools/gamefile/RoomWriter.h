// RoomWriter: writes the rooms chunk ("ROOM"): the room list (empty slots write offset 0), each
// entry's fixed fields, its view records, instance records, creation order and layer records with
// their effect properties, element records and run-length tile cells. Backgrounds, tiles and
// sequences are written as empty lists; physics as off. Every list is written whatever the format
// version says, so a test can show that an older version leaves it unread.
//
// Owns: the room description below and its layout; nothing else.
// Threads: none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/gamefile/GameFileWriter.h"

namespace gamefile {

struct RoomInstanceRecord {
  int32_t x = 0;
  int32_t y = 0;
  int32_t objectIndex = 0;   // negative: the record makes no instance
  int32_t id = 100000;
  int32_t creationCode = -1;
  float xscale = 1.0f;
  float yscale = 1.0f;
  float imageSpeed = 1.0f;
  int32_t imageIndex = 0;
  uint32_t colour = 0xFFFFFFFFu;  // blend colour in the low 24 bits, alpha in the top byte
  float angle = 0.0f;
  int32_t preCreateCode = -1;
};

struct RoomViewRecord {
  bool visible = true;
  int32_t viewX = 0, viewY = 0, viewWidth = 640, viewHeight = 480;
  int32_t portX = 0, portY = 0, portWidth = 640, portHeight = 480;
  int32_t borderX = 32, borderY = 32;
  int32_t speedX = -1, speedY = -1;
  int32_t follow = -1;  // object index or instance id, -1 none
};

struct RoomEffectProperty {
  int32_t type = 0;  // 0 number, 1 colour, 2 text
  std::optional<std::string> name;
  std::optional<std::string> value;  // empty optional writes offset 0
};

struct RoomBackgroundRecord {
  bool visible = true, foreground = false;
  int32_t sprite = -1;
  bool htiled = false, vtiled = false, stretch = false;
  uint32_t colour = 0xFFFFFFFFu;
  float imageIndex = 0.0f, imageSpeed = 1.0f;
  int32_t speedType = 0;
};

struct RoomLegacyTileRecord {
  int32_t x = 0, y = 0, sprite = 0, xo = 0, yo = 0, width = 16, height = 16;
  float xscale = 1.0f, yscale = 1.0f;
  uint32_t colour = 0xFFFFFFFFu;
};

struct RoomSpriteRecord {
  std::optional<std::string> name;
  int32_t sprite = 0, x = 0, y = 0;
  float xscale = 1.0f, yscale = 1.0f;
  uint32_t colour = 0xFFFFFFFFu;
  float imageSpeed = 1.0f;
  int32_t speedType = 0;
  float imageIndex = 0.0f, angle = 0.0f;
};

struct RoomSequenceRecord {
  std::optional<std::string> name;
  int32_t sequence = 0, x = 0, y = 0;
  float xscale = 1.0f, yscale = 1.0f;
  uint32_t colour = 0xFFFFFFFFu;
  float imageSpeed = 1.0f;
  int32_t speedType = 0;
  float headPosition = 0.0f, angle = 0.0f;
};

struct RoomParticleRecord {
  std::optional<std::string> name;
  int32_t instanceId = 0, system = -1, x = 0, y = 0;
  float xscale = 1.0f, yscale = 1.0f;
  uint32_t colour = 0xFFFFFFFFu;
  float angle = 0.0f;
};

struct RoomTextRecord {
  std::optional<std::string> name;
  int32_t x = 0, y = 0, font = -1;
  float xscale = 1.0f, yscale = 1.0f, angle = 0.0f;
  uint32_t colour = 0xFFFFFFFFu;
  float xorigin = 0.0f, yorigin = 0.0f;
  std::optional<std::string> text;
  uint32_t alignment = 0;
  float charSpacing = 0.0f, lineSpacing = 0.0f, paragraphSpacing = 0.0f;
  float frameWidth = 0.0f, frameHeight = 0.0f;
  bool wrap = false;
  int32_t wrapMode = 0, origin = 0;
};

// Each kind of asset record; an empty optional writes offset 0 ("no list").
struct RoomAssetLists {
  std::optional<std::vector<RoomLegacyTileRecord>> legacyTiles;
  std::optional<std::vector<RoomSpriteRecord>> sprites;
  std::optional<std::vector<RoomSequenceRecord>> sequences;
  std::optional<std::vector<RoomParticleRecord>> particles;
  std::optional<std::vector<RoomTextRecord>> texts;
};

constexpr int32_t kRoomLayerBackground = 1;
constexpr int32_t kRoomLayerInstances = 2;
constexpr int32_t kRoomLayerAssets = 3;
constexpr int32_t kRoomLayerTiles = 4;
constexpr int32_t kRoomLayerEffect = 6;

struct RoomLayerRecord {
  std::optional<std::string> name;
  int32_t id = 0;
  int32_t dataType = kRoomLayerInstances;  // the data written below is the one of this type
  int32_t depth = 0;
  float xoffset = 0.0f, yoffset = 0.0f, hspeed = 0.0f, vspeed = 0.0f;
  bool visible = true;
  bool effectEnabled = false;
  std::optional<std::string> effectType;  // empty: offset 0, no effect
  std::vector<RoomEffectProperty> properties;
  RoomBackgroundRecord background;   // type 1
  std::vector<int32_t> instanceIds;  // type 2
  RoomAssetLists assets;             // type 3
  int32_t tileset = 0;               // type 4: tileset, size in cells, run-length cell bytes
  int32_t tilesWide = 0, tilesHigh = 0;
  std::vector<uint8_t> cellRuns;
};

// Run-length form of tile words: runs of equal words as repeats (up to 128), others as copies (up
// to 127 words).
std::vector<uint8_t> EncodeTileRuns(const std::vector<uint32_t>& cells);

struct RoomEntry {
  std::string name;
  std::optional<std::string> caption;  // empty optional writes offset 0 ("no caption")
  int32_t width = 640;
  int32_t height = 480;
  int32_t speed = 30;
  bool persistent = false;
  int32_t creationCode = -1;
  bool viewsEnabled = false;
  bool clearViewBackground = true;
  bool clearDisplayBuffer = true;
  int16_t formatVersion = 4;
  std::vector<RoomViewRecord> views;
  std::vector<RoomInstanceRecord> instances;
  std::optional<std::vector<int32_t>> creationOrder;  // empty optional: the instances' ids in order
  std::vector<RoomLayerRecord> layers;
  // A physics world with these settings when set (read from bytecode version 6 on).
  bool physics = false;
  float gravityX = 0.0f;
  float gravityY = 0.0f;
  float pixelsToMetres = 0.0f;
  std::vector<int32_t> sequences;  // the sequence list (format 3 and up)
};

// Adds the ROOM chunk; slot i of the list defines room index i, an empty slot none.
Chunk& WriteROOM(GameFileWriter& writer, const std::vector<std::optional<RoomEntry>>& rooms);

}  // namespace gamefile

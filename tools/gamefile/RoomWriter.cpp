// RoomWriter: the ROOM chunk layout (see the header).
#include "tools/gamefile/RoomWriter.h"

namespace gamefile {

namespace {

// Serialises room descriptions into one chunk as nested records that find each other by offset.
// WriteROOM reserves a slot per room, then writes each room's fixed fields with placeholder words
// for its lists, and fills a placeholder as soon as its list is about to be written. The helpers
// repeat that pattern one level down for views, instances, layers and a layer's assets. Tile cells
// reach the chunk already run-length encoded, so a caller runs EncodeTileRuns first and stores the
// result in the layer record. Nothing is shared between calls except the chunk being appended to.
constexpr uint32_t kUnreadGapBytes = 16;   // between the physics flag and the gravity
// A repeat header keeps its length minus one in seven bits, which allows 128. A copy header keeps
// the length itself with bit 7 clear, so it stops at 127.
constexpr size_t kMaxRepeatRun = 128;
constexpr size_t kMaxCopyRun = 127;

void RoomWrite_Text(Chunk& c, const std::optional<std::string>& text) {
  if (text.has_value()) c.String(*text); else c.U32(0);
}

// A list of records, each written by `write` where its offset points.
template <typename T, typename F>
void RoomWrite_List(Chunk& c, const std::vector<T>& items, F write) {
  // The offset slots come before the records because a record's size varies with its contents.
  // Each slot is filled just before its record is written, so Here() must be taken before `write`
  // adds anything.
  const std::vector<uint32_t> slots = c.ReserveList(static_cast<uint32_t>(items.size()));
  for (size_t k = 0; k < items.size(); ++k) {
    c.SetRef(slots[k], c.Here());
    write(items[k]);
  }
}

// An asset list at the placeholder `at`, or offset 0 when absent.
template <typename T, typename F>
void RoomWrite_AssetList(Chunk& c, uint32_t at, const std::optional<std::vector<T>>& items, F write) {
  // Absent and empty differ: an absent list leaves offset 0, while a present but empty vector gets
  // a real offset to a list of count zero.
  if (!items.has_value()) {
    c.SetU32(at, 0);
    return;
  }
  c.SetRef(at, c.Here());
  RoomWrite_List(c, *items, write);
}

void RoomWrite_Assets(Chunk& c, const RoomAssetLists& a) {
  // All five offsets are reserved before any list is written, which keeps them adjacent at the
  // start of the layer's data. The order is fixed: legacy tiles, sprites, sequences, particles,
  // texts.
  uint32_t lists[5];
  for (uint32_t& l : lists) l = c.Reserve32();
  RoomWrite_AssetList(c, lists[0], a.legacyTiles, [&](const RoomLegacyTileRecord& t) {
    // The two zero words hold places between the height and the scale that the record has no
    // fields for; dropping them would shift the scale and colour.
    c.I32(t.x).I32(t.y).I32(t.sprite).I32(t.xo).I32(t.yo).I32(t.width).I32(t.height).U32(0).U32(0);
    c.F32(t.xscale).F32(t.yscale).U32(t.colour);
  });
  RoomWrite_AssetList(c, lists[1], a.sprites, [&](const RoomSpriteRecord& s) {
    RoomWrite_Text(c, s.name);
    c.I32(s.sprite).I32(s.x).I32(s.y).F32(s.xscale).F32(s.yscale).U32(s.colour).F32(s.imageSpeed);
    c.I32(s.speedType).F32(s.imageIndex).F32(s.angle);
  });
  RoomWrite_AssetList(c, lists[2], a.sequences, [&](const RoomSequenceRecord& s) {
    RoomWrite_Text(c, s.name);
    c.I32(s.sequence).I32(s.x).I32(s.y).F32(s.xscale).F32(s.yscale).U32(s.colour).F32(s.imageSpeed);
    c.I32(s.speedType).F32(s.headPosition).F32(s.angle);
  });
  RoomWrite_AssetList(c, lists[3], a.particles, [&](const RoomParticleRecord& p) {
    RoomWrite_Text(c, p.name);
    c.I32(p.instanceId).I32(p.system).I32(p.x).I32(p.y).F32(p.xscale).F32(p.yscale).U32(p.colour);
    c.F32(p.angle);
  });
  RoomWrite_AssetList(c, lists[4], a.texts, [&](const RoomTextRecord& t) {
    RoomWrite_Text(c, t.name);
    c.I32(t.x).I32(t.y).I32(t.font).F32(t.xscale).F32(t.yscale).F32(t.angle).U32(t.colour);
    c.F32(t.xorigin).F32(t.yorigin);
    RoomWrite_Text(c, t.text);
    c.U32(t.alignment).F32(t.charSpacing).F32(t.lineSpacing).F32(t.paragraphSpacing);
    c.F32(t.frameWidth).F32(t.frameHeight).U32(t.wrap ? 1 : 0).I32(t.wrapMode).I32(t.origin);
  });
}

// Writes the header and effect properties common to all layers, then the data that dataType
// selects. Fields belonging to another type are ignored, even when filled in.
void RoomWrite_Layer(Chunk& c, const RoomLayerRecord& l) {
  RoomWrite_Text(c, l.name);
  c.I32(l.id).I32(l.dataType).I32(l.depth);
  c.F32(l.xoffset).F32(l.yoffset).F32(l.hspeed).F32(l.vspeed);
  c.U32(l.visible ? 1 : 0).U32(l.effectEnabled ? 1 : 0);
  RoomWrite_Text(c, l.effectType);
  c.U32(static_cast<uint32_t>(l.properties.size()));
  for (const RoomEffectProperty& p : l.properties) {
    c.I32(p.type);
    RoomWrite_Text(c, p.name);
    RoomWrite_Text(c, p.value);
  }
  // A type without a case, such as kRoomLayerEffect, ends after its properties.
  switch (l.dataType) {
    case kRoomLayerBackground: {
      const RoomBackgroundRecord& b = l.background;
      c.U32(b.visible ? 1 : 0).U32(b.foreground ? 1 : 0).I32(b.sprite);
      c.U32(b.htiled ? 1 : 0).U32(b.vtiled ? 1 : 0).U32(b.stretch ? 1 : 0).U32(b.colour);
      c.F32(b.imageIndex).F32(b.imageSpeed).I32(b.speedType);
      break;
    }
    case kRoomLayerInstances:
      c.U32(static_cast<uint32_t>(l.instanceIds.size()));
      for (int32_t id : l.instanceIds) c.I32(id);
      break;
    case kRoomLayerAssets:
      RoomWrite_Assets(c, l.assets);
      break;
    case kRoomLayerTiles:
      // No byte length is stored for the cells, and the size in cells is not checked against
      // cellRuns, so the caller must keep the two in step.
      c.I32(l.tileset).I32(l.tilesWide).I32(l.tilesHigh);
      if (!l.cellRuns.empty()) c.Raw(l.cellRuns.data(), l.cellRuns.size());
      while (c.Size() % 4 != 0) c.U8(0);  // the records after it stay word-aligned
      break;
    default:
      break;
  }
}

// A view is always 14 words, hidden or not.
void RoomWrite_View(Chunk& c, const RoomViewRecord& v) {
  c.U32(v.visible ? 1 : 0).I32(v.viewX).I32(v.viewY).I32(v.viewWidth).I32(v.viewHeight);
  c.I32(v.portX).I32(v.portY).I32(v.portWidth).I32(v.portHeight);
  c.I32(v.borderX).I32(v.borderY).I32(v.speedX).I32(v.speedY).I32(v.follow);
}

}  // namespace

std::vector<uint8_t> EncodeTileRuns(const std::vector<uint32_t>& cells) {
  std::vector<uint8_t> out;
  // Appends a word low byte first, whatever the host's byte order.
  auto word = [&out](uint32_t w) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(w >> (8 * b)));
  };
  size_t i = 0;
  // Each pass emits one run and moves past it. For cells 5 5 5 7 8 8 the headers are 0x82 (repeat
  // 3), 0x01 (copy 1) and 0x81 (repeat 2), each followed by its words: 15 bytes in all.
  while (i < cells.size()) {
    size_t same = 1;
    while (i + same < cells.size() && same < kMaxRepeatRun && cells[i + same] == cells[i]) ++same;
    if (same > 1) {
      // Here same is 2 to 128, so the header is 0x81 to 0xFF. With 129 equal cells, the last one
      // falls to a copy run of one.
      out.push_back(static_cast<uint8_t>(0x80 | (same - 1)));
      word(cells[i]);
      i += same;
      continue;
    }
    // Copy words up to the next pair of equal ones.
    size_t n = 1;
    // Stopping before a pair leaves it to the next pass as a repeat. The last cell has no
    // neighbour to compare with, so it joins the copy if there is room.
    while (i + n < cells.size() && n < kMaxCopyRun &&
           !(i + n + 1 < cells.size() && cells[i + n] == cells[i + n + 1]))
      ++n;
    out.push_back(static_cast<uint8_t>(n));
    for (size_t k = 0; k < n; ++k) word(cells[i + k]);
    i += n;
  }
  return out;
}

Chunk& WriteROOM(GameFileWriter& writer, const std::vector<std::optional<RoomEntry>>& rooms) {
  Chunk& c = writer.AddChunk("ROOM");
  const std::vector<uint32_t> slots = c.ReserveList(static_cast<uint32_t>(rooms.size()));
  for (size_t i = 0; i < rooms.size(); ++i) {
    if (!rooms[i].has_value()) {
      // The slot is kept because a room's index is its position in the list; skipping it would
      // renumber the rooms after it.
      c.SetU32(slots[i], 0);
      continue;
    }
    const RoomEntry& r = *rooms[i];
    c.SetRef(slots[i], c.Here());
    c.String(r.name);
    if (r.caption.has_value()) c.String(*r.caption); else c.U32(0);
    c.I32(r.width).I32(r.height).I32(r.speed).U32(r.persistent ? 1 : 0);
    c.U32(0).U32(0);  // not read
    c.I32(r.creationCode);
    // Bit 2 is inverted: it is set when the display buffer is not cleared. With the default fields
    // the word is 0x00040002, format 4 in the top half and only the view background bit below.
    const uint32_t flags = (r.viewsEnabled ? 1u : 0u) | (r.clearViewBackground ? 2u : 0u) |
                           (r.clearDisplayBuffer ? 0u : 4u) |
                           (static_cast<uint32_t>(static_cast<uint16_t>(r.formatVersion)) << 16);
    c.U32(flags);
    // The order of these reservations is the order of the words in the entry. The lists themselves
    // may follow in another order, since each is reached by its offset.
    const uint32_t backgrounds = c.Reserve32();
    const uint32_t views = c.Reserve32();
    const uint32_t instances = c.Reserve32();
    const uint32_t tiles = c.Reserve32();
    const uint32_t creationOrder = c.Reserve32();
    c.U32(r.physics ? 1 : 0);
    c.Zeros(kUnreadGapBytes);
    // Written even with physics off, so the layer and sequence offsets keep their place.
    c.F32(r.gravityX).F32(r.gravityY).F32(r.pixelsToMetres);
    const uint32_t layers = c.Reserve32();
    const uint32_t sequences = c.Reserve32();
    // These two point at a count of zero of their own rather than holding offset 0.
    for (uint32_t list : {backgrounds, tiles}) {
      c.SetRef(list, c.Here());
      c.U32(0);
    }
    c.SetRef(sequences, c.Here());
    c.U32(static_cast<uint32_t>(r.sequences.size()));
    for (int32_t index : r.sequences) c.I32(index);
    c.SetRef(views, c.Here());
    RoomWrite_List(c, r.views, [&](const RoomViewRecord& v) { RoomWrite_View(c, v); });
    c.SetRef(instances, c.Here());
    RoomWrite_List(c, r.instances, [&](const RoomInstanceRecord& n) {
      c.I32(n.x).I32(n.y).I32(n.objectIndex).I32(n.id).I32(n.creationCode);
      c.F32(n.xscale).F32(n.yscale).F32(n.imageSpeed).I32(n.imageIndex).U32(n.colour).F32(n.angle);
      c.I32(n.preCreateCode);
    });
    c.SetRef(creationOrder, c.Here());
    // A creation order that is set but empty writes count zero; only an unset one falls back to
    // the instances' ids.
    if (r.creationOrder.has_value()) {
      c.U32(static_cast<uint32_t>(r.creationOrder->size()));
      for (int32_t id : *r.creationOrder) c.I32(id);
    } else {
      c.U32(static_cast<uint32_t>(r.instances.size()));
      for (const RoomInstanceRecord& n : r.instances) c.I32(n.id);
    }
    c.SetRef(layers, c.Here());
    RoomWrite_List(c, r.layers, [&](const RoomLayerRecord& l) { RoomWrite_Layer(c, l); });
  }
  return c;
}

}  // namespace gamefile

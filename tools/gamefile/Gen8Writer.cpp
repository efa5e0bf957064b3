// Gen8Writer: the header chunk's layout by bytecode version (see the header).
#include "tools/gamefile/Gen8Writer.h"

namespace gamefile {

namespace {

// Writes the game header as one run of fields in a fixed order, with version thresholds deciding
// which of them are present. Name takes one word whether or not there is a text, so an absent name
// does not shift the fields behind it. Rooms stores a count and then the values inline, which
// makes the room list the part of variable length.
void Name(Chunk& chunk, const std::optional<std::string>& text) {
  if (text) {
    chunk.String(*text);
  } else {
    chunk.U32(0);
  }
}

void Rooms(Chunk& chunk, const std::vector<int32_t>& rooms) {
  chunk.U32(static_cast<uint32_t>(rooms.size()));
  for (int32_t room : rooms) chunk.I32(room);
}

}  // namespace

Chunk& WriteGEN8(GameFileWriter& writer, const Gen8Header& h, const char* tag) {
  Chunk& c = writer.AddChunk(tag);
  c.U8(h.debuggerOff).U8(h.version).U16(0);
  Name(c, h.fileName);
  Name(c, h.configName);
  c.I32(h.firstInstanceId).I32(h.secondIdCounter).I32(h.gameId);
  for (uint32_t w : h.keptWords) c.U32(w);
  Name(c, h.projectName);                                   // 0x28
  if (h.version < 8) {
    Rooms(c, h.rooms);                                      // 0x2C
    return c;
  }
  c.Zeros(16);                                              // 0x2C, not read
  c.I32(h.windowWidth).I32(h.windowHeight).U32(h.infoFlags).U32(h.word48);
  c.Raw(h.bytes4C, sizeof h.bytes4C).U64(h.word5C);        // through 0x63
  if (h.version >= 10) Name(c, h.displayName);              // 0x64
  if (h.version >= 11) c.U64(h.unused68);                   // 0x68
  if (h.version >= 12) c.U64(h.functionMask);               // 0x70
  if (h.version >= 13) c.U32(h.unused78);                   // 0x78
  if (h.version >= 14) c.U32(h.unused7C);                   // 0x7C
  // The list starts where the versioned fields end: at 0x64 for version 8, 0x68 for version 10 and
  // 0x80 from version 14 on.
  Rooms(c, h.rooms);
  if (h.version >= 14) {
    c.U64(h.identityCheck);
    for (uint64_t candidate : h.identityCandidates) c.U64(candidate);
    c.F32(h.frameRate);
  }
  return c;
}

}  // namespace gamefile

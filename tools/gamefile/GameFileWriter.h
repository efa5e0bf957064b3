// GameFileWriter: builds a game data file in memory: the chunk container, the string pool of the
// STRG chunk, and absolute offsets between records, fixed up once the layout is known.
//
// Owns: the chunks in the order they were added, the pooled strings, the pending offset fix-ups.
// Does not: know any chunk's payload beyond the string list; each chunk's writer (Gen8Writer and
// those that follow) lays out its own records with the Chunk calls below.
// Threads: none; one writer per thread.
//
// Building happens in two steps. While chunks are written, every offset that depends on the final
// layout (a string, a record in this or another chunk) is a placeholder word with a fix-up. Build
// places the chunks one after another after the 8-byte container header, lays the string pool out
// in the STRG chunk, and then writes every placeholder.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace gamefile {

// A place inside a chunk's payload; Build turns it into an absolute offset.
struct Label {
  int chunk = -1;
  uint32_t at = 0;
};

class Chunk {
 public:
  Chunk(int index, uint32_t tag) : index_(index), tag_(tag) {}

  uint32_t Tag() const { return tag_; }
  uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  Chunk& U8(uint8_t v);
  Chunk& U16(uint16_t v);
  Chunk& U32(uint32_t v);
  Chunk& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  Chunk& U64(uint64_t v);
  Chunk& F32(float v);
  Chunk& Raw(const void* data, size_t size);
  Chunk& Zeros(size_t count);

  // A u32 holding the absolute offset of the pooled text's first character.
  Chunk& String(std::string_view text);
  // A u32 holding the absolute offset of a place; an empty label writes 0 ("none").
  Chunk& Ref(Label place);

  Label Here() const { return Label{index_, Size()}; }

  // A u32 placeholder to be set later (a count or an offset not known yet); returns its position.
  uint32_t Reserve32();
  // The list shape most chunks open with: a u32 count, then `count` placeholders for the offsets
  // of their records. Returns the placeholders' positions, to be set with SetRef.
  std::vector<uint32_t> ReserveList(uint32_t count);
  void SetU32(uint32_t at, uint32_t v);
  void SetRef(uint32_t at, Label place);
  void SetString(uint32_t at, std::string_view text);

 private:
  friend class GameFileWriter;
  struct Fixup {
    uint32_t at;
    Label place;        // used when text is empty and isString is false
    bool isString;
    std::string text;
  };

  int index_;
  uint32_t tag_;
  std::vector<uint8_t> bytes_;
  std::vector<Fixup> fixups_;
};

class GameFileWriter {
 public:
  // Adds a chunk with a four-letter tag after those already added.
  Chunk& AddChunk(std::string_view tag);
  // Places the STRG chunk here. Without a call, a file that uses strings gets it at the end.
  void AddStringChunk();

  // Writes the file: container tag "FORM", container size, the chunks in order.
  std::vector<uint8_t> Build();

  // After Build: where a chunk's payload starts, and where a pooled text's first character stands.
  uint32_t PayloadOffset(const Chunk& chunk) const;
  uint32_t StringOffset(std::string_view text) const;
  // After Build: where the chunk header of the chunk with this tag starts (the first one).
  uint32_t ChunkHeaderOffset(std::string_view tag) const;

 private:
  void Layout();
  uint32_t Resolve(const Chunk::Fixup& fixup) const;

  std::deque<Chunk> chunks_;
  int stringChunk_ = -1;
  std::vector<std::string> strings_;             // pool order
  std::map<std::string, uint32_t, std::less<>> stringIndex_;
  std::vector<uint32_t> stringText_;             // per pooled string: offset of its first character
  std::vector<uint32_t> payloadOffsets_;
};

uint32_t Tag(std::string_view text);

}  // namespace gamefile

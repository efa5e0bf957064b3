// GameFile: the chunked container of the game data file, and the bounds checks that every reader
// of the file relies on.
//
// Owns: the container layout (tag, size, chunks), the walk that turns an image into its chunk
// list, little-endian reads that never assume alignment, and the checks of strings and offset
// lists against the image's size.
// Does not: hold the loaded image (LoadGame does), know what any chunk means (ChunkDispatch and
// the readers do), or report anything itself: the caller decides which console or error path a
// refusal goes to.
// Threads: pure functions.
//
// Invariant the loader builds on: a chunk list produced by GameFile_Walk covers the image exactly,
// every payload lies inside the image, and no reader runs before its chunk's checker has passed.
// Loading patches the bytecode in place, so once the view knows where the bytecode lies, nothing
// else it vouches for (a record, a list, a string) may lie there: a patch would change it after
// it was checked.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

constexpr uint32_t kGameFileFormBytes = 8;    // container tag and size
constexpr uint32_t kGameFileChunkBytes = 8;   // chunk tag and payload size

// A tag is four ASCII letters in file order, compared as one little-endian word.
constexpr uint32_t GameFile_Tag(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

// The tag as a printable text of four characters and a NUL.
struct GameFileTagText {
  char text[5];
};
GameFileTagText GameFile_TagText(uint32_t tag);

inline uint32_t GameFile_U32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline int32_t GameFile_I32(const uint8_t* p) { return static_cast<int32_t>(GameFile_U32(p)); }
inline uint64_t GameFile_U64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline float GameFile_F32(const uint8_t* p) {
  float v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline void GameFile_PutU32(uint8_t* p, uint32_t v) { memcpy(p, &v, sizeof v); }

// One chunk of the container: its tag, where its payload starts (absolute) and its size.
struct GameFileChunk {
  uint32_t tag;
  uint32_t offset;
  uint32_t size;
};

// A range [begin, end) of the image.
struct GameFileSpan {
  uint32_t begin;
  uint32_t end;
};

// The image as checkers see it. `version` is the bytecode version of the file's header chunk
// (0 when the file has none). `bytecode`, when set, lists the bytes that loading may patch,
// sorted and merged (no two spans touch).
struct GameFileView {
  const uint8_t* image;
  uint32_t size;
  uint32_t version;
  const std::vector<GameFileSpan>* bytecode = nullptr;

  // [offset, offset + bytes) lies inside the image and outside the bytecode. Computed in 64 bits
  // so that no count read from the file can wrap the sum.
  bool Holds(uint64_t offset, uint64_t bytes) const {
    return offset <= size && bytes <= size - offset && !TouchesBytecode(offset, bytes);
  }
  // [offset, offset + bytes) lies inside one span of the bytecode (false when none is known).
  bool InBytecode(uint64_t offset, uint64_t bytes) const;
  // [offset, offset + bytes) shares a byte with the bytecode.
  bool TouchesBytecode(uint64_t offset, uint64_t bytes) const;
  // A list of `count` elements of `element` bytes at `offset` lies inside the image.
  bool HoldsList(uint64_t offset, uint64_t count, uint64_t element) const {
    return element == 0 || (count <= size / element && Holds(offset, count * element));
  }
  // `offset` names the first character of a string: its 32-bit length stands in the four bytes
  // before it and the byte after the text is NUL, all inside the image. 0 is not a string.
  bool IsString(uint32_t offset) const;
  // As IsString, but 0 ("none") is accepted.
  bool IsStringOrNone(uint32_t offset) const { return offset == 0 || IsString(offset); }
  // `offset` lies inside the image and a NUL follows it before the end (texts that carry no
  // length word, such as those of the debug symbol file).
  bool IsTerminatedText(uint32_t offset) const;
};

enum class GameFileFault : uint8_t {
  kNone,
  kSizeMismatch,       // container size is not the image size less 8
  kTooSmall,           // no room for the container header
  kChunkHeaderCut,     // fewer than 8 bytes left where a chunk header should stand
  kChunkPastEnd,       // a payload runs past the end of the image
};

struct GameFileWalk {
  GameFileFault fault = GameFileFault::kNone;
  uint32_t formSize = 0;       // the container size field
  uint32_t faultOffset = 0;    // where the damaged chunk starts
  uint32_t faultTag = 0;
  std::vector<GameFileChunk> chunks;
};

// Splits an image into its chunks, checking the container size and every chunk's extent.
// On a fault the chunk list holds the chunks before the damaged one.
GameFileWalk GameFile_Walk(const uint8_t* image, uint32_t size);

// The refusal text for a walk's fault. A size mismatch gives the established report text;
// the others name the damaged chunk.
std::string GameFile_FaultText(const GameFileWalk& walk, uint32_t imageSize);


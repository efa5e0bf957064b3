// GameFile: container walk and bounds checks of the game data file (see the header).
#include "Files/Run/GameFile.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "Files/Code/Code_Console.h"

GameFileTagText GameFile_TagText(uint32_t tag) {
  GameFileTagText t;
  // The first letter sits in the lowest byte, so for "DBGI" shift 0 gives 'D' and shift 24 gives
  // 'I'.
  for (int i = 0; i < 4; ++i) t.text[i] = static_cast<char>((tag >> (8 * i)) & 0xFF);
  t.text[4] = '\0';
  return t;
}

namespace {

// The first span that ends after `offset`, or the end of the list.
std::vector<GameFileSpan>::const_iterator Span_After(const std::vector<GameFileSpan>& spans, uint64_t offset) {
  // The binary search needs the spans sorted and disjoint. With [100, 200) and [300, 400), offset
  // 200 yields the second span, since an end is exclusive.
  return std::upper_bound(spans.begin(), spans.end(), offset,
                          [](uint64_t at, const GameFileSpan& span) { return at < span.end; });
}

}  // namespace

bool GameFileView::InBytecode(uint64_t offset, uint64_t bytes) const {
  // Testing bytes against size - offset, after offset itself, keeps the sum below from wrapping.
  if (bytecode == nullptr || offset > size || bytes > size - offset) return false;
  const auto span = Span_After(*bytecode, offset);
  return span != bytecode->end() && span->begin <= offset && offset + bytes <= span->end;
}

bool GameFileView::TouchesBytecode(uint64_t offset, uint64_t bytes) const {
  if (bytecode == nullptr || bytes == 0) return false;
  const auto span = Span_After(*bytecode, offset);
  // The span found already ends after offset, so only its start is left to test. Bytes [90, 100)
  // do not touch a span that begins at 100.
  return span != bytecode->end() && span->begin < offset + bytes;
}

bool GameFileView::IsString(uint32_t offset) const {
  // An offset below 4 would make offset - 4 wrap around.
  if (offset < 4 || !Holds(offset - 4, 4)) return false;
  const uint32_t length = GameFile_U32(image + offset - 4);
  // Widened before adding 1 for the NUL, as a length of 0xFFFFFFFF would otherwise become 0.
  if (!Holds(offset, static_cast<uint64_t>(length) + 1)) return false;
  return image[static_cast<uint64_t>(offset) + length] == 0;
}

bool GameFileView::IsTerminatedText(uint32_t offset) const {
  if (offset >= size) return false;
  return memchr(image + offset, 0, size - offset) != nullptr;
}

GameFileWalk GameFile_Walk(const uint8_t* image, uint32_t size) {
  GameFileWalk walk;
  if (image == nullptr || size < kGameFileFormBytes) {
    walk.fault = GameFileFault::kTooSmall;
    return walk;
  }
  walk.formSize = GameFile_U32(image + 4);
  // The size field leaves out the 8 header bytes: an image of 28 bytes must store 20.
  if (walk.formSize != size - kGameFileFormBytes) {
    walk.fault = GameFileFault::kSizeMismatch;
    return walk;
  }
  uint32_t offset = kGameFileFormBytes;
  while (offset < size) {
    if (size - offset < kGameFileChunkBytes) {
      walk.fault = GameFileFault::kChunkHeaderCut;
      walk.faultOffset = offset;
      return walk;
    }
    const uint32_t tag = GameFile_U32(image + offset);
    const uint32_t length = GameFile_U32(image + offset + 4);
    const uint32_t payload = offset + kGameFileChunkBytes;
    // Compared by subtraction, since payload + length could wrap for a huge length; payload is at
    // most size after the header check above.
    if (length > size - payload) {
      walk.fault = GameFileFault::kChunkPastEnd;
      walk.faultOffset = offset;
      walk.faultTag = tag;
      return walk;
    }
    walk.chunks.push_back({tag, payload, length});
    // The next header follows without padding. In a 28-byte image, a chunk at 8 with 12 payload
    // bytes at 16 moves offset to 28 and ends the walk exactly.
    offset = payload + length;
  }
  return walk;
}

std::string GameFile_FaultText(const GameFileWalk& walk, uint32_t imageSize) {
  char text[256];
  switch (walk.fault) {
    case GameFileFault::kNone:
      return {};
    case GameFileFault::kSizeMismatch:
      snprintf(text, sizeof text, "Error attempting to load wad file with unexpected size %d szFORM %d\n",
               static_cast<int>(imageSize), static_cast<int>(walk.formSize));
      break;
    case GameFileFault::kTooSmall:
      snprintf(text, sizeof text, "Error attempting to load wad file: %u bytes is too small for a game file\n",
               imageSize);
      break;
    case GameFileFault::kChunkHeaderCut:
      snprintf(text, sizeof text, "Error attempting to load wad file: truncated chunk header at offset %u\n",
               walk.faultOffset);
      break;
    case GameFileFault::kChunkPastEnd:
      snprintf(text, sizeof text,
               "Error attempting to load wad file: chunk %s at offset %u runs past the end of the file (%u)\n",
               GameFile_TagText(walk.faultTag).text, walk.faultOffset, imageSize);
      break;
  }
  return text;
}

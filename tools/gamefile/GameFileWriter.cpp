// GameFileWriter: container, string pool and offset fix-ups (see the header).
#include "tools/gamefile/GameFileWriter.h"

#include <cstring>
#include <stdexcept>

namespace gamefile {

namespace {

// Turns tagged byte buffers into one image whose records point at each other by absolute offset.
// The append calls grow a chunk's bytes, while SetRef and SetString record what a word already in
// the chunk must hold later. Build first runs Layout, which pools the strings, pads the chunks and
// fixes their positions, then patches each recorded word through Resolve and copies the chunk out.
// The offset queries read tables that Layout fills, so they need a Build first.
constexpr uint32_t kFormBytes = 8;
constexpr uint32_t kChunkHeaderBytes = 8;

// Stores the low byte first on any host: 0x11223344 becomes 44 33 22 11. The four bytes at `at`
// must already exist, since nothing grows here.
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void Append32(std::vector<uint8_t>& out, uint32_t v) {
  out.resize(out.size() + 4);
  Put32(out, out.size() - 4, v);
}

}  // namespace

uint32_t Tag(std::string_view text) {
  if (text.size() != 4) throw std::invalid_argument("a chunk tag has four letters");
  uint32_t tag = 0;
  // The first letter lands in the lowest byte, so Put32 writes the tag in reading order. The inner
  // cast keeps a negative char from spreading its sign into the other letters' bytes.
  for (int i = 0; i < 4; ++i) tag |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * i);
  return tag;
}

Chunk& Chunk::U8(uint8_t v) {
  bytes_.push_back(v);
  return *this;
}

Chunk& Chunk::U16(uint16_t v) { return Raw(&v, sizeof v); }

Chunk& Chunk::U32(uint32_t v) {
  Append32(bytes_, v);
  return *this;
}

Chunk& Chunk::U64(uint64_t v) {
  U32(static_cast<uint32_t>(v));
  return U32(static_cast<uint32_t>(v >> 32));
}

Chunk& Chunk::F32(float v) {
  uint32_t bits;
  memcpy(&bits, &v, sizeof bits);
  return U32(bits);
}

Chunk& Chunk::Raw(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + size);
  return *this;
}

Chunk& Chunk::Zeros(size_t count) {
  bytes_.resize(bytes_.size() + count, 0);
  return *this;
}

Chunk& Chunk::String(std::string_view text) {
  SetString(Reserve32(), text);
  return *this;
}

Chunk& Chunk::Ref(Label place) {
  SetRef(Reserve32(), place);
  return *this;
}

uint32_t Chunk::Reserve32() {
  const uint32_t at = Size();
  U32(0);
  return at;
}

// On an empty chunk a count of 3 puts the count at 0 and returns 4, 8 and 12. A slot that is never
// set keeps its zero, which the writers use for absent entries.
std::vector<uint32_t> Chunk::ReserveList(uint32_t count) {
  U32(count);
  std::vector<uint32_t> slots;
  for (uint32_t i = 0; i < count; ++i) slots.push_back(Reserve32());
  return slots;
}

void Chunk::SetU32(uint32_t at, uint32_t v) { Put32(bytes_, at, v); }

void Chunk::SetRef(uint32_t at, Label place) {
  // An empty label does not depend on the layout, so its zero is written at once without a fix-up.
  if (place.chunk < 0) {
    SetU32(at, 0);
    return;
  }
  fixups_.push_back({at, place, false, {}});
}

// The fix-up holds its own copy of the text, so the caller's view may end before Build.
void Chunk::SetString(uint32_t at, std::string_view text) { fixups_.push_back({at, {}, true, std::string(text)}); }

Chunk& GameFileWriter::AddChunk(std::string_view tag) {
  // The index is the chunk's position in chunks_ and later selects its entry in payloadOffsets_. A
  // deque keeps the references returned earlier valid while more chunks are added; a vector could
  // move them.
  chunks_.emplace_back(static_cast<int>(chunks_.size()), Tag(tag));
  return chunks_.back();
}

void GameFileWriter::AddStringChunk() {
  if (stringChunk_ >= 0) throw std::logic_error("the STRG chunk is placed once");
  stringChunk_ = AddChunk("STRG").index_;
}

// Pools every string that a fix-up names, fills the STRG chunk (u32 count, the offsets of the
// strings' length words, then each string as length, text and NUL) and gives every chunk its place.
void GameFileWriter::Layout() {
  for (const Chunk& chunk : chunks_) {
    for (const Chunk::Fixup& fixup : chunk.fixups_) {
      if (!fixup.isString || stringIndex_.count(fixup.text) != 0) continue;
      stringIndex_.emplace(fixup.text, static_cast<uint32_t>(strings_.size()));
      strings_.push_back(fixup.text);
    }
  }
  // This can add a chunk, so it has to come before the offset table is sized.
  if (stringChunk_ < 0 && !strings_.empty()) AddStringChunk();

  payloadOffsets_.assign(chunks_.size(), 0);
  stringText_.assign(strings_.size(), 0);
  uint32_t at = kFormBytes;
  for (Chunk& chunk : chunks_) {
    payloadOffsets_[chunk.index_] = at + kChunkHeaderBytes;
    if (chunk.index_ == stringChunk_) {
      // A repeated Build refills the pool instead of appending a second copy.
      chunk.bytes_.clear();
      const uint32_t payload = at + kChunkHeaderBytes;
      chunk.U32(static_cast<uint32_t>(strings_.size()));
      // The texts start after the count and the offset table. With a payload at 16 and the strings
      // "ab" and "c", the first length word is at 16 + 4 + 8 = 28 and its text at 32; the second
      // pair is at 35 and 39.
      uint32_t text = payload + 4 + 4 * static_cast<uint32_t>(strings_.size());
      for (size_t i = 0; i < strings_.size(); ++i) {
        chunk.U32(text);                 // the length word's offset
        stringText_[i] = text + 4;
        text += 4 + static_cast<uint32_t>(strings_[i].size()) + 1;
      }
      for (const std::string& s : strings_) {
        chunk.U32(static_cast<uint32_t>(s.size()));
        chunk.Raw(s.data(), s.size());
        chunk.U8(0);
      }
    }
    // Every chunk starts on a word of the image: the loaders align their records from the image's
    // start, the writers from their chunk's, and the two agree only so.
    while (chunk.Size() % 4 != 0) chunk.U8(0);
    at += kChunkHeaderBytes + chunk.Size();
  }
}

uint32_t GameFileWriter::Resolve(const Chunk::Fixup& fixup) const {
  // The lookup finds its entry because Layout has pooled the text of each string fix-up.
  if (fixup.isString) return stringText_[stringIndex_.find(fixup.text)->second];
  if (fixup.place.chunk >= static_cast<int>(chunks_.size())) throw std::out_of_range("label of no chunk");
  return payloadOffsets_[fixup.place.chunk] + fixup.place.at;
}

std::vector<uint8_t> GameFileWriter::Build() {
  Layout();
  std::vector<uint8_t> out;
  Append32(out, Tag("FORM"));
  Append32(out, 0);
  for (Chunk& chunk : chunks_) {
    for (const Chunk::Fixup& fixup : chunk.fixups_) Put32(chunk.bytes_, fixup.at, Resolve(fixup));
    Append32(out, chunk.tag_);
    Append32(out, chunk.Size());
    out.insert(out.end(), chunk.bytes_.begin(), chunk.bytes_.end());
  }
  // The container size leaves out its own 8-byte header and is known once the last chunk is in.
  Put32(out, 4, static_cast<uint32_t>(out.size() - kFormBytes));
  return out;
}

uint32_t GameFileWriter::PayloadOffset(const Chunk& chunk) const { return payloadOffsets_.at(chunk.index_); }

uint32_t GameFileWriter::StringOffset(std::string_view text) const {
  auto it = stringIndex_.find(text);
  if (it == stringIndex_.end()) throw std::out_of_range("string not in the pool");
  return stringText_[it->second];
}

uint32_t GameFileWriter::ChunkHeaderOffset(std::string_view tag) const {
  const uint32_t wanted = Tag(tag);
  for (const Chunk& chunk : chunks_) {
    if (chunk.tag_ == wanted) return payloadOffsets_.at(chunk.index_) - kChunkHeaderBytes;
  }
  throw std::out_of_range("no chunk with that tag");
}

}  // namespace gamefile

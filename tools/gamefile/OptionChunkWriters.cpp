// OptionChunkWriters: OPTN, LANG, FUNC, VARI, TPAG and TXTR layouts (see the header).
#include "tools/gamefile/OptionChunkWriters.h"

#include <cstring>

namespace gamefile {
namespace {

// Writes six chunk layouts, of which FUNC and VARI also modify another chunk. For each name they
// link its occurrences inside the code chunk through Chain_Write, then store an entry with the
// occurrence count and a reference to the first one. The code words must therefore be in place
// before these two run. TPAG and TXTR open with slot lists, while OPTN and LANG write their fields
// and string references straight through.
constexpr uint32_t kOptnSkipped10 = 4;
constexpr uint32_t kOptnSkipped18 = 36;

uint32_t Code_Word(const Chunk& code, uint32_t at) {
  uint32_t v;
  memcpy(&v, code.Bytes().data() + at, sizeof v);
  return v;
}

// Here() supplies the chunk's index, which is private; its position is then replaced.
Label Code_Place(const Chunk& code, uint32_t at) {
  Label place = code.Here();
  place.at = at;
  return place;
}

// Stores the distances of one name's chain into its words; `keep` selects the word bits kept.
void Chain_Write(const NameOccurrences& name, uint32_t keep) {
  // Each word receives the distance to the next one, and the last receives 0: positions 8, 24 and
  // 60 store 16, 36 and 0. The positions must ascend, or the unsigned difference wraps.
  for (size_t i = 0; i < name.words.size(); ++i) {
    const uint32_t distance = i + 1 < name.words.size() ? name.words[i + 1] - name.words[i] : 0;
    const uint32_t old = Code_Word(*name.code, name.words[i]);
    // With `keep` 0xF0000000, an old word 0xA0000005 and a distance of 16 give 0xA0000010. A
    // `keep` of 0 replaces the whole word.
    name.code->SetU32(name.words[i], (old & keep) | (distance & ~keep));
  }
}

// `back` moves the reference from the patched word to an earlier one: a first word at 12 with
// `back` 4 is recorded as 8. A name without occurrences gets offset 0, and its code pointer is not
// used.
void Entry_Write(Chunk& c, const NameOccurrences& name, uint32_t back) {
  c.U32(static_cast<uint32_t>(name.words.size()));
  if (name.words.empty()) c.U32(0);
  else c.Ref(Code_Place(*name.code, name.words[0] - back));
}

}  // namespace

Chunk& WriteOPTN(GameFileWriter& writer, const OptnOptions& options) {
  Chunk& c = writer.AddChunk("OPTN");
  c.I32(options.marker).I32(options.version).U64(options.bits).Zeros(kOptnSkipped10).U32(options.windowColour);
  // The constant count lands at byte 60 of the payload and the name and value pairs start at 64.
  c.Zeros(kOptnSkipped18).U32(static_cast<uint32_t>(options.constants.size()));
  for (const auto& [name, value] : options.constants) c.String(name).String(value);
  return c;
}

Chunk& WriteLANG(GameFileWriter& writer, const std::vector<std::string>& keys, const std::vector<LangLanguage>& languages) {
  Chunk& c = writer.AddChunk("LANG");
  c.U32(0).I32(static_cast<int32_t>(languages.size())).I32(static_cast<int32_t>(keys.size()));
  for (const std::string& key : keys) c.String(key);
  auto text = [&c](const std::optional<std::string>& t) {
    if (t) c.String(*t);
    else c.U32(0);
  };
  for (const LangLanguage& language : languages) {
    text(language.name);
    text(language.region);
    // The loop runs over the keys, so each language record has the same size. Missing texts become
    // 0 and texts beyond the last key are dropped.
    for (size_t i = 0; i < keys.size(); ++i) text(i < language.texts.size() ? language.texts[i] : std::nullopt);
  }
  return c;
}

Chunk& WriteFUNC(GameFileWriter& writer, const std::vector<NameOccurrences>& functions, uint32_t version) {
  Chunk& c = writer.AddChunk("FUNC");
  const bool newer = version >= 15;
  // The older layout has no count word, just 12-byte entries one after another.
  if (newer) c.U32(static_cast<uint32_t>(functions.size()));
  for (const NameOccurrences& f : functions) {
    Chain_Write(f, 0);
    c.String(f.name);
    Entry_Write(c, f, newer ? 0 : 4);
  }
  return c;
}

Chunk& WriteVARI(GameFileWriter& writer, const std::vector<NameOccurrences>& variables, uint32_t version, int32_t globalCount,
                 int32_t instanceCount, int32_t localCount) {
  Chunk& c = writer.AddChunk("VARI");
  const bool newer = version >= 15;
  if (newer) c.I32(globalCount).I32(instanceCount).I32(localCount);
  for (const NameOccurrences& v : variables) {
    Chain_Write(v, newer ? 0xF0000000u : 0xE0000000u);
    c.String(v.name);
    if (newer) c.I32(v.kind).I32(v.id);
    Entry_Write(c, v, 4);
  }
  return c;
}

Chunk& WriteTPAG(GameFileWriter& writer, const std::vector<TpagEntry>& entries, std::vector<Label>* places) {
  Chunk& c = writer.AddChunk("TPAG");
  const std::vector<uint32_t> slots = c.ReserveList(static_cast<uint32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const TpagEntry& e = entries[i];
    const Label place = c.Here();
    c.SetRef(slots[i], place);
    if (places != nullptr) places->push_back(place);
    // Eleven 16-bit values make an entry of 22 bytes, so with entries packed back to back every
    // second one starts off a word boundary.
    for (int16_t v : {e.sourceX, e.sourceY, e.sourceWidth, e.sourceHeight, e.targetX, e.targetY, e.targetWidth,
                      e.targetHeight, e.fullWidth, e.fullHeight, e.page})
      c.U16(static_cast<uint16_t>(v));
  }
  return c;
}

Chunk& WriteTXTR(GameFileWriter& writer, const std::vector<TxtrPage>& pages) {
  Chunk& c = writer.AddChunk("TXTR");
  const std::vector<uint32_t> slots = c.ReserveList(static_cast<uint32_t>(pages.size()));
  std::vector<uint32_t> dataSlots;
  for (size_t i = 0; i < pages.size(); ++i) {
    const TxtrPage& p = pages[i];
    c.SetRef(slots[i], c.Here());
    c.U32(p.flags).U32(p.mips).U32(static_cast<uint32_t>(p.data.size())).U32(p.width).U32(p.height).U32(p.groupIndex);
    dataSlots.push_back(c.Reserve32());
  }
  // Image data follows all the page records, so it needs a second pass. An empty page is skipped
  // and its data slot stays 0.
  for (size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].data.empty()) continue;
    c.SetRef(dataSlots[i], c.Here());
    c.Raw(pages[i].data.data(), pages[i].data.size());
  }
  return c;
}

}  // namespace gamefile

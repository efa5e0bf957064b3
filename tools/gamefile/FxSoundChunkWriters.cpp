// FxSoundChunkWriters: the FEDS, PSEM, PSYS, SOND, AUDO and AGRP layouts, and the audio-group
// data file (see the header).
#include "tools/gamefile/FxSoundChunkWriters.h"

namespace gamefile {

namespace {

// Writes effect, particle and sound tables into chunks, and builds two byte images without a
// Chunk: an audio group's data file and a constant-level WAV. The chunk writers share one pattern:
// reserve a slot per record, then set it to the current position just before writing that record.
// The two builders append to a plain byte vector with the FxPut helpers, and the group file goes
// back with FxSet32 to fill in sizes and offsets. The output of WaveImage_Build can serve as an
// entry for WriteAUDO or AudioGroupFile_Build.
constexpr uint32_t kWaveFormatPcm = 1;
constexpr uint32_t kWaveFmtBytes = 16;
// The "WAVE" tag (4), the "fmt " chunk (8 + 16) and the header of the data chunk (8).
constexpr uint32_t kWaveHeaderBytes = 36;  // the RIFF size counts from the "WAVE" tag to the data's end
constexpr uint32_t kGroupFileHeaderBytes = 8;

void FxWriteName(Chunk& c, const std::optional<std::string>& name) {
  if (name) c.String(*name);
  else c.U32(0);
}

// The list shape of FEDS, PSEM and PSYS: a word the readers skip, then the count and the offsets.
std::vector<uint32_t> FxReserveSkippedList(Chunk& c, size_t count) {
  c.U32(0);
  return c.ReserveList(static_cast<uint32_t>(count));
}

// Shifts bytes out low end first, so the result is little-endian on any host.
void FxPut32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void FxPut16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void FxPutTag(std::vector<uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}
// Overwrites four bytes that must already be in out; it does not grow the vector.
void FxSet32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

Chunk& WriteFEDS(GameFileWriter& writer, const std::vector<FedsDefinition>& definitions) {
  Chunk& c = writer.AddChunk("FEDS");
  const std::vector<uint32_t> slots = FxReserveSkippedList(c, definitions.size());
  for (size_t i = 0; i < definitions.size(); ++i) {
    c.SetRef(slots[i], c.Here());
    c.String(definitions[i].name).String(definitions[i].info);
  }
  return c;
}

Chunk& WritePSEM(GameFileWriter& writer, const std::vector<std::optional<PsemEmitter>>& emitters) {
  Chunk& c = writer.AddChunk("PSEM");
  const std::vector<uint32_t> slots = FxReserveSkippedList(c, emitters.size());
  for (size_t i = 0; i < emitters.size(); ++i) {
    // The slot stays in the list, so the emitter indices held by PsysSystem still name the right
    // records.
    if (!emitters[i]) continue;
    const PsemEmitter& e = *emitters[i];
    c.SetRef(slots[i], c.Here());
    FxWriteName(c, e.name);
    // The fields carry no tags, so their position is their only meaning: the order and width of
    // these calls are the layout, and dropping or swapping one shifts what readers find after it.
    c.U32(e.enabled).I32(e.mode).F32(e.number).U32(e.relative);
    c.F32(e.delayMin).F32(e.delayMax).I32(e.delayUnit);
    c.F32(e.intervalMin).F32(e.intervalMax).I32(e.intervalUnit);
    c.I32(e.distribution).I32(e.regionShape).F32(e.centreX).F32(e.centreY).F32(e.width).F32(e.height);
    c.U32(0);  // not read
    c.I32(e.sprite).I32(e.particleShape).F32(e.frame).U32(e.animate).U32(e.stretch).U32(e.randomFrame);
    c.U32(e.colours[0]).U32(e.colours[1]).U32(e.colours[2]).U32(e.additive);
    c.F32(e.lifeMin).F32(e.lifeMax).F32(e.xscale).F32(e.yscale);
    c.F32(e.sizeXMin).F32(e.sizeXMax).F32(e.sizeYMin).F32(e.sizeYMax);
    c.F32(e.sizeXIncr).F32(e.sizeYIncr).F32(e.sizeXWiggle).F32(e.sizeYWiggle);
    c.F32(e.speedMin).F32(e.speedMax).F32(e.speedIncr).F32(e.speedWiggle);
    c.F32(e.gravityAmount).F32(e.gravityDirection);
    c.F32(e.directionMin).F32(e.directionMax).F32(e.directionIncr).F32(e.directionWiggle);
    c.F32(e.orientMin).F32(e.orientMax).F32(e.orientIncr).F32(e.orientWiggle).U32(e.orientRelative);
    c.I32(e.deathType).I32(e.deathNumber).I32(e.stepType).I32(e.stepNumber);
  }
  return c;
}

Chunk& WritePSYS(GameFileWriter& writer, const std::vector<std::optional<PsysSystem>>& systems) {
  Chunk& c = writer.AddChunk("PSYS");
  const std::vector<uint32_t> slots = FxReserveSkippedList(c, systems.size());
  for (size_t i = 0; i < systems.size(); ++i) {
    if (!systems[i]) continue;
    const PsysSystem& s = *systems[i];
    c.SetRef(slots[i], c.Here());
    FxWriteName(c, s.name);
    c.I32(s.xorigin).I32(s.yorigin).I32(s.drawOrder).U32(s.globalSpace);
    // The emitter list is inline, without an offset table, so the count has to come first.
    c.U32(static_cast<uint32_t>(s.emitters.size()));
    for (int32_t e : s.emitters) c.I32(e);
  }
  return c;
}

Chunk& WriteSOND(GameFileWriter& writer, const std::vector<std::optional<SondSound>>& sounds) {
  Chunk& c = writer.AddChunk("SOND");
  const std::vector<uint32_t> slots = c.ReserveList(static_cast<uint32_t>(sounds.size()));
  for (size_t i = 0; i < sounds.size(); ++i) {
    if (!sounds[i]) continue;
    const SondSound& s = *sounds[i];
    c.SetRef(slots[i], c.Here());
    c.String(s.name).U32(s.kind).U32(0);
    FxWriteName(c, s.fileName);
    c.U32(0).F32(s.gain).U32(0).I32(s.group).I32(s.dataIndex).F32(s.duration);
  }
  return c;
}

Chunk& WriteAGRP(GameFileWriter& writer, const std::vector<std::optional<AgrpGroup>>& groups) {
  Chunk& c = writer.AddChunk("AGRP");
  const std::vector<uint32_t> slots = c.ReserveList(static_cast<uint32_t>(groups.size()));
  for (size_t i = 0; i < groups.size(); ++i) {
    if (!groups[i]) continue;
    c.SetRef(slots[i], c.Here());
    c.String(groups[i]->name).String(groups[i]->fileName);
  }
  return c;
}

Chunk& WriteAUDO(GameFileWriter& writer, const std::vector<std::vector<uint8_t>>& images) {
  Chunk& c = writer.AddChunk("AUDO");
  const std::vector<uint32_t> slots = c.ReserveList(static_cast<uint32_t>(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    c.SetRef(slots[i], c.Here());
    // The slot points at this length word, not at the first byte of the image.
    c.U32(static_cast<uint32_t>(images[i].size())).Raw(images[i].data(), images[i].size());
  }
  return c;
}

// Offsets count from the start of the file, so out.size() serves directly as an offset. One
// 10-byte image gives: header at 0, tag at 8, size at 12, count at 16, offset at 20, image length
// at 24, data from 28 to the end at 38. The offset slot holds 24 and the chunk size is 38 - 16 =
// 22.
std::vector<uint8_t> AudioGroupFile_Build(const std::vector<std::vector<uint8_t>>& images) {
  std::vector<uint8_t> out(kGroupFileHeaderBytes, 0);
  FxPutTag(out, "AUDO");
  const size_t sizeAt = out.size();
  FxPut32(out, 0);
  const size_t payload = out.size();
  FxPut32(out, static_cast<uint32_t>(images.size()));
  const size_t offsets = out.size();
  // All slots are laid down before any image, since each offset depends on the lengths of the
  // images ahead of it.
  for (size_t i = 0; i < images.size(); ++i) FxPut32(out, 0);
  for (size_t i = 0; i < images.size(); ++i) {
    FxSet32(out, offsets + 4 * i, static_cast<uint32_t>(out.size()));
    FxPut32(out, static_cast<uint32_t>(images[i].size()));
    out.insert(out.end(), images[i].begin(), images[i].end());
  }
  // The chunk size leaves out the tag and the size word itself, hence the count from payload.
  FxSet32(out, sizeAt, static_cast<uint32_t>(out.size() - payload));
  return out;
}

std::vector<uint8_t> WaveImage_Build(int32_t frames, int32_t rate, int16_t level) {
  std::vector<uint8_t> out;
  // One channel of 16-bit samples makes two bytes a frame. Three frames give 6 data bytes, a RIFF
  // size of 42 and an image of 50 bytes, as the RIFF tag and its size word are not counted.
  const uint32_t dataBytes = static_cast<uint32_t>(frames) * 2;
  FxPutTag(out, "RIFF");
  FxPut32(out, kWaveHeaderBytes + dataBytes);
  FxPutTag(out, "WAVE");
  FxPutTag(out, "fmt ");
  FxPut32(out, kWaveFmtBytes);
  FxPut16(out, kWaveFormatPcm);
  FxPut16(out, 1);  // channels
  FxPut32(out, static_cast<uint32_t>(rate));
  FxPut32(out, static_cast<uint32_t>(rate) * 2);  // bytes a second
  FxPut16(out, 2);                                // bytes a frame
  FxPut16(out, 16);                               // bits a sample
  FxPutTag(out, "data");
  FxPut32(out, dataBytes);
  // The cast keeps the bit pattern of a negative level, and the low byte goes first: 0x1000 is
  // stored as 00 10.
  for (int32_t i = 0; i < frames; ++i) FxPut16(out, static_cast<uint16_t>(level));
  return out;
}

}  // namespace gamefile

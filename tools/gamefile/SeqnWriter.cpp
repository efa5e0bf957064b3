// SeqnWriter: the SEQN and ACRV chunk layouts (see the header).
#include "tools/gamefile/SeqnWriter.h"

namespace gamefile {

namespace {

// Writes sequences and animation curves as versioned chunks, each with a slot list at the front.
// Everything inside an entry is laid out inline, with counts instead of offsets, so the order of
// the writes is the format. WriteSEQN walks the track tree through WriteTrack and calls back into
// the caller for messages, keyframes and moments. WriteACRV puts a name before the same curve body
// that a caller can embed through WriteAcrvCurveBody.
constexpr uint32_t kSeqnVersion = 1;
constexpr uint32_t kAcrvVersion = 1;

// Recurses depth first: a track's children, with their own keys, come before the track's keys.
void WriteTrack(Chunk& c, const SeqnTrack& t) {
  if (t.typeName.empty()) c.U32(0);
  else c.String(t.typeName);
  c.String(t.name).I32(0).I32(0).U32(0);
  c.I32(static_cast<int32_t>(t.tags.size())).I32(0).I32(static_cast<int32_t>(t.children.size()));
  for (const auto& [kind, serial] : t.tags) {
    c.I32(kind);
    // Other kinds take one word instead of two, so a reader must check the kind to find the next
    // tag.
    if (kind == kSeqnTagLink) c.I32(serial);
  }
  for (const SeqnTrack& child : t.children) WriteTrack(c, child);
  // A track without a callback writes nothing here, not even the padding.
  if (t.keys) {
    while (c.Size() % 4 != 0) c.U8(0);
    t.keys(c);
  }
}

void WriteOptionalName(Chunk& c, const std::optional<std::string>& name) {
  if (name) c.String(*name);
  else c.U32(0);
}

}  // namespace

SeqnTrack SeqnPlainTrack(std::string typeName, std::string name, std::vector<SeqnTrack> children) {
  SeqnTrack t;
  t.typeName = std::move(typeName);
  t.name = std::move(name);
  t.children = std::move(children);
  return t;
}

// A header is six words, 24 bytes. It ends with the channel number, so the caller's next write is
// that channel's data.
void WriteSeqnKeyframe(Chunk& c, float frame, float length) { c.F32(frame).F32(length).U32(0).U32(1).I32(1).I32(0); }

Chunk& WriteSEQN(GameFileWriter& writer, const std::vector<std::optional<SeqnSequence>>& sequences) {
  Chunk& c = writer.AddChunk("SEQN");
  c.U32(kSeqnVersion);
  const std::vector<uint32_t> slots = c.ReserveList(static_cast<uint32_t>(sequences.size()));
  for (size_t i = 0; i < sequences.size(); ++i) {
    if (!sequences[i]) continue;
    const SeqnSequence& s = *sequences[i];
    c.SetRef(slots[i], c.Here());
    c.String(s.name).I32(1).F32(1.0f).I32(1).F32(s.length);
    c.I32(s.xOrigin).I32(s.yOrigin).F32(1.0f).U32(0).U32(0);
    // Unlike a track's keys, this and `moments` are called without a check, so both must hold a
    // function; the defaults write a zero count.
    s.messages(c);
    c.I32(static_cast<int32_t>(s.tracks.size()));
    for (const SeqnTrack& t : s.tracks) WriteTrack(c, t);
    c.I32(0);  // events
    s.moments(c);
  }
  return c;
}

void WriteAcrvCurveBody(Chunk& c, const AcrvCurve& curve) {
  c.I32(curve.graphType).I32(static_cast<int32_t>(curve.channels.size()));
  for (const AcrvChannel& ch : curve.channels) {
    WriteOptionalName(c, ch.name);
    c.I32(ch.type).I32(ch.iterations).I32(static_cast<int32_t>(ch.points.size()));
    // Handles are written for every channel type, so a point always takes 24 bytes.
    for (const AcrvPoint& p : ch.points) c.F32(p.x).F32(p.value).F32(p.inX).F32(p.inY).F32(p.outX).F32(p.outY);
  }
}

Chunk& WriteACRV(GameFileWriter& writer, const std::vector<std::optional<AcrvCurve>>& curves) {
  Chunk& c = writer.AddChunk("ACRV");
  c.U32(kAcrvVersion);
  const std::vector<uint32_t> slots = c.ReserveList(static_cast<uint32_t>(curves.size()));
  for (size_t i = 0; i < curves.size(); ++i) {
    if (!curves[i]) continue;
    c.SetRef(slots[i], c.Here());
    WriteOptionalName(c, curves[i]->name);
    WriteAcrvCurveBody(c, *curves[i]);
  }
  return c;
}

}  // namespace gamefile

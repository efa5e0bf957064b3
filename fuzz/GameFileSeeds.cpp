// GameFileSeeds: the seed files (see the header).
#include "fuzz/GameFileSeeds.h"

#include <functional>
#include <optional>

#include "tools/gamefile/CodeWriter.h"
#include "tools/gamefile/ExtnWriter.h"
#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/ObjtWriter.h"
#include "tools/gamefile/OptionChunkWriters.h"
#include "tools/gamefile/PathTmlnWriter.h"
#include "tools/gamefile/RoomWriter.h"
#include "tools/gamefile/ScptWriter.h"
#include "tools/gamefile/SeqnWriter.h"
#include "tools/gamefile/SprtFontWriter.h"

namespace {

using namespace gamefile;

constexpr uint32_t kOldCompare = 0x13000000u;   // an older comparison instruction
constexpr uint32_t kPushWithOperand = 0x41020000u;

// The writer comes back unfinished, so a caller can add its own chunks before Build lays the file
// out. The seed functions below start from it, which gives their files the same GEN8 chunk, string
// chunk and room order of just room 0.
GameFileWriter Seed_Header(uint8_t version) {
  GameFileWriter w;
  Gen8Header h;
  h.version = version;
  h.rooms = {0};
  WriteGEN8(w, h);
  w.AddStringChunk();
  return w;
}

// Code with function and variable occurrence chains in the layout of `version`.
std::vector<uint8_t> Seed_Code(uint8_t version) {
  // The same words are written for any version; the version goes to the header and to the CODE,
  // VARI and FUNC writers, so two calls with different versions give the same program in two
  // layouts.
  GameFileWriter w = Seed_Header(version);
  std::vector<uint32_t> starts;
  // The position of each word matters, because the chains below point into this list by byte
  // offset. Word 1 is at +4 and word 3 at +12 (the two functions), word 5 at +20 (x), words 7 and
  // 9 at +28 and +36 (hero_speed). Inserting or removing a word means moving those offsets too.
  const std::vector<uint32_t> words = {0x0000FFF5u, 0, kOldCompare, 0, kPushWithOperand, 0xE0000000u, kOldCompare, 0, 0, 0};
  // WriteCODE has to run first: it fills `starts`, from which the chain positions are counted.
  // WriteVARI and WriteFUNC both take a pointer to this chunk, so the reference must stay valid
  // while further chunks are added.
  Chunk& code = WriteCODE(w, {{"gml_Script_main", words}, {"gml_Object_step", {kOldCompare, 0}}}, version, &starts);
  const uint32_t at = starts[0];
  // The variable x occurs once and hero_speed twice, so the seed has both a chain of a single link
  // and one that must be followed from +28 to +36.
  WriteVARI(w, {{"x", 1, 0, &code, {at + 20}}, {"hero_speed", 1, 1, &code, {at + 28, at + 36}}}, version, 1, 1, 0);
  WriteFUNC(w, {{"is_real", 0, 0, &code, {at + 4}}, {"is_string", 0, 0, &code, {at + 12}}}, version);
  w.AddChunk("GLOB").U32(1).I32(0);
  w.AddChunk("GMEN").U32(1).I32(1);
  return w.Build();
}

// Objects with inheritance and events, a room with one placed instance, and a script. The
// std::nullopt entries at the end of the object and script lists stand for slots without a record.
std::vector<uint8_t> Seed_World() {
  GameFileWriter w = Seed_Header(17);
  ObjtObject player;
  player.name = "obj_player";
  player.events = {{0, 0, 0}, {3, 0, 1}};
  ObjtObject wall;
  wall.name = "obj_wall";
  wall.solid = true;
  // The parent is an index into the list given to WriteOBJT, where the player comes first.
  // Reordering that list would change whose child the wall is.
  wall.parent = 0;
  WriteOBJT(w, {player, wall, std::nullopt}, 17);
  RoomEntry room;
  room.name = "room_start";
  room.caption = "Start";
  RoomInstanceRecord one;
  one.x = 32;
  one.y = 48;
  room.instances = {one};
  WriteROOM(w, {room});
  ScptScript script;
  script.name = "scr_move";
  WriteSCPT(w, {script, std::nullopt});
  return w.Build();
}

// Option constants, language texts, texture pages, a feature list and sounds in one file, mixing
// filled entries with absent or default ones.
std::vector<uint8_t> Seed_Assets() {
  GameFileWriter w = Seed_Header(17);
  OptnOptions options;
  options.constants = {{"speed", "4"}};
  WriteOPTN(w, options);
  // Each language carries one text per identifier, here two. The second language has neither a
  // region nor a second text, which covers the absent case of both fields.
  WriteLANG(w, {"hello", "bye"}, {{"English", "GB", {"Hello", "Bye"}}, {"Deutsch", std::nullopt, {"Hallo", std::nullopt}}});
  // The first entry describes a 16 by 16 area that fits the page written below; the second keeps
  // the default of every field.
  WriteTPAG(w, {TpagEntry{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0}, TpagEntry{}});
  TxtrPage page;
  page.width = 16;
  page.height = 16;
  // These are only the first four bytes of the PNG signature, not a whole picture, so the page has
  // data that starts like an image but cannot be decoded as one.
  page.data = {0x89, 'P', 'N', 'G'};
  WriteTXTR(w, {page});
  w.AddChunk("FEAT").U32(1).String("Box2D");
  // Two sounds: an empty slot and a 40-byte record (name, kind, three words, gain, a word, group
  // and index, duration).
  Chunk& sond = w.AddChunk("SOND");
  // ReserveList hands back the positions of the slots. They are filled afterwards, since a
  // record's place is known only when writing reaches it.
  const std::vector<uint32_t> slots = sond.ReserveList(2);
  sond.SetU32(slots[0], 0);
  // The slot must be set immediately before the record, because Here() is the current end of the
  // chunk. The record then adds 4 bytes for the name, 16 for four words, 4 for the gain, 4 for a
  // word, 8 for group and index and 4 for the duration: 40 in all.
  sond.SetRef(slots[1], sond.Here());
  sond.String("snd_hit").U32(0).U32(0).U32(0).U32(0).F32(1.0f).U32(0).I32(0).I32(0).F32(0.5f);
  return w.Build();
}

// A skeleton sprite whose texts use every part the reader knows: a weighted mesh, a bounding box,
// a clipping polygon, events and timelines of every kind.
std::vector<uint8_t> Seed_Skeleton() {
  GameFileWriter w = Seed_Header(17);
  SprtSprite s;
  s.name = "spr_skeleton";
  s.skeleton = true;
  s.collisionKind = 3;
  // The region name "box" is what the mesh attachment's path refers to, and the page size of 32 by
  // 32 is repeated in atlasPages below. Change these together.
  s.skeletonAtlas = "\npage.png\nsize: 32,32\npma: true\nbox\n  xy: 0, 0\n  size: 16, 16\n";
  // The mesh has 6 uv numbers, so 3 vertices, but 19 vertex numbers, because each vertex starts
  // with its bone count and then gives bone, x, y and weight per bone. They split into 5 + 9 + 5:
  // the middle vertex hangs on bones 0 and 1 with weight 0.5 each. Slot, bone and event names used
  // in the animations must match those declared above them.
  s.skeletonJson = R"({"bones":[{"name":"root"},{"name":"a","parent":"root","x":4}],
    "slots":[{"name":"c","bone":"root","attachment":"clip"},{"name":"m","bone":"a","attachment":"mesh","dark":"101010"},
             {"name":"b","bone":"root","attachment":"hit","blend":"additive"}],
    "skins":[{"name":"default","attachments":{
      "c":{"clip":{"type":"clipping","end":"m","vertexCount":3,"vertices":[0,0,8,0,0,8]}},
      "m":{"mesh":{"type":"mesh","path":"box","uvs":[0,0,1,0,1,1],"triangles":[0,1,2],
                   "vertices":[1,0,0,0,1, 2,0,4,0,0.5,1,4,0,0.5, 1,1,2,2,1]}},
      "b":{"hit":{"type":"boundingbox","vertexCount":3,"vertices":[0,0,4,0,0,4]}}}}],
    "events":{"e":{"int":1}},
    "animations":{"go":{"bones":{"a":{"rotate":[{"time":0,"angle":0,"curve":[0.2,0,0.8,1]},{"time":1,"angle":30}],
        "translate":[{"time":0,"curve":"stepped"},{"time":1,"x":2}]}},
      "slots":{"m":{"twoColor":[{"time":0,"light":"ffffffff","dark":"000000"}]},"b":{"attachment":[{"time":0.5,"name":null}]}},
      "deform":{"default":{"m":{"mesh":[{"time":0},{"time":1,"offset":2,"vertices":[1,1]}]}}},
      "drawOrder":[{"time":0.5,"offsets":[{"slot":"c","offset":1}]}],
      "events":[{"time":0.25,"name":"e","string":"x"}]}}})";
  s.atlasPages = {{32, 32, 0}};
  WriteSPRT(w, {s});
  return w.Build();
}

// ---- Sequences, curves and tags ------------------------------------------------------------------

// One keyframe per value, one frame apart, each with channel 0 and the key body `body` writes.
template <typename Body>
std::function<void(Chunk&)> Seed_Keys(int32_t count, Body body, std::optional<int32_t> interpolation = std::nullopt) {
  // The result is a function that runs later, when the track is written, so everything is captured
  // by copy; a reference to these parameters would dangle by then.
  return [=](Chunk& c) {
    // Without an interpolation nothing is written here and the count comes first. The parameter
    // and audio effect tracks below pass a value, the others leave it out.
    if (interpolation) c.I32(*interpolation);
    c.I32(count);
    for (int32_t k = 0; k < count; ++k) {
      // Key k is placed at k * 10, so three keys land at 0, 10 and 20, each with 5 as its second
      // number.
      WriteSeqnKeyframe(c, static_cast<float>(k * 10), 5.0f);
      body(c, k);
    }
  };
}

// Two channels that differ in kind: a named one whose three points go 0, 1, 0 with the last four
// numbers zero, and a nameless one falling from 1 to 0 that fills them. The name must not be null,
// as it is turned into a std::string.
AcrvCurve Seed_Curve(const char* name) {
  AcrvChannel smooth{std::string("x"), 1, 8, {{0, 0, 0, 0, 0, 0}, {0.5f, 1, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}}};
  AcrvChannel bezier{std::nullopt, 2, 4, {{0, 1, -0.1f, 0, 0.1f, 0.2f}, {1, 0, -0.1f, 0.3f, 0.1f, 0}}};
  return AcrvCurve{std::string(name), 0, {smooth, bezier}};
}

// A sequence with message and moment keyframes and tracks of every kind: parameter tracks (one
// key with an embedded curve), asset and text tracks, and group and clip-mask tracks with children.
std::vector<uint8_t> Seed_Sequences() {
  GameFileWriter w = Seed_Header(17);
  ObjtObject tagged;
  // This object is number 0 in the file, the asset that the entry of the TAGS chunk at the end
  // refers to.
  tagged.name = "obj_tagged";
  WriteOBJT(w, {tagged}, 17);
  // The key body is a single index equal to the key's number, so a track with three keys refers to
  // 0, 1 and 2.
  auto asset = [](Chunk& c, int32_t k) { c.I32(k); };
  SeqnSequence s;
  s.name = "seq_intro";
  // A message or moment key starts with its number of texts, which has to agree with the String
  // calls after it: two for the message, one for each moment.
  s.messages = Seed_Keys(1, [](Chunk& c, int32_t) { c.I32(2).String("open").String("shake"); });
  s.moments = Seed_Keys(2, [](Chunk& c, int32_t) { c.I32(1).String("on_moment"); });
  const AcrvCurve embedded = Seed_Curve("unused");
  // The two keys take different forms. Key 0 has flag 0 and curve index 0, and stops there; key 1
  // has flag 1 and index -1, and the curve body follows inside the key. The early return keeps a
  // body from being written after a key that does not announce one.
  SeqnTrack real{"GMRealTrack", "x", {{1, 0}}, {}, Seed_Keys(2, [embedded](Chunk& c, int32_t k) {
                   c.F32(static_cast<float>(k));
                   if (k == 0) {
                     c.U32(0).I32(0);  // the curve of the table
                     return;
                   }
                   c.U32(1).I32(-1);
                   WriteAcrvCurveBody(c, embedded);
                 }, 1)};
  // Flag 0 with index -1 is the third form next to the two of the track above: neither an embedded
  // curve nor one from the table.
  SeqnTrack colour{"GMColourTrack", "blend", {}, {}, Seed_Keys(1, [](Chunk& c, int32_t) { c.U32(0xFF00FF00u).U32(0).I32(-1); }, 0)};
  SeqnTrack effect{"GMAudioEffectTrack", "gain", {}, {}, Seed_Keys(1, [](Chunk& c, int32_t) { c.F32(0.5f).U32(0).I32(-1); }, 0)};
  SeqnTrack text{"GMTextTrack", "caption", {}, {}, Seed_Keys(1, [](Chunk& c, int32_t) { c.String("Hello").I32(1).I32(0).I32(0).I32(0).I32(0); })};
  SeqnTrack label{"GMStringTrack", "label", {}, {}, Seed_Keys(1, [](Chunk& c, int32_t) { c.String("go"); })};
  SeqnTrack flag{"GMBoolTrack", "flag", {}, {}, Seed_Keys(2, [](Chunk& c, int32_t k) { c.U32(static_cast<uint32_t>(k)); })};
  SeqnTrack sound{"GMAudioTrack", "sound", {}, {}, Seed_Keys(1, [](Chunk& c, int32_t) { c.I32(0).I32(-1).I32(0); })};
  SeqnTrack group = SeqnPlainTrack("GMGroupTrack", "group", {
      {"GMGraphicTrack", "sprite", {{2, 0}}, {}, Seed_Keys(2, asset)},
      {"GMSpriteFramesTrack", "frames", {}, {}, Seed_Keys(3, asset)},
      {"GMInstanceTrack", "object", {}, {}, Seed_Keys(1, asset)},
      {"GMParticleTrack", "burst", {}, {}, Seed_Keys(1, asset)},
      {"GMSequenceTrack", "nested", {}, {}, Seed_Keys(1, asset)}});
  SeqnTrack clip = SeqnPlainTrack("GMClipMaskTrack", "clip", {SeqnPlainTrack("GMClipMask_Mask", "mask"),
                                                               SeqnPlainTrack("GMClipMask_Subject", "subject")});
  s.tracks = {real, colour, effect, text, label, flag, sound, group, clip};
  WriteSEQN(w, {s, std::nullopt});
  // curve_fade has to stay first, since key 0 of the real track refers to curve 0. After it come
  // an empty slot and a curve with no name and no channels.
  WriteACRV(w, {Seed_Curve("curve_fade"), std::nullopt, AcrvCurve{std::nullopt, 1, {}}});
  // Tags: the tag texts, then one entry per tagged asset (object 0) with its texts.
  Chunk& tags = w.AddChunk("TAGS");
  const std::vector<std::string> texts = {"enemy", "flying"};
  tags.U32(1).I32(static_cast<int32_t>(texts.size()));
  for (const std::string& t : texts) tags.String(t);
  const std::vector<uint32_t> entries = tags.ReserveList(1);
  tags.SetRef(entries[0], tags.Here());
  // The asset number is followed by the count of its texts and the texts themselves, so both tags
  // are written a second time here.
  tags.I32(0).I32(static_cast<int32_t>(texts.size()));
  for (const std::string& t : texts) tags.String(t);
  return w.Build();
}

// ---- Particle assets, embedded images and texture groups -------------------------------------------

// A counted list of words.
Label Seed_WordList(Chunk& c, const std::vector<int32_t>& words) {
  // The label is taken before the count, so a reference to it leads to the count word. The list
  // {0, 2, 1} becomes the words 3, 0, 2, 1, and an empty list just the word 0.
  const Label at = c.Here();
  c.U32(static_cast<uint32_t>(words.size()));
  for (int32_t v : words) c.I32(v);
  return at;
}

// Writes one emitter record at the current end of the chunk; the caller sets the slot first. The
// calls follow the record's field order, so a value added or dropped shifts everything behind it.
void Seed_Emitter(Chunk& c, const char* name, int32_t mode, int32_t shape) {
  c.String(name).U32(1).I32(mode).F32(4).U32(0);          // enabled, stream or burst, number
  c.F32(0).F32(2).I32(1).F32(5).F32(10).I32(1);          // delay and interval ranges with units
  c.I32(1).I32(shape).F32(16).F32(8).F32(32).F32(16).U32(0);  // distribution, region
  c.I32(-1).I32(2).F32(0).U32(1).U32(0).U32(1);          // type: sprite, shape, image flags
  c.U32(0xFFFFFFFFu).U32(0x80FF8000u).U32(0x00000000u).U32(1).F32(20).F32(40);  // colours, life
  // Fills 24 floats as eight groups of three, each 1, 0.25, 0.25.
  for (int k = 0; k < 24; ++k) c.F32(k % 3 == 0 ? 1.0f : 0.25f);  // scale, size, speed, direction...
  c.U32(1).I32(1).I32(2).I32(0).I32(0);                  // relative orientation, death and step types
}

std::vector<uint8_t> Seed_Particles() {
  GameFileWriter w = Seed_Header(17);
  std::vector<Label> entries;
  // The labels of the two texture entries are collected here because the embedded images below
  // refer to them, so TPAG is written before EMBI.
  WriteTPAG(w, {TpagEntry{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0}, TpagEntry{16, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}}, &entries);
  TxtrPage page;
  page.width = 32;
  page.height = 16;
  WriteTXTR(w, {page});
  Chunk& embi = w.AddChunk("EMBI");
  // The count of 3 covers two images with a name and a texture entry and a last one in which both
  // words are zero.
  embi.U32(1).U32(3);
  embi.String("pt_shape_disk").Ref(entries[0]).String("fallbacktexture").Ref(entries[1]).U32(0).U32(0);
  Chunk& tgin = w.AddChunk("TGIN");
  tgin.U32(1);
  const std::vector<uint32_t> groups = tgin.ReserveList(1);
  // Both lists are written before the group's record, which needs their labels. The single empty
  // list serves three of its four references.
  const Label rows = Seed_WordList(tgin, {0});
  const Label none = Seed_WordList(tgin, {});
  tgin.SetRef(groups[0], tgin.Here());
  tgin.String("Default").String("textures/").String(".png").I32(0).Ref(rows).Ref(none).Ref(none).Ref(none);
  Chunk& psem = w.AddChunk("PSEM");
  psem.U32(1);
  // Only slots 0 and 2 are given a record; slot 1 stays as ReserveList wrote it.
  const std::vector<uint32_t> emitters = psem.ReserveList(3);
  psem.SetRef(emitters[0], psem.Here());
  Seed_Emitter(psem, "em_sparks", 0, 0);
  psem.SetRef(emitters[2], psem.Here());
  Seed_Emitter(psem, "em_puff", 1, 2);
  Chunk& psys = w.AddChunk("PSYS");
  psys.U32(1);
  const std::vector<uint32_t> systems = psys.ReserveList(2);
  psys.SetRef(systems[1], psys.Here());
  psys.String("ps_fire").I32(8).I32(-8).I32(1).U32(1);
  // The system's emitters are 0, 2 and 1, out of numeric order and including the slot that was
  // given no record above.
  Seed_WordList(psys, {0, 2, 1});
  return w.Build();
}

// ---- Shaders, backgrounds, filters, fonts and nine-slices --------------------------------------------

// One shader stage: the header, two input records and their names, the code; every offset counts
// from the stage's start.
Label Seed_ShaderStage(Chunk& c, const char* code) {
  // Offsets are relative to this position, not to the chunk, so a stage can be written anywhere in
  // it.
  const uint32_t start = c.Size();
  const Label stage = c.Here();
  constexpr uint32_t kHeaderBytes = 52, kInputBytes = 20;
  // The parts follow one another: inputs at 52, names at 52 + 2 * 20 = 92, code at 92 + 18 = 110.
  // The 52 bytes are the 7 and 6 words of the two header lines below, so a word added there must
  // be counted in kHeaderBytes.
  const uint32_t inputsAt = kHeaderBytes, namesAt = inputsAt + 2 * kInputBytes;
  const uint32_t codeAt = namesAt + 18;  // "POSITION\0TEXCOORD\0"
  const std::string text = code;
  c.U32(0).I32(0).I32(0).I32(0).U32(0).I32(2).I32(static_cast<int32_t>(text.size()));
  c.U32(0).U32(0).U32(0).U32(0).U32(inputsAt).U32(codeAt);
  c.U32(namesAt).I32(0).Zeros(12);
  // The second name begins 9 bytes after the first, past the eight letters of POSITION and its
  // zero.
  c.U32(namesAt + 9).I32(0).Zeros(12);
  // The length is given explicitly because the text contains zeros; a length found by strlen would
  // end after POSITION.
  c.Raw("POSITION\0TEXCOORD\0", 18);
  // The code is stored without a terminating zero and then padded to a multiple of four from the
  // stage's start. The 40 characters of the pixel code end at 150, so two zeros follow; the 54 of
  // the vertex code end at 164 and need none.
  c.Raw(text.data(), text.size());
  while ((c.Size() - start) % 4 != 0) c.U8(0);
  return stage;
}

// The stages go first, as the record needs their labels, and only then is the slot pointed at the
// current end, where the record begins.
void Seed_Shader(Chunk& c, uint32_t slot, const char* name, bool extended) {
  const std::vector<std::string> attributes = {"in_Position", "in_TextureCoord"};
  const Label vertex = Seed_ShaderStage(c, "void main() { gl_Position = vec4(in_Position, 1.0); }\n");
  const Label pixel = Seed_ShaderStage(c, "void main() { fragColour = vec4(1.0); }\n");
  c.SetRef(slot, c.Here());
  // The same flag sets the high bit of the word after the name and appends the extra list at the
  // end, so the two occur together or not at all.
  c.String(name).U32(extended ? 0x80000001u : 1u).Zeros(24).Ref(vertex).Ref(pixel);
  c.I32(static_cast<int32_t>(attributes.size()));
  for (const std::string& a : attributes) c.String(a);
  if (extended) {
    c.I32(1);
    for (int k = 0; k < 4; ++k) c.U32(0).I32(0);
  }
}

std::vector<uint8_t> Seed_Graphics() {
  GameFileWriter w = Seed_Header(17);
  std::vector<Label> entries;
  WriteTPAG(w, {TpagEntry{0, 0, 32, 16, 0, 0, 32, 16, 32, 16, 0}, TpagEntry{0, 16, 64, 8, 0, 0, 64, 8, 64, 8, 0}}, &entries);
  TxtrPage page;
  page.width = 64;
  page.height = 32;
  WriteTXTR(w, {page});
  // A tiled background (two tiles of two frames) and one of the older, untiled layout.
  Chunk& bgnd = w.AddChunk("BGND");
  // Slot 1 is left without a record, between the tiled background and the untiled one.
  const std::vector<uint32_t> backgrounds = bgnd.ReserveList(3);
  bgnd.SetRef(backgrounds[0], bgnd.Here());
  bgnd.String("ts_ground").Zeros(12).Ref(entries[0]).I32(2);
  bgnd.I32(16).I32(16).I32(0).I32(0).I32(0).I32(0).I32(2).I32(2).I32(2).I32(-1).U64(100000);
  // One word for each frame of each tile: 2 * 2 = 4. The number of words must agree with the
  // counts in the line above.
  bgnd.U32(0).U32(1).U32(1).U32(0);
  bgnd.SetRef(backgrounds[2], bgnd.Here());
  // This record ends after the word 1, where the tiled one has 2 and continues with its tile data.
  bgnd.String("bg_sky").Zeros(12).Ref(entries[1]).I32(1);
  // Two shaders with both stages (one with the extended block list) and one whose lone stage is
  // the text of its error.
  Chunk& shdr = w.AddChunk("SHDR");
  const std::vector<uint32_t> shaders = shdr.ReserveList(3);
  Seed_Shader(shdr, shaders[0], "sh_plain", false);
  Seed_Shader(shdr, shaders[1], "sh_blocks", true);
  const Label error = shdr.Here();
  // The 14 characters and two zeros make 16 bytes, so the shader record after them stays on a
  // multiple of four.
  shdr.Raw("no pixel stage\0\0", 16);
  shdr.SetRef(shaders[2], shdr.Here());
  shdr.String("sh_broken").U32(1).Zeros(24).Ref(error).U32(0).I32(0);
  Chunk& feds = w.AddChunk("FEDS");
  feds.U32(1);
  const std::vector<uint32_t> filters = feds.ReserveList(2);
  feds.SetRef(filters[0], feds.Here());
  // The number of default values matches "elements": four in a list for the colour, a single plain
  // number for the float.
  feds.String("_filter_tint").String(R"({"name":"filter_tint","type":"filter","parameters":[)"
                                      R"({"name":"g_Tint","type":"colour","elements":4,"default":[1,0,0,1]},)"
                                      R"({"name":"g_Amount","type":"float","elements":1,"default":0.5}]})");
  feds.SetRef(filters[1], feds.Here());
  feds.String("_effect_rain").String(R"({"name":"effect_rain","type":"effect","scriptname":"rain_maker"})");
  FontEntry font;
  font.name = "fnt_main";
  font.face = "Sans";
  // The range 65 to 67 covers exactly the three glyphs listed. At 6 wide they occupy x 0 to 18 and
  // are 8 high, inside the 64 by 8 texture entry used as the page.
  font.first = 65;
  font.last = 67;
  font.page = entries[1];
  font.lineHeight = 8;
  font.glyphs = {{65, 0, 0, 6, 8, 7, 0}, {66, 6, 0, 6, 8, 7, 0}, {67, 12, 0, 6, 8, 6, 1}};
  WriteFONT(w, {font});
  w.AddChunk("NINE").U32(0);
  return w.Build();
}

// ---- Extensions, UI layers, sounds, paths and timelines -----------------------------------------------

// A layer holding a panel (and an empty slot) with an instance, a sprite and a text element.
void Seed_UILayers(GameFileWriter& w) {
  Chunk& c = w.AddChunk("UILR");
  // The tree is built from the leaves up, because a parent refers to its children and properties
  // by label: the three elements, then the panel, then the layer, whose slot is set last.
  const std::vector<uint32_t> layers = c.ReserveList(1);
  // Writes the block that directly follows each of the three leaf elements; only the anchor
  // differs between them (0, 4 and 8).
  auto flex = [](Chunk& n, int32_t anchor) { n.U32(1).I32(anchor).U32(0).U32(0).U32(0).U32(0).U32(1); };
  auto container = [](Chunk& n) {
    n.I32(1).I32(0).I32(1).I32(0).F32(4).F32(4);  // align items, direction, wrap, align content, gaps
    for (int k = 0; k < 4; ++k) n.F32(2).I32(1);   // padding in points
    n.I32(1).I32(1);                               // justify, layout direction
  };
  const Label instance = c.Here();
  c.I32(3).Zeros(8).I32(4).I32(4).I32(0).I32(100001).I32(-1).F32(1).F32(1).F32(1).I32(0).U32(0xFFFFFFFFu).F32(0).I32(-1);
  flex(c, 0);
  const Label sprite = c.Here();
  c.I32(5).Zeros(8).String("spr_icon").I32(0).I32(0).I32(0).F32(1).F32(1).U32(0xFFFFFFFFu).F32(1).I32(0).F32(0).F32(0);
  flex(c, 4);
  const Label text = c.Here();
  c.I32(6).Zeros(8).String("txt_score").I32(0).I32(0).I32(-1).F32(1).F32(1).F32(0).U32(0xFFFFFFFFu).F32(0).F32(0);
  c.String("Score").I32(0).F32(0).F32(0).F32(0).F32(100).F32(20).I32(1).I32(0).I32(0);
  flex(c, 8);
  const Label panelProps = c.Here();
  c.String("panel");
  // Of the six pairs only the first two, width and height, get a value: 50 with unit 2. The other
  // four are zero with unit 0.
  for (int k = 0; k < 6; ++k) c.F32(k < 2 ? 50.0f : 0.0f).I32(k < 2 ? 2 : 0);  // size in percent, no limits
  for (int k = 0; k < 4; ++k) c.F32(0).I32(0);
  c.U32(1).I32(1).I32(-1);                      // clips, relative position, align self
  for (int k = 0; k < 4; ++k) c.F32(1).I32(1);  // margins
  c.F32(1).F32(1);
  container(c);
  const Label panel = c.Here();
  // The count of 3 must equal the number of references after it. The layer below counts 2 in the
  // same way, the second being a zero for the empty slot.
  c.I32(1).Ref(panelProps).U32(3).Ref(instance).Ref(sprite).Ref(text);
  const Label layerProps = c.Here();
  c.String("ui_hud").I32(1).U32(1);
  container(c);
  c.SetRef(layers[0], c.Here());
  c.I32(0).Ref(layerProps).U32(2).Ref(panel).U32(0);
}

// One file for the chunks the other seeds leave out: an extension, audio groups with audio data,
// paths and timelines, together with the UI layer.
std::vector<uint8_t> Seed_Media() {
  GameFileWriter w = Seed_Header(17);
  ExtnFunction wave{"ext_wave", "wave", 1, {2, 2}, 2, 12};
  ExtnFunction name{"ext_name", "", 2, {1}, 1, 2};
  ExtnPackage package;
  package.name = "Helpers";
  package.files = {ExtnFile{"helpers.vls", 2, "ext_init", "ext_final", {wave, name}}};
  package.options = {ExtnOption{"speed", "NA==", 2}, ExtnOption{"label", "aGk=", 1}};
  WriteEXTN(w, {package, std::nullopt});
  Seed_UILayers(w);
  Chunk& agrp = w.AddChunk("AGRP");
  const std::vector<uint32_t> groups = agrp.ReserveList(2);
  agrp.SetRef(groups[0], agrp.Here());
  agrp.String("audiogroup_default").String("audiogroup_default.dat");
  agrp.SetRef(groups[1], agrp.Here());
  agrp.String("audiogroup_music").String("audiogroup1.dat");
  // A sound of the default group whose data is the first entry of the audio chunk.
  Chunk& sond = w.AddChunk("SOND");
  const std::vector<uint32_t> sounds = sond.ReserveList(1);
  sond.SetRef(sounds[0], sond.Here());
  // The two zero words before the duration select group 0, audiogroup_default, and entry 0 of the
  // AUDO chunk written next.
  sond.String("snd_click").U32(0).U32(0).U32(0).U32(0).F32(0.8f).U32(0).I32(0).I32(0).F32(0.1f);
  Chunk& audo = w.AddChunk("AUDO");
  const std::vector<uint32_t> data = audo.ReserveList(1);
  audo.SetRef(data[0], audo.Here());
  // The leading word is the byte length of the data and has to match the length passed to Raw.
  audo.U32(8).Raw("RIFFdata", 8);
  PathEntry smooth;
  smooth.name = "pth_loop";
  smooth.kind = 1;
  smooth.closed = 1;
  smooth.points = {{0, 0, 100}, {64, 0, 50}, {64, 64, 100}, {0, 64, 100}};
  PathEntry straight;
  straight.name = "pth_line";
  straight.points = {{0, 0, 100}, {32, 32, 100}};
  // A closed path of four points, an empty slot, and an open one of two points that keeps the
  // defaults for kind and closed.
  WritePATH(w, {smooth, std::nullopt, straight});
  TmlnEntry timeline;
  timeline.name = "tl_waves";
  timeline.moments = {{0, -1, false}, {30, -1, false}, {60, -1, true}};
  WriteTMLN(w, {timeline, std::nullopt});
  return w.Build();
}

// A game that starts and plays with a UI layer: the layer's panel places an instance of the one
// object. Its end frees the panel through its node after the UI layers have gone.
std::vector<uint8_t> Seed_UIGame() {
  GameFileWriter w = Seed_Header(17);
  ObjtObject badge;
  badge.name = "obj_badge";
  WriteOBJT(w, {badge}, 17);
  Seed_UILayers(w);
  return w.Build();
}

}  // namespace

// Builds every file anew on each call from constants alone, so repeated calls give the same names
// and bytes. A new seed function has to be listed here to be part of the set.
std::vector<std::pair<std::string, std::vector<uint8_t>>> GameFileSeeds_All() {
  return {
      {"header.win", Seed_Header(17).Build()},
      {"code17.win", Seed_Code(17)},
      {"code14.win", Seed_Code(14)},
      {"world.win", Seed_World()},
      {"assets.win", Seed_Assets()},
      {"skeleton.win", Seed_Skeleton()},
      {"sequences.win", Seed_Sequences()},
      {"particles.win", Seed_Particles()},
      {"graphics.win", Seed_Graphics()},
      {"media.win", Seed_Media()},
      {"ui.win", Seed_UIGame()},
  };
}

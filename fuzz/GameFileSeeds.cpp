// fuzz_gamefile_seeds: writes the seed corpus of the game-file fuzz target, a few small valid game
// files built with the game-file writer, so that mutation starts from files that reach every
// chunk reader (both bytecode layouts, occurrence chains, objects, rooms, scripts, texture pages,
// options, languages, sounds and skeleton sprites).
// Usage: fuzz_gamefile_seeds FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "tools/gamefile/CodeWriter.h"
#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/ObjtWriter.h"
#include "tools/gamefile/OptionChunkWriters.h"
#include "tools/gamefile/RoomWriter.h"
#include "tools/gamefile/ScptWriter.h"
#include "tools/gamefile/SprtFontWriter.h"

namespace {

using namespace gamefile;

constexpr uint32_t kOldCompare = 0x13000000u;   // an older comparison instruction
constexpr uint32_t kPushWithOperand = 0x41020000u;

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
  GameFileWriter w = Seed_Header(version);
  std::vector<uint32_t> starts;
  const std::vector<uint32_t> words = {0x0000FFF5u, 0, kOldCompare, 0, kPushWithOperand, 0xE0000000u, kOldCompare, 0, 0, 0};
  Chunk& code = WriteCODE(w, {{"gml_Script_main", words}, {"gml_Object_step", {kOldCompare, 0}}}, version, &starts);
  const uint32_t at = starts[0];
  WriteVARI(w, {{"x", 1, 0, &code, {at + 20}}, {"hero_speed", 1, 1, &code, {at + 28, at + 36}}}, version, 1, 1, 0);
  WriteFUNC(w, {{"is_real", 0, 0, &code, {at + 4}}, {"is_string", 0, 0, &code, {at + 12}}}, version);
  w.AddChunk("GLOB").U32(1).I32(0);
  w.AddChunk("GMEN").U32(1).I32(1);
  return w.Build();
}

std::vector<uint8_t> Seed_World() {
  GameFileWriter w = Seed_Header(17);
  ObjtObject player;
  player.name = "obj_player";
  player.events = {{0, 0, 0}, {3, 0, 1}};
  ObjtObject wall;
  wall.name = "obj_wall";
  wall.solid = true;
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

std::vector<uint8_t> Seed_Assets() {
  GameFileWriter w = Seed_Header(17);
  OptnOptions options;
  options.constants = {{"speed", "4"}};
  WriteOPTN(w, options);
  WriteLANG(w, {"hello", "bye"}, {{"English", "GB", {"Hello", "Bye"}}, {"Deutsch", std::nullopt, {"Hallo", std::nullopt}}});
  WriteTPAG(w, {TpagEntry{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0}, TpagEntry{}});
  TxtrPage page;
  page.width = 16;
  page.height = 16;
  page.data = {0x89, 'P', 'N', 'G'};
  WriteTXTR(w, {page});
  w.AddChunk("FEAT").U32(1).String("Box2D");
  // Two sounds: an empty slot and a 40-byte record (name, kind, three words, gain, a word, group
  // and index, duration).
  Chunk& sond = w.AddChunk("SOND");
  const std::vector<uint32_t> slots = sond.ReserveList(2);
  sond.SetU32(slots[0], 0);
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
  s.skeletonAtlas = "\npage.png\nsize: 32,32\npma: true\nbox\n  xy: 0, 0\n  size: 16, 16\n";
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

bool Seed_Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> seeds = {
      {"header.win", Seed_Header(17).Build()},
      {"code17.win", Seed_Code(17)},
      {"code14.win", Seed_Code(14)},
      {"world.win", Seed_World()},
      {"assets.win", Seed_Assets()},
      {"skeleton.win", Seed_Skeleton()},
  };
  for (const auto& [name, bytes] : seeds) {
    if (Seed_Write(folder + "/" + name, bytes)) continue;
    fprintf(stderr, "%s: cannot write %s/%s\n", argv[0], folder.c_str(), name);
    return 1;
  }
  return 0;
}

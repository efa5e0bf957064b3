// Every allocation of a built-in's call refused in turn, one call or two of every family of the
// built-in table, in a game started through the runner's own start as a player's game starts.
// After each refusal:
//   - the call fails with the report a script sees ("Memory allocation failed", caught as compiled
//     code catches a script error, or shown from the queue), or copes and does what it was asked;
//     no C++ exception leaves it, nothing crashes and the sanitizers report nothing;
//   - the heap check holds through a full collection;
//   - the collector's root stack is as the call found it (a root pushed and not popped pins what
//     it names for the rest of the game);
//   - the call's target reads as it did before the call (the call's own result aside); a room
//     change refused once the room before has ended reads, after the game's next frame, as the
//     unrefused change leaves it;
//   - the same call, unrefused, succeeds.
// The refusal reaches the engine's pools of records too (layers, their elements, objects and value
// slots): a take from one counts as an allocation, refused as the pool's next chunk would be.
//
// A crash must show as its row's failure and leave the other rows to run: each row runs in a
// forked child, which starts the game once and shares it between all of the row's refusal points
// (each round puts the row's target back in its start state first). The child writes what went
// wrong to its output; the test fails with it. VORLANE_SWEEP_TIMES=1 prints each row's time;
// VORLANE_SWEEP_KEEP=1 keeps the children's folders and their output.
//
// The registry sweep counts the built-ins these rows call as swept by a hand list; a test here
// records the names the rows' swept statements ask for and fails when that list differs.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HeldValue.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner.h"
#include "Platform/MemoryManager.h"
#include "Win32/VorlaneM.h"
#include "refusals/RefusalSweepKit.h"
#include "tools/datawin/DataWinBuilder.h"
#include "tools/fontfile/FontFileWriter.h"

namespace {

namespace fs = std::filesystem;

constexpr int kChildSeconds = 90;      // a row's child still running then is stopped as hung
constexpr int64_t kMostRefusals = 4000;  // a call making more allocations than this is a fault
constexpr const char* kReportText = "Memory allocation failed";
constexpr int kStartFrames = 2;
constexpr int kMostFailures = 12;      // a row's failures shown before it stops        // frames after the start, as a player's game has run them

// ---- Script calls, as compiled code makes them ------------------------------------------------------

using V = HeldValue;
V N(double d) {
  V v;
  RValue_InitReal(&v.r, d);
  return v;
}
V S(const char* text) {
  V v;
  RValue_InitStringCopy(&v.r, text);
  return v;
}

V CallWith(const char* name, std::vector<V>& args) { return refusal_sweep_kit::CallBuiltIn(name, args); }
template <class... T>
V Call(const char* name, T&&... a) {
  std::vector<V> args;
  (args.push_back(std::forward<T>(a)), ...);
  return CallWith(name, args);
}
V Copy(const V& from) {
  V v;
  RValue_CopyConstruct(&v.r, &from.r);
  return v;
}
double Num(const V& v) { return RValue_ToReal(&v.r); }
std::string Text(const V& v) { return RValue_StringOrEmpty(&v.r); }
double CallNum(const char* name, double a) { return Num(Call(name, N(a))); }

// Values the rows keep between their calls live in the game's globals, where the collector sees them.
void Keep(const char* name, V value) { Call("variable_global_set", S(name), std::move(value)); }
V Kept(const char* name) { return Call("variable_global_get", S(name)); }
double KeptNum(const char* name) { return Num(Kept(name)); }
void Forget(const char* name) { Keep(name, V()); }
bool KeptIsStruct(const char* name) { return Num(Call("is_struct", Kept(name))) != 0; }
bool KeptIsHandle(const char* name) {
  V v = Kept(name);
  return v.r.kind == VALUE_REF || (v.r.kind == VALUE_REAL && v.r.val >= 0);
}

// How many of the first `scan` handles of a kind exist.
std::string CountExisting(const char* exists, int scan) {
  int count = 0;
  for (int i = 0; i < scan; ++i) count += Num(Call(exists, N(i))) != 0 ? 1 : 0;
  return std::string(exists) + " " + std::to_string(count);
}

using refusal_sweep_kit::Go;

// The swept statements stand for a game's code inside an event (see refusal_sweep_kit::Door).
template <class F>
Go Door(F f) {
  bool did = false;
  Go go = refusal_sweep_kit::Door([&] { did = f(); });
  go.did = did;
  return go;
}
template <class F>
Go Step(F f) {
  return Door([&] {
    f();
    return true;
  });
}

// ---- What a row is -----------------------------------------------------------------------------------

struct Row {
  const char* name;
  // Puts the target in its start state (and frees what an earlier round left); before every round.
  void (*prepare)();
  // What a script reads of the target: it must read the same after a refused call.
  std::string (*state)();
  // The swept statements: only these run with the refusal armed. What they answer is kept, once
  // the refusal is lifted, in the global kMade.
  V (*call)();
  // Read unrefused after the call: whether it did what it was asked.
  bool (*done)();
  // Frees what the call made, or puts back the target it changed, when it did what it was asked
  // (also when it coped with the refusal: a refused request for spare room retried at the exact
  // size).
  void (*undo)();
  // For a call that cannot put its target back once it is under way (a room change: the room
  // before has ended when the next one's start is refused), what the game runs next (its next
  // frame). After a refusal it runs, and the target must read as before the call or as after the
  // unrefused call: untouched or made whole, never in part.
  void (*settle)() = nullptr;
};

void Nothing() {}
std::string NoState() { return ""; }

// ---- The fixture's names -----------------------------------------------------------------------------

constexpr int32_t kQuietObject = datawin::kObjObstacleParent;  // no events of its own
constexpr int kHandleScan = 96;
constexpr int kTextFileSlots = 32;
constexpr int kVertices = 12;
constexpr uint32_t kFontGlyphs = 17;  // characters 32-48
constexpr int kZipFrames = 200;  // frames a zip's save may take
constexpr int kGroupFrames = 200;  // frames an audio group's load or unload may take

// The target and the made thing, as globals of the game.
constexpr const char* kTarget = "sweep_target";
constexpr const char* kMade = "sweep_made";
constexpr const char* kSecond = "sweep_second";
constexpr const char* kThird = "sweep_third";

// A handle (a reference, or a number >= 0) or a struct was made.
bool MadeSomething() { return KeptIsHandle(kMade) || KeptIsStruct(kMade); }
bool MadeTrue() { return Num(Kept(kMade)) != 0; }
double MadeNum() { return KeptNum(kMade); }
void FreeKept(const char* name, const char* destroy) {
  if (KeptIsHandle(name) || KeptIsStruct(name)) Call(destroy, Kept(name));
  Forget(name);
}
void FreeMade(const char* destroy) { FreeKept(kMade, destroy); }

std::string ArrayText(V a) { return Text(Call("string", std::move(a))); }
// The array rows' targets in their start state, made again to undo a call that changed them.
void FiveTexts() { Keep(kTarget, Call("array_create", N(5), S("x"))); }
void ThreeOnes() { Keep(kTarget, Call("array_create", N(3), N(1))); }
std::string Count(const char* name, V of) { return std::to_string(Num(Call(name, std::move(of)))); }

// The target data structure rebuilt: destroyed when it exists, made again by `create`.
void DsRemake(const char* destroy, const char* create) {
  if (KeptIsHandle(kTarget)) Call(destroy, Kept(kTarget));
  Keep(kTarget, Call(create));
}

// The room the game is in, its instances and its layers, as a script counts them.
std::string RoomState() {
  return "room " + std::to_string(Run_CurrentRoomIndex) + " instances " + std::to_string(CallNum("instance_number", -3)) +
         " layers " + std::to_string(Num(Call("array_length", Call("layer_get_all"))));
}
std::string LayerCount() { return std::to_string(Num(Call("array_length", Call("layer_get_all")))); }
std::string ElementCount() { return std::to_string(Num(Call("array_length", Call("layer_get_all_elements", Kept(kTarget))))); }
void TargetLayer(double depth) {
  if (!KeptIsHandle(kTarget)) Keep(kTarget, Call("layer_create", N(depth)));
}

// Each text built-in once; the texts they answer, joined.
V StringBuiltins() {
  std::string all = Text(Call("string_upper", S("abcdef"))) + Text(Call("string_replace_all", S("a-b-c-d"), S("-"), S("=="))) +
                    Text(Call("string_repeat", S("xy"), N(20))) + Text(Call("string_join", S(","), S("a"), N(2), S("c"))) +
                    Text(Call("string_format", N(3.25), N(6), N(2))) + Text(Call("string_copy", S("abcdef"), N(2), N(3)));
  return S(all.c_str());
}
constexpr const char* kTree = R"({"a":[1,2,{"b":"c"}],"d":{"e":[3,4]},"f":"text"})";
// A script effect built by the game's struct constructor, with a parameter of three floats.
constexpr const char* kInfoEffect =
    R"({"name":"sweep_info_fx","type":"effect","scriptname":"scr_qorin_attacks_gml_Struct",)"
    R"("parameters":[{"name":"g_Tint","type":"float","elements":3,"defaults":[1,0.5,0.25]}]})";

V SeventeenAdded(const char* add) {
  return Call(add, Kept(kTarget), N(1), N(2), N(3), N(4), N(5), N(6), N(7), N(8), N(9), N(10), N(11), N(12), N(13),
              N(14), N(15), N(16), N(17));
}

// A file's bytes as a script reads them back.
std::string SavedDigest(const char* file) {
  V loaded = Call("buffer_load", S(file));
  const double id = Num(loaded);
  std::string digest = Text(Call("buffer_md5", N(id), N(0), Call("buffer_get_size", N(id))));
  Call("buffer_delete", N(id));
  return digest;
}

void TargetBuffer(double size) {
  if (KeptIsHandle(kTarget)) Call("buffer_delete", Kept(kTarget));
  Keep(kTarget, Call("buffer_create", N(size), N(1), N(1)));
  Call("buffer_fill", Kept(kTarget), N(0), N(1), N(65), N(size));
}

void RunFrame() {
  ProcessMessages();
  Run_Frame();
}

// A refusal between a row's statements leaves the files its earlier statements opened.
void CloseTextFiles() {
  for (int i = 0; i < kTextFileSlots; ++i) Step([i] { Call("file_text_close", N(i)); });
}

// ---- The rows ----------------------------------------------------------------------------------------

const Row kRows[] = {
    // Records the collector lists, and what is made from script values.
    {"sequence_create", Nothing, [] { return CountExisting("sequence_exists", kHandleScan); },
     [] { return Call("sequence_create"); }, MadeSomething, [] { FreeMade("sequence_destroy"); }},
    {"sequence_tracks_and_keys",
     [] {
       if (!KeptIsStruct(kTarget)) Keep(kTarget, Call("sequence_create"));
     },
     NoState,
     [] {
       V sequence = Kept(kTarget);
       V track = Call("sequence_track_new", N(1));
       V key = Call("sequence_keyframe_new", N(1));
       V data = Call("sequence_keyframedata_new", N(1));
       Call("variable_struct_set", Copy(key), S("channels"), Call("array_create", N(1), std::move(data)));
       Call("variable_struct_set", Copy(track), S("keyframes"), Call("array_create", N(1), std::move(key)));
       Call("variable_struct_set", Copy(sequence), S("tracks"), Call("array_create", N(1), std::move(track)));
       return sequence;
     },
     MadeSomething, Nothing},
    {"animcurve_create", Nothing, [] { return CountExisting("animcurve_exists", kHandleScan); },
     [] { return Call("animcurve_create"); }, MadeSomething, [] { FreeMade("animcurve_destroy"); }},
    {"instance_create_depth", Nothing, [] { return std::to_string(CallNum("instance_number", kQuietObject)); },
     [] { return Call("instance_create_depth", N(100), N(100), N(0), N(kQuietObject)); }, MadeSomething,
     [] { FreeMade("instance_destroy"); }},
    {"string_split", Nothing, NoState,
     [] { return Call("string_split", S("a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r"), S(",")); },
     [] { return Num(Call("array_length", Kept(kMade))) == 18; }, Nothing},
    {"flexpanel_create_node", [] { Keep(kTarget, Call("json_parse", S(R"({"name":"a","width":10,"nodes":[{"name":"b","height":4}]})"))); },
     NoState, [] { return Call("flexpanel_create_node", Kept(kTarget)); }, MadeSomething,
     [] { Call("flexpanel_delete_node", Kept(kMade), N(1)); }},
    {"audio_effect_create", [] { Keep(kTarget, Call("json_parse", S(R"({"cutoff":500,"bypass":0})"))); }, NoState,
     [] { return Call("audio_effect_create", N(4), Kept(kTarget)); }, MadeSomething, Nothing},
    {"variable_clone", [] { Keep(kTarget, Call("json_parse", S(kTree))); }, [] { return Text(Call("json_stringify", Kept(kTarget))); },
     [] { return Call("variable_clone", Kept(kTarget)); }, [] { return KeptIsStruct(kMade); }, Nothing},
    {"string_of_nested_struct", [] { Keep(kTarget, Call("json_parse", S(kTree))); }, NoState,
     [] { return Call("string", Kept(kTarget)); }, [] { return Text(Kept(kMade)).find("text") != std::string::npos; },
     Nothing},
    {"json_parse", Nothing, NoState, [] { return Call("json_parse", S(kTree)); }, [] { return KeptIsStruct(kMade); },
     Nothing},
    {"json_stringify", [] { Keep(kTarget, Call("json_parse", S(kTree))); },
     [] { return Text(Call("json_stringify", Kept(kTarget))); }, [] { return Call("json_stringify", Kept(kTarget)); },
     [] { return Text(Kept(kMade)).size() > 10; }, Nothing},

    // Arrays.
    {"array_create", Nothing, NoState, [] { return Call("array_create", N(40), N(7)); },
     [] { return Num(Call("array_length", Kept(kMade))) == 40; }, Nothing},
    {"array_concat", [] { Keep(kTarget, Call("array_create", N(20), S("x"))); }, [] { return ArrayText(Kept(kTarget)); },
     [] { return Call("array_concat", Kept(kTarget), Kept(kTarget)); },
     [] { return Num(Call("array_length", Kept(kMade))) == 40; }, Nothing},
    {"array_resize", FiveTexts, [] { return ArrayText(Kept(kTarget)); },
     [] { return Call("array_resize", Kept(kTarget), N(300)); },
     [] { return Num(Call("array_length", Kept(kTarget))) == 300; }, FiveTexts},
    {"array_push_several", ThreeOnes, [] { return ArrayText(Kept(kTarget)); }, [] { return SeventeenAdded("array_push"); },
     [] { return Num(Call("array_length", Kept(kTarget))) == 20; }, ThreeOnes},

    // Data structures.
    {"ds_grid_resize",
     [] {
       if (KeptIsHandle(kTarget)) Call("ds_grid_destroy", Kept(kTarget));
       Keep(kTarget, Call("ds_grid_create", N(8), N(8)));
       Call("ds_grid_set", Kept(kTarget), N(3), N(4), S("mid"));
       Call("ds_grid_set", Kept(kTarget), N(7), N(7), N(99));
     },
     [] { return Text(Call("ds_grid_write", Kept(kTarget))); }, [] { return Call("ds_grid_resize", Kept(kTarget), N(64), N(64)); },
     [] { return CallNum("ds_grid_width", KeptNum(kTarget)) == 64; }, Nothing},
    {"ds_list_add_several",
     [] {
       DsRemake("ds_list_destroy", "ds_list_create");
       Call("ds_list_add", Kept(kTarget), S("first"));
     },
     [] { return Text(Call("ds_list_write", Kept(kTarget))); }, [] { return SeventeenAdded("ds_list_add"); },
     [] { return CallNum("ds_list_size", KeptNum(kTarget)) == 18; }, Nothing},
    {"ds_map_copy",
     [] {
       DsRemake("ds_map_destroy", "ds_map_create");
       Call("ds_map_set", Kept(kTarget), S("old"), S("value"));
       if (!KeptIsHandle(kSecond)) {
         Keep(kSecond, Call("ds_map_create"));
         for (int i = 0; i < 12; ++i) Call("ds_map_set", Kept(kSecond), S(("k" + std::to_string(i)).c_str()), N(i));
       }
     },
     [] { return Text(Call("ds_map_write", Kept(kTarget))); }, [] { return Call("ds_map_copy", Kept(kTarget), Kept(kSecond)); },
     [] { return CallNum("ds_map_size", KeptNum(kTarget)) == 12; }, Nothing},
    {"ds_map_read",
     [] {
       DsRemake("ds_map_destroy", "ds_map_create");
       Call("ds_map_set", Kept(kTarget), S("old"), S("value"));
       if (Kept(kSecond).r.kind != VALUE_STRING) {
         V from = Call("ds_map_create");
         for (int i = 0; i < 12; ++i) Call("ds_map_set", N(Num(from)), S(("k" + std::to_string(i)).c_str()), N(i));
         Keep(kSecond, Call("ds_map_write", N(Num(from))));
         Call("ds_map_destroy", std::move(from));
       }
     },
     [] { return Text(Call("ds_map_write", Kept(kTarget))); }, [] { return Call("ds_map_read", Kept(kTarget), Kept(kSecond)); },
     [] { return CallNum("ds_map_size", KeptNum(kTarget)) == 12; }, Nothing},
    {"ds_list_read",
     [] {
       DsRemake("ds_list_destroy", "ds_list_create");
       Call("ds_list_add", Kept(kTarget), S("old"));
       if (Kept(kSecond).r.kind != VALUE_STRING) {
         V from = Call("ds_list_create");
         for (int i = 0; i < 20; ++i) Call("ds_list_add", N(Num(from)), S("item"));
         Keep(kSecond, Call("ds_list_write", N(Num(from))));
         Call("ds_list_destroy", std::move(from));
       }
     },
     [] { return Text(Call("ds_list_write", Kept(kTarget))); }, [] { return Call("ds_list_read", Kept(kTarget), Kept(kSecond)); },
     [] { return CallNum("ds_list_size", KeptNum(kTarget)) == 20; }, Nothing},
    {"ds_priority_add",
     [] {
       DsRemake("ds_priority_destroy", "ds_priority_create");
       Call("ds_priority_add", Kept(kTarget), S("old"), N(1));
     },
     [] { return Count("ds_priority_size", Kept(kTarget)); }, [] { return Call("ds_priority_add", Kept(kTarget), S("new"), N(2)); },
     [] { return CallNum("ds_priority_size", KeptNum(kTarget)) == 2; }, Nothing},
    {"ds_map_secure_save",
     [] {
       DsRemake("ds_map_destroy", "ds_map_create");
       Call("ds_map_set", Kept(kTarget), S("key"), S("value"));
       Call("ds_map_secure_save", Kept(kTarget), S("secure.dat"));
       Call("ds_map_set", Kept(kTarget), S("more"), S("values"));
     },
     [] {
       V map = Call("ds_map_secure_load", S("secure.dat"));
       const double id = Num(map);
       const double size = CallNum("ds_map_size", id);
       const bool whole = size >= 1 && Text(Call("ds_map_find_value", N(id), S("key"))) == "value" &&
                          (size == 1 || Text(Call("ds_map_find_value", N(id), S("more"))) == "values");
       Call("ds_map_destroy", N(id));
       return std::string(whole ? "the old map or the new one" : "a damaged map");
     },
     [] { return Call("ds_map_secure_save", Kept(kTarget), S("secure.dat")); },
     [] { return Num(Call("file_exists", S("secure.dat"))) != 0; }, Nothing},

    // Texts and digests.
    {"string_builtins", [] { Keep(kSecond, StringBuiltins()); }, NoState, StringBuiltins,
     [] { return Text(Kept(kMade)) == Text(Kept(kSecond)) && Text(Kept(kMade)).size() > 60; }, Nothing},
    {"digests", Nothing, NoState,
     [] { return S((Text(Call("md5_string_utf8", S("abc"))) + Text(Call("sha1_string_utf8", S("abc")))).c_str()); },
     [] { return Text(Kept(kMade)) == "900150983cd24fb0d6963f7d28e17f72a9993e364706816aba3e25717850c26c9cd0d89d"; },
     Nothing},

    // Buffers.
    {"buffer_encodings", [] { TargetBuffer(256); }, [] { return Text(Call("buffer_md5", Kept(kTarget), N(0), N(256))); },
     [] {
       V encoded = Call("buffer_base64_encode", Kept(kTarget), N(0), N(256));
       V decoded = Call("buffer_base64_decode", std::move(encoded));
       Call("buffer_delete", std::move(decoded));
       V packed = Call("buffer_compress", Kept(kTarget), N(0), N(256));
       V unpacked = Call("buffer_decompress", N(Num(packed)));
       Call("buffer_delete", std::move(packed));
       return unpacked;
     },
     [] { return CallNum("buffer_get_size", MadeNum()) == 256; }, [] { FreeMade("buffer_delete"); }},
    {"buffer_resize", [] { TargetBuffer(64); },
     [] { return Count("buffer_get_size", Kept(kTarget)) + " " + Text(Call("buffer_md5", Kept(kTarget), N(0), N(64))); },
     [] { return Call("buffer_resize", Kept(kTarget), N(100000)); },
     [] { return CallNum("buffer_get_size", KeptNum(kTarget)) == 100000; }, Nothing},
    {"buffer_save",
     [] {
       TargetBuffer(64);
       Call("buffer_save", Kept(kTarget), S("saved.bin"));
       Keep(kSecond, Call("buffer_md5", Kept(kTarget), N(0), N(64)));
       Call("buffer_resize", Kept(kTarget), N(4096));
       Keep(kThird, Call("buffer_md5", Kept(kTarget), N(0), N(4096)));
     },
     [] {
       const std::string digest = SavedDigest("saved.bin");
       return std::string(digest == Text(Kept(kSecond)) || digest == Text(Kept(kThird)) ? "the old file or the new one"
                                                                                         : "a damaged file");
     },
     [] { return Call("buffer_save", Kept(kTarget), S("saved.bin")); },
     [] { return Num(Call("file_exists", S("saved.bin"))) != 0; }, Nothing},

    // Files.
    {"text_files", CloseTextFiles, NoState,
     [] {
       V file = Call("file_text_open_write", S("lines.txt"));
       Call("file_text_write_string", N(Num(file)), S("first line"));
       Call("file_text_writeln", N(Num(file)));
       Call("file_text_close", N(Num(file)));
       V in = Call("file_text_open_read", S("lines.txt"));
       V line = Call("file_text_read_string", N(Num(in)));
       Call("file_text_close", N(Num(in)));
       return line;
     },
     [] { return Text(Kept(kMade)) == "first line"; }, Nothing},
    {"ini_close", Nothing, NoState,
     [] {
       Call("ini_open", S("settings.ini"));
       Call("ini_write_string", S("section"), S("key"), S("value"));
       Call("ini_write_real", S("section"), S("number"), N(3));
       return Call("ini_close");
     },
     [] { return !Text(Kept(kMade)).empty(); }, Nothing},
    {"zip_unzip",
     [] {
       if (Num(Call("file_exists", S("made.zip"))) == 0) {
         Keep(kTarget, Call("zip_create"));
         Call("zip_add_file", Kept(kTarget), S("inside/secure.dat"), S("data.win"));
         Call("zip_save", Kept(kTarget), S("made.zip"));
         for (int f = 0; f < kZipFrames && Num(Call("file_exists", S("made.zip"))) == 0; ++f) RunFrame();
       }
     },
     NoState, [] { return Call("zip_unzip", S("made.zip"), S("unzipped/")); }, [] { return MadeNum() >= 1; }, Nothing},

    // Rooms, instances and layers.
    {"room_add", Nothing, [] { return CountExisting("room_exists", 64); }, [] { return Call("room_add"); },
     [] { return MadeNum() >= 0; }, Nothing},
    {"room_instance_add",
     [] {
       if (!KeptIsHandle(kTarget)) Keep(kTarget, Call("room_duplicate", N(0)));
     },
     NoState, [] { return Call("room_instance_add", Kept(kTarget), N(10), N(10), N(kQuietObject)); },
     [] { return MadeNum() >= 0; }, Nothing},
    {"room_change", Nothing, RoomState,
     [] {
       Call("room_goto", N(1));
       RunFrame();
       return V();
     },
     [] { return Run_CurrentRoomIndex == 1; },
     [] {
       Call("room_goto", N(0));
       RunFrame();
     },
     RunFrame},
    {"layer_create", Nothing, LayerCount, [] { return Call("layer_create", N(50), S("sweep_layer")); }, MadeSomething,
     [] { FreeMade("layer_destroy"); }},
    {"layer_sprite_create", [] { TargetLayer(60); }, ElementCount,
     [] { return Call("layer_sprite_create", Kept(kTarget), N(4), N(4), N(0)); }, MadeSomething,
     [] { FreeMade("layer_sprite_destroy"); }},
    {"layer_tilemap_create", [] { TargetLayer(70); }, ElementCount,
     [] { return Call("layer_tilemap_create", Kept(kTarget), N(0), N(0), N(0), N(8), N(8)); }, MadeSomething,
     [] { FreeMade("layer_tilemap_destroy"); }},
    {"layer_text_create", [] { TargetLayer(90); }, ElementCount,
     [] { return Call("layer_text_create", Kept(kTarget), N(4), N(4), N(0), S("words")); }, MadeSomething,
     [] { FreeMade("layer_text_destroy"); }},
    {"layer_sequence_create",
     [] {
       TargetLayer(95);
       if (!KeptIsStruct(kSecond)) Keep(kSecond, Call("sequence_create"));
     },
     ElementCount, [] { return Call("layer_sequence_create", Kept(kTarget), N(4), N(4), Kept(kSecond)); }, MadeSomething,
     [] { FreeMade("layer_sequence_destroy"); }},
    {"tilemap_set",
     [] {
       if (!KeptIsHandle(kTarget)) {
         Keep(kSecond, Call("layer_create", N(80)));
         Keep(kTarget, Call("layer_tilemap_create", Kept(kSecond), N(0), N(0), N(0), N(8), N(8)));
       }
       Call("tilemap_set", Kept(kTarget), N(1), N(2), N(2));
     },
     [] { return std::to_string(Num(Call("tilemap_get", Kept(kTarget), N(2), N(2)))); }, [] { return Call("tilemap_set", Kept(kTarget), N(3), N(2), N(2)); },
     MadeTrue, Nothing},

    // Particles and physics.
    {"part_system_create", Nothing, [] { return CountExisting("part_system_exists", kHandleScan); },
     [] { return Call("part_system_create"); }, MadeSomething, [] { FreeMade("part_system_destroy"); }},
    {"part_particles_create",
     [] {
       if (!KeptIsHandle(kTarget)) {
         Keep(kTarget, Call("part_system_create"));
         Keep(kSecond, Call("part_type_create"));
       }
       Call("part_particles_clear", Kept(kTarget));
     },
     [] { return Count("part_particles_count", Kept(kTarget)); },
     [] { return Call("part_particles_create", Kept(kTarget), N(10), N(10), Kept(kSecond), N(40)); },
     [] { return CallNum("part_particles_count", KeptNum(kTarget)) == 40; }, Nothing},
    {"part_emitter_create",
     [] {
       if (!KeptIsHandle(kTarget)) Keep(kTarget, Call("part_system_create"));
     },
     NoState, [] { return Call("part_emitter_create", Kept(kTarget)); }, MadeSomething,
     [] { Call("part_emitter_destroy", Kept(kTarget), Kept(kMade)); }},
    {"physics_world_create", Nothing, NoState,
     [] {
       Call("physics_world_create", N(0.1));
       return N(1);
     },
     MadeTrue, Nothing},
    {"physics_fixtures_and_joints",
     [] {
       if (!KeptIsHandle(kTarget)) {
         Call("physics_world_create", N(0.1));
         Keep(kTarget, Call("instance_create_depth", N(100), N(100), N(0), N(kQuietObject)));
         Keep(kSecond, Call("instance_create_depth", N(200), N(100), N(0), N(kQuietObject)));
       }
     },
     NoState,
     [] {
       V fixture = Call("physics_fixture_create");
       const double f = Num(fixture);
       Call("physics_fixture_set_box_shape", N(f), N(8), N(8));
       Call("physics_fixture_set_density", N(f), N(1));
       Call("physics_fixture_bind", N(f), Kept(kTarget));
       Call("physics_fixture_bind", N(f), Kept(kSecond));
       Call("physics_fixture_delete", N(f));
       return Call("physics_joint_distance_create", Kept(kTarget), Kept(kSecond), N(100), N(100), N(200), N(100), N(0));
     },
     [] { return MadeNum() >= 0; }, [] { FreeMade("physics_joint_delete"); }},

    // Audio groups: the game file's second group, loaded again before each round (its load ends
    // on a later frame, and so does an unload).
    {"audio_group_unload",
     [] {
       if (!fs::exists(refusal_sweep_fx::kSweepGroupFile)) refusal_sweep_fx::WriteGroupFile(fs::current_path());
       for (int f = 0; f < kGroupFrames && CallNum("audio_group_is_loaded", refusal_sweep_fx::kSweepGroup) == 0; ++f) {
         Call("audio_group_load", N(refusal_sweep_fx::kSweepGroup));
         RunFrame();
       }
     },
     [] { return Count("audio_group_is_loaded", N(refusal_sweep_fx::kSweepGroup)); },
     [] { return Call("audio_group_unload", N(refusal_sweep_fx::kSweepGroup)); }, MadeTrue, Nothing},

    // Effects: an effect whose info a global holds, read on the effect's first use. Each round
    // names an effect not used before, so that every refused call reads its info.
    {"fx_create_from_info",
     [] {
       static int round = 0;
       const std::string name = "sweep_info_fx_" + std::to_string(++round);
       Keep(kTarget, S(name.c_str()));
       Keep((name + "_info").c_str(), S(kInfoEffect));
     },
     NoState, [] { return Call("fx_create", Kept(kTarget)); },
     [] { return Text(Call("fx_get_name", Kept(kMade))) == "sweep_info_fx"; }, Nothing},

    // Network.
    {"network_create_server", Nothing, NoState,
     [] { return Call("network_create_server", N(0), N(20000 + getpid() % 20000), N(4)); }, MadeSomething,
     [] { FreeMade("network_destroy"); }},
    {"network_create_socket", Nothing, NoState, [] { return Call("network_create_socket", N(0)); }, MadeSomething,
     [] { FreeMade("network_destroy"); }},
    {"http_get", Nothing, NoState, [] { return Call("http_get", S("http://127.0.0.1:9/sweep")); }, MadeSomething, Nothing},

    // Graphics.
    {"sprite_add", Nothing, [] { return CountExisting("sprite_exists", 200); },
     [] { return Call("sprite_add", S("pic.png"), N(1), N(0), N(0), N(0), N(0)); }, MadeSomething,
     [] { FreeMade("sprite_delete"); }},
    {"font_add", Nothing, [] { return CountExisting("font_exists", 32); },
     [] { return Call("font_add", S("fonts/small.ttf"), N(12), N(0), N(0), N(32), N(48)); }, MadeSomething,
     [] { FreeMade("font_delete"); }},
    {"font_add_sprite", Nothing, [] { return CountExisting("font_exists", 32); },
     [] { return Call("font_add_sprite", N(0), N(32), N(1), N(0)); }, MadeSomething, [] { FreeMade("font_delete"); }},
    {"surface_create", Nothing, [] { return CountExisting("surface_exists", 32); },
     [] { return Call("surface_create", N(16), N(16)); }, MadeSomething, [] { FreeMade("surface_free"); }},
    {"surface_resize",
     [] {
       if (KeptIsHandle(kTarget)) Call("surface_free", Kept(kTarget));
       Keep(kTarget, Call("surface_create", N(16), N(16)));
     },
     [] { return Count("surface_get_width", Kept(kTarget)) + "x" + Count("surface_get_height", Kept(kTarget)); },
     [] { return Call("surface_resize", Kept(kTarget), N(64), N(32)); },
     [] { return CallNum("surface_get_width", KeptNum(kTarget)) == 64; }, Nothing},
    {"surface_free",
     [] {
       if (!KeptIsHandle(kTarget) || CallNum("surface_exists", KeptNum(kTarget)) == 0)
         Keep(kTarget, Call("surface_create", N(16), N(16)));
     },
     [] { return Count("surface_exists", Kept(kTarget)); }, [] { return Call("surface_free", Kept(kTarget)); },
     [] { return CallNum("surface_exists", KeptNum(kTarget)) == 0; }, Nothing},
    {"vertex_buffer",
     [] {
       if (!KeptIsHandle(kTarget)) {
         Call("vertex_format_begin");
         Call("vertex_format_add_position");
         Keep(kTarget, Call("vertex_format_end"));
       }
     },
     NoState,
     [] {
       V buffer = Call("vertex_create_buffer");
       const double b = Num(buffer);
       Call("vertex_begin", N(b), Kept(kTarget));
       for (int i = 0; i < kVertices; ++i) Call("vertex_position", N(b), N(i), N(i));
       Call("vertex_end", N(b));
       return buffer;
     },
     [] { return CallNum("vertex_get_number", MadeNum()) == kVertices; }, [] { FreeMade("vertex_delete_buffer"); }},

    // Time, paths and motion.
    {"time_source_create", Nothing, NoState,
     [] {
       V callback = Call("method", V(), N(Function_FindBuiltIn("is_struct")));
       return Call("time_source_create", N(1), N(1), N(1), std::move(callback));
     },
     MadeSomething, [] { FreeMade("time_source_destroy"); }},
    {"path_add", Nothing, [] { return CountExisting("path_exists", kHandleScan); }, [] { return Call("path_add"); },
     MadeSomething, [] { FreeMade("path_delete"); }},
    {"path_add_point",
     [] {
       if (!KeptIsHandle(kTarget)) Keep(kTarget, Call("path_add"));
       Call("path_clear_points", Kept(kTarget));
       for (int i = 0; i < 15; ++i) Call("path_add_point", Kept(kTarget), N(i * 4), N(i), N(100));
     },
     [] { return Count("path_get_number", Kept(kTarget)); },
     [] { return Call("path_add_point", Kept(kTarget), N(1), N(1), N(100)); },
     [] { return CallNum("path_get_number", KeptNum(kTarget)) == 16; }, Nothing},
    {"mp_grid_path",
     [] {
       if (!KeptIsHandle(kTarget)) {
         Keep(kTarget, Call("mp_grid_create", N(0), N(0), N(20), N(12), N(48), N(48)));
         Keep(kSecond, Call("path_add"));
       }
       Call("path_clear_points", Kept(kSecond));
     },
     [] { return Count("path_get_number", Kept(kSecond)); },
     [] { return Call("mp_grid_path", Kept(kTarget), Kept(kSecond), N(24), N(24), N(900), N(500), N(1)); }, MadeTrue,
     Nothing},
    {"mp_grid_create", Nothing, NoState, [] { return Call("mp_grid_create", N(0), N(0), N(40), N(40), N(16), N(16)); },
     MadeSomething, [] { FreeMade("mp_grid_destroy"); }},
};

// ---- The child: one row, its refusal points in turn ---------------------------------------------------

int g_failures = 0;
void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Fail(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  fprintf(stderr, "SWEEP FAIL %s\n", text);
  ++g_failures;
}

// A full collection, which the heap check follows with its walk. gc_collect only asks: the
// collection runs at the collector's next step, as at a frame's end.
void Collect() {
  Step([] { Call("gc_collect"); });
  GC_Collect(-1);
}

// The row's call, with `refused` allocations made before the refusal (negative: none refused).
// The made value is kept once the refusal is lifted; then the row reads whether the call did
// what it was asked.
Go Swept(const Row& row, int64_t refused, bool* came) {
  V made;
  QnObjectBase* const rootBefore = GC_TopRoot();
  MemoryManager_RefuseOnThisThreadAfter(refused);
  Go go = Door([&] {
    made = row.call();
    return true;
  });
  // Taken off again once seen, so that one left root fails only its own round.
  bool rootLeft = false;
  while (GC_TopRoot() != rootBefore && GC_TopRoot() != nullptr) {
    rootLeft = true;
    GC_PopRoots(1);
  }
  *came = refused >= 0 && !MemoryManager_RefusalPending();
  MemoryManager_RefuseOnThisThreadAfter(-1);
  Error_ShowQueued();
  go.did = false;
  if (!go.thrown && !go.escaped) {
    Go kept = Door([&] {
      Keep(kMade, std::move(made));
      return row.done();
    });
    go.did = kept.did;
    if (!kept.did && go.message.empty()) go.message = kept.message.empty() ? "it did not do what it was asked" : kept.message;
  }
  go.rootLeft = rootLeft;
  return go;
}

void Undo(const Row& row) {
  Step(row.undo);
  Step([] { Forget(kMade); });
}

void RunRow(const Row& row) {
  // The row's own fixture, once: the unrefused call must do what it is asked.
  Go first = Step(row.prepare);
  if (first.thrown || first.escaped) {
    Fail("the fixture failed: %s", first.message.c_str());
    return;
  }
  bool came = false;
  Go plain = Swept(row, -1, &came);
  if (!plain.did) {
    Fail("the call fails unrefused: %s", plain.message.c_str());
    return;
  }
  if (plain.rootLeft) Fail("the call leaves a root on the collector's stack unrefused");
  std::string whole;
  if (row.settle != nullptr) Step([&] { whole = row.state(); });
  Undo(row);
  int64_t refused = 0;
  for (; refused < kMostRefusals; ++refused) {
    Step(row.prepare);
    Collect();
    std::string before;
    Step([&] { before = row.state(); });
    const uint64_t failuresBefore = MemoryManager_FailureCount();
    Error_ClearLast();
    Go go = Swept(row, refused, &came);
    if (!came) {
      if (go.did) Undo(row);
      break;
    }
    const std::string at = "allocation " + std::to_string(refused) + " refused: ";
    if (go.escaped) Fail("%sa C++ exception left the call: %s", at.c_str(), go.message.c_str());
    if (go.rootLeft) Fail("%sa root the call pushed was left on the collector's stack", at.c_str());
    // A refused request for spare room that its caller retried at the exact size is no failure:
    // the call then did what it was asked, with nothing to report.
    if (MemoryManager_FailureCount() == failuresBefore && !go.did) {
      Fail("%sno report of the refusal", at.c_str());
    } else if (!go.did && go.message.find(kReportText) == std::string::npos &&
               Error_LastMessage().find(kReportText) == std::string::npos) {
      Fail("%sthe call failed without the report (it said \"%s\")", at.c_str(), go.message.c_str());
    }
    if (go.did) Undo(row);
    if (row.settle != nullptr && !go.did) {
      Go settled = Step(row.settle);
      if (settled.thrown || settled.escaped) Fail("%swhat the game runs next failed: %s", at.c_str(), settled.message.c_str());
    }
    Collect();
    std::string after;
    Go read = Step([&] { after = row.state(); });
    if (read.thrown || read.escaped) {
      Fail("%sthe target can no longer be read: %s", at.c_str(), read.message.c_str());
    } else if (after != before && (row.settle == nullptr || after != whole)) {
      Fail("%sthe target changed: \"%s\" became \"%s\"", at.c_str(), before.c_str(), after.c_str());
    }
    Go again = Swept(row, -1, &came);
    if (!again.did) Fail("%sthe same call fails afterwards: %s", at.c_str(), again.message.c_str());
    Undo(row);
    if (g_failures > kMostFailures) {
      Fail("stopped after %lld refusal points", static_cast<long long>(refused + 1));
      break;
    }
  }
  if (refused == 0) Fail("the call makes no allocation the hook can refuse");
  if (refused >= kMostRefusals) Fail("the call made more than %lld allocations", static_cast<long long>(kMostRefusals));
  fprintf(stderr, "SWEEP POINTS %lld\n", static_cast<long long>(refused));
}

// The game's data file with two empty rooms; a picture and a font file beside it.
void StartRowGame(const fs::path& folder) {
  if (!refusal_sweep_kit::StartGame(folder, kStartFrames)) {
    Fail("the game did not start");
    _exit(1);
  }
  Door([] {
    V surface = Call("surface_create", N(4), N(4));
    Call("surface_save", N(Num(surface)), S("pic.png"));
    Call("surface_free", std::move(surface));
    return true;
  });
}

void Child_Run(const Row& row, const fs::path& folder) {
  StartRowGame(folder);
  RunRow(row);
  Run_MainLoopRunning = false;
  WinMain_EndRun();
  fflush(stderr);
  _exit(g_failures == 0 ? 0 : 1);
}

// ---- The hand list: what the rows call --------------------------------------------------------------

// The list the registry sweep counts as reached by these rows.
const char* const kHandRowCalls =
#include "refusals/RegistrySweepHandRows.inc"
    ;

// Each row once, unrefused, in one game: its fixture, then its swept statements with the names
// they ask for recorded, then its undo (and what the game runs next). The rows' kept values are
// forgotten before each, as a row's own child starts without them.
void Child_Names(const fs::path& folder) {
  StartRowGame(folder);
  std::set<std::string> asked;
  for (const Row& row : kRows) {
    Step([] {
      for (const char* kept : {kTarget, kSecond, kThird, kMade}) Forget(kept);
    });
    Go prepared = Step(row.prepare);
    if (prepared.thrown || prepared.escaped) Fail("%s: the fixture failed: %s", row.name, prepared.message.c_str());
    std::set<std::string> mine;
    V made;
    refusal_sweep_kit::g_namesAsked = &mine;
    Go go = Door([&] {
      made = row.call();
      return true;
    });
    refusal_sweep_kit::g_namesAsked = nullptr;
    if (go.thrown || go.escaped) Fail("%s: the call fails unrefused: %s", row.name, go.message.c_str());
    asked.insert(mine.begin(), mine.end());
    Step([&] { Keep(kMade, std::move(made)); });
    Step(row.undo);
    if (row.settle != nullptr) Step(row.settle);
  }
  for (const std::string& name : asked) fprintf(stderr, "SWEEP CALLED %s\n", name.c_str());
  Run_MainLoopRunning = false;
  WinMain_EndRun();
  fflush(stderr);
  _exit(g_failures == 0 ? 0 : 1);
}

// The hand list names exactly the built-ins the rows' swept statements call: a name the rows call
// that it lacks would count as swept by nobody's row, a name it holds that no row calls as swept
// when it is not.
TEST(RefusalSweepHandList, NamesExactlyTheBuiltInsTheRowsCall) {
  const fs::path folder = fs::temp_directory_path() / ("vorlane_refusal_names_" + std::to_string(getpid()));
  fs::create_directories(folder / "fonts");
  refusal_sweep_kit::WriteGameFiles(folder, kFontGlyphs);
  std::error_code ec;
  fs::rename(folder / "small.ttf", folder / "fonts/small.ttf", ec);
  const std::string log = (folder / "child.log").string();
  int status = 0;
  ASSERT_TRUE(refusal_sweep_kit::RunChild(log, std::chrono::steady_clock::now(), kChildSeconds, &status,
                                          [&] { Child_Names(folder); }));
  const std::string output = refusal_sweep_kit::ReadLog(log);
  if (getenv("VORLANE_SWEEP_KEEP") == nullptr) fs::remove_all(folder, ec);
  std::set<std::string> called, listed;
  std::string failures;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("SWEEP CALLED ", 0) == 0) called.insert(line.substr(13));
    if (line.rfind("SWEEP FAIL ", 0) == 0) failures += line.substr(11) + "\n";
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << failures << output.substr(output.size() > 4000 ? output.size() - 4000 : 0);
  std::istringstream hand(kHandRowCalls);
  for (std::string name; hand >> name;) listed.insert(name);
  for (const std::string& name : called)
    EXPECT_EQ(listed.count(name), 1u) << name << " is called by a row's swept statements but not in the hand list";
  for (const std::string& name : listed)
    EXPECT_EQ(called.count(name), 1u) << name << " is in the hand list but no row's swept statements call it";
}

// ---- The parent: a child per row --------------------------------------------------------------------

class RefusalSweep : public ::testing::TestWithParam<Row> {
 protected:
  static void SetUpTestSuite() {
    folder_ = fs::temp_directory_path() / ("vorlane_refusals_" + std::to_string(getpid()));
    fs::create_directories(folder_);
    refusal_sweep_kit::WriteGameFiles(folder_, kFontGlyphs);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (getenv("VORLANE_SWEEP_KEEP") == nullptr) fs::remove_all(folder_, ec);
  }
  static fs::path folder_;
};
fs::path RefusalSweep::folder_;

TEST_P(RefusalSweep, EachRefusedAllocationFailsOnlyItsOwnCall) {
  const Row& row = GetParam();
  const fs::path folder = folder_ / row.name;
  fs::create_directories(folder);
  // The font in a folder of the game's own: a bare name would be looked for in the system's fonts.
  fs::create_directories(folder / "fonts");
  for (const char* file : {"data.win", "fonts/small.ttf"}) {
    std::error_code ec;
    fs::copy_file(folder_ / fs::path(file).filename(), folder / file, fs::copy_options::overwrite_existing, ec);
  }
  const std::string log = (folder / "child.log").string();
  const auto started = std::chrono::steady_clock::now();
  int status = 0;
  ASSERT_TRUE(refusal_sweep_kit::RunChild(log, started, kChildSeconds, &status, [&] { Child_Run(row, folder); }));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::string output = refusal_sweep_kit::ReadLog(log);
  std::string failures, points;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(at, end - at);
    if (line.rfind("SWEEP FAIL ", 0) == 0) failures += line.substr(11) + "\n";
    if (line.rfind("SWEEP POINTS ", 0) == 0) points = line.substr(13);
    at = end + 1;
  }
  if (getenv("VORLANE_SWEEP_TIMES") != nullptr)
    printf("%-28s %6s points %7.2f s\n", row.name, points.c_str(), seconds);
  const bool exited = WIFEXITED(status);
  if (!exited || WEXITSTATUS(status) != 0) {
    const std::string tail = output.size() > 6000 ? output.substr(output.size() - 6000) : output;
    ADD_FAILURE() << (exited ? "failed" : "crashed (signal " + std::to_string(WTERMSIG(status)) + ")") << "\n"
                  << failures << (failures.empty() || !exited ? "--- the child's last output ---\n" + tail : "");
  }
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Calls, RefusalSweep, ::testing::ValuesIn(kRows), RowName);

}  // namespace

// The whole built-in table swept for stores that the collector is not told of, or told of against
// the wrong holder. Every registered built-in is called as compiled code calls it (by index, self
// and other null, nothing on the root stack), with the heap check and its store check on, in two
// steps:
//   probe  plain numbers and texts in every argument, then a handle of each kind in the first (data
//          structures of each kind, effects, time sources, instances, layers, sequences, curves,
//          particle systems, buffers, ...), and an object of each engine class as the last;
//   values a struct, an array and a method in each argument position the built-in takes, after
//          plain arguments or a handle in the first, in three collector timelines:
//     old    the values are made before an old cycle (generation 2, in the heap check's short
//            steps) starts, the handles while it marks; after the calls the test lets the values
//            go, the cycle runs to its end and two young collections follow;
//     young  the handles are made in generation 2, the values in generation 0; after the calls the
//            test lets the values go and two young collections run;
//     nest   the handles are made before an old cycle starts, the values while it marks, so that the
//            young collections nested in its slices meet them.
// A value then survives only through the built-in's own stores, and the heap walk after each
// collection also names a store that named another holder than the object that holds its slot. At
// the end the handles are destroyed, which releases again what the collector freed under them.
// The probe's children instead end by exit() with everything their calls made still in place, as
// the old game of a game change does: static destruction must not reach anything already gone.
// Every handle before every value would be some million calls a timeline: a handle goes before the
// values only where the probe saw it matter (HandleMatters); a built-in that stored into a handle by
// name also gets the handle's own member names, with objects of the engine's classes as values.
//
// A report stops the process, so the calls run in forked children, a batch of built-ins per child.
// A batch that fails is halved until the built-ins that fail alone are found, and their calls are
// halved down to the call that fails; the test fails naming each such call, its timeline and the
// report. Built-ins raise script errors for most of these arguments: errors are delivered (not
// thrown) and the child goes on. The children work in a folder of their own, as save area, working
// and temporary folder. VORLANE_SWEEP_BUILTINS=name,name,... sweeps only those built-ins.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BuiltinTestKit.h"
#include "HeldValue.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/Struct.h"
#include "Files/Object/Instance.h"
#include "Files/Particle/Effect_Manager.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/GameFolders.h"
#include "Files/Run/LoadGame.h"
#include "Files/Run/Run_InitFunctions.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner.h"
#include "Files/Sequence/SequenceTrack.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Time/TimeSource.h"
#include "QnAL/src/AudioEngine.h"
#include "QnAL/src/QnOpenAL/AL.h"

namespace {

// ---- What is not called, and why ----------------------------------------------------------------

struct Exclusion {
  const char* name;
  const char* why;
};
const Exclusion kExcluded[] = {
    {"game_change", "starts a game in another process and ends this one"},
    {"url_open", "opens the system's web browser"},
    {"url_open_ext", "opens the system's web browser"},
    {"url_open_full", "opens the system's web browser"},
    {"network_create_socket", "opens the network"},
    {"network_create_socket_ext", "opens the network"},
    {"network_create_server", "opens the network"},
    {"network_create_server_raw", "opens the network"},
    {"network_connect", "opens the network"},
    {"network_connect_raw", "opens the network"},
    {"network_connect_async", "opens the network"},
    {"network_connect_raw_async", "opens the network"},
    {"network_send_broadcast", "opens the network"},
    {"network_send_udp", "opens the network"},
    {"network_send_udp_raw", "opens the network"},
    {"network_resolve", "opens the network"},
    {"sleep", "waits as many milliseconds as its argument reads as (an instance handle: 100000 and more)"},
};

// ---- The sweep's shape ----------------------------------------------------------------------------

// The probe calls each built-in with plain arguments and handles only; the three timelines then pass
// the collected values.
enum Timeline { kOld, kYoung, kNest, kProbe, kTimelineCount };
const char* const kTimelineNames[] = {"old", "young", "nest", "probe"};

// Collected values handed to the built-ins.
enum ValueKind : uint8_t { kStructValue, kArrayValue, kMethodValue, kValueKindCount };
const char* const kValueNames[] = {"struct", "array", "method"};

// Plain arguments: in place of a handle, and in the other positions up to the count.
enum FillerKind : uint8_t { kFillZero, kFillOne, kFillText, kFillerCount, kFillMemberName = kFillerCount };
const char* const kFillerNames[] = {"0", "1", "\"k\""};
// The text filler is also the probe effect's parameter, and a member, variable and key name.
constexpr const char* kFillTextValue = "k";
// The plain arguments that follow a handle (0 and 1 differ little there).
constexpr FillerKind kHandleFillers[] = {kFillZero, kFillText};

// Positions tried for a built-in that takes any number of arguments; each is tried with just enough
// arguments and with this many (some refuse fewer).
constexpr int kVariadicPositions = 6;

constexpr int kOldChainLength = 2000;   // live structs an old cycle marks before it reaches the values
constexpr size_t kBatchCalls = 20000;   // calls per child
constexpr int kChildSeconds = 400;      // a child still running then is stopped as hung
constexpr const char* kChildMark = "VORLANE_SWEEP_CHILD";

constexpr int8_t kNoValue = -1;

// The leak checker asks this at exit; a child that ends with its state in place turns it off.
volatile int g_childLeakCheckOff = 0;

struct Plan {
  int32_t builtin;
  uint8_t argc;
  int8_t position;  // of the collected value; kNoValue: plain arguments and handles only
  uint8_t value;    // ValueKind
  uint8_t lead;     // argument 0 when the value is not there: < kFillerCount a filler, else a handle kind
  uint8_t filler;   // FillerKind of the other arguments
  int16_t member;   // with kFillMemberName: which of the lead handle's member names
};

// The member names of a handle of each kind (its properties, for most), as the probe found them: a
// built-in that stores into a handle by name is given each of them, so that a property's own store
// runs too.
std::vector<std::vector<std::string>> g_memberNames;

// ---- Values -------------------------------------------------------------------------------------------

using V = HeldValue;
V Real(double d) { V v; RValue_InitReal(&v.r, d); v.r.flags = 0; return v; }
V Obj(QnObjectBase* o) { V v; RValue_InitObject(&v.r, o); v.r.flags = 0; return v; }
V Str(const char* s) { V v; RValue_InitStringCopy(&v.r, s); v.r.flags = 0; return v; }
V Ref(int32_t type, int32_t index) {
  V v;
  v.r.v64 = RefValue_Make(type, index);
  v.r.flags = 0;
  v.r.kind = VALUE_REF;
  return v;
}
// The 16 bytes of a held value, without a count: the built-in sees the value itself, and only its own
// store reports it (a copy made while an old cycle marks would mark it before the built-in runs).
V Bits(const RValue* from) { V v; RValue_CopyBits(&v.r, from); return v; }
void Forget(V& v) { RValue_InitUndefined(&v.r); v.r.flags = 0; }

QnObjectBase* NewStruct() {
  QnObjectBase* s = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Struct_InitPlain(s);
  return s;
}
// owner.name = value, reported against owner as compiled code's member store is.
void Set(QnObjectBase* owner, const char* name, const V& value) {
  RValue_AssignIn(owner, QnObjectBase_FindOrAllocMemberByName(owner, name), &value.r);
}

// ---- The child's engine --------------------------------------------------------------------------------

// The consoles while the built-ins run: the errors that the arguments raise are many and expected.
// What a call printed is summed up in a hash, which tells the probe whether a handle changed what a
// built-in did.
struct HashingConsole : tagIConsole {
  uint64_t hash = 0;
  bool Available() override { return true; }
  char* Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Digits and words in parentheses left out: a refused handle's index, or the kind an argument
    // was refused as, is not a different behaviour.
    int depth = 0;
    for (const char* c = text; *c != '\0'; ++c) {
      if (*c == '(') ++depth;
      else if (*c == ')' && depth > 0) --depth;
      else if (depth == 0) hash = (hash ^ static_cast<uint8_t>(*c)) * 0x100000001B3ull;
    }
    return nullptr;
  }
  void Reset() { hash = 0xCBF29CE484222325ull; }
};
HashingConsole g_console;

struct Child {
  QnObjectBase* global = nullptr;
  QnObjectBase* holder = nullptr;  // holds the values until the test lets them go
  RValue* values = nullptr;        // holder.values: the calls' values
  RValue* kept = nullptr;          // global.kept: handles and results, held to the end
  int32_t valueCount = 0;
  int32_t keptCount = 0;
  CRoom* room = nullptr;
  CSprite sprite;
  CSprite* sprites[1] = {};
  std::vector<uint8_t> image;
  int32_t isStruct = -1;  // the method values' function
};
Child g_child;

V Call(const char* name, std::vector<V> args) {
  const int32_t index = Function_FindBuiltIn(name);
  V result;
  if (index < 0) return result;
  std::vector<RValue*> pointers;
  for (V& a : args) pointers.push_back(&a.r);
  Function_CallByIndex(nullptr, nullptr, result.r, static_cast<int>(args.size()), index, pointers.data());
  return result;
}
std::vector<V> A() { return {}; }
template <class... T>
std::vector<V> A(T&&... a) {
  std::vector<V> v;
  (v.push_back(std::move(a)), ...);
  return v;
}

// Appends to one of the test's arrays, a member of the holder (the top root of an element write).
void Append(QnObjectBase* holder, RValue* array, int32_t* count, const RValue* value) {
  GC_PushRoot(holder);
  Array_SetElement(array, value, nullptr, (*count)++);
  GC_PopRoots(1);
}
RValue* NewArrayMember(QnObjectBase* owner, const char* name) {
  V a;
  a.r.kind = VALUE_ARRAY;
  a.r.flags = 0;
  a.r.pRefArray = Array_Create();
  Set(owner, name, a);
  return QnObjectBase_FindMemberByName(owner, name);
}

ALCdevice_struct* OfflineAudioDevice() { return new ALCdevice_struct(); }

// The sandbox as the working folder, save area and temporary folder; a game with one object and
// one sprite; a room with one layer; audio on an offline device; the built-in table; a global object
// and the test's holders, in generation 0.
void Child_Init(const std::string& sandbox) {
  Child& c = g_child;
  g_MainThreadMarker = kMainThreadMarker;
  g_console.Reset();
  g_ReleaseConsole = &g_console;
  g_DebugConsole = &g_console;
  Error_SetThrowEnabled(false);
  Error_ClearLast();
  if (chdir(sandbox.c_str()) != 0) _exit(90);
  setenv(kChildMark, "1", 1);
  unsetenv("VORLANE_GC_VERIFY");
  setenv("XDG_DATA_HOME", sandbox.c_str(), 1);
  setenv("HOME", sandbox.c_str(), 1);
  setenv("TMPDIR", sandbox.c_str(), 1);
  GameFolders_SetGamePath((sandbox + "/game.win").c_str());
  GameFolders_Reset();
  BuiltinKit_ForgetSharedPrototypes();
  g_GCHighestReleasedGeneration = -1;
  g_GCCurrentGeneration = kGCOldestGeneration;
  c.global = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  g_GlobalObject = c.global;
  GC_InitRoots(c.global);
  g_GCCurrentGeneration = 0;
  g_GCThreadSwitch = false;
  g_GCVerify = true;
  g_GCVerifyStores = true;
  InitVLSFunctions();
  Method_InstallServices();
  TimeSource_Init();
  c.image = BuiltinKit_OneObjectGame("obj_sweep");
  Code_Load(c.image.data(), static_cast<uint32_t>(c.image.size()));
  if (!ProcessChunks(c.image.data(), static_cast<uint32_t>(c.image.size()))) _exit(91);
  c.sprite.width = c.sprite.height = 16;
  c.sprite.frameCount = 1;
  c.sprites[0] = &c.sprite;
  Sprite_SetTable(c.sprites, 1);
  CLayerManager::Init();
  // Held among the room templates, as a loaded game's rooms are.
  c.room = new CRoom;
  Room_AddTemplate(c.room, "room_sweep");
  CurrentRoom = c.room;
  CLayerManager::AddLayer(c.room, 0, "Things", kLayerTypeRoom);
  c.isStruct = Function_FindBuiltIn("is_struct");
  c.kept = NewArrayMember(c.global, "kept");
  Error_ClearLast();
}

// Audio on an offline device. Starting it costs as much as a batch of calls, so a child starts it
// before the first call that may use it: an audio handle, or a built-in of the audio family.
void Child_EnsureAudio() {
  if (g_AudioInterface.state == 1) return;
  g_CommandLine.noAudio = false;
  qnalcSetDeviceFactory(OfflineAudioDevice);
  AudioEngine::SetDecoderThreadsEnabled(false);
  Audio_Init();
}

void Keep(const V& v) {
  if (RValue_IsCollectedKind(RValue_Kind(&v.r))) Append(g_child.global, g_child.kept, &g_child.keptCount, &v.r);
}

// Resources of the kinds that scripts name by number, so that the plain arguments 0 and 1 name one
// too: made in generation 2, like the young timeline's handles; by the name of their handle kind.
std::vector<std::pair<std::string, V>> g_resources;
void Child_Resources() {
  g_GCCurrentGeneration = 2;
  const std::pair<const char*, const char*> made[] = {
      {"ds_list", "ds_list_create"},         {"ds_map", "ds_map_create"},
      {"ds_queue", "ds_queue_create"},       {"ds_stack", "ds_stack_create"},
      {"ds_priority", "ds_priority_create"}, {"particle_system", "part_system_create"},
      {"particle_type", "part_type_create"}, {"camera", "camera_create"},
      {"path", "path_add"}};
  for (int i = 0; i < 2; ++i) {
    for (const auto& [kind, create] : made) g_resources.emplace_back(kind, Call(create, A()));
    g_resources.emplace_back("ds_grid", Call("ds_grid_create", A(Real(4), Real(4))));
    g_resources.emplace_back("buffer", Call("buffer_create", A(Real(64), Real(1), Real(1))));
    g_resources.emplace_back("instance", Call("instance_create_depth", A(Real(0), Real(0), Real(0), Real(0))));
  }
  g_GCCurrentGeneration = 0;
  Error_ClearLast();
}

// A chain of live structs from the global object with the values' holder at its end, which an old
// cycle's marking reaches last.
void Child_Chain() {
  Child& c = g_child;
  QnObjectBase* previous = c.global;
  for (int i = 0; i < kOldChainLength; ++i) {
    QnObjectBase* s = NewStruct();
    Set(previous, "next", Obj(s));
    previous = s;
  }
  c.holder = previous;
  c.values = NewArrayMember(c.holder, "values");
}

// ---- Handles ---------------------------------------------------------------------------------------------

const EffectInfo* ProbeEffectInfo() {
  static const EffectInfo* info = [] {
    auto* i = new EffectInfo();
    i->name = i->displayName = "effect_sweep";
    i->hasName = true;
    i->kind = kEffectKindScript;
    EffectParam p;
    p.name = kFillTextValue;
    p.kind = kEffectParamFloat;
    p.elements = 4;
    i->params = {p};
    return i;
  }();
  return info;
}

// A sequence element on a layer of its own.
V SequenceElement() {
  V layer = Call("layer_create", A(Real(0)));
  return Call("layer_sequence_create", A(std::move(layer), Real(0), Real(0), Call("sequence_create", A())));
}

struct HandleKind {
  const char* name;
  V (*make)();
};
const HandleKind kHandles[] = {
    {"struct", [] { return Obj(NewStruct()); }},
    {"array", [] { return Call("array_create", A(Real(4), Real(0))); }},
    {"method", [] { return Call("method", A(Obj(NewStruct()), Real(g_child.isStruct))); }},
    {"ds_list", [] { return Call("ds_list_create", A()); }},
    {"ds_map", [] { return Call("ds_map_create", A()); }},
    {"ds_grid", [] { return Call("ds_grid_create", A(Real(4), Real(4))); }},
    {"ds_queue", [] { return Call("ds_queue_create", A()); }},
    {"ds_stack", [] { return Call("ds_stack_create", A()); }},
    {"ds_priority", [] { return Call("ds_priority_create", A()); }},
    {"time_source", [] {
       return Call("time_source_create", A(Ref(kRefTypeTimeSource, 0), Real(100), Real(kTimeSourceUnitsFrames),
                                           Real(g_child.isStruct)));
     }},
    {"effect", [] {
       QnObjectBase* host = NewStruct();
       GC_PushRoot(host);
       auto* fx = new EffectInstance(host, ProbeEffectInfo());
       GC_PopRoots(1);
       return Obj(fx);
     }},
    {"instance", [] { return Call("instance_create_depth", A(Real(0), Real(0), Real(0), Real(0))); }},
    {"layer", [] { return Call("layer_create", A(Real(0))); }},
    {"sequence", [] { return Call("sequence_create", A()); }},
    {"sequence_element", SequenceElement},
    {"sequence_instance", [] {
       const V element = SequenceElement();
       return Call("layer_sequence_get_instance", A(Bits(&element.r)));
     }},
    {"sequence_track", [] { return Call("sequence_track_new", A(Real(kSeqTrackGraphic))); }},
    {"sequence_keyframe", [] { return Call("sequence_keyframe_new", A(Real(kSeqTrackGraphic))); }},
    {"sequence_keyframedata", [] { return Call("sequence_keyframedata_new", A(Real(kSeqTrackGraphic))); }},
    {"animcurve", [] { return Call("animcurve_create", A()); }},
    {"animcurve_channel", [] { return Call("animcurve_channel_new", A()); }},
    {"animcurve_point", [] { return Call("animcurve_point_new", A()); }},
    {"particle_system", [] { return Call("part_system_create", A()); }},
    {"particle_type", [] { return Call("part_type_create", A()); }},
    {"buffer", [] { return Call("buffer_create", A(Real(64), Real(1), Real(1))); }},
    {"camera", [] { return Call("camera_create", A()); }},
    {"audio_bus", [] {
       Child_EnsureAudio();
       return Call("audio_bus_create", A());
     }},
    {"audio_effect", [] {
       Child_EnsureAudio();
       return Call("audio_effect_create", A(Real(0)));
     }},
    {"audio_emitter", [] {
       Child_EnsureAudio();
       return Call("audio_emitter_create", A());
     }},
    {"weak_ref", [] { return Call("weak_ref_create", A(Obj(NewStruct()))); }},
    {"flexpanel_node", [] { return Call("flexpanel_create_node", A(Obj(NewStruct()))); }},
    {"nineslice", [] { return Call("sprite_nineslice_create", A()); }},
    {"path", [] { return Call("path_add", A()); }},
    {"global", [] { return Real(-5); }},
};
constexpr int kHandleCount = static_cast<int>(sizeof kHandles / sizeof kHandles[0]);

// The handle kinds that are objects of the engine's classes, also given as values: the built-ins and
// properties that keep one of a kind (a layer's effect, a sequence's tracks) refuse a plain struct.
const char* const kValueHandles[] = {"effect",           "sequence",          "sequence_instance",
                                     "sequence_track",   "sequence_keyframe", "sequence_keyframedata",
                                     "animcurve",        "animcurve_channel", "animcurve_point",
                                     "audio_bus",        "audio_effect",      "weak_ref",
                                     "nineslice"};
bool IsValueHandle(int kind) {
  for (const char* name : kValueHandles)
    if (std::strcmp(name, kHandles[kind].name) == 0) return true;
  return false;
}

// The built-ins that end a handle of the kinds the engine keeps, for the end of a child: a value a
// built-in stored where no collected object marks it was freed by the collections, and releasing it
// with its holder is then a second release (the sanitizer build stops there).
const std::pair<const char*, const char*> kHandleEnds[] = {
    {"ds_list", "ds_list_destroy"},       {"ds_map", "ds_map_destroy"},
    {"ds_grid", "ds_grid_destroy"},       {"ds_queue", "ds_queue_destroy"},
    {"ds_stack", "ds_stack_destroy"},     {"ds_priority", "ds_priority_destroy"},
    {"time_source", "time_source_destroy"}, {"instance", "instance_destroy"},
    {"layer", "layer_destroy"},           {"sequence_element", "layer_sequence_destroy"},
    {"particle_system", "part_system_destroy"}, {"particle_type", "part_type_destroy"},
    {"buffer", "buffer_delete"},          {"camera", "camera_destroy"},
    {"audio_emitter", "audio_emitter_free"}, {"flexpanel_node", "flexpanel_delete_node"},
    {"path", "path_delete"},
};
constexpr int kLeadCount = kFillerCount + kHandleCount;
constexpr uint8_t kTypedValues = kValueKindCount;  // + kind: a handle; + kHandleCount + kind: an array of one

// A value the built-ins are given: a struct; an array holding a struct; a method bound to a struct;
// for the stores into a handle's properties, a handle of a kind that has members, or an array
// holding one (a sequence's tracks, a curve's channels, a bus's effects).
V InArray(V inner) {
  V a;
  a.r.kind = VALUE_ARRAY;
  a.r.flags = 0;
  a.r.pRefArray = Array_Create();
  GC_PushRoot(a.r.pRefArray->owner);
  Array_SetElement(&a.r, &inner.r, nullptr, 0);
  GC_PopRoots(1);
  return a;
}
V MakeValue(uint8_t kind) {
  if (kind >= kTypedValues + kHandleCount) return InArray(kHandles[kind - kTypedValues - kHandleCount].make());
  if (kind >= kTypedValues) return kHandles[kind - kTypedValues].make();
  QnObjectBase* s = NewStruct();
  Set(s, "tag", Real(42));
  V inner = Obj(s);
  if (kind == kArrayValue) return InArray(std::move(inner));
  if (kind == kMethodValue) {
    GC_PushRoot(s);
    V m = Call("method", A(Bits(&inner.r), Real(g_child.isStruct)));
    GC_PopRoots(1);
    return m;
  }
  return inner;
}
std::string ValueName(uint8_t kind) {
  if (kind >= kTypedValues + kHandleCount)
    return std::string("[") + kHandles[kind - kTypedValues - kHandleCount].name + "]";
  if (kind >= kTypedValues) return kHandles[kind - kTypedValues].name;
  return kValueNames[kind];
}

// Holds a new value of the kind in holder.values; answers its index there.
int32_t HoldValue(uint8_t kind) {
  Child& c = g_child;
  V v = MakeValue(kind);
  Append(c.holder, c.values, &c.valueCount, &v.r);
  Error_ClearLast();
  return c.valueCount - 1;
}
const RValue* HeldValue(int32_t index) { return &g_child.values->pRefArray->items[index]; }

std::string LeadName(int lead) { return lead < kFillerCount ? kFillerNames[lead] : kHandles[lead - kFillerCount].name; }

const std::string& MemberName(const Plan& p) {
  return g_memberNames[static_cast<size_t>(p.lead - kFillerCount)][static_cast<size_t>(p.member)];
}

V Filler(const Plan& p, int a) {
  const uint8_t f = a == 0 ? p.lead : p.filler;
  switch (f) {
    case kFillMemberName: return Str(MemberName(p).c_str());
    case kFillOne: return Real(1);
    case kFillText: return Str(kFillTextValue);
    default: return Real(0);
  }
}

std::string Describe(const Plan& p) {
  std::string s = std::string(Function_GetEntry(p.builtin)->name) + "(";
  for (int i = 0; i < p.argc; ++i) {
    if (i > 0) s += ", ";
    if (i == p.position) s += ValueName(p.value);
    else if (i == 0) s += LeadName(p.lead);
    else if (p.filler == kFillMemberName) s += "\"" + MemberName(p) + "\"";
    else s += kFillerNames[p.filler];
  }
  return s + ")";
}

// ---- Plans ----------------------------------------------------------------------------------------------

bool Excluded(const char* name) {
  for (const Exclusion& e : kExcluded)
    if (std::strcmp(e.name, name) == 0) return true;
  return false;
}

// The argument count of the probe's calls.
int ProbeArgc(int32_t builtin) {
  const int n = Function_GetEntry(builtin)->argCount;
  return n >= 0 ? n : kVariadicPositions;
}

// The argument count of the calls with a handle as the last argument.
int TypedArgc(int32_t builtin) {
  const int n = Function_GetEntry(builtin)->argCount;
  return n >= 0 ? n : 2;
}

// Plain arguments throughout, then each handle before plain arguments.
std::vector<Plan> ProbePlansFor(int32_t builtin) {
  const auto argc = static_cast<uint8_t>(ProbeArgc(builtin));
  if (argc == 0) return {Plan{builtin, 0, kNoValue, 0, 0, 0, -1}};
  std::vector<Plan> out;
  for (uint8_t f = 0; f < kFillerCount; ++f) out.push_back(Plan{builtin, argc, kNoValue, 0, f, f, -1});
  for (int h = 0; h < kHandleCount; ++h)
    for (FillerKind f : kHandleFillers)
      out.push_back(Plan{builtin, argc, kNoValue, 0, static_cast<uint8_t>(kFillerCount + h), f, -1});
  // A handle of each kind as the last argument, after plain ones: the setters that keep a handle of
  // one kind (a layer's effect, a sprite's nine-slice) refuse a plain struct there.
  const int last = TypedArgc(builtin) - 1;
  for (int h = 0; last >= 1 && h < kHandleCount; ++h) {
    for (uint8_t f : {kFillZero, kFillOne}) {
      if (IsValueHandle(h))
        out.push_back(Plan{builtin, static_cast<uint8_t>(last + 1), static_cast<int8_t>(last),
                           static_cast<uint8_t>(kTypedValues + h), f, f, -1});
    }
  }
  return out;
}

// What a probe call did: whether it ran without an error, and the hash of what it printed.
struct ProbeResult {
  bool known = false;
  bool clean = false;
  bool changed = false;  // the call changed the handle
  uint64_t printed = 0;
};
// By (lead, filler) for one built-in; the calls with a handle as the last argument by
// (kTypedProbeKey + kind, 0).
using ProbeTable = std::map<std::pair<int, int>, ProbeResult>;
constexpr int kTypedProbeKey = 1000;

// A handle is passed before a value only where the probe saw the built-in change it, or treat it
// as it treats few other arguments. A built-in that treats the handle as a plain number (which names
// a resource of each numbered kind), or as it treats arguments of several other kinds (refused as
// not a number, say), treats it so with a value too.
constexpr int kFewKinds = 3;

bool HandleMatters(const ProbeTable& probes, int lead, int filler) {
  const auto withHandle = probes.find({lead, filler});
  const auto plain = probes.find({filler, filler});
  if (withHandle == probes.end() || plain == probes.end()) return true;
  const ProbeResult& h = withHandle->second;
  if (h.changed) return true;
  auto behaviour = [](const ProbeResult& r) { return std::make_pair(r.clean, r.printed); };
  if (behaviour(h) == behaviour(plain->second)) return false;
  int alike = 0;
  for (const auto& [key, r] : probes)
    if (key.first < kTypedProbeKey && key.second == filler && behaviour(r) == behaviour(h)) ++alike;
  return alike <= kFewKinds;
}

void AddValuePlans(std::vector<Plan>& out, const ProbeTable& probes, int32_t builtin, int argc, int position) {
  auto add = [&](int lead, int filler, int member) {
    auto push = [&](int v) {
      out.push_back(Plan{builtin, static_cast<uint8_t>(argc), static_cast<int8_t>(position), static_cast<uint8_t>(v),
                         static_cast<uint8_t>(lead), static_cast<uint8_t>(filler), static_cast<int16_t>(member)});
    };
    for (int v = 0; v < kValueKindCount; ++v) push(v);
    if (filler != kFillMemberName) return;
    for (int h = 0; h < kHandleCount; ++h) {
      if (!IsValueHandle(h)) continue;
      push(kTypedValues + h);
      push(kTypedValues + kHandleCount + h);
    }
  };
  if (position == 0) {
    // The value first; the plain arguments after it, if any.
    for (int f = 0; f < (argc > 1 ? kFillerCount : 1); ++f) add(0, f, -1);
    return;
  }
  for (int f = 0; f < kFillerCount; ++f) add(f, f, -1);
  for (int h = 0; h < kHandleCount; ++h) {
    const int lead = kFillerCount + h;
    for (FillerKind f : kHandleFillers)
      if (HandleMatters(probes, lead, f)) add(lead, f, -1);
    // A built-in that stored into the handle by a name: each of the handle's own names, after it.
    const auto byName = probes.find({lead, kFillText});
    if (position >= 2 && byName != probes.end() && byName->second.changed) {
      for (size_t m = 0; m < g_memberNames[static_cast<size_t>(h)].size(); ++m)
        add(lead, kFillMemberName, static_cast<int>(m));
    }
  }
}

// The value in each position the built-in takes (a built-in of no arguments gets one all the same:
// the registered count is not enforced).
// A handle kind as the last argument, after plain numbers, where the probe saw the built-in treat it
// as it treats few other kinds, and otherwise than a plain number.
bool TypedMatters(const ProbeTable& probes, int kind, int filler) {
  const auto typed = probes.find({kTypedProbeKey + kind, filler});
  const auto plain = probes.find({filler, filler});
  if (typed == probes.end() || plain == probes.end()) return false;
  auto behaviour = [](const ProbeResult& r) { return std::make_pair(r.clean, r.printed); };
  if (behaviour(typed->second) == behaviour(plain->second)) return false;
  int alike = 0;
  for (const auto& [key, r] : probes)
    if (key.first >= kTypedProbeKey && key.second == filler && behaviour(r) == behaviour(typed->second)) ++alike;
  return alike <= kFewKinds;
}

std::vector<Plan> ValuePlansFor(int32_t builtin, const ProbeTable& probes) {
  std::vector<Plan> out;
  const int last = TypedArgc(builtin) - 1;
  for (int h = 0; last >= 1 && h < kHandleCount; ++h) {
    for (uint8_t f : {kFillZero, kFillOne}) {
      if (TypedMatters(probes, h, f))
        out.push_back(Plan{builtin, static_cast<uint8_t>(last + 1), static_cast<int8_t>(last),
                           static_cast<uint8_t>(kTypedValues + h), f, f, -1});
    }
  }
  const int n = Function_GetEntry(builtin)->argCount;
  if (n == 0) {
    AddValuePlans(out, probes, builtin, 1, 0);
  } else if (n > 0) {
    for (int p = 0; p < n; ++p) AddValuePlans(out, probes, builtin, n, p);
  } else {
    for (int p = 0; p < kVariadicPositions; ++p) {
      AddValuePlans(out, probes, builtin, p + 1, p);
      if (p + 1 != kVariadicPositions) AddValuePlans(out, probes, builtin, kVariadicPositions, p);
    }
  }
  return out;
}

// The values of one kind run in children of their own: a later call that stores into the same slot
// replaces the value an earlier one stored, and an array that one path stores without telling the
// collector must not be replaced by a struct that the next call stores with a report. The values of
// the handles' kinds share a group.
int ValueGroup(const Plan& p) { return p.value < kTypedValues ? p.value : kTypedValues; }

// ---- One child: a run of calls in one timeline ------------------------------------------------------------

void WriteLine(const std::string& line) {
  std::string text = line + "\n";
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = write(1, text.data() + at, text.size() - at);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

bool StartOldCycle() {
  g_GCNextGeneration = 2;
  GC_Collect(-1);
  return g_GCState == GC_STATE_MARKING;
}

// Restores what a built-in may have switched off or moved, for the calls after it.
void Child_AfterCall(Timeline t) {
  g_GCEnabled = true;
  g_GCCollectorEnabled = true;
  g_GCTargetFrameTime = kGCDefaultTargetFrameTime;
  g_GCCurrentGeneration = 0;
  CurrentRoom = g_child.room;
  Run_PendingRoom = kPendingRoomNone;
  Error_ClearLast();
  g_ErrorsSuppressed = false;
  if ((t == kOld || t == kNest) && g_GCState != GC_STATE_MARKING) StartOldCycle();
}

// What a probe call may change in a handle that it takes: the members of an object (an effect's are
// its host's) or an instance, the length of an array, the size of a data structure. A handle that
// the call changed matters even where the call printed nothing.
uint64_t MembersPrint(const QnObjectBase* o) {
  return o->members == nullptr ? 1 : (static_cast<uint64_t>(o->members->count) << 32) + o->members->changes + 2;
}
uint64_t Fingerprint(const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_ARRAY:
      return v->pRefArray != nullptr ? static_cast<uint64_t>(v->pRefArray->length) + 1 : 0;
    case VALUE_OBJECT: {
      const QnObjectBase* o = v->pObj;
      if (o == nullptr) return 0;
      if (o->objectKind == kObjectKindEffectInstance && static_cast<const EffectInstance*>(o)->Host() != nullptr)
        o = static_cast<const EffectInstance*>(o)->Host();
      return MembersPrint(o);
    }
    case VALUE_REF: {
      const int32_t type = RefValue_TypeOf(v->v64);
      if (type == kRefTypeInstance) {
        const QnObjectBase* i = InstanceIdMap_Find(RefValue_IndexOf(v->v64));
        return i != nullptr ? MembersPrint(i) : 0;
      }
      const std::pair<int32_t, const char*> sizes[] = {
          {kRefTypeDsList, "ds_list_size"},   {kRefTypeDsMap, "ds_map_size"},
          {kRefTypeDsQueue, "ds_queue_size"}, {kRefTypeDsStack, "ds_stack_size"},
          {kRefTypeDsPriority, "ds_priority_size"}};
      for (const auto& [ds, size] : sizes)
        if (type == ds) {
          const V n = Call(size, A(Bits(v)));
          return static_cast<uint64_t>(RValue_RealOf(&n.r)) + 1;
        }
      return 0;
    }
    default:
      return 0;
  }
}

// " name name ...": the member names of a handle, for g_memberNames: an object's own and its
// prototypes' (where a class keeps its properties), an instance's variables.
std::string MemberNames(const V& handle) {
  const QnObjectBase* o = nullptr;
  if (RValue_Kind(&handle.r) == VALUE_OBJECT) o = handle.r.pObj;
  if (RValue_Kind(&handle.r) == VALUE_REF && RefValue_TypeOf(handle.r.v64) == kRefTypeInstance)
    o = InstanceIdMap_Find(RefValue_IndexOf(handle.r.v64));
  std::set<std::string> seen;
  std::string out;
  for (int depth = 0; o != nullptr && depth < 8; o = o->prototype, ++depth) {
    for (int32_t i = 0; o->members != nullptr && i < o->members->capacity; ++i) {
      const MemberMap::Entry& e = o->members->entries[i];
      if (e.hash == 0) continue;
      const char* name = Variable_GetName(0, static_cast<int32_t>(e.key));
      if (name != nullptr && *name != '\0' && std::strchr(name, ' ') == nullptr && seen.insert(name).second)
        out += std::string(" ") + name;
    }
  }
  return out;
}

bool NeedsHandle(const Plan& p) { return p.argc > 0 && p.position != 0 && p.lead >= kFillerCount; }

// What the calls of one built-in did: how many raised no error, and the first error.
struct Outcome {
  int32_t calls = 0;
  int32_t clean = 0;
  std::string firstError;
};

// One child's calls in one timeline. Output lines: "@P plan clean hash changed" for each probe call,
// "@B built-in calls clean first-error" after each built-in's calls, "@H kind error" for a handle
// that could not be made, "@N kind names" (probe), "@done" once the collections after the calls and
// the end of the handles are over.
class ChildRun {
 public:
  ChildRun(Timeline t, const std::vector<Plan>& plans, size_t first, size_t last)
      : t_(t), plans_(plans), first_(first), last_(last), valueAt_(last - first, -1) {}

  void Run(const std::string& sandbox) {
    Child_Init(sandbox);
    Child_Resources();
    Child_Chain();
    BeforeTheCycle();
    Outcome outcome;
    for (size_t i = first_; i < last_; ++i) {
      const Plan& p = plans_[i];
      const CallResult r = CallOne(i);
      ++outcome.calls;
      if (r.clean) ++outcome.clean;
      else if (outcome.firstError.empty()) outcome.firstError = r.thrown ? "(exception)" : Error_LastMessage();
      if (t_ == kProbe) {
        char line[96];
        std::snprintf(line, sizeof line, "@P %zu %d %llx %d", i, r.clean ? 1 : 0,
                      static_cast<unsigned long long>(g_console.hash ^ (r.thrown ? 1 : 0)), r.changed ? 1 : 0);
        WriteLine(line);
      }
      Child_AfterCall(t_);
      if (i + 1 == last_ || plans_[i + 1].builtin != p.builtin) {
        std::string text = outcome.firstError.substr(0, 160);
        std::replace(text.begin(), text.end(), '\n', ' ');
        WriteLine("@B " + std::to_string(p.builtin) + " " + std::to_string(outcome.calls) + " " +
                  std::to_string(outcome.clean) + " " + text);
        outcome = Outcome{};
      }
    }
    if (t_ == kProbe) {
      WriteLine("@done");
      std::fflush(nullptr);
      // What the calls made is still held, by design: no leak to report.
      g_childLeakCheckOff = 1;
      std::exit(0);
    }
    End();
    WriteLine("@done");
  }

 private:
  struct CallResult {
    bool clean;
    bool thrown;
    bool changed;  // the probe saw the call change its handle
  };

  // Handles by (built-in, kind): made at their first use, or all before the cycle in the nest
  // timeline; in generation 2 in the young and probe timelines.
  V& HandleFor(const Plan& p) {
    const std::pair<int32_t, int> key{p.builtin, p.lead - kFillerCount};
    auto at = handles_.find(key);
    if (at != handles_.end()) return at->second;
    if (t_ == kYoung || t_ == kProbe) g_GCCurrentGeneration = 2;
    V h = kHandles[key.second].make();
    g_GCCurrentGeneration = 0;
    if (g_ErrorOccurred || RValue_Kind(&h.r) == VALUE_UNDEFINED)
      WriteLine(std::string("@H ") + kHandles[key.second].name + " " + Error_LastMessage());
    if (t_ == kProbe && named_.insert(key.second).second)
      WriteLine("@N " + std::to_string(key.second) + MemberNames(h));
    Keep(h);
    Error_ClearLast();
    return handles_.emplace(key, std::move(h)).first->second;
  }

  // The old timeline's values and the nest timeline's handles come before the cycle starts.
  void BeforeTheCycle() {
    for (size_t i = first_; i < last_; ++i) {
      if (t_ == kOld && plans_[i].position != kNoValue) valueAt_[i - first_] = HoldValue(plans_[i].value);
      if (t_ == kNest && NeedsHandle(plans_[i])) HandleFor(plans_[i]);
    }
    if ((t_ == kOld || t_ == kNest) && !StartOldCycle()) {
      WriteLine("the old cycle's marking fitted in one step");
      _exit(3);
    }
  }

  CallResult CallOne(size_t i) {
    const Plan& p = plans_[i];
    int32_t& value = valueAt_[i - first_];
    if (p.position != kNoValue && value < 0) value = HoldValue(p.value);
    std::vector<V> args(p.argc);
    for (int a = 0; a < p.argc; ++a) {
      if (a == p.position) args[a] = Bits(HeldValue(value));
      else if (a == 0 && NeedsHandle(p)) args[a] = Bits(&HandleFor(p).r);
      else args[a] = Filler(p, a);
    }
    std::vector<RValue*> pointers;
    for (V& a : args) pointers.push_back(&a.r);
    // Only the probe reads what the errors say; elsewhere a report is just a flag.
    g_ErrorsSuppressed = t_ != kProbe;
    g_console.Reset();
    const bool watched = t_ == kProbe && NeedsHandle(p);
    const uint64_t before = watched ? Fingerprint(&args[0].r) : 0;
    if (std::strncmp(Function_GetEntry(p.builtin)->name, "audio_", 6) == 0) Child_EnsureAudio();
    CallResult r{false, false, false};
    try {
      V result;
      Function_CallByIndex(nullptr, nullptr, result.r, p.argc, p.builtin, pointers.data());
      Keep(result);
    } catch (...) {
      // A script exception: compiled code's try block would take it.
      r.thrown = true;
    }
    r.changed = watched && Fingerprint(&args[0].r) != before;
    r.clean = !r.thrown && !g_ErrorOccurred && !g_ErrorPending;
    // The borrowed bits are not the test's to release.
    for (int a = 0; a < p.argc; ++a)
      if (a == p.position || (a == 0 && NeedsHandle(p))) Forget(args[a]);
    return r;
  }

  // The test lets the values go: from then on only the built-ins' stores hold them. The collections
  // run, then the handles, resources, layers and the uncaught-exception handler end with what they
  // hold.
  void End() {
    Child& c = g_child;
    Set(c.holder, "values", V());
    c.values = nullptr;
    while (g_GCState == GC_STATE_MARKING) GC_Collect(-1);
    GC_Collect(0);
    GC_Collect(0);
    GC_WaitForThread();
    GC_DrainDeferredFrees();
    for (auto& [key, h] : handles_) g_resources.emplace_back(kHandles[key.second].name, std::move(h));
    for (auto& [kind, h] : g_resources) {
      for (const auto& [ended, end] : kHandleEnds)
        if (kind == ended) Call(end, A(Bits(&h.r)));
    }
    CLayerManager::CleanUpRoomLayers(c.room);
    Call("exception_unhandled_handler", A(V()));
    GC_Collect(kGCOldestGeneration);
    GC_WaitForThread();
    GC_DrainDeferredFrees();
  }

  const Timeline t_;
  const std::vector<Plan>& plans_;
  const size_t first_, last_;
  std::vector<int32_t> valueAt_;  // each call's value in holder.values, -1 until made
  std::map<std::pair<int32_t, int>, V> handles_;
  std::set<int> named_;
};

// ---- The parent: children in parallel, their reports collected ------------------------------------------

struct Job {
  Job(Timeline t, size_t from, size_t to) : timeline(t), first(from), last(to) {}
  Timeline timeline;
  size_t first, last;  // plans[first, last)
  bool passed = false;
  std::string output;  // what the child printed: reports and its lines
};

void RunJobs(std::vector<Job>& jobs, const std::vector<Plan>& plans, const std::string& sandbox) {
  const unsigned parallel = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  struct Running {
    pid_t pid;
    int fd;
    size_t job;
  };
  std::vector<Running> running;
  size_t next = 0;
  while (next < jobs.size() || !running.empty()) {
    while (next < jobs.size() && running.size() < parallel) {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      std::fflush(nullptr);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[1]);
        alarm(kChildSeconds);
        ChildRun(jobs[next].timeline, plans, jobs[next].first, jobs[next].last).Run(sandbox);
        _exit(0);
      }
      close(fds[1]);
      running.push_back(Running{pid, fds[0], next++});
    }
    std::vector<pollfd> polls;
    for (const Running& r : running) polls.push_back(pollfd{r.fd, POLLIN, 0});
    poll(polls.data(), polls.size(), 1000);
    for (size_t i = 0; i < running.size();) {
      bool ended = false;
      if (polls[i].revents != 0) {
        char buf[65536];
        const ssize_t n = read(running[i].fd, buf, sizeof buf);
        if (n > 0) jobs[running[i].job].output.append(buf, static_cast<size_t>(n));
        else ended = true;
      }
      if (!ended) {
        ++i;
        continue;
      }
      close(running[i].fd);
      int status = 0;
      waitpid(running[i].pid, &status, 0);
      Job& job = jobs[running[i].job];
      job.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 && job.output.find("@done\n") != std::string::npos;
      if (!job.passed) {
        char why[64];
        if (WIFSIGNALED(status)) std::snprintf(why, sizeof why, "\nended by signal %d\n", WTERMSIG(status));
        else std::snprintf(why, sizeof why, "\nexit status %d\n", WEXITSTATUS(status));
        job.output += why;
      }
      running.erase(running.begin() + static_cast<long>(i));
      polls.erase(polls.begin() + static_cast<long>(i));
    }
  }
}

// What stopped a failed child: the report's line, and for a sanitizer's report its stack as well.
constexpr int kCauseStackLines = 24;
std::string Cause(const std::string& output) {
  for (const char* key : {"the collector's store check found", "the collector's heap check found",
                          "ERROR: AddressSanitizer", "runtime error:", "Vorlane stopped:", "ended by signal",
                          "exit status"}) {
    const size_t at = output.find(key);
    if (at == std::string::npos) continue;
    size_t end = output.find('\n', at);
    if (std::strncmp(key, "ERROR: A", 8) == 0 || std::strncmp(key, "runtime", 7) == 0) {
      for (int line = 0; line < kCauseStackLines && end != std::string::npos; ++line) end = output.find('\n', end + 1);
    }
    return output.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return "no report";
}

struct Finding {
  Timeline timeline;
  std::string call;
  std::string cause;
};

// Runs the plans (each built-in's plans in one range) in the timelines: batches of built-ins per
// child; a batch that fails is halved until the built-ins that fail alone are found, and the calls of
// each of those are halved down to the call that fails.
class Sweep {
 public:
  Sweep(const std::vector<Plan>& plans, const std::string& sandbox) : plans_(plans), sandbox_(sandbox) {
    for (size_t i = 0; i < plans_.size(); ++i) {
      if (i == 0 || plans_[i].builtin != plans_[i - 1].builtin || ValueGroup(plans_[i]) != ValueGroup(plans_[i - 1]))
        ranges_.push_back({i, i});
      ranges_.back().second = i + 1;
    }
  }

  void Run(const std::vector<Timeline>& timelines) {
    std::vector<Group> groups;
    for (Timeline t : timelines) {
      for (size_t r = 0; r < ranges_.size();) {
        size_t end = r + 1;
        while (end < ranges_.size() && ranges_[end].second - ranges_[r].first <= kBatchCalls &&
               ValueGroup(plans_[ranges_[end].first]) == ValueGroup(plans_[ranges_[r].first]))
          ++end;
        groups.push_back(Group{t, r, end, 0, ""});
        r = end;
      }
    }
    while (!groups.empty()) {
      std::vector<Job> jobs;
      for (const Group& g : groups) jobs.emplace_back(g.timeline, ranges_[g.first].first, ranges_[g.last - 1].second);
      RunJobs(jobs, plans_, sandbox_);
      std::vector<Group> failed;
      for (size_t i = 0; i < jobs.size(); ++i) {
        Group g = groups[i];
        if (!jobs[i].passed) {
          g.cause = Cause(jobs[i].output);
          failed.push_back(g);
        } else if (g.halfOf != 0 && i + 1 < jobs.size() && groups[i + 1].halfOf == g.halfOf && jobs[i + 1].passed) {
          // Both halves pass alone: the failure needs built-ins of each.
          const std::string together =
              std::string("the built-ins from ") + Name(g.first) + " to " + Name(groups[i + 1].last - 1) + " together";
          findings_.push_back(Finding{g.timeline, together, parentCause_[g.halfOf]});
        }
        outputs_.push_back(std::move(jobs[i]));
      }
      groups.clear();
      for (const Group& g : failed) {
        if (g.last - g.first == 1) {
          Narrow(g);
          continue;
        }
        const size_t mid = g.first + (g.last - g.first) / 2;
        const int id = static_cast<int>(parentCause_.size());
        parentCause_.push_back(g.cause);
        groups.push_back(Group{g.timeline, g.first, mid, id, ""});
        groups.push_back(Group{g.timeline, mid, g.last, id, ""});
      }
    }
  }

  const std::vector<Job>& Outputs() const { return outputs_; }
  const std::vector<Finding>& Findings() const { return findings_; }
  // Built-ins that stopped their child: reached, though their outcome lines may be missing.
  bool Culprit(Timeline t, int32_t builtin) const { return culprits_.count({t, builtin}) != 0; }

 private:
  struct Group {
    Timeline timeline;
    size_t first, last;  // ranges_[first, last)
    int halfOf;          // the two halves of a failed group share its index in parentCause_ (0: none)
    std::string cause;
  };

  const char* Name(size_t range) const { return Function_GetEntry(plans_[ranges_[range].first].builtin)->name; }

  // The shortest failing run of the built-in's calls names the call.
  void Narrow(const Group& g) {
    const size_t first = ranges_[g.first].first;
    size_t lo = first, hi = ranges_[g.first].second;  // [first, hi) fails; [first, lo) passes
    std::string cause = g.cause;
    while (hi - lo > 1) {
      const size_t mid = lo + (hi - lo) / 2;
      std::vector<Job> probe{Job(g.timeline, first, mid)};
      RunJobs(probe, plans_, sandbox_);
      if (probe[0].passed) {
        lo = mid;
      } else {
        hi = mid;
        cause = Cause(probe[0].output);
      }
    }
    culprits_.insert({g.timeline, plans_[first].builtin});
    findings_.push_back(Finding{g.timeline, Describe(plans_[hi - 1]), cause});
  }

  const std::vector<Plan>& plans_;
  const std::string& sandbox_;
  std::vector<std::pair<size_t, size_t>> ranges_;
  std::vector<std::string> parentCause_{""};
  std::vector<Job> outputs_;
  std::vector<Finding> findings_;
  std::set<std::pair<Timeline, int32_t>> culprits_;
};

// Calls each output line of the kind ("@P" or "@B") with the text after it.
template <typename F>
void ForEachLine(const std::vector<Job>& jobs, const char* kind, F f) {
  const std::string key = std::string("\n") + kind + " ";
  for (const Job& job : jobs) {
    const std::string text = "\n" + job.output;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
      const size_t from = at + key.size();
      f(job, text.substr(from, text.find('\n', from) - from));
    }
  }
}

// The built-ins swept: all but the excluded, or those VORLANE_SWEEP_BUILTINS names.
std::vector<int32_t> SweptBuiltins() {
  const char* only = std::getenv("VORLANE_SWEEP_BUILTINS");
  std::vector<int32_t> swept;
  for (int32_t b = 0; b < Function_GetCount(); ++b) {
    const std::string name = Function_GetEntry(b)->name;
    if (only != nullptr && ("," + std::string(only) + ",").find("," + name + ",") == std::string::npos) continue;
    if (!Excluded(name.c_str())) swept.push_back(b);
  }
  return swept;
}

template <typename Make>
std::vector<Plan> GroupedPlans(const std::vector<int32_t>& swept, Make make) {
  std::vector<Plan> plans;
  for (int32_t b : swept)
    for (const Plan& p : make(b)) plans.push_back(p);
  std::stable_sort(plans.begin(), plans.end(),
                   [](const Plan& x, const Plan& y) { return ValueGroup(x) < ValueGroup(y); });
  return plans;
}

// What the probe saw, by built-in; the handles' member names into g_memberNames.
std::vector<ProbeTable> ReadProbe(const Sweep& probe, const std::vector<Plan>& plans) {
  std::vector<ProbeTable> probes(static_cast<size_t>(Function_GetCount()));
  ForEachLine(probe.Outputs(), "@P", [&](const Job&, const std::string& text) {
    size_t index = 0;
    int clean = 0;
    unsigned long long printed = 0;
    int changed = 0;
    if (std::sscanf(text.c_str(), "%zu %d %llx %d", &index, &clean, &printed, &changed) != 4 || index >= plans.size())
      return;
    const Plan& p = plans[index];
    const std::pair<int, int> key = p.position == kNoValue
                                        ? std::make_pair(int{p.lead}, int{p.filler})
                                        : std::make_pair(kTypedProbeKey + p.value - kTypedValues, int{p.filler});
    probes[static_cast<size_t>(p.builtin)][key] = ProbeResult{true, clean != 0, changed != 0, printed};
  });
  g_memberNames.assign(kHandleCount, {});
  ForEachLine(probe.Outputs(), "@N", [&](const Job&, const std::string& text) {
    size_t at = 0;
    const int kind = std::stoi(text, &at);
    if (kind < 0 || kind >= kHandleCount || !g_memberNames[static_cast<size_t>(kind)].empty()) return;
    for (size_t from = at; from < text.size();) {
      const size_t end = std::min(text.find(' ', from + 1), text.size());
      if (end > from + 1) g_memberNames[static_cast<size_t>(kind)].push_back(text.substr(from + 1, end - from - 1));
      from = end;
    }
  });
  return probes;
}

// Prints what was reached, what was not called and why, what only ever met its argument checks (by
// the first error it raised), the member names given, and the handles that could not be made.
void Report(const std::vector<int32_t>& swept, const Sweep& probe, const Sweep& values) {
  std::vector<std::array<Outcome, kTimelineCount>> outcomes(static_cast<size_t>(Function_GetCount()));
  std::map<std::string, std::string> unmade;
  for (const Sweep* sweep : {&probe, &values}) {
    ForEachLine(sweep->Outputs(), "@B", [&](const Job& job, const std::string& text) {
      int32_t b = 0, calls = 0, clean = 0;
      int consumed = 0;
      if (std::sscanf(text.c_str(), "%d %d %d %n", &b, &calls, &clean, &consumed) < 3 || b < 0 ||
          b >= Function_GetCount())
        return;
      Outcome& o = outcomes[static_cast<size_t>(b)][job.timeline];
      o.calls += calls;
      o.clean += clean;
      if (o.firstError.empty()) o.firstError = text.substr(static_cast<size_t>(consumed));
    });
    ForEachLine(sweep->Outputs(), "@H", [&](const Job&, const std::string& text) {
      const size_t space = text.find(' ');
      unmade[text.substr(0, space)] = space == std::string::npos ? "" : text.substr(space + 1);
    });
  }
  int reached[kTimelineCount] = {};
  std::map<std::string, std::string> refused;
  for (int32_t b : swept) {
    bool anyClean = false;
    for (int t = 0; t < kTimelineCount; ++t) {
      const Sweep& sweep = t == kProbe ? probe : values;
      const Outcome& o = outcomes[static_cast<size_t>(b)][t];
      if (o.calls > 0 || sweep.Culprit(static_cast<Timeline>(t), b)) ++reached[t];
      anyClean |= o.clean > 0;
    }
    if (anyClean) continue;
    std::string& names = refused[outcomes[static_cast<size_t>(b)][kProbe].firstError];
    names += (names.empty() ? "" : ", ") + std::string(Function_GetEntry(b)->name);
  }
  std::printf("reached: probe %d, old %d, young %d, nest %d\n", reached[kProbe], reached[kOld], reached[kYoung],
              reached[kNest]);
  std::printf("not called (%zu):\n", std::size(kExcluded));
  for (const Exclusion& e : kExcluded) std::printf("  %s: %s\n", e.name, e.why);
  std::printf("raised an error in every call, by the first error they raised:\n");
  for (const auto& [error, names] : refused) std::printf("  \"%s\": %s\n", error.c_str(), names.c_str());
  std::printf("member names given after a handle that a built-in stores into by name:\n");
  for (int h = 0; h < kHandleCount; ++h) {
    if (g_memberNames[static_cast<size_t>(h)].empty()) continue;
    std::string names;
    for (const std::string& n : g_memberNames[static_cast<size_t>(h)]) names += " " + n;
    std::printf("  %s:%s\n", kHandles[h].name, names.c_str());
  }
  for (const auto& [kind, error] : unmade)
    std::printf("handle %s could not be made: %s\n", kind.c_str(), error.c_str());
}

TEST(BuiltinSweep, EveryBuiltInKeepsWhatItStoresInEachTimeline) {
  if (!g_GCVerify) GTEST_SKIP() << "the built-in sweep runs with the heap check: VORLANE_GC_VERIFY=1";
  // A built-in that starts this program again must not start the sweep again.
  if (std::getenv(kChildMark) != nullptr) GTEST_SKIP() << "started by a built-in of the sweep";
  g_MainThreadMarker = kMainThreadMarker;
  // Another test of this binary may have registered one family alone: the sweep takes the whole table.
  Function_FreeTable();
  InitVLSFunctions();
  const auto start = std::chrono::steady_clock::now();
  char pattern[] = "/tmp/vorlane-sweep-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string sandbox = pattern;
  const std::vector<int32_t> swept = SweptBuiltins();

  const std::vector<Plan> probePlans = GroupedPlans(swept, ProbePlansFor);
  Sweep probe(probePlans, sandbox);
  probe.Run({kProbe});
  const std::vector<ProbeTable> probes = ReadProbe(probe, probePlans);
  const std::vector<Plan> valuePlans =
      GroupedPlans(swept, [&](int32_t b) { return ValuePlansFor(b, probes[static_cast<size_t>(b)]); });
  Sweep values(valuePlans, sandbox);
  values.Run({kOld, kYoung, kNest});

  std::printf("%d built-ins registered, %zu swept: %zu probe calls, %zu calls with values in each timeline\n",
              Function_GetCount(), swept.size(), probePlans.size(), valuePlans.size());
  Report(swept, probe, values);
  std::printf("sweep took %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  std::filesystem::remove_all(sandbox);
  for (const Sweep* sweep : {&probe, &values})
    for (const Finding& f : sweep->Findings())
      ADD_FAILURE() << f.call << " [" << kTimelineNames[f.timeline] << "]: " << f.cause;
}

}  // namespace

// The leak checker's hook (sanitizer builds only call it).
extern "C" int __lsan_is_turned_off() { return g_childLeakCheckOff; }

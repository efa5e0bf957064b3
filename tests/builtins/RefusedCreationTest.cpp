// Built-ins that make a record the engine lists (in the collector's table, an object's instance
// lists, the sequence, curve, flex-node and socket tables): each allocation of the call is refused
// in turn, and the call fails alone. After each refusal a collection with the heap check holds, the
// engine's walks over its lists find only whole records, the game's end finds every node whole, and
// the same call, unrefused, succeeds. A conversion the call reports part-way (a parameter that reads
// as no number) is the same case without a refusal. Each built-in runs in a child, so that a crash
// shows as its failure.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "BuiltinTestKit.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/GC.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/LoadGame.h"
#include "Files/Run/Run_InitFunctions.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Time/TimeSource.h"
#include "Files/UI/FlexNode.h"
#include "Platform/MemoryManager.h"
#include "QnAL/src/AudioEngine.h"
#include "QnAL/src/QnOpenAL/AL.h"

namespace refused_creation {
namespace {

// A value the test owns; released when it goes.
struct Held {
  RValue r;
  Held() { RValue_InitUndefined(&r), r.flags = 0; }
  Held(const Held&) = delete;
  ~Held() { RValue_Free(&r); }
};

// A game with one object, a room with one layer, the built-in table, a global object and audio on
// an offline device; the heap check on, frees on this thread.
struct Game {
  std::vector<uint8_t> image;
  CRoom* room = nullptr;

  Game() {
    BuiltinKit_ForgetSharedPrototypes();
    g_GCHighestReleasedGeneration = -1;
    g_GCCurrentGeneration = kGCOldestGeneration;
    g_GlobalObject = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
    GC_InitRoots(g_GlobalObject);
    g_GCCurrentGeneration = 0;
    g_GCThreadSwitch = false;
    g_GCVerify = true;
    InitVLSFunctions();
    Method_InstallServices();
    TimeSource_Init();
    image = BuiltinKit_OneObjectGame("obj_made");
    Code_Load(image.data(), static_cast<uint32_t>(image.size()));
    if (!ProcessChunks(image.data(), static_cast<uint32_t>(image.size()))) exit(91);
    CLayerManager::Init();
    room = new CRoom;
    Room_AddTemplate(room, "room_made");
    CurrentRoom = room;
    CLayerManager::AddLayer(room, 0, "Things", kLayerTypeRoom);
    g_CommandLine.noAudio = false;
    qnalcSetDeviceFactory([] { return new ALCdevice_struct(); });
    AudioEngine::SetDecoderThreadsEnabled(false);
    Audio_Init();
    Error_ClearLast();
  }
};

// A struct held by the global object, as a script's variable holds it; its members from JSON text.
const RValue& HeldStruct(const char* name, const char* json) {
  BuiltinCall parse;
  parse.Text(json);
  RValue* member = QnObjectBase_FindOrAllocMemberByName(g_GlobalObject, name);
  RValue_AssignIn(g_GlobalObject, member, &parse.RunByName("json_parse"));
  return *member;
}

// An argument as a script passes it: a number, a text, or a borrowed value (a struct the global
// object holds, a result the test holds).
struct Arg {
  double number = 0;
  const char* text = nullptr;
  const RValue* value = nullptr;
};
Arg Real(double d) { return Arg{d, nullptr, nullptr}; }
Arg Text(const char* s) { return Arg{0, s, nullptr}; }
Arg Value(const RValue& v) { return Arg{0, nullptr, &v}; }

constexpr int kMaxArgs = 4;

// A call's argument values, made when it is set up (before any refusal is armed, as a script's
// values exist before its call); the texts are released with it.
class ArgSlots {
 public:
  explicit ArgSlots(const std::vector<Arg>& args) : argc_(static_cast<int>(args.size())) {
    for (int i = 0; i < argc_; ++i) {
      if (args[i].value != nullptr) RValue_CopyBits(&slots_[i], args[i].value);
      else if (args[i].text != nullptr) RValue_SetStaticString(&slots_[i], args[i].text);
      else RValue_InitReal(&slots_[i], args[i].number);
      slots_[i].flags = 0;
      owned_[i] = args[i].text != nullptr;
      pointers_[i] = &slots_[i];
    }
  }
  ArgSlots(const ArgSlots&) = delete;
  ~ArgSlots() {
    for (int i = 0; i < argc_; ++i)
      if (owned_[i]) RValue_Free(&slots_[i]);
  }
  // Runs a built-in as compiled code runs it; true when it threw a script exception out.
  bool Threw(const char* name, Held* result) {
    try {
      Function_CallByIndex(nullptr, nullptr, result->r, argc_, Function_FindBuiltIn(name), pointers_);
    } catch (...) {
      return true;
    }
    return false;
  }

 private:
  int argc_;
  RValue slots_[kMaxArgs];
  RValue* pointers_[kMaxArgs] = {};
  bool owned_[kMaxArgs] = {};
};

bool CallThrew(const char* name, const std::vector<Arg>& args, Held* result) {
  ArgSlots slots(args);
  return slots.Threw(name, result);
}

// The heap check's collection, then what else walks the lists of the call's kind; a broken record
// stops the process there.
void CollectAndWalk() {
  BuiltinCall collect;
  collect.RunByName("gc_collect");
  GC_Collect(-1);
  Network_PollServers();
}

int32_t InstanceCount() {
  BuiltinCall count;
  count.Real(0);
  return static_cast<int32_t>(RValue_ToReal(&count.RunByName("instance_number")));
}

struct SweptCall {
  const char* name;
  // The arguments, made before the refusals (the script's values).
  std::vector<Arg> (*arguments)();
  // Whether the result is what the call makes when nothing is refused.
  bool (*made)(const RValue& result);
  // Destroys what a call made, so that each round starts alike.
  void (*destroy)(const RValue& result);
};

bool IsObject(const RValue& r) { return RValue_Kind(&r) == VALUE_OBJECT && r.pObj != nullptr; }
bool IsHandle(const RValue& r) {
  const uint32_t kind = RValue_Kind(&r);
  return (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_REF) && RValue_ToReal(&r) >= 0;
}

void DestroyBy(const char* destroyer, const RValue& made) {
  Held ignored;
  CallThrew(destroyer, {Value(made)}, &ignored);
}

const SweptCall kSweptCalls[] = {
    {"sequence_create", [] { return std::vector<Arg>{}; }, IsObject,
     [](const RValue& r) { DestroyBy("sequence_destroy", r); }},
    {"animcurve_create", [] { return std::vector<Arg>{}; }, IsObject,
     [](const RValue& r) { DestroyBy("animcurve_destroy", r); }},
    {"instance_create_depth", [] { return std::vector<Arg>{Real(100), Real(100), Real(0), Real(0)}; },
     [](const RValue& r) { return IsHandle(r) && InstanceCount() == 1; },
     [](const RValue& r) {
       DestroyBy("instance_destroy", r);
       // Destroyed instances leave the room's lists at the frame's end.
       CurrentRoom->RemoveDestroyedInstances();
     }},
    {"string_split", [] { return std::vector<Arg>{Text("a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r"), Text(",")}; },
     [](const RValue& r) { return RValue_Kind(&r) == VALUE_ARRAY && r.pRefArray->length == 18; },
     [](const RValue&) {}},
    {"flexpanel_create_node",
     [] {
       return std::vector<Arg>{Value(
           HeldStruct("node", R"({"name":"top","width":100,"nodes":[{"name":"a","height":10},{"name":"b"}]})"))};
     },
     [](const RValue& r) { return IsHandle(r) && FlexNode_LiveCount() == 3; },
     [](const RValue& r) {
       Held ignored;
       CallThrew("flexpanel_delete_node", {Value(r), Real(1)}, &ignored);
     }},
    {"network_create_server", [] { return std::vector<Arg>{Real(0), Real(0), Real(4)}; }, IsHandle,
     [](const RValue& r) { DestroyBy("network_destroy", r); }},
    // A weak reference and its "ref" property, made inside the call.
    {"weak_ref_create", [] { return std::vector<Arg>{Value(HeldStruct("target", R"({"k":1})"))}; }, IsObject,
     [](const RValue&) {}},
    {"audio_bus_create", [] { return std::vector<Arg>{}; }, IsObject, [](const RValue&) {}},
    {"debug_get_callstack", [] { return std::vector<Arg>{}; },
     [](const RValue& r) { return RValue_Kind(&r) == VALUE_ARRAY; }, [](const RValue&) {}},
    // The equaliser: eight effects made inside the one the script asked for.
    {"audio_effect_create",
     [] { return std::vector<Arg>{Real(10), Value(HeldStruct("eq", R"({"eq1":{"gain":2},"bypass":0})"))}; },
     IsObject, [](const RValue&) {}},
};

// Runs the call, refused after `allowed` allocations when that is not negative; answers whether the
// refusal came, and whether the result was what the unrefused call makes. The script's hold on the
// result ends with the call: the collections that follow may free it.
bool SweptRun(const SweptCall& swept, int64_t allowed, bool* made) {
  ArgSlots args(swept.arguments());
  Held result;
  // Each round meets the engine's classes for the first time, as a game's first curve or effect
  // does: their prototypes are made inside the call too.
  NativeClass_ForgetPrototypes();
  MemoryManager_RefuseOnThisThreadAfter(allowed);
  args.Threw(swept.name, &result);
  const bool came = allowed >= 0 && !MemoryManager_RefusalPending();
  MemoryManager_RefuseOnThisThreadAfter(-1);
  *made = swept.made(result.r);
  // A call that coped with its refusal (a text read as empty) gave the script its record.
  if (IsObject(result.r) || IsHandle(result.r)) swept.destroy(result.r);
  return came;
}

// Each allocation of the call refused in turn; the refusal's report is delivered, not thrown.
void SweepRefusals(const SweptCall& swept) {
  int64_t refused = 0;
  bool made = false;
  for (; SweptRun(swept, refused, &made); ++refused) {
    CollectAndWalk();
    if (FlexNode_LiveCount() != 0 || InstanceCount() != 0) {
      fprintf(stderr, "allocation %lld refused: a part-made record was kept\n", static_cast<long long>(refused));
      return;
    }
    SweptRun(swept, -1, &made);
    if (!made) {
      fprintf(stderr, "allocation %lld refused: the next call failed too\n", static_cast<long long>(refused));
      return;
    }
    CollectAndWalk();
  }
  // The game's end: every record left must be whole.
  FlexNode_DeleteAll();
  fprintf(stderr, refused > 0 ? "swept\n" : "allocated nothing\n");
}

TEST(RefusedCreation, EachRefusedAllocationFailsOnlyItsOwnCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const SweptCall& swept : kSweptCalls) {
    SCOPED_TRACE(swept.name);
    EXPECT_EXIT(
        {
          Game game;
          Error_SetThrowEnabled(false);
          SweepRefusals(swept);
          exit(0);
        },
        testing::ExitedWithCode(0), "swept\n$");
  }
}

// A chain of structs the global object holds, so that an old cycle's marking spreads over steps.
void HoldAChain(int32_t length) {
  QnObjectBase* previous = g_GlobalObject;
  for (int32_t i = 0; i < length; ++i) {
    QnObjectBase* s = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
    RValue v;
    RValue_InitObject(&v, s);
    v.flags = 0;
    RValue_AssignIn(previous, QnObjectBase_FindOrAllocMemberByName(previous, "next"), &v);
    previous = s;
  }
}

// One refusal point of a call made while the game's first old cycle records (marks between
// steps), in a process of its own: the collector has not yet sized what it keeps for the objects
// made during such a cycle. Exits 0 when the call failed alone, 3 when the call made fewer
// allocations, another code for a fault.
[[noreturn]] void RunPointWhileAnOldCycleRecords(const SweptCall& swept, int64_t allowed) {
  g_GCTargetFrameTime = 1;
  g_GCNextGeneration = 2;
  GC_Collect(-1);
  if (g_GCState != GC_STATE_MARKING) _exit(4);
  bool made = false;
  if (!SweptRun(swept, allowed, &made)) _exit(3);
  CollectAndWalk();
  if (FlexNode_LiveCount() != 0 || InstanceCount() != 0) _exit(5);
  SweptRun(swept, -1, &made);
  if (!made) _exit(6);
  CollectAndWalk();
  _exit(0);
}

// The calls whose records a new old cycle's first objects were: a refusal while the collector
// notes their slots is the call's failure, never a stop.
TEST(RefusedCreation, EachRefusedAllocationFailsOnlyItsOwnCallWhileAnOldCycleRecords) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const SweptCall& swept : kSweptCalls) {
    const char* const recorded[] = {"sequence_create", "animcurve_create", "instance_create_depth", "string_split",
                                    "weak_ref_create",  "audio_bus_create", "debug_get_callstack"};
    bool wanted = false;
    for (const char* name : recorded) wanted = wanted || strcmp(name, swept.name) == 0;
    if (!wanted) continue;
    SCOPED_TRACE(swept.name);
    EXPECT_EXIT(
        {
          Game game;
          Error_SetThrowEnabled(false);
          HoldAChain(3000);
          int64_t allowed = 0;
          for (;; ++allowed) {
            fflush(nullptr);
            const pid_t pid = fork();
            if (pid == 0) RunPointWhileAnOldCycleRecords(swept, allowed);
            int status = 0;
            waitpid(pid, &status, 0);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 3) break;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
              fprintf(stderr, "allocation %lld refused: %s %d\n", static_cast<long long>(allowed),
                      WIFEXITED(status) ? "exit" : "signal", WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
              exit(1);
            }
          }
          fprintf(stderr, allowed > 0 ? "swept\n" : "allocated nothing\n");
          exit(0);
        },
        testing::ExitedWithCode(0), "swept\n$");
  }
}

// An effect's parameter that reads as no number: the call reports it, which a script catches, and
// the effect made so far is gone without a trace in the collector's table.
TEST(RefusedCreation, AnEffectWhoseParameterIsNoNumberLeavesNoRecord) {
  const struct {
    double kind;
    const char* params;
  } rows[] = {
      {1, R"({"time":"abc"})"},
      {10, R"({"eq1":{"gain":"abc"}})"},
      {10, R"({"bypass":"abc"})"},
      {1, R"({"bypass":"abc"})"},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.params);
    EXPECT_EXIT(
        {
          Game game;
          Error_SetThrowEnabled(true);
          Held result;
          const bool threw = CallThrew("audio_effect_create", {Real(row.kind), Value(HeldStruct("k", row.params))}, &result);
          Error_SetThrowEnabled(false);
          CollectAndWalk();
          Held again;
          CallThrew("audio_effect_create", {Real(row.kind)}, &again);
          fprintf(stderr, "%s, then %s\n", threw ? "thrown" : "returned", IsObject(again.r) ? "made" : "not made");
          exit(0);
        },
        testing::ExitedWithCode(0), "thrown, then made\n$");
  }
}

}  // namespace
}  // namespace refused_creation

// Games one after another in one process, as `-exit` runs them: each run goes through the runner's
// own start and end (WinMain's halves), a few frames in between, and every run must leave the
// engine's tables as a first start finds them, so that the next game starts as in a new process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "Files/Run/CommandLine.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Option/Option.h"
#include "Files/Debug/DebugOverlay_Windows.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Debug_Server.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "bytecode/BytecodeAsm.h"
#include "tests/TestDeadline.h"
#include "tests/ToolAnnouncement.h"
#include "Files/Graphics_API/DirectX11/PresentM.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner.h"
#include "Files/Runner/Runner_RunState.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Sprite/Sprite_VectorCache.h"
#include "host/gpu/HostGpu.h"
#include "Win32/VorlaneM.h"
#include "fuzz/GameFileSeeds.h"
#include "restart/FirstStart.h"
#include "tools/datawin/DataWinBuilder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFramesPerGame = 30;

std::string Describe(const std::vector<RunStateReading>& readings) {
  std::string text;
  for (const RunStateReading& r : readings) text += std::string(r.name) + "=" + std::to_string(r.value) + " ";
  return text;
}

// The entries whose reading differs, with both values.
std::string Differences(const std::vector<RunStateReading>& expected, const std::vector<RunStateReading>& actual) {
  std::string text;
  for (size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
    if (expected[i].value != actual[i].value)
      text += std::string(expected[i].name) + ": " + std::to_string(expected[i].value) + " -> " +
              std::to_string(actual[i].value) + "\n";
  }
  if (expected.size() != actual.size()) text += "reading counts differ\n";
  return text;
}

struct RunRecord {
  std::string game;
  std::vector<RunStateReading> atStart;
  std::vector<RunStateReading> atEnd;
  int exitCode = 0;
  bool reachedLoop = false;
  bool scriptError = false;
  // After the first frame: the frame end the limiter paced it from (-1: none, as at a first start).
  int64_t firstFramePacedFrom = -1;
};

class GameRestart : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("vorlane_restart_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    Write("data.win", datawin::DataWin_Build());
    for (const auto& [name, bytes] : GameFileSeeds_All()) Write(name, bytes);
    g_MainThreadMarker = kMainThreadMarker;
    if (fresh_.empty()) {
      // Before any game of this process has run (the test environment reads it).
      fresh_ = FirstStart_Get().runState;
      // The environment's data.win ran before: header.win starts here as a first start does only
      // while that game left nothing behind, which the script-reading test checks.
      firstStartReadings_ = FirstStartReadings("header.win");
    }
  }
  // Each test stands for a process of its own: the options that a parse only ever sets (-headless,
  // -debugserver and the like, kept across the runs of one process) start as a new process's,
  // whatever the test before gave.
  void SetUp() override { g_CommandLine = CommandLineFlags{}; }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The runner's command line: the switches (each followed by a space), the seed file to play and,
  // when given, the one that -exit plays after it.
  static std::string GameLine(const std::string& switches, const std::string& game, const std::string& next = "") {
    std::string line = switches + "-game \"" + (dir_ / game).string() + "\"";
    if (!next.empty()) line += " -exit \"" + (dir_ / next).string() + "\"";
    return line;
  }
  static void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Runs `first` and, through -exit, `second`, each for a few frames and then ended as a closed
  // window ends it (under -headless: started and ended, as the runner does); answers a record per
  // run.
  std::vector<RunRecord> RunPair(const std::string& first, const std::string& second, bool headless) {
    std::vector<RunRecord> runs;
    g_ExitCode = 0;
    g_RunnerCommandLine = GameLine(headless ? "-headless " : "", first, second);
    do {
      RunRecord run;
      run.game = runs.empty() ? first : second;
      WinMain_StartRun(dir_.string());
      run.reachedLoop = Run_MainLoopRunning;
      run.atStart = RunState_Read();
      try {
        for (int f = 0; f < kFramesPerGame && Run_MainLoopRunning && !headless; ++f) {
          ProcessMessages();
          if (Run_MainLoopRunning) Run_Frame();
          if (f == 0) run.firstFramePacedFrom = g_PresentTiming.previousFrameEnd;
        }
      } catch (const QnVLSException&) {
        // The runner would end the process with the report; here the run ends and is failed.
        run.scriptError = true;
      }
      if (!headless) Run_MainLoopRunning = false;
      WinMain_EndRun();
      run.atEnd = RunState_Read();
      run.exitCode = g_ExitCode;
      runs.push_back(run);
    } while (g_RestartRequested);
    return runs;
  }

  static std::vector<std::string> FirstStartReadings(const std::string& game);

  // Ends the running game as a closed window ends it, checks that it left the engine as a first
  // start finds it, and starts the game that -exit names next.
  static void EndAndStartTheNext() {
    Run_MainLoopRunning = false;
    WinMain_EndRun();
    EXPECT_EQ(Differences(fresh_, RunState_Read()), "");
    ASSERT_TRUE(g_RestartRequested);
    WinMain_StartRun(dir_.string());
    ASSERT_TRUE(Run_MainLoopRunning);
  }

  static fs::path dir_;
  static std::vector<RunStateReading> fresh_;
  // What a script reads at the start of the process's first game, header.win (ScriptReadings).
  static std::vector<std::string> firstStartReadings_;
};

fs::path GameRestart::dir_;
std::vector<RunStateReading> GameRestart::fresh_;
std::vector<std::string> GameRestart::firstStartReadings_;

class GameRestartModes : public GameRestart, public ::testing::WithParamInterface<bool> {};

TEST_P(GameRestartModes, EveryRunEndsWithTheEngineAsAFirstStartFindsItAndTheNextStartsAlike) {
  const bool headless = GetParam();
  const struct {
    const char* first;
    const char* second;
  } pairs[] = {
      {"data.win", "data.win"},       {"data.win", "header.win"},         {"assets.win", "data.win"},
      {"skeleton.win", "header.win"}, {"sequences.win", "particles.win"}, {"graphics.win", "graphics.win"},
      {"assets.win", "code17.win"},   {"particles.win", "data.win"},       {"ui.win", "ui.win"},
  };
  std::map<std::string, std::vector<RunStateReading>> firstStarts;
  for (const auto& pair : pairs) {
    SCOPED_TRACE(std::string(pair.first) + " -> " + pair.second);
    const std::vector<RunRecord> runs = RunPair(pair.first, pair.second, headless);
    ASSERT_EQ(runs.size(), 2u);
    for (const RunRecord& run : runs) {
      SCOPED_TRACE(run.game);
      EXPECT_TRUE(run.reachedLoop);
      EXPECT_FALSE(run.scriptError);
      EXPECT_EQ(run.exitCode, 0);
      // A frame end of the game before is a time of a clock that starts again at 0: pacing from it
      // would hold the first frame back for about as long as that game ran.
      EXPECT_EQ(run.firstFramePacedFrom, -1);
      EXPECT_EQ(Differences(fresh_, run.atEnd), "") << Describe(run.atEnd);
      // The same game starts to the same tables, whichever game ran before it.
      auto [seen, firstTime] = firstStarts.emplace(run.game, run.atStart);
      if (!firstTime) {
        EXPECT_EQ(Differences(seen->second, run.atStart), "") << Describe(run.atStart);
      }
    }
  }
}

// A value a test hands to built-ins and frees at the end of its scope.
struct Held {
  RValue v;
  Held() { RValue_InitUndefined(&v); }
  ~Held() { RValue_Free(&v); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

void CallBuiltin(const char* name, std::vector<RValue*> args, RValue* result) {
  const int32_t index = Function_FindBuiltIn(name);
  ASSERT_GE(index, 0) << name;
  Function_CallByIndex(nullptr, nullptr, *result, static_cast<int>(args.size()), index, args.data());
}

// What scripts leave behind when a game just ends: nodes never deleted, an overlay view with a
// drop-down over a debug reference, the overlay's flex-panel view with its nodes, an installed
// uncaught-exception handler, an array thrown and caught. None of it may reach the next game.
TEST_F(GameRestart, WhatAScriptLeavesBehindIsGoneWhenTheGameEnds) {
  g_ExitCode = 0;
  g_RunnerCommandLine = GameLine("-headless ", "data.win", "data.win");
  WinMain_StartRun(dir_.string());
  ASSERT_TRUE(Run_MainLoopRunning);
  const std::vector<RunStateReading> started = RunState_Read();
  {
    Held node, structure, name, ref, view, count, text, choices, dropDown, abs, handler, previous, thrown;
    CallBuiltin("flexpanel_create_node", {}, &node.v);
    JS_NewStructObject(&structure.v);
    RValue_InitStringCopy(&name.v, "x");
    CallBuiltin("ref_create", {&structure.v, &name.v}, &ref.v);
    RValue_InitStringCopy(&text.v, "leftover");
    CallBuiltin("dbg_view", {&text.v}, &view.v);
    RValue_InitReal(&count.v, 2);
    CallBuiltin("array_create", {&count.v, &text.v}, &choices.v);
    CallBuiltin("dbg_drop_down", {&ref.v, &choices.v}, &dropDown.v);
    DebugOverlay_CreateWindows();
    static_cast<VLFlexPanelView*>(DebugOverlay_FindWindow(kOverlayBitFlexPanel))->Apply();
    RValue_InitReal(&abs.v, Function_FindBuiltIn("abs"));
    CallBuiltin("exception_unhandled_handler", {&abs.v}, &previous.v);
    CallBuiltin("array_create", {&count.v, &text.v}, &thrown.v);
    Error_SetThrowEnabled(true);
    RValue ignored;
    RValue_InitUndefined(&ignored);
    EXPECT_THROW(CallBuiltin("@@throw@@", {&thrown.v}, &ignored), QnVLSException);
    RValue_Free(&ignored);
  }
  EXPECT_NE(Differences(started, RunState_Read()), "") << "the script's leftovers show in the probes";
  WinMain_EndRun();
  EXPECT_EQ(Differences(fresh_, RunState_Read()), "");
  ASSERT_TRUE(g_RestartRequested);
  // The next game starts as the first did.
  WinMain_StartRun(dir_.string());
  EXPECT_EQ(Differences(started, RunState_Read()), "");
  WinMain_EndRun();
  EXPECT_EQ(Differences(fresh_, RunState_Read()), "");
}

// A game that ends with targets still set: stage 1 on an empty stack (no reset can undo it) and a
// stage-0 set never reset. Its end lets go of them and frees each surface once, with no report.
TEST_F(GameRestart, AGameEndingWithSurfaceTargetsSetFreesItsSurfacesSilently) {
  g_ExitCode = 0;
  g_RunnerCommandLine = GameLine("-headless ", "data.win");
  WinMain_StartRun(dir_.string());
  ASSERT_TRUE(Run_MainLoopRunning);
  {
    Held size, stage, a, b, setExt, set;
    RValue_InitReal(&size.v, 4);
    RValue_InitReal(&stage.v, 1);
    CallBuiltin("surface_create", {&size.v, &size.v}, &a.v);
    CallBuiltin("surface_create", {&size.v, &size.v}, &b.v);
    CallBuiltin("surface_set_target_ext", {&stage.v, &a.v}, &setExt.v);
    CallBuiltin("surface_set_target", {&b.v}, &set.v);
    ASSERT_EQ(setExt.v.val, 1);
    ASSERT_EQ(set.v.val, 1);
  }
  testing::internal::CaptureStdout();
  WinMain_EndRun();
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_EQ(shown.find("Cannot free this surface"), std::string::npos) << shown;
  EXPECT_EQ(g_ExitCode, 0);
  EXPECT_EQ(Differences(fresh_, RunState_Read()), "");
}

// What a script's string() of the value reads.
std::string ScriptText(RValue* value) {
  Held text;
  CallBuiltin("string", {value}, &text.v);
  return RValue_StringOrEmpty(&text.v);
}

// A built-in call of a table: its name and its arguments, numbers or texts.
struct ScriptCall {
  const char* name;
  std::vector<std::variant<double, const char*>> args;
};

// What a script reads of the call's result through string().
std::string CallAndRead(const ScriptCall& call) {
  const std::unique_ptr<Held[]> args(new Held[call.args.size()]);
  std::vector<RValue*> pointers;
  for (size_t i = 0; i < call.args.size(); ++i) {
    if (const double* number = std::get_if<double>(&call.args[i])) RValue_InitReal(&args[i].v, *number);
    else RValue_InitStringCopy(&args[i].v, std::get<const char*>(call.args[i]));
    pointers.push_back(&args[i].v);
  }
  Held result;
  CallBuiltin(call.name, pointers, &result.v);
  return std::string(call.name) + " -> " + ScriptText(&result.v);
}

// Readings of a started game that a game before it in the process could change: settings of the
// layers and tilemaps, the ids the next layer, vertex format and vertex buffer get, and below the
// member order of structs that built-ins make and the id a name never used before gets.
const ScriptCall kReadings[] = {
    {"tilemap_get_global_mask", {}},
    {"layer_get_target_room", {}},
    {"layer_is_draw_depth_forced", {}},
    {"layer_get_forced_depth", {}},
    {"layer_create", {100.0, "restart_layer"}},
    {"vertex_format_begin", {}},
    {"vertex_format_add_position", {}},
    {"vertex_format_end", {}},
    {"vertex_create_buffer", {}},
    // The render states and the state stack: one pop goes back to the set the game started on.
    {"gpu_get_tex_filter", {}},
    {"gpu_get_blendmode", {}},
    {"gpu_pop_state", {}},
    {"gpu_get_tex_filter", {}},
    {"gpu_get_blendmode", {}},
};

// What a first game changes of the above (before it reads them itself, so that the names its
// structs take come later than at a first start).
const ScriptCall kChanges[] = {
    {"tilemap_set_global_mask", {255.0}},
    {"layer_force_draw_depth", {1.0, 7.0}},
    {"layer_create", {50.0}},
    {"layer_create", {60.0}},
    {"vertex_format_begin", {}},
    {"vertex_format_add_colour", {}},
    {"vertex_format_end", {}},
    {"vertex_create_buffer", {}},
    {"vertex_create_buffer", {}},
    {"variable_get_hash", {"restart_own_a"}},
    {"variable_get_hash", {"restart_own_b"}},
    {"variable_get_hash", {"restart_own_c"}},
    {"layer_set_target_room", {0.0}},
    {"gpu_set_tex_filter", {1.0}},
    {"gpu_push_state", {}},
    {"gpu_set_blendmode", {1.0}},
    {"gpu_push_state", {}},
};

// The readings, then the structs: their member order shows in string(), json_stringify and the
// name list. `fresh` is a name never used before, a different one on each call.
std::vector<std::string> ScriptReadings(const std::string& fresh) {
  std::vector<std::string> readings;
  for (const ScriptCall& call : kReadings) readings.push_back(CallAndRead(call));
  for (const char* maker : {"gpu_get_scissor", "sequence_create", "animcurve_create"}) {
    Held made, names;
    CallBuiltin(maker, {}, &made.v);
    CallBuiltin("variable_struct_get_names", {&made.v}, &names.v);
    readings.push_back(std::string(maker) + " names -> " + ScriptText(&names.v));
  }
  Held scissor, json;
  CallBuiltin("gpu_get_scissor", {}, &scissor.v);
  CallBuiltin("json_stringify", {&scissor.v}, &json.v);
  readings.push_back("gpu_get_scissor -> " + ScriptText(&scissor.v) + " " + ScriptText(&json.v));
  readings.push_back(CallAndRead({"variable_get_hash", {fresh.c_str()}}));
  return readings;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::vector<std::string> GameRestart::FirstStartReadings(const std::string& game) {
  g_ExitCode = 0;
  g_RunnerCommandLine = GameLine("-headless ", game);
  WinMain_StartRun(dir_.string());
  std::vector<std::string> readings = ScriptReadings("restart_never_named_0");
  WinMain_EndRun();
  return readings;
}

// A first game changes what the next can read (the table above), and gives out variable names in an
// order of its own: code17.win enters its own names when it loads, and the names header.win's
// first start gives out first come later in it. The next game reads what the process's first game
// read.
TEST_F(GameRestart, TheNextGameReadsWhatAFirstStartReads) {
  ASSERT_FALSE(firstStartReadings_.empty());
  EXPECT_EQ(firstStartReadings_[0], "tilemap_get_global_mask -> 2147483647");
  g_ExitCode = 0;
  g_RunnerCommandLine = GameLine("-headless ", "code17.win", "header.win");
  WinMain_StartRun(dir_.string());
  ASSERT_TRUE(Run_MainLoopRunning);
  for (const ScriptCall& call : kChanges) CallAndRead(call);
  ScriptReadings("restart_never_named_1");
  WinMain_EndRun();
  ASSERT_TRUE(g_RestartRequested);
  WinMain_StartRun(dir_.string());
  ASSERT_TRUE(Run_MainLoopRunning);
  const std::vector<std::string> second = ScriptReadings("restart_never_named_2");
  WinMain_EndRun();
  EXPECT_EQ(Lines(second), Lines(firstStartReadings_));
}

// The text of a thrown report record's member.
std::string ReportMember(const QnVLSException& e, const char* name) {
  const RValue* v = e.Member(name);
  return v != nullptr && RValue_Kind(v) == VALUE_STRING ? RValue_StringOrEmpty(v) : std::string("<not a string>");
}

// The report heading of a built-in whose error a script meets outside any event (a call_later
// callback, say): the record it throws, as compiled code would catch it.
std::string ReportOutsideAnEvent(const char* builtin, double argument) {
  Held arg, ignored;
  RValue_InitReal(&arg.v, argument);
  try {
    CallBuiltin(builtin, {&arg.v}, &ignored.v);
  } catch (const QnVLSException& e) {
    return ReportMember(e, "longMessage");
  }
  return "<nothing thrown>";
}

// The debugger's watch between frames: no script runs, so it runs on the debugger's own stand-in
// instance. That instance is held while the debugger can use it: the watch after full collections
// finds the one the watch before left (a variable it set is still there), and the run's end lets
// go of it.
TEST_F(GameRestart, AWatchBetweenFramesRunsOnAnInstanceHeldUntilTheRunEnds) {
  using bytecode_test::Asm;
  g_ExitCode = 0;
  g_RunnerCommandLine = GameLine("-noerrors ", "data.win");
  WinMain_StartRun(dir_.string());
  ASSERT_TRUE(Run_MainLoopRunning);
  const int32_t x = Variable_BuiltIn_Find("x");
  const int32_t self = Function_FindBuiltIn("@@This@@");
  auto frames = [](int n) {
    for (int f = 0; f < n && Run_MainLoopRunning; ++f) {
      ProcessMessages();
      Run_Frame();
    }
  };
  auto watch = [](const std::vector<uint32_t>& words, RValue* result) {
    std::vector<uint8_t> code(words.size() * 4);
    memcpy(code.data(), words.data(), code.size());
    return Debug_RunWatchCode(code, {}, result);
  };
  frames(2);
  {
    ASSERT_GE(x, 0);
    ASSERT_GE(self, 0);
    ASSERT_EQ(g_VM.current, nullptr);
    Held first, second;
    // self.x = 7; return self
    ASSERT_TRUE(watch(Asm().PushD(7).Conv(VMT_DOUBLE, VMT_VAR).PopVar(-1, x).Call(self, 0).Ret().Finish(), &first.v));
    ASSERT_EQ(RValue_Kind(&first.v), VALUE_OBJECT);
    const QnObjectBase* stand = first.v.pObj;
    RValue_Free(&first.v);
    RValue_InitUndefined(&first.v);
    // Full collections with nothing made in between (no frame): when no live slot of the object
    // table holds the instance any more, the collector freed it (the table is searched, as a
    // compaction may have moved it to another slot).
    for (int i = 0; i < 2; ++i) GC_CollectIfEnabled();
    const GCObjectTable& table = g_GCObjectTable;
    bool live = false;
    for (int32_t slot = 0; slot < table.capacity && !live; ++slot)
      live = GCObjectTable_SlotAlive(table, slot) && table.slots[slot] == stand;
    EXPECT_TRUE(live) << "the collector freed the watch's instance";
    frames(2);
    GC_CollectIfEnabled();
    // return self.x
    ASSERT_TRUE(watch(Asm().PushVar(-1, x).Ret().Finish(), &second.v));
    EXPECT_EQ(RValue_ToReal(&second.v), 7.0);
  }
  EXPECT_TRUE(Debug_HasWatchDummy());
  Run_MainLoopRunning = false;
  WinMain_EndRun();
  EXPECT_EQ(Differences(fresh_, RunState_Read()), "");
}

// A cached vector shape that a lowered limit detached (drawn in the last frames, so still held)
// still holds a device buffer when the game ends: it is freed while the device lives (released
// after it, the buffer's release reads the freed device, which the sanitizer build reports).
struct DeviceCheckingPayload : SpriteCachePayload {
  static inline int freed = 0, freedWithTheDevice = 0;
  HostGpuBuffer* buffer = HostGpu_CreateBuffer(GR_D3D_Device(), kHostGpuVertexBuffer, 4096, false);
  ~DeviceCheckingPayload() override {
    ++freed;
    if (GR_D3D_Device() != nullptr) ++freedWithTheDevice;
    if (buffer != nullptr) HostGpu_ReleaseBuffer(buffer);
  }
};

TEST_F(GameRestart, AVectorShapeDetachedByALoweredLimitGoesBeforeTheDeviceAtTheEnd) {
  g_ExitCode = 0;
  g_RunnerCommandLine = GameLine("", "graphics.win");
  WinMain_StartRun(dir_.string());
  ASSERT_TRUE(Run_MainLoopRunning);
  ASSERT_NE(GR_D3D_Device(), nullptr);
  DeviceCheckingPayload::freed = DeviceCheckingPayload::freedWithTheDevice = 0;
  SpriteCacheOwner owner;
  auto* payload = new DeviceCheckingPayload;
  ASSERT_NE(payload->buffer, nullptr);
  SpriteCache_Add(&owner, payload, 4096);
  Held limit, ignored;
  RValue_InitReal(&limit.v, 0);
  CallBuiltin("vector_sprite_cache_limit", {&limit.v}, &ignored.v);
  ASSERT_EQ(DeviceCheckingPayload::freed, 0);  // used this frame: detached, not freed
  ASSERT_EQ(owner.count, 0);
  Run_MainLoopRunning = false;
  WinMain_EndRun();
  EXPECT_EQ(DeviceCheckingPayload::freed, 1);
  EXPECT_EQ(DeviceCheckingPayload::freedWithTheDevice, 1);
  EXPECT_EQ(Differences(fresh_, RunState_Read()), "");
}

// A shader that fails to compile heads its own report and no other: a script's shader_set of it
// throws its report, and a later report outside an event is headed by where it runs, in the same
// game and in the next game of the process (under the sanitizers: without reading the shader's
// name from the first game's image, which is gone by then).
TEST_F(GameRestart, AShadersCompileReportHeadsNoLaterReportInThisGameOrTheNext) {
  g_ExitCode = 0;
  g_RunnerCommandLine = GameLine("-noerrors ", "graphics.win", "data.win");
  WinMain_StartRun(dir_.string());
  ASSERT_TRUE(Run_MainLoopRunning);
  ASSERT_TRUE(Error_ThrowEnabled());
  // sh_broken, the seed's third shader, has only its error text.
  const std::string compile = ReportOutsideAnEvent("shader_set", 2);
  EXPECT_NE(compile.find("Shader compilation\n\nShaderName: sh_broken"), std::string::npos) << compile;
  const std::string later = ReportOutsideAnEvent("shader_set", 7);
  EXPECT_NE(later.find("Illegal shader handle"), std::string::npos) << later;
  EXPECT_EQ(later.find("Shader compilation"), std::string::npos) << later;
  EXPECT_EQ(later.find("sh_broken"), std::string::npos) << later;
  ASSERT_NO_FATAL_FAILURE(EndAndStartTheNext());
  const std::string next = ReportOutsideAnEvent("shader_set", 7);
  EXPECT_NE(next.find("Illegal shader handle"), std::string::npos) << next;
  EXPECT_EQ(next.find("Shader compilation"), std::string::npos) << next;
  Run_MainLoopRunning = false;
  WinMain_EndRun();
  EXPECT_EQ(Differences(fresh_, RunState_Read()), "");
}

// Under -debugserver PORT -exit, every game of the process announces itself to the tool by UDP on
// 127.0.0.1:PORT, and each game's first socket is the first of its own table: the announcement's
// socket is none of the game's, so the end of the first game does not take it from the second.
TEST_F(GameRestart, EveryGameUnderTheDebugServerAnnouncesItselfAndItsSocketsAreItsOwn) {
  const int32_t port = toolannouncement::FreePort();
  toolannouncement::Listener listener(port);
  ASSERT_TRUE(listener.Bound());

  g_ExitCode = 0;
  g_RunnerCommandLine = GameLine("-headless -debugserver " + std::to_string(port) + " ", "data.win", "data.win");
  int32_t games = 0;
  do {
    SCOPED_TRACE(games == 0 ? "first game" : "second game");
    WinMain_StartRun(dir_.string());
    EXPECT_TRUE(Run_MainLoopRunning);
    EXPECT_EQ(Debug_ServerPort(), port);
    Held kind, socket;
    RValue_InitReal(&kind.v, 1);  // network_socket_udp
    CallBuiltin("network_create_socket", {&kind.v}, &socket.v);
    EXPECT_EQ(RValue_ToReal(&socket.v), 0.0) << "the game's first socket";
    EXPECT_TRUE(testdeadline::WaitUntil([&] {
      Debug_Tick();
      return listener.Pinged();
    }, std::chrono::milliseconds(2))) << testdeadline::WaitedText();
    WinMain_EndRun();
    listener.Drain();
    ++games;
  } while (g_RestartRequested && games < 2);
  EXPECT_EQ(games, 2);
  // The server is the process's: the tests after this one run without it.
  Debug_ResetState();
}

void PlayFrames(int n) {
  for (int f = 0; f < n && Run_MainLoopRunning; ++f) {
    ProcessMessages();
    Run_Frame();
  }
}

// What a script's typeof, is_struct and member read give for the global (for an array, its first
// element).
std::string GlobalStructReading(const char* global, const char* member) {
  Held name, held, value, kind, isStruct, memberName, memberValue, first;
  RValue_InitStringCopy(&name.v, global);
  CallBuiltin("variable_global_get", {&name.v}, &held.v);
  if (RValue_Kind(&held.v) == VALUE_ARRAY) {
    RValue_InitReal(&first.v, 0);
    CallBuiltin("array_get", {&held.v, &first.v}, &value.v);
  } else {
    RValue_CopyConstruct(&value.v, &held.v);
  }
  CallBuiltin("typeof", {&value.v}, &kind.v);
  CallBuiltin("is_struct", {&value.v}, &isStruct.v);
  RValue_InitStringCopy(&memberName.v, member);
  CallBuiltin("variable_struct_get", {&value.v, &memberName.v}, &memberValue.v);
  return ScriptText(&kind.v) + " " + ScriptText(&isStruct.v) + " " + ScriptText(&memberValue.v);
}

// What a script's typeof gives for the member of the first instance of the object, or "none" when
// the object has no instance.
std::string InstanceMemberKind(const char* object, const char* member) {
  Held name, index, count, first, id, memberName, value, kind;
  RValue_InitStringCopy(&name.v, object);
  CallBuiltin("asset_get_index", {&name.v}, &index.v);
  CallBuiltin("instance_number", {&index.v}, &count.v);
  if (RValue_ToReal(&count.v) < 1) return "none";
  RValue_InitReal(&first.v, 0);
  CallBuiltin("instance_find", {&index.v, &first.v}, &id.v);
  RValue_InitStringCopy(&memberName.v, member);
  CallBuiltin("variable_instance_get", {&id.v, &memberName.v}, &value.v);
  CallBuiltin("typeof", {&value.v}, &kind.v);
  return ScriptText(&kind.v);
}

// A game that loaded a saved game from a script buffer plays on, ends, restarts and hands over to
// the next game (-exit) as any other game does: the load leaves the engine's own globals alone
// (one that replaced the collector's root container let the collector free the instances that the
// game's end still releases), a global that held a struct holds it again, through collections
// too, and the player's own methods (instance variables) are methods again, so its Step runs
// without a report.
TEST_F(GameRestart, AGameThatLoadedFromAScriptBufferEndsRestartsAndChainsAsAnyOther) {
  for (const char* ending : {"game_end", "game_restart"}) {
    SCOPED_TRACE(ending);
    g_ExitCode = 0;
    g_RunnerCommandLine = GameLine("-noerrors ", "data.win", "data.win");
    WinMain_StartRun(dir_.string());
    ASSERT_TRUE(Run_MainLoopRunning);
    PlayFrames(2);
    ASSERT_EQ(InstanceMemberKind("obj_player", "set_dash"), "method");
    {
      Held object, ignored, json, name, zero, size, type, align, buffer;
      // The enemies go first: the load runs the Clean Up of the instances it replaces, and theirs
      // deletes the paths that the restored enemies still name.
      RValue_InitStringCopy(&name.v, "obj_enemy_parent");
      CallBuiltin("asset_get_index", {&name.v}, &object.v);
      CallBuiltin("instance_destroy", {&object.v}, &ignored.v);
      PlayFrames(1);
      const std::pair<const char*, const char*> globals[] = {{"restart_saved_struct", "{\"a\":7}"},
                                                              {"restart_saved_list", "[{\"a\":7}]"}};
      for (const auto& [global, text] : globals) {
        Held parsed;
        RValue_Free(&name.v);
        RValue_InitStringCopy(&name.v, global);
        RValue_Free(&json.v);
        RValue_InitStringCopy(&json.v, text);
        CallBuiltin("json_parse", {&json.v}, &parsed.v);
        CallBuiltin("variable_global_set", {&name.v, &parsed.v}, &ignored.v);
      }
      RValue_InitReal(&size.v, 16);
      RValue_InitReal(&type.v, 1);  // buffer_grow
      RValue_InitReal(&align.v, 1);
      CallBuiltin("buffer_create", {&size.v, &type.v, &align.v}, &buffer.v);
      CallBuiltin("game_save_buffer", {&buffer.v}, &ignored.v);
      RValue_InitReal(&zero.v, 0);
      for (const auto& [global, text] : globals) {
        RValue_Free(&name.v);
        RValue_InitStringCopy(&name.v, global);
        CallBuiltin("variable_global_set", {&name.v, &zero.v}, &ignored.v);
      }
      // Nothing but the saved game holds the structs now.
      for (int i = 0; i < 2; ++i) GC_CollectIfEnabled();
      CallBuiltin("game_load_buffer", {&buffer.v}, &ignored.v);
    }
    Error_ClearLast();
    PlayFrames(1);
    EXPECT_EQ(InstanceMemberKind("obj_player", "set_dash"), "method");
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "after the load" : "after collections");
      EXPECT_EQ(GlobalStructReading("restart_saved_struct", "a"), "struct 1 7");
      EXPECT_EQ(GlobalStructReading("restart_saved_list", "a"), "struct 1 7");
      for (int i = 0; i < 2; ++i) GC_CollectIfEnabled();
      PlayFrames(1);
    }
    PlayFrames(kFramesPerGame);
    EXPECT_EQ(Error_LastMessage(), "");
    EXPECT_EQ(InstanceMemberKind("obj_player", "set_dash"), "method");
    {
      Held ignored;
      CallBuiltin(ending, {}, &ignored.v);
    }
    PlayFrames(3);
    ASSERT_NO_FATAL_FAILURE(EndAndStartTheNext());
    PlayFrames(3);
    Run_MainLoopRunning = false;
    WinMain_EndRun();
    EXPECT_EQ(Differences(fresh_, RunState_Read()), "");
    EXPECT_EQ(g_ExitCode, 0);
  }
}

// A report queued while the game ends (the audio's own shutdown check, say, with errors fatal) is
// shown before the run's end clears the error state, and ends the process as a fatal report does.
TEST_F(GameRestart, AReportQueuedWhileTheGameEndsIsShownWithItsExitCode) {
  g_ExitCode = 0;
  g_RunnerCommandLine = GameLine("-headless ", "data.win");
  WinMain_StartRun(dir_.string());
  ASSERT_TRUE(Run_MainLoopRunning);
  g_Options.errorsAreFatal = true;
  {
    ErrorQueueOnThisThread queued(true);
    Error_Show("%s", "made while the game ends\n");
  }
  testing::internal::CaptureStdout();
  WinMain_EndRun();
  const std::string shown = testing::internal::GetCapturedStdout();
  g_Options.errorsAreFatal = false;
  EXPECT_NE(shown.find("made while the game ends"), std::string::npos) << shown;
  EXPECT_EQ(g_ExitCode, 1);
  EXPECT_EQ(Error_QueuedCount(), 0);
  EXPECT_EQ(Run_PendingRoom, kPendingRoomAbort);
  // The process would end here; the next test's game starts as a new one.
  Run_PendingRoom = kPendingRoomNone;
  g_ExitCode = 0;
}

INSTANTIATE_TEST_SUITE_P(Runner, GameRestartModes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Headless" : "Windowed"; });

}  // namespace

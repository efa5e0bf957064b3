// show_debug_message and its extended form, game speed, debug_event and the overlay switches,
// through the built-in call path by name.
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "MiscTestKit.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Run/Run_ErrorDialog.h"
#include "Files/Runner/Runner.h"
#include "Platform/Report.h"
#include "Files/Support/DS_Map.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Debug/Debug_EventLog.h"
#include "Files/Object/MPGrid.h"
#include "Files/Path/Path_Main.h"
#include "Files/Run/GameHeader.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Time/TimeLine.h"

#include <map>

// The compiled game of this test program: the event tests' record.
void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) { FillEventTestLinkRecord(record); }

namespace misc_test {
namespace {

using DebugOutput = MiscTest;

// Drives the debug output, game speed and overlay built-ins by name and checks what they leave
// behind: text in the two captured consoles, the last error report, result structs and global
// switches. The captures release_ and debug_ gather text until a test clears them, so a test that
// makes several calls empties them in between or searches for a fragment. The fixture puts many of
// the switches back around each test; the tests here restore the rest themselves, such as the
// console configuration and the game header flag.
struct MessageCase {
  std::vector<std::string> texts;  // "#n" is the number n
  std::string printed;
};

TEST_F(DebugOutput, ShowDebugMessageFillsPlaceholdersOnlyAfterAFormatString) {
  // Without further arguments {0} stays as it is, and a first argument that is no string is
  // printed alone, so 6 is dropped. Doubled braces stand for one literal brace: {{{0}}} with 7
  // gives {7}.
  const std::vector<MessageCase> cases = {
      {{"a{0}b{1}", "#1", "x"}, "a1bx\n"},
      {{"{0}"}, "{0}\n"},
      {{"#5", "#6"}, "5\n"},
      {{"{{{0}}}", "#7"}, "{7}\n"},
      {{"plain"}, "plain\n"},
  };
  for (const MessageCase& mc : cases) {
    release_.text.clear();
    BuiltinCall c;
    for (const std::string& t : mc.texts) {
      // A leading # makes the rest a number, so the built-in gets a real and not a text.
      if (t.rfind('#', 0) == 0) c.Real(std::stod(t.substr(1)));
      else c.Text(t.c_str());
    }
    Call(c, "show_debug_message");
    EXPECT_EQ(release_.text, mc.printed) << mc.texts[0];
  }
}

TEST_F(DebugOutput, LongMessagesAreCutInto1023CharacterPieces) {
  // The two lengths sit on either side of the limit: 1024 characters still go out in one call,
  // 1025 need two. The joined text is the same as the input, with one newline at its end and none
  // at the cut.
  for (const size_t length : {size_t{1024}, size_t{1025}}) {
    release_.text.clear();
    release_.calls = 0;
    BuiltinCall c;
    c.Text(std::string(length, 'q').c_str());
    Call(c, "show_debug_message");
    EXPECT_EQ(release_.text, std::string(length, 'q') + "\n");
    EXPECT_EQ(release_.calls, length == 1024 ? 1 : 2) << length;
  }
}

TEST_F(DebugOutput, OutputFileReceivesTheSameLines) {
  char path[] = "/tmp/vorlane_misc_outputXXXXXX";
  // mkstemp creates the file under a unique name. Only the name is needed, so the descriptor is
  // closed at once.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const ConsoleOutputConfig saved = Console_GetConfig();
  // The configuration holds a plain pointer to the file name, so the text is copied here before
  // another configuration is set.
  const std::string savedOutput = saved.outputFile != nullptr ? saved.outputFile : "";
  ConsoleOutputConfig config;
  config.outputFile = path;
  Console_Configure(config);
  // The capture console would keep the text in memory, so a real console takes its place for this
  // one call.
  TConsole releaseConsole(0);
  g_ReleaseConsole = &releaseConsole;
  {
    BuiltinCall c;
    c.Text("a{0}b{1}").Real(1).Text("x");
    Call(c, "show_debug_message");
  }
  // releaseConsole is a local, so the global pointer must leave it before the test returns.
  g_ReleaseConsole = &release_;
  ConsoleOutputConfig restore = saved;
  // A null file name must come back as null and not as an empty text, which is why the two cases
  // are kept apart.
  restore.outputFile = saved.outputFile != nullptr ? savedOutput.c_str() : nullptr;
  Console_Configure(restore);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  unlink(path);
  EXPECT_EQ(text.str(), "a1bx\n");
}

TEST_F(DebugOutput, ShowDebugMessageExtChecksItsArguments) {
  {
    BuiltinCall c;
    // A number in the place of the format string is reported, and so is a plain number in the
    // place of the array in the next block.
    c.Real(3).Real(4);
    Call(c, "show_debug_message_ext");
    EXPECT_NE(LastReport().find("show_debug_message_ext :: argument 0 is not a string"), std::string::npos);
  }
  {
    BuiltinCall c;
    c.Text("{0}").Real(4);
    Call(c, "show_debug_message_ext");
    EXPECT_NE(LastReport().find("show_debug_message_ext :: argument 1 is not an array"), std::string::npos);
  }
  release_.text.clear();
  // Builds the array [1, "x"] by hand. The values are the same as in the first case of the plain
  // call, so both forms must print the same line.
  RValue values;
  values.flags = 0;
  values.kind = VALUE_ARRAY;
  values.pRefArray = Array_Create();
  RValue one;
  RValue_InitReal(&one, 1);
  RValue x;
  RValue_InitStringCopy(&x, "x");
  Array_SetElement(&values, &one, nullptr, 0);
  Array_SetElement(&values, &x, nullptr, 1);
  BuiltinCall c;
  c.Text("a{0}b{1}").Value(values);
  Call(c, "show_debug_message_ext");
  EXPECT_EQ(release_.text, "a1bx\n");
  // The string and the array were made here and not by a BuiltinCall, so the test releases them
  // itself.
  RValue_Free(&x);
  RValue_Free(&values);
}

TEST_F(DebugOutput, GameSpeedReadsAndWritesInBothUnits) {
  // Kind 0 is frames per second. On reading, 1 and 2 both give microseconds per frame: 1000000 /
  // 60 = 16666.67.
  auto get = [](int32_t kind) {
    BuiltinCall c;
    c.Real(kind);
    return Real(Call(c, "game_get_speed"));
  };
  // On writing, only 0 and 1 have an effect here: kind 2 leaves the speed at 60, unlike in the
  // read. With kind 1, 20000 microseconds become 1000000 / 20000 = 50 frames per second.
  auto set = [](double value, int32_t kind) {
    BuiltinCall c;
    c.Real(value).Real(kind);
    Call(c, "game_set_speed");
  };
  EXPECT_EQ(get(0), 60.0);
  EXPECT_NEAR(get(1), 16666.666666, 1e-3);
  EXPECT_NEAR(get(2), 16666.666666, 1e-3);
  set(30, 2);
  EXPECT_EQ(get(0), 60.0);
  set(-1, 0);
  EXPECT_NE(LastReport().find("game_set_speed() - game time can't run backwards"), std::string::npos);
  EXPECT_EQ(get(0), 60.0);
  set(20000, 1);
  EXPECT_NEAR(get(0), 50.0, 1e-9);
  // Speeds that are not finite, given or from a vanishing frame time, are refused: the old stays.
  struct Refused {
    double value;
    int32_t kind;
  } const refused[] = {{kInf, 0}, {kNaN, 0}, {kInf, 1}, {1e-320, 1}};
  // 1e-320 is itself finite, but 1000000 divided by it is beyond the double range and becomes
  // infinite, so it is refused like the others. The speed must still be the 50 set above.
  for (const Refused& r : refused) {
    Error_ClearLast();
    set(r.value, r.kind);
    EXPECT_EQ(LastReport(), "game_set_speed() - the speed must be a finite number") << r.value << " " << r.kind;
    EXPECT_NEAR(get(0), 50.0, 1e-9) << r.value << " " << r.kind;
  }
  set(0, 1);
  EXPECT_EQ(GameSpeed_GetFPS(), 30.0);  // 0 frames per second: the speed reads as its fallback
}

TEST_F(DebugOutput, DebugEventResourceCountsQuietFillsTheStructAndPrintsNothing) {
  // The fixture resets the data structure tables, so this map is the only one. That makes the
  // exact count of 1 and the maximum index 0 in the printed text possible.
  const int32_t map = CreateDsMap();
  BuiltinCall c;
  c.Text("ResourceCounts").Bool(true);
  RValue& r = Call(c, "debug_event");
  ASSERT_EQ(RValue_Kind(&r), VALUE_OBJECT);
  EXPECT_EQ(StructReal(r, "listCount"), 0);
  // A table without entries has -1 as its maximum index, one below the first valid index.
  EXPECT_EQ(StructReal(r, "listMaxIndex"), -1);
  EXPECT_EQ(StructReal(r, "mapCount"), 1);
  EXPECT_EQ(StructReal(r, "mapMaxIndex"), map);
  // These counts depend on other tables, so only their presence is checked. StructReal answers
  // -999 for a member that is absent.
  for (const char* name : {"surfaceCount", "partEmitterCount", "timeSourceCount", "spriteCount", "pathCount",
                           "fontCount", "roomCount", "timelineCount", "audioEmitterCount", "partTypeCount"}) {
    EXPECT_NE(StructReal(r, name), -999) << name;
  }
  EXPECT_EQ(debug_.text, "");
  // A third argument makes the call loud.
  BuiltinCall loud;
  loud.Text("ResourceCounts").Bool(true).Real(0);
  Call(loud, "debug_event");
  EXPECT_NE(debug_.text.find("Resource Counts\nDS Lists: 0 (Max Index -1 Allocated Size 0)\n"), std::string::npos);
  EXPECT_NE(debug_.text.find("DS Maps: 1 (Max Index 0 Allocated Size "), std::string::npos);
}

TEST_F(DebugOutput, ResourceCountsCountTheLiveEntriesOfEachTable) {
  const std::vector<std::string> names = {"mpGridCount", "bufferCount", "pathCount", "timelineCount", "spriteCount"};
  // Takes a quiet snapshot by name. Comparing snapshots lets the test work with entries that were
  // there before it.
  auto counts = [&] {
    BuiltinCall c;
    c.Text("ResourceCounts").Bool(true);
    RValue& r = Call(c, "debug_event");
    std::map<std::string, double> out;
    for (const std::string& n : names) out[n] = StructReal(r, n.c_str());
    out["mpGridMaxIndex"] = StructReal(r, "mpGridMaxIndex");
    out["bufferMaxIndex"] = StructReal(r, "bufferMaxIndex");
    out["bufferArrayAllocatedSize"] = StructReal(r, "bufferArrayAllocatedSize");
    return out;
  };
  std::map<std::string, double> before = counts();
  const int32_t grid = MPGrid_Create(0, 0, 4, 4, 8, 8);
  const int32_t buffer = CreateBuffer(16, eBuffer_Grow, 1);
  const int32_t path = Path_Add();
  const int32_t timeline = TimeLine_Add();
  const int32_t sprite = Sprite_AddNew("spr_counted");
  std::map<std::string, double> after = counts();
  for (const std::string& n : names) EXPECT_EQ(after[n], before[n] + 1) << n;
  // Older entries may sit at higher indices, so the new index is only a lower bound for the
  // maximum.
  EXPECT_GE(after["mpGridMaxIndex"], grid);
  EXPECT_GE(after["bufferMaxIndex"], buffer);
  // Indices start at 0, so a table whose highest index is n needs room for at least n + 1 entries.
  EXPECT_GT(after["bufferArrayAllocatedSize"], after["bufferMaxIndex"]);
  BuiltinCall loud;
  // With the command alone the call prints as well. It is the second argument, true, that silences
  // it.
  loud.Text("ResourceCounts");
  Call(loud, "debug_event");
  EXPECT_NE(debug_.text.find("Sprites: " + std::to_string(static_cast<int>(after["spriteCount"])) + "\n"),
            std::string::npos)
      << debug_.text;
  MPGrid_Destroy(grid);
  FreeBuffer(buffer);
  Path_Delete(path);
  TimeLine_Delete(timeline);
  Sprite_Delete(sprite);
  // The counts must fall back to the first snapshot, which shows that they follow live entries and
  // not slots used at some time.
  std::map<std::string, double> gone = counts();
  for (const std::string& n : names) EXPECT_EQ(gone[n], before[n]) << n;
}

TEST_F(DebugOutput, MessagesAndDebugEventsReachTheToolsEventLogUnlessTheGameFileSaysNot) {
  for (const bool off : {false, true}) {
    g_GameHeader.debuggerOff = off;
    // Empties the log, so that the events taken below come from these two calls only.
    Debug_TakeEvents();
    BuiltinCall message;
    message.Text("a{0}").Real(1);
    Call(message, "show_debug_message");
    BuiltinCall command;
    command.Text("VMTraceOffXYZ");
    Call(command, "debug_event");
    const std::vector<DebugEvent> events = Debug_TakeEvents();
    if (off) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].category, kDebugEventMessages);
    // The log gets the formatted text without the newline that the console output ends with.
    EXPECT_EQ(events[0].text, "a1");
    EXPECT_EQ(events[1].category, kDebugEventMessages);
    EXPECT_EQ(events[1].text, "VMTraceOffXYZ");
  }
  // ResetSwitches does not touch this flag, so the test sets it back for those that follow.
  g_GameHeader.debuggerOff = false;
}

TEST_F(DebugOutput, DebugEventMatchesCommandsByPrefixInTableOrder) {
  struct Case {
    const char* command;
    bool MiscState::*flag;
    bool expected;
  };
  // The order matters: a switch is turned on before the case that turns it off, so an ignored
  // command would show. Text after the matched name is no obstacle, as VMTraceOffXYZ acts like
  // VMTraceOff.
  const Case cases[] = {
      {"VMTraceOn", &MiscState::vmTrace, true},
      {"VMTraceOffXYZ", &MiscState::vmTrace, false},
      {"VMBadRefsIgnore", &MiscState::vmBadRefsIgnore, true},
      {"WinPresentDoNotWaitOn", &MiscState::winPresentDoNotWait, true},
      {"WinPresentDoNotWaitOf", &MiscState::winPresentDoNotWait, false},
      {"WinAllowTearingOff", &MiscState::winAllowTearing, false},
  };
  EXPECT_TRUE(g_Misc.winAllowTearing);  // tearing is allowed from the start
  for (const Case& k : cases) {
    BuiltinCall c;
    c.Text(k.command);
    Call(c, "debug_event");
    EXPECT_EQ(g_Misc.*(k.flag), k.expected) << k.command;
  }
  EXPECT_TRUE(g_Misc.winRecreateSwapChain);
  EXPECT_TRUE(g_Display.resetRequested);  // a tearing change resets the display
  // The display request is not among the switches that the fixture resets.
  g_Display.resetRequested = false;
  BuiltinCall breakOnError;
  breakOnError.Text("BreakOnError");
  Call(breakOnError, "debug_event");
  EXPECT_TRUE(g_ErrorDialogBreakOnError);
  BuiltinCall onWarning;
  onWarning.Text("ErrorOnWarning");
  Call(onWarning, "debug_event");
  EXPECT_TRUE(g_ErrorOnWarning);
  BuiltinCall gcThread;
  gcThread.Text("MultithreadGCOn");
  Call(gcThread, "debug_event");
  EXPECT_TRUE(g_GCThreadSwitch);
  BuiltinCall output;
  output.Text("OutputDebugOn");
  Call(output, "debug_event");
  EXPECT_TRUE(Console_GetConfig().outputDebugString);
}

TEST_F(DebugOutput, DebugEventDumpMeDumpsMemoryAndUnknownOrCrashCommandsGiveAnEmptyStruct) {
  {
    // The allocator reports through the sink that start-up installs; without it the dump goes
    // to standard error.
    Runner_InstallReportSink();
    BuiltinCall c;
    c.Text("DumpMe");
    Call(c, "debug_event");
    // Takes the sink away again once the dump is done, before the text is checked.
    PlatformReport_SetSink(nullptr);
    // The dump may go to either console. Two misses add up to npos + npos, which wraps to the same
    // value as 2 * npos, while a hit in one of them gives another sum, even at position 0.
    EXPECT_NE(debug_.text.find("Total memory used = ") + release_.text.find("Total memory used = "),
              2 * std::string::npos);
  }
  // CrashNow is answered like an unknown name, and the test program goes on running.
  for (const char* command : {"NoSuchCommand", "CrashNow", ""}) {
    BuiltinCall c;
    c.Text(command);
    RValue& r = Call(c, "debug_event");
    ASSERT_EQ(RValue_Kind(&r), VALUE_OBJECT) << command;
    // A struct may have no member table at all or one with nothing in it; both count as empty.
    EXPECT_TRUE(r.pObj->members == nullptr || r.pObj->members->count == 0) << command;
  }
}

TEST_F(DebugOutput, GetUsedMemReportsPrivateBytes) {
  BuiltinCall c;
  c.Text("GetUsedMem");
  RValue& r = Call(c, "debug_event");
  // An absent member would read as -999, so this check covers its presence too.
  EXPECT_GT(StructReal(r, "usedMem"), 0);
}

TEST_F(DebugOutput, OverlaySwitchesKeepTheirWindowBits) {
  BuiltinCall show;
  // The scale of 9 is limited to 4 and the alpha of -1 to 0. The undefined second argument still
  // leaves the frame rate window on.
  show.Bool(true).Undefined().Real(9).Real(-1);
  Call(show, "show_debug_overlay");
  EXPECT_EQ(g_Misc.debugOverlayFlags, kOverlayShown | kOverlayFpsWindow);
  EXPECT_EQ(g_Misc.overlayScale, 4.0f);
  EXPECT_EQ(g_Misc.overlayAlpha, 0.0f);
  BuiltinCall open;
  EXPECT_TRUE(RValue_TruthOf(&Call(open, "is_debug_overlay_open")));
  BuiltinCall hide;
  hide.Bool(false);
  Call(hide, "show_debug_overlay");
  // Hiding clears only the shown bit, so the window choice is still there for the next time.
  EXPECT_EQ(g_Misc.debugOverlayFlags, kOverlayFpsWindow);
  BuiltinCall log;
  log.Bool(true);
  Call(log, "show_debug_log");
  EXPECT_EQ(g_Misc.debugOverlayFlags, kOverlayShown | kOverlayFpsWindow | kOverlayLogWindow);
  BuiltinCall unlog;
  unlog.Bool(false);
  Call(unlog, "show_debug_log");
  // Closing the log takes away the shown bit together with the log bit, although the frame rate
  // window stays chosen.
  EXPECT_EQ(g_Misc.debugOverlayFlags, kOverlayFpsWindow);
}

TEST_F(DebugOutput, NamesOfLaterWorkSayTheyAreNotAvailableOnce) {
  // Names whose bodies come with later work share one body that says so once per name.
  if (Function_FindBuiltIn("misc_test_later_a") < 0) {
    Function_AddNotAvailable("misc_test_later_a", -1);
    Function_AddNotAvailable("misc_test_later_b", 0);
  }
  // The second round must print nothing more, while the result is undefined in both rounds.
  for (int i = 0; i < 2; ++i) {
    BuiltinCall c;
    c.Real(1);
    EXPECT_TRUE(IsUndefined(Call(c, "misc_test_later_a")));
    BuiltinCall d;
    EXPECT_TRUE(IsUndefined(Call(d, "misc_test_later_b")));
  }
  EXPECT_EQ(debug_.text, "misc_test_later_a() is not available yet\nmisc_test_later_b() is not available yet\n");
}

}  // namespace
}  // namespace misc_test

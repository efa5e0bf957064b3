// Function_Misc: the miscellaneous family (see the header).
#include "Files/Function/Function_Misc.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Function/Function_FlexPanel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Object/MPGrid.h"
#include "Files/Path/Path_Main.h"
#include "Files/Sound/Audio_Wrappers.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Time/TimeLine.h"
#include "Files/Time/TimeSource.h"
#include "Files/Code/Code_Args.h"
#include "Files/Function/Function_Window.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_UTF8.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue_Text.h"
#include "Files/Code/Struct.h"
#include "Files/Debug/Debug_EventLog.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Extension/Extension_Options.h"
#include "Files/Function/Function_Date.h"
#include "Files/Function/Function_Gif.h"
#include "Files/Function/Function_Variable.h"
#include "Files/Function/Function_VariableClone.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/Run_ErrorDialog.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Support/DS_Tables.h"
#include "Platform/MemoryManager.h"
#include "Platform/Process.h"

// Implements script built-ins for debug output, diagnostics, game speed, events, alarms, the
// collector, extensions and external libraries, and registers them with related built-ins
// implemented elsewhere. The functions read their arguments through the QnGet helpers and write
// any answer into result, while the overlay, trace and presentation switches live in g_Misc for
// other code to read. Printed script text goes through DebugMessage_Output, which splits long
// texts and feeds the event log. The command line and game header must be filled in before
// Misc_RegisterFunctions runs, because they decide whether the external-library rows are added.
MiscState g_Misc;

namespace {

// Gives the built-ins the one signature that the BuiltinFunction pointers in the tables below
// expect. A function with no answer leaves result as the caller set it, and so do several early
// error returns.
#define MISC_BUILTIN(name) void name(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args)

// The longest text printed in one console call; longer texts go out in pieces of one less.
constexpr size_t kDebugMessageLineMax = 1024;
constexpr size_t kDebugMessagePiece = 1023;
constexpr float kOverlayScaleMin = 0.5f;
constexpr float kOverlayScaleMax = 4.0f;
constexpr double kMicrosecondsPerSecond = 1000000.0;
constexpr int32_t kGameSpeedFps = 0;
constexpr int32_t kGameSpeedMicroseconds = 1;
constexpr int32_t kUserEventBase = 10;
constexpr int32_t kGCForcedGeneration = 3;
// Fixes the size of kMiscRowsExternal. A fourth row without raising this does not compile; raising
// it without adding a row leaves a zeroed row, which registration would pass on with a null name
// and function.
constexpr int32_t kSteamGatedCount = 3;

// ---- Small helpers ----------------------------------------------------------------------------

bool Misc_IsPlainString(const RValue* v) { return v->kind == VALUE_STRING; }

// An argument that is present and not undefined.
bool Misc_HasArg(int argc, RValue* args, int n) { return argc > n && RValue_Kind(&args[n]) != VALUE_UNDEFINED; }

// The result becomes a new plain struct; answers its object.
QnObjectBase* Misc_NewStruct(RValue& result) {
  QnObjectBase* object = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Struct_InitPlain(object);
  // The caller's slot may already hold a value, so it is released before being overwritten;
  // otherwise whatever it refers to would leak.
  RValue_Free(&result);
  RValue_InitObject(&result, object);
  result.flags = 0;
  return object;
}

// Fills the format's placeholders with the texts and prints the result.
void Misc_PrintFormatted(const char* format, const std::vector<const char*>& texts) {
  // The formatted text belongs to this function and is freed below, once the line value has taken
  // its own copy. A null result is printed as an empty line.
  char* text = String_FormatPlaceholders(format, texts.data(), static_cast<int32_t>(texts.size()), true, nullptr);
  RValue line;
  RValue_InitStringCopy(&line, text != nullptr ? text : "");
  VL_FREE(text);
  // Goes through the common output path, so formatted texts are split and logged just like plain
  // ones.
  DebugMessage_Output(&line);
  RValue_Free(&line);
}

// ---- Debug output -----------------------------------------------------------------------------

MISC_BUILTIN(F_ShowDebugMessage) {
  (void)result, (void)self, (void)other;
  // Without arguments a bare newline is printed here directly, so nothing reaches the event log,
  // unlike an empty string passed as an argument.
  if (argc <= 0) {
    g_ReleaseConsole->Output("%s\n", "");
    return;
  }
  // Formatting needs a string first and at least one more argument. Otherwise only the first
  // argument is printed: a call with 5 and "a" prints 5 and ignores the "a".
  if (argc >= 2 && Misc_IsPlainString(&args[0])) {
    std::vector<const char*> texts;
    for (int i = 1; i < argc; ++i) texts.push_back(QnGetString(args, i));
    Misc_PrintFormatted(RValue_StringOrEmpty(&args[0]), texts);
    return;
  }
  DebugMessage_Output(&args[0]);
}

// Does what show_debug_message does with a format, but takes the placeholder values from one
// array. Both arguments are checked before anything is printed, so a bad call reports an error and
// prints no partial line.
MISC_BUILTIN(F_ShowDebugMessageExt) {
  (void)result, (void)self, (void)other;
  if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING) {
    Error_Show("show_debug_message_ext :: argument 0 is not a string");
    return;
  }
  if (argc < 2 || RValue_Kind(&args[1]) != VALUE_ARRAY || args[1].pRefArray == nullptr) {
    Error_Show("show_debug_message_ext :: argument 1 is not an array");
    return;
  }
  // Borrowed from the argument: the array is only read here and is not released. An empty array
  // leaves the format with no texts to fill in.
  RefArray* array = args[1].pRefArray;
  std::vector<const char*> texts;
  for (int32_t i = 0; i < array->length; ++i) texts.push_back(QnGetString(array->items, i));
  Misc_PrintFormatted(RValue_StringOrEmpty(&args[0]), texts);
}

MISC_BUILTIN(F_ShowDebugOverlay) {
  (void)result, (void)self, (void)other;
  MiscState& m = g_Misc;
  const bool shown = argc > 0 && QnGetBool(args, 0);
  // Showing also opens the frame-rate window and starts it collapsed. Hiding clears just the shown
  // bit, so the bits for individual windows survive until the overlay is shown again.
  if (shown) {
    m.debugOverlayFlags |= kOverlayShown | kOverlayFpsWindow;
    m.debugOverlayCollapsed |= kOverlayShown | kOverlayFpsWindow;
  } else {
    m.debugOverlayFlags &= ~kOverlayShown;
  }
  // An explicit second argument overrides the collapsed start chosen above. False clears only the
  // frame-rate window's collapsed bit.
  if (Misc_HasArg(argc, args, 1)) {
    if (QnGetBool(args, 1)) m.debugOverlayCollapsed |= kOverlayShown | kOverlayFpsWindow;
    else m.debugOverlayCollapsed &= ~kOverlayFpsWindow;
  }
  // Scale and alpha keep their earlier values when the argument is missing or undefined. A given
  // scale is held to 0.5 through 4, so 10 becomes 4, and alpha is held to 0 through 1.
  if (Misc_HasArg(argc, args, 2)) m.overlayScale = std::clamp(QnGetFloat(args, 2), kOverlayScaleMin, kOverlayScaleMax);
  if (Misc_HasArg(argc, args, 3)) m.overlayAlpha = std::clamp(QnGetFloat(args, 3), 0.0f, 1.0f);
  // Unlike scale and alpha, the gamepad settings do not carry over: each call returns them to true
  // and -1 unless arguments 4 and 5 say otherwise.
  m.overlayGamepad = true;
  if (Misc_HasArg(argc, args, 4)) m.overlayGamepad = QnGetBool(args, 4);
  m.overlayGamepadIndex = -1;
  if (Misc_HasArg(argc, args, 5)) m.overlayGamepadIndex = QnGetInt32(args, 5);
}

MISC_BUILTIN(F_IsDebugOverlayOpen) {
  (void)self, (void)other, (void)argc, (void)args;
  // Tests the shared shown bit, so an overlay opened through show_debug_log counts as open too.
  RValue_SetBool(&result, (g_Misc.debugOverlayFlags & kOverlayShown) != 0);
}

MISC_BUILTIN(F_ShowDebugLog) {
  (void)result, (void)self, (void)other;
  // The log window needs the overlay itself, so both bits are set together. Turning the log off
  // clears both as well, which hides the whole overlay and not just the log.
  if (argc > 0 && QnGetBool(args, 0)) g_Misc.debugOverlayFlags |= kOverlayShown | kOverlayLogWindow;
  else g_Misc.debugOverlayFlags &= ~(kOverlayShown | kOverlayLogWindow);
}

// ---- debug_event ------------------------------------------------------------------------------

struct DebugEventContext {
  // The struct that is the script's result. It is borrowed: the result value holds it, and the
  // helpers only add members to it.
  QnObjectBase* out;
  // Silences the console lines of the helpers that check it; the members are added to the struct
  // either way.
  bool quiet;
};

// Callback for MemoryManager_GetStats. The user pointer must be the QnObjectBase* handed over in
// DebugEvent_Run, since it is cast back without a check.
void DebugEvent_AddStat(void* user, const char* name, int64_t value) {
  static_cast<QnObjectBase*>(user)->AddInt64ByName(name, value, 0);
}

// One family's three numbers as members and, unless quiet, its console line.
void DebugEvent_Family(const DebugEventContext& c, const char* prefix, const char* line, int32_t count,
                       int32_t maxIndex, int32_t allocated) {
  // The member names are built from the prefix: "list" gives listCount, listMaxIndex and
  // listArrayAllocatedSize. Scripts read these names, so changing a prefix changes what they see.
  // The line format must take three %d in the order count, highest index, allocated size.
  const std::string p = prefix;
  c.out->AddRealByName((p + "Count").c_str(), count, 0);
  c.out->AddRealByName((p + "MaxIndex").c_str(), maxIndex, 0);
  c.out->AddRealByName((p + "ArrayAllocatedSize").c_str(), allocated, 0);
  if (!c.quiet) g_DebugConsole->Output(line, count, maxIndex, allocated);
}

// Adapts a data-structure table to DebugEvent_Family. It takes no lock itself; the caller must
// hold the DsLock while the table is read, as DebugEvent_ResourceCounts does.
template <typename T>
void DebugEvent_Table(const DebugEventContext& c, const char* prefix, const char* line, const DsHandleTable<T>& t) {
  int32_t highest = -1;
  int32_t slots = 0;
  const int32_t live = t.Usage(&highest, &slots);
  DebugEvent_Family(c, prefix, line, live, highest, slots);
}

// A family whose table answers its live count and fills in its highest index and slot count.
void DebugEvent_Stats(const DebugEventContext& c, const char* prefix, const char* line,
                      int32_t (*stats)(int32_t* highest, int32_t* slots)) {
  // Starting at -1 keeps "no index in use" apart from index 0, should the callback leave the value
  // untouched.
  int32_t highest = -1;
  int32_t slots = 0;
  const int32_t live = stats(&highest, &slots);
  DebugEvent_Family(c, prefix, line, live, highest, slots);
}

// For families with a single number. The format must hold exactly one %d, because only the count
// is passed.
void DebugEvent_Count(const DebugEventContext& c, const char* member, const char* line, int32_t count) {
  c.out->AddRealByName(member, count, 0);
  if (!c.quiet) g_DebugConsole->Output(line, count);
}

// The live entries of a table whose slots may be empty.
int32_t DebugEvent_CountLive(int32_t slots, bool (*exists)(int32_t)) {
  // Asks about each index from 0 up to the slot count, so gaps left by deleted entries are not
  // counted: 5 slots with 2 empty give 3.
  int32_t live = 0;
  for (int32_t i = 0; i < slots; ++i) live += exists(i) ? 1 : 0;
  return live;
}

// Rooms can be missing inside the index range, so Room_Count() alone would be too high. The bound
// is asked for again on each pass.
int32_t DebugEvent_RoomCount() {
  int32_t live = 0;
  for (int32_t i = 0; i < Room_Count(); ++i) live += Room_Exists(i) ? 1 : 0;
  return live;
}

// Fills the struct with the counts of every family listed here and prints the same numbers unless
// quiet. The member names are part of what scripts receive, and the console wording is kept
// separately in each format string.
void DebugEvent_ResourceCounts(const DebugEventContext& c) {
  if (!c.quiet) g_DebugConsole->Output("Resource Counts\n");
  {
    // Held for the six data-structure tables together, so their numbers are read under one lock.
    // The inner block ends it before the other families are asked, which keeps their code from
    // running under this lock.
    DsLock lock;
    DebugEvent_Table(c, "list", "DS Lists: %d (Max Index %d Allocated Size %d)\n", g_DsLists);
    DebugEvent_Table(c, "map", "DS Maps: %d (Max Index %d Allocated Size %d)\n", g_DsMaps);
    DebugEvent_Table(c, "queue", "DS Queues: %d (Max Index %d Allocated Size %d)\n", g_DsQueues);
    DebugEvent_Table(c, "grid", "DS Grids: %d (Max Index %d Allocated Size %d)\n", g_DsGrids);
    DebugEvent_Table(c, "priority", "DS Priority: %d (Max Index %d Allocated Size %d)\n", g_DsPriorities);
    DebugEvent_Table(c, "stack", "DS Stacks: %d (Max Index %d Allocated Size %d)\n", g_DsStacks);
  }
  DebugEvent_Stats(c, "mpGrid", "MPGrids : %d (Max Index %d Allocated Size %d)\n", MPGrid_Stats);
  DebugEvent_Stats(c, "buffer", "Buffers : %d (Max Index %d Allocated Size %d)\n", CountBuffers);
  DebugEvent_Stats(c, "vertexBuffer", "VertexBuffers : %d (Max Index %d Allocated Size %d)\n", VertexBuffer_Stats);
  // The table length includes empty slots, so each index is tested. The number is kept in a local
  // and printed further down with the other single counts.
  const int32_t surfaces = DebugEvent_CountLive(SurfaceTable_Length(), GR_Surface_Exists);
  c.out->AddRealByName("surfaceCount", surfaces, 0);
  DebugEvent_Stats(c, "audioEmitter", "Audio Emitters : %d (Max Index %d Allocated Size %d)\n",
                   Audio_EngineGetNumEmitters);
  DebugEvent_Stats(c, "partSystem", "Particle Systems : %d (Max Index %d Allocated Size %d)\n", ParticleSystem_Stats);
  c.out->AddRealByName("partEmitterCount", g_Particles.liveEmitters, 0);
  DebugEvent_Stats(c, "partType", "Particle Types : %d (Max Index %d Allocated Size %d)\n", ParticleType_Stats);
  // These counts are taken once, before members and console lines are written, so both show the
  // same number and the table walks are not repeated for printing.
  const int32_t timeSources = TimeSource_Count();
  const int32_t sprites = DebugEvent_CountLive(Sprite_Count(), Sprite_Exists);
  const int32_t paths = DebugEvent_CountLive(Path_GetCount(), Path_Exists);
  const int32_t fonts = Font_CountLoaded();
  const int32_t rooms = DebugEvent_RoomCount();
  const int32_t timelines = TimeLine_CountExisting();
  c.out->AddRealByName("timeSourceCount", timeSources, 0);
  c.out->AddRealByName("spriteCount", sprites, 0);
  c.out->AddRealByName("pathCount", paths, 0);
  c.out->AddRealByName("fontCount", fonts, 0);
  c.out->AddRealByName("roomCount", rooms, 0);
  c.out->AddRealByName("timelineCount", timelines, 0);
  if (!c.quiet) {
    g_DebugConsole->Output("Surfaces: %d\n", surfaces);
    g_DebugConsole->Output("Particle Emitters: %d\n", g_Particles.liveEmitters);
    g_DebugConsole->Output("Time Sources: %d\n", timeSources);
    g_DebugConsole->Output("Sprites: %d\n", sprites);
    g_DebugConsole->Output("Paths: %d\n", paths);
    g_DebugConsole->Output("Fonts: %d\n", fonts);
    g_DebugConsole->Output("Rooms: %d\n", rooms);
    g_DebugConsole->Output("Timelines: %d\n", timelines);
  }
  // Without a current room the instanceCount member is left out rather than set to 0, so a reader
  // of the struct must allow for its absence.
  if (CurrentRoom != nullptr) DebugEvent_Count(c, "instanceCount", "Instances: %d\n", CurrentRoom->activeCount);
}

// Walks the current room's active list and writes one console line per instance. It adds no
// members, so the script's struct stays empty for this command.
void DebugEvent_DumpInstances() {
  if (CurrentRoom == nullptr) return;
  int32_t n = 0;
  // The number n is the position in the active list, starting at 0, and not an instance id; it can
  // differ between two dumps as the list changes.
  for (CInstance* i = CurrentRoom->activeFirst; i != nullptr; i = i->next_active, ++n) {
    const char* name = i->object != nullptr ? i->object->name : nullptr;
    if (i->object != nullptr) g_DebugConsole->Output("Instance %d of type %s\n", n, name != nullptr ? name : "");
    else g_DebugConsole->Output("Instance %d of unknown type \n", n);
  }
}

void DebugEvent_SetOutputDebug(bool on) { Console_SetOutputDebugString(on); }

// Records the wish and raises two request flags; the swap chain is not touched here, so the change
// takes effect only when the code that serves those flags runs.
void DebugEvent_SetTearing(bool on) {
  // Repeating the current setting must not raise the requests, or each repeated call would ask for
  // a needless display reset.
  if (g_Misc.winAllowTearing == on) return;
  g_Misc.winAllowTearing = on;
  g_Misc.winRecreateSwapChain = true;
  g_Display.resetRequested = true;
}

// The keywords below map onto these values, and DebugEvent_Run switches on them. kCmdNothing
// stands for keywords that are accepted without any effect. A new command needs an enumerator, a
// table row and a case.
enum DebugCommand : int32_t {
  kCmdDumpMemory, kCmdCrashNow, kCmdNothing, kCmdVMTraceOn, kCmdVMTraceOff, kCmdBadRefsIgnore,
  kCmdBadRefsCrash, kCmdGCThreadOn, kCmdGCThreadOff, kCmdOutputDebugOn, kCmdOutputDebugOff,
  kCmdBreakOnError, kCmdErrorOnWarning, kCmdDebugActivation, kCmdResourceCounts, kCmdDumpInstances,
  kCmdGetUsedMem, kCmdTearingOn, kCmdTearingOff, kCmdRestartOn, kCmdRestartOff, kCmdDoNotWaitOn,
  kCmdDoNotWaitOff,
};

// Matching is case-sensitive and ignores whatever follows the prefix, so "DumpMemory" with a
// prefix of 6 already matches on "DumpMe". The prefix must be long enough to tell neighbours
// apart: "MultithreadGCOn" and "MultithreadGCOff" both use 15, where the fifteenth character is n
// in one and f in the other.
struct DebugCommandRow {
  const char* keyword;
  size_t prefix;  // a command matches when it begins with this many characters of the keyword
  DebugCommand command;
};

// Tried in order; the first match runs.
const DebugCommandRow kDebugCommands[] = {
    {"DumpMemory", 6, kCmdDumpMemory},
    {"CrashNow", 8, kCmdCrashNow},
    {"gg_callback", 11, kCmdNothing},
    {"glDebug", 7, kCmdNothing},
    {"VMTraceOn", 9, kCmdVMTraceOn},
    {"VMTraceOff", 10, kCmdVMTraceOff},
    {"VMBadRefsIgnore", 15, kCmdBadRefsIgnore},
    {"VMBadRefsCrash", 14, kCmdBadRefsCrash},
    {"MultithreadGCOn", 15, kCmdGCThreadOn},
    {"MultithreadGCOff", 15, kCmdGCThreadOff},
    {"OutputDebugOn", 13, kCmdOutputDebugOn},
    {"OutputDebugOff", 14, kCmdOutputDebugOff},
    {"BreakOnError", 12, kCmdBreakOnError},
    {"ErrorOnWarning", 12, kCmdErrorOnWarning},
    {"DebugActivation", 15, kCmdDebugActivation},
    {"ResourceCounts", 14, kCmdResourceCounts},
    {"DumpInstances", 10, kCmdDumpInstances},
    {"GetUsedMem", 10, kCmdGetUsedMem},
    {"WinAllowTearingOn", 17, kCmdTearingOn},
    {"WinAllowTearingOff", 18, kCmdTearingOff},
    {"WinPresentRestartOn", 19, kCmdRestartOn},
    {"WinPresentRestartOff", 20, kCmdRestartOff},
    {"WinPresentDoNotWaitOn", 21, kCmdDoNotWaitOn},
    {"WinPresentDoNotWaitOff", 21, kCmdDoNotWaitOff},
};

// Carries out one matched command. Most cases just flip a switch that other code reads later; the
// reporting cases write to the struct or the console at once.
void DebugEvent_Run(DebugCommand command, const DebugEventContext& c) {
  MiscState& m = g_Misc;
  switch (command) {
    case kCmdDumpMemory: MemoryManager_GetStats(&DebugEvent_AddStat, c.out, c.quiet); break;
    // A script-requested crash of the whole process is not offered: the command is accepted and
    // does nothing.
    case kCmdCrashNow: break;
    case kCmdNothing: break;
    case kCmdVMTraceOn: m.vmTrace = true; break;
    case kCmdVMTraceOff: m.vmTrace = false; break;
    case kCmdBadRefsIgnore: m.vmBadRefsIgnore = true; break;
    case kCmdBadRefsCrash: m.vmBadRefsIgnore = false; break;
    case kCmdGCThreadOn: g_GCThreadSwitch = true; break;
    case kCmdGCThreadOff: g_GCThreadSwitch = false; break;
    case kCmdOutputDebugOn: DebugEvent_SetOutputDebug(true); break;
    case kCmdOutputDebugOff: DebugEvent_SetOutputDebug(false); break;
    // No command turns this back off; Misc_Reset clears it.
    case kCmdBreakOnError: g_ErrorDialogBreakOnError = true; break;
    case kCmdErrorOnWarning: g_ErrorOnWarning = true; break;
    case kCmdDebugActivation: m.debugActivation = true; break;
    case kCmdResourceCounts: DebugEvent_ResourceCounts(c); break;
    case kCmdDumpInstances: DebugEvent_DumpInstances(); break;
    case kCmdGetUsedMem: {
      // A negative answer means the size could not be had. The script then gets a real -1 instead
      // of a 64-bit integer, so the usedMem member exists in both cases.
      const int64_t used = Process_GetPrivateBytes();
      if (used >= 0) c.out->AddInt64ByName("usedMem", used, 0);
      else c.out->AddRealByName("usedMem", -1, 0);
      break;
    }
    case kCmdTearingOn: DebugEvent_SetTearing(true); break;
    case kCmdTearingOff: DebugEvent_SetTearing(false); break;
    case kCmdRestartOn: m.winPresentRestart = true; break;
    case kCmdRestartOff: m.winPresentRestart = false; break;
    case kCmdDoNotWaitOn: m.winPresentDoNotWait = true; break;
    case kCmdDoNotWaitOff: m.winPresentDoNotWait = false; break;
  }
}

MISC_BUILTIN(F_DebugEvent) {
  (void)self, (void)other;
  // The struct is made before any argument is looked at, so the script receives one even for a
  // missing or unknown command. Quiet is honoured only with exactly two arguments; with three, the
  // output is printed.
  DebugEventContext c{Misc_NewStruct(result), argc == 2 && QnGetBool(args, 1)};
  if (argc < 1) return;
  const char* text = QnGetString(args, 0);
  if (text == nullptr) return;
  // Stops at the first matching row, so at most one command runs per call. Text that matches no
  // row runs nothing.
  for (const DebugCommandRow& row : kDebugCommands) {
    if (strncmp(text, row.keyword, row.prefix) != 0) continue;
    DebugEvent_Run(row.command, c);
    break;
  }
  // Logged whether or not a command matched, so scripts can also use debug_event to leave their
  // own marks in the event log.
  if (!g_GameHeader.debuggerOff) Debug_LogEvent(kDebugEventMessages, "%s", text);
}

// ---- Game speed -------------------------------------------------------------------------------

MISC_BUILTIN(F_GameGetSpeed) {
  (void)self, (void)other;
  const double fps = GameSpeed_GetFPS();
  const int32_t kind = argc > 0 ? QnGetInt32(args, 0) : kGameSpeedFps;
  // Any kind other than 0 is answered in microseconds per frame: at 60 frames per second, 1000000
  // / 60 gives about 16666.67.
  RValue_SetReal(&result, kind == kGameSpeedFps ? fps : kMicrosecondsPerSecond / fps);
}

MISC_BUILTIN(F_GameSetSpeed) {
  (void)result, (void)self, (void)other;
  // A call without arguments counts as speed 0 and so takes the zero branch below.
  const double value = argc > 0 ? QnGetReal(args, 0) : 0.0;
  const int32_t kind = argc > 1 ? QnGetInt32(args, 1) : kGameSpeedFps;
  if (value < 0.0) {
    Error_Show("game_set_speed() - game time can't run backwards");
    return;
  }
  // Zero is handled before the units are looked at: it means a rate of 0 with any kind, and it
  // must not reach the division that turns microseconds into a rate.
  if (value == 0.0) {
    GameSpeed_SetFPS(0.0);
    return;
  }
  // An unknown kind is ignored silently and the old speed stays, whereas game_get_speed treats any
  // non-zero kind as microseconds.
  if (kind != kGameSpeedFps && kind != kGameSpeedMicroseconds) return;
  // An infinite rate (given, or from a vanishing frame time) would make every frame take no time
  // at all: the loop would never wait. Such a speed is refused and the old one stays.
  const double fps = kind == kGameSpeedFps ? value : kMicrosecondsPerSecond / value;
  // Both numbers need the test. An infinite frame time divides to a finite rate of 0 and is caught
  // by value alone, while a finite but tiny frame time such as 1e-310 overflows to an infinite
  // rate and is caught by fps. NaN passes the earlier comparisons and is stopped here as well.
  if (!std::isfinite(value) || !std::isfinite(fps)) {
    Error_Show("game_set_speed() - the speed must be a finite number");
    return;
  }
  GameSpeed_SetFPS(fps);
}

// ---- Events -----------------------------------------------------------------------------------

MISC_BUILTIN(F_EventInherited) {
  (void)result, (void)argc, (void)args;
  // Starts from the object whose event is running, not from the object of self. In a chain where C
  // inherits from B and B from A, a call made inside B's event must go on to A; starting from
  // self, a C, would run B again.
  CObject* object = Object_Exists(CurrentEventObject) ? Object_Find(CurrentEventObject) : nullptr;
  if (object == nullptr) {
    Error_Show("Attempt to dispatch event on non-instance object");
    return;
  }
  PerformEvent(self, other, object->parentIndex, CurrentEventType, CurrentEventNumber, false);
}

// Missing arguments count as type 0 and subtype 0. The script gets back, as a boolean, what
// PerformEventCatching answered.
MISC_BUILTIN(F_EventPerform) {
  const int32_t type = argc > 0 ? QnGetInt32(args, 0) : 0;
  const int32_t subtype = argc > 1 ? QnGetInt32(args, 1) : 0;
  RValue_SetBool(&result, PerformEventCatching(self, other, type, subtype));
}

// Names the object whose event is run instead of taking it from self; self and other still go
// along as the event's context. A missing object argument becomes -1.
MISC_BUILTIN(F_EventPerformObject) {
  const int32_t object = argc > 0 ? QnGetInt32(args, 0) : -1;
  const int32_t type = argc > 1 ? QnGetInt32(args, 1) : 0;
  const int32_t subtype = argc > 2 ? QnGetInt32(args, 2) : 0;
  RValue_SetBool(&result, PerformEvent(self, other, object, type, subtype, false));
}

MISC_BUILTIN(F_EventPerformAsync) {
  (void)result, (void)self, (void)other;
  const int32_t kind = argc > 0 ? QnGetInt32(args, 0) : 0;
  const int32_t map = argc > 1 ? QnGetInt32(args, 1) : -1;
  // The order is swapped on purpose: scripts pass the kind first and the map second, while
  // AsyncEvent_Post takes the map first.
  AsyncEvent_Post(map, kind);
}

MISC_BUILTIN(F_EventUser) {
  (void)result;
  const int32_t n = argc > 0 ? QnGetInt32(args, 0) : 0;
  // User event n is stored as number n + 10 of the "other" events, so event_user(3) runs number
  // 13. The sum is made in 64 bits because an n near the int32 limit would overflow: the largest n
  // that still fits is 2147483637.
  const int64_t subtype = int64_t{n} + kUserEventBase;
  if (subtype > INT32_MAX) {
    // No event has a number past the int32 range: as for any number without an event, only a self
    // that is no instance is reported.
    if (self != nullptr && self->objectKind != OBJECT_KIND_INSTANCE) Error_Show("%s", kEventNonInstanceMessage);
    return;
  }
  PerformEventCatching(self, other, kEventOther, static_cast<int32_t>(subtype));
}

// ---- Alarms -----------------------------------------------------------------------------------

CInstance* Misc_SelfInstance(QnObjectBase* self, const char* report) {
  // The kind check is what makes the cast below valid: self may also be a plain struct, and
  // reading alarms from one would touch memory that is not there. Callers must stop on null, as
  // the error has already been reported.
  if (self == nullptr || self->objectKind != OBJECT_KIND_INSTANCE) {
    Error_Show("%s", report);
    return nullptr;
  }
  return static_cast<CInstance*>(self);
}

MISC_BUILTIN(F_AlarmGet) {
  (void)other;
  CInstance* instance = Misc_SelfInstance(self, "alarm_get() can only be called from an instance\n");
  if (instance == nullptr) return;
  // A missing index becomes -1 rather than 0, so an empty call does not read the first alarm by
  // accident.
  RValue_SetReal(&result, instance->GetAlarm(argc > 0 ? QnGetInt32(args, 0) : -1));
}

MISC_BUILTIN(F_AlarmSet) {
  (void)result, (void)other;
  CInstance* instance = Misc_SelfInstance(self, "alarm_set() can only be called from an instance\n");
  if (instance == nullptr) return;
  // Missing arguments become index -1 and value 0, so a call without an index does not name alarm
  // 0.
  instance->SetAlarm(argc > 0 ? QnGetInt32(args, 0) : -1, argc > 1 ? QnGetInt32(args, 1) : 0);
}

// ---- Collector --------------------------------------------------------------------------------

MISC_BUILTIN(F_GCCollect) {
  (void)result, (void)self, (void)other, (void)argc, (void)args;
  // Only leaves a request and the generation to collect; nothing is collected during the call, so
  // a script cannot expect objects to be gone on its next line.
  g_GCCollectRequested = true;
  g_GCNextGeneration = kGCForcedGeneration;
}

MISC_BUILTIN(F_GCEnable) {
  (void)result, (void)self, (void)other;
  // A call without an argument counts as false and switches the collector off.
  g_GCEnabled = argc > 0 && QnGetBool(args, 0);
}

MISC_BUILTIN(F_GCIsEnabled) {
  (void)self, (void)other, (void)argc, (void)args;
  RValue_SetReal(&result, g_GCEnabled ? 1.0 : 0.0);
}

MISC_BUILTIN(F_GCTargetFrameTime) {
  (void)result, (void)self, (void)other;
  // Without an argument the current target stays as it is.
  if (argc > 0) g_GCTargetFrameTime = QnGetInt64(args, 0);
}

MISC_BUILTIN(F_GCGetTargetFrameTime) {
  (void)self, (void)other, (void)argc, (void)args;
  RValue_SetInt64(&result, g_GCTargetFrameTime);
}

// Live objects of the object table per generation; the walk ends once every live object was seen.
void Misc_CountGenerations(int32_t counts[kGCGenerationCount]) {
  std::fill(counts, counts + kGCGenerationCount, 0);
  const GCObjectTable& t = g_GCObjectTable;
  int32_t seen = 0;
  // Stopping at the used count saves walking the empty tail of the table; the capacity bound still
  // ends the loop if fewer live slots are found than expected.
  for (int32_t i = 0; i < t.capacity && seen < t.used; ++i) {
    // A dead object's slot may still name it until the collector's thread clears it.
    if (!GCObjectTable_SlotAlive(t, i)) continue;
    QnObjectBase* object = t.slots[i];
    // Counted before the generation is checked, so an object with a generation outside the range
    // still brings the walk nearer its end. Such an object appears in none of the counts.
    ++seen;
    if (object->generation >= 0 && object->generation < kGCGenerationCount) ++counts[object->generation];
  }
}

MISC_BUILTIN(F_GCGetStats) {
  (void)self, (void)other, (void)argc, (void)args;
  GCStats stats{};
  GC_GetStats(&stats);
  const int32_t g = stats.generationCollected;
  // The per-generation numbers mean something only after a finished step, and the range test
  // guards the array reads below. Otherwise those three members are reported as 0.
  const bool valid = stats.stepFinished && g >= 0 && g < kGCGenerationCount;
  QnObjectBase* out = Misc_NewStruct(result);
  out->AddRealByName("objects_touched", valid ? stats.objectsTouched[g] : 0, 0);
  out->AddRealByName("objects_collected", valid ? stats.objectsCollected[g] : 0, 0);
  out->AddRealByName("traversal_time", valid ? static_cast<double>(stats.traversalTime[g]) : 0.0, 0);
  out->AddRealByName("collection_time", static_cast<uint32_t>(stats.collectionTime), 0);
  out->AddRealByName("gc_frame", stats.gcFrame, 0);
  // Passed on as it is, even when the checks above failed, so scripts must not assume that it is a
  // usable index.
  out->AddRealByName("generation_collected", g, 0);
  out->AddRealByName("num_generations", kGCGenerationCount, 0);
  int32_t counts[kGCGenerationCount];
  Misc_CountGenerations(counts);
  RValue array;
  array.flags = 0;
  array.kind = VALUE_ARRAY;
  // Built by hand as an array value, with one real per generation in order, so element i is the
  // count for generation i.
  array.pRefArray = Array_Create();
  array.pRefArray->ownerStamp = g_ArrayOwnerStamp;
  for (int32_t i = 0; i < kGCGenerationCount; ++i) {
    RValue n;
    RValue_InitReal(&n, counts[i]);
    Array_SetElement(&array, &n, nullptr, i);
  }
  out->AddRValueByName("num_objects_in_generation", &array, 0);
  // Releases the local's hold on the array. This has to come after the member is added, or the
  // struct would be handed an array already given up.
  RValue_Free(&array);
}

// ---- Extension and external entries -------------------------------------------------------------

// Each query needs exactly its declared arguments; a package or option that does not exist is
// not an error and answers undefined.
bool Misc_ExtensionArgs(int argc, int wanted, const char* message) {
  // The message names the calling function, so each caller passes its own. On false the caller
  // must return at once: reading args without enough entries would run past the end.
  if (argc == wanted) return true;
  Error_Show("%s", message);
  return false;
}

MISC_BUILTIN(F_ExtensionExists) {
  (void)self, (void)other;
  if (!Misc_ExtensionArgs(argc, 1, "extension_exists() - requires one argument to be passed in")) return;
  // A negative index from Extension_FindPackage means not found. The answer is a real 1 or 0 and
  // not a boolean value.
  RValue_SetReal(&result, Extension_FindPackage(QnGetString(args, 0)) >= 0 ? 1.0 : 0.0);
}

MISC_BUILTIN(F_ExtensionGetVersion) {
  (void)self, (void)other;
  if (!Misc_ExtensionArgs(argc, 1, "extension_get_version() - requires one argument to be passed in")) return;
  Extension_GetVersion(Extension_FindPackage(QnGetString(args, 0)), &result);
}

MISC_BUILTIN(F_ExtensionGetOptions) {
  (void)self, (void)other;
  if (!Misc_ExtensionArgs(argc, 1, "extension_get_options() - requires one argument to be passed in")) return;
  Extension_GetOptions(Extension_FindPackage(QnGetString(args, 0)), &result);
}

MISC_BUILTIN(F_ExtensionGetOptionCount) {
  (void)self, (void)other;
  if (!Misc_ExtensionArgs(argc, 1, "extension_get_option_count() - requires one argument to be passed in")) return;
  Extension_GetOptionCount(Extension_FindPackage(QnGetString(args, 0)), &result);
}

MISC_BUILTIN(F_ExtensionGetOptionNames) {
  (void)self, (void)other;
  if (!Misc_ExtensionArgs(argc, 1, "extension_get_option_names() - requires one argument to be passed in")) return;
  Extension_GetOptionNames(Extension_FindPackage(QnGetString(args, 0)), &result);
}

MISC_BUILTIN(F_ExtensionGetOptionValue) {
  (void)self, (void)other;
  if (!Misc_ExtensionArgs(argc, 2, "extension_get_option_value() - requires two arguments to be passed in")) return;
  const int32_t package = Extension_FindPackage(QnGetString(args, 0));
  Extension_GetOptionValue(package, QnGetString(args, 1), &result);
}

void Misc_WallpaperRefuses(const char* name) {
  if (g_CommandLine.wallpaper) Error_Show("Error :: %s invalid in a Live Wallpaper\n", name);
}

// The arguments before the per-parameter types; the last of them, at index 4, is the parameter
// count. A function with three parameters is therefore defined with 8 arguments, its types sitting
// at indexes 5 to 7.
constexpr int kExternalDefineFixedArgs = 5;

MISC_BUILTIN(F_ExternalDefine) {
  (void)self, (void)other;
  Misc_WallpaperRefuses("external_define");
  // Set first so that each early return below leaves -1, the same answer as a failed definition.
  RValue_SetReal(&result, -1.0);
  // The count plus the fixed arguments in 64 bits: the count is the script's own number.
  if (argc < kExternalDefineFixedArgs || argc != int64_t{QnGetInt32(args, 4)} + kExternalDefineFixedArgs) {
    Error_Show("Wrong number of arguments to external_define()");
    return;
  }
  // Cannot be negative here: argc is at least 5 and equals the count plus 5. The upper limit is
  // checked next, before the count is used to fill flags.
  const int32_t count = QnGetInt32(args, 4);
  if (count > kExternalMaxArgs) {
    Error_Show("DLL functions can have at most 16 arguments");
    return;
  }
  // Zero-filled, with one entry more than the largest allowed count, so the entries after the last
  // parameter read as 0.
  int32_t flags[kExternalMaxArgs + 1] = {};
  for (int32_t i = 0; i < count; ++i) {
    const int32_t type = QnGetInt32(args, kExternalDefineFixedArgs + i);
    // Above the text-argument limit a single non-zero type refuses the whole definition, before
    // the library is touched. At or below the limit, only type 1 marks a string; other values
    // become 0.
    if (count > kExternalMaxTextArgs && type != 0) {
      Error_Show("DLL functions with more than 4 arguments cannot have string arguments");
      return;
    }
    flags[i] = type == 1 ? 1 : 0;
  }
  // Nothing is passed on until the count and all types have been checked. The index stored in
  // result is what the script later hands to external_call, and -1 adds an error report.
  const int32_t index = ExternalFunction_Define(QnGetString(args, 0), QnGetString(args, 1), QnGetInt32(args, 2), count,
                                                flags, QnGetInt32(args, 3) == 1);
  RValue_SetReal(&result, index);
  if (index == -1) Error_Show("Error defining an external function.");
}

MISC_BUILTIN(F_ExternalCall) {
  Misc_WallpaperRefuses("external_call");
  const int32_t index = argc > 0 ? QnGetInt32(args, 0) : -1;
  // Covers both a missing argument and the -1 of a failed external_define, so calling with that
  // stored index answers -1 again instead of looking anything up.
  if (index < 0) return RValue_SetReal(&result, -1.0);
  // The index itself is taken off the argument list. A non-negative index means argc is at least
  // 1, so argc - 1 cannot be negative.
  ExternalFunction_Call(self, other, index, argc - 1, args + 1, &result);
}

MISC_BUILTIN(F_ExternalFree) {
  (void)self, (void)other, (void)result;
  Misc_WallpaperRefuses("external_free");
  if (argc > 0) ExternalLibrary_Free(QnGetString(args, 0));
}

// Accepted so that scripts naming it still run, but it does nothing and leaves result alone.
MISC_BUILTIN(F_WindowPostMessage) { (void)result, (void)self, (void)other, (void)argc, (void)args; }

// ---- Registration -------------------------------------------------------------------------------

struct MiscFunctionRow {
  const char* name;
  BuiltinFunction function;
  // Handed to Function_Add as it is. The rows with -1 belong to functions with a varying number of
  // arguments, which check argc themselves, as F_ShowDebugMessage does.
  int32_t argCount;
};

// Registered before the Steam-gated rows.
const MiscFunctionRow kMiscRowsHead[] = {
    {"event_inherited", F_EventInherited, 0},
    {"event_perform", F_EventPerform, 2},
    {"event_perform_async", F_EventPerformAsync, 2},
    {"event_user", F_EventUser, 1},
    {"event_perform_object", F_EventPerformObject, 3},
};

// Added only while the Steam flag is off.
const MiscFunctionRow kMiscRowsExternal[kSteamGatedCount] = {
    {"external_define", F_ExternalDefine, -1},
    {"external_call", F_ExternalCall, -1},
    {"external_free", F_ExternalFree, 1},
};

// Several names share one function: variable_instance_get, variable_struct_get and struct_get all
// lead to F_StructGet, so a change to that function reaches all three. A row's function must match
// the BuiltinFunction signature.
const MiscFunctionRow kMiscRows[] = {
    {"window_handle", F_WindowHandle, 0},
    {"window_device", F_WindowDevice, 0},
    {"window_post_message", F_WindowPostMessage, 1},
    {"show_debug_message", F_ShowDebugMessage, -1},
    {"show_debug_message_ext", F_ShowDebugMessageExt, 2},
    {"show_debug_overlay", F_ShowDebugOverlay, -1},
    {"is_debug_overlay_open", F_IsDebugOverlayOpen, 0},
    {"show_debug_log", F_ShowDebugLog, 1},
    {"debug_event", F_DebugEvent, -1},
    {"debug_get_callstack", F_DebugGetCallstack, -1},
    {"gif_add_surface", F_GifAddSurface, 3},
    {"gif_save", F_GifSave, 2},
    {"gif_save_buffer", F_GifSaveBuffer, 1},
    {"gif_open", F_GifOpen, -1},
    {"alarm_set", F_AlarmSet, 2},
    {"alarm_get", F_AlarmGet, 1},
    {"variable_global_exists", F_VariableGlobalExists, 1},
    {"variable_global_get", F_VariableGlobalGet, 1},
    {"variable_global_set", F_VariableGlobalSet, 2},
    {"variable_instance_exists", F_StructExists, 2},
    {"variable_instance_get", F_StructGet, 2},
    {"variable_instance_set", F_StructSet, 3},
    {"variable_instance_get_names", F_StructGetNames, 1},
    {"variable_instance_names_count", F_StructNamesCount, 1},
    {"variable_struct_exists", F_StructExists, 2},
    {"variable_struct_get", F_StructGet, 2},
    {"variable_struct_set", F_StructSet, 3},
    {"variable_struct_set_pre", F_VariableStructSetPre, 3},
    {"variable_struct_set_post", F_VariableStructSetPost, 3},
    {"variable_struct_get_names", F_StructGetNames, 1},
    {"variable_struct_names_count", F_StructNamesCount, 1},
    {"variable_struct_remove", F_StructRemove, 2},
    {"variable_clone", F_VariableClone, -1},
    {"variable_get_hash", F_VariableGetHash, 1},
    {"struct_exists", F_StructExists, 2},
    {"struct_exists_from_hash", F_StructExistsFromHash, 2},
    {"struct_get", F_StructGet, 2},
    {"struct_get_from_hash", F_StructGetFromHash, 2},
    {"struct_set", F_StructSet, 3},
    {"struct_set_from_hash", F_StructSetFromHash, 3},
    {"struct_get_names", F_StructGetNames, 1},
    {"struct_names_count", F_StructNamesCount, 1},
    {"struct_remove", F_StructRemove, 2},
    {"struct_remove_from_hash", F_StructRemoveFromHash, 2},
    {"struct_foreach", F_StructForeach, 2},
    {"static_get", F_StaticGet, 1},
    {"static_set", F_StaticSet, 2},
    {"gc_collect", F_GCCollect, 0},
    {"gc_enable", F_GCEnable, 1},
    {"gc_is_enabled", F_GCIsEnabled, 0},
    {"gc_get_stats", F_GCGetStats, 0},
    {"gc_target_frame_time", F_GCTargetFrameTime, 1},
    {"gc_get_target_frame_time", F_GCGetTargetFrameTime, 1},
    {"clipboard_has_text", F_ClipboardHasText, 0},
    {"clipboard_set_text", F_ClipboardSetText, 1},
    {"clipboard_get_text", F_ClipboardGetText, 0},
    {"date_current_datetime", F_DateCurrentDatetime, 0},
    {"date_create_datetime", F_DateCreateDatetime, 6},
    {"date_valid_datetime", F_DateValidDatetime, 6},
    {"date_inc_year", F_DateIncYear, 2},
    {"date_inc_month", F_DateIncMonth, 2},
    {"date_inc_week", F_DateIncWeek, 2},
    {"date_inc_day", F_DateIncDay, 2},
    {"date_inc_hour", F_DateIncHour, 2},
    {"date_inc_minute", F_DateIncMinute, 2},
    {"date_inc_second", F_DateIncSecond, 2},
    {"date_get_year", F_DateGetYear, 1},
    {"date_get_month", F_DateGetMonth, 1},
    {"date_get_week", F_DateGetWeek, 1},
    {"date_get_day", F_DateGetDay, 1},
    {"date_get_hour", F_DateGetHour, 1},
    {"date_get_minute", F_DateGetMinute, 1},
    {"date_get_second", F_DateGetSecond, 1},
    {"date_get_weekday", F_DateGetWeekday, 1},
    {"date_get_day_of_year", F_DateGetDayOfYear, 1},
    {"date_get_hour_of_year", F_DateGetHourOfYear, 1},
    {"date_get_minute_of_year", F_DateGetMinuteOfYear, 1},
    {"date_get_second_of_year", F_DateGetSecondOfYear, 1},
    {"date_year_span", F_DateYearSpan, 2},
    {"date_month_span", F_DateMonthSpan, 2},
    {"date_week_span", F_DateWeekSpan, 2},
    {"date_day_span", F_DateDaySpan, 2},
    {"date_hour_span", F_DateHourSpan, 2},
    {"date_minute_span", F_DateMinuteSpan, 2},
    {"date_second_span", F_DateSecondSpan, 2},
    {"date_compare_datetime", F_DateCompareDatetime, 2},
    {"date_compare_date", F_DateCompareDate, 2},
    {"date_compare_time", F_DateCompareTime, 2},
    {"date_date_of", F_DateDateOf, 1},
    {"date_time_of", F_DateTimeOf, 1},
    {"date_datetime_string", F_DateDatetimeString, 1},
    {"date_date_string", F_DateDateString, 1},
    {"date_time_string", F_DateTimeString, 1},
    {"date_days_in_month", F_DateDaysInMonth, 1},
    {"date_days_in_year", F_DateDaysInYear, 1},
    {"date_leap_year", F_DateLeapYear, 1},
    {"date_is_today", F_DateIsToday, 1},
    {"date_set_timezone", F_DateSetTimezone, 1},
    {"date_get_timezone", F_DateGetTimezone, 0},
    {"game_set_speed", F_GameSetSpeed, 2},
    {"game_get_speed", F_GameGetSpeed, 2},
    {"extension_exists", F_ExtensionExists, 1},
    {"extension_get_version", F_ExtensionGetVersion, 1},
    {"extension_get_options", F_ExtensionGetOptions, 1},
    {"extension_get_option_count", F_ExtensionGetOptionCount, 1},
    {"extension_get_option_names", F_ExtensionGetOptionNames, 1},
    {"extension_get_option_value", F_ExtensionGetOptionValue, 2},
};

// The count must be the true length of the table; the callers take it from std::size so that it
// follows when rows are added.
void Misc_AddRows(const MiscFunctionRow* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) Function_Add(rows[i].name, rows[i].function, rows[i].argCount);
}

}  // namespace

void DebugMessage_Output(const RValue* value) {
  // Owns the converted text, which text points into below. It is declared at function level so
  // that the text is still there for the event log at the end.
  TextBuilderBlock converted;
  const char* text = nullptr;
  if (value->kind == VALUE_STRING) {
    text = RValue_StringOrEmpty(value);
  } else {
    converted.AppendValue(value);
    text = converted.Text();
  }
  if (text == nullptr) text = "";
  const size_t length = strlen(text);
  // A text of exactly 1024 characters still goes out in one call; splitting begins at 1025.
  if (length <= kDebugMessageLineMax) {
    g_ReleaseConsole->Output("%s\n", text);
  } else {
    // Subtracting 1 keeps the last piece from being empty. With 2046 characters, 2045 / 1023 gives
    // 1 full piece and a tail of 1023; with 2047 it gives 2 pieces and a tail of 1.
    const size_t pieces = (length - 1) / kDebugMessagePiece;
    char piece[kDebugMessagePiece + 1];
    for (size_t i = 0; i < pieces; ++i) {
      memcpy(piece, text + i * kDebugMessagePiece, kDebugMessagePiece);
      piece[kDebugMessagePiece] = '\0';
      // No newline here: the pieces must join up as one line on the console, and only the tail
      // ends it.
      g_ReleaseConsole->Output("%s", piece);
    }
    g_ReleaseConsole->Output("%s\n", text + pieces * kDebugMessagePiece);
  }
  // The event log receives the whole text in one call, not the pieces made for the console.
  if (!g_GameHeader.debuggerOff) Debug_LogEvent(kDebugEventMessages, "%s", text);
}

void Misc_Reset() {
  // Assigning a fresh value returns every field to its default, so a field added to MiscState is
  // covered without a change here. The break-on-error switch lives outside that struct and needs
  // its own line.
  g_Misc = MiscState{};
  g_ErrorDialogBreakOnError = false;
}

void Misc_RegisterFunctions() {
  FlexPanel_RegisterBuiltins();
  Misc_AddRows(kMiscRowsHead, std::size(kMiscRowsHead));
  // Either source is enough: the command line or the game header's flag. With Steam on, the three
  // external rows are left out and the rest is registered as usual.
  const bool steam = g_CommandLine.steam || (g_GameHeader.infoFlags & kInfoFlagSteam) != 0;
  if (!steam) Misc_AddRows(kMiscRowsExternal, std::size(kMiscRowsExternal));
  Misc_AddRows(kMiscRows, std::size(kMiscRows));
}

// Runner: the run cycle's steps (see the header).
#include "Files/Debug/DebugOverlay.h"
#include "Files/Runner/Runner.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Room/Room.h"
#include "Files/Room/View_Mapping.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "Files/Animation/Skeleton.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Utility.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Debug_Server.h"
#include "Files/Debug/Profiler.h"
#include "Files/Run/HighScore.h"
#include "Files/Runner/RunnerBlock.h"
#include "Win32/CrashFilter.h"
#include "Win32/Splash.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/IO/IO_Host.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Record.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Object/EventPass.h"
#include "Files/Object/Object.h"
#include "Files/Option/Option.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/GameFolders.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/HighScore.h"
#include "Files/Run/LoadGame.h"
#include "Files/Run/PrepareGame.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_MessageBox.h"
#include "Files/Run/Run_Room.h"
#include "Files/Time/TimeSource.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_Table.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/Report.h"
#include "Platform/Timing.h"
#include "Win32/VorlaneM.h"
#include "host/window/HostWindow.h"
#include "Files/Sound/Audio_Interface.h"
#include "wallpaper/wallpaper_functions.h"

int32_t g_ExitCode = 0;
bool g_RestartRequested = false;
bool g_QuitReceived = false;
std::string g_RunnerCommandLine;
std::string g_RunnerGamePath;

namespace {

constexpr int32_t kTimerMinPeriodMs = 1;
constexpr int32_t kTimerMaxPeriodMs = 1000;
constexpr int32_t kStdoutLineBytes = 4096;
constexpr int32_t kDebugServerFailureBytes = 256;

// Static initialisation runs on the process's first thread, which is the main thread.
struct RunnerMainThreadMark {
  RunnerMainThreadMark() { g_MainThreadMarker = kMainThreadMarker; }
};
RunnerMainThreadMark g_runnerMainThreadMark;

struct TimerResolution {
  bool set = false;
  int32_t periodMs = 0;
  int32_t savedSleepMargin = 0;
};
TimerResolution g_timerResolution;
bool g_argumentChecks = true;

// ---- platform reports ----------------------------------------------------------------------------

// The platform layer's texts take the engine's own routes. The error route queues when it is called
// off the main thread, so that any thread may use it. It reports from inside the platform's own
// calls (the allocator's refusal, a job token fault), whose engine callers expect std::bad_alloc
// or a null and never a script exception: it never throws.
void Runner_PlatformError(const char* text) {
  // Inside an audio library call, maybe under one of its locks: the report waits for the next
  // drain, so it neither throws through the library nor writes to a console or ends the game
  // from there.
  if (Audio_LibraryCallUnderWay()) {
    ErrorQueueOnThisThread queued(true);
    Error_Show("%s", text);
    return;
  }
  // Where it would be thrown, the door of the script's call raises it once the engine's code has
  // unwound or returned.
  if (IsMainThread() && Error_ThrowEnabled() && !g_ErrorsSuppressed) {
    Error_Hold(text);
    return;
  }
  Error_Show("%s", text);
}
void Runner_PlatformDebug(const char* text) { DebugConsole_Printf("%s", text); }
void Runner_PlatformRelease(const char* text) {
  if (g_ReleaseConsole != nullptr) g_ReleaseConsole->Output("%s", text);
}

// ---- start-up failures ----------------------------------------------------------------------------

// A start-up that cannot go on: the reason is shown (a message box, or standard error without a
// display) and the process will end with exit code 1 instead of reporting success. The box says
// boxText when given: a text that leans on the console's earlier lines does not suit it.
void Runner_FailStartup(const char* text, const char* boxText = nullptr) {
  g_ReleaseConsole->Output("%s\n", text);
  if (!g_CommandLine.headless) ShowErrorMessageBox(boxText != nullptr ? boxText : text);
  g_ExitCode = 1;
}

// A failure whose reason an earlier report gave: the console line points back at that report,
// and the box, which has no lines above it, carries the report's first line.
void Runner_FailStartupAfterReport(const std::string& headline) {
  const std::string box = Runner_StartupFailureBoxText((headline + ".").c_str(), Error_LastMessage());
  Runner_FailStartup((headline + " (see the messages above).").c_str(), box.c_str());
}

// The global object and the collector's roots, made as the game data loads: the loader's readers
// and the global-init scripts store into it. It lives in the oldest generation.
void Runner_MakeGlobalObject() {
  if (g_GlobalObject == nullptr) {
    const int32_t saved = g_GCCurrentGeneration;
    g_GCCurrentGeneration = kGCOldestGeneration;
    g_GlobalObject = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
    GC_InitRoots(g_GlobalObject);
    g_GCCurrentGeneration = saved;
  }
  GC_StartThread();
}

// Steps 1 and 2 of start-up: managers, the game image and the first pass. False when no game
// could be read.
bool Startup_LoadGame() {
  g_StartupConsole->Output("Create Error Form\n");
  if (g_JobManager == nullptr) {
    g_JobManager = new JobManager();
    g_JobManager->Init();
  }
  TextureLoadManager_Init();
  TextureLoadManager_CreateLock();
  MemoryManager_EnablePools();
  GameHeader_SetInAWindow(g_CommandLine.inAWindow);
  if (g_RunnerGamePath.empty() && g_CommandLine.gameFileGiven) {
    Runner_FailStartup("No game to run: the -game option names no file.");
    return false;
  }
  if (g_RunnerGamePath.empty()) {
    // There is no file chooser on this platform, and -headless would not show one anyway.
    Runner_FailStartup(g_CommandLine.headless
                           ? "No game to run: there is no data.win beside the program and no -game option names one."
                           : "No game to run: there is no data.win beside the program, no -game option names one, "
                             "and no file chooser can be shown. Start it with -game <file>.");
    return false;
  }
  if (!RunnerLoadGame(g_RunnerGamePath.c_str(), g_CommandLine.headless)) {
    // The loader has shown why in the error box.
    g_ExitCode = 1;
    return false;
  }
  g_StartupConsole->Output("Get Resolution\n");
  const LoadGameState& state = LoadGame_State();
  Code_Load(state.image, state.imageSize);
  return true;
}

// Step 13 of start-up: the second pass, the globals, the preparation and the first room. False
// when the game could not be started.
bool Startup_DoTheWork() {
  g_StartupConsole->Output("Create Load Form\n");
  g_StartupConsole->Output("Do The Work\n");
  srand(static_cast<unsigned>(time(nullptr)));
  Runner_MakeGlobalObject();
  if (!LoadGameData()) {
    g_DebugConsole->Output("Failed to load the game\n");
    Runner_FailStartupAfterReport("The game could not be started: its data file could not be read");
    return false;
  }
  // A file that reads cleanly may still hold no game: without a header nothing sets the window or
  // the room order, and without rooms there is nothing to enter. It is refused before any of it is
  // prepared, so that the refusal is all it reports.
  if (!LoadGame_HasHeader()) {
    Runner_FailStartup("The game could not be started: its data file has no header chunk.");
    return false;
  }
  if (RoomOrder_Count() == 0) {
    Runner_FailStartup("The game could not be started: its data file has no rooms.");
    return false;
  }
  // The variable-name tables exist from here on: script errors may become exceptions.
  Error_SetThrowEnabled(true);
  g_ReleaseConsole->Output("Variable_Global_Init()\n");
  Variable_Global_Init();
  g_ReleaseConsole->Output("PrepareGame()\n");
  if (!PrepareGame()) {
    Runner_FailStartupAfterReport("The game could not be prepared");
    return false;
  }
  // A quit request ended the wait for the debugger: the run ends as a closed window ends it.
  if (g_Debugger.quitWhileWaiting) return false;
  g_ReleaseConsole->Output("Run_Start\n");
  Run_Start();
  Audio_PostSystemStatusEvent();
  return true;
}

// ---- '@' files ------------------------------------------------------------------------------------

// The parts of an '@' name, or none when any part is empty, "." or "..": such a name would
// climb out of the folder or name it absolutely.
bool AtName_Split(const std::string& name, std::vector<std::string>* parts) {
  parts->clear();
  size_t start = 0;
  for (;;) {
    const size_t at = name.find('@', start);
    const std::string part = name.substr(start, at == std::string::npos ? std::string::npos : at - start);
    if (part.empty() || part == "." || part == "..") return false;
    parts->push_back(part);
    if (at == std::string::npos) return true;
    start = at + 1;
  }
}

// Moves one file; folders are opened without following links, and the move never replaces.
bool AtName_Move(int folderFd, const std::string& name) {
  std::vector<std::string> parts;
  if (!AtName_Split(name, &parts)) return false;
  int dirFd = dup(folderFd);
  if (dirFd < 0) return false;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    mkdirat(dirFd, parts[i].c_str(), 0777);  // failures show in the open that follows
    const int next = openat(dirFd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dirFd);
    if (next < 0) return false;
    dirFd = next;
  }
  const bool moved = renameat2(folderFd, name.c_str(), dirFd, parts.back().c_str(), RENAME_NOREPLACE) == 0;
  close(dirFd);
  return moved;
}

}  // namespace

std::string Runner_StartupFailureBoxText(const char* headline, const std::string& report) {
  std::string text = headline != nullptr ? headline : "";
  const std::string reason = report.substr(0, report.find_first_of("\r\n"));
  if (!reason.empty()) text += "\n\n" + reason;
  return text;
}

void AssertMainThread(const char* text) {
  if (IsMainThread()) return;
  DebugConsole_Printf("THREAD SAFETY ERROR, this code can only be executed on the main thread:\n%s\n", text);
}

void Runner_InstallReportSink() {
  const PlatformReportSink sink = {&Runner_PlatformError, &Runner_PlatformDebug, &Runner_PlatformRelease};
  PlatformReport_SetSink(&sink);
}

bool Runner_EarlyInit() {
  Runner_InstallReportSink();
  // Before any game is read: the sprite chunk builds skeletons through these hooks.
  Skeleton_InstallHooks();
  BuiltinImages_Register(BuiltinImages_Table());
  Timing_Init();
  RunnerBlock_Open();
  TempFolder_Create();
  Draw_InitCircleTables();
  setlocale(LC_CTYPE, "C.UTF-8");
  setlocale(LC_NUMERIC, "C");
  setlocale(LC_TIME, "");
  ViewPorts_Init();
  Particle_Reset();
  TimeSource_Init();
  Variable_BuiltIn_Init();
  HighScore_Init();
  Method_InstallServices();
  // Long bytecode loops keep the window answering through this pump.
  g_VM.messagePump = ProcessMessages;
  ProcessMessages();
  return true;
}

void Runner_Startup() {
  g_MainThreadMarker = kMainThreadMarker;
  // Under -headless nothing is collected: the run is a batch job that ends with the process.
  if (g_CommandLine.headless) g_GCEnabled = false;
  if (!Startup_LoadGame()) return;
  DebugOverlay_ApplyStartFlags(g_CommandLine.debugOverlayMask, g_CommandLine.debugOverlayOpenMask, g_Options.debugMode);

  g_StartupConsole->Output("Create Window\n");
  CreateMainWindow(g_GameHeader.windowWidth, g_GameHeader.windowHeight);
  g_StartupConsole->Output("Init Graphics\n");
  if (!InitGraphics()) {
    Runner_FailStartup("Unable to start the graphics: the window or its OpenGL 3.3 context could not be made.");
    return;
  }
  g_StartupConsole->Output("IO Init\n");
  IO_SetRecordOptions(g_CommandLine.recordInput, g_CommandLine.playbackInput, g_CommandLine.recordFile.c_str());
  IO_InstallHostHooks();
  DebugOverlay_InstallHooks();
  IO_Init();
  g_StartupConsole->Output("Process Messages\n");
  ProcessMessages();
  g_StartupConsole->Output("Splash!\n");
  Splash_Show();
  // The header has named the game by now: a crash from here on dumps into its own save folder.
  CrashFilter_RefreshDumpFolder();
  g_StartupConsole->Output("Start Frame\n");
  Graphics_BeginFrame();
  g_StartupConsole->Output("Part Create Textures\n");
  Particle_InitShapeTextures();
  g_StartupConsole->Output("Debug Init Remote Interface\n");
  Debug_InitRemoteInterface();
  if (!Debug_StartFromCommandLine() && g_CommandLine.debugWait) {
    // The wait for the tool was asked for: starting to play without a server would skip it.
    char text[kDebugServerFailureBytes];
    snprintf(text, sizeof text,
             "The debugger's server could not listen on port %d, so the game cannot wait for the debugger "
             "(-debugwait): it does not start.",
             g_CommandLine.debugServerPort);
    Runner_FailStartup(text);
    return;
  }
  g_StartupConsole->Output("VM Init\n");
  if (g_CommandLine.wallpaper) {
    g_StartupConsole->Output("Wallpaper Network\n");
    NetworkManager_Start();
  }
  VMDebug_Init();
  // A headless game never presents, so the end of its start-up stands for its first present: a
  // parent waiting in game_change hears that the new game is up instead of waiting in vain.
  if (Startup_DoTheWork() && g_CommandLine.headless) RunnerBlock_NotePresent();
  // Reports of the job workers and the collector's thread during start-up.
  Error_ShowQueued();
}

void Runner_EndOfRun() {
  IO_Shutdown();
  g_Profiler.Shutdown();
}

// Runner_Shutdown, the ordered end of everything a run holds, is in Runner_RunState.cpp.

void Runner_PrepareRestart() {
  if (g_CommandLine.exitGame.empty()) return;
  // Whole, however long: a cut game path would start another file.
  g_RunnerCommandLine = "-game \"" + g_CommandLine.exitGame + "\"";
  // The next game starts with no report having ended it (one shown during the shutdown may have),
  // and computes its own save area.
  g_ErrorAborting = false;
  Run_PendingRoom = kPendingRoomNone;
  g_RestartRequested = true;
  g_CommandLine.exitGame.clear();
  GameFolders_Reset();
}

void Runner_ResetRunState() {
  g_RunnerGamePath.clear();
  // The captions and the working directory of the built-in variables.
  Variable_BuiltIn_ResetRunState();
  // The working folder is set once per run, from the next run's game path.
  LoadSave_Reset();
  g_GlobalObject = nullptr;
  Run_MainLoopRunning = false;
}

void Runner_AbortGame() {
  Audio_Quit();
  HostWindow_PostQuitMessage(g_ExitCode);
}

void Runner_QuitAfterAbort() {
  // The audio threads stop now, not at the shutdown after the last frame, so their warnings do
  // not keep coming after the report that ended the game; when the report came from inside a
  // library call, once that call has returned. Audio that never started has nothing to stop, and
  // the guard would only warn about it; the shutdown's own quit finds it stopped.
  if (g_AudioInterface.state == 1) Audio_Quit();
  // The exit code of an aborted game is the one of a fatal failure.
  g_ExitCode = 1;
  HostWindow_PostQuitMessage(1);
}

void Runner_SetArgumentChecks(bool checks) {
  VertexBuffer_SelectWriters(checks);
  DS_SetGridAccessChecks(checks);
  g_argumentChecks = checks;
}

bool Runner_ArgumentChecks() { return g_argumentChecks; }

void Timer_SetResolution(int32_t periodMs) {
  if (g_timerResolution.set) {
    g_DebugConsole->Output("Unsetting previous scheduler resolution of %d\n", g_timerResolution.periodMs);
    SleepMargin = g_timerResolution.savedSleepMargin;
    g_timerResolution = TimerResolution{};
  }
  if (periodMs <= 0) return;
  if (periodMs < kTimerMinPeriodMs) periodMs = kTimerMinPeriodMs;
  if (periodMs > kTimerMaxPeriodMs) periodMs = kTimerMaxPeriodMs;
  g_timerResolution.set = true;
  g_timerResolution.periodMs = periodMs;
  g_timerResolution.savedSleepMargin = SleepMargin;
  g_DebugConsole->Output("Setting scheduler resolution to %d\n", periodMs);
  if (SleepMargin > periodMs) SleepMargin = periodMs;
}

int32_t Timer_GetResolution() { return g_timerResolution.set ? g_timerResolution.periodMs : -1; }

void StdoutPrintf(const char* format, ...) {
  char text[kStdoutLineBytes];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The consoles' own writer: the text never lands inside a console line of another thread.
  Console_WriteStdout(text);
}

int32_t Runner_UnpackAtFiles(const std::string& folder) {
  const int folderFd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return 0;
  std::vector<std::string> names;
  if (DIR* dir = fdopendir(dup(folderFd))) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.empty() || name[0] == '.' || name.find('@') == std::string::npos) continue;
      struct stat st;
      // Plain files only (no folder, link or device), and none that is read-only.
      if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) continue;
      names.push_back(name);
    }
    closedir(dir);
  }
  int32_t moved = 0;
  for (const std::string& name : names) moved += AtName_Move(folderFd, name) ? 1 : 0;
  close(folderFd);
  return moved;
}

std::string Runner_ExecutableFolder() {
  const std::string& path = GetExecutablePath();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

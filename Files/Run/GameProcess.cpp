// GameProcess: starting another game and handing over (see the header).
#include "Files/Run/GameProcess.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/GC.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/Run_Window.h"
#include "Files/Runner/RunnerBlock.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Support/DS_Shared.h"
#include "Win32/VorlaneM.h"
#include "host/process/HostProcess.h"
#include "host/window/HostDisplay.h"
#include "host/window/HostWindow.h"

GameProcessSettings g_GameProcessSettings;

namespace {

constexpr size_t kWorkingFolderMaxChars = 259;
constexpr size_t kTextMaxChars = 1024;

std::string GameProcess_Cut(const char* text) {
  std::string out = text != nullptr ? text : "";
  if (out.size() > kTextMaxChars) out.resize(kTextMaxChars);
  return out;
}

// Audio, display, buffers, globals, data structures and the collector, in that order. Then the
// texture records and the input with its gamepads: this process never reaches the end of its run,
// where they are freed otherwise, and at its exit the tables that alone hold them are destroyed
// but not what they point to. Last, so that nothing before them (a collected value's finaliser
// among them) finds a texture record gone.
void GameProcess_ShutDown() {
  Audio_Quit();
  GR_D3D_Shutdown();
  FreeAllBuffers();
  VM_ReleaseGlobals();
  DS_FreeAll();
  if (g_GCEnabled) GC_CollectIfEnabled();
  GC_DrainAndReset();
  GR_Texture_ClearTable();
  IO_Shutdown();
}

}  // namespace

void GameProcess_FillBlock(SharedRunnerBlock* block) {
  HostWindow* window = Window_GetHandle();
  if (window == nullptr) return;
  int width = 0;
  int height = 0;
  HostWindow_GetClientSize(window, &width, &height);
  block->windowWidth = width;
  block->windowHeight = height;
  block->windowX = Window_GetX();
  block->windowY = Window_GetY();
  const WindowCommandState& commands = g_WindowCommands;
  block->savedWidth = commands.savedWidth > 0 ? commands.savedWidth : -1;
  block->savedHeight = commands.savedHeight > 0 ? commands.savedHeight : -1;
  block->framedStyle = g_Window.framedStyle;
  block->borderlessStyle = kHostWindowBorderless;
  block->windowedStyle = g_Window.windowedStyle;
  uint32_t style = commands.bordered ? g_Window.framedStyle : kHostWindowBorderless;
  if (commands.fullscreen) style |= kHostWindowFullscreen;
  block->style = style;
  block->fullscreenWanted = commands.fullscreen ? 1 : 0;
  block->fullscreenBorderless = commands.borderlessFullscreen ? 1 : 0;
  RunnerBlockPlacement placement{};
  placement.length = sizeof placement;
  placement.showCommand = HostWindow_IsMaximised(window)   ? kPlacementShowMaximised
                          : HostWindow_IsMinimised(window) ? kPlacementShowMinimised
                                                           : kPlacementShowNormal;
  placement.left = block->windowX;
  placement.top = block->windowY;
  placement.right = block->windowX + width;
  placement.bottom = block->windowY + height;
  memcpy(block->placement, &placement, sizeof placement);
}

void GameProcess_LeaveExclusiveFullscreen(SharedRunnerBlock* block) {
  if (block->fullscreenWanted == 0 || block->fullscreenBorderless != 0) return;
  g_DebugConsole->Output(
      "WARNING: game_change() called while in full-screen mode! This will not transition cleanly due to mode "
      "switching. Use of windowed/borderless full-screen is suggested instead.\n");
  Window_SetFullscreen(false);
  Window_SetShowBorder(false);
  Window_ApplyDisplayReset();
  int32_t width = 0;
  int32_t height = 0;
  if (HostWindow_GetScreenSize(Window_GetHandle(), &width, &height)) {
    Window_SetPosition(0, 0);
    Window_SetSize(width, height);
    Window_ApplyDisplayReset();
  }
  block->fullscreenWanted = 1;
}

std::string GameProcess_WorkingFolder(const std::string& current, const char* folder) {
  std::string out = current + (folder != nullptr ? folder : "");
  if (out.size() > kWorkingFolderMaxChars) out.resize(kWorkingFolderMaxChars);
  return out;
}

std::vector<std::string> GameProcess_Arguments(const std::string& program, const char* parameters) {
  std::vector<std::string> arguments{program};
  const std::string text = GameProcess_Cut(parameters);
  // The splitter also fills the parameter list; this process is leaving, so that list no longer
  // matters, but it is kept as it was for any report written on the way out.
  int32_t at = 0;
  for (;;) {
    std::string token;
    const int32_t next = NextToken(at, text.c_str(), &token);
    if (token.empty() || next <= at) break;
    arguments.push_back(token);
    at = next;
  }
  return arguments;
}

ChildWait GameProcess_WaitForPresent(const volatile int32_t* counter, int32_t seen, int64_t child) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(g_GameProcessSettings.presentTimeoutMs);
  for (;;) {
    if (__atomic_load_n(counter, __ATOMIC_SEQ_CST) != seen) return ChildWait::Presented;
    if (child > 0 && HostProcess_ChildEnded(child)) return ChildWait::ChildEnded;
    if (std::chrono::steady_clock::now() >= deadline) return ChildWait::TimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(g_GameProcessSettings.pollIntervalMs));
  }
}

void StartGameProcess(const char* programArg, const char* parameters, const char* folderArg) {
  if (programArg == nullptr) return;
  std::string program = GameProcess_Cut(programArg);
  std::string folder = GameProcess_Cut(folderArg);
  if (program.empty()) {
    program = HostProcess_ExecutablePath();
    if (program.empty()) return;
    char current[kTextMaxChars];
    if (getcwd(current, sizeof current) == nullptr) return;
    folder = GameProcess_WorkingFolder(current, folder.c_str());
    g_DebugConsole->Output("Setting workingdir to %s\n", folder.c_str());
  }
  SharedRunnerBlock* block = RunnerBlock_Get();
  GameProcess_FillBlock(block);
  RunnerBlock_ExportHandle();
  const int32_t seen = __atomic_load_n(RunnerBlock_PresentCounter(block), __ATOMIC_SEQ_CST);
  int error = 0;
  const int64_t child = HostProcess_Spawn(program, GameProcess_Arguments(program, parameters), folder, &error,
                                          RunnerBlock_Descriptor());
  if (child < 0) {
    g_DebugConsole->Output("CreateProcess() failed with error code: 0x%x\n", static_cast<unsigned>(error));
    RunnerBlock_ClearEnv();
    return;
  }
  RunnerBlock_ClearEnv();
  block->childThreadId = static_cast<uint32_t>(child);
  GameProcess_LeaveExclusiveFullscreen(block);
  GameProcess_ShutDown();
  switch (GameProcess_WaitForPresent(RunnerBlock_PresentCounter(block), seen, child)) {
    case ChildWait::Presented:
      exit(0);
    case ChildWait::ChildEnded:
      fprintf(stderr, "game_change(): the new game ended before showing its first frame\n");
      exit(1);
    case ChildWait::TimedOut:
      fprintf(stderr, "game_change(): the new game showed no frame within %d ms\n",
              g_GameProcessSettings.presentTimeoutMs);
      exit(1);
  }
}

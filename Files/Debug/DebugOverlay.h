// DebugOverlay: the immediate-mode GUI drawn over the game picture: its frame (begun with the
// scene, finished and drawn when the scene ends), the feeding of the engine's input into the GUI
// library, the frame's timing marks, the main menu bar, the list of tool windows, the renderer
// that turns the library's draw lists into engine vertex batches, and the screen-space drawing
// bracket that the on-screen keys use.
//
// Owns: the overlay record (g_DebugOverlay): frame flags and counters, timing marks, window list,
// pending font merges, the font texture and the render state saved around screen drawing.
// The shown and open window bits live in the miscellaneous switches (g_Misc.debugOverlayFlags and
// g_Misc.debugOverlayCollapsed) beside the scale, alpha and gamepad settings that the built-ins set.
// Does not: draw any window's contents (DebugOverlay_Log, _Views, _Stats, _Graphics do).
// Threads: main thread only, inside the frame's draw phase; the log hook is DebugOverlay_Log's.
#pragma once

#include <cstdint>
#include <string>

struct D3DTexture;
struct ImDrawData;
struct ImDrawList;
struct ImDrawCmd;

// Window bits of the flag words; the shown bit is not a window.
constexpr uint32_t kOverlayBitShown = 0x40000000u;
constexpr uint32_t kOverlayBitFps = 2;
constexpr uint32_t kOverlayBitLog = 4;
constexpr uint32_t kOverlayBitAudio = 16;
constexpr uint32_t kOverlayBitTextureGroups = 128;
constexpr uint32_t kOverlayBitDebugView = 256;
constexpr uint32_t kOverlayBitMemory = 512;
constexpr uint32_t kOverlayBitTexture = 1024;
constexpr uint32_t kOverlayBitFlexPanel = 4096;

constexpr int32_t kOverlayMaxMarks = 1024;
constexpr float kOverlayBarScale = 66666.664f;  // microseconds spanning the frame-time bar (1/15 s)
constexpr uint32_t kOverlayTotalColour = 0xFF000080u;

struct TimingMark {
  int64_t start;
  int64_t end;
  uint32_t colour;  // GUI packed: alpha in the top byte, red in the low byte
  const char* name;
};

// Base of every tool window; windows are made once and never destroyed.
class VLDebugWindowBase {
 public:
  VLDebugWindowBase(const char* name, uint32_t bit);
  virtual ~VLDebugWindowBase();
  VLDebugWindowBase(const VLDebugWindowBase&) = delete;
  VLDebugWindowBase& operator=(const VLDebugWindowBase&) = delete;

  virtual void SyncOpen();
  virtual void PrepareWindow();
  virtual void Draw() = 0;
  virtual void FinishWindow() {}
  virtual void StoreCollapsed();
  virtual void StoreOpen();

  VLDebugWindowBase* next = nullptr;
  char* name;
  bool open = false;
  uint32_t bit;
};

struct DebugOverlayFontMerge {
  DebugOverlayFontMerge* next;
  uint8_t* data;  // engine allocator block, owned
  int32_t size;
  int32_t pixelSize;
  int32_t glyphRange;
};

struct DebugOverlayState {
  bool contextCreated = false;
  bool frameBegun = false;
  int32_t guiFramesStarted = 0;
  int32_t frameCounter = 0;
  int64_t frameStart = 0;
  int32_t textureSwaps = 0;
  int32_t vertexBatches = 0;
  int32_t batchRequests = 0;
  int64_t swapsAtStart = 0;
  int64_t batchesAtStart = 0;
  int64_t requestsAtStart = 0;
  float lastFrameRate = 0.0f;
  float barScale = kOverlayBarScale;
  D3DTexture* whiteTexture = nullptr;
  D3DTexture* fontTexture = nullptr;

  TimingMark marks[kOverlayMaxMarks] = {};
  int32_t markCount = 0;
  TimingMark* markStack[kOverlayMaxMarks] = {};
  int32_t markTop = 0;

  VLDebugWindowBase* windows = nullptr;  // list order = menu order = drawing order
  DebugOverlayFontMerge* fontMerges = nullptr;

  // Render state kept across the screen-space drawing bracket.
  uint32_t savedStates[4] = {};
  float savedView[16] = {};
  float savedProjection[16] = {};

  std::string iniPath;  // the GUI keeps a pointer to its text while the context lives
  std::string clipboard;  // the text last handed to the GUI, alive until its next read
};
extern DebugOverlayState g_DebugOverlay;

void DebugOverlay_GraphicsInit();
void DebugOverlay_GraphicsRelease();
void DebugOverlay_NewFrame();
void DebugOverlay_EndFrame();
void DebugOverlay_PushTimingMark(uint32_t colour, const char* name);
void DebugOverlay_PopTimingMark();
bool DebugOverlay_WantsKeyboard();
bool DebugOverlay_WantsMouse();
void DebugOverlay_AddInputCharacter(uint32_t code);
void DebugOverlay_BeginScreenDraw();
void DebugOverlay_EndScreenDraw();
void DebugOverlay_RenderDrawData(ImDrawData* data);
bool DebugOverlay_CreateFontTexture();
// Feeds the engine's input state into the GUI library (once per begun library frame).
void DebugOverlay_FeedInput();
// Windows virtual-key code to the library's key index (the keys 1.86 names; -1 for the rest).
int32_t DebugOverlay_MapVirtualKey(int32_t code);

// Connects the overlay to the event passes, the character handler and the start-up flags.
void DebugOverlay_InstallHooks();
// The flag words as start-up leaves them: the command line's -debug and -audiodebug, or the
// options file's Debug key.
void DebugOverlay_ApplyStartFlags(uint32_t commandLineMask, uint32_t commandLineCollapsed, bool optionsDebug);

// The window in the list with the bit; null when none (tests, the built-ins).
VLDebugWindowBase* DebugOverlay_FindWindow(uint32_t bit);

// Destroys the GUI and everything made with it: the windows, the views and controls that scripts
// built, the debug references. At a game's end, while the graphics device is still there.
void DebugOverlay_Reset();

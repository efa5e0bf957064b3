// DebugOverlay_Windows: the overlay's tool windows, one class per window: frame times, log and
// console, audio, memory and collector, texture groups, textures, flex panels, and the window that
// holds the script-made views.
//
// Owns: each window's own fields (histories, input line, prefetch flags, flex-panel source).
// Does not: decide when a window draws (DebugOverlay's frame does, from the flag words).
// Threads: main thread only; the log text is guarded by the log's own lock (DebugOverlay_Log).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_Plot.h"

struct ImGuiInputTextCallbackData;
class DBGControl;
class DBGView;
class LogText;
struct YGNode;

// ---- Frame times, audio, memory ----------------------------------------------------------------

class VLFPSWindow : public VLDebugWindowBase {
 public:
  VLFPSWindow();
  ~VLFPSWindow() override;
  // Nothing is prepared while the start delay lasts: no window begins to take the settings, and
  // they would land on the next window that does.
  void PrepareWindow() override {
    if (startDelay <= 0) VLDebugWindowBase::PrepareWindow();
  }
  void Draw() override;

  std::vector<TimeSeriesRing> histories;
  double yMaximum = 0.0;
  float elapsed = 0.0f;
  float historyLength = 10.0f;
  bool stacked = false;
  int32_t startDelay = 5;
  int32_t historyMarkCount = 0;
  int32_t colormap = -1;

  // One frame's points from the timing marks (also without drawing; tests).
  void UpdateHistories();

 private:
  void DrawTimingBar();
};

// The audio window's signal and range as at start, its debug mode off: the engine it turned the
// mode on in ends with the run.
void DebugOverlay_StatsReset();
bool DebugOverlay_AudioDebugOn();

class VLAudioWindow : public VLDebugWindowBase {
 public:
  VLAudioWindow();
  void Draw() override;
};

class VLMemoryView : public VLDebugWindowBase {
 public:
  VLMemoryView();
  void Draw() override;

  std::vector<double> allocatedHistory;
  std::vector<double> freeHistory;
  std::vector<uint32_t> touchedHistory;
  std::vector<uint32_t> collectedHistory;
  int32_t frameCounter = 0;

  // The samples of one frame (also without drawing; tests and the bench call it).
  void Sample();
};

constexpr int32_t kMemoryHistoryLimit = 999;
constexpr int32_t kMemoryHistoryCapacity = 1000;

// ---- Log and console -------------------------------------------------------------------------

constexpr int32_t kLogInputBytes = 1024;

class VLLogWindow : public VLDebugWindowBase {
 public:
  VLLogWindow();
  ~VLLogWindow() override;
  void Draw() override;

  bool scrollToBottom = true;
  bool reclaimFocus = true;
  char inputLine[kLogInputBytes] = {};
  bool scrollToSelection = false;
  bool candidatesOpen = false;
  int32_t chosenCandidate = -1;
  int32_t selectedCandidate = -1;
  int32_t completedLength = -1;
  std::vector<const char*> candidates;
  LogText* historyFirst = nullptr;
  LogText* historyLast = nullptr;
  LogText* historyPosition = nullptr;

  // Runs one typed line as Enter does (echo, history, execution).
  void SubmitLine();
};

// ---- Textures, texture groups, flex panels ----------------------------------------------------

class VLTextureView : public VLDebugWindowBase {
 public:
  VLTextureView();
  void Draw() override;

  int32_t textureIndex = 0;
  bool grid = true;
  bool drawAlpha = false;
  bool tooltipZoom = true;
  int32_t savedBlend[4] = {};
  int32_t savedFilter[2] = {};
  float dark[3] = {0.125f, 0.125f, 0.125f};
  float light[3] = {0.5f, 0.5f, 0.5f};
  int32_t zoom = 1;
};

// Half of the smallest power of two at least the content width: the texture view's display width.
int32_t TextureView_DisplayWidth(float contentWidth);

class VLTextureGroupView : public VLDebugWindowBase {
 public:
  VLTextureGroupView();
  void Draw() override;

  std::vector<uint8_t> prefetch;
  int32_t prefetchCount = 0;
};

// What a group row offers: 1 Load, 2 Unload, 0 neither.
int32_t TextureGroupView_Action(int32_t status);
// Whether a texture group is listed (in use and not the default group).
bool TextureGroupView_Lists(int32_t index);

constexpr int32_t kFlexSourceBytes = 16384;

class VLFlexPanelView : public VLDebugWindowBase {
 public:
  VLFlexPanelView();
  ~VLFlexPanelView() override;
  void Draw() override;

  char* source;
  int32_t sourceSize = kFlexSourceBytes;
  // The root's index in the node table, -1 before the first apply. A script can delete any node
  // by its index, and the table goes at a game's end: the view looks its root up at each use.
  int32_t rootIndex = -1;
  const char* errorText = nullptr;
  bool dirty = true;

  // Parses the source and applies it to the root node (as an edit does), first making a root when
  // the view has none or it was deleted.
  void Apply();
  // The live root node, or null.
  YGNode* Root() const;
  void MeasureNode(YGNode* node, float ox, float oy);
  void DrawNode(ImDrawList* list, YGNode* node, float ox, float oy, float scale);
  int32_t maxX = -1, maxY = -1;
  int32_t colourCounter = 0;
  std::string errorStorage;
};

// ---- Script-made views -------------------------------------------------------------------------

class VLDebugViewControl : public VLDebugWindowBase {
 public:
  VLDebugViewControl();
  ~VLDebugViewControl() override;
  // No window of its own: each view sets up its window itself.
  void PrepareWindow() override {}
  void Draw() override;
  void AddControl(DBGControl* control);

  DBGView* viewsFirst = nullptr;
  DBGView* viewsLast = nullptr;
  DBGView* viewsCurrent = nullptr;
};

// The overlay's windows by class (null before the overlay made them).
VLLogWindow* DebugOverlay_LogWindow();
VLDebugViewControl* DebugOverlay_ViewControl();
// Makes the windows in list order (first overlay frame; tests).
void DebugOverlay_CreateWindows();
void DebugOverlay_DestroyWindows();

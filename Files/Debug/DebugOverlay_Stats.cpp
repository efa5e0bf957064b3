// DebugOverlay_Stats: the frame-time, audio and memory windows of the overlay. Their plots are the
// overlay's own (DebugOverlay_Plot); the memory histories advance only while their window is open.
// Threads: main thread only, inside the overlay frame.
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Debug/DebugOverlay_Windows.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Audio_Wrappers.h"
#include "Platform/MemoryManager.h"
#include "QnAL/QnAL.h"

namespace {

constexpr double kFpsBudgetSeconds = 0.03333333333333333;  // frames at or above 1/30 s leave the y maximum
constexpr int32_t kFpsColormapSize = 1024;
constexpr float kFpsBarStep = 75.0f;
constexpr double kAudioFlatRange = 1e-6;
constexpr int32_t kStatsForcedGeneration = 3;  // "Force Collection" collects as gc_collect does

// The audio window's state between frames. The plot getters read the signal from here, and its
// samples may be used only between the acquire and release calls in VLAudioWindow::Draw. The
// lowest and highest samples are kept across frames, so the axis widens but does not shrink until
// a reset.
struct StatsState {
  QnAL_DebugSignal signal = {};
  double signalMin = DBL_MAX;
  double signalMax = DBL_MIN;
  bool audioDebugOn = false;
};
StatsState g_Stats;

// Marks count in millionths of a second: a difference of 16,667 gives about 0.0167 s.
double Stats_MarkSeconds(const TimingMark& m) { return static_cast<double>(m.end - m.start) / 1000000.0; }

// Zero doubles as "not listed": the source table skips each row whose state has no colour here.
uint32_t Stats_AudioColour(int32_t state) {
  switch (state) {
    case 1: return 0xFFFF00FFu;
    case 2: return 0xFFFFFFFFu;
    case 3: return 0xFF00FFFFu;
    case 4: return 0xFFFFFF00u;
    case 5: return 0xFF0000FFu;
    default: return 0;
  }
}

// The getter keeps the pointer, not a copy of the ring. The ring must stay in place until
// Plot_Draw returns, so the histories vector must not be resized in between. Points come oldest
// first, so the line still runs left to right after the ring has wrapped.
PlotLine Stats_RingLine(const char* label, const TimeSeriesRing* ring) {
  PlotLine line;
  line.label = label;
  line.count = ring->Count();
  line.point = [ring](int32_t i, double* x, double* y) {
    *x = ring->X(i);
    *y = ring->Y(i);
  };
  return line;
}

// The start value is the x position of the first stored sample: with start 100, sample 5 is drawn
// at 105. As with the ring line, the vector is only pointed to and must outlive the draw call.
template <typename T>
PlotLine Stats_HistoryLine(const char* label, const std::vector<T>* history, int32_t start) {
  PlotLine line;
  line.label = label;
  line.count = static_cast<int32_t>(history->size());
  line.point = [history, start](int32_t i, double* x, double* y) {
    *x = start + i;
    *y = static_cast<double>((*history)[static_cast<size_t>(i)]);
  };
  return line;
}

// Live collectable objects per generation, in one pass over the object table.
void Stats_GenerationCounts(int32_t counts[kGCGenerationCount]) {
  const GCObjectTable& t = g_GCObjectTable;
  for (int32_t g = 0; g < kGCGenerationCount; ++g) counts[g] = 0;
  for (int32_t s = 0; s < t.capacity; ++s) {
    // Both tests come before the object is read, so neither a dead slot nor an empty one is
    // followed.
    if (!GCObjectTable_SlotAlive(t, s) || t.slots[s] == nullptr) continue;
    const int32_t g = t.slots[s]->generation;
    // The generation is used as an index, so it is checked first. An object outside the range is
    // left out, and the counts may then add up to less than the number of live objects.
    if (g >= 0 && g < kGCGenerationCount) ++counts[g];
  }
}

// Needs a two-column layout to be active. The second NextColumn wraps back to the first column,
// ready for the next row.
void Stats_TwoColumnRow(const char* name, const char* value) {
  ImGui::TextUnformatted(name);
  ImGui::NextColumn();
  ImGui::TextUnformatted(value);
  ImGui::NextColumn();
}

}  // namespace

// Also forgets that audio debug mode was switched on, so the next draw of the main mix requests it
// again.
void DebugOverlay_StatsReset() { g_Stats = StatsState(); }
bool DebugOverlay_AudioDebugOn() { return g_Stats.audioDebugOn; }

// ---- FPS -------------------------------------------------------------------------------------------

VLFPSWindow::VLFPSWindow() : VLDebugWindowBase("FPS", kOverlayBitFps) {}
VLFPSWindow::~VLFPSWindow() = default;

void VLFPSWindow::UpdateHistories() {
  const DebugOverlayState& o = g_DebugOverlay;
  const int32_t n = o.markCount;
  // A history belongs to a mark by position, so a changed number of marks drops all of them rather
  // than joining the points of different marks. The elapsed time runs on.
  if (histories.empty() || n != historyMarkCount) {
    histories.assign(static_cast<size_t>(n), TimeSeriesRing());
    historyMarkCount = n;
    // The colormap is built once, from the marks present at that time, and kept when the number of
    // marks changes later. Entry 0 and the entries past the last mark stay white.
    if (colormap == -1) {
      std::vector<uint32_t> colours(kFpsColormapSize, 0xFFFFFFFFu);
      for (int32_t i = 1; i < n && i < kFpsColormapSize; ++i) colours[i] = o.marks[i].colour;
      colormap = Plot_AddColormap("FPS", colours.data(), kFpsColormapSize);
    }
  }
  elapsed += ImGui::GetIO().DeltaTime;
  // Mark 0 is kept apart from the running sum: its own duration feeds the "FrameTime" line.
  if (n > 0) histories[0].AddPoint(elapsed, static_cast<float>(Stats_MarkSeconds(o.marks[0])));
  double sum = 0.0;
  for (int32_t i = 1; i < n; ++i) {
    // Stores running sums, so that the lines stack: marks of 2, 3 and 5 ms are stored as 0.002,
    // 0.005 and 0.010.
    sum += Stats_MarkSeconds(o.marks[i]);
    histories[i].AddPoint(elapsed, static_cast<float>(sum));
  }
  // Raises the y maximum to the next power of ten: a sum of 0.004 gives 0.01, and 0.02 gives 0.1.
  // It never falls again here, and a zero sum is kept out because its logarithm is not finite.
  if (sum < kFpsBudgetSeconds && sum > 0.0) {
    const double candidate = std::pow(10.0, std::ceil(std::log10(sum)));
    if (candidate > yMaximum) yMaximum = candidate;
  }
}

void VLFPSWindow::DrawTimingBar() {
  const DebugOverlayState& o = g_DebugOverlay;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  // The false argument replaces the current clip rectangle instead of intersecting with it. Inside
  // Begin that rectangle covers the content only and would cut off a bar drawn at the height of
  // the title.
  list->PushClipRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), false);
  char title[256];
  // Must stay the same text as the visible part of the title in Draw, since its width decides
  // where the bar starts.
  snprintf(title, sizeof title, "FPS - tswaps=%d, vbatches=%d, %dfps", o.textureSwaps, o.vertexBatches,
           static_cast<int>(o.lastFrameRate));
  const ImVec2 text = ImGui::CalcTextSize(title);
  // Moves up to the next multiple of 75, so the bar does not shift with each digit that changes. A
  // text 130 wide gives 150, and one exactly 150 wide gives 225, which leaves a gap in that case
  // too.
  const int32_t rounded = ((static_cast<int32_t>(text.x) + 75) / 75) * 75;
  const float left = static_cast<float>(static_cast<int32_t>(pos.x + rounded));
  // Leaves one step of 75 pixels free at the right end of the title bar.
  const float width = static_cast<float>(static_cast<int32_t>(size.x - kFpsBarStep - rounded));
  const float top = pos.y + ImGui::GetStyle().FramePadding.y;
  const float height = static_cast<float>(static_cast<int32_t>(text.y));
  for (int32_t i = 1; i < o.markCount; ++i) {
    const TimingMark& m = o.marks[i];
    // The offset from the frame start divided by barScale is the fraction of the bar. With a scale
    // of 20,000 and a width of 400, a mark from 5,000 to 10,000 covers pixels 100 to 200.
    const float x0 = left + static_cast<float>(m.start - o.frameStart) / o.barScale * width;
    const float x1 = left + static_cast<float>(m.end - o.frameStart) / o.barScale * width;
    list->AddRectFilled(ImVec2(x0, top), ImVec2(x1, top + height), m.colour);
  }
  // Whole pixels, so the last of the five ticks can fall up to three pixels short: a width of 403
  // gives ticks every 100, ending at 400.
  const int32_t quarter = static_cast<int32_t>(width) / 4;
  for (int32_t k = 0; k <= 4; ++k) {
    const float x = left + static_cast<float>(k * quarter);
    list->AddLine(ImVec2(x, top), ImVec2(x, top + height), 0xFFFFFFFFu, 1.0f);
  }
  list->PopClipRect();
}

void VLFPSWindow::Draw() {
  // Nothing is recorded or drawn during the delay, so the histories begin with the first frame
  // after it.
  if (startDelay > 0) {
    --startDelay;
    return;
  }
  // Runs before Begin, so the histories also advance while the window is collapsed.
  UpdateHistories();
  const DebugOverlayState& o = g_DebugOverlay;
  ImGui::SetNextWindowSize(ImVec2(ImGui::GetIO().DisplaySize.x * 0.8f, 0.0f), ImGuiCond_FirstUseEver);
  char title[256];
  // ImGui takes the window's identity only from the text after "###". Without it the changing
  // numbers would make a new window whenever the title changed.
  snprintf(title, sizeof title, "FPS - tswaps=%d, vbatches=%d, %dfps###%s", o.textureSwaps, o.vertexBatches,
           static_cast<int>(o.lastFrameRate), name);
  const bool shown = ImGui::Begin(title, &open);
  // Drawn before the shown test, so a collapsed window still has its timing bar.
  DrawTimingBar();
  if (shown) {
    ImGui::BeginGroup();
    ImGui::Checkbox("Stacked", &stacked);
    ImGui::SameLine();
    ImGui::TextUnformatted("       ");
    ImGui::SameLine();
    ImGui::SliderFloat("History", &historyLength, 1.0f, 30.0f, "%.1f s");
    ImGui::EndGroup();
    PlotLayout layout;
    layout.id = "##Scrolling";
    // The visible span ends at the current time: at 42 s with a history of 10 s the axis runs from
    // 32 to 42. Older points are still passed on, and the plot's clip rectangle hides them.
    layout.x.min = elapsed - historyLength;
    layout.x.max = elapsed;
    layout.y.min = 0.0;
    layout.y.max = yMaximum;
    layout.frameColour = layout.plotColour = ImGui::ColorConvertFloat4ToU32(ImVec4(0.2f, 0.2f, 0.2f, g_Misc.overlayAlpha));
    std::vector<PlotLine> lines;
    if (stacked) {
      for (int32_t i = 1; i < static_cast<int32_t>(histories.size()) && i < o.markCount; ++i) {
        lines.push_back(Stats_RingLine(o.marks[i].name != nullptr ? o.marks[i].name : "", &histories[i]));
      }
    }
    // The stacked lines take the "FPS" colours from entry 1; the frame line is white (entry 0).
    for (size_t i = 0; i < lines.size(); ++i) lines[i].colour = o.marks[i + 1].colour;
    // The frame line is added after the colouring loop, which pairs line i with mark i + 1; added
    // earlier it would shift every colour by one. It is also drawn on top of the others for being
    // last.
    if (!histories.empty()) {
      lines.push_back(Stats_RingLine("FrameTime", &histories[0]));
      lines.back().colour = 0xFFFFFFFFu;
    }
    Plot_Draw(layout, lines, colormap);
  }
  StoreCollapsed();
  // ImGui requires End whatever Begin answered, so it stays outside the shown block.
  ImGui::End();
}

// ---- Audio -----------------------------------------------------------------------------------------

VLAudioWindow::VLAudioWindow() : VLDebugWindowBase("Audio", kOverlayBitAudio) {}

void VLAudioWindow::Draw() {
  ImGui::SetNextWindowPos(ImVec2(20, 40), ImGuiCond_Once);
  ImGui::SetNextWindowSize(ImVec2(520, 400), ImGuiCond_Once);
  if (ImGui::Begin("Audio", &open)) {
    if (ImGui::BeginChild("##Audio")) {
      if (ImGui::CollapsingHeader("Main Mix", ImGuiTreeNodeFlags_DefaultOpen)) {
        StatsState& s = g_Stats;
        // Debug mode is requested the first time this section is drawn and not on later frames.
        // Closing the window or the section does not switch it off.
        if (!s.audioDebugOn) {
          Audio_EngineSetDebugMode(true);
          s.audioDebugOn = true;
        }
        // Uses the extremes gathered up to the previous draw, because this frame's samples are
        // read only inside Plot_Draw. A new peak therefore widens the axis one frame later.
        const double range = s.signalMax - s.signalMin;
        // The margin is half the range on each side: samples from -0.4 to 0.4 give an axis from
        // -0.8 to 0.8.
        const double c = range > kAudioFlatRange ? range * 0.5 : 0.5;
        // From here to the release the getters may read the samples, so Plot_Draw has to stay
        // between the two calls.
        s.signal = Audio_EngineAcquireDebugSignal();
        PlotLayout layout;
        layout.id = "##MainMix";
        layout.x.min = 0;
        layout.x.max = s.signal.frames;
        // A minimum still at DBL_MAX means that no sample has been read yet, and the axis then
        // shows -0.5 to 0.5.
        layout.y.min = s.signalMin == DBL_MAX ? -0.5 : s.signalMin - c;
        layout.y.max = s.signalMin == DBL_MAX ? 0.5 : s.signalMax + c;
        std::vector<PlotLine> lines;
        // Without samples no line is made, so no getter can read through the null pointer.
        for (int32_t ch = 0; ch < s.signal.channels && s.signal.samples != nullptr; ++ch) {
          PlotLine line;
          char label[16];
          snprintf(label, sizeof label, "ch%d", ch);
          line.label = label;
          line.count = s.signal.frames;
          // Samples are interleaved by channel: in a stereo signal, frame 10 of channel 1 is at
          // index 21. Reading a point also widens the stored extremes, so these change only while
          // the plot is really drawn.
          line.point = [ch](int32_t i, double* x, double* y) {
            StatsState& st = g_Stats;
            *x = i;
            *y = st.signal.samples[static_cast<size_t>(i) * st.signal.channels + ch];
            st.signalMin = std::min(st.signalMin, *y);
            st.signalMax = std::max(st.signalMax, *y);
          };
          lines.push_back(std::move(line));
        }
        Plot_Draw(layout, lines, -1);
        Audio_EngineReleaseDebugSignal();
        // Clears the pointer to the released samples, so that nothing reads them before the next
        // acquire.
        s.signal = QnAL_DebugSignal{};
      }
      if (ImGui::BeginTable("Sources", 8, 0)) {
        static const struct { const char* name; float width; } kColumns[] = {
            {"source", 45}, {"buffer", 45}, {"syncSource", 70}, {"numQueued", 65}, {"gain", 40}, {"name", 100}, {"pos", 80}};
        for (const auto& c : kColumns) ImGui::TableSetupColumn(c.name, ImGuiTableColumnFlags_WidthFixed, c.width);
        ImGui::TableHeadersRow();
        for (const QnAL_DebugInfo& r : Audio_EngineGetDebugInfo()) {
          const uint32_t colour = Stats_AudioColour(r.state);
          // Skipped before the row is opened and the colour is pushed, which keeps PushStyleColor
          // and PopStyleColor paired.
          if (colour == 0) continue;
          ImGui::TableNextRow();
          ImGui::PushStyleColor(ImGuiCol_Text, colour);
          ImGui::TableNextColumn();
          ImGui::Text("%d", r.sourceId);
          ImGui::TableNextColumn();
          ImGui::Text("%d", r.bufferId);
          ImGui::TableNextColumn();
          ImGui::Text("%d", r.syncMasterId);
          ImGui::TableNextColumn();
          ImGui::Text("%d", r.queuedBuffers);
          ImGui::TableNextColumn();
          ImGui::Text("%d", r.gain65535);
          ImGui::TableNextColumn();
          ImGui::Text("%-10s", r.bufferName != nullptr ? r.bufferName : "");
          ImGui::TableNextColumn();
          ImGui::Text("%08x", r.sampleOffset);
          ImGui::PopStyleColor();
        }
        // ImGui wants EndTable only when BeginTable answered true, whereas EndChild below is
        // called in either case.
        ImGui::EndTable();
      }
    }
    ImGui::EndChild();
  }
  StoreCollapsed();
  ImGui::End();
}

// ---- Memory ----------------------------------------------------------------------------------------

VLMemoryView::VLMemoryView() : VLDebugWindowBase("Memory", kOverlayBitMemory) {
  // Reserved up front so that the per-frame samples do not reallocate until a history outgrows
  // this capacity.
  allocatedHistory.reserve(kMemoryHistoryCapacity);
  freeHistory.reserve(kMemoryHistoryCapacity);
  touchedHistory.reserve(kMemoryHistoryCapacity);
  collectedHistory.reserve(kMemoryHistoryCapacity);
}

void VLMemoryView::Sample() {
  int64_t used = 0, free = 0, peak = 0;
  MemoryManager_MemoryReport(&used, &free, &peak);
  // Allocated and free samples are dropped and added together, so index i means the same frame in
  // both lines. The touched and collected pair below follows the same rule.
  if (allocatedHistory.size() >= static_cast<size_t>(kMemoryHistoryLimit)) {
    allocatedHistory.erase(allocatedHistory.begin());
    freeHistory.erase(freeHistory.begin());
  }
  // Bytes to megabytes: 5,242,880 is stored as 5.0.
  allocatedHistory.push_back(static_cast<double>(used) / 1048576.0);
  freeHistory.push_back(static_cast<double>(free) / 1048576.0);
  GCStats stats;
  GC_GetStats(&stats);
  uint32_t touched = 0, collected = 0;
  // The generation indexes the statistics arrays, so it is checked first. Outside the range, zeros
  // are stored, and the history still gains one sample per draw.
  if (stats.generationCollected >= 0 && stats.generationCollected < kGCGenerationCount) {
    touched = static_cast<uint32_t>(stats.objectsTouched[stats.generationCollected]);
    collected = static_cast<uint32_t>(stats.objectsCollected[stats.generationCollected]);
  }
  if (touchedHistory.size() >= static_cast<size_t>(kMemoryHistoryLimit)) {
    touchedHistory.erase(touchedHistory.begin());
    collectedHistory.erase(collectedHistory.begin());
  }
  touchedHistory.push_back(touched);
  collectedHistory.push_back(collected);
}

void VLMemoryView::Draw() {
  // Sampled before Begin, so the histories also grow while the window is collapsed.
  Sample();
  int64_t used = 0, free = 0, peak = 0;
  MemoryManager_MemoryReport(&used, &free, &peak);
  ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
  if (ImGui::Begin("Memory", &open)) {
    // Stays 0 until the frame counter passes the capacity, and from then on rises by one per draw,
    // which scrolls both graphs.
    const int32_t start = std::max(0, frameCounter - kMemoryHistoryCapacity);
    char text[128];
    ImGui::Columns(1);
    if (ImGui::CollapsingHeader("Memory##header", ImGuiTreeNodeFlags_DefaultOpen)) {
      ImGui::Columns(2);
      snprintf(text, sizeof text, "%lld (0x%08llx) bytes %.2fMB", static_cast<long long>(used),
               static_cast<unsigned long long>(used), static_cast<double>(used) / 1048576.0);
      Stats_TwoColumnRow("Allocated memory", text);
      snprintf(text, sizeof text, "%lld (0x%08llx) bytes %.2fMB", static_cast<long long>(free),
               static_cast<unsigned long long>(free), static_cast<double>(free) / 1048576.0);
      Stats_TwoColumnRow("Free memory", text);
      // Back to one column before the plot, which takes the full width available to it.
      ImGui::Columns(1);
      PlotLayout layout;
      layout.id = "Memory Graph";
      layout.x.label = "frames";
      layout.y.label = "MB";
      layout.x.min = start;
      layout.x.max = start + kMemoryHistoryCapacity;
      layout.y.autoFit = true;
      Plot_Draw(layout, {Stats_HistoryLine("alloc", &allocatedHistory, start), Stats_HistoryLine("free", &freeHistory, start)}, -1);
    }
    if (ImGui::CollapsingHeader("Garbage Collector##header", ImGuiTreeNodeFlags_DefaultOpen)) {
      if (ImGui::Button("Force Collection")) {
        // Only leaves a request in the collector's globals; nothing is collected inside this draw.
        g_GCCollectRequested = true;
        g_GCNextGeneration = kStatsForcedGeneration;
      }
      ImGui::SameLine();
      if (ImGui::Button("Toggle GC")) g_GCEnabled = !g_GCEnabled;
      GCStats stats;
      GC_GetStats(&stats);
      const int32_t g = stats.generationCollected;
      // Guards the array reads below: outside the range the rows show 0, while "Generation
      // Collected" still prints the raw number.
      const bool valid = g >= 0 && g < kGCGenerationCount;
      ImGui::Columns(2);
      Stats_TwoColumnRow("GC Enabled", g_GCEnabled ? "true" : "false");
      snprintf(text, sizeof text, "%d", valid ? stats.objectsTouched[g] : 0);
      Stats_TwoColumnRow("Objects Touched", text);
      snprintf(text, sizeof text, "%d", valid ? stats.objectsCollected[g] : 0);
      Stats_TwoColumnRow("Objects Collected", text);
      snprintf(text, sizeof text, "%lld", static_cast<long long>(valid ? stats.traversalTime[g] : 0));
      Stats_TwoColumnRow("Traversal Time", text);
      snprintf(text, sizeof text, "%d", stats.collectionTime);
      Stats_TwoColumnRow("Collection Time", text);
      snprintf(text, sizeof text, "%d", stats.gcFrame);
      Stats_TwoColumnRow("GC Frame", text);
      snprintf(text, sizeof text, "%d", g);
      Stats_TwoColumnRow("Generation Collected", text);
      int32_t counts[kGCGenerationCount];
      // Scans the whole object table on each draw while this section is open, so its cost grows
      // with the table's capacity.
      Stats_GenerationCounts(counts);
      for (int32_t gen = 0; gen < kGCGenerationCount; ++gen) {
        char label[32];
        snprintf(label, sizeof label, "Generation %d", gen);
        snprintf(text, sizeof text, "%d", counts[gen]);
        Stats_TwoColumnRow(label, text);
      }
      ImGui::Columns(1);
      PlotLayout layout;
      layout.id = "GC graph";
      layout.x.label = "frames";
      layout.y.label = "num objects";
      layout.x.min = start;
      layout.x.max = start + kMemoryHistoryCapacity;
      layout.y.autoFit = true;
      Plot_Draw(layout,
                {Stats_HistoryLine("touched", &touchedHistory, start), Stats_HistoryLine("collected", &collectedHistory, start)}, -1);
    }
  }
  StoreCollapsed();
  ImGui::End();
  // Counts draws of this window, collapsed ones included, to stay in step with the one sample
  // taken per draw.
  ++frameCounter;
}

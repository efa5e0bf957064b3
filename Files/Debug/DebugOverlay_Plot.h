// DebugOverlay_Plot: the overlay's small line plots, drawn straight into the GUI library's draw
// list: a framed area with fixed or auto-fitting axes, lines from ring buffers or plain series, a
// horizontal legend at the top right, and registered colormaps (the frame-time window's "FPS").
//
// Owns: the colormap table and the ring type the windows keep their histories in.
// Does not: keep any per-plot state between frames: every plot is laid out from its arguments.
// Threads: main thread only (inside a GUI frame).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// History of points: appends until full, then overwrites the oldest (at offset).
struct TimeSeriesRing {
  int32_t maxSize = 2000;
  int32_t offset = 0;
  std::vector<float> xs;
  std::vector<float> ys;

  TimeSeriesRing() {
    xs.reserve(maxSize);
    ys.reserve(maxSize);
  }
  void AddPoint(float x, float y);
  int32_t Count() const { return static_cast<int32_t>(xs.size()); }
  // Point i counted from the oldest.
  float X(int32_t i) const { return xs[(offset + i) % Count()]; }
  float Y(int32_t i) const { return ys[(offset + i) % Count()]; }
};

struct PlotAxis {
  const char* label = nullptr;
  bool autoFit = false;
  double min = 0.0, max = 1.0;  // fixed limits (autoFit off)
};

struct PlotLayout {
  const char* id;
  float height = 200.0f;
  PlotAxis x, y;
  bool legend = true;  // horizontal, top right
  uint32_t frameColour = 0;  // 0 = the style's frame background
  uint32_t plotColour = 0;
};

// One line: count points from the getter; the colour is given or taken from the colormap in turn.
struct PlotLine {
  std::string label;
  int32_t count = 0;
  std::function<void(int32_t, double*, double*)> point;
  uint32_t colour = 0;  // 0 = next colour of the plot's colormap
};

// Registers a colormap; answers its index (an existing name answers its index unchanged).
int32_t Plot_AddColormap(const char* name, const uint32_t* colours, int32_t count);
int32_t Plot_FindColormap(const char* name);
// Draws a plot over the full content width. colormap -1 uses the default palette.
void Plot_Draw(const PlotLayout& layout, const std::vector<PlotLine>& lines, int32_t colormap);
// The limits auto-fit gives for lines (tests): min and max over every point of the axis.
void Plot_FitAxis(const std::vector<PlotLine>& lines, bool xAxis, double* min, double* max);
void Plot_ResetForTests();

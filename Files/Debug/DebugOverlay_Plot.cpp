// DebugOverlay_Plot: the overlay's line plots (see the header).
#include "Files/Debug/DebugOverlay_Plot.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// The fallback colours, used for a colormap index outside the table and for a registered map
// without entries. Lines take them by position modulo the table's size, so the ninth line (n = 8)
// has the first colour again.
constexpr uint32_t kPlotDefaultColours[] = {0xFFFFB34Du, 0xFF4DB3FFu, 0xFF66E666u, 0xFF4D4DFFu,
                                           0xFFE666E6u, 0xFF66E6E6u, 0xFFE6E666u, 0xFFB3B3B3u};
constexpr float kPlotPad = 4.0f;
constexpr float kPlotLegendSwatch = 8.0f;

// The colour list may be empty, because Plot_AddColormap accepts a count of zero or less.
// Plot_LineColour then falls back to the default palette.
struct PlotColormap {
  std::string name;
  std::vector<uint32_t> colours;
};

// A colormap's position in this vector is the index callers keep. Entries are only appended, so an
// index stays good until Plot_ResetForTests replaces the state.
struct PlotState {
  std::vector<PlotColormap> colormaps;
};
PlotState g_Plot;

uint32_t Plot_LineColour(int32_t colormap, int32_t n) {
  if (colormap >= 0 && colormap < static_cast<int32_t>(g_Plot.colormaps.size())) {
    const std::vector<uint32_t>& c = g_Plot.colormaps[colormap].colours;
    if (!c.empty()) return c[n % c.size()];
  }
  return kPlotDefaultColours[n % (sizeof(kPlotDefaultColours) / sizeof(kPlotDefaultColours[0]))];
}

void Plot_Limits(const PlotAxis& axis, const std::vector<PlotLine>& lines, bool xAxis, double* lo, double* hi) {
  if (axis.autoFit) Plot_FitAxis(lines, xAxis, lo, hi);
  else *lo = axis.min, *hi = axis.max;
  // Written as a negated "greater than" so that NaN limits land here too. Fixed limits 5 and 5
  // become 4.5 to 5.5, reversed limits 3 and 1 become 2.5 to 3.5, and a NaN lower limit gives -0.5
  // to 0.5. Plot_Draw divides by this span.
  if (!(*hi > *lo)) {
    // A flat or empty range still gets a visible span around its value.
    const double mid = std::isfinite(*lo) ? *lo : 0.0;
    *lo = mid - 0.5;
    *hi = mid + 0.5;
  }
}

void Plot_DrawLegend(ImDrawList* list, const std::vector<PlotLine>& lines, int32_t colormap, ImVec2 topRight) {
  float width = 0.0f;
  // The row is measured before it is drawn so that it can end at the right edge. An entry's
  // swatch, text and three pads here must equal what the drawing loop adds to x: one pad after the
  // swatch and two after the text.
  for (const PlotLine& l : lines) width += ImGui::CalcTextSize(l.label.c_str()).x + kPlotLegendSwatch + 3 * kPlotPad;
  float x = topRight.x - width - kPlotPad;
  const float y = topRight.y + kPlotPad;
  for (size_t i = 0; i < lines.size(); ++i) {
    const uint32_t colour = lines[i].colour != 0 ? lines[i].colour : Plot_LineColour(colormap, static_cast<int32_t>(i));
    const float th = ImGui::GetTextLineHeight();
    // Centres the swatch on the text line: with a line height of 14 it runs from y + 3 to y + 11.
    list->AddRectFilled(ImVec2(x, y + (th - kPlotLegendSwatch) / 2), ImVec2(x + kPlotLegendSwatch, y + (th + kPlotLegendSwatch) / 2),
                        colour);
    x += kPlotLegendSwatch + kPlotPad;
    list->AddText(ImVec2(x, y), 0xFFFFFFFFu, lines[i].label.c_str());
    x += ImGui::CalcTextSize(lines[i].label.c_str()).x + 2 * kPlotPad;
  }
}

}  // namespace

void TimeSeriesRing::AddPoint(float x, float y) {
  // While the ring fills, offset stays 0 and the first point is the oldest. Once it is full,
  // offset marks the oldest point, which is overwritten before offset moves on. With maxSize 3,
  // the points 1, 2, 3, 4 leave 4, 2, 3 and offset 1, so X(0) answers 2.
  if (static_cast<int32_t>(xs.size()) < maxSize) {
    xs.push_back(x);
    ys.push_back(y);
    return;
  }
  xs[offset] = x;
  ys[offset] = y;
  offset = (offset + 1) % maxSize;
}

int32_t Plot_FindColormap(const char* name) {
  for (size_t i = 0; i < g_Plot.colormaps.size(); ++i) {
    if (g_Plot.colormaps[i].name == name) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t Plot_AddColormap(const char* name, const uint32_t* colours, int32_t count) {
  const int32_t existing = Plot_FindColormap(name);
  if (existing >= 0) return existing;
  PlotColormap map;
  map.name = name;
  // A negative count is taken as zero and registers an empty map under the name.
  map.colours.assign(colours, colours + std::max(count, 0));
  g_Plot.colormaps.push_back(std::move(map));
  return static_cast<int32_t>(g_Plot.colormaps.size()) - 1;
}

void Plot_ResetForTests() { g_Plot = PlotState(); }

void Plot_FitAxis(const std::vector<PlotLine>& lines, bool xAxis, double* min, double* max) {
  double lo = DBL_MAX, hi = -DBL_MAX;
  for (const PlotLine& l : lines) {
    for (int32_t i = 0; i < l.count; ++i) {
      double x = 0, y = 0;
      // The getter runs for each point here and again when Plot_Draw builds the line, so a getter
      // with side effects must stand repeated calls within a frame.
      l.point(i, &x, &y);
      const double v = xAxis ? x : y;
      // One infinite or NaN value would otherwise spoil the scale for the whole axis.
      if (!std::isfinite(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  // The start values are still crossed only when no finite value was seen; the axis then runs from
  // 0 to 1.
  if (lo > hi) lo = 0.0, hi = 1.0;
  *min = lo;
  *max = hi;
}

void Plot_Draw(const PlotLayout& layout, const std::vector<PlotLine>& lines, int32_t colormap) {
  ImGui::PushID(layout.id);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 10.0f);
  const ImVec2 size(width, layout.height);
  // Reserves the layout space and becomes the item that the visibility test looks at. A plot
  // scrolled out of view keeps its place but calls no getter.
  ImGui::Dummy(size);
  if (!ImGui::IsItemVisible()) {
    ImGui::PopID();
    return;
  }
  ImDrawList* list = ImGui::GetWindowDrawList();
  const uint32_t frame = layout.frameColour != 0 ? layout.frameColour : ImGui::GetColorU32(ImGuiCol_FrameBg);
  const uint32_t plot = layout.plotColour != 0 ? layout.plotColour : ImGui::GetColorU32(ImGuiCol_WindowBg);
  list->AddRectFilled(origin, ImVec2(origin.x + size.x, origin.y + size.y), frame);
  const float th = ImGui::GetTextLineHeight();
  const float left = origin.x + kPlotPad + (layout.y.label ? th + kPlotPad : 0.0f) + 40.0f;
  const float bottom = origin.y + size.y - kPlotPad - th - (layout.x.label ? th : 0.0f);
  const ImVec2 a(left, origin.y + kPlotPad), b(origin.x + size.x - kPlotPad, bottom);
  // Too little room is left for the plot area. Each early return pops the ID pushed at the top, as
  // ImGui needs the pairs balanced.
  if (b.x <= a.x || b.y <= a.y) {
    ImGui::PopID();
    return;
  }
  list->AddRectFilled(a, b, plot);
  double x0, x1, y0, y1;
  Plot_Limits(layout.x, lines, true, &x0, &x1);
  Plot_Limits(layout.y, lines, false, &y0, &y1);
  char text[64];
  snprintf(text, sizeof text, "%.3g", y1);
  list->AddText(ImVec2(origin.x + kPlotPad, a.y), 0xFFFFFFFFu, text);
  snprintf(text, sizeof text, "%.3g", y0);
  list->AddText(ImVec2(origin.x + kPlotPad, b.y - th), 0xFFFFFFFFu, text);
  snprintf(text, sizeof text, "%.3g", x0);
  list->AddText(ImVec2(a.x, b.y), 0xFFFFFFFFu, text);
  snprintf(text, sizeof text, "%.3g", x1);
  list->AddText(ImVec2(b.x - ImGui::CalcTextSize(text).x, b.y), 0xFFFFFFFFu, text);
  if (layout.x.label) list->AddText(ImVec2((a.x + b.x - ImGui::CalcTextSize(layout.x.label).x) / 2, b.y + th), 0xFFFFFFFFu, layout.x.label);
  if (layout.y.label) list->AddText(ImVec2(origin.x + kPlotPad, (a.y + b.y) / 2), 0xFFFFFFFFu, layout.y.label);

  list->PushClipRect(a, b, true);
  // Pixels per axis unit. Screen y grows downwards, so values are subtracted from the bottom edge:
  // an area 200 pixels high for 0 to 0.05 gives sy = 4000, which puts 0.025 at 100 pixels above
  // the bottom.
  const double sx = (b.x - a.x) / (x1 - x0), sy = (b.y - a.y) / (y1 - y0);
  std::vector<ImVec2> points;
  for (size_t n = 0; n < lines.size(); ++n) {
    const PlotLine& line = lines[n];
    const uint32_t colour = line.colour != 0 ? line.colour : Plot_LineColour(colormap, static_cast<int32_t>(n));
    points.clear();
    points.reserve(line.count);
    for (int32_t i = 0; i < line.count; ++i) {
      double x = 0, y = 0;
      line.point(i, &x, &y);
      points.emplace_back(static_cast<float>(a.x + (x - x0) * sx), static_cast<float>(b.y - (y - y0) * sy));
    }
    if (points.size() >= 2) list->AddPolyline(points.data(), static_cast<int>(points.size()), colour, 0, 1.0f);
  }
  list->PopClipRect();
  if (layout.legend && !lines.empty()) Plot_DrawLegend(list, lines, colormap, ImVec2(b.x, a.y));
  ImGui::PopID();
}

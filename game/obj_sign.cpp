// obj_sign: a sign post that shows its lines in a half-transparent box above it while the player
// stands near, each action placeholder replaced by the control of the device last used.
//
// Owns: the sign's layout values; its `lines` come from the instance creation code.
// Does not: subtract the view's offset: the box is drawn at the sign's room coordinates in GUI space.
// Threads: main thread only, inside the frame.
#include <vector>

#include "game/World.h"

using namespace world_code;

namespace {

constexpr double kSignReach = 32;
constexpr double kSignVSep = 18;
constexpr double kSignBoxRight = 16;
constexpr double kSignBoxAbove = 12;
constexpr double kSignBoxAlpha = 0.5;
constexpr double kSignMargin = 4;
constexpr double kSignWhite = 16777215;

// Each line with its placeholders replaced by the names of the controls of the device in use.
std::vector<GValue> Sign_ShownLines(QnObjectBase* self) {
  const GValue tracker = World_Object(kWorldObjectInputControl);
  const GValue lines = WGet(self, WV.lines);
  std::vector<GValue> shown;
  const int32_t n = WFn(self, WF.array_length, {lines}).Int();
  for (int32_t i = 0; i < n; ++i) {
    GValue line = GameCode_Element(lines, i);
    const GValue input = GameCode_GetOn(tracker, WV.input, self);
    const GValue names = WFn(self, WF.variable_struct_get_names, {input});
    const int32_t m = WFn(self, WF.array_length, {names}).Int();
    for (int32_t j = 0; j < m; ++j) {
      const GValue name = GameCode_Element(names, j);
      if (WFn(self, WF.string_pos, {name, line}).Eq(0)) continue;
      const int32_t k = WFn(self, WF.variable_struct_get, {input, name}).Int();
      const int32_t device = GameCode_GetOn(tracker, WV.inputLastUsed, self).Int();
      const GValue text = GameCode_Element(GameCode_Element(GameCode_GetOn(tracker, WV.inputText, self), k), device);
      line = WFn(self, WF.string_replace_all, {line, name, text});
    }
    shown.push_back(line);
  }
  return shown;
}

void Sign_DrawBox(QnObjectBase* self) {
  const std::vector<GValue> shown = Sign_ShownLines(self);
  WFn(self, WF.draw_set_halign, {WGet(self, WV.halign)});
  WFn(self, WF.draw_set_font, {WGet(self, WV.fnt)});
  double w = 0;
  for (const GValue& line : shown) {
    const double lw = WFn(self, WF.string_width, {line}).Real();
    if (lw > w) w = lw;
  }
  const double centre = WGet(self, WV.bkgCentreX).Real(), bottom = WGet(self, WV.bkgBottomY).Real();
  const double mx = WGet(self, WV.textXOffset).Real(), my = WGet(self, WV.textYOffset).Real();
  const double sep = WGet(self, WV.vSep).Real();
  WFn(self, WF.draw_set_colour, {WGet(self, WV.bkgCol)});
  WFn(self, WF.draw_set_alpha, {WGet(self, WV.bkgAlpha)});
  const double x1 = centre - w / 2 - mx, x2 = centre + w / 2 + mx;
  const double y1 = bottom - my - static_cast<double>(shown.size()) * sep - my;
  WFn(self, WF.draw_rectangle, {x1, y1, x2, bottom, GValue::Bool(false)});
  WFn(self, WF.draw_set_colour, {WGet(self, WV.col)});
  WFn(self, WF.draw_set_alpha, {1});
  const GValue halign = WGet(self, WV.halign);
  double tx = 0;
  if (halign.Eq(0)) {
    tx = x1 + mx;
  } else if (halign.Eq(1)) {
    tx = centre;
  } else if (halign.Eq(2)) {
    tx = x2 - mx;
  }
  for (size_t i = 0; i < shown.size(); ++i)
    WFn(self, WF.draw_text, {tx, y1 + my + static_cast<double>(i) * sep, shown[i]});
}

}  // namespace

void vls_Object_obj_sign_Create_0(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_sign_Create_0");
  WPut(self, WV.halign, 1);
  WPut(self, WV.fnt, kWorldFontGame);
  WPut(self, WV.col, kSignWhite);
  WPut(self, WV.vSep, kSignVSep);
  WPut(self, WV.bkgCentreX, WGet(self, WV.x).Real() + kSignBoxRight);
  WPut(self, WV.bkgBottomY, WGet(self, WV.y).Real() - kSignBoxAbove);
  WPut(self, WV.bkgCol, 0);
  WPut(self, WV.bkgAlpha, kSignBoxAlpha);
  WPut(self, WV.textXOffset, kSignMargin);
  WPut(self, WV.textYOffset, kSignMargin);
}

void vls_Object_obj_sign_Draw_0(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_sign_Draw_0");
  WFn(self, WF.draw_self, {});
}

void vls_Object_obj_sign_Draw_64(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_sign_Draw_64");
  if (WFn(self, WF.distance_to_object, {World_Object(kWorldObjectPlayer)}).Real() < kSignReach) Sign_DrawBox(self);
  WFn(self, WF.draw_set_halign, {0});
}

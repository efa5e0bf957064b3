// What the sign, the HUD and the GUI bar ask of the drawing built-ins, recorded by stand-ins: the
// sign's box and centred lines with the controls of the device in use, the block bar's width, and
// the part of a bar's frame drawn for each direction.
#include <vector>

#include "player/WorldTestKit.h"

namespace {

using world_test::WorldTest;
using namespace world_code;

// One recorded call. Strings go to text and the other arguments to numbers, so an index into
// numbers skips strings: draw_text leaves just its x and y there.
struct DrawCall {
  std::string name;
  std::vector<double> numbers;
  std::string text;
};
// All recorders append here in call order. It outlives each test, so SetUp empties it, and tests
// clear it again before a draw they want to look at alone.
std::vector<DrawCall> g_drawCalls;

template <const char* Name>
void RecordDraw(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  DrawCall call{Name, {}, {}};
  for (int i = 0; i < argc; ++i) {
    if (RValue_Kind(&args[i]) == VALUE_STRING) call.text = RValue_StringOrEmpty(&args[i]);
    else call.numbers.push_back(RValue_RealOf(&args[i]));
  }
  g_drawCalls.push_back(call);
}
// A fixed width for any text makes the sign's box independent of fonts and of the length of the
// control names.
void WidthOf150(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) { RValue_SetReal(&result, 150); }

// Named arrays are needed here because a string literal cannot be a template argument.
constexpr char kRect[] = "draw_rectangle", kText[] = "draw_text", kAlpha[] = "draw_set_alpha",
               kPart[] = "draw_sprite_part", kPartExt[] = "draw_sprite_part_ext";

class DrawCalls : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    g_drawCalls.clear();
    Function_Replace(kRect, RecordDraw<kRect>);
    Function_Replace(kText, RecordDraw<kText>);
    Function_Replace(kAlpha, RecordDraw<kAlpha>);
    Function_Replace(kPart, RecordDraw<kPart>);
    Function_Replace(kPartExt, RecordDraw<kPartExt>);
    Function_Replace("string_width", WidthOf150);
  }
  std::vector<DrawCall> Calls(const std::string& name) {
    std::vector<DrawCall> out;
    for (const DrawCall& c : g_drawCalls)
      if (c.name == name) out.push_back(c);
    return out;
  }
};

// The box follows from the fixed text width: 150 plus 4 on each side is 158, from 37 to 195, and
// its middle, 116, is the x of every line. Three lines of 18 plus 4 above and below make 62, from
// 126 to 188, so the lines start at 130, 148 and 166.
TEST_F(DrawCalls, SignBoxAndLinesWithTheControlsOfTheDeviceInUse) {
  CInstance* tracker = At(kWorldObjectInputControl, 0, 0);
  vls_Object_obj_input_control_Create_0(tracker, tracker);
  At(kWorldObjectPlayer, 120, 200);
  CInstance* sign = At(25, 100, 200);
  vls_Object_obj_sign_Create_0(sign, sign);
  GValue first = GValue::Text("Hold attackInput to attack"), second = GValue::Text("Room saved on exit"),
         third = GValue::Text("Use heavyInput to heavy attack");
  World_SetElement(sign, WV.lines, 0, first);
  World_SetElement(sign, WV.lines, 1, second);
  World_SetElement(sign, WV.lines, 2, third);
  const char* attackNames[] = {"Left Click", "X", "\xE2\x96\xAF"};
  const char* heavyNames[] = {"Right Click", "Y", "/\\"};
  for (int32_t device = 0; device < 3; ++device) {
    g_drawCalls.clear();
    // The device number picks the column of control names, so "attackInput" in the first line
    // reads "Left Click" for 0 and "X" for 1. The second line names no action and must come
    // through unchanged.
    GameCode_Set(tracker, WV.inputLastUsed, device);
    vls_Object_obj_sign_Draw_64(sign, sign);
    const std::vector<DrawCall> rects = Calls(kRect);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].numbers, (std::vector<double>{37, 126, 195, 188, 0}));
    EXPECT_EQ(Calls(kAlpha)[0].numbers[0], 0.5);
    const std::vector<DrawCall> texts = Calls(kText);
    ASSERT_EQ(texts.size(), 3u);
    const double tops[] = {130, 148, 166};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(texts[i].numbers, (std::vector<double>{116, tops[i]}));
    EXPECT_EQ(texts[0].text, std::string("Hold ") + attackNames[device] + " to attack");
    EXPECT_EQ(texts[1].text, "Room saved on exit");
    EXPECT_EQ(texts[2].text, std::string("Use ") + heavyNames[device] + " to heavy attack");
  }
  // Out of reach: nothing drawn.
  g_drawCalls.clear();
  GameCode_Instance(World_Object(kWorldObjectPlayer))->SetPosition(400, 400);
  vls_Object_obj_sign_Draw_64(sign, sign);
  EXPECT_TRUE(Calls(kRect).empty());
}

TEST_F(DrawCalls, HudBlockBarIsHalfWideAtOneOfTwo) {
  CInstance* control = At(kWorldObjectControl, 0, 0);
  vls_Object_obj_control_Create_0(control, control);
  // Create leaves the block at 2 of 2, so 1 asks for half the bar.
  GameCode_SetGlobal(WV.playerBlock, 1);
  vls_Object_obj_control_Draw_64(control, control);
  const std::vector<DrawCall> parts = Calls(kPart);
  ASSERT_EQ(parts.size(), 1u);
  // The numbers run sprite, image, left, top, width, height, x, y. The width is 11, half of the
  // full 22, and the bar is drawn at 144, 16.
  EXPECT_EQ(parts[0].numbers, (std::vector<double>{kWorldSpriteBlockBar, 0, 0, 0, 11, 22, 144, 16}));
  const std::vector<DrawCall> bars = Calls(kPartExt);  // the health bar, full
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0].numbers[4], 16);  // the whole 16-pixel frame of the fixture's sprite
}

// Two of four fills half of the 32 by 8 sprite. Direction 0 keeps the left 16 columns. Direction 1
// keeps the bottom 4 rows and, at a vertical scale of 2, moves y down by 8 to 28, so the part
// stays where it sits in the whole bar.
TEST_F(DrawCalls, GuiBarDrawsTheFilledPartForEachDirection) {
  CInstance* self = At(kWorldObjectControl, 0, 0);
  const int32_t bar = AddSprite(32, 8, 0, 0, kCollisionKindBox);
  struct Case {
    double direction;
    std::vector<double> part;  // left, top, width, height, x, y
  };
  const Case cases[] = {{0, {0, 0, 16, 8, 10, 20}},
                        {1, {0, 4, 32, 4, 10, 20 + 4 * 2}},
                        {2, {16, 0, 32, 8, 10 + 16 * 3, 20}},
                        {3, {0, 0, 32, 4, 10, 20}}};
  for (const Case& c : cases) {
    g_drawCalls.clear();
    World_Run(vls_Script_draw_gui_bar, self, {bar, 0, 2, 4, 10, 20, 3, 2, 16777215, 1, c.direction});
    const std::vector<DrawCall> parts = Calls(kPartExt);
    ASSERT_EQ(parts.size(), 1u) << c.direction;
    // Drops the sprite and image in front and the scales, colour and alpha behind, leaving the six
    // values the table lists.
    const std::vector<double> got(parts[0].numbers.begin() + 2, parts[0].numbers.begin() + 8);
    EXPECT_EQ(got, c.part) << c.direction;
  }
  g_drawCalls.clear();
  // A direction outside 0 to 3, or none given, draws nothing.
  World_Run(vls_Script_draw_gui_bar, self, {bar, 0, 2, 4, 10, 20, 1, 1, 16777215, 1, 7});
  World_Run(vls_Script_draw_gui_bar, self, {bar, 0, 2, 4, 10, 20, 1, 1, 16777215, 1});
  EXPECT_TRUE(Calls(kPartExt).empty());
}

}  // namespace

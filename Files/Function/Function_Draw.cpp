// Function_Draw: draw-state, colour, shape, clear, primitive and pixel built-ins (see the header).
#include "Files/Function/Function_Draw.h"

#include <cmath>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_DrawResult.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Run/Run_StepAndDraw.h"

namespace {

// Carries script calls to the drawing core. The usual path is to widen the argument list with
// Function_ArgsAtLeast, convert each entry with the small DrawFn helpers, and make one core call;
// getters store a real through DrawFn_SetReal. Draw state such as colour and alpha is kept by the
// core, so a setter affects later calls. User primitives are spread over several calls: a begin,
// the vertices, then the end. The depth, stencil and extended clears check their arguments
// themselves instead of padding them.
constexpr float kDrawFnRoundRectCorner = 10.0f;
// The alpha bits of a packed colour, bits 24 to 31.
constexpr uint32_t kDrawFnClearOpaque = 0xFF000000u;
// How many array elements draw_get_pixel keeps when a pixel is read as an array of channels.
constexpr int kDrawFnPixelRealChannels = 3;

// Releases what the slot held before writing the number, since overwriting a string or array
// directly would lose its reference.
void DrawFn_SetReal(RValue& result, double d) {
  RValue_Free(&result);
  RValue_InitReal(&result, d);
  result.flags = 0;
}

inline float DrawFn_F(RValue* args, int n) { return QnGetFloat(args, n); }
// Converts through a signed integer, so -1 becomes 0xFFFFFFFF. The top byte is not masked here; a
// caller that needs 24 bits has to mask the value itself.
inline uint32_t DrawFn_C(RValue* args, int n) { return static_cast<uint32_t>(QnGetInt32(args, n)); }

// An argument counts as given when it was passed and is not undefined.
bool DrawFn_Given(int argc, RValue* args, int n) { return argc > n && args[n].kind != VALUE_UNDEFINED; }

// The pixel of the render target under (x, y): the view being drawn maps room points to pixels by
// plain rounding.
int32_t DrawFn_PixelCoordinate(float v) {
  // This is 2 to the power 31, which a float holds exactly, while 2147483647 would round up to it.
  // Hence the upper test is strictly less-than. The range test has to precede the cast, because
  // casting an out-of-range float to an integer is undefined. A NaN fails both comparisons and
  // also gives -1.
  constexpr float kInt32Limit = 2147483648.0f;
  // In the default rounding mode, halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  const float r = std::nearbyint(v);
  // Far outside any target either way; -1 reads nothing.
  return r >= -kInt32Limit && r < kInt32Limit ? static_cast<int32_t>(r) : -1;
}

// Shared by both pixel built-ins. The result may be a real or an array, so a caller that changes
// it must look at its kind first.
void DrawFn_ReadPixel(RValue& result, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  const int32_t x = DrawFn_PixelCoordinate(QnGetFloat(args, 0));
  const int32_t y = DrawFn_PixelCoordinate(QnGetFloat(args, 1));
  // Both coordinates are already in locals when the old result is released, so nothing is read
  // from the arguments after this point.
  RValue_Free(&result);
  Graphics_ReadPixel(x, y, &result);
}

}  // namespace

// ---- Draw state and modes --------------------------------------------------------------------

void F_DrawSetColour(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // The pad is declared in the body's own scope because the pointer returned by
  // Function_ArgsAtLeast may refer to it. It has to live until the last argument is read, here and
  // in the bodies below.
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  Draw_SetColour(DrawFn_C(args, 0));
}

void F_DrawGetColour(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  // Drops the top byte, so scripts get a plain 24-bit colour: 0xFF0000FF is returned as 255.
  DrawFn_SetReal(result, Draw_GetColour() & 0xFFFFFF);
}

void F_DrawSetAlpha(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  Draw_SetAlpha(DrawFn_F(args, 0));
}

void F_DrawGetAlpha(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  // The value may differ slightly from the one the script set, because F_DrawSetAlpha passes it on
  // as a float: 0.1 becomes about 0.100000001.
  DrawFn_SetReal(result, static_cast<double>(Draw_GetAlpha()));
}

void F_DrawSetCirclePrecision(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  Draw_SetCirclePrecision(QnGetInt32(args, 0));
}

void F_DrawGetCirclePrecision(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  DrawFn_SetReal(result, Draw_GetCirclePrecision());
}

void F_ShaderEnableCornerId(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  // Writes the field of the shared draw state directly, where the setters above go through a core
  // function.
  g_DrawState.cornerIds = QnGetBool(args, 0);
}

void F_DrawEnableDrawEvent(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  // Sets just the flag of the run loop. Nothing is drawn or cleared by this call.
  Run_DrawEnabled = QnGetBool(args, 0);
}

// ---- Colours ---------------------------------------------------------------------------------

int32_t Colour_GetRed(int32_t colour) { return colour & 0xFF; }
// Red sits in the low byte, green in the next and blue in the third: 0x804020 splits into red 32,
// green 64 and blue 128. Masking after the shift removes the sign bits that a negative colour
// brings in, so -1 gives 255.
int32_t Colour_GetGreen(int32_t colour) { return (colour >> 8) & 0xFF; }
// The mask also discards an alpha byte in bits 24 to 31.
int32_t Colour_GetBlue(int32_t colour) { return (colour >> 16) & 0xFF; }

void F_ColourGetRed(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  // Uses the same function that compiled scripts call directly, so both routes give the same
  // channel.
  DrawFn_SetReal(result, Colour_GetRed(QnGetInt32(args, 0)));
}

void F_ColourGetGreen(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  DrawFn_SetReal(result, Colour_GetGreen(QnGetInt32(args, 0)));
}

void F_ColourGetBlue(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  DrawFn_SetReal(result, Colour_GetBlue(QnGetInt32(args, 0)));
}

void F_ColourGetHue(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  // The hue, saturation and value getters each run the full conversion and pick one field, so
  // three calls on one colour convert it three times.
  DrawFn_SetReal(result, RGBToHSV(DrawFn_C(args, 0)).hue);
}

void F_ColourGetSaturation(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  DrawFn_SetReal(result, RGBToHSV(DrawFn_C(args, 0)).saturation);
}

void F_ColourGetValue(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  DrawFn_SetReal(result, RGBToHSV(DrawFn_C(args, 0)).value);
}

void F_MakeColourRGB(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  // Channels are not masked: out-of-range channels spill into their neighbours, with wrap-around.
  const uint32_t r = static_cast<uint32_t>(QnGetInt32(args, 0));
  const uint32_t g = static_cast<uint32_t>(QnGetInt32(args, 1));
  const uint32_t b = static_cast<uint32_t>(QnGetInt32(args, 2));
  // Unsigned arithmetic keeps an overflow defined. (255, 128, 0) gives 32768 + 255 = 33023, while
  // a green of 256 gives 65536, the same as a blue of 1. The cast back to signed means that a
  // large blue such as 32768 yields a negative number.
  DrawFn_SetReal(result, static_cast<int32_t>(b * 65536u + g * 256u + r));
}

void F_MakeColourHSV(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  // The three inputs pass through ClampHSV first, so HSVToRGB works on the clamped values and not
  // on the raw script numbers.
  DrawFn_SetReal(result, HSVToRGB(ClampHSV(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_F(args, 2))));
}

void F_MergeColour(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  // The third argument is the blend amount and stays a float; the first two are read as packed
  // colours.
  DrawFn_SetReal(result, MergeColour(DrawFn_C(args, 0), DrawFn_C(args, 1), DrawFn_F(args, 2)));
}

// ---- Shapes ----------------------------------------------------------------------------------

void F_DrawPoint(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  Draw_Point(DrawFn_F(args, 0), DrawFn_F(args, 1));
}

void F_DrawPointColour(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  // The colour goes along as an argument, so the script does not have to change the current draw
  // colour for one point.
  Draw_PointColour(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_C(args, 2));
}

void F_DrawLine(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 4, &pad);
  Draw_Line(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_F(args, 2), DrawFn_F(args, 3));
}

void F_DrawLineColour(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 6, &pad);
  Draw_LineColour(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_F(args, 2), DrawFn_F(args, 3), DrawFn_C(args, 4),
                  DrawFn_C(args, 5));
}

void F_DrawLineWidth(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 5, &pad);
  // The width follows the four coordinates. In the coloured form below, the two colours come after
  // it.
  Draw_LineWidth(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_F(args, 2), DrawFn_F(args, 3), DrawFn_F(args, 4));
}

void F_DrawLineWidthColour(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 7, &pad);
  Draw_LineWidthColour(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_F(args, 2), DrawFn_F(args, 3), DrawFn_F(args, 4),
                       DrawFn_C(args, 5), DrawFn_C(args, 6));
}

void F_DrawArrow(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 5, &pad);
  Draw_Arrow(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_F(args, 2), DrawFn_F(args, 3), DrawFn_F(args, 4));
}

void F_DrawRectangle(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 5, &pad);
  // The flag is read with QnGetBool. Some shapes below test theirs as a float above zero instead,
  // so the two kinds of reading should not be swapped without checking the values scripts pass.
  Draw_Rectangle(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_F(args, 2), DrawFn_F(args, 3), QnGetBool(args, 4));
}

void F_DrawRectangleColour(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 9, &pad);
  // Four colours follow the coordinates, which moves the flag to index 8.
  Draw_RectangleColour(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_F(args, 2), DrawFn_F(args, 3), DrawFn_C(args, 4),
                       DrawFn_C(args, 5), DrawFn_C(args, 6), DrawFn_C(args, 7), QnGetBool(args, 8));
}

void F_DrawRoundRect(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 5, &pad);
  // Both corner sizes are fixed at 10 here, and the flag is argument 4. F_DrawRoundRectExt makes
  // the same core call with the corner sizes taken from the script.
  Draw_RoundRect(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_F(args, 2), DrawFn_F(args, 3), kDrawFnRoundRectCorner,
                 kDrawFnRoundRectCorner, QnGetBool(args, 4));
}

void F_DrawRoundRectColour(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 7, &pad);
  // With the corner sizes fixed, the colours are arguments 4 and 5. In F_DrawRoundRectColourExt
  // they move to 6 and 7, behind the script's own corner sizes.
  Draw_RoundRectColour(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_F(args, 2), DrawFn_F(args, 3), kDrawFnRoundRectCorner,
                       kDrawFnRoundRectCorner, DrawFn_C(args, 4), DrawFn_C(args, 5), QnGetBool(args, 6));
}

void F_DrawRoundRectExt(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 7, &pad);
  // The flag is set by any value above zero, so 0.2 counts as set and a negative number does not.
  Draw_RoundRect(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_F(args, 2), DrawFn_F(args, 3), DrawFn_F(args, 4),
                 DrawFn_F(args, 5), DrawFn_F(args, 6) > 0.0f);
}

void F_DrawRoundRectColourExt(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 9, &pad);
  Draw_RoundRectColour(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_F(args, 2), DrawFn_F(args, 3), DrawFn_F(args, 4),
                       DrawFn_F(args, 5), DrawFn_C(args, 6), DrawFn_C(args, 7), QnGetBool(args, 8));
}

void F_DrawCircle(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 4, &pad);
  Draw_Circle(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_F(args, 2), QnGetBool(args, 3));
}

void F_DrawCircleColour(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 6, &pad);
  // Centre and radius take three arguments, then come two colours and the flag. The ellipse forms
  // take four coordinates instead, which shifts their colours by one.
  Draw_CircleColour(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_F(args, 2), DrawFn_C(args, 3), DrawFn_C(args, 4),
                    QnGetBool(args, 5));
}

void F_DrawEllipse(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 5, &pad);
  Draw_Ellipse(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_F(args, 2), DrawFn_F(args, 3), QnGetBool(args, 4));
}

void F_DrawEllipseColour(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 7, &pad);
  Draw_EllipseColourAlpha(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_F(args, 2), DrawFn_F(args, 3),
                          DrawFn_C(args, 4), DrawFn_C(args, 5), QnGetBool(args, 6));
}

void F_DrawTriangle(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 7, &pad);
  // As in F_DrawRoundRectExt, the flag is a float comparison with zero: 0.2 sets it.
  Draw_Triangle(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_F(args, 2), DrawFn_F(args, 3), DrawFn_F(args, 4),
                DrawFn_F(args, 5), DrawFn_F(args, 6) > 0.0f);
}

void F_DrawTriangleColour(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 10, &pad);
  // Three coordinate pairs come first, then one colour for each pair, and the flag last at index
  // 9.
  Draw_TriangleColour(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_F(args, 2), DrawFn_F(args, 3), DrawFn_F(args, 4),
                      DrawFn_F(args, 5), DrawFn_C(args, 6), DrawFn_C(args, 7), DrawFn_C(args, 8), QnGetBool(args, 9));
}

void F_DrawButton(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 5, &pad);
  Draw_Button(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_F(args, 2), DrawFn_F(args, 3), QnGetBool(args, 4));
}

void F_DrawHealthbar(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 11, &pad);
  // Read once into locals because both colours are used twice below, as bar colours and as inputs
  // of the blend.
  const uint32_t minColour = DrawFn_C(args, 6), maxColour = DrawFn_C(args, 7);
  // The core takes three bar colours but the script gives two. The middle one is blended halfway
  // between the minimum and maximum colours, so it follows any change to either.
  Draw_Healthbar(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_F(args, 2), DrawFn_F(args, 3), DrawFn_F(args, 4),
                 DrawFn_C(args, 5), minColour, MergeColour(minColour, maxColour, 0.5f), maxColour, QnGetInt32(args, 8),
                 QnGetBool(args, 9), QnGetBool(args, 10));
}

void F_DrawPath(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 4, &pad);
  // The path is looked up by index on each call and borrowed for the drawing; it is not released
  // here.
  const CPath* path = Path_Get(QnGetInt32(args, 0));
  if (path == nullptr) {
    Error_Show("Trying to drawn non-existing path.");
    return;
  }
  // With the flag set, the path is drawn at its own coordinates and arguments 1 and 2 are ignored.
  // Otherwise these two give the position.
  if (QnGetBool(args, 3)) path->Draw(0.0f, 0.0f, true);
  else path->Draw(DrawFn_F(args, 1), DrawFn_F(args, 2), false);
}

// ---- Clears ----------------------------------------------------------------------------------

void F_DrawClear(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  // Replaces any alpha in the script's colour with full opacity: 0x0000FF becomes 0xFF0000FF.
  Draw_Clear(DrawFn_C(args, 0) | kDrawFnClearOpaque);
}

void F_DrawClearAlpha(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  // Alpha travels as a separate float, unlike draw_clear, which forces it into the packed colour.
  Draw_ClearAlpha(DrawFn_C(args, 0), DrawFn_F(args, 1));
}

void F_DrawClearDepth(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // The count must be exactly one, so a surplus argument is reported as well as a missing one.
  // This test comes before the read of args[0], which is not padded here.
  if (argc != 1) {
    Error_Show("draw_clear_depth() - should be passed a single parameter");
    return;
  }
  Draw_ClearDepth(DrawFn_F(args, 0));
}

void F_DrawClearStencil(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // Takes the same strict count check as the depth clear, but the value is read as an integer.
  if (argc != 1) {
    Error_Show("draw_clear_stencil() - should be passed a single parameter");
    return;
  }
  Draw_ClearStencil(QnGetInt32(args, 0));
}

void F_DrawClearExt(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // An argument that is left out or undefined means that its buffer is not to be cleared, so these
  // flags, not the values, decide what happens.
  const bool hasColour = DrawFn_Given(argc, args, 0), hasAlpha = DrawFn_Given(argc, args, 1);
  const bool hasDepth = DrawFn_Given(argc, args, 2), hasStencil = DrawFn_Given(argc, args, 3);
  // Colour and alpha are packed into one clear value, so one without the other is refused before
  // anything is cleared. Leaving out both is valid and clears at most depth and stencil.
  if (hasColour && !hasAlpha) {
    Error_Show("draw_clear_ext() - argument alpha must be specified if argument col is not undefined");
    return;
  }
  if (hasAlpha && !hasColour) {
    Error_Show("draw_clear_ext() - argument col must be specified if argument alpha is not undefined");
    return;
  }
  uint32_t colour = 0;
  if (hasColour) {
    // The mask keeps bits of the script's colour out of the alpha byte. Colour 0x0000FF with an
    // alpha byte of 255 packs to 0xFF0000FF. The cast to unsigned comes before the shift, because
    // 255 shifted by 24 does not fit a signed 32-bit integer.
    colour = (DrawFn_C(args, 0) & 0xFFFFFF) | static_cast<uint32_t>(Draw_AlphaByte(DrawFn_F(args, 1))) << 24;
  }
  // The zeros here and below are fillers for buffers that are not given. They go along with a
  // false flag, which is how a missing depth differs from a real depth of 0.
  const float depth = hasDepth ? DrawFn_F(args, 2) : 0.0f;
  const int32_t stencil = hasStencil ? QnGetInt32(args, 3) : 0;
  Draw_ClearExt(hasColour, colour, hasDepth, depth, hasStencil, stencil);
}

// ---- User primitive --------------------------------------------------------------------------

void F_DrawPrimitiveBegin(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  // The -1 takes the place of a texture. The textured form below passes the script's value in the
  // same parameter.
  Draw_PrimitiveBegin(QnGetInt32(args, 0), -1);
}

void F_DrawPrimitiveBeginTexture(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  // The texture argument can be a pointer or a number, and 64 bits hold either without cutting it.
  Draw_PrimitiveBegin(QnGetInt32(args, 0), static_cast<int64_t>(QnGetPtrOrInt(args, 1)));
}

void F_DrawVertex(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  // Adds to the primitive opened by one of the two begin calls, so the order of these calls in the
  // script matters.
  Draw_Vertex(DrawFn_F(args, 0), DrawFn_F(args, 1));
}

void F_DrawVertexColour(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 4, &pad);
  // Alpha is an argument of its own and is not taken from the top byte of the colour.
  Draw_VertexColour(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_C(args, 2), DrawFn_F(args, 3));
}

void F_DrawVertexTexture(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 4, &pad);
  Draw_VertexTexture(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_F(args, 2), DrawFn_F(args, 3));
}

void F_DrawVertexTextureColour(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 6, &pad);
  // Colour is argument 4 and alpha argument 5, after the two coordinate pairs.
  Draw_VertexTextureColour(DrawFn_F(args, 0), DrawFn_F(args, 1), DrawFn_F(args, 2), DrawFn_F(args, 3), DrawFn_C(args, 4),
                           DrawFn_F(args, 5));
}

// Takes no arguments and closes what the begin call opened.
void F_DrawPrimitiveEnd(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) { Draw_PrimitiveEnd(); }

// ---- Pixels ----------------------------------------------------------------------------------

void F_DrawGetPixelExt(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // Hands on the pixel as read, including the top byte or a fourth channel, which F_DrawGetPixel
  // removes.
  DrawFn_ReadPixel(result, argc, args);
}

void F_DrawGetPixel(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  DrawFn_ReadPixel(result, argc, args);
  // A real is a packed colour and loses its top byte: 4278190335, or 0xFF0000FF, becomes 255. An
  // array is cut to its first three elements, and one with three or fewer stays as it is. Other
  // kinds pass through unchanged.
  if (RValue_Kind(&result) == VALUE_REAL) {
    result.val = static_cast<double>(static_cast<uint32_t>(result.val) & 0xFFFFFF);
  } else if (RValue_Kind(&result) == VALUE_ARRAY && result.pRefArray != nullptr &&
             result.pRefArray->length > kDrawFnPixelRealChannels) {
    // The fourth element is a real: nothing to release.
    result.pRefArray->length = kDrawFnPixelRealChannels;
  }
}

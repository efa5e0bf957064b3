// Function_Text: the text built-ins (see the header).
#include "Files/Function/Function_Text.h"

#include <algorithm>

#include "Files/Code/Code_Args.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Text.h"

// Unpacks script arguments, passes them to Graphics_Text, and writes what the getters and
// measuring calls return into result. Font and alignment are kept by Graphics_Text, so a setter
// here affects later draws and measurements made there. A built-in that reads arguments runs
// TEXT_ARGS first with the number it reads, so that its fixed indexes stay within the array. The
// macro declares a local pad and may repoint args at it, so it belongs once at the top of a body,
// and args must not be kept after the call.
#define TEXT_ARGS(n)  \
  ArgPad textPad_;    \
  args = Function_ArgsAtLeast(args, argc, (n), &textPad_)

namespace {

// Colours are the low 24 bits of the number; alphas and positions are floats.
uint32_t TextFn_Colour(RValue* args, int n) { return static_cast<uint32_t>(QnGetInt32(args, n)) & 0xFFFFFF; }

// A real clamped to the int32 range and truncated (string_width_ext, string_height_ext).
int32_t TextFn_ClampedInt(RValue* args, int n) {
  const double d = QnGetReal(args, n);
  // NaN is the one value that differs from itself. It has to be caught here, because std::clamp
  // would let it through and casting it to an integer is undefined.
  if (!(d == d)) return 0;
  // Both bounds are exact as doubles, so the cast cannot overflow. 12.9 gives 12, -12.9 gives -12
  // and 1e12 gives 2147483647.
  return static_cast<int32_t>(std::clamp(d, -2147483648.0, 2147483647.0));
}

}  // namespace

void F_DrawText(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TEXT_ARGS(3);
  // The two -1 values fill the separation and width slots that F_DrawTextExt takes from the
  // script.
  GR_Text_Draw(QnGetFloat(args, 0), QnGetFloat(args, 1), QnGetString(args, 2), -1, -1);
}

void F_DrawTextExt(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TEXT_ARGS(5);
  GR_Text_Draw(QnGetFloat(args, 0), QnGetFloat(args, 1), QnGetString(args, 2), QnGetInt32(args, 3),
               QnGetInt32(args, 4));
}

void F_DrawTextColour(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TEXT_ARGS(8);
  // One colour per corner argument, then alpha. The mask drops the top byte, so 0x7F0000FF is
  // passed on as 0x0000FF.
  GR_Text_DrawColour(QnGetFloat(args, 0), QnGetFloat(args, 1), QnGetString(args, 2), -1, -1, TextFn_Colour(args, 3),
                     TextFn_Colour(args, 4), TextFn_Colour(args, 5), TextFn_Colour(args, 6), QnGetFloat(args, 7));
}

void F_DrawTextExtColour(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TEXT_ARGS(10);
  // Separation and width sit before the colours, which moves the colours to 5 to 8 and alpha to 9.
  GR_Text_DrawColour(QnGetFloat(args, 0), QnGetFloat(args, 1), QnGetString(args, 2), QnGetInt32(args, 3),
                     QnGetInt32(args, 4), TextFn_Colour(args, 5), TextFn_Colour(args, 6), TextFn_Colour(args, 7),
                     TextFn_Colour(args, 8), QnGetFloat(args, 9));
}

void F_DrawTextTransformed(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TEXT_ARGS(6);
  GR_Text_DrawTransformed(QnGetFloat(args, 0), QnGetFloat(args, 1), QnGetString(args, 2), -1, -1, QnGetFloat(args, 3),
                          QnGetFloat(args, 4), QnGetFloat(args, 5));
}

void F_DrawTextExtTransformed(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TEXT_ARGS(8);
  GR_Text_DrawTransformed(QnGetFloat(args, 0), QnGetFloat(args, 1), QnGetString(args, 2), QnGetInt32(args, 3),
                          QnGetInt32(args, 4), QnGetFloat(args, 5), QnGetFloat(args, 6), QnGetFloat(args, 7));
}

void F_DrawTextTransformedColour(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TEXT_ARGS(11);
  GR_Text_DrawTransformedColour(QnGetFloat(args, 0), QnGetFloat(args, 1), QnGetString(args, 2), -1, -1,
                                QnGetFloat(args, 3), QnGetFloat(args, 4), QnGetFloat(args, 5), TextFn_Colour(args, 6),
                                TextFn_Colour(args, 7), TextFn_Colour(args, 8), TextFn_Colour(args, 9),
                                QnGetFloat(args, 10));
}

void F_DrawTextExtTransformedColour(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TEXT_ARGS(13);
  // The longest form: position 0 and 1, text 2, separation and width 3 and 4, three transform
  // floats 5 to 7, colours 8 to 11, alpha 12. The count given to TEXT_ARGS must stay one above the
  // last index.
  GR_Text_DrawTransformedColour(QnGetFloat(args, 0), QnGetFloat(args, 1), QnGetString(args, 2), QnGetInt32(args, 3),
                                QnGetInt32(args, 4), QnGetFloat(args, 5), QnGetFloat(args, 6), QnGetFloat(args, 7),
                                TextFn_Colour(args, 8), TextFn_Colour(args, 9), TextFn_Colour(args, 10),
                                TextFn_Colour(args, 11), QnGetFloat(args, 12));
}

void F_DrawSetFont(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TEXT_ARGS(1);
  GR_Text_SetFont(QnGetRef(args, 0, kRefTypeFont, Font_Count(), nullptr, true, false));
}

void F_DrawGetFont(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  // The old value is released before its fields are overwritten, otherwise a string or array it
  // held would leak. Payload, flags and kind are then set together so they agree.
  RValue_Free(&result);
  result.v64 = RefValue_Make(kRefTypeFont, GR_Text_GetFont());
  result.flags = 0;
  result.kind = VALUE_REF;
}

void F_DrawSetHAlign(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TEXT_ARGS(1);
  // No range check is made here; the number goes on as given.
  GR_Text_SetHAlign(QnGetInt32(args, 0));
}

void F_DrawGetHAlign(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_SetReal(&result, GR_Text_GetHAlign());
}

void F_DrawSetVAlign(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TEXT_ARGS(1);
  GR_Text_SetVAlign(QnGetInt32(args, 0));
}

void F_DrawGetVAlign(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_SetReal(&result, GR_Text_GetVAlign());
}

void F_StringWidth(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TEXT_ARGS(1);
  RValue_SetReal(&result, GR_Text_Width(QnGetString(args, 0), -1, 0.0f));
}

void F_StringWidthExt(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TEXT_ARGS(3);
  const char* text = QnGetString(args, 0);
  (void)TextFn_ClampedInt(args, 1);  // the separation is read and not used
  // Width is argument 2, although it is the first number GR_Text_Width takes.
  RValue_SetReal(&result, GR_Text_Width(text, TextFn_ClampedInt(args, 2), 0.0f));
}

void F_StringHeight(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TEXT_ARGS(1);
  RValue_SetReal(&result, GR_Text_Height(QnGetString(args, 0), -1, -1));
}

void F_StringHeightExt(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TEXT_ARGS(3);
  const char* text = QnGetString(args, 0);
  // Clamped, unlike F_DrawTextExt, which reads its separation with QnGetInt32. A NaN here counts
  // as 0.
  const int32_t separation = TextFn_ClampedInt(args, 1);
  RValue_SetReal(&result, GR_Text_Height(text, separation, TextFn_ClampedInt(args, 2)));
}

// Compiled scripts pass a plain index, so there is no argument padding and no QnGetRef step as in
// F_DrawSetFont.
void Draw_SetFont(int32_t index) { GR_Text_SetFont(index); }
void Draw_SetHAlign(int32_t value) { GR_Text_SetHAlign(value); }

#undef TEXT_ARGS

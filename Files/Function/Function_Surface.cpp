// Function_Surface: the screen-capture built-ins (see the header).
#include "Files/Function/Function_Surface.h"

#include <algorithm>
#include <cstdlib>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/PNG_Main.h"

namespace {

constexpr uint32_t kOpaqueAlpha = 0xFF000000u;

// Reads the rectangle of the frame and writes it as a w x h PNG, every pixel made opaque: the
// window shows no transparency, so the file shows none either.
void Screen_SaveRect(const char* path, int32_t x, int32_t y, int32_t w, int32_t h, const char* name) {
  int32_t format = 0;
  uint8_t* pixels = Graphics_ReadFrameTarget(x, y, w, h, &format);
  if (pixels == nullptr) return;
  if (format != kSurfaceFormatRGBA8) {
    Error_Show("%s() trying to save screen from surface with unsupported format %s", name,
               GR_Surface_FormatName(format));
    free(pixels);
    return;
  }
  auto* words = reinterpret_cast<uint32_t*>(pixels);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) words[i] |= kOpaqueAlpha;
  write_png_file(path, pixels, w, h, -1);
  free(pixels);
}

}  // namespace

void F_ScreenSave(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const char* path = QnGetString(args, 0);
  int32_t w = 0, h = 0;
  Graphics_GetSize(&w, &h);
  if (w <= 0 || h <= 0) return;
  Screen_SaveRect(path, 0, 0, w, h, "screen_save");
}

void F_ScreenSavePart(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const char* path = QnGetString(args, 0);
  int32_t x = QnGetInt32(args, 1), y = QnGetInt32(args, 2);
  int64_t w = QnGetInt32(args, 3), h = QnGetInt32(args, 4);
  if (x < 0) {
    w += x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    y = 0;
  }
  int32_t windowWidth = 0, windowHeight = 0;
  Graphics_GetSize(&windowWidth, &windowHeight);
  w = std::min<int64_t>(w, static_cast<int64_t>(windowWidth) - x);
  h = std::min<int64_t>(h, static_cast<int64_t>(windowHeight) - y);
  if (w <= 0 || h <= 0) return;
  Screen_SaveRect(path, x, y, static_cast<int32_t>(w), static_cast<int32_t>(h), "screen_save_part");
}

// Graphics_DrawResult: result builders of the graphics built-ins (see the header).
#include "Files/Graphics/Graphics_DrawResult.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kDrawResultRGBA4Nibble = 15;

// IEEE half precision to single, subnormals and infinities included.
float DrawResult_HalfToFloat(uint16_t h) {
  const uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
  float magnitude;
  if (exponent == 0) magnitude = std::ldexp(static_cast<float>(mantissa), -24);
  else if (exponent == 31) magnitude = mantissa == 0 ? INFINITY : NAN;
  else magnitude = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
  return sign ? -magnitude : magnitude;
}

// A new record of n items, length and capacity n, stored into the result as an array.
RefArray* DrawResult_NewArray(RValue* result, int32_t n) {
  RefArray* array = Array_Create();
  array->ownerStamp = g_ArrayOwnerStamp;
  if (n > 0) array->items = MemoryManager_Required(static_cast<RValue*>(VL_ALLOC(static_cast<size_t>(n) * sizeof(RValue))));
  array->length = array->capacity = n;
  result->pRefArray = array;
  result->flags = 0;
  result->kind = VALUE_ARRAY;
  return array;
}

uint32_t DrawResult_RGBA4Channel(uint32_t nibble) {
  const auto v = static_cast<uint32_t>(static_cast<float>(nibble) / static_cast<float>(kDrawResultRGBA4Nibble) * 255.0f);
  return v > 255 ? 255 : v;
}

}  // namespace

void Array_RecordPushRValue(RefArray* array, const RValue* value) {
  if (array == nullptr || value == nullptr) return;
  const int32_t length = array->length + 1;
  if (length > array->capacity) {
    // The capacity stays the length, as an exact growth of script arrays leaves it, but the block
    // is made with half as much again of room and room it has is used without moving it, so n
    // pushes copy the items amortised linear times.
    const size_t bytes = static_cast<size_t>(length) * sizeof(RValue);
    if (array->items == nullptr || MemoryManager_UsableSize(array->items) < bytes) {
      auto* items = static_cast<RValue*>(VL_REALLOC(array->items, bytes + bytes / 2));
      if (items == nullptr) return;
      array->items = items;
    }
    array->capacity = length;
  }
  array->length = length;
  RValue* slot = &array->items[length - 1];
  RValue_InitUndefined(slot);
  slot->flags = 0;
  // The holder is the container the copy's write barrier names.
  GC_PushRoot(array->owner);
  RValue_CopyConstruct(slot, value);
  GC_PopRoots(1);
}

void Array_PushRValue(RValue* target, const RValue* value) {
  if (target == nullptr || value == nullptr || RValue_Kind(target) != VALUE_ARRAY) return;
  Array_RecordPushRValue(target->pRefArray, value);
}

int32_t Array_ValueLength(const RValue* value) {
  if (value == nullptr || RValue_Kind(value) != VALUE_ARRAY || value->pRefArray == nullptr) return -1;
  return value->pRefArray->length;
}

void Array_CreateRealsFrom(RValue* result, int32_t n, const double* reals) {
  RefArray* array = DrawResult_NewArray(result, n);
  for (int32_t i = 0; i < n; ++i) {
    RValue_InitReal(&array->items[i], reals[i]);
    array->items[i].flags = 0;
  }
}

void Array_CreateReals(RValue* result, int32_t n, ...) {
  RefArray* array = DrawResult_NewArray(result, n);
  va_list list;
  va_start(list, n);
  for (int32_t i = 0; i < n; ++i) {
    RValue_InitReal(&array->items[i], va_arg(list, double));
    array->items[i].flags = 0;
  }
  va_end(list);
}

void Array_CreateMixed(RValue* result, int32_t n, const double* reals, const char* const* texts) {
  RefArray* array = DrawResult_NewArray(result, n);
  for (int32_t i = 0; i < n; ++i) {
    if (texts != nullptr && texts[i] != nullptr) RValue_InitStringCopy(&array->items[i], texts[i]);
    else RValue_InitReal(&array->items[i], reals[i]);
    array->items[i].flags = 0;
  }
}

int Pixel_ToValue(RValue* result, const void* pixel, int32_t format) {
  RValue_InitReal(result, 0.0);
  result->flags = 0;
  if (pixel == nullptr) return 0;
  const auto* bytes = static_cast<const uint8_t*>(pixel);
  switch (format) {
    case kSurfaceFormatRGBA8: {
      uint32_t word;
      memcpy(&word, bytes, sizeof word);
      result->val = static_cast<double>(word);
      return 1;
    }
    case kSurfaceFormatR16F: {
      uint16_t h;
      memcpy(&h, bytes, sizeof h);
      Array_CreateReals(result, 4, static_cast<double>(DrawResult_HalfToFloat(h)), 0.0, 0.0, 0.0);
      return 1;
    }
    case kSurfaceFormatR32F: {
      float f;
      memcpy(&f, bytes, sizeof f);
      Array_CreateReals(result, 4, static_cast<double>(f), 0.0, 0.0, 0.0);
      return 1;
    }
    case kSurfaceFormatRGBA4: {
      uint16_t p;
      memcpy(&p, bytes, sizeof p);
      const uint32_t b = DrawResult_RGBA4Channel(p & 0xF), g = DrawResult_RGBA4Channel((p >> 4) & 0xF);
      const uint32_t r = DrawResult_RGBA4Channel((p >> 8) & 0xF), a = DrawResult_RGBA4Channel((p >> 12) & 0xF);
      result->val = static_cast<double>(r | g << 8 | b << 16 | a << 24);
      return 1;
    }
    case kSurfaceFormatR8: result->val = bytes[0]; return 1;
    case kSurfaceFormatRG8: result->val = static_cast<double>(bytes[0] | bytes[1] << 8); return 1;
    case kSurfaceFormatRGBA16F: {
      double channels[4];
      for (int i = 0; i < 4; ++i) {
        uint16_t h;
        memcpy(&h, bytes + 2 * i, sizeof h);
        channels[i] = DrawResult_HalfToFloat(h);
      }
      Array_CreateRealsFrom(result, 4, channels);
      return 1;
    }
    case kSurfaceFormatRGBA32F: {
      double channels[4];
      for (int i = 0; i < 4; ++i) {
        float f;
        memcpy(&f, bytes + 4 * i, sizeof f);
        channels[i] = f;
      }
      Array_CreateRealsFrom(result, 4, channels);
      return 1;
    }
    default: return -1;
  }
}

namespace {

// The device keeps every target at eight bits per channel and reads back RGBA8 whatever format the
// target was made with. Rewrites such a pixel in the layout of that format (at the precision it was
// kept with), so that Pixel_ToValue gives the value shape of the format: half-float formats are
// written as their single-float counterparts, which give the same shape. Answers the format to
// convert with; -1 for a format that has no value form.
int32_t DrawResult_WidenPixel(const uint8_t rgba[4], int32_t format, uint8_t out[16]) {
  float channels[4];
  for (int i = 0; i < 4; ++i) channels[i] = static_cast<float>(rgba[i]) / 255.0f;
  switch (format) {
    case kSurfaceFormatRGBA8:
    case kSurfaceFormatR8:
    case kSurfaceFormatRG8:
      memcpy(out, rgba, 4);
      return format;
    case kSurfaceFormatRGBA4: {
      uint32_t nibbles[4];
      for (int i = 0; i < 4; ++i) nibbles[i] = (static_cast<uint32_t>(rgba[i]) * 15 + 127) / 255;
      const auto packed = static_cast<uint16_t>(nibbles[2] | nibbles[1] << 4 | nibbles[0] << 8 | nibbles[3] << 12);
      memcpy(out, &packed, sizeof packed);
      return format;
    }
    case kSurfaceFormatR16F:
    case kSurfaceFormatR32F:
      memcpy(out, channels, sizeof(float));
      return kSurfaceFormatR32F;
    case kSurfaceFormatRGBA16F:
    case kSurfaceFormatRGBA32F:
      memcpy(out, channels, sizeof channels);
      return kSurfaceFormatRGBA32F;
    default:
      return -1;
  }
}

}  // namespace

bool Graphics_ReadPixel(int32_t x, int32_t y, RValue* result) {
  D3DTexture* target = GR_D3D_GetRenderTarget();
  if (target == nullptr) target = GR_D3D_GetFrameTarget();
  uint8_t* block = target != nullptr ? GR_Texture_ReadPixels(target, x, y, 1, 1) : nullptr;
  uint8_t pixel[16] = {};
  const int32_t format = block != nullptr ? DrawResult_WidenPixel(block, target->format, pixel) : -1;
  free(block);
  if (format < 0) {
    RValue_InitReal(result, 0.0);
    result->flags = 0;
    return false;
  }
  Pixel_ToValue(result, pixel, format);
  if (RValue_Kind(result) == VALUE_REAL) result->val = static_cast<double>(static_cast<uint32_t>(static_cast<int64_t>(result->val)));
  return true;
}

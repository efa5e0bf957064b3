// The result builders: pixels of every surface format as script values, array appends that take
// their own references, and the mixed and real array makers.
#include <cstring>

#include "Platform/MemoryManager.h"
#include "shapes/ShapesTestKit.h"

namespace shapes_test {
namespace {

using DrawResult = ShapesTest;

TEST_F(DrawResult, PixelsOfEachFormatBecomeTheirScriptValue) {
  struct Case {
    int32_t format;
    std::vector<uint8_t> bytes;
    int answer;
    double real;                 // when the value is a real
    std::vector<double> array;   // when it is an array
  };
  const uint16_t halfOne = 0x3C00, halfMinusTwo = 0xC000;
  const float f[4] = {0.25f, -1.0f, 2.0f, 0.5f};
  std::vector<uint8_t> floats(16);
  memcpy(floats.data(), f, 16);
  std::vector<uint8_t> halves(8, 0);
  memcpy(halves.data(), &halfOne, 2);
  memcpy(halves.data() + 2, &halfMinusTwo, 2);
  const Case cases[] = {
      {kSurfaceFormatRGBA8, {0x10, 0x20, 0x30, 0xFF}, 1, static_cast<double>(0xFF302010u), {}},  // above 2^31, no sign
      {kSurfaceFormatRGBA4, {0x0F, 0xF0}, 1, static_cast<double>(0xFFFF0000u), {}},  // alpha and blue nibbles 15
      {kSurfaceFormatR8, {128}, 1, 128, {}},
      {kSurfaceFormatRG8, {0x34, 0x12}, 1, 0x1234, {}},
      {kSurfaceFormatR16F, {0x00, 0x3C}, 1, 0, {1, 0, 0, 0}},
      {kSurfaceFormatR32F, floats, 1, 0, {0.25, 0, 0, 0}},
      {kSurfaceFormatRGBA16F, halves, 1, 0, {1, -2, 0, 0}},
      {kSurfaceFormatRGBA32F, floats, 1, 0, {0.25, -1, 2, 0.5}},
      {7, {1, 2, 3, 4}, -1, 0, {}},
      {kSurfaceFormatDepth, {1, 2, 3, 4}, -1, 0, {}},
  };
  for (const Case& c : cases) {
    ScriptResult r;
    EXPECT_EQ(Pixel_ToValue(&r.v, c.bytes.data(), c.format), c.answer) << c.format;
    if (c.array.empty()) {
      EXPECT_EQ(r.Real(), c.real) << c.format;
    } else {
      EXPECT_EQ(ArrayReals(r.v), c.array) << c.format;
    }
  }
  ScriptResult none;
  EXPECT_EQ(Pixel_ToValue(&none.v, nullptr, kSurfaceFormatRGBA8), 0);
  EXPECT_EQ(none.Real(), 0.0);
}

TEST_F(DrawResult, AppendTakesAReferenceAndIgnoresNonArrays) {
  ScriptResult array;
  Array_CreateReals(&array.v, 1, 5.0);
  RValue text;
  RValue_InitStringCopy(&text, "kept");
  text.flags = 0;
  Array_PushRValue(&array.v, &text);
  EXPECT_EQ(text.pRefString->count, 2);
  RValue_Free(&text);
  ASSERT_EQ(Array_ValueLength(&array.v), 2);
  const RValue& second = array.v.pRefArray->items[1];
  ASSERT_EQ(RValue_Kind(&second), VALUE_STRING);
  EXPECT_STREQ(second.pRefString->text, "kept");

  RValue real, undefined, value;
  RValue_InitReal(&real, 3);
  RValue_InitUndefined(&undefined);
  RValue_InitReal(&value, 1);
  Array_PushRValue(&real, &value);
  Array_PushRValue(&undefined, &value);
  Array_PushRValue(nullptr, &value);
  EXPECT_EQ(RValue_Kind(&real), VALUE_REAL);
  EXPECT_EQ(real.val, 3.0);
  EXPECT_EQ(RValue_Kind(&undefined), VALUE_UNDEFINED);
  EXPECT_EQ(Array_ValueLength(&real), -1);
}

// n appends move the items block only now and then (the allocator's usable size shows each
// move); the capacity stays the length, as for an exact growth of a script array.
TEST_F(DrawResult, AppendsResizeTheItemsBlockGeometrically) {
  constexpr int kPushes = 2000;
  ScriptResult array;
  Array_CreateReals(&array.v, 0, 0.0);
  int resizes = 0;
  size_t room = 0;
  for (int i = 0; i < kPushes; ++i) {
    RValue value;
    RValue_InitReal(&value, i);
    Array_PushRValue(&array.v, &value);
    const size_t now = MemoryManager_UsableSize(array.v.pRefArray->items);
    if (now != room) ++resizes;
    room = now;
  }
  const RefArray* record = array.v.pRefArray;
  ASSERT_EQ(record->length, kPushes);
  EXPECT_EQ(record->capacity, kPushes);
  EXPECT_EQ(record->items[kPushes - 1].val, kPushes - 1.0);
  EXPECT_LE(resizes, 25);  // about log1.5(2000); one per append before
}

TEST_F(DrawResult, MixedArraysTakeTextWhereTextIsGivenEvenWhenEmpty) {
  ScriptResult mixed;
  const double reals[3] = {7, 0, 9};
  const char* texts[3] = {nullptr, "", "nine"};
  Array_CreateMixed(&mixed.v, 3, reals, texts);
  ASSERT_EQ(Array_ValueLength(&mixed.v), 3);
  const RValue* items = mixed.v.pRefArray->items;
  EXPECT_EQ(RValue_Kind(&items[0]), VALUE_REAL);
  EXPECT_EQ(items[0].val, 7.0);
  ASSERT_EQ(RValue_Kind(&items[1]), VALUE_STRING);
  EXPECT_STREQ(items[1].pRefString->text, "");
  EXPECT_STREQ(items[2].pRefString->text, "nine");
  ScriptResult empty;
  Array_CreateRealsFrom(&empty.v, 0, nullptr);
  EXPECT_EQ(Array_ValueLength(&empty.v), 0);
}

}  // namespace
}  // namespace shapes_test

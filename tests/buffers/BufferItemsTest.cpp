// Byte buffers: typed items, alignment, the behaviours at the end, seek, peek and poke, the half
// floats and the fast buffer, as engine code and scripts see them.
#include <cmath>

#include "BuffersTestKit.h"

namespace buffers_test {
namespace {

// The flags are cleared by hand as well, so the value handed to a buffer has a known state in both
// fields.
void ItemsNumber(RValue* v, double d) {
  RValue_InitReal(v, d);
  v->flags = 0;
}

// Owns one result value. It starts undefined, so a read that stores nothing can be told from one
// that stores a number, and the destructor frees whatever a read left in it, such as a string.
struct ItemsValue {
  RValue v;
  ItemsValue() { RValue_InitUndefined(&v), v.flags = 0; }
  ~ItemsValue() { RValue_Free(&v); }
};

// The first byte takes the size from 0 to 4, and the fifth no longer fits, so the size doubles to
// 8. Six bytes have been written by then, which is why used is 6 while size is 8.
TEST(BufferItems, GrowBufferDoublesFromFourAndCountsUsedBytes) {
  Buffer_Standard b(0, eBuffer_Grow, 1);
  RValue one;
  ItemsNumber(&one, 1);
  EXPECT_EQ(b.Write(eBuffer_U8, &one), kBufferOk);
  EXPECT_EQ(b.size, 4);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(b.Write(eBuffer_U8, &one), kBufferOk);
  EXPECT_EQ(b.size, 8);
  EXPECT_EQ(b.used, 6);
}

// The byte leaves the position at 1, and alignment 4 moves the next item to offset 4, so it ends
// at 8. The three skipped bytes read as zero, and the word is stored low byte first.
TEST(BufferItems, AlignedWriteSkipsToTheNextMultipleAndGrowsPastIt) {
  Buffer_Standard b(0, eBuffer_Grow, 4);
  RValue byte;
  ItemsNumber(&byte, 0xAB);
  RValue word;
  ItemsNumber(&word, 0x11223344);
  b.Write(eBuffer_U8, &byte);
  b.Write(eBuffer_U32, &word);
  EXPECT_EQ(b.position, 8);
  EXPECT_EQ(Bytes(&b, 0, 8), (std::vector<uint8_t>{0xAB, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}));
}

TEST(BufferItems, FixedBufferRefusesWhatDoesNotFitAndReadsPastTheEndSignal) {
  Buffer_Standard b(2, eBuffer_Fixed, 1);
  RValue word;
  ItemsNumber(&word, 7);
  EXPECT_EQ(b.Write(eBuffer_U32, &word), kBufferNoRoom);
  EXPECT_EQ(b.position, 0);
  EXPECT_EQ(b.used, 0);
  // Seek does not clamp to the size, so a position may lie far outside the data. Write and Read
  // have to test the range themselves.
  b.Seek(0, 100);
  EXPECT_EQ(b.position, 100);
  EXPECT_EQ(b.Write(eBuffer_U8, &word), kBufferNoRoom);
  ItemsValue out;
  // Reading past the end gives the same code as a bad type. The value stored in the result,
  // kBufferEndOfData, is what marks the end.
  EXPECT_EQ(b.Read(eBuffer_U8, &out.v), kBufferBadType);
  EXPECT_EQ(out.v.val, kBufferEndOfData);
}

TEST(BufferItems, WrapBufferCarriesBytesAcrossTheEndAndKeepsThePhase) {
  Buffer_Standard b(8, eBuffer_Wrap, 1);
  b.Seek(0, 7);
  RValue v;
  ItemsNumber(&v, 0xBEEF);
  // Two bytes from offset 7 of 8: the low byte 0xEF lands at 7, the high byte 0xBE at 0, and the
  // position becomes 9 - 8 = 1.
  EXPECT_EQ(b.Write(eBuffer_U16, &v), kBufferOk);
  EXPECT_EQ(b.data[7], 0xEF);
  EXPECT_EQ(b.data[0], 0xBE);
  EXPECT_EQ(b.position, 1);

  Buffer_Standard w(10, eBuffer_Wrap, 4);
  w.Seek(0, 1);
  // 1 - 3 = -2 wraps to 8 in a buffer of 10. Because 10 is not a multiple of the alignment 4,
  // crossing the end shifts the aligned offsets, and wrapPhase holds that remainder, 2.
  EXPECT_EQ(w.Seek(1, -3), 8);
  EXPECT_EQ(w.wrapPhase, 2);
}

// A wrap buffer of size 0 has no end to wrap at: every operation is refused, none loops.
TEST(BufferItems, EmptyWrapBufferRefusesInsteadOfLooping) {
  Buffer_Standard b(0, eBuffer_Wrap, 1);
  RValue v;
  ItemsNumber(&v, 3);
  EXPECT_EQ(b.Write(eBuffer_U8, &v), kBufferNoRoom);
  ItemsValue out;
  EXPECT_EQ(b.Read(eBuffer_U8, &out.v), kBufferBadType);
  b.Poke(5, eBuffer_U8, &v);
  b.Peek(5, eBuffer_U8, &out.v);
  b.Fill(0, -1, eBuffer_U8, &v, -1, true);
  // With size 0 there is nothing to wrap by, so the position is simply moved to 5.
  EXPECT_EQ(b.Seek(1, 5), 5);
  uint8_t bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(b.WriteData(bytes, 4, 1), 0);
  EXPECT_EQ(b.ReadData(bytes, 4, 1), 0);
  b.CRC32(&out.v, 0, 4);
  // No byte is fed in, so the result is all 32 bits set, 0xFFFFFFFF.
  EXPECT_EQ(out.v.val, 4294967295.0);
  EXPECT_EQ(IBuffer_CopyMemory(&b, bytes, 4, 0, 4, 0, false, true, false), -1);
}

// Values too large for a type keep their low bits: 300 - 256 = 44 and 70000 - 65536 = 4464. U32
// reads back as a 64-bit integer because 4294967295 does not fit a signed 32-bit one. The
// fractions are exact in their formats, so plain equality works.
TEST(BufferItems, EveryItemTypeReadsBackWithItsKind) {
  struct Case {
    int32_t type;
    double written;
    uint32_t kind;
    double read;
  };
  const Case cases[] = {
      {eBuffer_U8, 300, VALUE_INT32, 44},          {eBuffer_S8, -2, VALUE_INT32, -2},
      {eBuffer_U16, 70000, VALUE_INT32, 4464},     {eBuffer_S16, -300, VALUE_INT32, -300},
      {eBuffer_U32, 4294967295.0, VALUE_INT64, 4294967295.0},
      {eBuffer_S32, -5, VALUE_INT32, -5},          {eBuffer_F16, 1.5, VALUE_REAL, 1.5},
      {eBuffer_F32, 0.25, VALUE_REAL, 0.25},       {eBuffer_F64, 1e300, VALUE_REAL, 1e300},
      {eBuffer_Bool, 5, VALUE_INT32, 1},           {eBuffer_U64, 1e15, VALUE_INT64, 1e15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Buffer_Standard b(0, eBuffer_Grow, 1);
    RValue v;
  ItemsNumber(&v, c.written);
    ASSERT_EQ(b.Write(c.type, &v), kBufferOk);
    EXPECT_EQ(b.position, Buffer_SizeOf(c.type));
    b.Seek(0, 0);
    ItemsValue out;
    ASSERT_EQ(b.Read(c.type, &out.v), kBufferOk);
    EXPECT_EQ(RValue_Kind(&out.v), c.kind);
    EXPECT_EQ(Number(out.v), c.read);
  }
}

TEST(BufferItems, TextWithoutTerminatorReadsToTheEndAndStepsPastIt) {
  Buffer_Standard b(4, eBuffer_Fixed, 1);
  memcpy(b.data, "abcd", 4);
  ItemsValue out;
  ASSERT_EQ(b.Read(eBuffer_String, &out.v), kBufferOk);
  EXPECT_STREQ(RValue_StringOrEmpty(&out.v), "abcd");
  // The position counts a terminator even though none was there: 4 characters plus 1 gives 5, one
  // past the size.
  EXPECT_EQ(b.position, 5);

  Buffer_Standard n(0, eBuffer_Grow, 1);
  // Null text is not stored like empty text: a byte 4 comes before the terminator.
  n.WriteString(nullptr);
  EXPECT_EQ(Bytes(&n, 0, 2), (std::vector<uint8_t>{4, 0}));
}

// 65504 is the largest finite half. 65520 lies midway between it and 65536 and goes up to
// infinity, while 65519 falls back. 0x3C01 is one step above 1, which is 1 + 1/1024.
TEST(BufferItems, HalfFloatsRoundHalfwayUpAndConvertBackExactly) {
  const std::pair<double, uint16_t> cases[] = {{1, 0x3C00},      {65504, 0x7BFF}, {65519, 0x7BFF},
                                               {65520, 0x7C00},  {100000, 0x7C00}, {6e-8, 0x0001},
                                               {3e-8, 0},        {1e-20, 0},       {-2, 0xC000},
                                               {NAN, 0x7E00}};
  for (const auto& [value, half] : cases) EXPECT_EQ(FloatToHalf(value), half) << value;
  EXPECT_EQ(HalfToFloat(0x3C01), 1.0009765625f);
  EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
  EXPECT_TRUE(std::isinf(HalfToFloat(0x7C00)));
}

// The expected values follow from keeping the low nine bits and rounding up to a power of two: 600
// leaves 88, which becomes 128; 514 leaves 2; 1024 leaves 0, which becomes 1.
TEST(BufferItems, AlignmentRequestsFoldToPowersOfTwo) {
  const std::pair<int32_t, int32_t> cases[] = {{1024, 1}, {514, 2}, {511, 512}, {3, 4}, {0, 1}, {600, 128}};
  for (const auto& [request, alignment] : cases) {
    Buffer_Standard b(4, eBuffer_Fixed, request);
    EXPECT_EQ(b.alignment, alignment) << request;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data) % static_cast<uintptr_t>(alignment), 0u);
  }
}

TEST(BufferItems, PeekAndPokeNeverMoveOrGrowAndStayInside) {
  Buffer_Standard b(4, eBuffer_Grow, 1);
  RValue v;
  ItemsNumber(&v, 0x0102);
  b.Poke(3, eBuffer_U16, &v);  // does not fit: nothing
  EXPECT_EQ(b.used, 0);
  // Bytes 2 and 3 just fit. Used rises to 4, the end of the poked item, although the position
  // stays at 0.
  b.Poke(2, eBuffer_U16, &v);
  EXPECT_EQ(b.size, 4);
  EXPECT_EQ(b.used, 4);
  EXPECT_EQ(b.position, 0);
  ItemsValue out;
  b.Peek(3, eBuffer_U16, &out.v);
  EXPECT_EQ(RValue_Kind(&out.v), VALUE_UNDEFINED);
  b.Peek(2, eBuffer_U16, &out.v);
  EXPECT_EQ(Number(out.v), 0x0102);
}

TEST(BufferItems, FastBufferTakesBytesOnlyAndAnswersReals) {
  Buffer_Fast b(4, 1);
  RValue v;
  ItemsNumber(&v, 200);
  EXPECT_EQ(b.Write(eBuffer_U16, &v), kBufferWrongType);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b.Write(eBuffer_U8, &v), kBufferOk);
  EXPECT_EQ(b.Write(eBuffer_U8, &v), kBufferNoRoom);
  EXPECT_EQ(b.position, 4);
  b.Seek(0, 0);
  ItemsValue out;
  EXPECT_EQ(b.Read(eBuffer_U8, &out.v), kBufferOk);
  // A U8 read from a Buffer_Standard is VALUE_INT32; here the same item comes back as a real, so
  // callers cannot rely on one kind.
  EXPECT_EQ(RValue_Kind(&out.v), VALUE_REAL);
  EXPECT_EQ(out.v.val, 200);
}

TEST(BufferItems, ResizeKeepsBytesAndResetsAPositionPastTheEnd) {
  Buffer_Standard b(8, eBuffer_Fixed, 1);
  for (int i = 0; i < 8; ++i) b.data[i] = static_cast<uint8_t>(i + 1);
  b.Seek(0, 6);
  // Position 6 is outside the new size 4 and goes back to 0, not to the new end.
  b.Resize(4);
  EXPECT_EQ(b.size, 4);
  EXPECT_EQ(b.position, 0);
  EXPECT_EQ(Bytes(&b, 0, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  b.Resize(6);
  // Growing again does not bring back the old bytes 5 and 6; the added room is zero.
  EXPECT_EQ(Bytes(&b, 0, 6), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0}));
}

}  // namespace
}  // namespace buffers_test

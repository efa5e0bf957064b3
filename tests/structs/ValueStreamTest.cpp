// The value stream of saved games: byte layout, round trips of every kind, and damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Code/RValue_Stream.h"
#include "StructTestKit.h"

namespace {

// Writes values into a growing IBuffer, reads them back, and compares either the exact bytes or
// the restored value. A record is a four-byte kind word followed by a payload that depends on the
// kind, and an array holds a count and then one full record for each element. Write and Read wrap
// the two directions and give each call its own buffer, while some tests drive a buffer directly
// to check its position. The expected bytes are little-endian. Values that hold strings or arrays
// are freed by the test that made them.
std::vector<uint8_t> Bytes(const IBuffer& b) { return std::vector<uint8_t>(b.data, b.data + b.used); }

std::vector<uint8_t> Write(const RValue* v, int32_t align = 1) {
  IBuffer buffer(0, eBuffer_Grow, align);
  RValue_WriteToBuffer(v, &buffer);
  return Bytes(buffer);
}

// Reads one value back from bytes; *ok tells whether the stream was accepted.
void Read(const std::vector<uint8_t>& bytes, RValue* out, bool* ok, int32_t align = 1) {
  // The buffer is gone when Read returns, and callers still look at the text and elements in out,
  // so the value must not point into it.
  IBuffer* buffer = IBuffer::FromBytes(bytes.data(), static_cast<int32_t>(bytes.size()), align);
  *ok = RValue_ReadFromBuffer(out, buffer);
  delete buffer;
}

void PushBytes(std::vector<uint8_t>* bytes, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  bytes->insert(bytes->end(), b, b + n);
}
// Copies the number in the machine's own byte order, which matches the expected streams on a
// little-endian machine.
void PushU32(std::vector<uint8_t>* bytes, uint32_t v) { PushBytes(bytes, &v, 4); }

// An array value of the given elements (the elements are copied in).
void MakeArray(RValue* array, std::initializer_list<const RValue*> elements) {
  // The value starts as undefined and becomes an array when the first element is set. An empty
  // list would leave it undefined.
  RValue_InitUndefined(array);
  array->flags = 0;
  int32_t i = 0;
  for (const RValue* e : elements) Array_SetElement(array, e, nullptr, i++);
}

TEST(ValueStream, LayoutOfRealStringAndArray) {
  RValue real{};
  RValue_InitReal(&real, 1.5);
  // 1.5 is 0x3FF8000000000000 as a double, so its low bytes are zero and F8 3F come last. The four
  // bytes before it are kind 0.
  EXPECT_EQ(Write(&real), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
  // With 8-byte alignment the real's payload starts at offset 8.
  std::vector<uint8_t> aligned = Write(&real, 8);
  // Four bytes of kind, four of padding and eight of payload make 16, which puts the double's top
  // byte, 0x3F, at index 15.
  ASSERT_EQ(aligned.size(), 16u);
  EXPECT_EQ(aligned[15], 0x3F);

  RValue text{};
  RValue_InitStringCopy(&text, "ab");
  // A string has no length field. Its characters follow the kind word directly and end at the zero
  // byte.
  EXPECT_EQ(Write(&text), (std::vector<uint8_t>{1, 0, 0, 0, 0x61, 0x62, 0}));

  RValue one{};
  RValue_InitReal(&one, 1);
  RValue x{};
  RValue_InitStringCopy(&x, "x");
  RValue array;
  MakeArray(&array, {&one, &x});
  // Kind 2 and count 2 come first, then the 12-byte record of the real 1 and the 6-byte record of
  // "x", 26 bytes together.
  std::vector<uint8_t> expected = {2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 1, 0, 0, 0, 'x', 0};
  EXPECT_EQ(Write(&array), expected);
  RValue_Free(&array);
  RValue_Free(&x);
  RValue_Free(&text);
}

TEST(ValueStream, EveryKindRoundTrips) {
  RValue values[8]{};
  RValue_InitReal(&values[0], -2.25);
  RValue_InitBool(&values[1], 1);
  // The two escapes are the UTF-8 bytes of one accented letter, so the round trip also covers text
  // outside ASCII.
  RValue_InitStringCopy(&values[2], "h\xC3\xA9llo");
  RValue_InitInt64(&values[3], INT64_C(-1234567890123));
  values[4].kind = VALUE_INT32;
  // The lower half 0xFFFFFFF9 is -7 as a signed 32-bit number. The upper half is filled to show
  // that it does not survive the trip.
  values[4].v64 = INT64_C(0x7777777700000000) | 0xFFFFFFF9u;  // stray upper half
  values[5].kind = VALUE_REF;
  values[5].v64 = (INT64_C(0x2000001) << 32) | 12;
  RValue_InitUndefined(&values[6]);
  values[7].kind = VALUE_NULL;
  for (const RValue& v : values) {
    RValue back{};
    bool ok = false;
    Read(Write(&v), &back, &ok);
    ASSERT_TRUE(ok) << RValue_KindName(&v);
    EXPECT_EQ(RValue_Kind(&back), RValue_Kind(&v));
    switch (RValue_Kind(&v)) {
      case VALUE_STRING: EXPECT_STREQ(back.pRefString->text, v.pRefString->text); break;
      case VALUE_INT32:
        EXPECT_EQ(back.v32, -7);
        // The upper half must be zero. Sign-extending -7 would make this shift give -1.
        EXPECT_EQ(back.v64 >> 32, 0);
        break;
      case VALUE_UNDEFINED: case VALUE_NULL: break;
      // The remaining kinds compare all 64 bits of payload, which for the real means its exact bit
      // pattern.
      default: EXPECT_EQ(back.v64, v.v64) << RValue_KindName(&v);
    }
    RValue_Free(&back);
  }
  RValue_Free(&values[2]);
}

TEST(ValueStream, NestedArraysRoundTrip) {
  RValue a{}, b{};
  RValue_InitStringCopy(&a, "a");
  RValue_InitReal(&b, 7);
  RValue inner;
  MakeArray(&inner, {&a, &b});
  RValue outer;
  MakeArray(&outer, {&inner, &b});
  RValue back{};
  bool ok = false;
  Read(Write(&outer), &back, &ok);
  // Asserts are used down to the inner length because the lines after them follow pointers that
  // exist only if the read succeeded.
  ASSERT_TRUE(ok);
  ASSERT_EQ(RValue_Kind(&back), VALUE_ARRAY);
  ASSERT_EQ(back.pRefArray->length, 2);
  RValue* innerBack = &back.pRefArray->items[0];
  ASSERT_EQ(RValue_Kind(innerBack), VALUE_ARRAY);
  ASSERT_EQ(innerBack->pRefArray->length, 2);
  EXPECT_STREQ(innerBack->pRefArray->items[0].pRefString->text, "a");
  EXPECT_EQ(back.pRefArray->items[1].val, 7);
  RValue_Free(&back);
  RValue_Free(&outer);
  RValue_Free(&inner);
  RValue_Free(&a);
}

TEST(ValueStream, ObjectsKeepOnlyTheirKindAndPointersKeepTheirPayload) {
  RValue object;
  Kit_ObjectValue(&object, Kit_NewStruct());
  // Just the kind word 6 is written. Nothing identifies the struct, so it reads back as an object
  // value with a null pointer.
  EXPECT_EQ(Write(&object), (std::vector<uint8_t>{6, 0, 0, 0}));
  RValue back{};
  bool ok = false;
  Read(Write(&object), &back, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(RValue_Kind(&back), static_cast<uint32_t>(VALUE_OBJECT));
  EXPECT_EQ(back.pObj, nullptr);

  // A pointer reads back with its 64 bits and never with the owning flag, which the fresh value
  // is handed set.
  int native = 0;
  RValue pointer{};
  pointer.kind = VALUE_PTR;
  pointer.ptr = &native;
  std::vector<uint8_t> bytes = Write(&pointer);
  // Four bytes of kind and eight of pointer, with no padding at alignment 1.
  EXPECT_EQ(bytes.size(), 12u);
  back.flags = kValueOwnsPointer;
  RValue tail{};
  IBuffer* buffer = IBuffer::FromBytes(bytes.data(), static_cast<int32_t>(bytes.size()), 1);
  ASSERT_TRUE(RValue_ReadFromBuffer(&back, buffer));
  EXPECT_EQ(RValue_Kind(&back), static_cast<uint32_t>(VALUE_PTR));
  EXPECT_EQ(back.ptr, static_cast<void*>(&native));
  EXPECT_EQ(back.flags, 0u);
  EXPECT_EQ(buffer->Remaining(), 0);  // the payload was consumed
  // With nothing left in the buffer, a further read has to fail, because even the kind word is
  // missing.
  EXPECT_FALSE(RValue_ReadFromBuffer(&tail, buffer));
  delete buffer;
}

TEST(ValueStream, ArrayThatContainsItselfIsWrittenOnceThenUndefined) {
  RValue one{};
  RValue_InitReal(&one, 1);
  RValue array;
  MakeArray(&array, {&one});
  // Element 1 holds the array itself: the record refers to its own record.
  Array_SetElement(&array, &one, nullptr, 1);
  // Element 1 was first set to a real so that its slot exists. The kind and record pointer are
  // then written by hand, which takes no reference, so the slot must not be released as an array
  // later.
  RValue* slot = &array.pRefArray->items[1];
  slot->kind = VALUE_ARRAY;
  slot->pRefArray = array.pRefArray;
  std::vector<uint8_t> bytes = Write(&array);
  // The last four bytes are kind 5, undefined, which has no payload. It stands where the array
  // would repeat itself, so the count of 2 still matches the number of records.
  std::vector<uint8_t> expected = {2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 5, 0, 0, 0};
  EXPECT_EQ(bytes, expected);
  slot->kind = VALUE_UNDEFINED;  // untie the cycle before releasing
  RValue_Free(&array);
}

TEST(ValueStream, DamagedOrTruncatedStreamsAreRefused) {
  std::vector<uint8_t> real = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
  std::vector<uint8_t> hugeCount, negativeCount, unknownKind, highBits, unterminated, deepArrays, badElement;
  PushU32(&hugeCount, 2);
  PushU32(&hugeCount, 100000000);  // 1.6 GB of elements, 4 bytes to read them from
  PushU32(&hugeCount, 5);
  // Read as a signed number, this count is -1.
  PushU32(&negativeCount, 2);
  PushU32(&negativeCount, 0xFFFFFFFF);
  PushU32(&unknownKind, 16);
  // The lowest byte alone would name a string. The whole word has to match a kind, so the extra
  // high bit gets it refused.
  PushU32(&highBits, 0x01000001);
  PushU32(&unterminated, 1);
  PushBytes(&unterminated, "abc", 3);
  // The loop includes the limit itself, so it nests one array more than allowed, each with a count
  // of 1. The undefined added afterwards completes the innermost one, which leaves the depth as
  // the only reason to refuse.
  for (int i = 0; i <= kValueStreamMaxDepth; ++i) {
    PushU32(&deepArrays, 2);
    PushU32(&deepArrays, 1);
  }
  PushU32(&deepArrays, 5);
  // An array whose first element is a good string and whose second is cut short.
  PushU32(&badElement, 2);
  PushU32(&badElement, 2);
  PushU32(&badElement, 1);
  PushBytes(&badElement, "ok", 3);
  // The second element announces a real but has 3 of its 8 payload bytes. The string before it was
  // read correctly, and the result must still be undefined rather than a half-filled array.
  PushU32(&badElement, 0);
  // The length is passed explicitly because the bytes are zeros, which strlen would count as no
  // text.
  PushBytes(&badElement, "\0\0\0", 3);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"kind cut short", {0, 0}},
      {"real cut short", std::vector<uint8_t>(real.begin(), real.end() - 1)},
      {"count beyond the remaining bytes", hugeCount},
      {"negative count", negativeCount},
      {"count missing", {2, 0, 0, 0}},
      {"kind that does not exist", unknownKind},
      {"kind word with high bits", highBits},
      {"text without its end", unterminated},
      {"arrays nested past the limit", deepArrays},
      {"element cut short", badElement},
  };
  for (const Case& c : cases) {
    RValue back{};
    // Starts as true, so a false must come from the read. The zeroed value starts as kind 0, a
    // real, so the undefined result must also have been written by the read.
    bool ok = true;
    Read(c.bytes, &back, &ok);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(RValue_Kind(&back), static_cast<uint32_t>(VALUE_UNDEFINED)) << c.what;
  }
}

TEST(ValueStream, ArrayWithoutRecordKeepsTheStreamInStep) {
  RValue noRecord{};
  // The kind says array while the record pointer is null. The writer must still put out a count of
  // 0, because otherwise the reader would take the kind word of the next value as the count and
  // misread everything after it.
  noRecord.kind = VALUE_ARRAY;
  RValue after{};
  RValue_InitReal(&after, 9);
  IBuffer buffer(0, eBuffer_Grow, 1);
  RValue_WriteToBuffer(&noRecord, &buffer);
  RValue_WriteToBuffer(&after, &buffer);
  // Goes back to the start, because both reads use the buffer that was just written.
  buffer.Seek(0, 0);
  RValue first{}, second{};
  ASSERT_TRUE(RValue_ReadFromBuffer(&first, &buffer));
  ASSERT_EQ(RValue_Kind(&first), static_cast<uint32_t>(VALUE_ARRAY));
  EXPECT_EQ(first.pRefArray->length, 0);
  ASSERT_TRUE(RValue_ReadFromBuffer(&second, &buffer));
  EXPECT_EQ(second.val, 9);
  RValue_Free(&first);
}

TEST(ValueStream, UnsetAndEmptyArraysAreAccepted) {
  RValue back{};
  bool ok = false;
  // These bytes are the kind word 0x00FFFFFF, which is VALUE_UNSET, with no payload.
  Read({0xFF, 0xFF, 0xFF, 0x00}, &back, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(RValue_Kind(&back), static_cast<uint32_t>(VALUE_UNSET));
  // A count of 0 still gives an array with a record, so its length can be read. The unset value
  // left in back holds nothing that needs freeing first.
  Read({2, 0, 0, 0, 0, 0, 0, 0}, &back, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(RValue_Kind(&back), static_cast<uint32_t>(VALUE_ARRAY));
  EXPECT_EQ(back.pRefArray->length, 0);
  RValue_Free(&back);
}

}  // namespace

// The buffer built-ins through the registry, as compiled scripts call them: creation and the
// table, typed writes and reads, digests, base64 and compression, copies and their reports.
#include <algorithm>
#include <memory>

#include "BuffersTestKit.h"
#include "Files/Support/Support_Digest.h"
#include "Platform/MemoryManager.h"

namespace buffers_test {
namespace {

// Alignments 0 and 1025 and a negative size are refused with -1 before a slot is taken, which is
// why the first good buffer still gets index 0.
TEST_F(BufferBuiltinsTest, CreateChecksItsArgumentsAndReusesTheLowestSlot) {
  BuiltinCall bad;
  EXPECT_EQ(Number(bad.Real(16).Real(eBuffer_Grow).Real(0).RunByName("buffer_create")), -1);
  EXPECT_EQ(LastReport(), "buffer_create: Illegal alignment size 0");
  BuiltinCall tooWide;
  EXPECT_EQ(Number(tooWide.Real(16).Real(eBuffer_Grow).Real(1025).RunByName("buffer_create")), -1);
  BuiltinCall negative;
  EXPECT_EQ(Number(negative.Real(-1).Real(eBuffer_Grow).Real(1).RunByName("buffer_create")), -1);
  EXPECT_EQ(LastReport(), "buffer_create: Illegal size -1");

  EXPECT_EQ(Create(16, eBuffer_Grow, 1024), 0);
  // A grow buffer accepts the alignment of 1024 but keeps 1.
  EXPECT_EQ(GetBuffer(0)->alignment, 1);
  EXPECT_EQ(Create(16, eBuffer_Fixed, 1), 1);
  BuiltinCall del;
  del.Ref(kRefTypeBuffer, 0).RunByName("buffer_delete");
  EXPECT_EQ(Create(16, eBuffer_Fixed, 1), 0);
  // With slots 0 and 1 in use, these 31 bring the total to 33, one more than the 32 entries the
  // table starts with, and it doubles.
  for (int i = 2; i < 33; ++i) Create(1, eBuffer_Fixed, 1);
  EXPECT_EQ(g_BufferTableLength, 64);
}

TEST_F(BufferBuiltinsTest, FreedSlotsBelowLiveBuffersAreTakenLowestFirst) {
  for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(Create(8, eBuffer_Fixed, 1), i);
  // Freed as 3, 1 and then 4, so neither the first nor the last slot freed is the lowest one, and
  // taking the lowest can't be confused with reusing a recent one.
  for (int32_t index : {3, 1}) {
    BuiltinCall del;
    del.Ref(kRefTypeBuffer, index).RunByName("buffer_delete");
  }
  FreeBuffer(4);
  EXPECT_EQ(Create(8, eBuffer_Fixed, 1), 1);
  EXPECT_EQ(Create(8, eBuffer_Fixed, 1), 3);
  EXPECT_EQ(Create(8, eBuffer_Fixed, 1), 4);
  // With the gaps filled, the next buffer goes after the highest live one.
  EXPECT_EQ(Create(8, eBuffer_Fixed, 1), 5);
}

// The lowest free slot is the next buffer's, so the answer must not name it; and the report, also
// when thrown into the script, leaves that slot free.
TEST_F(BufferBuiltinsTest, UnknownTypeIsReportedAndAnswersNoBuffer) {
  for (bool thrown : {false, true}) {
    SCOPED_TRACE(thrown ? "thrown" : "shown");
    // With throwing enabled the report leaves RunByName as an exception, so the check inside the
    // try runs only in the first pass; caught tells the two ways apart.
    Error_SetThrowEnabled(thrown);
    bool caught = false;
    BuiltinCall call;
    try {
      EXPECT_EQ(RefIndex(call.Real(16).Real(7).Real(1).RunByName("buffer_create")), -1);
    } catch (...) {
      caught = true;
    }
    // Throwing is switched off before the checks so that the calls after this point report in the
    // ordinary way again.
    Error_SetThrowEnabled(false);
    EXPECT_EQ(caught, thrown);
    EXPECT_EQ(LastReport(),
              "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer");
    // Slot 0 is free again in both passes; releasing it gives the second pass the same starting
    // point.
    EXPECT_EQ(Create(4, eBuffer_Fixed, 1), 0);
    FreeBuffer(0);
  }
  // The -1 handle handed back for a failed creation must not be taken for a live buffer.
  BuiltinCall exists;
  EXPECT_FALSE(RValue_TruthOf(&exists.Ref(kRefTypeBuffer, -1).RunByName("buffer_exists")));
}

// Each allocation of a buffer_create refused in turn, the table's growth among them: no slot stays
// taken (the next buffer has the one the refused one would have had) and nothing is left over.
TEST_F(BufferBuiltinsTest, RefusedCreateLeavesNoSlotTaken) {
  // Filling all 32 entries first means that the next creation needs a larger table.
  for (int32_t i = 0; i < 32; ++i) ASSERT_EQ(Create(1, eBuffer_Fixed, 1), i);
  ASSERT_EQ(g_BufferTableLength, 32);
  bool refused = true;
  // The loop lets one more allocation through on each pass. If a creation makes k allocations,
  // passes 0 to k - 1 each meet a refusal, and pass k completes with the refusal still pending,
  // which ends the loop without the test having to know k.
  for (int64_t allowed = 0; refused; ++allowed) {
    SCOPED_TRACE(allowed);
    BuiltinCall call;
    MemoryManager_RefuseOnThisThreadAfter(allowed);
    try {
      call.Real(16).Real(eBuffer_Grow).Real(1).RunByName("buffer_create");
    } catch (...) {
    }
    // This has to be read before the next line disarms the refusal, which also keeps the check
    // below from running out of memory.
    refused = !MemoryManager_RefusalPending();
    MemoryManager_RefuseOnThisThreadAfter(-1);
    // A buffer whose bytes alone were refused is still made; it is not what this looks at.
    if (RValue_Kind(&call.result) == VALUE_REF) FreeBuffer(RefValue_IndexOf(call.result.v64));
    // An unrestricted creation shows which slot is free: 32 if the refused call gave its slot
    // back, a higher one if it did not. Freeing it again keeps 32 as the expected answer for every
    // pass.
    const int32_t next = Create(16, eBuffer_Grow, 1);
    EXPECT_EQ(next, 32);
    FreeBuffer(next);
  }
}

// Alignment 4 moves the second write from offset 1 to 4, so the position ends at 8. The reads must
// skip the same three bytes to find the value again.
TEST_F(BufferBuiltinsTest, WriteReadAndTellThroughTheRegistry) {
  const int32_t b = Create(0, eBuffer_Grow, 4);
  EXPECT_EQ(Write(b, eBuffer_U8, 9), 0);
  EXPECT_EQ(Write(b, eBuffer_U32, 123456), 0);
  BuiltinCall tell;
  EXPECT_EQ(Number(tell.Ref(kRefTypeBuffer, b).RunByName("buffer_tell")), 8);
  BuiltinCall seek;
  seek.Ref(kRefTypeBuffer, b).Real(0).Real(0).RunByName("buffer_seek");
  BuiltinCall r1;
  EXPECT_EQ(Number(r1.Ref(kRefTypeBuffer, b).Real(eBuffer_U8).RunByName("buffer_read")), 9);
  BuiltinCall r2;
  EXPECT_EQ(Number(r2.Ref(kRefTypeBuffer, b).Real(eBuffer_U32).RunByName("buffer_read")), 123456);

  const int32_t f16 = Create(0, eBuffer_Grow, 1);
  Write(f16, eBuffer_F16, 1);
  // The largest finite half float is 65504. 65520 lies halfway to the next step and rounds up to
  // infinity, 0x7C00, stored low byte first like the 0x3C00 of 1.
  Write(f16, eBuffer_F16, 65520);
  EXPECT_EQ(Bytes(GetBuffer(f16), 0, 4), (std::vector<uint8_t>{0x00, 0x3C, 0x00, 0x7C}));
}

// Both buffers are positioned at their end and both reads answer 0; the difference is only in the
// report.
TEST_F(BufferBuiltinsTest, ReadingPastTheEndReportsExceptOnAFastBuffer) {
  const int32_t fixed = Create(1, eBuffer_Fixed, 1);
  const int32_t fast = Create(1, eBuffer_Fast, 1);
  BuiltinCall seek1;
  seek1.Ref(kRefTypeBuffer, fixed).Real(0).Real(1).RunByName("buffer_seek");
  BuiltinCall read;
  EXPECT_EQ(Number(read.Ref(kRefTypeBuffer, fixed).Real(eBuffer_U8).RunByName("buffer_read")), 0);
  EXPECT_EQ(LastReport(), "Attempting to read from outside the buffer, returning 0");
  // The fast buffer's silence is checked through the same last message, so the one from the fixed
  // buffer has to go first.
  Error_ClearLast();
  BuiltinCall seek2;
  seek2.Ref(kRefTypeBuffer, fast).Real(0).Real(1).RunByName("buffer_seek");
  BuiltinCall quiet;
  EXPECT_EQ(Number(quiet.Ref(kRefTypeBuffer, fast).Real(eBuffer_U8).RunByName("buffer_read")), 0);
  EXPECT_EQ(LastReport(), "");
}

// The CRC exceeds the signed 32-bit range and must come back as a positive number. A size of 0
// means an empty range, not the rest of the buffer, so MD5 and SHA-1 answer their digests of no
// bytes.
TEST_F(BufferBuiltinsTest, DigestsOfARange) {
  const int32_t b = Create(0, eBuffer_Grow, 1);
  WriteText(b, "abc");
  BuiltinCall crc;
  EXPECT_EQ(Number(crc.Ref(kRefTypeBuffer, b).Real(0).Real(3).RunByName("buffer_crc32")), 3403398717.0);
  BuiltinCall md5;
  EXPECT_EQ(ResultText(md5.Ref(kRefTypeBuffer, b).Real(0).Real(0).RunByName("buffer_md5")),
            "d41d8cd98f00b204e9800998ecf8427e");
  BuiltinCall sha1;
  EXPECT_EQ(ResultText(sha1.Ref(kRefTypeBuffer, b).Real(0).Real(0).RunByName("buffer_sha1")),
            "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  BuiltinCall sha1abc;
  EXPECT_EQ(ResultText(sha1abc.Ref(kRefTypeBuffer, b).Real(0).Real(3).RunByName("buffer_sha1")),
            "a9993e364706816aba3e25717850c26c9cd0d89d");

  // On a wrap buffer the range continues at 0: bytes 6, 7, 0, 1.
  const int32_t w = Create(8, eBuffer_Wrap, 1);
  memcpy(GetBuffer(w)->data, "cdxxxxab", 8);
  BuiltinCall wrapped;
  EXPECT_EQ(Number(wrapped.Ref(kRefTypeBuffer, w).Real(6).Real(4).RunByName("buffer_crc32")),
            static_cast<double>(CalcCRC32String("abcd")));
}

TEST_F(BufferBuiltinsTest, CompressThenDecompressGivesTheBytesBack) {
  const int32_t b = Create(0, eBuffer_Grow, 1);
  for (int i = 0; i < 300; ++i) Write(b, eBuffer_U8, i % 7);
  BuiltinCall compress;
  // A size of -1 takes everything used from the offset on.
  const int32_t packed = RefIndex(compress.Ref(kRefTypeBuffer, b).Real(0).Real(-1).RunByName("buffer_compress"));
  ASSERT_GE(packed, 0);
  EXPECT_LT(GetBuffer(packed)->used, 300);
  BuiltinCall decompress;
  const int32_t unpacked = RefIndex(decompress.Ref(kRefTypeBuffer, packed).RunByName("buffer_decompress"));
  ASSERT_GE(unpacked, 0);
  ASSERT_EQ(GetBuffer(unpacked)->used, 300);
  EXPECT_EQ(Bytes(GetBuffer(unpacked), 0, 300), Bytes(GetBuffer(b), 0, 300));

  const int32_t fast = Create(300, eBuffer_Fast, 1);
  memcpy(GetBuffer(fast)->data, GetBuffer(b)->data, 300);
  // The bytes were copied past the write functions, so the used size is set by hand; it is what a
  // size of -1 goes by.
  GetBuffer(fast)->used = 300;
  BuiltinCall fastCompress;
  const int32_t fastPacked = RefIndex(fastCompress.Ref(kRefTypeBuffer, fast).Real(0).Real(-1).RunByName("buffer_compress"));
  // The compressed buffer takes over the type of its source.
  EXPECT_EQ(GetBuffer(fastPacked)->type, eBuffer_Fast);
}

// The first letter of the text, 0x70, has 0 in its low four bits where a zlib header has 8 for
// deflate, so inflating fails at the header.
TEST_F(BufferBuiltinsTest, DecompressingForeignBytesAnswersNoBuffer) {
  const int32_t b = Create(0, eBuffer_Grow, 1);
  WriteText(b, "plainly not a zlib stream");
  BuiltinCall call;
  EXPECT_EQ(RefIndex(call.Ref(kRefTypeBuffer, b).RunByName("buffer_decompress")), -1);
  // A stream cut short ends in an error, not a wait for more input.
  BuiltinCall compress;
  for (int i = 0; i < 100; ++i) Write(b, eBuffer_U8, i);
  const int32_t packed = RefIndex(compress.Ref(kRefTypeBuffer, b).Real(0).Real(-1).RunByName("buffer_compress"));
  // A zlib stream ends in a 4-byte checksum. Without it the data can inflate completely, yet the
  // end of the stream is not reached, and that must count as failure.
  GetBuffer(packed)->used -= 4;
  BuiltinCall cut;
  EXPECT_EQ(RefIndex(cut.Ref(kRefTypeBuffer, packed).RunByName("buffer_decompress")), -1);
}

// Bytes that deflate about a hundredfold yet show any slice put in the wrong place: a 251-byte
// cycle (no power of two divides it) with the offset written every 4096 bytes.
std::vector<uint8_t> MarkedCycle(int32_t n) {
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 251);
  for (int32_t at = 0; at + 4 <= n; at += 4096) memcpy(&bytes[static_cast<size_t>(at)], &at, 4);
  return bytes;
}

// Compress hands its block to the caller. FromBytes makes its own copy, which is why the packed
// block can be freed while the result lives on.
std::unique_ptr<IBuffer> Deflated(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<IBuffer> plain(IBuffer::FromBytes(bytes.data(), static_cast<int32_t>(bytes.size()), 1));
  int32_t packedLength = 0;
  uint8_t* packed = plain->Compress(0, -1, &packedLength);
  // A fatal assertion is not possible in a function that returns a value, so this one only records
  // the failure.
  EXPECT_NE(packed, nullptr);
  std::unique_ptr<IBuffer> result(IBuffer::FromBytes(packed, packedLength, 1));
  MemoryManager_Free(packed);
  return result;
}

// The inflated block grows many times over for these; every byte must land where it belongs, and
// the block handed back (which a buffer keeps for its life) holds the result and no more.
TEST_F(BufferBuiltinsTest, DecompressOfStreamsThatOutgrowTheFirstBlock) {
  // The sizes are the first block exactly, one byte more, a few blocks with an odd remainder, and
  // two of a megabyte and above that need repeated growth.
  for (int32_t n : {8192, 8193, 3 * 8192 + 17, (1 << 20) + 1000, 5 << 20}) {
    SCOPED_TRACE(n);
    const std::vector<uint8_t> bytes = MarkedCycle(n);
    std::unique_ptr<IBuffer> packed = Deflated(bytes);
    // This makes sure the data really shrinks by more than sixteen times; otherwise the output
    // might not outgrow a block sized from the input.
    ASSERT_LT(packed->used, n / 16);
    int32_t length = -1;
    uint8_t* out = packed->Decompress(&length);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(length, n);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out));
    // Up to 8192 bytes the first block may be larger than the result, so the exact size is
    // required only of outputs that made it grow.
    if (n > 8192) {
      EXPECT_EQ(MemoryManager_UsableSize(out), static_cast<size_t>(n));
    }
    MemoryManager_Free(out);

    // Cut short after the output has grown: no result, and the grown block is not leaked.
    packed->used -= 4;
    // Set to -1 so that the 0 expected below has to come from the failing call.
    length = -1;
    EXPECT_EQ(packed->Decompress(&length), nullptr);
    EXPECT_EQ(length, 0);
  }
}

TEST_F(BufferBuiltinsTest, Base64RoundTripThroughNewAndExistingBuffers) {
  const int32_t b = Create(0, eBuffer_Grow, 1);
  WriteText(b, "hello");
  BuiltinCall encode;
  EXPECT_EQ(ResultText(encode.Ref(kRefTypeBuffer, b).Real(0).Real(-1).RunByName("buffer_base64_encode")), "aGVsbG8=");
  BuiltinCall decode;
  const int32_t d = RefIndex(decode.Text("aGVsbG8=").RunByName("buffer_base64_decode"));
  ASSERT_GE(d, 0);
  // The new buffer is made to fit: eight characters with one padding sign decode to 5 bytes.
  EXPECT_EQ(GetBuffer(d)->size, 5);
  EXPECT_EQ(memcmp(GetBuffer(d)->data, "hello", 5), 0);
  BuiltinCall nothing;
  // Text that decodes to no bytes gives no buffer instead of an empty one.
  EXPECT_EQ(RefIndex(nothing.Text("").RunByName("buffer_base64_decode")), -1);
}

TEST_F(BufferBuiltinsTest, CopiesReportBadHandlesAndStopAtAFixedEnd) {
  const int32_t a = Create(8, eBuffer_Fixed, 1);
  const int32_t b = Create(8, eBuffer_Fixed, 1);
  BuiltinCall same;
  // Source and destination are compared before copying, even though these ranges would merely copy
  // bytes onto themselves.
  same.Ref(kRefTypeBuffer, a).Real(0).Real(4).Ref(kRefTypeBuffer, a).Real(0).RunByName("buffer_copy");
  EXPECT_EQ(LastReport(), "Source and Destination buffers can't be the same");
  BuiltinCall missing;
  missing.Real(a).Real(0).Real(4).Real(1).Real(1).Real(9).Real(0).Real(1).RunByName("buffer_copy_stride");
  EXPECT_EQ(LastReport(), "Illegal Destination Buffer Index 9");

  for (int i = 0; i < 8; ++i) GetBuffer(a)->data[i] = static_cast<uint8_t>(10 + i);
  // Items of 3 bytes every 3 bytes: the third item runs past the 8-byte source and ends it.
  BuiltinCall stride;
  // The arguments are source, offset, item size, source stride and count, then destination, offset
  // and destination stride. The third item starts at 6 and contributes bytes 6 and 7, so the
  // destination's used size is 8, not 9. Handles may also be plain numbers, as here.
  stride.Real(a).Real(0).Real(3).Real(3).Real(3).Real(b).Real(0).Real(3).RunByName("buffer_copy_stride");
  EXPECT_EQ(Bytes(GetBuffer(b), 0, 8), (std::vector<uint8_t>{10, 11, 12, 13, 14, 15, 16, 17}));
  EXPECT_EQ(GetBuffer(b)->used, 8);
}

TEST_F(BufferBuiltinsTest, UsedSizeNeverShrinksAndDeleteWaitsForLoads) {
  const int32_t b = Create(100, eBuffer_Fixed, 1);
  BuiltinCall set500;
  // A request beyond the buffer is held to its size of 100, and the later request for 0 leaves
  // that value in place.
  set500.Ref(kRefTypeBuffer, b).Real(500).RunByName("buffer_set_used_size");
  EXPECT_EQ(GetBuffer(b)->used, 100);
  BuiltinCall set0;
  set0.Ref(kRefTypeBuffer, b).Real(0).RunByName("buffer_set_used_size");
  EXPECT_EQ(GetBuffer(b)->used, 100);

  // The count is set directly to stand for a load in progress. Deletion then reports how many hold
  // the buffer and leaves it in the table.
  GetBuffer(b)->refCount = 1;
  BuiltinCall del;
  del.Ref(kRefTypeBuffer, b).RunByName("buffer_delete");
  EXPECT_EQ(LastReport(), "Cannot delete buffer, it's in use by 1 others");
  EXPECT_NE(GetBuffer(b), nullptr);
  // Cleared again so that nothing counts as holding the buffer once the test ends.
  GetBuffer(b)->refCount = 0;
}

TEST_F(BufferBuiltinsTest, SurfacesAndVertexBuffersDoNotExistYet) {
  const int32_t b = Create(8, eBuffer_Fixed, 1);
  BuiltinCall get;
  get.Ref(kRefTypeBuffer, b).Ref(kRefTypeSurface, 3).Real(0).RunByName("buffer_get_surface");
  EXPECT_EQ(LastReport(), "surface does not exist 3");
  BuiltinCall vertex;
  // Both calls report the absent object, and the one that would create a buffer also answers -1 so
  // that the script gets no usable handle.
  EXPECT_EQ(RefIndex(vertex.Real(0).Real(eBuffer_Fixed).Real(1).RunByName("buffer_create_from_vertex_buffer")), -1);
  EXPECT_EQ(LastReport(), "buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist.");
}

}  // namespace
}  // namespace buffers_test

namespace buffers_test {
namespace {

// Each query is asked four ways: by reference, by plain number, by a number with no buffer behind
// it, and by a surface reference whose index matches the live buffer. The last must fail on its
// type, since the index alone would find a buffer.
TEST_F(BufferBuiltinsTest, QueriesOfABadHandleAnswerTheirDefaultQuietly) {
  const int32_t b = Create(16, eBuffer_Wrap, 8);
  struct Case {
    const char* name;
    double live;
    double bad;
  };
  const Case cases[] = {{"buffer_get_type", eBuffer_Wrap, -1}, {"buffer_get_alignment", 8, -1}, {"buffer_exists", 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltinCall live;
    EXPECT_EQ(Number(live.Ref(kRefTypeBuffer, b).RunByName(c.name)), c.live);
    BuiltinCall byNumber;
    EXPECT_EQ(Number(byNumber.Real(b).RunByName(c.name)), c.live);
    BuiltinCall bad;
    EXPECT_EQ(Number(bad.Real(40).RunByName(c.name)), c.bad);
    BuiltinCall otherType;
    EXPECT_EQ(Number(otherType.Ref(kRefTypeSurface, b).RunByName(c.name)), c.bad);
  }
  // None of the queries in the loop may leave a report, while buffer_get_size answers -1 and does
  // report.
  EXPECT_EQ(LastReport(), "");
  BuiltinCall size;
  EXPECT_EQ(Number(size.Real(40).RunByName("buffer_get_size")), -1);
  EXPECT_NE(LastReport(), "");
}

TEST_F(BufferBuiltinsTest, WriteOfUndefinedIsReportedAndWrittenAnyway) {
  const int32_t b = Create(0, eBuffer_Grow, 1);
  BuiltinCall call;
  // The complaint may be printed to either output, so both are captured before the call and
  // searched together.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(Number(call.Ref(kRefTypeBuffer, b).Real(eBuffer_U8).Undefined().RunByName("buffer_write")), 0);
  const std::string shown = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_NE(shown.find("buffer_write: argument 3 incorrect type (undefined) expecting a Number (QnGR)"), std::string::npos);
  // One byte was used, so the write went ahead after the complaint and still answered 0.
  EXPECT_EQ(GetBuffer(b)->used, 1);
}

TEST_F(BufferBuiltinsTest, PokePeekAndFillWorkAtAbsoluteOffsets) {
  const int32_t b = Create(8, eBuffer_Fixed, 4);
  BuiltinCall fill;
  // A size of -1 fills to the end. With alignment 4 the two-byte elements land at 0 and 4, each
  // followed by two bytes of zero padding.
  fill.Ref(kRefTypeBuffer, b).Real(0).Real(eBuffer_U16).Real(0x0101).Real(-1).RunByName("buffer_fill");
  EXPECT_EQ(Bytes(GetBuffer(b), 0, 8), (std::vector<uint8_t>{1, 1, 0, 0, 1, 1, 0, 0}));
  BuiltinCall poke;
  // Offset 2 is not a multiple of the alignment, and poke and peek use it as given; rounding
  // belongs to the sequential writes and to fill.
  poke.Ref(kRefTypeBuffer, b).Real(2).Real(eBuffer_S16).Real(-2).RunByName("buffer_poke");
  BuiltinCall peek;
  EXPECT_EQ(Number(peek.Ref(kRefTypeBuffer, b).Real(2).Real(eBuffer_S16).RunByName("buffer_peek")), -2);
  BuiltinCall outside;
  // Two bytes from offset 7 would need byte 8 of an 8-byte buffer, so the answer is undefined,
  // which a script can tell from a stored 0.
  EXPECT_EQ(RValue_Kind(&outside.Ref(kRefTypeBuffer, b).Real(7).Real(eBuffer_S16).RunByName("buffer_peek")),
            VALUE_UNDEFINED);
  // Fill, poke and peek leave the position where it was, so they can be mixed with sequential
  // reads and writes.
  EXPECT_EQ(GetBuffer(b)->position, 0);
  BuiltinCall sizeOf;
  EXPECT_EQ(Number(sizeOf.Real(eBuffer_F64).RunByName("buffer_sizeof")), 8);
}

}  // namespace
}  // namespace buffers_test

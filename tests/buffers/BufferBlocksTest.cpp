// Block copies, fills and counted block writes of byte buffers, and the digests and base64
// helpers beneath the range operations.
#include "BuffersTestKit.h"
#include "Files/Support/Support_Base64.h"
#include "Files/Support/Support_Digest.h"

namespace buffers_test {
namespace {

const uint8_t kBlocksTen[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// The result is the offset after the last byte written, or -1 when nothing can be copied. Ten
// bytes from offset 6 of an 8-byte wrap buffer put 0 and 1 at the end, 2 to 7 at the start, then 8
// and 9 over the first two, and the offset comes back to 0.
TEST(BufferBlocks, CopyMemoryFollowsTheDestinationsEndRule) {
  Buffer_Standard wrap(8, eBuffer_Wrap, 1);
  EXPECT_EQ(IBuffer_CopyMemory(&wrap, kBlocksTen, 10, 0, 10, 6, false, true, false), 0);
  EXPECT_EQ(Bytes(&wrap, 0, 8), (std::vector<uint8_t>{2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(wrap.used, 8);

  Buffer_Standard fixed(8, eBuffer_Fixed, 1);
  // Without wrapping or growing the copy is cut at the end: two of the ten bytes fit at offsets 6
  // and 7.
  EXPECT_EQ(IBuffer_CopyMemory(&fixed, kBlocksTen, 10, 0, 10, 6, false, false, false), 8);
  EXPECT_EQ(Bytes(&fixed, 6, 2), (std::vector<uint8_t>{0, 1}));

  Buffer_Standard grow(4, eBuffer_Grow, 1);
  // Growing takes the size to exactly what the copy needs, 6 + 10 = 16.
  EXPECT_EQ(IBuffer_CopyMemory(&grow, kBlocksTen, 10, 0, 10, 6, true, false, false), 16);
  EXPECT_EQ(grow.size, 16);

  // A source offset at the source's end, or a destination offset at a fixed buffer's end, leaves
  // no room for even one byte and is refused.
  EXPECT_EQ(IBuffer_CopyMemory(&fixed, kBlocksTen, 10, 10, 1, 0, false, false, false), -1);
  EXPECT_EQ(IBuffer_CopyMemory(&fixed, kBlocksTen, 10, 0, 1, 8, false, false, false), -1);
}

TEST(BufferBlocks, FillPlacesElementsAtAlignedOffsetsWithZeroPadding) {
  Buffer_Standard b(10, eBuffer_Fixed, 4);
  // The 0xEE background tells bytes that Fill left alone from those it padded with zero.
  memset(b.data, 0xEE, 10);
  RValue v;
  RValue_InitReal(&v, 0x0201);
  v.flags = 0;
  // The range covers bytes 1 to 9. With alignment 4 the first element moves from offset 1 up to 4
  // and the next from 6 up to 8; the skipped bytes become zero, while byte 0 lies before the range
  // and keeps its value.
  b.Fill(1, 9, eBuffer_U16, &v, -1, true);
  EXPECT_EQ(Bytes(&b, 0, 10), (std::vector<uint8_t>{0xEE, 0, 0, 0, 1, 2, 0, 0, 1, 2}));
  EXPECT_EQ(b.used, 10);
}

TEST(BufferBlocks, CountedBlockWritesAndReadsStayInsideTheBuffer) {
  Buffer_Standard grow(0, eBuffer_Grow, 1);
  const uint32_t words[3] = {1, 2, 3};
  // The count is in elements, the answer in bytes: 3 words of 4 bytes.
  EXPECT_EQ(grow.WriteData(words, 3, 4), 12);
  EXPECT_EQ(grow.size, 12);
  EXPECT_EQ(grow.position, 12);

  Buffer_Standard fixed(10, eBuffer_Fixed, 1);
  fixed.Seek(0, 6);
  uint8_t out[8] = {};
  // Four bytes lie between position 6 and the size of 10. Reading is bounded by the size, although
  // nothing was written here, whereas Copy below is bounded by the used bytes.
  EXPECT_EQ(fixed.ReadData(out, 8, 1), 4);
  EXPECT_EQ(fixed.position, 10);

  Buffer_Standard source(10, eBuffer_Fixed, 1);
  Buffer_Standard dest(10, eBuffer_Fixed, 1);
  source.Copy(0, 10, &dest, 0, true);  // nothing used: nothing copied
  EXPECT_EQ(dest.used, 0);
}

// The 56-byte text matters for padding: with the marker byte and the 8-byte length it no longer
// fits one 64-byte block, so both digests must add a second.
TEST(Digests, PublishedVectorsAndTheEnginesCrcConvention) {
  struct Case {
    const char* text;
    const char* md5;
    const char* sha1;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.text);
    MD5Context md5;
    MD5Init(&md5);
    MD5Update(&md5, bytes, strlen(c.text));
    MD5Final(&md5);
    // Sized for the 40 digits of SHA-1 and a terminator; the 32 digits of MD5 use the same array
    // first.
    char hex[41] = {};
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", md5.digest[i]);
    EXPECT_STREQ(hex, c.md5);
    SHA1Context sha;
    SHA1Init(&sha);
    SHA1Update(&sha, bytes, strlen(c.text));
    EXPECT_EQ(SHA1Final(&sha), 1);
    for (int i = 0; i < 5; ++i) snprintf(hex + 8 * i, 9, "%08x", sha.state[i]);
    EXPECT_STREQ(hex, c.sha1);
  }
  // The CRC is returned without the usual final inversion, so "abc" gives the complement of the
  // common CRC-32 value, and empty or null input gives the starting value with all bits set.
  EXPECT_EQ(CalcCRC32(reinterpret_cast<const uint8_t*>("abc"), 3), 3403398717u);
  EXPECT_EQ(CalcCRC32(reinterpret_cast<const uint8_t*>(""), 0), 4294967295u);
  EXPECT_EQ(CalcCRC32String(nullptr), 4294967295u);
  EXPECT_EQ(CalcCRC32String(""), 4294967295u);
}

TEST(Digests, ManyPiecesHashAsOneRun) {
  std::string million(1000, 'a');
  MD5Context whole;
  MD5Init(&whole);
  MD5Update(&whole, reinterpret_cast<const uint8_t*>(million.data()), million.size());
  MD5Final(&whole);
  MD5Context pieces;
  MD5Init(&pieces);
  // Pieces of 7 bytes do not line up with the 64-byte blocks: the piece at 63 supplies the last
  // byte of one block and six of the next. The final piece has 6 bytes.
  for (size_t i = 0; i < million.size(); i += 7)
    MD5Update(&pieces, reinterpret_cast<const uint8_t*>(million.data()) + i, std::min<size_t>(7, million.size() - i));
  MD5Final(&pieces);
  EXPECT_EQ(memcmp(whole.digest, pieces.digest, 16), 0);
  SHA1Context done;
  SHA1Init(&done);
  SHA1Final(&done);
  SHA1Update(&done, reinterpret_cast<const uint8_t*>("x"), 1);
  EXPECT_EQ(SHA1Final(&done), 0);  // hashing after the digest corrupts the context
}

// Decoding keeps what came before a character outside the alphabet, so the space in the fourth
// call leaves the 3 bytes of the first group. Missing padding is accepted: six characters without
// it stand for 4 bytes.
TEST(Base64, EncodesPadsAndDecodesToTheFirstForeignCharacter) {
  char out[16];
  Base64Encode(reinterpret_cast<const uint8_t*>("ab"), 2, out, sizeof out);
  EXPECT_STREQ(out, "YWI=");
  Base64Encode(nullptr, 0, out, sizeof out);
  EXPECT_STREQ(out, "");
  Base64Encode(reinterpret_cast<const uint8_t*>("abcdef"), 6, out, 4);  // too small: reported
  EXPECT_NE(Error_LastMessage().find("error too small a buffer passed in to base64_encode, encoded size 8, buffer size 4"),
            std::string::npos);
  Error_ClearLast();

  uint8_t bytes[8] = {};
  EXPECT_EQ(Base64Decode("YWI=", bytes, sizeof bytes, false), 2);
  EXPECT_EQ(Base64DecodedLength("YWI="), 2);
  EXPECT_EQ(Base64Decode("YWJj ZGVm", bytes, sizeof bytes, false), 3);
  EXPECT_EQ(Base64DecodedLength(""), 0);
  EXPECT_EQ(Base64DecodedLength("YWJjZG"), 4);

  // The last argument asks for a terminating zero within the given size. The 0xFF filling proves
  // that the zero was written and was not there before.
  uint8_t exact[2] = {0xFF, 0xFF};
  EXPECT_EQ(Base64Decode("YWI", exact, 2, true), 1);  // the partial group leaves the last byte free
  EXPECT_EQ(exact[1], 0);
  uint8_t room[3] = {0xFF, 0xFF, 0xFF};
  EXPECT_EQ(Base64Decode("YWI", room, 3, true), 2);
  EXPECT_EQ(room[2], 0);
}

}  // namespace
}  // namespace buffers_test

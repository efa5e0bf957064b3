// Animation curves as scripts and the game file see them: evaluation of linear, Bezier and
// Catmull-Rom channels, change tracking through the struct properties, the curve table and the
// animcurve_* built-ins, and the ACRV chunk with its checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "Files/Code/Code_Error.h"
#include "Files/Run/GameFile.h"
#include "Files/Sequence/AnimCurve.h"
#include "sequences/SequenceTestKit.h"

namespace {

using seq_test::Call;

// Each test starts and ends with an empty curve table and no last error, so slot numbers and
// messages can be compared exactly. Console output goes to debug_, which lets a test tell a notice
// from a script error.
class AnimCurves : public ::testing::Test {
 protected:
  void SetUp() override {
    seq_test::EnsureBuiltins();
    // Emptied before the test as well as after it, because curves left by other tests in the
    // binary would shift the indices that the table tests expect.
    AnimCurve_Shutdown();
    Error_ClearLast();
    saved_ = g_DebugConsole;
    g_DebugConsole = &debug_;
  }
  void TearDown() override {
    AnimCurve_Shutdown();
    // The global must stop pointing at debug_ before the fixture, and debug_ with it, is
    // destroyed.
    g_DebugConsole = saved_;
    Error_ClearLast();
  }
  // Builds a channel by writing its fields directly, without the script properties. The points
  // stay in the order given, and the iteration count keeps its default unless the test changes it.
  static CAnimCurveChannel* Channel(int32_t type, std::initializer_list<std::pair<float, float>> points) {
    auto* ch = new CAnimCurveChannel;
    ch->type = type;
    for (const auto& [x, y] : points) {
      auto* p = new CCurvePoint;
      p->posx = x;
      p->value = y;
      ch->points.push_back(p);
    }
    return ch;
  }
  TestConsoleCapture debug_;
  tagIConsole* saved_ = nullptr;
};

TEST_F(AnimCurves, LinearEvaluationClampsSearchesAndExtrapolates) {
  struct Case {
    const char* what;
    std::vector<std::pair<float, float>> points;
    float x;
    float expected;
  };
  // The fifth case has slope 10 on its only segment, so x 1.0 reads 8 + 0.2 * 10 = 10 instead of
  // holding 8. In the fourth, both middle points lie at 0.5 and the second one, 20, wins.
  const Case cases[] = {
      {"between two points", {{0, 0}, {1, 10}}, 0.25f, 2.5f},
      {"below 0 reads 0", {{0, 0}, {1, 10}}, -1.0f, 0.0f},
      {"above 1 reads 1", {{0, 0}, {1, 10}}, 2.0f, 10.0f},
      {"an x held twice takes the later sample", {{0, 0}, {0.5f, 10}, {0.5f, 20}, {1, 20}}, 0.5f, 20.0f},
      {"beyond the last point along the last segment", {{0, 0}, {0.8f, 8}}, 1.0f, 10.0f},
      {"no points", {}, 0.5f, 0.0f},
      {"one point gives its value", {{0.3f, 7}}, 0.9f, 7.0f},
  };
  for (const Case& c : cases) {
    auto* ch = new CAnimCurveChannel;
    // The points are added by hand here because Channel takes an initializer list, which a stored
    // vector cannot be turned into.
    for (const auto& [x, y] : c.points) {
      auto* p = new CCurvePoint;
      p->posx = x;
      p->value = y;
      ch->points.push_back(p);
    }
    EXPECT_FLOAT_EQ(ch->Evaluate(c.x), c.expected) << c.what;
  }
}

TEST_F(AnimCurves, SplineSampleCountsAndShape) {
  CAnimCurveChannel* catmull = Channel(kAnimCurveTypeCatmullRom, {{0, 0}, {0.5f, 0.5f}, {1, 0.2f}});
  catmull->RebuildSamples();
  // Three points make two segments: 2 * 16 samples and one more for the last point give 33. The
  // Bezier count below follows the same pattern with 32 for each segment, 2 * 32 + 1 = 65.
  ASSERT_EQ(catmull->samples.size(), 33u);
  // The end is compared exactly: the last sample must be the last point itself, with no rounding
  // from the spline arithmetic.
  EXPECT_EQ(catmull->samples.back().x, 1.0f);
  EXPECT_EQ(catmull->samples.back().y, 0.2f);
  EXPECT_NEAR(catmull->samples.front().y, 0.0f, 1e-6);
  // Neighbouring samples may share an x, but x must not step backwards.
  for (size_t i = 1; i < catmull->samples.size(); ++i) EXPECT_GE(catmull->samples[i].x, catmull->samples[i - 1].x) << i;

  // A span of at most 1 is only offset, not scaled: raising every value by 100 moves y by 100.
  CAnimCurveChannel* raised = Channel(kAnimCurveTypeCatmullRom, {{0, 100}, {0.5f, 100.5f}, {1, 100.2f}});
  raised->RebuildSamples();
  ASSERT_EQ(raised->samples.size(), catmull->samples.size());
  for (size_t i = 0; i < raised->samples.size(); ++i) {
    EXPECT_NEAR(raised->samples[i].x, catmull->samples[i].x, 1e-6);
    // The tolerance is wider than for x because floats near 100 are about 8e-6 apart, so the
    // raised values cannot match to 1e-6.
    EXPECT_NEAR(raised->samples[i].y - catmull->samples[i].y, 100.0f, 1e-3);
  }

  CAnimCurveChannel* bezier = Channel(kAnimCurveTypeBezier, {{0, 0}, {0.5f, 1}, {1, 0}});
  bezier->RebuildSamples();
  EXPECT_EQ(bezier->samples.size(), 65u);
  EXPECT_EQ(debug_.Take(), "");
}

TEST_F(AnimCurves, TooFewPointsForASplineIsANoticeAndZero) {
  // A single point is enough for a linear channel, which returns that point's value, but a spline
  // needs a segment. The result here is therefore 0 and not the point's 3.
  CAnimCurveChannel* bezier = Channel(kAnimCurveTypeBezier, {{0.5f, 3}});
  EXPECT_EQ(bezier->Evaluate(0.5f), 0.0f);
  EXPECT_EQ(debug_.Take(), "Cannot evaluate bezier animation curve, a minimum of 2 points is required\n");
  CAnimCurveChannel* catmull = Channel(kAnimCurveTypeCatmullRom, {});
  EXPECT_EQ(catmull->Evaluate(0.5f), 0.0f);
  EXPECT_EQ(debug_.Take(), "Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required\n");
  // Both notices went to the console only; a script sees no error.
  EXPECT_EQ(Error_LastMessage(), "");
}

TEST_F(AnimCurves, HugeIterationCountsStayBounded) {
  CAnimCurveChannel* bezier = Channel(kAnimCurveTypeBezier, {{0, 0}, {1, 1}});
  // One segment with this count would ask for over a thousand million samples. The rebuild must
  // cap the list and still follow the straight line, so that 0.5 reads about 0.5.
  bezier->iterations = 1 << 30;
  bezier->RebuildSamples();
  EXPECT_LE(bezier->samples.size(), 100000u);
  EXPECT_NEAR(bezier->Evaluate(0.5f), 0.5f, 1e-3);
}

// A script may store any count; none or fewer leaves only the last point's sample.
TEST_F(AnimCurves, IterationCountsOfNoneOrFewerMakeNoSamplesBetweenPoints) {
  // INT32_MIN is included because negating it or subtracting from it overflows an int32_t, which
  // -1 would not show.
  for (const int32_t iterations : {0, -1, INT32_MIN}) {
    for (const int32_t type : {kAnimCurveTypeBezier, kAnimCurveTypeCatmullRom}) {
      CAnimCurveChannel* ch = Channel(type, {{0, 0}, {1, 1}});
      ch->iterations = iterations;
      ch->RebuildSamples();
      EXPECT_LE(ch->samples.size(), 1u) << iterations << " type " << type;
      // The value is not compared: the call only has to return when there are too few samples to
      // search between.
      ch->Evaluate(0.5f);
    }
  }
}

TEST_F(AnimCurves, PropertyWritesReachTheNextEvaluation) {
  Call newChannel("animcurve_channel_new");
  // Run returns a reference, so the Call is a named variable that lives as long as chv is used.
  RValue& chv = newChannel.Run();
  CAnimCurveChannel* ch = AnimCurveChannel_FromValue(&chv);
  ASSERT_NE(ch, nullptr);
  EXPECT_STREQ(ch->className, "AnimationCurveChannel");
  std::vector<CCurvePoint*> points;
  // The points become (0, 0) and (1, 10), written through the script properties, so the first
  // evaluation at 0.5 gives 5.
  for (int i = 0; i < 2; ++i) {
    Call newPoint("animcurve_point_new");
    CCurvePoint* p = CurvePoint_FromValue(&newPoint.Run());
    ASSERT_NE(p, nullptr);
    seq_test::SetReal(p, "posx", i);
    seq_test::SetReal(p, "value", 10 * i);
    seq_test::SetObject(ch, "points", p, i);  // index == count appends
    points.push_back(p);
  }
  EXPECT_EQ(Error_LastMessage(), "");
  EXPECT_FLOAT_EQ(ch->Evaluate(0.5f), 5.0f);
  // The channel has already been evaluated and only its point is written now. The next evaluation
  // must still notice: halfway between 0 and 5 is 2.5.
  seq_test::SetReal(points[1], "value", 5);
  EXPECT_FLOAT_EQ(ch->Evaluate(0.5f), 2.5f);
  seq_test::SetReal(ch, "type", 7);  // unknown types join points linearly
  EXPECT_FLOAT_EQ(ch->Evaluate(0.5f), 2.5f);

  // With two points the valid indices are 0 and 1 to overwrite and 2 to append. Index 3 would
  // leave a gap, so it is refused and the size stays 2.
  seq_test::SetObject(ch, "points", points[0], 3);
  EXPECT_EQ(Error_LastMessage(),
            "Array index 3 passed to points property is invalid\nYou can only overwrite an existing entry or add a new "
            "one just following the existing entries");
  EXPECT_EQ(ch->points.size(), 2u);
  seq_test::SetObject(ch, "points", ch, 0);
  EXPECT_EQ(Error_LastMessage(), "Parameter passed to points property is not a point");
  // The last argument is an array index, which the plain number property value does not accept.
  // The write is dropped and the point keeps its 0.
  seq_test::SetReal(points[0], "value", 1, 0);
  EXPECT_EQ(Error_LastMessage(), "trying to index a property which is not an array");
  EXPECT_FLOAT_EQ(points[0]->value, 0.0f);
}

TEST_F(AnimCurves, CurveChannelsPropertyRefusesOtherObjects) {
  Call create("animcurve_create");
  CAnimCurve* curve = AnimCurve_FromValue(&create.Run());
  ASSERT_NE(curve, nullptr);
  CAnimCurveChannel* a = Channel(0, {});
  CCurvePoint* notChannel = new CCurvePoint;
  // The array is taken whole or not at all: entry 0 is a valid channel, yet the curve stays empty
  // because entry 1 is not.
  seq_test::SetArray(curve, "channels", {a, notChannel});
  EXPECT_EQ(Error_LastMessage(), "Entry 1 in array passed to channels property is not an animation curve channel");
  EXPECT_TRUE(curve->channels.empty());
  // The same channel may appear twice, and each appearance counts as an entry.
  seq_test::SetArray(curve, "channels", {a, a});
  EXPECT_EQ(curve->channels.size(), 2u);
  EXPECT_EQ(seq_test::GetArrayLength(curve, "channels"), 2);
}

TEST_F(AnimCurves, TableReusesFreedSlotsAndBuiltinsCheckHandles) {
  std::vector<CAnimCurve*> curves;
  for (int i = 0; i < 4; ++i) curves.push_back(CAnimCurveManager::CreateCurve());
  ASSERT_EQ(curves[2]->index, 2);
  Call destroy("animcurve_destroy");
  // Destroying curve 2 of 0 to 3 leaves a hole inside the table. The next curve created must fill
  // it and get index 2, not 4.
  destroy.Real(2).Run();
  EXPECT_EQ(Error_LastMessage(), "");
  EXPECT_FALSE(AnimCurve_Exists(2));
  EXPECT_EQ(CAnimCurveManager::LiveCount(), 3);
  EXPECT_EQ(Call("animcurve_exists").Real(2).RunReal(), 0.0);
  // A handle far beyond the table is answered with 0 and raises no error, just like a destroyed
  // one.
  EXPECT_EQ(Call("animcurve_exists").Real(1e6).RunReal(), 0.0);
  EXPECT_EQ(Error_LastMessage(), "");
  EXPECT_EQ(CAnimCurveManager::CreateCurve()->index, 2);

  curves[0]->channels.push_back(Channel(0, {{0, 0}, {1, 10}}));
  curves[0]->channels.back()->name = "speed";
  curves[0]->channels.back()->hasName = true;
  RValue curveValue;
  RValue_InitObject(&curveValue, curves[0]);
  // An unknown name is an ordinary answer, -1 without an error, whereas the out-of-range index
  // below raises one.
  EXPECT_EQ(Call("animcurve_get_channel").Value(curveValue).Str("missing").RunReal(), -1.0);
  EXPECT_EQ(Error_LastMessage(), "");
  Call("animcurve_get_channel").Value(curveValue).Real(99).Run();
  EXPECT_EQ(Error_LastMessage(), "animcurve_get_channel() - specified channel index out of range");
  EXPECT_EQ(Call("animcurve_get_channel_index").Value(curveValue).Str("speed").RunReal(), 0.0);

  Call get("animcurve_get_channel");
  RValue& channel = get.Value(curveValue).Str("speed").Run();
  ASSERT_NE(AnimCurveChannel_FromValue(&channel), nullptr);
  // The built-in clamps x as Evaluate does: -1 reads the value at 0, and 2 reads the value at 1,
  // which is 10.
  EXPECT_EQ(Call("animcurve_channel_evaluate").Value(channel).Real(-1).RunReal(), 0.0);
  EXPECT_EQ(Call("animcurve_channel_evaluate").Value(channel).Real(2).RunReal(), 10.0);
  Call("animcurve_channel_evaluate").Value(curveValue).Real(0.5).Run();
  EXPECT_EQ(Error_LastMessage(), "animcurve_channel_evaluate() - first parameter is not valid animation curve channel");
}

// A game-file image holding one ACRV payload at kPayload and its curve records after it.
struct AcrvImage {
  // The image has a fixed size and the writers below do not check bounds, so a test must keep its
  // records within 4096 bytes.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(4096, 0);
  // Next free byte for strings and records. Starting at 64 leaves room for ten slot offsets, which
  // begin at byte 24; tests that build a chunk move it to 128.
  uint32_t end = 64;
  static constexpr uint32_t kPayload = 16;
  void U32(uint32_t at, uint32_t v) { memcpy(&bytes[at], &v, 4); }
  void F32(uint32_t at, float v) { memcpy(&bytes[at], &v, 4); }
  // Writes a length word, the characters and a terminator, and returns the offset of the first
  // character, not of the length. From 128, "fade" has its length at 128 and its text at 132, and
  // end moves to 140, the next multiple of 4 after the terminator.
  uint32_t Text(const char* s) {
    const uint32_t len = static_cast<uint32_t>(strlen(s));
    U32(end, len);
    const uint32_t at = end + 4;
    memcpy(&bytes[at], s, len + 1);
    end = (at + len + 4) & ~3u;
    return at;
  }
  // A curve with one channel of the given points.
  uint32_t Curve(const char* name, std::vector<std::pair<float, float>> points) {
    // Both strings are written before end is read, so the record behind them is one unbroken
    // block.
    const uint32_t nameAt = Text(name), channelName = Text("x");
    const uint32_t at = end;
    // The name offset is at 0, the channel count at 8, the channel's name offset at 12, its
    // iteration count at 20 and its point count at 24. Points start at 28. The words at 4 and 16
    // stay 0.
    U32(at, nameAt);
    U32(at + 8, 1);
    U32(at + 12, channelName);
    U32(at + 16, 0);
    U32(at + 20, 16);
    U32(at + 24, static_cast<uint32_t>(points.size()));
    uint32_t p = at + 28;
    for (const auto& [x, y] : points) {
      F32(p, x);
      F32(p + 4, y);
      // A point takes 24 bytes; only x and value are filled and the other 16 bytes stay 0.
      p += 24;
    }
    end = p;
    return at;
  }
  // Writes the slot count and the offsets, which count from the start of the image. The chunk's
  // size covers this table alone, 8 + 4 * 2 = 16 bytes for two slots; the curve records lie
  // outside it.
  GameFileChunk Chunk(std::vector<uint32_t> offsets) {
    U32(kPayload + 4, static_cast<uint32_t>(offsets.size()));
    for (size_t i = 0; i < offsets.size(); ++i) U32(kPayload + 8 + 4 * static_cast<uint32_t>(i), offsets[i]);
    return {GameFile_Tag("ACRV"), kPayload, 8 + 4 * static_cast<uint32_t>(offsets.size())};
  }
  // The view points into bytes, so the image must outlive it.
  GameFileView View() { return {bytes.data(), static_cast<uint32_t>(bytes.size()), 0}; }
};

TEST_F(AnimCurves, AcrvChunkLoadsGameCurvesThatScriptsCannotDestroy) {
  AcrvImage img;
  img.end = 128;
  const uint32_t fade = img.Curve("fade", {{0, 1}, {1, 0}});
  // Offset 0 marks an empty slot: it counts towards SlotCount, but no curve exists at index 1.
  const GameFileChunk chunk = img.Chunk({fade, 0});
  std::string why;
  // The check has to come first, since the loader receives the chunk's size but not the image's
  // and cannot tell whether an offset leaves the image.
  ASSERT_TRUE(AnimCurve_CheckACRV(img.View(), chunk, &why)) << why;
  AnimCurve_LoadACRV(&img.bytes[chunk.offset], chunk.size, img.bytes.data());
  EXPECT_EQ(CAnimCurveManager::SlotCount(), 2);
  EXPECT_EQ(AnimCurve_Find("fade"), 0);
  EXPECT_EQ(AnimCurve_Find("Fade"), -1);
  EXPECT_FALSE(AnimCurve_Exists(1));
  CAnimCurve* curve = CAnimCurveManager::GetCurve(0);
  ASSERT_EQ(curve->channels.size(), 1u);
  // A quarter of the way from 1 down to 0 is 0.75.
  EXPECT_FLOAT_EQ(curve->channels[0]->Evaluate(0.25f), 0.75f);
  Call("animcurve_destroy").Real(0).Run();
  EXPECT_EQ(Error_LastMessage(), "animcurve_destroy() - can't delete a curve created in the IDE");
  EXPECT_TRUE(AnimCurve_Exists(0));
}

TEST_F(AnimCurves, AcrvCheckerRefusesDamagedChunks) {
  struct Case {
    const char* what;
    void (*damage)(AcrvImage& img, uint32_t curve);
    int32_t slots;
  };
  // A count of 1000 needs 4008 bytes of table. That would still fit in the image, so only the
  // chunk's own size of 12 can refuse it. A record at 4090 has 6 bytes left before the image ends.
  // 0xFFFFFFFF and 0x80000000 are negative when read as signed, and a name at 4095 has no byte
  // left for its terminator.
  const Case cases[] = {
      {"slot count past the chunk", [](AcrvImage&, uint32_t) {}, 1000},
      {"record past the image", [](AcrvImage& img, uint32_t) { img.U32(AcrvImage::kPayload + 8, 4090); }, 1},
      {"channel count past the image", [](AcrvImage& img, uint32_t c) { img.U32(c + 8, 0x10000000); }, 1},
      {"negative point count", [](AcrvImage& img, uint32_t c) { img.U32(c + 24, 0xFFFFFFFF); }, 1},
      {"negative iteration count", [](AcrvImage& img, uint32_t c) { img.U32(c + 20, 0x80000000); }, 1},
      {"name without an end", [](AcrvImage& img, uint32_t c) { img.U32(c, 4095); img.bytes[4095] = 'x'; }, 1},
  };
  for (const Case& c : cases) {
    AcrvImage img;
    img.end = 128;
    const uint32_t curve = img.Curve("c", {{0, 0}, {1, 1}});
    GameFileChunk chunk = img.Chunk({curve});
    // The damage comes after the chunk is built, because Chunk would write the slot offset again
    // and undo it.
    c.damage(img, curve);
    // Only the stored count changes; chunk.size still describes one slot.
    if (c.slots != 1) img.U32(AcrvImage::kPayload + 4, static_cast<uint32_t>(c.slots));
    std::string why;
    EXPECT_FALSE(AnimCurve_CheckACRV(img.View(), chunk, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

TEST_F(AnimCurves, EmbeddedCurveReadsInPlaceAndRefusesTruncation) {
  AcrvImage img;
  const uint32_t record = img.Curve("unused", {{0, 2}, {1, 4}}) + 4;  // embedded: no name word
  uint64_t at = record;
  CAnimCurve* curve = AnimCurve_LoadEmbedded(img.bytes.data(), static_cast<uint32_t>(img.bytes.size()), &at, false);
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(curve->index, -1);
  // The position must end just behind the record: two words, a 16-byte channel header and two
  // points of 24 bytes, 72 in all.
  EXPECT_EQ(at, record + 8 + 16 + 2 * 24);
  EXPECT_FLOAT_EQ(curve->channels[0]->Evaluate(0.5f), 3.0f);
  uint64_t cut = record;
  // The image is cut 30 bytes into the record, after the 24 bytes of headers and inside the first
  // point. The load must fail and leave the position where it was.
  EXPECT_EQ(AnimCurve_LoadEmbedded(img.bytes.data(), record + 30, &cut, true), nullptr);
  EXPECT_EQ(cut, record);
  // Embedded curves have index -1 and take no slot, so the table stays empty.
  EXPECT_EQ(CAnimCurveManager::LiveCount(), 0);
}

}  // namespace

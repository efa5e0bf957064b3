// Input recording and playback: raw files from the command line and the debug recorder, with
// damaged recordings refused or ended cleanly.
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "Files/IO/Win32/LoadSave.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Run/Run_Window.h"
#include "InputTestKit.h"
#include "files/FilesTestKit.h"

namespace {

namespace fs = std::filesystem;

// Two mechanisms are tested here: the raw file chosen by IO_SetRecordOptions, written and read by
// the updates themselves, and the InputRecorder functions, which save and load a zlib-packed file
// by name. Both are reset around each test because their state is global.
class RecordTest : public files_test::FilesTest {
 protected:
  void SetUp() override {
    files_test::FilesTest::SetUp();
    input_test::InputTest::ResetInput();
  }
  void TearDown() override {
    LoadSave_FreeAllRequests();
    input_test::InputTest::ResetInput();
    files_test::FilesTest::TearDown();
  }
  static std::string KeyString() {
    static char buffer[kIOKeyStringUtf8Bytes];
    IO_GetKeyString(buffer, sizeof buffer);
    return buffer;
  }
  // A raw run: the options, the file opened as start-up opens it, and the module's first update.
  static void StartRawMode(bool record, bool playback, const std::string& path) {
    // The options come first because the reset leaves them standing and the init acts on them.
    IO_SetRecordOptions(record, playback, path.c_str());
    IO_Reset();
    IO_Init();
  }
  // The recorder's saved file, inflated, for editing.
  std::vector<uint8_t> Inflated(const std::string& name) {
    // Saved recordings land under the data folder, while WritePacked puts its edited files in the
    // game folder, where the loader also looks.
    std::ifstream in(data_ + "Quest/" + name, std::ios::binary);
    std::vector<uint8_t> packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> out(1 << 20);
    // On entry size is the capacity, on return the number of bytes produced. A recording that
    // inflates to more than 1 MiB would fail the Z_OK check.
    uLongf size = out.size();
    EXPECT_EQ(uncompress(out.data(), &size, packed.data(), packed.size()), Z_OK);
    out.resize(size);
    return out;
  }
  void WritePacked(const std::string& name, const std::vector<uint8_t>& bytes) {
    // compressBound gives the worst-case size, so compress cannot run out of room. The assertion
    // can be fatal here because the function returns void; Inflated returns a value and has to use
    // EXPECT.
    std::vector<uint8_t> packed(compressBound(bytes.size()));
    uLongf size = packed.size();
    ASSERT_EQ(compress(packed.data(), &size, bytes.data(), bytes.size()), Z_OK);
    // The buffer is longer than the packed data, so just the first size bytes are written.
    WriteFile(game_ + name, std::string(packed.begin(), packed.begin() + size));
  }
};

TEST_F(RecordTest, RawRecordingWritesOneRecordPerFrameAndPlaysBackTheKeysThenFreezes) {
  const std::string path = root_ + "/in.rec";
  StartRawMode(true, false, path);
  IO_Update();  // the first update only seeds the pending state
  const char typed[] = {'a', 'b', 'c'};
  for (char c : typed) {
    IO_OnChar(c);
    // The character message carries 'a' and the key message carries 'A'. No key is released, so
    // all three are still down in the last record.
    IO_OnKeyDown(c - 'a' + 'A');
    IO_Update();
  }
  IO_CloseRecordFile();
  // One record comes from the seeding update and three from the typed keys. The file is closed
  // first so that its full length is on disk.
  EXPECT_EQ(fs::file_size(path), 4u * kInputFrameRecordBytes);

  StartRawMode(false, true, path);
  // This plays the record of the seeding update, in which nothing had been typed yet.
  IO_Update();
  EXPECT_EQ(KeyString(), "");
  const char* strings[] = {"a", "ab", "abc"};
  for (int i = 0; i < 3; ++i) {
    IO_OnChar('z');  // live input is ignored while a file plays
    IO_Update();
    EXPECT_EQ(KeyString(), strings[i]) << i;
    EXPECT_EQ(IO_GetLastKey(), 'A' + i) << i;
    EXPECT_TRUE(IO_KeyPressed('A' + i)) << i;
  }
  // All four records are used up by now. The state stays at the last frame: C is still down but
  // its press edge is gone, and the live Q does not get in.
  IO_OnKeyDown('Q');
  IO_Update();
  EXPECT_EQ(KeyString(), "abc");
  EXPECT_TRUE(IO_KeyDown('C'));
  EXPECT_FALSE(IO_KeyPressed('C'));
  EXPECT_FALSE(IO_KeyDown('Q'));
}

TEST_F(RecordTest, WithBothOptionsOnlyPlaybackRunsAndNothingIsWritten) {
  const std::string path = root_ + "/both.rec";
  // One all-zero record is enough for one frame. If recording ran as well, the two updates below
  // would change the file's length.
  WriteFile(path, std::string(kInputFrameRecordBytes, '\0'));
  StartRawMode(true, true, path);
  IO_Update();
  IO_Update();
  IO_CloseRecordFile();
  EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(kInputFrameRecordBytes));
}

// The recorded mouse position is where the played frames put the mouse: the window mouse reads it,
// and so does everything mapped from the mouse's device.
TEST_F(RecordTest, RawPlaybackPutsTheMouseWhereTheRecordingHadIt) {
  const std::string path = root_ + "/mouse.rec";
  // Where the window procedure puts a mouse-move message.
  const auto move = [](int32_t x, int32_t y) {
    g_PendingInput.mouseX = x;
    g_PendingInput.mouseY = y;
  };
  StartRawMode(true, false, path);
  // This is the seeding record, so the two moves land in the second and third records and playback
  // must step past the first one.
  IO_Update();
  move(260, 60);
  IO_Update();
  move(12, 300);
  IO_Update();
  IO_CloseRecordFile();

  StartRawMode(false, true, path);
  IO_Update();
  move(5, 5);  // live input is ignored while a file plays
  IO_Update();
  EXPECT_EQ(Window_MouseGetX(), 260);
  EXPECT_EQ(Window_MouseGetY(), 60);
  IO_Update();
  // The first position was read through the window functions; this one goes through the device so
  // that both routes are covered.
  EXPECT_EQ(Input_GetDeviceMouseX(0), 12);
  EXPECT_EQ(Input_GetDeviceMouseY(0), 300);
}

TEST_F(RecordTest, RawFrameKeyStringIsTerminatedInsideTheArray) {
  const std::string path = root_ + "/full.rec";
  std::string frame(kInputFrameRecordBytes, '\0');
  // Each character takes a 32-bit little-endian word starting at byte 4, so byte 4 + 4 * i is the
  // low byte of character i. The loop fills kIOKeyStringMax + 1 words, leaving no zero; the reader
  // must give up the last one for its terminator.
  for (int32_t i = 0; i <= kIOKeyStringMax; ++i) frame[4 + 4 * i] = 'x';  // no terminator at all
  WriteFile(path, frame);
  StartRawMode(false, true, path);
  IO_Update();
  EXPECT_EQ(KeyString().size(), static_cast<size_t>(kIOKeyStringMax));
}

TEST_F(RecordTest, DebugRecordingPlaysBackTypedCharactersAndEndsWithTheEvent) {
  InputRecorder_StartRecording(kRecordKeyboard);
  IO_OnChar('h');
  IO_Update();
  IO_OnChar('i');
  IO_Update();
  // Character 8 is a backspace, so the three frames end with the strings h, hi and h.
  IO_OnChar(8);
  IO_Update();
  InputRecorder_SaveRecording("rec.bin");
  // The typed text is wiped before loading, so the strings seen below can only come from the
  // recording.
  IO_Clear();
  IO_Update();
  ASSERT_EQ(InputRecorder_LoadPlayback("rec.bin"), PlaybackLoad::Loaded);
  InputRecorder_StartPlayback();
  IO_Update();  // plays the first frame into the pending string, which the next update shows
  const char* strings[] = {"h", "hi", "h"};
  for (int i = 0; i < 3; ++i) {
    IO_Update();
    EXPECT_EQ(KeyString(), strings[i]) << i;
  }
  // Nothing stopped playback by hand; running out of frames ended it.
  EXPECT_FALSE(InputRecorder_IsPlaying());
  EXPECT_NE(g_HttpRequestList, nullptr);  // the end of playback is announced to scripts
}

TEST_F(RecordTest, TwoRecordingsInOneRunEachCarryTheirOwnFrameCount) {
  // The count sits after 20 words of 4 bytes, at byte 80.
  constexpr size_t kFrameCountAt = (1 + 2 + 16 + 1) * 4;
  auto countOf = [this](const std::string& name) {
    const std::vector<uint8_t> bytes = Inflated(name);
    // Two low bytes are enough for counts this small. A file too short to hold the field gives -1,
    // which matches neither expected count.
    return bytes.size() < kFrameCountAt + 4 ? -1 : static_cast<int32_t>(bytes[kFrameCountAt] | bytes[kFrameCountAt + 1] << 8);
  };
  InputRecorder_StartRecording(kRecordDevice0);
  for (int i = 0; i < 3; ++i) IO_Update();
  InputRecorder_SaveRecording("first.bin");
  // The second recording starts after a save in the same run. A counter that was not started
  // afresh would give 3 + 5 = 8 here.
  InputRecorder_StartRecording(kRecordDevice0);
  for (int i = 0; i < 5; ++i) IO_Update();
  InputRecorder_SaveRecording("second.bin");
  EXPECT_EQ(countOf("first.bin"), 3);
  EXPECT_EQ(countOf("second.bin"), 5);
}

TEST_F(RecordTest, RecordingWhilePlayingIsRefused) {
  // With no input kinds chosen and no update before the save, the file has nothing to play back.
  InputRecorder_StartRecording(0);
  InputRecorder_SaveRecording("empty.bin");
  ASSERT_EQ(InputRecorder_LoadPlayback("empty.bin"), PlaybackLoad::Loaded);
  InputRecorder_StartPlayback();
  InputRecorder_StartRecording(kRecordKeyboard);
  EXPECT_FALSE(InputRecorder_IsRecording());
  IO_Update();  // header-only frames: playback ends at once
  EXPECT_FALSE(InputRecorder_IsPlaying());
}

TEST_F(RecordTest, VersionMismatchIsRefused) {
  InputRecorder_StartRecording(kRecordKeyboard);
  IO_Update();
  InputRecorder_SaveRecording("v.bin");
  std::vector<uint8_t> bytes = Inflated("v.bin");
  // The version is in the first word, so flipping its lowest bit is enough to make it differ while
  // the rest of the file stays valid.
  bytes[0] ^= 1;
  WritePacked("v2.bin", bytes);
  EXPECT_EQ(InputRecorder_LoadPlayback("v2.bin"), PlaybackLoad::Refused);
  // A file that is not there gets its own answer, distinct from one that is there but
  // unacceptable.
  EXPECT_EQ(InputRecorder_LoadPlayback("missing.bin"), PlaybackLoad::Missing);
}

TEST_F(RecordTest, DamagedRecordingsAreRefusedOrEndPlaybackWithoutReadingPastTheData) {
  InputRecorder_StartRecording(kRecordKeyboard | kRecordAllDevices);
  IO_OnChar('a');
  IO_Update();
  IO_Update();
  InputRecorder_SaveRecording("d.bin");
  const std::vector<uint8_t> good = Inflated("d.bin");
  // The offsets follow the saved layout: 22 header words put the name at byte 88, the first frame
  // starts at 90, and 213 words further, at byte 942, is the character count. A change of the
  // format has to be carried over here.
  constexpr size_t kHeaderWords = 1 + 2 + 16 + 3;
  const size_t nameAt = kHeaderWords * 4;
  const size_t firstFrame = nameAt + 2;  // the missing name is one byte of code 4 and its terminator
  const size_t countAt = firstFrame + (10 * 21 + 3) * 4;

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    PlaybackLoad load;
  };
  // This keeps the header and the name's single byte, 89 bytes in all, so a search for the
  // terminator would run off the end.
  std::vector<uint8_t> unterminated(good.begin(), good.begin() + nameAt + 1);
  // Removing 100 bytes leaves the first frame whole and cuts into the second. The load still
  // succeeds, and playback has to notice when it gets there.
  std::vector<uint8_t> cutFrame(good.begin(), good.end() - 100);
  std::vector<uint8_t> hugeCount = good;
  // Byte 3 is the top byte of a little-endian word: 0x7F makes the count more than two thousand
  // million, and 0x80 below sets the sign bit and makes it negative.
  hugeCount[countAt + 3] = 0x7F;
  std::vector<uint8_t> negativeCount = good;
  negativeCount[countAt + 3] = 0x80;
  const Case cases[] = {{"name without terminator", unterminated, PlaybackLoad::Refused},
                        {"second frame cut short", cutFrame, PlaybackLoad::Loaded},
                        {"huge character count", hugeCount, PlaybackLoad::Loaded},
                        {"negative character count", negativeCount, PlaybackLoad::Loaded}};
  for (const Case& c : cases) {
    // The recorder and the key string are cleared so that no case starts from what the one before
    // it left.
    InputRecorder_Reset();
    IO_Clear();
    WritePacked("bad.bin", c.bytes);
    ASSERT_EQ(InputRecorder_LoadPlayback("bad.bin"), c.load) << c.what;
    if (c.load != PlaybackLoad::Loaded) continue;
    InputRecorder_StartPlayback();
    // The limit of five updates turns a playback that does not end into a failed check instead of
    // an endless loop.
    for (int i = 0; i < 5 && InputRecorder_IsPlaying(); ++i) IO_Update();
    EXPECT_FALSE(InputRecorder_IsPlaying()) << c.what;
    // A bad count must not leak into the live string length, which would send later reads and
    // writes outside the array.
    EXPECT_GE(g_Input.keyStringLength, 0) << c.what;
    EXPECT_LE(g_Input.keyStringLength, kIOKeyStringMax) << c.what;
  }
}

}  // namespace

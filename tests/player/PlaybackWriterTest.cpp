// The playback writer: frames of the runner's raw size, press and release edges derived from the
// held lists as the runner's playback shows them, and the text form with counts.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Record.h"
#include "input/InputTestKit.h"
#include "tools/playback/PlaybackWriter.h"

namespace {

using input_test::InputTest;

class PlaybackWriter : public InputTest {
 protected:
  void TearDown() override {
    // Removing a file that doesn't exist is no error, so the test that writes none can share this.
    std::filesystem::remove(path_);
    InputTest::TearDown();
  }
  std::string path_ = std::filesystem::temp_directory_path() / "vorlane_playback_writer_test.rec";
};

TEST_F(PlaybackWriter, PlayedBackFramesShowTheEdgesOfTheHeldLists) {
  std::vector<PlaybackFrame> frames;
  std::string error;
  // The count 2 gives two frames, "w" a third and the blank line a fourth with nothing held, while
  // the comment line gives none.
  ASSERT_TRUE(Playback_Parse("2* W mouse1\nw\n\n# a comment line\n", &frames, &error)) << error;
  ASSERT_EQ(frames.size(), 4u);
  ASSERT_TRUE(Playback_Write(path_, frames));
  EXPECT_EQ(std::filesystem::file_size(path_), 4u * kInputFrameRecordBytes);

  ResetInput();
  // The options, playback with this path, have to be set before the file is opened.
  IO_SetRecordOptions(false, true, path_.c_str());
  IO_OpenRecordFile();
  struct Expect {
    bool wDown, wPressed, wReleased, leftDown, leftReleased;
  };
  // Edges come from comparing neighbouring frames. W is pressed in the first frame alone, because
  // "W" and "w" are the same key and stay held through the third. The mouse button is released in
  // the third frame and W in the empty fourth.
  const Expect expected[] = {{true, true, false, true, false},
                             {true, false, false, true, false},
                             {true, false, false, false, true},
                             {false, false, true, false, false}};
  for (const Expect& e : expected) {
    IO_Update();
    EXPECT_EQ(IO_KeyDown('W'), e.wDown);
    EXPECT_EQ(IO_KeyPressed('W'), e.wPressed);
    EXPECT_EQ(IO_KeyReleased('W'), e.wReleased);
    EXPECT_EQ(IO_ButtonDown(1, 0), e.leftDown);
    EXPECT_EQ(IO_ButtonReleased(1, 0), e.leftReleased);
  }
  IO_CloseRecordFile();
}

// The error holds just the offending token or count, so a missing count before the star gives an
// empty name.
TEST_F(PlaybackWriter, UnknownTokenOrCountIsRefusedWithItsName) {
  struct Case {
    const char* text;
    const char* named;
  };
  for (const Case& c : {Case{"W\nhyperspace\n", "hyperspace"}, Case{"abc* w\n", "abc"}, Case{"-2* w\n", "-2"},
                        Case{" * w\n", ""}, Case{"2000000* w\n", "2000000"}, Case{"3x* w\n", "3x"}}) {
    std::vector<PlaybackFrame> frames;
    std::string error;
    EXPECT_FALSE(Playback_Parse(c.text, &frames, &error)) << c.text;
    EXPECT_EQ(error, c.named) << c.text;
  }
  std::vector<PlaybackFrame> frames;
  std::string error;
  // Spaces around a count are accepted and a count of 0 adds no frames, so 3 and 0 make 3.
  ASSERT_TRUE(Playback_Parse(" 3 * w\n0*\n", &frames, &error)) << error;
  EXPECT_EQ(frames.size(), 3u);
}

}  // namespace

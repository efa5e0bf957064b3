// Console lines from threads other than the main one: the audio library's decoder worker and the
// device's mixer warn about a three-channel stream, which both refuse, and a job worker reports
// unzips that fail, while the main thread runs script frames, writes lines of its own and hands
// the debugger's log over as a debugger's packets would. Each line must reach the debugger's log,
// standard output and the -output file whole, and a warning from another thread names no script
// and, with warnings fatal, raises no script error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "AudioTestKit.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Extension/Extension_Options.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/Run_Unzip.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Audio_Wrappers.h"
#include "Platform/JobManager.h"
#include "tests/TestDeadline.h"

#ifdef VORLANE_TEST_OGG_DIR

namespace audio_test {
namespace {

constexpr const char* kFrameScript = "vls_Script_scr_console_frame";
constexpr int kUnzipsWanted = 12;

// Every text a sink may hold in this test, each whole. A text of one thread cut into by another's,
// or a warning that names the main thread's script, matches none of them. The library's texts end
// in a line break of their own, so a warning line ends in two; the mixer's first warning about a
// chunk is the refused buffer's error block, five lines in one text.
enum ConsoleTextKind { kFrameText, kUnzipText, kDecoderText, kBufferingText, kMixingText, kTextKinds };
const std::regex kWholeTexts[kTextKinds] = {
    std::regex("frame [0-9]+\n"),
    std::regex("Unable to open /nonexistent/vorlane_console_[0-9]+\\.zip for decompression\n"),
    std::regex("Warning! - <unknown>\\(0\\) : Error: Failed to set buffer format\n\n"),
    std::regex("Warning! - <unknown>\\(0\\) : OpenAL Error: [0-9]+ \\([A-Za-z ]+\\)\n    After: [A-Za-z ]+\n"
               "    In file: [A-Za-z/]+\n    In function: [A-Za-z]+\n    On line: [0-9]+\n\n"),
    std::regex("Warning! - <unknown>\\(0\\) : no mixing function for [0-9]+ source channels [0-9]+ source bytes\n\n"),
};

struct SinkTexts {
  int count[kTextKinds] = {};
  std::string broken;  // from the first place where no whole text starts, else empty
};

// Reads the text as whole texts one after the other, counting each kind.
void ConsoleTest_Read(const std::string& text, SinkTexts* out) {
  size_t at = 0;
  while (at < text.size() && out->broken.empty()) {
    std::smatch m;
    int kind = 0;
    while (kind < kTextKinds &&
           !std::regex_search(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), m, kWholeTexts[kind],
                              std::regex_constants::match_continuous))
      ++kind;
    if (kind == kTextKinds) {
      out->broken = text.substr(at, 400);
      break;
    }
    ++out->count[kind];
    at += static_cast<size_t>(m.length(0));
  }
}

SinkTexts ConsoleTest_Texts(const std::string& text) {
  SinkTexts out;
  ConsoleTest_Read(text, &out);
  return out;
}

// The unzips' events, which the main-thread worker posts after each failure.
int ConsoleTest_PostedEvents() {
  int count = 0;
  for (HTTP_REQ_CONTEXT* r = g_HttpRequestList; r; r = r->next) ++count;
  return count;
}

std::string ConsoleTest_ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class AudioConsole : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    Audio_ResetInterface();
    g_CommandLine.noAudio = false;
    // The host device on SDL's dummy driver mixes on a thread of its own, as a game's does.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    qnalcSetDeviceFactory(nullptr);
    AudioEngine::SetDecoderThreadsEnabled(true);
    LoadSave_FreeAllRequests();
    Error_ClearLast();
    outputFile_ = testing::TempDir() + "vorlane_console_" + std::to_string(getpid()) + ".log";
    remove(outputFile_.c_str());
    ConsoleOutputConfig config;
    config.outputFile = outputFile_.c_str();
    Console_Configure(config);
    Debug_TakeLog();
  }
  void TearDown() override {
    g_ErrorOnWarning = false;
    g_StackTraceHead = nullptr;
    Debug_SetOutputForwarding(false);
    Debug_TakeLog();
    Console_Configure(ConsoleOutputConfig{});
    remove(outputFile_.c_str());
    LoadSave_FreeAllRequests();
    if (g_AudioInterface.state == 1) Audio_Quit();
    Audio_ResetInterface();
    unsetenv("SDL_AUDIODRIVER");
    AudioTest_ResetLibrary();
    Error_ClearLast();
  }

  std::string outputFile_;
};

// The warnings of the two audio threads and the unzip failures all reach the debugger's log
// while the main thread writes and takes it; after the audio and the workers stop, every sink
// holds only whole lines, and no warning carries the frame the main thread was running.
TEST_P(AudioConsole, OtherThreadsLinesReachEverySinkWholeAndNameNoScript) {
  const bool warningsFatal = GetParam();
  g_ErrorOnWarning = warningsFatal;
  Debug_SetOutputForwarding(true);  // as -debugserver does from the server's start
  JobManager jobs;
  jobs.Init(1);
  g_JobManager = &jobs;
  Audio_Init();
  int32_t stream = -1;
  ASSERT_EQ(QnAL_StreamCreate(VORLANE_TEST_OGG_DIR "/audio_three48k.ogg", 1, &stream), QnAL_Ok);
  testing::internal::CaptureStdout();
  AudioPlaySoundParams play;
  Audio_InitPlaySoundParams(&play);
  play.sound = stream;
  play.loop = true;
  EXPECT_GT(Audio_SoundPlay(play), 0);

  // The debugger's log as its packets carry it: each take holds whole texts only, so each is read
  // as it comes.
  SinkTexts debugger;
  int frame = 0;
  testdeadline::WaitUntil(
      [&] {
        // One frame of a script, as compiled code keeps it: its node heads the chain while it runs.
        StackTraceNode node{g_StackTraceHead, kFrameScript, frame};
        g_StackTraceHead = &node;
        if (frame < kUnzipsWanted) {
          const std::string zip = "/nonexistent/vorlane_console_" + std::to_string(frame) + ".zip";
          Command_UnzipAsync(zip.c_str(), "/nonexistent/out");
        }
        g_DebugConsole->Output("frame %d\n", frame);
        ++frame;
        jobs.Service(1000, frame);
        ConsoleTest_Read(Debug_TakeLog(), &debugger);
        g_StackTraceHead = node.previous;
        return !debugger.broken.empty() || Error_QueuedCount() > 0 || (debugger.count[kUnzipText] == kUnzipsWanted &&
                                            ConsoleTest_PostedEvents() == kUnzipsWanted &&
                                            debugger.count[kDecoderText] > 0 && debugger.count[kBufferingText] > 0 &&
                                            debugger.count[kMixingText] > 0);
      },
      std::chrono::milliseconds(2));
  Audio_Quit();
  g_JobManager = nullptr;
  jobs.Shutdown();
  const std::string printed = testing::internal::GetCapturedStdout();
  ConsoleTest_Read(Debug_TakeLog(), &debugger);

  EXPECT_EQ(debugger.broken, "") << "debugger's log";
  EXPECT_EQ(debugger.count[kUnzipText], kUnzipsWanted) << testdeadline::WaitedText();
  EXPECT_EQ(ConsoleTest_PostedEvents(), kUnzipsWanted);
  EXPECT_GT(debugger.count[kDecoderText], 0);
  EXPECT_GT(debugger.count[kBufferingText], 0);
  EXPECT_GT(debugger.count[kMixingText], 0);
  EXPECT_EQ(debugger.count[kFrameText], frame);
  const SinkTexts stdoutTexts = ConsoleTest_Texts(printed);
  EXPECT_EQ(stdoutTexts.broken, "") << "standard output";
  EXPECT_EQ(stdoutTexts.count[kFrameText], frame);
  // The release console's file gets the warnings alone; the frames and unzips are debug lines.
  const SinkTexts file = ConsoleTest_Texts(ConsoleTest_ReadFile(outputFile_));
  EXPECT_EQ(file.broken, "") << "-output file";
  EXPECT_EQ(file.count[kFrameText] + file.count[kUnzipText], 0);
  EXPECT_GT(file.count[kDecoderText] + file.count[kBufferingText] + file.count[kMixingText], 2);
  EXPECT_EQ(Error_QueuedCount(), 0);
  EXPECT_EQ(Error_LastMessage(), "") << "a warning of another thread is never a script error";
}

INSTANTIATE_TEST_SUITE_P(AudioConsole, AudioConsole, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "WarningsFatal" : "WarningsPlain";
                         });

}  // namespace
}  // namespace audio_test

#endif

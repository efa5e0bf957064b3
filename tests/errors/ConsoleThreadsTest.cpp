// Console lines from threads other than the main one: the audio library's decoder worker and the
// device's mixer warn about a three-channel stream, which both refuse, and a job worker reports
// unzips that fail, while the main thread runs script frames, writes lines of its own and hands
// the debugger's log over as a debugger's packets would. Each line must reach the debugger's log,
// standard output and the -output file whole; a warning from another thread names no script, and
// with warnings fatal it is an error that the main thread shows. And the overlay's log window,
// whose text every console line reaches through the log hook, runs typed commands while other
// threads write lines, with no cycle of locks through the console (ThreadSanitizer reports one
// as soon as both orders of two locks have been taken, deadlock or not).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Extension/Extension_Options.h"
#include "Files/Function/Function_Sound.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Option/Option.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/Run_Unzip.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Audio_Wrappers.h"
#include "Platform/JobManager.h"
#include "audio/AudioTestKit.h"
#include "overlay/OverlayTestKit.h"
#include "tests/TestDeadline.h"

namespace console_threads_test {
namespace {

// ---- The log window while another thread writes lines -------------------------------------------

constexpr int kCommandsTyped = 40;

// The overlay with the engine's own writing consoles, whose lines reach the log window's text
// through the hook that the overlay installs.
class LogWindowThreads : public OverlayTest {
 protected:
  // The overlay's families registered for the suite go with it: a game loaded by a later suite
  // registers every family itself.
  static void TearDownTestSuite() { Function_FreeTable(); }
  void SetUp() override {
    writingDebug_ = g_DebugConsole;
    writingRelease_ = g_ReleaseConsole;
    OverlayTest::SetUp();
    g_DebugConsole = writingDebug_;
    g_ReleaseConsole = writingRelease_;
    Console_SetLogHook(DebugOverlay_CaptureLogText);
    ShowOverlay(kOverlayBitLog);
    for (int i = 0; i < 3; ++i) Frame();  // the input line takes the focus
  }
  void TearDown() override {
    Console_SetLogHook(nullptr);
    OverlayTest::TearDown();
  }

 private:
  tagIConsole* writingDebug_ = nullptr;
  tagIConsole* writingRelease_ = nullptr;
};

// Each typed command echoes and prints its line through the console, and runs, while the other
// thread's lines keep arriving; the window's text gets both whole.
TEST_F(LogWindowThreads, CommandsTypedWhileAnotherThreadWritesLinesAllRun) {
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  testing::internal::CaptureStdout();
  std::thread writer([&] {
    while (!stop.load()) {
      g_DebugConsole->Output("writer %d\n", written.load());
      written.fetch_add(1);
      // Paced, so that a slow main thread does not face an ever longer text.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  for (int i = 0; i < kCommandsTyped; ++i) {
    // Each command meets lines of the writer: it waits for one before it is typed.
    const int before = written.load();
    while (written.load() == before) std::this_thread::yield();
    const std::string line = "show_debug_message \"typed" + std::to_string(i) + "\"";
    TypeLine(line.c_str(), kKeyEnter);
  }
  stop = true;
  writer.join();
  const std::string printed = testing::internal::GetCapturedStdout();

  int typed = 0;
  std::istringstream in(printed);
  for (std::string text; std::getline(in, text);) {
    if (text.rfind("typed", 0) == 0) ++typed;
    else EXPECT_TRUE(std::regex_match(text, std::regex("writer [0-9]+|>show_debug_message \"typed[0-9]+\"|undefined")))
        << text;
  }
  EXPECT_EQ(typed, kCommandsTyped);
  EXPECT_NE(DebugOverlay_LogText().find("typed" + std::to_string(kCommandsTyped - 1) + "\n"), std::string::npos);
}

#ifdef VORLANE_TEST_OGG_DIR

// ---- Lines of the audio threads and job workers ------------------------------------------------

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
// What an audio thread's warning says, as the error it becomes when warnings are fatal.
const std::regex kAudioWarningMessage(
    "(Error: Failed to set buffer format|OpenAL Error: [0-9]+ \\([A-Za-z ]+\\)\n[^]*|no mixing function for [0-9]+ "
    "source channels [0-9]+ source bytes)\n");

struct SinkTexts {
  int count[kTextKinds] = {};
  std::string broken;  // from the first place where no whole text starts, else empty
  int Warnings() const { return count[kDecoderText] + count[kBufferingText] + count[kMixingText]; }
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

// The audio as a game runs it: the host device on SDL's dummy driver mixes on a thread of its
// own, and the decoder workers run.
struct AudioThreadsOn {
  AudioThreadsOn() {
    Audio_ResetInterface();
    g_CommandLine.noAudio = false;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    qnalcSetDeviceFactory(nullptr);
    AudioEngine::SetDecoderThreadsEnabled(true);
  }
  ~AudioThreadsOn() {
    if (g_AudioInterface.state == 1) Audio_Quit();
    Audio_ResetInterface();
    unsetenv("SDL_AUDIODRIVER");
    audio_test::AudioTest_ResetLibrary();
  }
  // Starts the audio and plays the three-channel stream, which both audio threads warn about;
  // answers the voice.
  static int32_t PlayRefusedStream() {
    Audio_Init();
    int32_t stream = -1;
    EXPECT_EQ(QnAL_StreamCreate(VORLANE_TEST_OGG_DIR "/audio_three48k.ogg", 1, &stream), QnAL_Ok);
    AudioPlaySoundParams play;
    Audio_InitPlaySoundParams(&play);
    play.sound = stream;
    play.loop = true;
    const int32_t voice = Audio_SoundPlay(play);
    EXPECT_GT(voice, 0);
    return voice;
  }
};

class AudioConsole : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    audio_ = std::make_unique<AudioThreadsOn>();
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
    audio_.reset();
    Error_ClearLast();
  }

  std::unique_ptr<AudioThreadsOn> audio_;
  std::string outputFile_;
};

// The warnings of the two audio threads and the unzip failures all reach the debugger's log
// while the main thread writes and takes it; after the audio and the workers stop, every sink
// holds only whole lines, and no warning carries the frame the main thread was running. With
// warnings fatal, the audio threads' warnings are no lines but errors queued for the main thread,
// which shows them out of any script.
TEST_P(AudioConsole, OtherThreadsLinesReachEverySinkWholeAndNameNoScript) {
  const bool warningsFatal = GetParam();
  g_ErrorOnWarning = warningsFatal;
  Debug_SetOutputForwarding(true);  // as -debugserver does from the server's start
  JobManager jobs;
  jobs.Init(1);
  g_JobManager = &jobs;
  testing::internal::CaptureStdout();
  AudioThreadsOn::PlayRefusedStream();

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
        const bool warned = warningsFatal ? Error_QueuedCount() > 0
                                          : debugger.count[kDecoderText] > 0 && debugger.count[kBufferingText] > 0 &&
                                                debugger.count[kMixingText] > 0;
        return !debugger.broken.empty() || (!warningsFatal && Error_QueuedCount() > 0) ||
               (debugger.count[kUnzipText] == kUnzipsWanted && ConsoleTest_PostedEvents() == kUnzipsWanted && warned);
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
  EXPECT_EQ(debugger.count[kFrameText], frame);
  const SinkTexts stdoutTexts = ConsoleTest_Texts(printed);
  EXPECT_EQ(stdoutTexts.broken, "") << "standard output";
  EXPECT_EQ(stdoutTexts.count[kFrameText], frame);
  // The release console's file gets the warnings alone; the frames and unzips are debug lines.
  const SinkTexts file = ConsoleTest_Texts(ConsoleTest_ReadFile(outputFile_));
  EXPECT_EQ(file.broken, "") << "-output file";
  EXPECT_EQ(file.count[kFrameText] + file.count[kUnzipText], 0);
  if (!warningsFatal) {
    EXPECT_GT(debugger.count[kDecoderText], 0);
    EXPECT_GT(debugger.count[kBufferingText], 0);
    EXPECT_GT(debugger.count[kMixingText], 0);
    EXPECT_GT(file.Warnings(), 0);
    EXPECT_EQ(Error_QueuedCount(), 0);
    EXPECT_EQ(Error_LastMessage(), "") << "a plain warning of another thread is never a script error";
    return;
  }
  EXPECT_EQ(debugger.Warnings() + stdoutTexts.Warnings() + file.Warnings(), 0) << "a fatal warning is no line";
  ASSERT_GT(Error_QueuedCount(), 0);
  testing::internal::CaptureStdout();
  Error_ShowQueued();
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(Error_LastMessage(), kAudioWarningMessage)) << Error_LastMessage();
  EXPECT_EQ(shown.rfind("ERROR!!! :: ", 0), 0u) << shown;
  EXPECT_EQ(shown.find(kFrameScript), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(AudioConsole, AudioConsole, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "WarningsFatal" : "WarningsPlain";
                         });

// ---- An abort in a flood of audio warnings ------------------------------------------------------

// With warnings fatal and every error ending the game, the audio threads' warnings end it with one
// report. The abort shuts the audio down: neither thread warns after it, nothing more reaches
// standard error, and the refused tick of the frame's rest is no error. The shutdown's own quit
// then has nothing to do, and the next game of the process (a game chained with -exit) starts its
// audio afresh.
TEST(AudioAbort, AFloodOfAudioWarningsEndsTheGameOnceAndTheAbortStopsTheAudio) {
  AudioThreadsOn audio;
  Error_ClearLast();
  g_ErrorOnWarning = true;
  g_Options.errorsAreFatal = true;
  testing::internal::CaptureStdout();
  AudioThreadsOn::PlayRefusedStream();
  testdeadline::WaitUntil([] { return Error_QueuedCount() > 0; }, std::chrono::milliseconds(2));
  testing::internal::CaptureStderr();
  Error_ShowQueued();
  std::string shown = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(g_ErrorAborting) << testdeadline::WaitedText();
  EXPECT_EQ(shown.find("ERROR!!! :: "), shown.rfind("ERROR!!! :: ")) << "one report only\n" << shown;
  EXPECT_EQ(g_AudioInterface.state, 2) << "the abort shuts the audio down";
  EXPECT_EQ(AudioEngine::Get(), nullptr);
  // A few of the mixer's blocks: a mixer still running would warn in each.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(Error_QueuedCount(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The rest of the frame still ticks the audio, which the guard refuses; with warnings fatal and
  // reports thrown, that must not end the game a second time.
  Error_SetThrowEnabled(true);
  EXPECT_NO_THROW(Audio_Tick());
  Error_SetThrowEnabled(false);

  testing::internal::CaptureStdout();
  Audio_Quit();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the shutdown's quit after the abort's";
  g_ErrorOnWarning = false;
  g_Options.errorsAreFatal = false;
  Error_ClearLast();
  Audio_ResetInterface();
  Audio_Init();
  EXPECT_EQ(g_AudioInterface.state, 1);
  EXPECT_NE(AudioEngine::Get(), nullptr);
}

// ---- An audio built-in typed into the log window while the mixer warns -------------------------

class LogWindowAudio : public LogWindowThreads {
 protected:
  static void SetUpTestSuite() {
    LogWindowThreads::SetUpTestSuite();
    if (Function_FindBuiltIn("audio_sound_gain") < 0) Sound_RegisterFunctions();
  }
  void SetUp() override {
    LogWindowThreads::SetUp();
    audio_ = std::make_unique<AudioThreadsOn>();
  }
  void TearDown() override {
    audio_.reset();
    LogWindowThreads::TearDown();
  }
  std::unique_ptr<AudioThreadsOn> audio_;
};

// The built-in takes the audio library's locks on the main thread while the mixer, holding them,
// warns through the console into the window's text: the mixer's lines wait until it lets go, and
// the window runs the command without its text lock.
TEST_F(LogWindowAudio, AudioBuiltInTypedWhileTheMixerWarnsRuns) {
  testing::internal::CaptureStdout();
  const int32_t voice = AudioThreadsOn::PlayRefusedStream();
  testdeadline::WaitUntil([] { return DebugOverlay_LogText().find("no mixing function") != std::string::npos; },
                          std::chrono::milliseconds(2));
  const std::string line = "audio_sound_gain " + std::to_string(voice) + " 0.5 0";
  for (int i = 0; i < kCommandsTyped; ++i) TypeLine(line.c_str(), kKeyEnter);
  Audio_Quit();
  const std::string printed = testing::internal::GetCapturedStdout();
  size_t echoes = 0;
  for (size_t at = printed.find(">" + line); at != std::string::npos; at = printed.find(">" + line, at + 1)) ++echoes;
  EXPECT_EQ(echoes, static_cast<size_t>(kCommandsTyped));
  EXPECT_NE(printed.find("no mixing function"), std::string::npos);
}

#endif  // VORLANE_TEST_OGG_DIR

}  // namespace
}  // namespace console_threads_test

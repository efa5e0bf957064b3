// The shell's desktop services: addresses handed to the desktop's opener as one argument and only
// for web and mail schemes, dialogs run as a child with their texts as whole arguments, the
// clipboard, the device id scripts see, and the handles given to extensions.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "ShellTestKit.h"

#include "Files/IO/Win32/LoadSave.h"
#include "Files/Support/DS_Secure.h"
#include "Win32/Shell.h"
#include "host/dialogs/HostDialogs.h"
#include "host/window/HostDisplay.h"
#include "tests/TestDeadline.h"

namespace shell_test {
namespace {

// A folder put first on PATH holding programs that record their arguments, one per line after
// their count, into <folder>/<program>.log, and print the given answer.
class FakePrograms {
 public:
  // Puts the folder in front of the old PATH, so that a name such as zenity is found here before
  // an installed program. mkdtemp fills in the X's in place, which is why the pattern is a
  // writable array.
  FakePrograms() {
    char pattern[] = "/tmp/vorlane-shell-XXXXXX";
    folder_ = mkdtemp(pattern);
    // Copied into savedPath_ because setenv may invalidate what getenv returned. An unset PATH is
    // kept as empty text, so the destructor leaves it set but empty.
    const char* path = getenv("PATH");
    savedPath_ = path != nullptr ? path : "";
    setenv("PATH", (folder_ + ":" + savedPath_).c_str(), 1);
  }
  ~FakePrograms() {
    setenv("PATH", savedPath_.c_str(), 1);
    std::string command = "rm -rf '" + folder_ + "'";
    (void)!system(command.c_str());
  }
  // Adding the same program again replaces its script, which is how one test plays an answer and
  // then a cancel; the old log stays until the new script runs. The answer stands between single
  // quotes in the script, so it may hold line breaks but no single quote.
  void Add(const std::string& program, const std::string& answer, int exitCode) {
    const std::string file = folder_ + "/" + program;
    std::ofstream script(file);
    // The count comes first so that an argument split in two shows up. The log is written under
    // another name and then renamed, so a waiting Arguments does not read half of it.
    script << "#!/bin/sh\n"
           << "log='" << folder_ << "/" << program << ".log'\n"
           << "{ echo $#; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$log.tmp\" && mv \"$log.tmp\" \"$log\"\n"
           << "printf '%s' '" << answer << "'\n"
           << "exit " << exitCode << "\n";
    // Closed before it can be run: the text must be flushed, and Linux refuses to execute a file
    // that is open for writing.
    script.close();
    chmod(file.c_str(), 0755);
  }
  // A program that records its process id in <folder>/<program>.pid and then waits longer than
  // any test binary's timeout, as a dialog nobody answers does.
  void AddLingering(const std::string& program) {
    const std::string file = folder_ + "/" + program;
    std::ofstream script(file);
    // exec lets sleep take over the shell's process, so the id written from $$ is still the id of
    // the program that lingers.
    script << "#!/bin/sh\n"
           << "echo $$ > '" << file << ".pid.tmp' && mv '" << file << ".pid.tmp' '" << file << ".pid'\n"
           << "exec sleep 100000\n";
    script.close();
    chmod(file.c_str(), 0755);
  }
  // The id a lingering program recorded, waiting for it to have started; -1 when it never did.
  pid_t LingeringPid(const std::string& program) {
    const std::string file = folder_ + "/" + program + ".pid";
    testdeadline::WaitUntil([&] { return access(file.c_str(), F_OK) == 0; });
    std::ifstream in(file);
    pid_t pid = -1;
    // A failed read may have set pid to 0, so -1 is given explicitly; the caller takes only an id
    // above 0 as started.
    return in >> pid ? pid : -1;
  }
  // The recorded arguments, waiting for the program to have run; empty when it never ran.
  std::vector<std::string> Arguments(const std::string& program, bool wait) {
    const std::string log = folder_ + "/" + program + ".log";
    // Without wait only what is recorded at this moment is read, which serves to show that nothing
    // ran.
    if (wait) testdeadline::WaitUntil([&] { return access(log.c_str(), F_OK) == 0; });
    std::ifstream in(log);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

 private:
  std::string folder_;
  std::string savedPath_;
};

using ShellServices = ShellTest;

TEST_F(ShellServices, OpenUrlHandsOnlyWebAndMailAddressesToTheOpenerAsOneArgument) {
  FakePrograms fakes;
  fakes.Add("xdg-open", "", 0);
  // The last one begins like a web scheme but has no colon after it, and -x would read as an
  // option of the opener.
  for (const char* refused : {"file:///etc/passwd", "ftp://a", "-x", "https;rm -rf /"}) {
    EXPECT_EQ(OpenURL(refused), 1) << refused;
  }
  EXPECT_TRUE(fakes.Arguments("xdg-open", false).empty());  // nothing was started for them
  EXPECT_EQ(OpenURL("https:\\\\a\\b?x=1&y=2"), 0);
  EXPECT_EQ(fakes.Arguments("xdg-open", true), (std::vector<std::string>{"1", "https://a/b?x=1&y=2"}));
}

TEST_F(ShellServices, OpenUrlAnswersOneWhenNoOpenerCanBeStarted) {
  const char* path = getenv("PATH");
  const std::string saved = path != nullptr ? path : "";
  setenv("PATH", "/nonexistent", 1);
  // The scheme is an accepted one, so the 1 comes from the opener not being found.
  EXPECT_EQ(OpenURL("https://example.org/"), 1);
  setenv("PATH", saved.c_str(), 1);
}

TEST_F(ShellServices, DialogChildGetsItsTextsAsWholeOptionsAndItsAnswerIsRead) {
  FakePrograms fakes;
  fakes.Add("zenity", "typed; text", 0);
  setenv("DISPLAY", ":vorlane-test", 1);  // the video system is down: only the variable is looked at
  HostDialogRequest request;
  request.kind = kHostDialogInput;
  request.title = "T";
  request.text = "Name? --question";
  request.defaultText = "$(id)";
  HostDialogTask* task = HostDialog_Begin(request);
  ASSERT_NE(task, nullptr);
  HostDialogReply reply;
  ASSERT_TRUE(HostDialog_Poll(task, true, &reply));
  unsetenv("DISPLAY");
  EXPECT_TRUE(reply.confirmed);
  EXPECT_EQ(reply.text, "typed; text");
  // Four options, each a single argument: the spaces and the -- inside the question start no new
  // one, and $(id) arrives as written because no shell expanded it.
  EXPECT_EQ(fakes.Arguments("zenity", true),
            (std::vector<std::string>{"4", "--entry", "--title=T", "--text=Name? --question", "--entry-text=$(id)"}));
}

// Reads the state letter from the process's stat line. The program name stands in parentheses and
// may itself hold spaces or a closing one, so the last is looked for: in "123 (sleep) S" it is at
// 10 and the state at 12. A zombie (Z) counts as ended, since it keeps its entry until its parent
// collects it; a missing entry counts as ended too.
bool ProcessRuns(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST_F(ShellServices, DialogChildEndsWithTheProcessThatAskedForIt) {
  FakePrograms fakes;
  fakes.AddLingering("zenity");
  setenv("DISPLAY", ":vorlane-test", 1);
  // The asking process stands for a runner killed without its quit path.
  const pid_t asker = fork();
  ASSERT_GE(asker, 0);
  if (asker == 0) {
    HostDialogRequest request;
    request.kind = kHostDialogQuestion;
    request.title = "T";
    request.text = "Quit?";
    // Left by _exit: returning from the test here would run the destructor of the child's copy of
    // fakes and delete the folder the parent still uses.
    if (HostDialog_Begin(request) == nullptr) _exit(1);
    for (;;) pause();
  }
  unsetenv("DISPLAY");
  // Read before the kill, so that the dialog is known to have started while its asker lived.
  const pid_t dialog = fakes.LingeringPid("zenity");
  kill(asker, SIGKILL);
  waitpid(asker, nullptr, 0);
  // Checked only after the asker was killed and collected; stopping the test earlier would leave
  // it paused for good.
  ASSERT_GT(dialog, 0) << "the dialog did not start: " << testdeadline::WaitedText();
  const bool outlived = !testdeadline::WaitUntil([&] { return !ProcessRuns(dialog); });
  // Ends the leftover here, so that a failure leaves no sleeping process behind.
  if (outlived) kill(dialog, SIGKILL);
  EXPECT_FALSE(outlived) << testdeadline::WaitedText();
}

TEST_F(ShellServices, LoginChildNeverSeesTheDefaultPasswordAndCancelGivesNothing) {
  FakePrograms fakes;
  // The first line of the answer is the name, the second the password.
  fakes.Add("zenity", "user\nsecret#1", 0);
  setenv("DISPLAY", ":vorlane-test", 1);
  HostDialogRequest request;
  request.kind = kHostDialogLogin;
  request.title = "Login";
  request.defaultText = "someone";
  HostDialogReply reply;
  ASSERT_TRUE(HostDialog_Poll(HostDialog_Begin(request), true, &reply));
  EXPECT_TRUE(reply.confirmed);
  EXPECT_EQ(reply.text, "user");
  EXPECT_EQ(reply.password, "secret#1");
  for (const std::string& argument : fakes.Arguments("zenity", true)) EXPECT_EQ(argument.find("secret"), std::string::npos);

  // The same reply is used again: the program still prints a name and a password, but its exit
  // code 1 must leave both texts empty, including the values from the first run.
  fakes.Add("zenity", "user\nsecret", 1);  // Cancel
  ASSERT_TRUE(HostDialog_Poll(HostDialog_Begin(request), true, &reply));
  unsetenv("DISPLAY");
  EXPECT_FALSE(reply.confirmed);
  EXPECT_EQ(reply.text, "");
  EXPECT_EQ(reply.password, "");
}

TEST_F(ShellServices, GameFileChooserShowsEveryFileAndGivesThePathBack) {
  FakePrograms fakes;
  fakes.Add("zenity", "/tmp/jeux/été/data.win", 0);
  setenv("DISPLAY", ":vorlane-test", 1);
  std::string path;
  EXPECT_TRUE(ChooseGameFile(&path));
  EXPECT_EQ(path, "/tmp/jeux/été/data.win");
  EXPECT_EQ(fakes.Arguments("zenity", true),
            (std::vector<std::string>{"2", "--file-selection", "--file-filter=All Files (*.*) | *.*"}));
  fakes.Add("zenity", "", 1);  // cancelled
  // A marker, to show that a cancel leaves the caller's text untouched.
  path = "kept";
  EXPECT_FALSE(ChooseGameFile(&path));
  EXPECT_EQ(path, "kept");
  unsetenv("DISPLAY");
}

TEST_F(ShellServices, FileDialogsGrantTheChosenFileToTheFileBuiltInsForTheirDirectionOnly) {
  // The test creates none of these files, so the checks rest on the paths alone; the process id
  // keeps the names of parallel runs apart.
  const std::string folder = "/tmp/vorlane-dialog-" + std::to_string(getpid());
  const std::string opened = folder + "/picked.txt", saved = folder + "/saved.txt", other = folder + "/other.txt";
  // The reading side: the resolved path, or empty text when reading is refused.
  const auto bundle = [](const std::string& name) {
    char out[1024];
    LoadSave_BundlePath(out, sizeof out, name.c_str());
    return std::string(out);
  };
  // The writing side: a non-zero result means refused, and out is then not looked at.
  const auto save = [](const std::string& name) {
    char out[1024];
    const int32_t refused = LoadSave_SavePath(out, sizeof out, name.c_str());
    return refused == 0 ? std::string(out) : "<refused>";
  };
  ASSERT_TRUE(LoadSave_SandboxOn());
  EXPECT_EQ(bundle(opened), "");  // outside the game's folders: refused until chosen
  EXPECT_EQ(save(saved), "<refused>");

  FakePrograms fakes;
  setenv("DISPLAY", ":vorlane-test", 1);
  fakes.Add("zenity", opened, 0);
  EXPECT_EQ(CallString("get_open_filename", "Text|*.txt"), opened);
  fakes.Add("zenity", saved, 0);
  EXPECT_EQ(CallString("get_save_filename_ext", "Text|*.txt"), saved);
  fakes.Add("zenity", other, 1);  // cancelled: nothing is granted
  EXPECT_EQ(CallString("get_open_filename", "Text|*.txt"), "");
  unsetenv("DISPLAY");

  EXPECT_EQ(bundle(opened), opened);
  EXPECT_EQ(save(saved), saved);
  EXPECT_EQ(save(opened), "<refused>");  // an opened file is not writable
  // This name begins with the whole granted path, so a mere prefix comparison would let it
  // through.
  EXPECT_EQ(bundle(folder + "/picked.txt.bak"), "");  // the file only, not its neighbours
  EXPECT_EQ(bundle(other), "");
  EXPECT_FALSE(LoadSave_AllowListHasFolder(kFileAllowRead, other.c_str()));
}

TEST_F(ShellServices, ClipboardRoundTripsTextAndTheEmptyTextLeavesNone) {
  MakeWindow(64, 64);
  CallString("clipboard_set_text", "héllo ✓");
  EXPECT_EQ(CallReal("clipboard_has_text"), 1);
  EXPECT_EQ(CallString("clipboard_get_text"), "héllo ✓");
  CallString("clipboard_set_text", "");
  EXPECT_EQ(CallReal("clipboard_has_text"), 0);
  EXPECT_EQ(CallString("clipboard_get_text"), "");
}

TEST_F(ShellServices, HandlesArePointerValuesAndSmallQueriesHaveTheirFallbacks) {
  MakeWindow(64, 64);
  BuiltinCall none;
  const RValue& handle = Call(none, "window_handle");
  // The kind is asserted first, as ptr means something only in a pointer value.
  ASSERT_EQ(RValue_Kind(&handle), VALUE_PTR);
  EXPECT_EQ(handle.ptr, Window_GetHandle());
  BuiltinCall none2;
  const RValue& device = Call(none2, "window_device");
  ASSERT_EQ(RValue_Kind(&device), VALUE_PTR);
  EXPECT_NE(device.ptr, nullptr);
  // The off-screen display reports no density: the usual 96.
  EXPECT_EQ(CallReal("display_get_dpi_x"), 96);
  EXPECT_EQ(CallReal("display_get_dpi_y"), 96);
  EXPECT_EQ(CallReal("device_mouse_x", {10}), 0);
  EXPECT_EQ(CallReal("device_mouse_y", {-1}), 0);
}

TEST_F(ShellServices, DeviceIdIsADigestOfMachineAndGameNeverTheMachineId) {
  const std::string machine = GetMachineGuid();
  // Gives the udid entry of os_get_info for a game id. The id stays in g_GameHeader afterwards,
  // hence the resets to 0 below.
  const auto udid = [&](int32_t gameId) {
    g_GameHeader.gameId = gameId;
    BuiltinCall c;
    const RValue& map = Call(c, "os_get_info");
    EXPECT_EQ(RValue_Kind(&map), VALUE_REF);
    return MapText(RefValue_IndexOf(map.v64), "udid");
  };
  const std::string first = udid(1);
  const std::string second = udid(2);
  g_GameHeader.gameId = 0;
  // Without a machine id this text is passed on undigested, so the checks on length and difference
  // do not apply.
  if (machine == "NOT SUPPORTED") {
    EXPECT_EQ(first, machine);
    return;
  }
  EXPECT_EQ(first.size(), 40u);  // a SHA-1 in hex
  EXPECT_NE(first, second);
  EXPECT_EQ(first.find(machine), std::string::npos);
  // Asked again after game 2, game 1 gets its first id back: the value follows from the game and
  // not from the order of calls.
  EXPECT_EQ(udid(1), first);
  g_GameHeader.gameId = 0;
}

}  // namespace
}  // namespace shell_test

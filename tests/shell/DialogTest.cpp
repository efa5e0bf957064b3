// Dialogs through a scripted back end: asynchronous requests answer their id at once, only the
// oldest is on screen, and each answer arrives as a Dialog event with its map; the login form's
// answer keeps the password whole; modal dialogs that cannot be shown count as No or Cancel.
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "Files/Debug/Debug_EventLog.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "tests/TestDeadline.h"

#include "ShellTestKit.h"

#include "Files/Object/Event.h"

// The compiled game of this test program: the event tests' record.
void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) { FillEventTestLinkRecord(record); }

namespace shell_test {
namespace {

// The scripted back end: what was shown, and the answers to give, in order.
struct DialogScript {
  std::vector<HostDialogRequest> shown;
  std::deque<HostDialogReply> answers;
  bool showable = true;
  bool answerNow = false;  // poll answers only once a test allows it
};
DialogScript g_script;

const DialogBackend kScriptedDialogs = {
    [](const HostDialogRequest& r) {
      if (!g_script.showable) return false;
      g_script.shown.push_back(r);
      return true;
    },
    [](HostDialogReply* reply) {
      if (!g_script.answerNow || g_script.answers.empty()) return false;
      *reply = g_script.answers.front();
      g_script.answers.pop_front();
      return true;
    },
    [] {},
    [](const HostDialogRequest& r) {
      HostDialogReply reply;
      if (!g_script.showable || g_script.answers.empty()) return reply;
      g_script.shown.push_back(r);
      reply = g_script.answers.front();
      g_script.answers.pop_front();
      return reply;
    }};

HostDialogReply Answer(bool confirmed, const char* text = "", const char* password = "") {
  HostDialogReply r;
  r.confirmed = confirmed;
  r.text = text;
  r.password = password;
  return r;
}

class Dialogs : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    g_script = DialogScript{};
    Dialog_SetBackend(&kScriptedDialogs);
    const int32_t listener = Code([this](CInstance*, QnObjectBase*) { maps_.push_back(AsyncLoad); seen_.push_back(Snapshot(AsyncLoad)); });
    StartGame({instances_test::Obj("obj_listener", -1, {{kEventOther, kOtherDialog, listener}})});
    Create(0);
  }
  struct Seen {
    double id, status, value;
    std::string result, username, password;
  };
  static Seen Snapshot(int32_t map) {
    return Seen{MapReal(map, "id"), MapReal(map, "status"), MapReal(map, "value"),
                MapText(map, "result"), MapText(map, "username"), MapText(map, "password")};
  }
  double Login(const char* user, const char* password) {
    BuiltinCall c;
    c.Text(user).Text(password);
    return Real(Call(c, "get_login_async"));
  }
  // One frame's worth: the dialog poll, then the asynchronous pass.
  void Frame() {
    g_script.answerNow = true;
    Dialog_Poll();
    PerformAsyncEvents();
  }
  std::vector<int32_t> maps_;
  std::vector<Seen> seen_;
};

TEST_F(Dialogs, LoginAnswersKeepUserNameAndPasswordApart) {
  struct Case {
    HostDialogReply reply;
    const char* username;
    const char* password;
    double status;
  };
  const Case cases[] = {
      {Answer(true, "abc", "p#w"), "abc", "p#w", 4},
      {Answer(true, "", "pw"), "", "pw", 0},
      {Answer(false, "abc", "pw"), "", "", 0},
  };
  for (const Case& c : cases) {
    seen_.clear();
    g_script.answers = {c.reply};
    const double id = Login("default", "secret");
    Frame();
    ASSERT_EQ(seen_.size(), 1u) << c.username;
    EXPECT_EQ(seen_[0].id, id);
    EXPECT_EQ(seen_[0].username, c.username);
    EXPECT_EQ(seen_[0].password, c.password);
    EXPECT_EQ(seen_[0].status, c.status);
  }
  // The form starts with the default user name; the default password is never handed out.
  ASSERT_FALSE(g_script.shown.empty());
  EXPECT_EQ(g_script.shown[0].defaultText, "default");
  EXPECT_EQ(g_script.shown[0].title, "Login");
  EXPECT_EQ(g_script.shown[0].text.find("secret"), std::string::npos);
}

TEST_F(Dialogs, AsynchronousDialogsShowOneAtATimeAndAnswerInCallOrder) {
  BuiltinCall first;
  first.Text("one");
  const double a = Real(Call(first, "show_message_async"));
  BuiltinCall second;
  second.Text("two");
  const double b = Real(Call(second, "show_message_async"));
  EXPECT_NE(a, b);
  ASSERT_EQ(g_script.shown.size(), 1u);  // the second waits for the first's answer
  EXPECT_EQ(g_script.shown[0].text, "one");
  EXPECT_EQ(Dialog_PendingCount(), 2);

  g_script.answers = {Answer(true), Answer(true)};
  g_script.answerNow = true;
  Dialog_Poll();
  ASSERT_EQ(g_script.shown.size(), 2u);
  EXPECT_EQ(g_script.shown[1].text, "two");
  Dialog_Poll();
  PerformAsyncEvents();
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].id, a);
  EXPECT_EQ(seen_[1].id, b);
  EXPECT_EQ(seen_[0].status, 1);
  EXPECT_EQ(seen_[0].result, "<absent>");  // a message's map holds only id and status
  EXPECT_EQ(Dialog_PendingCount(), 0);
}

TEST_F(Dialogs, InputAndQuestionAnswersCarryTextValueAndStatus) {
  struct Case {
    const char* builtin;
    HostDialogReply reply;
    const char* result;
    double value;
    double status;
  };
  const Case cases[] = {
      {"get_integer_async", Answer(true, "42"), "42", 42, 1},
      {"get_integer_async", Answer(true, "abc"), "abc", 0, 1},
      {"get_string_async", Answer(false, "typed"), "", 0, 0},
      {"show_question_async", Answer(true), "1", 1, 1},
      {"show_question_async", Answer(false), "", 0, 0},
  };
  for (const Case& c : cases) {
    seen_.clear();
    g_script.answers = {c.reply};
    BuiltinCall call;
    call.Text("prompt");
    if (std::string(c.builtin) != "show_question_async") call.Text("");
    Call(call, c.builtin);
    Frame();
    ASSERT_EQ(seen_.size(), 1u) << c.builtin;
    EXPECT_EQ(seen_[0].result, c.result) << c.builtin;
    EXPECT_EQ(seen_[0].value, c.value) << c.builtin;
    EXPECT_EQ(seen_[0].status, c.status) << c.builtin;
  }
}

TEST_F(Dialogs, AModalDialogWhileAnAsynchronousOneIsUpLeavesItWaiting) {
  BuiltinCall message;
  message.Text("later");
  const double id = Real(Call(message, "show_message_async"));
  g_script.answers = {Answer(true), Answer(true)};
  BuiltinCall question;
  question.Text("Sure?");
  EXPECT_EQ(Real(Call(question, "show_question")), 1);
  EXPECT_EQ(Dialog_PendingCount(), 1);
  Frame();
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].id, id);
}

// The tool's link as the keep-alive thread serves it: it counts the polls.
class PollCountingTool : public DebugServer {
 public:
  void Poll() override { polls.fetch_add(1); }
  std::atomic<int> polls{0};
};
PollCountingTool* g_tool = nullptr;
int g_pollsDuringDialog = 0;

// A modal back end that stays open until the tool has been served twice, as a user reading it would.
const DialogBackend kWaitingModal = {
    [](const HostDialogRequest&) { return false; },
    [](HostDialogReply*) { return false; },
    [] {},
    [](const HostDialogRequest&) {
      if (Debug_IsConnected()) {
        testdeadline::WaitUntil([] { return g_tool != nullptr && g_tool->polls.load() >= 2; }, std::chrono::milliseconds(1));
      }
      g_pollsDuringDialog = g_tool != nullptr ? g_tool->polls.load() : 0;
      return Answer(true, "5");
    }};

TEST_F(Dialogs, ModalDialogsServeAConnectedToolAndTellItOfMessagesAndQuestions) {
  struct Case {
    const char* builtin;
    bool connected;
    bool logged;
  };
  const Case cases[] = {
      {"show_question", true, true},  {"show_message", true, true}, {"get_integer", true, false},
      {"get_string", true, false},    {"show_question", false, false},
  };
  Dialog_SetBackend(&kWaitingModal);
  for (const Case& c : cases) {
    Debug_TakeEvents();
    g_tool = new PollCountingTool();
    Debug_SetServer(g_tool);
    Debug_SetConnected(c.connected);
    g_pollsDuringDialog = 0;
    BuiltinCall call;
    call.Text("prompt");
    if (std::string(c.builtin).rfind("get_", 0) == 0) call.Text("");
    // A message box is not the back end's: it is not shown offscreen, so only its link is checked.
    Call(call, c.builtin);
    const int after = g_tool->polls.load();
    const std::vector<DebugEvent> events = Debug_TakeEvents();
    if (c.connected && std::string(c.builtin) != "show_message") {
      EXPECT_GE(g_pollsDuringDialog, 2) << c.builtin << testdeadline::WaitedText();
    }
    if (!c.connected) { EXPECT_EQ(after, 0) << c.builtin; }
    ASSERT_EQ(events.size(), c.logged ? 1u : 0u) << c.builtin;
    if (c.logged) {
      EXPECT_EQ(events[0].category, kDebugEventMessages);
      EXPECT_EQ(events[0].text, "Show modal dialog");
    }
    // The thread has stopped with the dialog: the link is no longer polled.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(g_tool->polls.load(), after) << c.builtin;
    Debug_SetConnected(false);
    Debug_SetServer(nullptr);
    g_tool = nullptr;
  }
}

TEST_F(Dialogs, ShowErrorReportsItsTextThenTellsTheToolUnlessTheGameFileSaysNot) {
  for (const bool off : {false, true}) {
    g_GameHeader.debuggerOff = off;
    Debug_TakeEvents();
    BuiltinCall call;
    call.Text("broken %d").Bool(false);
    Call(call, "show_error");
    EXPECT_NE(LastReport().find("broken %d"), std::string::npos);  // the text is no format
    const std::vector<DebugEvent> events = Debug_TakeEvents();
    ASSERT_EQ(events.size(), off ? 0u : 1u);
    if (!off) {
      EXPECT_EQ(events[0].category, kDebugEventMessages);
      EXPECT_EQ(events[0].text, "Show error");
    }
  }
  g_GameHeader.debuggerOff = false;
}

TEST_F(Dialogs, LongAnswersAreCutToTheBuffer) {
  const std::string longText(kDialogAnswerBytes + 100, 'x');
  g_script.answers = {Answer(true, longText.c_str())};
  BuiltinCall call;
  call.Text("prompt").Text("");
  Call(call, "get_string_async");
  Frame();
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].result.size(), kDialogAnswerBytes);
}

TEST_F(Dialogs, DialogsThatCannotBeShownAnswerNoAndCancel) {
  g_script.showable = false;
  BuiltinCall question;
  question.Text("Sure?");
  EXPECT_EQ(Real(Call(question, "show_question")), 0);
  std::string out = "unchanged";
  EXPECT_FALSE(InputQuery("c", "p", "d", &out));
  EXPECT_EQ(out, "unchanged");
  // An asynchronous one is answered as cancelled in the next pass, and the queue moves on.
  Login("u", "p");
  PerformAsyncEvents();
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].status, 0);
  EXPECT_EQ(Dialog_PendingCount(), 0);

  g_script.showable = true;
  g_script.answers = {Answer(true, "7")};
  BuiltinCall integer;
  integer.Text("n?").Real(0);
  EXPECT_EQ(Real(Call(integer, "get_integer")), 7);
}

}  // namespace
}  // namespace shell_test

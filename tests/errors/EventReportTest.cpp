// Reports made inside events that the dispatcher performs: the heading names the event and the
// object, the stack names the compiled event and its line, and an exception that nothing catches
// ends the program through the uncaught report.
#include "events/EventTestKit.h"

#include "Files/Code/Code_Operators.h"
#include "Files/Run/CommandLine.h"

void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) { FillEventTestLinkRecord(record); }

namespace {

using events_test::EventsTest;
using instances_test::Obj;

class EventReports : public EventsTest {
 protected:
  void SetUp() override {
    EventsTest::SetUp();
    savedFlags_ = g_CommandLine;
    g_CommandLine.headless = true;
    Error_SetThrowEnabled(true);
  }
  void TearDown() override {
    Error_SetThrowEnabled(false);
    g_CommandLine = savedFlags_;
    g_StackTraceHead = nullptr;
    EventsTest::TearDown();
  }
  CommandLineFlags savedFlags_;
};

// The Step event's compiled body: its frame at line 7 and a failing check inside a try block.
std::string g_longMessage;
std::vector<std::string> g_stack;

void StepBodyCatchingItsError(CInstance*, QnObjectBase*) {
  StackTraceNode node;
  StackTrace_Push(&node, "vls_Object_obj_player_Step_0");
  node.line = 7;
  try {
    Error_Show("unable to find instance for object index %d", 42);
  } catch (const QnVLSException& e) {
    const RValue* text = e.Member("longMessage");
    g_longMessage = text != nullptr ? RValue_StringOrEmpty(text) : "";
    const RValue* trace = e.Member("stacktrace");
    for (int32_t i = 0; trace != nullptr && i < trace->pRefArray->length; ++i) {
      g_stack.emplace_back(RValue_StringOrEmpty(&trace->pRefArray->items[i]));
    }
  }
  StackTrace_Pop(&node);
}

TEST_F(EventReports, ErrorInAPerformedStepEventNamesObjectEventAndLine) {
  g_longMessage.clear();
  g_stack.clear();
  const int32_t step = Code(StepBodyCatchingItsError);
  StartGame({Obj("obj_player", -1, {{kEventStep, 0, step}})});
  CInstance* i = Create(0);
  EXPECT_TRUE(PerformEventCatching(i, i, kEventStep, 0));
  EXPECT_EQ(g_longMessage,
            "ERROR in action number 1\nof  Step Event0 for object obj_player:\nunable to find instance for object index 42\n");
  EXPECT_EQ(g_stack, std::vector<std::string>{"vls_Object_obj_player_Step_0 (line 7)"});
}

TEST_F(EventReports, UncaughtErrorInAPerformedEventEndsTheProgramWithCodeOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int32_t step = Code([](CInstance*, QnObjectBase*) {
    StackTraceNode node;
    StackTrace_Push(&node, "vls_Object_obj_player_Step_0");
    node.line = 3;
    Error_Show("division by nothing");
  });
  StartGame({Obj("obj_player", -1, {{kEventStep, 0, step}})});
  CInstance* i = Create(0);
  g_CommandLine.jsonErrors = true;
  EXPECT_EXIT(PerformEventCatching(i, i, kEventStep, 0), testing::ExitedWithCode(1),
              "FATAL ERROR:\n\\{.*for object obj_player.*vls_Object_obj_player_Step_0 \\(line 3\\)");
}

}  // namespace

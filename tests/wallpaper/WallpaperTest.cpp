// Live-wallpaper settings and the host link: the two built-ins called by name, the two read-only
// variables, and a fake host listening on loopback that reads and writes length-prefixed frames.
#include <json-c/json.h>

#include <chrono>
#include <thread>

#include "Files/Networking/qnSocket.h"
#include "Files/Run/CommandLine.h"
#include "Files/Support/Support_Json.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include "host/net/HostNet.h"
#include "misc/MiscTestKit.h"
#include "tests/TestDeadline.h"
#include "wallpaper/wallpaper_functions.h"

// The compiled game of this test program: the event tests' record.
void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) { FillEventTestLinkRecord(record); }

namespace {

using misc_test::MiscTest;

// One setting at the top level and one inside a section. The values struct built from it is
// {speed: 3, colours: {dark: 0}}, so a section becomes a nested struct.
constexpr char kDefinition[] =
    R"([{"name": "speed", "value": 3},)"
    R"( {"type": "section", "name": "colours", "children": [{"name": "dark", "value": 0}]}])";

// Frames as the host writes them: length, little-endian, then the text.
std::string Frame(const std::string& text) {
  // The length counts the text alone, without its own four bytes. A text of 300 bytes, 0x12C,
  // starts with 2C 01 00 00.
  const uint32_t n = static_cast<uint32_t>(text.size());
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return out + text;
}

// Whether two JSON texts hold the same tree; a struct's member order is its own, not the test's.
::testing::AssertionResult SameJson(const std::string& got, const std::string& want) {
  // json_object_equal also compares number types, so 3 and 3.0 differ; this is why the expected
  // texts spell out 3.0. json_object_put accepts null, so a failed parse needs no branch of its
  // own.
  JsonParseResult a = Json_ParseText(got.c_str(), static_cast<int32_t>(got.size()));
  JsonParseResult b = Json_ParseText(want.c_str(), static_cast<int32_t>(want.size()));
  const bool same = a.ok && b.ok && json_object_equal(a.tree, b.tree) != 0;
  json_object_put(a.tree);
  json_object_put(b.tree);
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " is not " << want;
}

// Tests reach the module the way a script does, through CallWith for the functions and Variable
// for the variables, and play the host through HostWrite and HostRead. Settings, port and the
// wallpaper flag are process-wide, so they are restored after each test to keep a later one from
// connecting by accident.
class Wallpaper : public MiscTest {
 protected:
  static void SetUpTestSuite() {
    MiscTest::SetUpTestSuite();
    // Looks the names up first, so that running the suite again does not register them twice.
    if (Function_FindBuiltIn("wallpaper_set_config") < 0) Wallpaper_RegisterFunctions();
    if (Variable_BuiltIn_Find("wallpaper_config") < 0) Wallpaper_RegisterVariables();
  }
  void SetUp() override {
    MiscTest::SetUp();
    Wallpaper_Reset();
    g_CommandLine.wallpaper = false;
  }
  void TearDown() override {
    Wallpaper_Reset();
    Wallpaper_SetHostPort(kWallpaperDefaultPort);
    g_CommandLine.wallpaper = false;
    if (host_ != kHostInvalidSocket) HostNet_Close(host_);
    if (listener_ != kHostInvalidSocket) HostNet_Close(listener_);
    MiscTest::TearDown();
  }

  // The text parsed into a script value (arrays and structs as scripts hold them).
  static void Parse(RValue* out, const char* json) {
    // The caller's value is uninitialised, so it gets a defined kind first. A failed assertion
    // leaves only this function, and the caller then goes on with an unset value.
    RValue_InitUnset(out);
    ASSERT_TRUE(JsonParseToValue(out, json));
  }
  static void CallWith(const char* name, const RValue& argument) {
    BuiltinCall c;
    c.Value(argument);
    Call(c, name);
  }
  static void CallWith(const char* name, const char* json) {
    RValue argument;
    Parse(&argument, json);
    CallWith(name, argument);
    RValue_Free(&argument);
  }
  void SetConfig(const char* json) { CallWith("wallpaper_set_config", json); }
  void SetSubscriptions(const char* json) { CallWith("wallpaper_set_subscriptions", json); }
  // Calls the getter with no instance. The caller releases out. If the name is missing, out stays
  // undefined, which differs from the unset value a variable gives when it has no contents yet.
  static void Variable(const char* name, RValue* out) {
    RValue_InitUndefined(out);
    const BuiltinVariableEntry* entry = Variable_BuiltIn_GetEntry(Variable_BuiltIn_Find(name));
    EXPECT_NE(entry, nullptr) << name;
    if (entry != nullptr) entry->getter(nullptr, kWholeValueIndex, out);
  }
  // config.path, where path is "a" or "a.b"; -999 when absent.
  static double ConfigReal(const char* first, const char* second = nullptr) {
    RValue config;
    Variable("wallpaper_config", &config);
    // Stays in place when the config is not a struct, when a member is missing, or when a second
    // name is asked of something that is not a struct.
    double answer = -999;
    if (RValue_Kind(&config) == VALUE_OBJECT) {
      RValue* m = Member(config.pObj, first);
      if (m != nullptr && second != nullptr)
        m = RValue_Kind(m) == VALUE_OBJECT ? Member(m->pObj, second) : nullptr;
      // The member lies inside config, so it is read before config is released.
      if (m != nullptr) answer = RValue_ToReal(m);
    }
    RValue_Free(&config);
    return answer;
  }

  // Two instances whose Other event subtype counts its runs.
  void StartCounting(int32_t subtype) {
    // Both instances run the same body, so one raised event adds 2 to events_.
    const int32_t body = Code([this](CInstance*, QnObjectBase*) { ++events_; });
    StartGame({instances_test::Obj("obj_wall", -1, {{kEventOther, subtype, body}})});
    Create(0);
    Create(0);
    // Loading the game registers the built-in families again in this harness; that is not ours.
    Error_ClearLast();
  }

  // A fake host on an ephemeral loopback port, and the runner's link connected to it.
  void ConnectHost() {
    // Has to come before NetworkManager_Start, which creates no manager without this flag.
    g_CommandLine.wallpaper = true;
    listener_ = HostNet_Socket(true);
    ASSERT_NE(listener_, kHostInvalidSocket);
    HostAddress any;
    ASSERT_TRUE(HostNet_ResolveAddress("127.0.0.1", &any, nullptr));
    // Port 0 lets the system choose a free port. HostNet_LocalName then tells which one it chose,
    // and the link is pointed there.
    HostNet_SetPort(&any, 0);
    ASSERT_EQ(HostNet_Bind(listener_, any), 0);
    ASSERT_EQ(HostNet_Listen(listener_, 1), 0);
    HostAddress local;
    ASSERT_TRUE(HostNet_LocalName(listener_, &local));
    Wallpaper_SetHostPort(HostNet_Port(local));
    // The link connects during this call, so the listener has to be listening already. Accepting
    // afterwards is fine, because the system keeps the finished connection in the backlog.
    NetworkManager_Start();
    ASSERT_NE(NetworkManager_Get(), nullptr);
    ASSERT_NE(NetworkManager_Get()->socket, nullptr);
    host_ = HostNet_Accept(listener_, &peer_);
    ASSERT_NE(host_, kHostInvalidSocket);
    // A frame that does not come ends the read at the test deadline instead of hanging the
    // program.
    HostNet_SetReceiveTimeout(host_, testdeadline::MillisecondsLeft());
    // No ping in these steps unless a test asks for one.
    NetworkManager_Get()->lastPing = Timing_Time();
  }
  void HostWrite(const std::string& bytes) {
    ASSERT_EQ(HostNet_Send(host_, bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size()));
  }
  // One frame's text as the runner sent it; empty when none came.
  std::string HostRead() {
    uint8_t head[4];
    if (!ReadAll(head, 4)) return "";
    // The top byte is widened to unsigned first, because 0x80 or more shifted by 24 would not fit
    // a signed int.
    const uint32_t n = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
    std::string text(n, '\0');
    if (n > 0 && !ReadAll(reinterpret_cast<uint8_t*>(text.data()), n)) return "";
    return text;
  }
  // A receive may deliver fewer bytes than asked for, so it repeats until n are in. Zero, a closed
  // connection, or a negative result, an error or timeout, gives up.
  bool ReadAll(uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
      const int64_t r = HostNet_Recv(host_, out + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  // Steps until the runner has the bytes the host wrote waiting, then one more step reads them.
  void StepWhenWaiting() {
    // Bytes sent over loopback need not have arrived when the send returns. A dropped link ends
    // the wait too, or a test where the runner closes it would sit until the deadline.
    testdeadline::WaitUntil(
        [] { return NetworkManager_Get()->socket == nullptr || NetworkManager_Get()->socket->BytesAvailable() > 0; },
        std::chrono::milliseconds(2));
    NetworkManager_Process();
  }

  int32_t events_ = 0;
  HostAddress peer_{};
  HostSocketHandle listener_ = kHostInvalidSocket;
  HostSocketHandle host_ = kHostInvalidSocket;
};

TEST_F(Wallpaper, DefinitionBecomesValuesStructAndRaisesOtherEventOncePerInstance) {
  StartCounting(kOtherWallpaperConfig);
  RValue before;
    Variable("wallpaper_config", &before);
  // Before a definition is set the variable reads as unset, not as an empty struct.
  EXPECT_EQ(RValue_Kind(&before), VALUE_UNSET);
  // The setting "dark" holds a script bool, which is stored as a number.
  RValue definition;
  Parse(&definition, kDefinition);
  // Element 1 is the section, and the first of its children is "dark".
  RValue* section = RValue_ArrayElement(&definition, 1);
  RValue* children = Member(section->pObj, "children");
  RValue_ArrayElement(children, 0)->pObj->AddBoolByName("value", 1, 7);
  CallWith("wallpaper_set_config", definition);
  RValue_Free(&definition);
  EXPECT_EQ(LastReport(), "");
  EXPECT_EQ(ConfigReal("speed"), 3);
  EXPECT_EQ(ConfigReal("colours", "dark"), 1);
  // One event, run once by each of the two instances.
  EXPECT_EQ(events_, 2);
}

TEST_F(Wallpaper, FaultyDefinitionsReportAndKeepThePreviousValues) {
  // A good definition goes in first. If speed still reads 3 after each faulty one, nothing of the
  // faulty one was taken over.
  SetConfig(kDefinition);
  struct Case {
    const char* json;
    const char* report;  // the last report; the specific one precedes "Error parsing ..."
  } cases[] = {
      {R"({"a": 1})", "Error in LiveWallpaper config definition. Expected array."},
      {R"([{"name": "x", "value": [1, 2]}])", "Error parsing LiveWallpaper initial config."},
      {R"([5])", "Error parsing LiveWallpaper initial config."},
      {R"([{"type": "section", "name": "s", "children": 4}])", "Error parsing LiveWallpaper initial config."},
  };
  for (const Case& k : cases) {
    // Cleared for each case, so that a report from the case before cannot pass for this one.
    Error_ClearLast();
    SetConfig(k.json);
    EXPECT_EQ(LastReport(), k.report) << k.json;
    EXPECT_EQ(ConfigReal("speed"), 3) << k.json;
  }
}

// Each allocation of a new definition refused in turn: the call fails alone. The values and their
// reset text are the definition before's or the new one's, never a mix, and the collector's root
// stack is as it was.
TEST_F(Wallpaper, RefusedDefinitionLeavesThePreviousOneWhole) {
  SetConfig(R"([{"name": "speed", "value": 3}])");
  QnObjectBase* const top = GC_TopRoot();
  int64_t refused = 0;
  // Round 0 refuses the first allocation, round 1 the second, and so on. The loop ends when a call
  // finishes with the refusal still pending, which means it needed no more allocations than were
  // allowed.
  for (;; ++refused) {
    RValue definition;
    Parse(&definition, R"([{"name": "speed", "value": 4}, {"type": "section", "name": "look", "children": [{"name": "label", "value": "a long label of the look"}]}])");
    BuiltinCall c;
    c.Value(definition);
    // The argument is parsed and handed to the call before the refusal is armed, so the
    // allocations counted are those of the call itself.
    RValue_Free(&definition);
    MemoryManager_RefuseOnThisThreadAfter(refused);
    try {
      Call(c, "wallpaper_set_config");
    } catch (...) {
    }
    // Has to be read before the next line disarms the refusal.
    const bool came = !MemoryManager_RefusalPending();
    MemoryManager_RefuseOnThisThreadAfter(-1);
    if (!came) break;
    EXPECT_EQ(GC_TopRoot(), top) << "allocation " << refused << " refused: a root was left on the stack";
    // The old definition, or (a refusal met once it was kept, raising its event) the new one whole.
    const double speed = ConfigReal("speed");
    const bool label = ConfigReal("look", "label") != -999;
    // The kept reset text cannot be read directly, so a reset is played and the speed it restores
    // shows which definition the text came from.
    const std::string reset = R"({"type": "config_reset"})";
    Wallpaper_HandlePacket(reset.c_str(), static_cast<int32_t>(reset.size()));
    const double afterReset = ConfigReal("speed");
    EXPECT_TRUE((speed == 3 && !label && afterReset == 3) || (speed == 4 && label && afterReset == 4))
        << "allocation " << refused << " refused: speed " << speed << ", label " << label << ", reset to " << afterReset;
    // The new definition got in, so the old one is put back and the next round starts from speed 3
    // again.
    if (speed == 4) SetConfig(R"([{"name": "speed", "value": 3}])");
  }
  // Guards against a loop that ended early and tested next to nothing. The last round ran without
  // a refusal, which is why the speed is now 4.
  EXPECT_GT(refused, 3);
  EXPECT_EQ(ConfigReal("speed"), 4);
}

TEST_F(Wallpaper, ArrayValueNamesThePropertyAndItsKind) {
  SetConfig(R"([{"name": "x", "value": [1]}])");
  // The specific message is followed by the general one, so LastReport cannot show it and the
  // printed text is searched instead.
  const std::string text = debug_.text + release_.text;
  EXPECT_NE(text.find("Unsupported value of property 'x' of kind '2'."), std::string::npos) << text;
}

TEST_F(Wallpaper, ConnectedIsAnsweredWithDefinitionConfigurationAndSubscriptionsInOrder) {
  ConnectHost();
  SetConfig(R"([{"name": "speed", "value": 3}])");
  // Setting a definition sends two frames, first the definition and then the values. HostRead
  // takes whatever comes next, so the order of these checks is part of the test.
  EXPECT_TRUE(SameJson(HostRead(), R"({"type":"config_definition","value":[{"name":"speed","value":3.0}]})"));
  EXPECT_TRUE(SameJson(HostRead(), R"({"type":"config","value":{"speed":3.0}})"));
  SetSubscriptions(R"(["desktop_mouse"])");
  EXPECT_TRUE(Wallpaper_DesktopMouseHook());
  const std::string subscriptions =
      R"({"type":"subscriptions","value":{"subscriber":"win_runner","subscriptions":["desktop_mouse"]}})";
  EXPECT_TRUE(SameJson(HostRead(), subscriptions));

  HostWrite(Frame(R"({"type": "connected", "value": {"speed": 5}})"));
  StepWhenWaiting();
  // The host's values replace the current ones, while the definition sent back below still carries
  // its original 3.0.
  EXPECT_EQ(ConfigReal("speed"), 5);
  EXPECT_TRUE(SameJson(HostRead(), R"({"type":"config_definition","value":[{"name":"speed","value":3.0}]})"));
  EXPECT_TRUE(SameJson(HostRead(), R"({"type":"config","value":{"speed":5.0}})"));
  EXPECT_TRUE(SameJson(HostRead(), subscriptions));
}

TEST_F(Wallpaper, FramesSplitAcrossStepsOrSharingAReadAreHandledOnceInOrder) {
  StartCounting(kOtherWallpaperConfig);
  SetConfig(kDefinition);
  ConnectHost();
  // SetConfig has already raised the event, so counting starts over here.
  events_ = 0;
  const std::string first = Frame(R"({"type": "config_update", "value": {"speed": 7}})");
  // Nine bytes are the length and five characters of text. The step can tell the frame is
  // incomplete and has to keep what it has until the rest arrives.
  HostWrite(first.substr(0, 9));
  StepWhenWaiting();
  EXPECT_EQ(events_, 0);
  HostWrite(first.substr(9));
  StepWhenWaiting();
  EXPECT_EQ(events_, 2);
  EXPECT_EQ(ConfigReal("speed"), 7);
  // An update replaces the whole struct: settings it lacks are gone.
  EXPECT_EQ(ConfigReal("colours", "dark"), -999);

  HostWrite(Frame(R"({"type": "config_update", "value": {"speed": 8}})") +
            Frame(R"({"type": "config_update", "value": {"speed": 9}})"));
  StepWhenWaiting();
  // Two more frames, each raising the event in two instances: 2 + 4 = 6.
  EXPECT_EQ(events_, 6);
  EXPECT_EQ(ConfigReal("speed"), 9);
}

TEST_F(Wallpaper, ResetRestoresTheDefinitionsValuesAndSendsThem) {
  ConnectHost();
  SetConfig(kDefinition);
  // This read and the next take the definition and values frames sent by SetConfig, so that the
  // later read meets the answer to the reset.
  HostRead();
  HostRead();
  HostWrite(Frame(R"({"type": "config_update", "value": {"speed": 1}})") + Frame(R"({"type": "config_reset"})"));
  StepWhenWaiting();
  EXPECT_EQ(ConfigReal("speed"), 3);
  EXPECT_EQ(ConfigReal("colours", "dark"), 0);
  // The next frame already belongs to the reset, so the update before it was not echoed to the
  // host.
  EXPECT_TRUE(SameJson(HostRead(), R"({"type":"config","value":{"speed":3.0,"colours":{"dark":0.0}}})"));
}

TEST_F(Wallpaper, SubscriptionDataReplacesTheVariableAndRaisesItsEvent) {
  StartCounting(kOtherWallpaperSubscription);
  ConnectHost();
  SetSubscriptions("[]");
  // The hook follows the list: on with "desktop_mouse" in it, off with an empty list.
  EXPECT_FALSE(Wallpaper_DesktopMouseHook());
  EXPECT_TRUE(SameJson(HostRead(), R"({"type":"subscriptions","value":{"subscriber":"win_runner","subscriptions":[]}})"));
  HostWrite(Frame(R"({"type": "subscription_data", "value": {"cpu": 12}})"));
  StepWhenWaiting();
  EXPECT_EQ(events_, 2);
  RValue data;
    Variable("wallpaper_subscription_data", &data);
  ASSERT_EQ(RValue_Kind(&data), VALUE_OBJECT);
  EXPECT_EQ(RValue_ToReal(Member(data.pObj, "cpu")), 12);
  RValue_Free(&data);
}

TEST_F(Wallpaper, HostFaultsArePrintedNeverShownAsScriptErrors) {
  SetConfig(kDefinition);
  ConnectHost();
  // Three faults in one write. Each is passed over by itself, and the frames behind it are still
  // handled.
  HostWrite(Frame("not json") + Frame("[1]") + Frame(R"({"type": "config_update", "value": 4})"));
  StepWhenWaiting();
  // The messages go to the debug output alone, so a faulty host does not show up as an error in
  // the game's scripts.
  EXPECT_EQ(LastReport(), "");
  EXPECT_EQ(ConfigReal("speed"), 3);
  const std::string printed = debug_.Take();
  for (const char* line : {"JSON parse error of packet.", "Unsupported structure of packet.",
                           "Error in LiveWallpaper config update. Expected object as argument.",
                           "processing message of 8 bytes: not json."})
    EXPECT_NE(printed.find(line), std::string::npos) << line;
}

TEST_F(Wallpaper, OverlongFrameClosesTheLinkAndThePingReconnects) {
  ConnectHost();
  // The bytes 01 00 10 00 make 0x100001, or 1048577. The explicit size is needed because the
  // literal contains zero bytes. No text follows: the length alone has to close the link.
  HostWrite(std::string("\x01\x00\x10\x00", 4));  // 1 MiB + 1
  StepWhenWaiting();
  EXPECT_EQ(NetworkManager_Get()->socket, nullptr);
  // Bytes left over here would be taken for the start of the first frame on the next connection.
  EXPECT_TRUE(NetworkManager_Get()->carry.empty());
  HostNet_Close(host_);
  host_ = kHostInvalidSocket;

  // Moves the last ping a whole interval into the past, so the next one is due without waiting.
  NetworkManager_Get()->lastPing = Timing_Time() - kWallpaperPingIntervalUs;
  debug_.Take();
  NetworkManager_Process();
  ASSERT_NE(NetworkManager_Get()->socket, nullptr);
  const std::string connecting = "Connecting to localhost:" + std::to_string(NetworkManager_Get()->port) + "...\n";
  EXPECT_NE(debug_.Take().find(connecting), std::string::npos) << connecting;
  // The reconnection arrives at the same listener, which stayed open.
  host_ = HostNet_Accept(listener_, &peer_);
  ASSERT_NE(host_, kHostInvalidSocket);
  HostNet_SetReceiveTimeout(host_, testdeadline::MillisecondsLeft());
  EXPECT_EQ(HostRead(), R"({"type": "ping"})");
}

TEST_F(Wallpaper, OneStepReadsAtMostOneMebibyteAndTheRestFollowsNextStep) {
  StartCounting(kOtherWallpaperConfig);
  SetConfig(kDefinition);
  ConnectHost();
  events_ = 0;
  // 24 updates of about 64 KiB each: half as much again as one step may read.
  const std::string padding(64 * 1024, 'p');
  std::string bytes;
  for (int i = 0; i < 24; ++i)
    bytes += Frame(R"({"type": "config_update", "value": {"speed": )" + std::to_string(i) + R"(, "pad": ")" + padding +
                   R"("}})");
  // A blocking send of this size may wait until the runner reads, and the runner is stepped by
  // this thread, so the sending needs a thread of its own.
  std::thread writer([&] { HostNet_Send(host_, bytes.data(), bytes.size()); });
  int steps = 0;
  // 24 updates in two instances make 48 events. The limit of 5000 steps ends the loop if events
  // stop coming.
  for (; events_ < 48 && steps < 5000; ++steps) {
    // Drops earlier output, so the sum below covers this step alone.
    debug_.Take();
    StepWhenWaiting();
    int64_t readThisStep = 0;
    const std::string printed = debug_.Take();
    for (size_t at = printed.find("read "); at != std::string::npos; at = printed.find("read ", at + 5)) {
      // strtol gives 0 when no number follows "read ", so such lines add nothing to the sum.
      const long n = strtol(printed.c_str() + at + 5, nullptr, 10);
      if (n > 0) readThisStep += n;
    }
    EXPECT_LE(readThisStep, kWallpaperMaxStepBytes);
  }
  // Joined before the checks, because the thread uses bytes by reference and destroying a running
  // thread would end the program.
  writer.join();
  EXPECT_EQ(events_, 48);
  EXPECT_GE(steps, 2);
  EXPECT_EQ(ConfigReal("speed"), 23);
}

TEST_F(Wallpaper, OutsideWallpaperModeNothingIsSentOrSubscribed) {
  StartCounting(kOtherWallpaperConfig);
  NetworkManager_Start();
  EXPECT_EQ(NetworkManager_Get(), nullptr);
  // Definitions do not need the host: the values are stored and the event is raised as usual.
  SetConfig(kDefinition);
  EXPECT_EQ(events_, 2);
  // A number is not a valid subscription name, yet nothing is reported, since the list is not
  // examined outside wallpaper mode. The next test sets the flag and gets the report.
  SetSubscriptions(R"([1])");
  EXPECT_EQ(LastReport(), "");
  RValue data;
    Variable("wallpaper_subscription_data", &data);
  EXPECT_EQ(RValue_Kind(&data), VALUE_UNSET);
  RValue_Free(&data);
}

TEST_F(Wallpaper, SubscriptionNamesMustBeStrings) {
  // The flag is enough to have the names checked; no host is connected here.
  g_CommandLine.wallpaper = true;
  SetSubscriptions(R"(["a", 2])");
  EXPECT_EQ(LastReport(), "Error in LiveWallpaper subscriptions definition. Array members should be strings.");
}

}  // namespace

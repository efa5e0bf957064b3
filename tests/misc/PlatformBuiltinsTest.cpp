// The platform family: digests and base64 of texts, addresses that are refused before anything
// opens them, other platforms' names answering -1 or 0, the system queries, the one-frame pause
// flag and the cloud calls' argument checks.
#include "MiscTestKit.h"

#include "Files/Function/Quenta_Functions.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Secure.h"
#include "Files/Support/Support_FunctionFind.h"
#include "Win32/Shell.h"

namespace misc_test {
namespace {

// Exercises the platform built-ins by name, comparing their answers with fixed values and their
// complaints with the last error report or the captured debug console. The fixture adds two
// registrations to the shared family and clears the pause state around each test, as the shared
// reset does not cover it. CallText serves calls that take one text and answer one; other tests
// build their arguments by hand. Where a test reads the debug console with Take, an earlier Take
// often empties it first, so that the line compared belongs to one call.
class PlatformBuiltins : public MiscTest {
 protected:
  static void SetUpTestSuite() {
    // This static function hides the one in the base class, so the shared families must be
    // registered by an explicit call.
    MiscTest::SetUpTestSuite();
    // One name stands for both registrations, which keeps a second run from adding them again.
    if (Function_FindBuiltIn("md5_string_utf8") < 0) {
      Platform_RegisterFunctions();
      Win8Uwp_RegisterStubs();
    }
  }
  void SetUp() override {
    MiscTest::SetUp();
    PauseEvent_Reset();
  }
  void TearDown() override {
    PauseEvent_Reset();
    MiscTest::TearDown();
  }
  // The marker keeps a number or undefined from passing where an empty text is expected.
  static std::string Text(const RValue& v) { return RValue_Kind(&v) == VALUE_STRING ? RValue_StringOrEmpty(&v) : "<not text>"; }
  std::string CallText(const char* name, const char* argument) {
    BuiltinCall c;
    c.Text(argument);
    return Text(Call(c, name));
  }
};

TEST_F(PlatformBuiltins, DigestsAndBase64OfTexts) {
  struct Case {
    const char* builtin;
    const char* argument;
    const char* expected;
  };
  // Base64 turns three bytes into four characters, so the two bytes of "ab" end in one padding
  // sign. "YWIAY2Q=" holds five bytes, a, b, zero, c and d, of which only the first two come back.
  const Case cases[] = {
      {"md5_string_utf8", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"sha1_string_utf8", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"sha1_string_utf8", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      // The 16-bit form: "A" hashes 41 00; U+1F600 hashes 00 F6 01 00 (low half, then high).
      {"md5_string_unicode", "A", "8214d1003f68a7d9b0356c0cbd7eee1a"},
      {"md5_string_unicode", "\xF0\x9F\x98\x80", "3a027bf5e5541e10f98dc576cc42b991"},
      {"base64_encode", "ab", "YWI="},
      {"base64_encode", "hello", "aGVsbG8="},
      {"base64_decode", "YWIAY2Q=", "ab"},  // stops at the decoded zero byte
      {"base64_decode", "aGVs*bG8=", "hel"},  // and at a character outside the alphabet
      {"base64_decode", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CallText(c.builtin, c.argument), c.expected) << c.builtin << "(" << c.argument << ")";
  // The length is given because the first byte is zero, and a plain literal would end there. The
  // code point 0x1F600 is split into 0xF600 and 0x0001, low byte first in each, and not into a
  // surrogate pair.
  EXPECT_EQ(Platform_UnicodeBytes("\xF0\x9F\x98\x80"), std::string("\x00\xF6\x01\x00", 4));
}

TEST_F(PlatformBuiltins, UrlOpenRefusesScriptAndFileAddressesAndBadArguments) {
  struct Case {
    const char* builtin;
    int argc;
    const char* address;
    const char* report;
  };
  // The refused protocols are written in mixed case to show that case does not matter. The drive
  // letter in C:/none.txt does not count as a protocol, so that address gets the missing-protocol
  // report, as does a bare name with no such file.
  const Case cases[] = {
      {"url_open", 1, "JavaScript:alert(1)", "Requested URI protocol is not supported."},
      {"url_open", 1, "FILE:/etc/passwd", "Requested URI protocol is not supported."},
      {"url_open", 1, "C:/none.txt",
       "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file."},
      {"url_open", 1, "no_such_file.txt",
       "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file."},
      {"url_open", 2, "https://a.b/", "Illegal argument count"},
      // The relatives open the address alone, so the same checks hold for them.
      {"url_open_ext", 2, "javascript:x", "Requested URI protocol is not supported."},
      {"url_open_full", 3, "javascript:x", "Requested URI protocol is not supported."},
  };
  for (const Case& c : cases) {
    Error_ClearLast();
    BuiltinCall call;
    call.Text(c.address);
    // Fills up to the wanted argument count, so url_open with two arguments fails on the count
    // alone, its address being a good one.
    for (int i = 1; i < c.argc; ++i) call.Text("_blank");
    EXPECT_EQ(Real(Call(call, c.builtin)), 0.0) << c.address;
    EXPECT_EQ(LastReport(), c.report) << c.builtin << " " << c.address;
  }
  Error_ClearLast();
  BuiltinCall number;
  // A number is not converted to text; the type is reported instead.
  number.Real(5);
  Call(number, "url_open");
  EXPECT_EQ(LastReport(), "Illegal argument type");
  EXPECT_EQ(CallText("url_get_domain", "x"), "localhost");
}

TEST_F(PlatformBuiltins, OpenUrlNormalisesSlashesAndOpensOnlyWebAndMailAddresses) {
  // Runs of slashes shrink to one, except for the pair after the scheme, to which even three are
  // cut. Backslashes become slashes first, so \\server\share ends as /server/share.
  const std::pair<const char*, const char*> addresses[] = {
      {"http://a//b///c", "http://a/b/c"},
      {"https:///x", "https://x"},
      {"\\\\server\\share", "/server/share"},
      {"mailto:a@b.c", "mailto:a@b.c"},
  };
  for (const auto& [given, expected] : addresses) EXPECT_EQ(Shell_NormaliseAddress(given), expected) << given;
  // ftp is refused as well, so the list names what may be opened and not what may not. A refusal
  // answers 1 and writes one line.
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "ftp://a/b"}) {
    debug_.Take();
    EXPECT_EQ(OpenURL(refused), 1) << refused;
    EXPECT_EQ(debug_.Take(), "OpenURL: only http, https and mailto addresses are opened.\n") << refused;
  }
}

TEST_F(PlatformBuiltins, OtherPlatformsNamesLinkAndAnswerWithoutReadingArguments) {
  struct Case {
    const char* name;
    int argc;
    double expected;
    const char* line;
  };
  // The argument counts vary on purpose, from none to seven, because these bodies answer the same
  // whatever they are given.
  const Case cases[] = {
      {"xboxone_get_user_count", 0, -1, ""},
      {"switch_controller_acceleration", 5, -1, ""},
      {"psn_tick", 3, -1, ""},
      {"achievement_available", 0, 0, ""},
      {"zpc_file_sync", 7, 0, ""},
      {"win8_device_touchscreen_available", 0, 0, "Windows8 functionality not supported\n"},
      {"win8_secondarytile_pin", 1, 0, "Windows8 functionality not supported\n"},
      {"uwp_appbar_add_element", 0, 0, "Windows UWP functionality not supported\n"},
  };
  for (const Case& c : cases) {
    int32_t index = -1;
    EXPECT_TRUE(Function_Find(c.name, &index)) << c.name;
    for (int round = 0; round < 2; ++round) {  // the not-supported line comes on every call
      BuiltinCall call;
      for (int i = 0; i < c.argc; ++i) call.Real(i);
      // Discards what the call before left, so each round must produce its own line.
      debug_.Take();
      EXPECT_EQ(Real(Call(call, c.name)), c.expected) << c.name;
      EXPECT_EQ(debug_.Take(), c.line) << c.name;
    }
  }
  // One body under two names.
  const BuiltinFunctionEntry* maximise = Function_GetEntry(Function_FindBuiltIn("display_set_gui_maximise"));
  const BuiltinFunctionEntry* keypad = Function_GetEntry(Function_FindBuiltIn("device_is_keypad_open"));
  const BuiltinFunctionEntry* quentaKeypad = Function_GetEntry(Function_FindBuiltIn("Quenta_IsKeypadOpen"));
  ASSERT_NE(maximise, nullptr);
  ASSERT_NE(keypad, nullptr);
  ASSERT_NE(quentaKeypad, nullptr);
  // Comparing the function pointers shows that both names lead to the same body, which equal
  // answers alone would not.
  EXPECT_EQ(keypad->function, quentaKeypad->function);
}

TEST_F(PlatformBuiltins, SystemQueries) {
  BuiltinCall unsupported;
  // 4 is not a supported value for the parameter. The call reports it and still answers a real
  // bool, false.
  unsupported.Real(4);
  RValue& connected = Call(unsupported, "os_is_network_connected");
  EXPECT_EQ(RValue_Kind(&connected), VALUE_BOOL);
  EXPECT_EQ(connected.val, 0.0);
  EXPECT_EQ(LastReport(), "os_is_network_connected called with unsupported attempt_connection parameter (4)\n");

  BuiltinCall none;
  RValue& info = Call(none, "os_get_info");
  ASSERT_EQ(RValue_Kind(&info), VALUE_REF);
  // The result is a reference and not a plain number, so the map index has to be taken out of it
  // before the map can be searched.
  const int32_t map = RefValue_IndexOf(info.v64);
  RValue v;
  RValue_InitUndefined(&v);
  ASSERT_TRUE(DsMapFindValue(map, "is64bit", &v));
  EXPECT_EQ(RValue_ToReal(&v), 1.0);
  ASSERT_TRUE(DsMapFindValue(map, "udid", &v));
  // Where the machine has no id to give, there is nothing to compare the udid with.
  if (GetMachineGuid() != "NOT SUPPORTED") {
    EXPECT_NE(RValue_StringOrEmpty(&v), GetMachineGuid());  // never the raw id
  }
  EXPECT_TRUE(DsMapFindValue(map, "video_adapter_vendorid", &v));
  RValue_Free(&v);

  for (const char* zero : {"device_get_tilt_x", "os_lock_orientation", "os_check_permission", "device_is_keypad_open"})
    EXPECT_EQ(Real(Call(none, zero)), 0.0) << zero;
  // One argument-free call object can serve again and again, as Call frees the old result before
  // it runs the next built-in.
  EXPECT_EQ(Real(Call(none, "code_is_compiled")), 1.0);
  EXPECT_EQ(Text(Call(none, "extension_stubfunc_string")), "");
  EXPECT_EQ(Text(Call(none, "os_get_config")), "Default");
  const double before = Real(Call(none, "get_timer"));
  // Two readings may fall on the same tick, so equal values are allowed and only a step back
  // fails.
  EXPECT_GE(Real(Call(none, "get_timer")), before);
}

// Each allocation of os_get_info refused in turn: a refused call leaves no map in the table for
// nothing to refer to, so the next map made takes the slot it would have taken before the call.
TEST_F(PlatformBuiltins, ARefusedOsGetInfoListsNoMap) {
  bool refused = true;
  // Lets a growing number of allocations succeed before one is refused. The loop ends with the
  // first call that finishes while the refusal is still pending, since by then each allocation has
  // had its turn.
  for (int64_t allowed = 0; refused; ++allowed) {
    SCOPED_TRACE(allowed);
    // Making a map and destroying it at once reveals the slot that the next map will take.
    const int32_t slot = CreateDsMap();
    DestroyDsMap(slot, true);
    BuiltinCall none;
    MemoryManager_RefuseOnThisThreadAfter(allowed);
    try {
      Call(none, "os_get_info");
    } catch (...) {
    }
    refused = !MemoryManager_RefusalPending();
    // Switches the refusal off before the checks, whose own allocations could otherwise be the
    // ones refused.
    MemoryManager_RefuseOnThisThreadAfter(-1);
    // A call that coped with its refusal (a text read as empty) gave the script its map.
    if (RValue_Kind(&none.result) == VALUE_REF) DestroyDsMap(RefValue_IndexOf(none.result.v64), true);
    const int32_t next = CreateDsMap();
    // Had the refused call left a map behind, it would hold this slot and the new map would land
    // elsewhere.
    EXPECT_EQ(next, slot);
    DestroyDsMap(next, true);
  }
}

TEST_F(PlatformBuiltins, LanguageAndRegionComeFromTheLocale) {
  const char* saved = getenv("LC_ALL");
  // The pointer from getenv may not survive the setenv calls below, so the text is copied now.
  // Later on the pointer is only compared with null.
  const std::string keep = saved != nullptr ? saved : "";
  // The language is the part before the underscore, and the region runs from there to a dot or an
  // at sign. The locale C stands for en and US, and a locale without an underscore has an empty
  // region.
  const std::tuple<const char*, const char*, const char*> locales[] = {
      {"de_AT.UTF-8", "de", "AT"}, {"fr_CA@euro", "fr", "CA"}, {"C", "en", "US"}, {"pt", "pt", ""}};
  for (const auto& [locale, language, region] : locales) {
    // LC_ALL outranks the other locale variables. The built-ins read it anew on each call, as four
    // values in one process show.
    setenv("LC_ALL", locale, 1);
    BuiltinCall none;
    EXPECT_EQ(Text(Call(none, "os_get_language")), language) << locale;
    EXPECT_EQ(Text(Call(none, "os_get_region")), region) << locale;
  }
  if (saved != nullptr) setenv("LC_ALL", keep.c_str(), 1);
  else unsetenv("LC_ALL");
}

TEST_F(PlatformBuiltins, OneDeactivationPausesExactlyTheNextFrame) {
  BuiltinCall none;
  // Raising only marks the event. It is the next update that turns it into a paused frame, and the
  // one after that ends it.
  PauseEvent_Raise();
  PauseEvent_Update();
  EXPECT_EQ(Real(Call(none, "os_is_paused")), 1.0);
  EXPECT_EQ(debug_.Take(), "Pause event has been registered for this frame\n");
  PauseEvent_Update();
  EXPECT_EQ(Real(Call(none, "os_is_paused")), 0.0);
  EXPECT_EQ(debug_.Take(), "Pause event has been unregistered\n");
  // With nothing raised and nothing to end, an update stays silent.
  PauseEvent_Update();
  EXPECT_EQ(debug_.Take(), "");
}

TEST_F(PlatformBuiltins, CloudCallsCheckArgumentsAndAnswerTheRequestCounter) {
  BuiltinCall mixed;
  mixed.Text("a").Real(1);  // one text is enough
  // The answer equals the request counter as it stands after the call.
  EXPECT_EQ(Real(Call(mixed, "cloud_string_save")), AsyncRequest_NextId);
  BuiltinCall numbers;
  // Two numbers pass the count check but contain no text, so the type check stops them with 0.
  numbers.Real(1).Real(2);
  EXPECT_EQ(Real(Call(numbers, "cloud_string_save")), 0.0);
  EXPECT_EQ(LastReport(), "Illegal argument type");
  BuiltinCall one;
  one.Text("a");
  EXPECT_EQ(Real(Call(one, "cloud_file_save")), 0.0);
  EXPECT_EQ(LastReport(), "Illegal argument count");
  BuiltinCall missing;
  // Both arguments are valid, so the call gets as far as opening the file. That failure goes to
  // the debug console, while the argument errors above are read from the last report.
  missing.Text("no_such_file.sav").Text("d");
  debug_.Take();
  EXPECT_EQ(Real(Call(missing, "cloud_file_save")), 0.0);
  EXPECT_EQ(debug_.Take(), "ERROR!!! :: Failed to open file: no_such_file.sav\n");
}

}  // namespace
}  // namespace misc_test

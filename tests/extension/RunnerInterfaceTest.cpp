// The table of engine services handed to extension libraries, called as a library calls it.
#include "extension/ExtensionTestKit.h"

#include "Files/Extension/Extension_RunnerInterface.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Support/DS_Map.h"

namespace extension_test {
namespace {

class RunnerInterface : public ExtensionTest {
 protected:
  void SetUp() override {
    ExtensionTest::SetUp();
    Extension_FillRunnerInterface(&table_);
  }
  QnRunnerInterface table_;
};

TEST_F(RunnerInterface, EveryEntryIsFilledAndTheTableIs800Bytes) {
  static_assert(sizeof(QnRunnerInterface) == 800);
  const void* const* entries = reinterpret_cast<const void* const*>(&table_);
  for (int i = 0; i < 100; ++i) EXPECT_NE(entries[i], nullptr) << "entry " << i;
  EXPECT_FALSE(*table_.liveConnection);
}

TEST_F(RunnerInterface, Base64EncodingChecksTheRoomFirst) {
  struct Case {
    size_t input;
    size_t output;
    bool ok;
  };
  const Case cases[] = {{3, 8, true}, {3, 7, false}, {0, 4, true}, {0, 3, false}, {4, 8, false}, {4, 12, true}};
  for (const Case& c : cases) {
    char out[16] = {};
    EXPECT_EQ(table_.base64Encode("abcd", c.input, out, c.output), c.ok) << c.input << " into " << c.output;
  }
  char out[8] = {};
  ASSERT_TRUE(table_.base64Encode("abc", 3, out, sizeof out));
  EXPECT_STREQ(out, "YWJj");
}

TEST_F(RunnerInterface, StructMemberNamesFillWhatFitsAndCountAll) {
  RValue s;
  RValue_InitUndefined(&s);
  table_.structCreate(&s);
  table_.structAddReal(&s, "x", 1);
  table_.structAddString(&s, "y", "two");
  table_.structAddBool(&s, "z", true);
  const char* names[3] = {};
  int count = 2;
  EXPECT_EQ(table_.structMemberNames(&s, names, &count), 3);
  EXPECT_EQ(count, 2);
  EXPECT_NE(names[0], nullptr);
  EXPECT_NE(names[1], nullptr);
  EXPECT_EQ(names[2], nullptr);
  EXPECT_EQ(table_.structMemberNames(&s, nullptr, nullptr), 3);
  RValue* y = table_.structMember(&s, "y");
  ASSERT_NE(y, nullptr);
  EXPECT_STREQ(table_.valueKindName(y), RValue_KindName(y));
  EXPECT_EQ(table_.arrayLength(&s), -1);
  RValue_Free(&s);
}

TEST_F(RunnerInterface, PointerAndStructArgumentsOfTheWrongKindAreReported) {
  ArgCall c;
  c.Text("not a pointer");
  EXPECT_EQ(table_.argPointer(c.Args(), 0), nullptr);
  EXPECT_NE(LastReport().find("argument 1 incorrect type (string) expecting a Pointer"), std::string::npos) << LastReport();
  Error_ClearLast();
  EXPECT_EQ(table_.argStruct(c.Args(), 0), nullptr);
  EXPECT_NE(LastReport().find("argument 1 incorrect type (string) expecting a struct (object)"), std::string::npos) << LastReport();
}

TEST_F(RunnerInterface, ArraysMapsAndOptionsRoundTrip) {
  const double reals[] = {1.5, 2.5, 3.5};
  RValue a;
  RValue_InitUndefined(&a);
  table_.valueSetRealArray(&a, 3, reals);
  EXPECT_EQ(table_.arrayLength(&a), 3);
  RValue one;
  RValue_InitUndefined(&one);
  ASSERT_TRUE(table_.arrayGetElement(&one, &a, nullptr, 1, false, false));
  EXPECT_EQ(table_.valueReal(&one), 2.5);
  RValue_Free(&one);
  RValue_Free(&a);

  const int32_t map = table_.mapCreate(2, "n", 4.0, static_cast<const char*>(nullptr), "t", 0.0, "text");
  EXPECT_TRUE(table_.mapAddInt64(map, "big", 1LL << 40));
  EXPECT_FALSE(table_.mapAddInt64(map, "big", 1));
  EXPECT_TRUE(table_.mapAddBool(map, "yes", 0x105));
  EXPECT_FALSE(table_.mapAddBool(map, nullptr, 1));
  ASSERT_NE(GetDsMap(map), nullptr);
  RValue key;
  RValue_InitStringCopy(&key, "yes");
  const DsMapEntry* yes = GetDsMap(map)->Find(&key);
  RValue_Free(&key);
  ASSERT_NE(yes, nullptr);
  EXPECT_EQ(RValue_Kind(&yes->value), VALUE_BOOL);
  EXPECT_EQ(yes->value.val, 5);
  table_.mapDestroy(map);
  EXPECT_EQ(GetDsMap(map), nullptr);

  PackageDesc p;
  p.name = "opts";
  p.version = "3.2.1";
  p.options = {{"ratio", "0.25", 1}, {"flag", "True", 0}, {"label", "words", 2}};
  Load({p});
  EXPECT_EQ(table_.optionReal("opts", "ratio"), 0.25);
  EXPECT_EQ(table_.optionReal("opts", "flag"), 1);
  EXPECT_EQ(table_.optionReal("opts", "missing"), 0);
  EXPECT_STREQ(table_.optionText("opts", "label"), "words");
  EXPECT_STREQ(table_.packageVersion("opts"), "3.2.1");
}

TEST_F(RunnerInterface, BuffersCopyOutAndIn) {
  const int32_t buffer = table_.bufferCreate(8, 1, 1);
  ASSERT_GE(buffer, 0);
  EXPECT_EQ(table_.bufferWriteContent(buffer, 0, "abcd", 4, false, false), 4);
  void* data = nullptr;
  int32_t size = -1;
  ASSERT_TRUE(table_.bufferGetContent(buffer, &data, &size));
  ASSERT_EQ(size, 4);
  EXPECT_EQ(memcmp(data, "abcd", 4), 0);
  table_.free(data);
  EXPECT_FALSE(table_.bufferGetContent(buffer + 1000, &data, &size));
  EXPECT_EQ(table_.bufferWriteContent(buffer + 1000, 0, "x", 1, false, false), -1);
  FreeBuffer(buffer);
}

}  // namespace
}  // namespace extension_test

// The compiled += of two strings: it grows a text its value alone owns in place (so a run of
// appends stays linear), and never changes the text seen by other values sharing a record.
#include <gtest/gtest.h>

#include <string>

#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/RValue.h"
#include "Platform/MemoryManager.h"

namespace {

struct Str {
  RValue v;
  explicit Str(const char* text) {
    RValue_InitStringCopy(&v, text);
    v.flags = 0;
  }
  Str(const Str&) = delete;
  ~Str() { RValue_Free(&v); }
  std::string Text() const { return RValue_StringOrEmpty(&v); }
};

}  // namespace

TEST(StringAppend, RunOfAppendsKeepsOneRecordAndGrowsItsRoomGeometrically) {
  Str text("");
  Str piece("ab");
  const RefString* record = text.v.pRefString;
  int reallocations = 0;
  const char* lastText = record->text;
  for (int i = 0; i < 5000; ++i) {
    text.v += piece.v;
    if (text.v.pRefString->text != lastText) ++reallocations;
    lastText = text.v.pRefString->text;
  }
  EXPECT_EQ(text.v.pRefString, record);
  EXPECT_EQ(RefString_Length(record), 10000);
  EXPECT_EQ(text.Text().substr(9996), "abab");
  EXPECT_GE(MemoryManager_UsableSize(record->text), 10001u);
  EXPECT_LT(reallocations, 20);  // doubling: about log2(10000) moves, not one per append
}

TEST(StringAppend, SharedRecordKeepsItsTextForTheOtherHolders) {
  Str original("base");
  RValue copy;
  RValue_CopyConstruct(&copy, &original.v);
  Str piece("+more");
  copy += piece.v;
  EXPECT_EQ(original.Text(), "base");
  EXPECT_EQ(RValue_StringOrEmpty(&copy), std::string("base+more"));
  EXPECT_NE(copy.pRefString, original.v.pRefString);
  EXPECT_EQ(original.v.pRefString->count, 1);
  RValue_Free(&copy);
}

TEST(StringAppend, AppendingAValueToItselfReadsTheTextBeforeItMoves) {
  Str text("0123456789");
  for (int i = 0; i < 6; ++i) text.v += text.v;  // 10 * 2^6 bytes, several moves of the block
  const std::string t = text.Text();
  ASSERT_EQ(t.size(), 640u);
  for (size_t i = 0; i < t.size(); ++i) ASSERT_EQ(t[i], static_cast<char>('0' + i % 10)) << i;
}

TEST(StringAppend, StaticTextIsNeverWrittenAndMemberFlagsStay) {
  static const char kStatic[] = "static";
  RValue text;
  RValue_SetStaticString(&text, kStatic);
  text.flags = 7;  // a member's property attributes
  Str piece("!");
  text += piece.v;
  EXPECT_EQ(std::string(kStatic), "static");
  EXPECT_EQ(RValue_StringOrEmpty(&text), std::string("static!"));
  EXPECT_EQ(text.flags, 7u);
  EXPECT_GE(text.pRefString->length, 0);  // an owned record now
  RValue_Free(&text);
}

TEST(StringAppend, ResultPastTheLongestRecordIsRefused) {
  Str text("abc");
  EXPECT_FALSE(RValue_AppendStringBytes(&text.v, "x", 0x7FFFFFFF));
  EXPECT_EQ(text.Text(), "abc");
  EXPECT_TRUE(RValue_AppendStringBytes(&text.v, "xyz", 2));
  EXPECT_EQ(text.Text(), "abcxy");
  EXPECT_EQ(RefString_Length(text.v.pRefString), 5);
}

TEST(StringAppend, RecordAppendSizesInSixtyFourBitsAndGrowsInPlace) {
  // Two records whose lengths add up past the longest record: refused with a report, never a
  // wrapped (negative or short) length that the copy would overrun. Static records whose length
  // words claim 1 GiB each; nothing reads their text.
  Error_ClearLast();
  static const char kShort[] = "abc";
  RefString big{kShort, 1, 0x40000000 | kRefStringStaticBit};
  RefString other{kShort, 1, 0x40000000 | kRefStringStaticBit};
  RefString* holder = &big;
  RefString_Append(&holder, &other);
  EXPECT_EQ(holder, &big);
  EXPECT_EQ(Error_LastMessage(), "unable to add strings: result longer than 2147483647 bytes");

  RefString* text = nullptr;
  RefString_NewCopy(&text, "ab");
  RefString* piece = nullptr;
  RefString_NewCopy(&piece, "cd");
  const RefString* first = text;
  for (int i = 0; i < 100; ++i) RefString_Append(&text, piece);
  EXPECT_EQ(text, first);  // the holder alone owned it: same record, grown in place
  EXPECT_EQ(RefString_Length(text), 202);
  EXPECT_EQ(std::string(text->text).substr(0, 6), "abcdcd");
  RefString_DecRef(text);
  RefString_DecRef(piece);
}

TEST(StringAppend, CopyThatTheHeapRefusesBecomesTheEmptyString) {
  // The allocator refuses the 4 MiB copy (and reports it); the value is then the empty string (a
  // plain duplicate is null), never a copy into nothing.
  const std::string big(size_t{4} << 20, 'x');
  struct Lift {
    ~Lift() { MemoryManager_SetHeapBudget(0); }
  } lift;
  const uint64_t failures = MemoryManager_FailureCount();
  MemoryManager_SetHeapBudget(MemoryManager_HeapBytes() + kHeapBudgetReserve + (int64_t{1} << 20));
  Str copy(big.c_str());
  RefString* record = nullptr;
  RefString_NewCopy(&record, big.c_str());
  char* duplicate = String_Duplicate(big.c_str());
  MemoryManager_SetHeapBudget(0);
  EXPECT_EQ(MemoryManager_FailureCount(), failures + 3);
  EXPECT_EQ(duplicate, nullptr);
  EXPECT_EQ(copy.Text(), "");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(RefString_Length(record), 0);
  RefString_DecRef(record);
  Str fits(big.c_str());
  EXPECT_EQ(fits.Text().size(), big.size());
}

// Each allocation of a string's making refused in turn: the value reads the empty string (or,
// for an append, the text it had), and the refusal is reported. A refused record once left a
// write through a null pointer.
namespace {

// Arms the refusal for the operation alone, after its fixture is made; answers whether it came.
struct Refusal {
  int64_t allowed;
  bool came = false;
  template <typename Operation>
  void Around(Operation operation) {
    MemoryManager_RefuseOnThisThreadAfter(allowed);
    operation();
    came = !MemoryManager_RefusalPending();
    MemoryManager_RefuseOnThisThreadAfter(-1);
  }
};

std::string String_ReadAndFree(RValue* v) {
  const std::string read = RValue_StringOrEmpty(v);
  RValue_Free(v);
  return read;
}

}  // namespace

TEST(StringAppend, EachRefusedAllocationLeavesTheEmptyStringOrTheOldText) {
  const struct {
    const char* name;
    std::string (*make)(Refusal&);  // the text the value reads afterwards
    const char* whole;              // what it reads when nothing was refused
    const char* refused;            // what it reads when an allocation was refused
  } forms[] = {
      {"a copy",
       [](Refusal& r) {
         RValue v;
         r.Around([&] { RValue_InitStringCopy(&v, "abc"); });
         return String_ReadAndFree(&v);
       },
       "abc", ""},
      {"a copy over a value",
       [](Refusal& r) {
         Str text("old");
         r.Around([&] { RValue_SetStringCopy(&text.v, "new"); });
         return text.Text();
       },
       "new", ""},
      {"a static text",
       [](Refusal& r) {
         RValue v;
         r.Around([&] { RValue_SetStaticString(&v, "fixed"); });
         return String_ReadAndFree(&v);
       },
       "fixed", ""},
      {"an append to a shared record",
       [](Refusal& r) {
         Str text("base");
         RValue other;
         RValue_CopyConstruct(&other, &text.v);
         r.Around([&] { RValue_AppendStringBytes(&text.v, "+x", 2); });
         RValue_Free(&other);
         return text.Text();
       },
       "base+x", "base"},
      {"a frame's copy",
       [](Refusal& r) {
         RefString* record = nullptr;
         r.Around([&] { RefString_NewCopy(&record, "ab"); });
         const std::string read = record != nullptr && record->text != nullptr ? record->text : "";
         RefString_DecRef(record);
         return read;
       },
       "ab", ""},
      {"a frame's copy of no text",
       [](Refusal& r) {
         RefString* record = nullptr;
         r.Around([&] { RefString_NewCopy(&record, nullptr); });
         RefString_DecRef(record);
         return std::string();
       },
       "", ""},
  };
  for (const auto& form : forms) {
    for (int64_t allowed = 0;; ++allowed) {
      const uint64_t failures = MemoryManager_FailureCount();
      Refusal refusal{allowed};
      const std::string read = form.make(refusal);
      if (!refusal.came) {
        EXPECT_EQ(read, form.whole) << form.name;
        break;
      }
      EXPECT_EQ(read, form.refused) << form.name << ", allocation " << allowed << " refused";
      EXPECT_EQ(MemoryManager_FailureCount(), failures + 1) << form.name;
    }
  }
}

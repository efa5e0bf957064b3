// The text form of the data structures and the memory stream under it: the exact bytes scripts
// store, reading them back, and texts from outside that must never make a reader leave its data.
#include <zlib.h>

#include <string>
#include <vector>

#include "DsTestKit.h"
#include "Files/Function/Function_Array.h"
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Queues.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"

namespace ds_test {
namespace {

// Pins the text form of the containers byte by byte, then feeds the readers texts that are old,
// damaged or wrong about their own sizes. A text is the hex of a byte stream: a version number,
// counters, then records that begin with a kind. Write and Read run the built-ins by name, TextInt
// builds single integers for handmade texts, and results are checked through other built-ins or
// directly in the g_Ds tables. The last tests work on CStream itself, which turns bytes into hex
// and back, and on ZDecompressStream, which inflates a block of one stream into a new stream.
class DsTextForm : public DsTest {
 protected:
  static std::string Write(const char* builtin, int32_t index) {
    BuiltinCall c;
    return ResultText(c.Real(index).RunByName(builtin));
  }
  static void Read(const char* builtin, int32_t index, const std::string& text) {
    BuiltinCall c;
    c.Real(index).Text(text.c_str()).RunByName(builtin);
  }
  static double ListSize(int32_t list) {
    BuiltinCall c;
    return Real(c.Real(list).RunByName("ds_list_size"));
  }
};

// Little-endian hex of an int32, as the text form writes it.
std::string TextInt(int32_t v) {
  // Eight digits and the terminator. The unsigned copy keeps sign bits out of the shifts: 303, or
  // 0x12F, gives 2F010000, and -5 gives FBFFFFFF.
  char out[9];
  const uint32_t u = static_cast<uint32_t>(v);
  snprintf(out, sizeof out, "%02X%02X%02X%02X", u & 0xFF, (u >> 8) & 0xFF, (u >> 16) & 0xFF, u >> 24);
  return out;
}

TEST_F(DsTextForm, ListAndMapWriteTheirExactTextAndReadBackEqual) {
  const int32_t list = Create("ds_list_create");
  {
    BuiltinCall c;
    c.Real(list).Real(1).Text("a").RunByName("ds_list_add");
  }
  const std::string listText = Write("ds_list_write", list);
  // Version 303, count 2, then the records: kind 0 with the eight bytes of the double 1.0, and
  // kind 1 with length 1 and the byte 61 for "a".
  EXPECT_EQ(listText, "2F0100000200000000000000000000000000F03F010000000100000061");

  const int32_t map = Create("ds_map_create");
  {
    BuiltinCall c;
    c.Real(map).Text("id").Real(5).RunByName("ds_map_set");
  }
  const std::string mapText = Write("ds_map_write", map);
  // Version 403 and count 1, then the key and the value as records of the same shape: kind 1,
  // length 2, "id", and kind 0 with the double 5.0.
  EXPECT_EQ(mapText, "930100000100000001000000020000006964000000000000000000001440");

  const int32_t list2 = Create("ds_list_create");
  Read("ds_list_read", list2, listText);
  EXPECT_EQ(Write("ds_list_write", list2), listText);
  {
    BuiltinCall c;
    EXPECT_EQ(ResultText(c.Real(list2).Real(1).RunByName("ds_list_find_value")), "a");
  }
  const int32_t map2 = Create("ds_map_create");
  Read("ds_map_read", map2, mapText);
  BuiltinCall c;
  EXPECT_EQ(Real(c.Real(map2).Text("id").RunByName("ds_map_find_value")), 5);
}

TEST_F(DsTextForm, OlderMapTextGivesStringAndRealEntries) {
  const int32_t map = Create("ds_map_create");
  // Entries are parted by commas and their fields by colons: a flag, the key, the value. Flag 1
  // marks a key of text in hex, flag 0 a real one. Doubles stand high byte first here, the reverse
  // of the newer form: 4014000000000000 is 5.0 and 4004000000000000 is 2.5.
  Read("ds_map_read", map, "1:6964:4014000000000000,0:3FF0000000000000:4004000000000000");
  BuiltinCall byText, byNumber, size;
  EXPECT_EQ(Real(byText.Real(map).Text("id").RunByName("ds_map_find_value")), 5);
  EXPECT_EQ(Real(byNumber.Real(map).Real(1).RunByName("ds_map_find_value")), 2.5);
  EXPECT_EQ(Real(size.Real(map).RunByName("ds_map_size")), 2);
}

TEST_F(DsTextForm, MalformedOlderMapTextsStayInsideTheText) {
  // Too many digit pairs, a half pair, a text ending right after a flag, a flag that is no digit.
  for (const char* text : {"0:3FF000000000000000112233:40", "1:696:4", "1:", "3:", "x:41:42,1:"}) {
    const int32_t map = Create("ds_map_create");
    Read("ds_map_read", map, text);
    BuiltinCall c;
    // Only a lower bound is asked, since the point is that reading ends within the text and still
    // yields an entry. An undefined answer would fail too, as Real turns it into -999.
    EXPECT_GE(Real(c.Real(map).RunByName("ds_map_size")), 1) << text;
  }
}

TEST_F(DsTextForm, NestedArraysKeepTheirShapeAndMarksAreNotWritten) {
  const int32_t list = Create("ds_list_create");
  RValue inner{}, outer{};
  RValue_InitReal(&inner, 2);
  Array_SetElement(&outer, &inner, nullptr, 0);  // [2]
  RValue nested{};
  RValue one;
  RValue_InitReal(&one, 1);
  // Unlike `inner`, this value was declared without braces, so its flags are set by hand before it
  // is stored.
  one.flags = 0;
  Array_SetElement(&nested, &one, nullptr, 0);
  Array_SetElement(&nested, &outer, nullptr, 1);  // [1, [2]]
  {
    BuiltinCall c;
    c.Real(list).Value(nested).Real(7).RunByName("ds_list_add");
    BuiltinCall mark;
    // The mark goes on item 1, the plain 7, so that the copy can be asked about it after the round
    // trip.
    mark.Real(list).Real(1).RunByName("ds_list_mark_as_map");
  }
  const int32_t copy = Create("ds_list_create");
  Read("ds_list_read", copy, Write("ds_list_write", list));
  BuiltinCall item, isMap;
  RValue& back = item.Real(copy).Real(0).RunByName("ds_list_find_value");
  ASSERT_EQ(RValue_Kind(&back), VALUE_ARRAY);
  ASSERT_EQ(back.pRefArray->length, 2);
  const RValue* second = &back.pRefArray->items[1];
  ASSERT_EQ(RValue_Kind(second), VALUE_ARRAY);
  EXPECT_EQ(second->pRefArray->items[0].val, 2);
  EXPECT_EQ(RValue_Kind(&isMap.Real(copy).Real(1).RunByName("ds_list_is_map")), VALUE_BOOL);
  EXPECT_EQ(isMap.result.val, 0.0);
  RValue_Free(&nested);
  RValue_Free(&outer);
  // The array is released only now, because `second` points into its items. Setting the result to
  // undefined leaves the call object with no pointer to it.
  RValue_Free(&back);
  RValue_InitUndefined(&back);
}

TEST_F(DsTextForm, UnknownVersionsLeaveTheContainerAndEmptyTheMap) {
  const int32_t list = Create("ds_list_create");
  {
    BuiltinCall c;
    c.Real(list).Real(4).RunByName("ds_list_add");
  }
  // A list refuses a version it does not know before touching its contents, so the 4 stays.
  Read("ds_list_read", list, TextInt(403) + "00000000");  // a map's version
  EXPECT_EQ(ListSize(list), 1);
  Read("ds_list_read", list, "not hex at all");
  EXPECT_EQ(ListSize(list), 1);
  // The version is good this time, so the old contents go, and the missing count reads as 0.
  Read("ds_list_read", list, "2f010000");  // lower case, the count cut off: an empty list
  EXPECT_EQ(ListSize(list), 0);

  const int32_t map = Create("ds_map_create");
  {
    BuiltinCall c;
    c.Real(map).Real(1).Real(2).RunByName("ds_map_set");
  }
  // The map differs from the list here: given a version that is not its own, it ends up empty
  // instead of keeping its entry.
  Read("ds_map_read", map, TextInt(303) + "00000000");
  BuiltinCall size;
  EXPECT_EQ(Real(size.Real(map).RunByName("ds_map_size")), 0);
}

// Texts from outside: counts, lengths and kinds that do not fit the bytes that carry them.
TEST_F(DsTextForm, HostileListTextsAreBoundedByTheBytesLeft) {
  struct Case {
    const char* what;
    std::string body;  // after the version 303
    double size;
    uint32_t firstKind;
  };
  // The count is limited by what could fit. In the third case 12 bytes follow the count, and a
  // record takes at least the four of its kind, so 1000 becomes 3: the first reads as 1.0 and the
  // other two find no bytes left. Lengths inside a record are bounded as well, and a string or
  // array with a bad length keeps its kind.
  const std::vector<Case> cases = {
      {"huge count, no records", TextInt(0x7FFFFFFF), 0, 0},
      {"negative count", TextInt(-5) + TextInt(0), 0, 0},
      {"count past the records", TextInt(1000) + TextInt(0) + "000000000000F03F", 3, VALUE_REAL},
      {"kind with mark bits", TextInt(1) + TextInt(static_cast<int32_t>(0xC0000000u)) + "000000000000F03F", 1, VALUE_REAL},
      {"string longer than the data", TextInt(1) + TextInt(1) + TextInt(0x7FFFFFF0) + "6162", 1, VALUE_STRING},
      {"string of negative length", TextInt(1) + TextInt(1) + TextInt(-3) + "6162", 1, VALUE_STRING},
      {"vec3 has no record", TextInt(1) + TextInt(4) + "0102030405060708", 1, VALUE_UNDEFINED},
      {"array of huge count", TextInt(1) + TextInt(2) + TextInt(0x40000000), 1, VALUE_ARRAY},
  };
  for (const Case& k : cases) {
    const int32_t list = Create("ds_list_create");
    Read("ds_list_read", list, TextInt(303) + k.body);
    EXPECT_EQ(ListSize(list), k.size) << k.what;
    CDS_List* l = g_DsLists.Get(list);
    // An empty list has no first item to look at. For the others the raw kind field is compared,
    // so mark bits left over from 0xC0000000 would show.
    if (k.size > 0) {
      EXPECT_EQ(l->GetItem(0)->kind, k.firstKind) << k.what;
    }
  }
}

TEST_F(DsTextForm, ModeOneReadsUnknownKindsAsUndefined) {
  const int32_t list = Create("ds_list_create");
  // The two kinds stand back to back with no payload between them. Both items come out only if an
  // unknown kind consumes nothing beyond its own four bytes.
  Read("ds_list_read", list, TextInt(301) + TextInt(2) + TextInt(8) + TextInt(0x00FFFFFF));
  CDS_List* l = g_DsLists.Get(list);
  ASSERT_EQ(l->Size(), 2);
  EXPECT_EQ(l->GetItem(0)->kind, VALUE_UNDEFINED);
  EXPECT_EQ(l->GetItem(1)->kind, VALUE_UNDEFINED);
}

TEST_F(DsTextForm, DeeplyNestedArraysNeitherOverflowWritingNorReading) {
  std::string body = TextInt(1);
  // Each level is kind 2, an array, with a count of 1, so 5000 levels take 40000 bytes. The list
  // must still get its one item, however deep the reader goes into it.
  for (int i = 0; i < 5000; ++i) body += TextInt(2) + TextInt(1);  // [[[[...]]]]
  const int32_t list = Create("ds_list_create");
  Read("ds_list_read", list, TextInt(303) + body);
  EXPECT_EQ(ListSize(list), 1);

  // An array that holds itself writes as far as the depth limit, then stops.
  RValue self{};
  RValue zero;
  RValue_InitReal(&zero, 0);
  zero.flags = 0;
  Array_SetElement(&self, &zero, nullptr, 0);
  RValue_Assign(&self.pRefArray->items[0], &self);
  const int32_t holder = Create("ds_list_create");
  {
    BuiltinCall c;
    c.Real(holder).Value(self).RunByName("ds_list_add");
  }
  EXPECT_FALSE(Write("ds_list_write", holder).empty());
  // Undoes the cycle by hand: the slot lets go of the array and becomes a plain number, so that
  // the last free does not lead back into the array itself.
  RValue_Free(&self.pRefArray->items[0]);
  RValue_InitReal(&self.pRefArray->items[0], 0);
  RValue_Free(&self);
}

TEST_F(DsTextForm, GridWhoseCellsPassTheBytesIsRefusedAndQueueCountersAreKeptInside) {
  BuiltinCall make;
  const int32_t grid = RefValue_IndexOf(make.Real(0).Real(0).RunByName("ds_grid_create").v64);
  // 100000 * 100000 is ten thousand million cells, more than an int32 can hold, and no cell bytes
  // follow. The grid has to keep its width of 0.
  Read("ds_grid_read", grid, TextInt(603) + TextInt(100000) + TextInt(100000));
  EXPECT_EQ(g_DsGrids.Get(grid)->Width(), 0);

  const int32_t queue = Create("ds_queue_create");
  // The counters 100, 50 and 2 do not suit the single number record behind them. Whatever the
  // reader makes of them, head <= tail <= capacity must hold, since the queue finds its slots by
  // these indices.
  Read("ds_queue_read", queue,
       TextInt(203) + TextInt(100) + TextInt(50) + TextInt(2) + TextInt(0) + "0000000000000840" + TextInt(5));
  CDS_Queue* q = g_DsQueues.Get(queue);
  EXPECT_LE(q->HeadIndex(), q->TailIndex());
  EXPECT_LE(q->TailIndex(), q->Capacity());
  BuiltinCall head;
  EXPECT_EQ(RValue_Kind(&head.Real(queue).RunByName("ds_queue_head")), VALUE_UNDEFINED);
}

TEST_F(DsTextForm, EveryKindRoundTripsThroughItsText) {
  struct Kind {
    const char* create;
    const char* add;
    const char* write;
    const char* read;
  };
  for (const Kind& k : {Kind{"ds_stack_create", "ds_stack_push", "ds_stack_write", "ds_stack_read"},
                        Kind{"ds_queue_create", "ds_queue_enqueue", "ds_queue_write", "ds_queue_read"},
                        Kind{"ds_priority_create", "ds_priority_add", "ds_priority_write", "ds_priority_read"}}) {
    const int32_t a = Create(k.create);
    {
      BuiltinCall c;
      // One argument list serves all three kinds: stack and queue take "x" and 3 as two values,
      // while the priority queue takes "x" with the priority 3.
      c.Real(a).Text("x").Real(3).RunByName(k.add);
    }
    const std::string text = Write(k.write, a);
    const int32_t b = Create(k.create);
    Read(k.read, b, text);
    EXPECT_EQ(Write(k.write, b), text) << k.create;
  }
  BuiltinCall make;
  const int32_t grid = RefValue_IndexOf(make.Real(2).Real(3).RunByName("ds_grid_create").v64);
  {
    BuiltinCall c;
    c.Real(grid).Real(1).Real(2).Text("z").RunByName("ds_grid_set");
  }
  const std::string text = Write("ds_grid_write", grid);
  BuiltinCall other;
  // Starts at another size, so the read has to reshape the grid to 2 x 3 and not merely fill its
  // cells.
  const int32_t copy = RefValue_IndexOf(other.Real(1).Real(1).RunByName("ds_grid_create").v64);
  Read("ds_grid_read", copy, text);
  EXPECT_EQ(Write("ds_grid_write", copy), text);
  EXPECT_EQ(g_DsGrids.Get(copy)->Height(), 3);
}

TEST_F(DsTextForm, LegacyRecordsReadAsTheirText) {
  // Kind 1, a double, then the text "hi"; kind 0 keeps its double.
  const std::string record1 = TextInt(1) + "0000000000000000" + TextInt(2) + "6869";
  const std::string record0 = TextInt(0) + "0000000000000840" + TextInt(0);
  const int32_t list = Create("ds_list_create");
  BuiltinCall c;
  // The extra argument 1 selects the legacy layout, in which each record carries a double and a
  // length-prefixed text whatever its kind. Without it the double of the first record would be
  // taken for a string length.
  c.Real(list).Text((TextInt(303) + TextInt(2) + record1 + record0).c_str()).Real(1).RunByName("ds_list_read");
  BuiltinCall first, second;
  EXPECT_EQ(ResultText(first.Real(list).Real(0).RunByName("ds_list_find_value")), "hi");
  EXPECT_EQ(Real(second.Real(list).Real(1).RunByName("ds_list_find_value")), 3);
}

// ---- Memory stream ---------------------------------------------------------------------------

using DsStream = DsTest;

TEST_F(DsStream, WritesGrowByDoublingAndConvertToHex) {
  CStream s(0);
  s.WriteInteger(303);
  EXPECT_EQ(s.GetSize(), 4);
  char* text = s.ConvertToString();
  EXPECT_STREQ(text, "2F010000");
  MemoryManager_Free(text);
  s.WriteInteger(1);
  EXPECT_EQ(s.GetSize(), 8);
  s.WriteInteger(2);
  // Twelve bytes are written, but the storage doubled from 8 to 16, and GetSize tells the storage.
  // The hex covers only the bytes written, hence 24 digits.
  EXPECT_EQ(s.GetSize(), 16);
  text = s.ConvertToString();
  EXPECT_EQ(std::string(text).size(), 24u);
  MemoryManager_Free(text);
}

TEST_F(DsStream, ReadsStopAtTheEndOfTheData) {
  CStream s(0);
  // Conversion stops at the "z", which is no hex digit, leaving the bytes 0A and FF. Digits of
  // either case are taken.
  s.ConvertFromString("0aFFz1");
  EXPECT_EQ(s.GetSize(), 2);
  EXPECT_EQ(s.ReadInteger(), 0xFF0A);  // the two bytes there, the missing ones 0
  EXPECT_EQ(s.ReadInteger(), 0);
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(s.ReadString(), nullptr);
  EXPECT_EQ(s.ReadReal(), 0.0);
}

TEST_F(DsStream, InflatesALengthPrefixedBlockAndRefusesGarbage) {
  const std::string plain(40000, 'q');
  uLongf packedSize = compressBound(plain.size());
  std::vector<Bytef> packed(packedSize);
  ASSERT_EQ(compress(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(plain.data()), plain.size()), Z_OK);
  CStream source(0);
  source.WriteInteger(static_cast<int32_t>(packedSize));
  source.Write(packed.data(), static_cast<int64_t>(packedSize));
  // Writing left the position at the end; the block is read from the position onward, so the
  // stream is rewound first.
  source.Seek(0, 0);
  CStream* out = ZDecompressStream(&source);
  ASSERT_NE(out, nullptr);
  // The size may exceed the 40000 bytes inflated, so the content is compared over that length
  // only. The new stream belongs to the caller, who deletes it.
  EXPECT_GE(out->GetSize(), 40000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out->Data()), 40000), plain);
  delete out;
  EXPECT_EQ(debug_.text, "ZDecompressStream " + std::to_string(packedSize) + "\nDone ZDecompressStream\n");

  CStream zeroLength(0);
  zeroLength.WriteInteger(0);
  zeroLength.Seek(0, 0);
  EXPECT_EQ(ZDecompressStream(&zeroLength), nullptr);

  CStream lying(0);  // a length far past the bytes that follow
  lying.WriteInteger(0x7FFFFFFF);
  // These ten bytes are a true beginning of compressed data, so a refusal has to come from the
  // length and the cut, not from a bad header.
  lying.Write(packed.data(), 10);
  lying.Seek(0, 0);
  EXPECT_EQ(ZDecompressStream(&lying), nullptr);
}

}  // namespace
}  // namespace ds_test

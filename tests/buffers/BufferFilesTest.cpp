// Buffers and files: whole-range save and load, the asynchronous save and load with their groups
// and events, and the saved game with its queued load.
#include "BuffersTestKit.h"
#include "Files/Code/Code_CallFrame.h"
#include "Files/Debug/Debug_EventLog.h"
#include "Files/Run/GameHeader.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Link.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Object/EventPass.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_Room.h"
#include "Files/Support/DS_Map.h"
#include "Files/Time/TimeSource.h"
#include "Files/Variable/Variable_BuiltIn_Table.h"

namespace buffers_test {
namespace {

struct AsyncDelivered {
  int32_t kind;
  int32_t id;
  int32_t status;
};
std::vector<AsyncDelivered> g_filesDelivered;

double FilesMapNumber(int32_t map, const char* key) {
  RValue v;
  RValue_InitUndefined(&v);
  v.flags = 0;
  EXPECT_TRUE(DsMapFindValue(map, key, &v)) << key;
  const double d = Number(v);
  RValue_Free(&v);
  return d;
}

// Runs the asynchronous pass's part for the newest request: its work, then its result callback,
// recording what the `async_load` map holds before the map and the request go away.
void FilesFinishNewestRequest() {
  HTTP_REQ_CONTEXT* request = g_HttpRequestList;
  ASSERT_NE(request, nullptr);
  request->progressCallback(request);
  ASSERT_EQ(request->state, kHttpStateFinished);
  LoadSave_RemoveRequest(request);
  int32_t map = -1;
  const int32_t kind = request->resultCallback(request, request->userData, &map);
  ASSERT_GE(map, 0);
  g_filesDelivered.push_back({kind, static_cast<int32_t>(FilesMapNumber(map, "id")),
                              static_cast<int32_t>(FilesMapNumber(map, "status"))});
  EXPECT_EQ(FilesMapNumber(map, "error"), 0);
  DestroyDsMap(map, false);
  delete request;
}

int32_t FilesCreate(int32_t size, int32_t type) {
  BuiltinCall call;
  return RefIndex(call.Real(size).Real(type).Real(1).RunByName("buffer_create"));
}

class BufferAsyncTest : public BufferFilesTest {
 protected:
  void SetUp() override {
    BufferFilesTest::SetUp();
    g_filesDelivered.clear();
  }
  void TearDown() override {
    PerformAsyncEvents();  // no request outlives its test
    BufferFilesTest::TearDown();
  }
  static int32_t BufferOf(const char* text) {
    const int32_t b = FilesCreate(0, eBuffer_Grow);
    GetBuffer(b)->WriteData(text, static_cast<int32_t>(strlen(text)), 1);
    return b;
  }
  static double SaveAsync(int32_t b, const char* name) {
    BuiltinCall call;
    return call.Ref(kRefTypeBuffer, b).Text(name).Real(0).Real(-1).RunByName("buffer_save_async").val;
  }
  static double LoadAsync(int32_t b, const char* name) {
    BuiltinCall call;
    return call.Ref(kRefTypeBuffer, b).Text(name).Real(0).Real(-1).RunByName("buffer_load_async").val;
  }
};

TEST_F(BufferFilesTest, SaveAndLoadARangeThroughTheSaveArea) {
  const int32_t b = FilesCreate(0, eBuffer_Grow);
  GetBuffer(b)->WriteData("0123456789", 10, 1);
  EXPECT_TRUE(GetBuffer(b)->Save("part.bin", 3, 100));
  EXPECT_EQ(ReadFile(save() + "part.bin"), "3456789");

  auto* loaded = new Buffer_Standard();
  EXPECT_EQ(loaded->LoadExt("part.bin", 0, -1, 0), 1);
  EXPECT_EQ(loaded->size, 7);
  EXPECT_EQ(loaded->used, 7);
  EXPECT_EQ(loaded->position, 0);
  delete loaded;

  WriteFile(save() + "ten.bin", "0123456789");
  Buffer_Standard wrap(8, eBuffer_Wrap, 1);
  EXPECT_EQ(wrap.LoadExt("ten.bin", 0, -1, 6), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(wrap.data), 8), "23456789");
  EXPECT_EQ(wrap.LoadExt("http://example.com/x", 0, -1, 0), 0);
  EXPECT_EQ(wrap.LoadExt("ten.bin", 20, -1, 0), 1);  // past the file: nothing copied, still 1
}

TEST_F(BufferAsyncTest, SaveAsyncWritesIntoTheDefaultFolderAtTheNextPass) {
  const int32_t b = BufferOf("payload");
  const double id = SaveAsync(b, "s.bin");
  ASSERT_GE(id, 0);
  EXPECT_FALSE(files_test::fs::exists(save() + "default/s.bin"));
  FilesFinishNewestRequest();
  EXPECT_EQ(ReadFile(save() + "default/s.bin"), "payload");
  ASSERT_EQ(g_filesDelivered.size(), 1u);
  EXPECT_EQ(g_filesDelivered[0].id, static_cast<int32_t>(id));
  EXPECT_EQ(g_filesDelivered[0].status, 1);
  EXPECT_EQ(g_filesDelivered[0].kind, kAsyncSaveLoadEvent);

  // Through the whole pass: the file is written and the event's map is gone afterwards.
  ASSERT_GE(SaveAsync(b, "t.bin"), 0);
  PerformAsyncEvents();
  EXPECT_EQ(ReadFile(save() + "default/t.bin"), "payload");
  EXPECT_EQ(AsyncLoad, -1);
  EXPECT_EQ(GetDsMap(0), nullptr);
}

TEST_F(BufferAsyncTest, GroupCollectsSavesIntoOneRequestAndItsFolder) {
  const int32_t b = BufferOf("abc");
  BuiltinCall begin;
  begin.Text("slot1").RunByName("buffer_async_group_begin");
  EXPECT_TRUE(BufferGroupIsOpen());
  EXPECT_EQ(SaveAsync(b, "one.bin"), -1);
  EXPECT_EQ(SaveAsync(b, "two.bin"), -1);
  EXPECT_EQ(LoadAsync(b, "x.bin"), -1);
  EXPECT_EQ(LastReport(), "mixing async save and loads in the same group");
  BuiltinCall end;
  const double id = end.RunByName("buffer_async_group_end").val;
  EXPECT_GE(id, 0);
  EXPECT_FALSE(BufferGroupIsOpen());
  FilesFinishNewestRequest();
  EXPECT_EQ(ReadFile(save() + "slot1/one.bin"), "abc");
  EXPECT_EQ(ReadFile(save() + "slot1/two.bin"), "abc");
  ASSERT_EQ(g_filesDelivered.size(), 1u);
}

// Cut to a fixed length, the group folder ".../slot.new" would be ".../slot". A group name is one
// folder name, so the save folder itself is made long.
TEST_F(BufferAsyncTest, ALongGroupFolderIsUsedWhole) {
  const std::string tail = "/Quest/";  // the save folder below the data home
  std::string home = root_;
  for (size_t left = 1023 - tail.size() - std::string("slot").size() - root_.size(); left > 0;) {
    size_t part = std::min<size_t>(left - 1, 200);
    if (left - part - 1 == 1) --part;  // no empty folder name at the end
    home += "/" + std::string(part, 'd');
    left -= part + 1;
  }
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  GameFolders_Reset();
  const std::string folder = home + tail;
  ASSERT_EQ(SavePath("x"), folder + "x");
  ASSERT_EQ((folder + "slot").size(), 1023u);
  const int32_t b = BufferOf("abc");
  BuiltinCall begin;
  begin.Text("slot.new").RunByName("buffer_async_group_begin");
  EXPECT_EQ(SaveAsync(b, "one.bin"), -1);
  BuiltinCall end;
  EXPECT_GE(end.RunByName("buffer_async_group_end").val, 0);
  FilesFinishNewestRequest();
  EXPECT_EQ(ReadFile(folder + "slot.new/one.bin"), "abc");
  EXPECT_FALSE(files_test::fs::exists(folder + "slot"));
  ASSERT_EQ(g_filesDelivered.size(), 1u);
  EXPECT_EQ(g_filesDelivered[0].status, 1);
}

TEST_F(BufferAsyncTest, GroupReportsItsMisuse) {
  BuiltinCall spaced;
  spaced.Text("a b").RunByName("buffer_async_group_begin");
  EXPECT_EQ(LastReport(), "Group name should not contain whitespace or slash characters.");
  EXPECT_FALSE(BufferGroupIsOpen());
  BuiltinCall begin;
  begin.Text("g").RunByName("buffer_async_group_begin");
  BuiltinCall empty;
  EXPECT_EQ(empty.RunByName("buffer_async_group_end").val, -1);
  EXPECT_EQ(LastReport(), "no content in group to save");
  BuiltinCall again;
  again.Text("h").RunByName("buffer_async_group_begin");
  EXPECT_EQ(LastReport(), "only one buffer group at a time");
}

TEST_F(BufferAsyncTest, LoadAsyncFillsTheBufferAndHoldsItUntilTheEvent) {
  WriteFile(save() + "default/in.bin", "xyz");
  const int32_t b = FilesCreate(0, eBuffer_Grow);
  EXPECT_GE(LoadAsync(b, "in.bin"), 0);
  BuiltinCall del;
  del.Ref(kRefTypeBuffer, b).RunByName("buffer_delete");
  EXPECT_EQ(LastReport(), "Cannot delete buffer, it's in use by 1 others");
  FilesFinishNewestRequest();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(GetBuffer(b)->data), 3), "xyz");
  EXPECT_EQ(GetBuffer(b)->refCount, 0);

  EXPECT_GE(LoadAsync(b, "missing.bin"), 0);
  FilesFinishNewestRequest();
  ASSERT_EQ(g_filesDelivered.size(), 2u);
  EXPECT_EQ(g_filesDelivered[1].status, 0);
}

// An engine free (an event's end frees the buffer it handed over) while a load into the buffer is
// pending: the index stays taken until the load is delivered, so neither the file's bytes nor the
// load's release reach a later buffer, and the held buffer goes with the delivery.
TEST_F(BufferAsyncTest, ABufferFreedWhileALoadIsPendingIsHeldUntilTheLoadIsDelivered) {
  WriteFile(save() + "default/in.bin", "xyz");
  const int32_t b = BufferOf("abc");
  ASSERT_GE(LoadAsync(b, "in.bin"), 0);
  FreeBuffer(b);
  EXPECT_EQ(GetBuffer(b), nullptr);
  const int32_t later = BufferOf("def");
  EXPECT_NE(later, b);
  FilesFinishNewestRequest();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(GetBuffer(later)->data), 3), "def");
  EXPECT_EQ(GetBuffer(later)->refCount, 0);
  EXPECT_EQ(FilesCreate(0, eBuffer_Grow), b);
  ASSERT_EQ(g_filesDelivered.size(), 1u);
}

// Each allocation of an asynchronous save or load refused in turn (the name's copy, the bytes, the
// entry, the group name, the request): the call fails alone and leaves nothing behind, no block
// kept, no request listed, no reference held on the buffer; a group that could not end keeps its
// files, and the same call unrefused then does what it was asked.
TEST_F(BufferAsyncTest, EachRefusedAllocationOfARequestFailsAloneAndKeepsNothing) {
  WriteFile(save() + "default/in.bin", "xyz");
  WriteFile(save() + "g/in.bin", "xyz");
  const int32_t b = BufferOf("payload");
  struct Case {
    const char* name;
    void (*prepare)(int32_t b);  // unrefused, before the refusal is armed
    const char* builtIn;
    bool withFile;  // called with the buffer and a file, else with nothing
    const char* file;
  };
  const Case cases[] = {
      {"save", [](int32_t) {}, "buffer_save_async", true, "s.bin"},
      {"load", [](int32_t) {}, "buffer_load_async", true, "in.bin"},
      {"group of saves",
       [](int32_t b) {
         BuiltinCall begin;
         begin.Text("g").RunByName("buffer_async_group_begin");
         SaveAsync(b, "one.bin");
         SaveAsync(b, "two.bin");
       },
       "buffer_async_group_end", false, nullptr},
      {"group of a load",
       [](int32_t b) {
         BuiltinCall begin;
         begin.Text("g").RunByName("buffer_async_group_begin");
         LoadAsync(b, "in.bin");
       },
       "buffer_async_group_end", false, nullptr},
  };
  Runner_InstallReportSink();
  Error_Show("a first report makes what every later one reuses");
  for (const Case& c : cases) {
    for (int64_t allowed = 0;; ++allowed) {
      ASSERT_LT(allowed, 200) << c.name;
      const std::string at = std::string(c.name) + ", allocation " + std::to_string(allowed);
      c.prepare(b);
      Error_ClearLast();
      // The call's arguments exist before it, as a script's values do.
      BuiltinCall call;
      if (c.withFile) call.Ref(kRefTypeBuffer, b).Text(c.file).Real(0).Real(-1);
      RValue* args[4] = {&call.Args()[0], &call.Args()[1], &call.Args()[2], &call.Args()[3]};
      const int32_t index = Function_FindBuiltIn(c.builtIn);
      const int32_t blocks = MemoryManager_HeapBlocks();
      const int32_t uses = GetBuffer(b)->refCount;
      HTTP_REQ_CONTEXT* const requests = g_HttpRequestList;
      MemoryManager_RefuseOnThisThreadAfter(allowed);
      double id = -1;
      EXPECT_NO_THROW(id = Function_CallByIndex(nullptr, nullptr, call.result, call.Count(), index, args).val) << at;
      const bool came = !MemoryManager_RefusalPending();
      MemoryManager_RefuseOnThisThreadAfter(-1);
      if (!came) {
        EXPECT_GE(id, 0) << at;
        PerformAsyncEvents();
        break;
      }
      EXPECT_NE(LastReport().find("Memory allocation failed"), std::string::npos) << at << ": " << LastReport();
      Error_ClearLast();
      EXPECT_EQ(g_HttpRequestList, requests) << at;
      EXPECT_EQ(GetBuffer(b)->refCount, uses) << at;
      EXPECT_EQ(MemoryManager_HeapBlocks(), blocks) << at;
      // The same call again: a group that could not end ends now, with its files.
      EXPECT_GE(Function_CallByIndex(nullptr, nullptr, call.result, call.Count(), index, args).val, 0)
          << at << ": " << LastReport();
      const size_t delivered = g_filesDelivered.size();
      if (g_HttpRequestList != requests) FilesFinishNewestRequest();
      ASSERT_EQ(g_filesDelivered.size(), delivered + 1) << at;
      EXPECT_EQ(g_filesDelivered.back().status, 1) << at;
      EXPECT_FALSE(BufferGroupIsOpen()) << at;
    }
  }
  PlatformReport_SetSink(nullptr);
}

TEST_F(BufferAsyncTest, TemporaryLocationOptionOnlyWidensInsideTheSaveOrTemporaryFolder) {
  BuiltinCall outside;
  EXPECT_EQ(outside.Text("temprloc").Text((root_ + "/elsewhere").c_str()).RunByName("buffer_async_group_option").val, 0);
  EXPECT_FALSE(LoadSave_AllowListHasFolder(kFileAllowWrite, (root_ + "/elsewhere/").c_str()));
  BuiltinCall inside;
  EXPECT_EQ(inside.Text("temprloc").Text((save() + "backups").c_str()).RunByName("buffer_async_group_option").val, 0);
  EXPECT_TRUE(LoadSave_AllowListHasFolder(kFileAllowWrite, (save() + "backups/").c_str()));
  BuiltinCall subtitle;
  EXPECT_EQ(subtitle.Text("subtitle").Text("x").RunByName("buffer_async_group_option").val, 1);
}

// A group of loads that mixes a bundle file with saved ones is refused with its report, thrown into
// the script as in a game: its entries go first, so the buffers they held can be deleted.
TEST_F(BufferAsyncTest, AMixedGroupOfLoadsThrownAsItsReportHoldsNoBuffer) {
  WriteFile(game_ + "bundled.bin", "abc");
  const int32_t b = BufferOf("abc");
  const int32_t uses = GetBuffer(b)->refCount;
  BuiltinCall begin;
  begin.Text("g").RunByName("buffer_async_group_begin");
  LoadAsync(b, "saved.bin");
  LoadAsync(b, "bundled.bin");
  EXPECT_EQ(GetBuffer(b)->refCount, uses + 2);
  ReportsThrownAsInAGame reports;
  bool thrown = false;
  try {
    BuiltinCall end;
    end.RunByName("buffer_async_group_end");
  } catch (const QnVLSException&) {
    thrown = true;
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(LastReport(), "Do not mix buffer loads from bundle and savedata in one group.");
  EXPECT_EQ(GetBuffer(b)->refCount, uses);
}

// Each allocation of the option that widens the write list refused in turn (each round its own
// folder): the list is as it was and nothing is kept; the call that meets no refusal widens it.
TEST_F(BufferAsyncTest, ARefusedTemporaryLocationLeavesTheWriteListAsItWas) {
  Runner_InstallReportSink();
  Error_Show("a first report makes what every later one reuses");
  const int32_t index = Function_FindBuiltIn("buffer_async_group_option");
  BuiltinCall first;  // what the save folder's look-up keeps is made once, unrefused
  first.Text("temprloc").Text((save() + "first").c_str()).RunByName("buffer_async_group_option");
  for (int64_t allowed = 0;; ++allowed) {
    ASSERT_LT(allowed, 200);
    const std::string folder = save() + "backups" + std::to_string(allowed);
    BuiltinCall call;
    call.Text("temprloc").Text(folder.c_str());
    RValue* args[2] = {&call.Args()[0], &call.Args()[1]};
    const int32_t length = LoadSave_AllowListLength(kFileAllowWrite);
    const int32_t blocks = MemoryManager_HeapBlocks();
    MemoryManager_RefuseOnThisThreadAfter(allowed);
    EXPECT_NO_THROW(Function_CallByIndex(nullptr, nullptr, call.result, 2, index, args)) << allowed;
    const bool came = !MemoryManager_RefusalPending();
    MemoryManager_RefuseOnThisThreadAfter(-1);
    const bool widened = LoadSave_AllowListHasFolder(kFileAllowWrite, (folder + "/").c_str());
    if (!came) {
      EXPECT_TRUE(widened);
      break;
    }
    Error_ClearLast();
    EXPECT_FALSE(widened) << allowed;
    EXPECT_EQ(LoadSave_AllowListLength(kFileAllowWrite), length) << allowed;
    EXPECT_EQ(MemoryManager_HeapBlocks(), blocks) << allowed;
  }
  PlatformReport_SetSink(nullptr);
}

// ---- Saved games ----

class SaveGameTest : public BufferFilesTest {
 protected:
  void SetUp() override {
    BufferFilesTest::SetUp();
    savedScore_ = Variable_LegacyScore().score;
  }
  void TearDown() override {
    Variable_LegacyScore().score = savedScore_;
    BufferFilesTest::TearDown();
  }
  int32_t savedScore_ = 0;
};

TEST_F(SaveGameTest, FileStartsWithTheTagAndTheGameId) {
  const int32_t gameId = g_GameHeader.gameId;
  g_GameHeader.gameId = 4242;
  BuiltinCall call;
  call.Text("game.sav").RunByName("game_save");
  const std::string bytes = ReadFile(save() + "game.sav");
  ASSERT_GE(bytes.size(), 8u);
  int32_t tag = 0;
  int32_t id = 0;
  memcpy(&tag, bytes.data(), 4);
  memcpy(&id, bytes.data() + 4, 4);
  EXPECT_EQ(tag, 854);
  EXPECT_EQ(id, 4242);
  g_GameHeader.gameId = gameId;
}

double SaveGameGlobal(int32_t id) {
  RValue v;
  RValue_InitUndefined(&v);
  Variable_GetGlobal(id, kWholeValueIndex, &v, false, false);
  const double d = Number(v);
  RValue_Free(&v);
  return d;
}

void SaveGameSetGlobal(int32_t id, double d) {
  RValue v;
  RValue_InitReal(&v, d);
  v.flags = 0;
  Variable_SetGlobal(id, kWholeValueIndex, &v);
}

TEST_F(SaveGameTest, BufferLoadRestoresAtTheNextFrameAndABadOneChangesNothing) {
  QnObjectBase* savedGlobal = g_GlobalObject;
  g_GlobalObject = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  constexpr int32_t kGlobalId = 100001;
  SaveGameSetGlobal(kGlobalId, 7);
  const int32_t b = FilesCreate(0, eBuffer_Grow);
  Variable_LegacyScore().score = 10;
  BuiltinCall saveCall;
  saveCall.Ref(kRefTypeBuffer, b).RunByName("game_save_buffer");
  Variable_LegacyScore().score = 99;
  SaveGameSetGlobal(kGlobalId, 8);
  BuiltinCall loadCall;
  loadCall.Ref(kRefTypeBuffer, b).RunByName("game_load_buffer");
  EXPECT_EQ(Variable_LegacyScore().score, 99);  // applied at the frame, not at the call
  EXPECT_TRUE(ApplyPendingLoad());
  EXPECT_EQ(Variable_LegacyScore().score, 10);
  EXPECT_EQ(SaveGameGlobal(kGlobalId), 7);

  // A buffer that does not open with the tag.
  const int32_t bad = FilesCreate(0, eBuffer_Grow);
  GetBuffer(bad)->WriteData("\x01\x02\x03\x04", 4, 1);
  Variable_LegacyScore().score = 5;
  BuiltinCall badLoad;
  badLoad.Ref(kRefTypeBuffer, bad).RunByName("game_load_buffer");
  EXPECT_FALSE(ApplyPendingLoad());
  EXPECT_EQ(Variable_LegacyScore().score, 5);

  // A saved game cut short: its header is whole, but the rest is missing, so nothing is restored.
  IBuffer* whole = GetBuffer(b);
  const int32_t cut = FilesCreate(0, eBuffer_Grow);
  GetBuffer(cut)->WriteData(whole->data, whole->used - 2, 1);
  BuiltinCall cutLoad;
  cutLoad.Ref(kRefTypeBuffer, cut).RunByName("game_load_buffer");
  SaveGameSetGlobal(kGlobalId, 9);
  EXPECT_FALSE(ApplyPendingLoad());
  EXPECT_EQ(Variable_LegacyScore().score, 5);
  EXPECT_EQ(SaveGameGlobal(kGlobalId), 9);
  g_GlobalObject = savedGlobal;
}

// A saved game gives back the whole 64-bit payload of a pointer and an int64 global, the pointer
// owning nothing.
TEST_F(SaveGameTest, PointerAndInt64GlobalsComeBackWhole) {
  QnObjectBase* savedGlobal = g_GlobalObject;
  g_GlobalObject = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  constexpr int32_t kPointerId = 100001, kWideId = 100002;
  constexpr int64_t kAddress = 0x7f12345678ab, kWide = INT64_C(0x123456789abcdef0);
  auto set = [](int32_t id, uint32_t kind, int64_t payload) {
    RValue v;
    RValue_InitInt64(&v, payload);
    v.kind = kind;
    v.flags = 0;
    Variable_SetGlobal(id, kWholeValueIndex, &v);
  };
  auto kindAndPayload = [](int32_t id) {
    RValue v;
    RValue_InitUndefined(&v);
    Variable_GetGlobal(id, kWholeValueIndex, &v, false, false);
    std::pair<uint32_t, int64_t> answer{RValue_Kind(&v), v.v64};
    RValue_Free(&v);
    return answer;
  };
  set(kPointerId, VALUE_PTR, kAddress);
  set(kWideId, VALUE_INT64, kWide);
  const int32_t b = FilesCreate(0, eBuffer_Grow);
  BuiltinCall saveCall;
  saveCall.Ref(kRefTypeBuffer, b).RunByName("game_save_buffer");
  set(kPointerId, VALUE_REAL, 0);
  set(kWideId, VALUE_REAL, 0);
  BuiltinCall loadCall;
  loadCall.Ref(kRefTypeBuffer, b).RunByName("game_load_buffer");
  ASSERT_TRUE(ApplyPendingLoad());
  EXPECT_EQ(kindAndPayload(kPointerId), std::make_pair(uint32_t{VALUE_PTR}, kAddress));
  EXPECT_EQ(kindAndPayload(kWideId), std::make_pair(uint32_t{VALUE_INT64}, kWide));
  EXPECT_EQ(g_GlobalObject->FindOwnMember(kPointerId)->flags & kValueOwnsPointer, 0u);
  g_GlobalObject = savedGlobal;
}

TEST_F(SaveGameTest, FileLoadsQueueOnceAndAMissingFileQueuesNothing) {
  Variable_LegacyScore().score = 3;
  BuiltinCall saveCall;
  saveCall.Text("a.sav").RunByName("game_save");
  Variable_LegacyScore().score = 8;
  testing::internal::CaptureStdout();
  BuiltinCall missing;
  missing.Text("nowhere.sav").RunByName("game_load");
  BuiltinCall first;
  first.Text("a.sav").RunByName("game_load");
  BuiltinCall second;
  second.Text("a.sav").RunByName("game_load");
  testing::internal::GetCapturedStdout();
  int32_t last = 0;
  int32_t length = 0;
  EXPECT_EQ(CountBuffers(&last, &length), 1);  // the second file's buffer was freed at once
  EXPECT_TRUE(ApplyPendingLoad());
  EXPECT_EQ(Variable_LegacyScore().score, 3);
  EXPECT_EQ(CountBuffers(&last, &length), 0);
  EXPECT_FALSE(ApplyPendingLoad());
}

TEST_F(SaveGameTest, SavesAndQueuedLoadsReachTheToolsEventLogOnlyWhenTheyHappen) {
  Debug_TakeEvents();
  const int32_t b = FilesCreate(0, eBuffer_Grow);
  testing::internal::CaptureStdout();
  BuiltinCall save;
  save.Text("events.sav").RunByName("game_save");
  BuiltinCall saveBuffer;
  saveBuffer.Ref(kRefTypeBuffer, b).RunByName("game_save_buffer");
  BuiltinCall missing;
  missing.Text("nowhere.sav").RunByName("game_load");
  BuiltinCall load;
  load.Text("events.sav").RunByName("game_load");
  BuiltinCall ignored;  // a file load is already queued
  ignored.Ref(kRefTypeBuffer, b).RunByName("game_load_buffer");
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ApplyPendingLoad());
  BuiltinCall loadBuffer;
  loadBuffer.Ref(kRefTypeBuffer, b).RunByName("game_load_buffer");
  std::vector<std::string> texts;
  for (const DebugEvent& e : Debug_TakeEvents()) {
    EXPECT_EQ(e.category, kDebugEventGameFlow) << e.text;
    texts.push_back(e.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Save game", "Save game", "Load game", "Load game"}));
  ApplyPendingLoad();

  g_GameHeader.debuggerOff = true;
  BuiltinCall quietSave;
  quietSave.Text("events.sav").RunByName("game_save");
  BuiltinCall quietLoad;
  quietLoad.Text("events.sav").RunByName("game_load");
  ApplyPendingLoad();
  g_GameHeader.debuggerOff = false;
  EXPECT_TRUE(Debug_TakeEvents().empty());
}

// Cut to a fixed length, the load of ".../a.sav.new" would read ".../a.sav".
TEST_F(SaveGameTest, ALongNameLoadsItsOwnFile) {
  const std::string older = LongSaveName(1023, "a.sav");
  const std::string newer = older + ".new";
  for (const auto& [score, name] : {std::pair{3, older}, std::pair{5, newer}}) {
    Variable_LegacyScore().score = score;
    BuiltinCall save;
    save.Text(name.c_str()).RunByName("game_save");
  }
  Variable_LegacyScore().score = 8;
  testing::internal::CaptureStdout();
  BuiltinCall load;
  load.Text(newer.c_str()).RunByName("game_load");
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ApplyPendingLoad());
  EXPECT_EQ(Variable_LegacyScore().score, 5);
}

// A script buffer deleted between game_load_buffer and the frame is never read.
TEST_F(SaveGameTest, DeletedScriptBufferIsNotApplied) {
  const int32_t b = FilesCreate(0, eBuffer_Grow);
  BuiltinCall saveCall;
  saveCall.Ref(kRefTypeBuffer, b).RunByName("game_save_buffer");
  BuiltinCall loadCall;
  loadCall.Ref(kRefTypeBuffer, b).RunByName("game_load_buffer");
  BuiltinCall del;
  del.Ref(kRefTypeBuffer, b).RunByName("buffer_delete");
  EXPECT_FALSE(ApplyPendingLoad());
}

// How many times the text appears.
int32_t Occurrences(const std::string& text, const char* part) {
  int32_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

void SaveGameLoadFile(const char* name) {
  BuiltinCall call;
  call.Text(name).RunByName("game_load");
}

void SaveGameLoadBuffer(int32_t b) {
  BuiltinCall call;
  call.Ref(kRefTypeBuffer, b).RunByName("game_load_buffer");
}

void SaveGameToScriptBuffer(int32_t b) {
  BuiltinCall call;
  call.Ref(kRefTypeBuffer, b).RunByName("game_save_buffer");
}

// A global's value as the test reads it (the whole variable, or an element).
struct GlobalRead {
  RValue v;
  GlobalRead(int32_t id, int32_t index = kWholeValueIndex) {
    RValue_InitUndefined(&v);
    v.flags = 0;
    Variable_GetGlobal(id, index, &v, false, false);
  }
  ~GlobalRead() { RValue_Free(&v); }
  QnObjectBase* Object() const { return RValue_Kind(&v) == VALUE_OBJECT ? v.pObj : nullptr; }
};

void SaveGameSetGlobalValue(int32_t id, const RValue& value, int32_t index = kWholeValueIndex) {
  Variable_SetGlobal(id, index, &value);
}

// The same saved state loaded two ways: from the script buffer it was saved into (this run) the
// object-valued globals (a struct, a struct in an array, a function) are the objects they were;
// from a file they keep what they hold now. Neither touches a global of the engine's own.
TEST_F(SaveGameTest, ABufferLoadGivesObjectGlobalsTheirObjectsAndAFileLoadLeavesThem) {
  QnObjectBase* savedGlobal = g_GlobalObject;
  g_GlobalObject = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  const int32_t structId = Variable_GetIdForName("save_test_struct");
  const int32_t listId = Variable_GetIdForName("save_test_list");
  const int32_t functionId = Variable_GetIdForName("buffer_exists");  // unset, so it reads as the built-in
  const int32_t ownId = Variable_GetIdForName("@@SaveTestOwn@@");
  const int32_t memberId = Variable_GetIdForName("a");
  RValue saved, later, one;
  JS_NewStructObject(&saved);
  JS_NewStructObject(&later);
  RValue_InitReal(&one, 1);
  one.flags = 0;
  Variable_SetValue(saved.pObj, memberId, kWholeValueIndex, &one);
  SaveGameSetGlobalValue(structId, saved);
  SaveGameSetGlobalValue(listId, saved, 0);
  const GlobalRead method(functionId);
  QnObjectBase* function = method.Object();
  ASSERT_NE(function, nullptr);
  SaveGameSetGlobalValue(functionId, method.v);
  SaveGameSetGlobal(ownId, 5);

  const int32_t b = FilesCreate(0, eBuffer_Grow);
  SaveGameToScriptBuffer(b);
  BuiltinCall file;
  file.Text("objects.sav").RunByName("game_save");
  auto change = [&] {
    SaveGameSetGlobalValue(structId, later);
    SaveGameSetGlobal(listId, 0);
    SaveGameSetGlobal(functionId, 0);
    SaveGameSetGlobal(ownId, 6);
  };

  change();
  SaveGameLoadBuffer(b);
  ASSERT_TRUE(ApplyPendingLoad());
  EXPECT_EQ(GlobalRead(structId).Object(), saved.pObj);
  EXPECT_EQ(GlobalRead(listId, 0).Object(), saved.pObj);
  EXPECT_EQ(GlobalRead(functionId).Object(), function);
  EXPECT_EQ(SaveGameGlobal(ownId), 6);
  RValue member;
  RValue_InitUndefined(&member);
  ASSERT_TRUE(Variable_GetValue(GlobalRead(structId).Object(), memberId, kWholeValueIndex, &member, false, false));
  EXPECT_EQ(Number(member), 1);

  change();
  SaveGameLoadFile("objects.sav");
  ASSERT_TRUE(ApplyPendingLoad());
  EXPECT_EQ(GlobalRead(structId).Object(), later.pObj);
  EXPECT_EQ(GlobalRead(functionId).Object(), nullptr);
  EXPECT_EQ(SaveGameGlobal(functionId), 0);
  EXPECT_EQ(SaveGameGlobal(ownId), 6);

  // The buffer's save holds its objects only while the buffer is there: the next frame lets go.
  BuiltinCall del;
  del.Ref(kRefTypeBuffer, b).RunByName("buffer_delete");
  EXPECT_FALSE(ApplyPendingLoad());
  EXPECT_EQ(SaveGame_HeldCount(), 0);
  g_GlobalObject = savedGlobal;
}

// What self a method call ran with.
QnObjectBase* g_calledSelf = nullptr;
std::vector<QnObjectBase*> g_calledSelves;  // every call's self, so that two holders show apart
RValue* SaveTestMethodBody(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue**) {
  g_calledSelf = self;
  g_calledSelves.push_back(self);
  return result;
}

// An instance member's value as a script reads it.
struct MemberRead {
  RValue v;
  MemberRead(QnObjectBase* instance, int32_t id) {
    RValue_InitUndefined(&v);
    v.flags = 0;
    Variable_GetValue(instance, id, kWholeValueIndex, &v, false, false);
  }
  ~MemberRead() { RValue_Free(&v); }
  MemberRead(const MemberRead&) = delete;
  MemberRead& operator=(const MemberRead&) = delete;
  QnObjectBase* Object() const { return RValue_Kind(&v) == VALUE_OBJECT ? v.pObj : nullptr; }
};

// A running room of one table entry holding one rooted instance (at 1,2, of no object) under a
// fresh global object; the room table, the current room and its index and the global object are
// put back when it goes.
struct RunningRoomWithOne {
  QnObjectBase* savedGlobal = g_GlobalObject;
  int32_t savedIndex = Run_CurrentRoomIndex;
  CInstance* instance = nullptr;

  explicit RunningRoomWithOne(int32_t id) {
    g_GlobalObject = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
    auto* room = new CRoom;
    RoomTable_SetLength(1);
    RoomTable_Set(0, room);
    Room_SetCurrent(room);
    Run_CurrentRoomIndex = 0;
    instance = new CInstance(1, 2, id, -1, false);
    GC_AddRoot(instance);
    room->AddInstance(instance);
    Instance_AddToIDHash(instance);
  }
  ~RunningRoomWithOne() {
    Room_SetCurrent(nullptr);
    RoomTable_SetLength(0);
    Run_CurrentRoomIndex = savedIndex;
    g_GlobalObject = savedGlobal;
  }
  RunningRoomWithOne(const RunningRoomWithOne&) = delete;
  RunningRoomWithOne& operator=(const RunningRoomWithOne&) = delete;
};

// The instances of the running room hold a struct, a method bound to the instance, and the
// instance itself. Loaded from the script buffer they were saved into (this run), the struct and
// the method are the objects they were, and the method acts on the instance that replaced the
// saved one; the instance is replaced, so the member holding it reads back without an object.
// Loaded from a file, every object value reads back without its object. The bytes are the same.
TEST_F(SaveGameTest, ABufferLoadGivesInstanceMembersTheirObjectsAndAFileLoadLeavesThemWithout) {
  constexpr int32_t kPlayerId = 100200;
  const RunningRoomWithOne running(kPlayerId);
  CInstance* player = running.instance;
  const int32_t structId = Variable_GetIdForName("save_test_member_struct");
  const int32_t methodId = Variable_GetIdForName("save_test_member_method");
  const int32_t selfId = Variable_GetIdForName("save_test_member_self");
  const int32_t memberId = Variable_GetIdForName("a");
  RValue thing, method, self, one;
  JS_NewStructObject(&thing);
  RValue_InitReal(&one, 1);
  one.flags = 0;
  Variable_SetValue(thing.pObj, memberId, kWholeValueIndex, &one);
  RValue_NewMethod(&method, SaveTestMethodBody, player);
  RValue_InitObject(&self, player);
  Variable_SetValue(player, structId, kWholeValueIndex, &thing);
  Variable_SetValue(player, methodId, kWholeValueIndex, &method);
  Variable_SetValue(player, selfId, kWholeValueIndex, &self);
  RValue_Free(&method);

  const int32_t b = FilesCreate(0, eBuffer_Grow);
  SaveGameToScriptBuffer(b);
  BuiltinCall file;
  file.Text("members.sav").RunByName("game_save");
  const std::string fileBytes = ReadFile(save() + "members.sav");
  IBuffer* kept = GetBuffer(b);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept->data), static_cast<size_t>(kept->position)), fileBytes);
  auto change = [&](QnObjectBase* instance) {
    RValue zero;
    RValue_InitReal(&zero, 0);
    zero.flags = 0;
    for (int32_t id : {structId, methodId, selfId}) Variable_SetValue(instance, id, kWholeValueIndex, &zero);
  };

  change(player);
  SaveGameLoadBuffer(b);
  ASSERT_TRUE(ApplyPendingLoad());
  CInstance* now = InstanceIdMap_Find(kPlayerId);
  ASSERT_NE(now, nullptr);
  EXPECT_NE(now, player);
  EXPECT_EQ(MemberRead(now, structId).Object(), thing.pObj);
  RValue member;
  RValue_InitUndefined(&member);
  ASSERT_TRUE(Variable_GetValue(MemberRead(now, structId).Object(), memberId, kWholeValueIndex, &member, false, false));
  EXPECT_EQ(Number(member), 1);
  {
    const MemberRead act(now, methodId);
    ASSERT_NE(act.Object(), nullptr);
    RValue result;
    RValue_InitUndefined(&result);
    g_calledSelf = nullptr;
    EXPECT_EQ(Method_Call(now, now, &result, &act.v, 0, nullptr), kCallDone);
    EXPECT_EQ(g_calledSelf, now);
    RValue_Free(&result);
  }
  {
    const MemberRead held(now, selfId);
    EXPECT_EQ(RValue_Kind(&held.v), VALUE_OBJECT);
    EXPECT_EQ(held.Object(), nullptr);
  }

  change(now);
  SaveGameLoadFile("members.sav");
  ASSERT_TRUE(ApplyPendingLoad());
  now = InstanceIdMap_Find(kPlayerId);
  ASSERT_NE(now, nullptr);
  for (int32_t id : {structId, methodId, selfId}) {
    const MemberRead read(now, id);
    EXPECT_EQ(RValue_Kind(&read.v), VALUE_OBJECT) << id;
    EXPECT_EQ(read.Object(), nullptr) << id;
  }
}

// Methods bound to the running room's instance and held where the save does not reach: a time
// source, a call_later, a struct kept by the engine and a data structure. After a load from the
// script buffer every one of them acts on the instance that now has the id, not on the replaced
// copy: the time source and the call_later as their steps fire them, the others as a script calls
// what it reads from them.
TEST_F(SaveGameTest, AMethodBoundToAReplacedInstanceActsOnItsSuccessorWhereverItIsHeld) {
  TimeSource_Free();
  TimeSource_Init();
  constexpr int32_t kControllerId = 100300;
  const RunningRoomWithOne running(kControllerId);
  CInstance* controller = running.instance;

  // One method per holder, so that each holder's rebinding shows on its own.
  auto bound = [&](RValue* out) {
    RValue_NewMethod(out, SaveTestMethodBody, controller);
    out->flags = 0;
  };
  RValue timed, later, member, mapped;
  bound(&timed);
  bound(&later);
  bound(&member);
  bound(&mapped);
  constexpr int32_t kGameRoot = 1;  // the time source of the game's own steps
  const int32_t source = TimeSource_Create(kGameRoot, 1, kTimeSourceUnitsFrames, &timed, nullptr, -1, 0);
  ASSERT_GE(source, 0);
  TimeSource_Start(source);
  ASSERT_GE(TimeSource_CallLater(1, kTimeSourceUnitsFrames, &later, true), 0);
  RValue kept;
  JS_NewStructObject(&kept);
  GC_AddRoot(kept.pObj);
  const int32_t memberId = Variable_GetIdForName("save_test_kept_method");
  Variable_SetValue(kept.pObj, memberId, kWholeValueIndex, &member);
  const int32_t map = CreateDsMap();
  DsMapAddValue(map, "method", &mapped);
  for (RValue* v : {&timed, &later, &member, &mapped}) RValue_Free(v);

  const int32_t b = FilesCreate(0, eBuffer_Grow);
  SaveGameToScriptBuffer(b);
  SaveGameLoadBuffer(b);
  ASSERT_TRUE(ApplyPendingLoad());
  CInstance* now = InstanceIdMap_Find(kControllerId);
  ASSERT_NE(now, nullptr);
  ASSERT_NE(now, controller);

  auto callHeld = [&](const RValue* held) {
    RValue result;
    RValue_InitUndefined(&result);
    g_calledSelf = nullptr;
    Method_Call(nullptr, nullptr, &result, held, 0, nullptr);
    RValue_Free(&result);
    return g_calledSelf;
  };
  {
    RValue read;
    RValue_InitUndefined(&read);
    read.flags = 0;
    ASSERT_TRUE(Variable_GetValue(kept.pObj, memberId, kWholeValueIndex, &read, false, false));
    EXPECT_EQ(callHeld(&read), now) << "a struct kept over the load";
    RValue_Free(&read);
  }
  {
    RValue read;
    RValue_InitUndefined(&read);
    read.flags = 0;
    ASSERT_TRUE(DsMapFindValue(map, "method", &read));
    EXPECT_EQ(callHeld(&read), now) << "a data structure";
    RValue_Free(&read);
  }
  // The time source and the call_later fire at each step; both are bound to the same instance.
  g_calledSelves.clear();
  for (int i = 0; i < 2; ++i) TimeSource_TickAll(16666);
  EXPECT_EQ(g_calledSelves, (std::vector<QnObjectBase*>{now, now, now, now})) << "a time source and a call_later";

  TimeSource_Free();
  TimeSource_Init();
  DestroyDsMap(map, true);
  GC_RemoveRoot(kept.pObj);
}

// A save that a room refuses part-way (a room using physics reports, and the report is thrown into
// the script) takes the buffer it writes into along, and writes no file.
TEST_F(SaveGameTest, ASaveRefusedPartWayLeavesNoBufferBehind) {
  RoomTable_SetLength(1);
  auto* room = new CRoom;
  room->physicsEnabled = true;
  RoomTable_Set(0, room);
  Error_SetThrowEnabled(true);
  BuiltinCall call;
  EXPECT_THROW(call.Text("physics.sav").RunByName("game_save"), QnVLSException);
  Error_SetThrowEnabled(false);
  int32_t last = 0;
  int32_t length = 0;
  EXPECT_EQ(CountBuffers(&last, &length), 0);
  EXPECT_FALSE(files_test::fs::exists(save() + "physics.sav"));
  RoomTable_SetLength(0);
}

// ---- Refused loads ----

// A saved game of another build of the game: its variable layout differs from the running one's.
void SaveGameOfAnotherLayout(const char* file, int32_t b) {
  ++g_UserGlobalVariableCount;
  if (file != nullptr) {
    BuiltinCall call;
    call.Text(file).RunByName("game_save");
  }
  if (b >= 0) SaveGameToScriptBuffer(b);
  --g_UserGlobalVariableCount;
}

struct RefusedLoad {
  const char* name;
  // Queues the load; good.sav and the script buffer hold saved games of this game.
  void (*queue)(int32_t goodBuffer);
  const char* report;      // reported once, at the call or at the frame; null: refused silently
  bool appliedAtTheFrame;  // the frame still applies a load (one queued before the refused one)
};

const RefusedLoad kRefusedLoads[] = {
    {"a file of another layout", [](int32_t) {
       SaveGameOfAnotherLayout("other.sav", -1);
       SaveGameLoadFile("other.sav");
     }, "Save game format has changed", false},
    {"a script buffer of another layout", [](int32_t) {
       const int32_t other = FilesCreate(0, eBuffer_Grow);
       SaveGameOfAnotherLayout(nullptr, other);
       SaveGameLoadBuffer(other);
     }, "Save game format has changed", false},
    {"a file without the tag", [](int32_t) {
       ASSERT_TRUE(LoadSave_WriteSaveFile("untagged.sav", "\x01\x02\x03\x04", 4));
       SaveGameLoadFile("untagged.sav");
     }, nullptr, false},
    {"a file cut short", [](int32_t) {
       std::ifstream in(LoadSave_SavePathOf("good.sav"), std::ios::binary);
       const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
       ASSERT_GT(whole.size(), 2u);
       ASSERT_TRUE(LoadSave_WriteSaveFile("cut.sav", whole.data(), static_cast<int32_t>(whole.size()) - 2));
       SaveGameLoadFile("cut.sav");
     }, nullptr, false},
    {"a missing file", [](int32_t) { SaveGameLoadFile("nowhere.sav"); }, " not found", false},
    {"no file name", [](int32_t) {
       BuiltinCall call;
       call.RunByName("game_load");
     }, "null filename passed", false},
    {"a script buffer deleted before the frame", [](int32_t) {
       const int32_t gone = FilesCreate(0, eBuffer_Grow);
       SaveGameToScriptBuffer(gone);
       SaveGameLoadBuffer(gone);
       BuiltinCall del;
       del.Ref(kRefTypeBuffer, gone).RunByName("buffer_delete");
     }, nullptr, false},
    {"a file while a file load waits", [](int32_t) {
       SaveGameLoadFile("good.sav");
       SaveGameLoadFile("good.sav");
     }, "ignored due to load game already queued", true},
    {"a script buffer while a file load waits", [](int32_t good) {
       SaveGameLoadFile("good.sav");
       SaveGameLoadBuffer(good);
     }, "ignored due to load game already queued", true},
    // Not refused: the report is made and the load goes on.
    {"a file saved with a global more than there are now", [](int32_t) {
       const int32_t id = Variable_GetIdForName("save_test_brandnew");
       SaveGameSetGlobal(id, 1);
       Variable_LegacyScore().score = 3;
       BuiltinCall more;
       more.Text("more.sav").RunByName("game_save");
       Variable_LegacyScore().score = 8;
       Variable_RemoveMember(g_GlobalObject, id);
       SaveGameLoadFile("more.sav");
     }, "Save game format has changed", true},
};

// Each refusal is reported once, whether the frame meets it or the call; the frame goes on (no
// report is thrown out of it: no script runs there to catch it), nothing waits in the queue
// afterwards, and the next load is taken.
TEST_F(SaveGameTest, EveryRefusedLoadReportsOnceAndTheNextLoadIsTaken) {
  QnObjectBase* savedGlobal = g_GlobalObject;
  g_GlobalObject = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Variable_LegacyScore().score = 3;
  BuiltinCall save;
  save.Text("good.sav").RunByName("game_save");
  const int32_t good = FilesCreate(0, eBuffer_Grow);
  SaveGameToScriptBuffer(good);
  Error_SetThrowEnabled(true);
  for (const RefusedLoad& row : kRefusedLoads) {
    SCOPED_TRACE(row.name);
    Variable_LegacyScore().score = 8;
    testing::internal::CaptureStdout();
    row.queue(good);
    bool applied = false;
    bool again = true;
    EXPECT_NO_THROW(applied = ApplyPendingLoad());
    EXPECT_NO_THROW(again = ApplyPendingLoad());
    const std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(applied, row.appliedAtTheFrame);
    EXPECT_FALSE(again);
    EXPECT_EQ(Variable_LegacyScore().score, row.appliedAtTheFrame ? 3 : 8);
    if (row.report != nullptr) { EXPECT_EQ(Occurrences(shown, row.report), 1) << shown; }

    Variable_LegacyScore().score = 8;
    testing::internal::CaptureStdout();
    SaveGameLoadFile("good.sav");
    EXPECT_TRUE(ApplyPendingLoad());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Variable_LegacyScore().score, 3);
  }
  Error_SetThrowEnabled(false);
  g_GlobalObject = savedGlobal;
}

}  // namespace
}  // namespace buffers_test

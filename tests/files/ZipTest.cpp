// Zip archives as scripts use them: unpacking (entries that would leave the destination are
// skipped; archives whose entries share data or that would write past the total limit are refused
// whole), and building an archive from files with one Save/Load event at the end.
#include <zip.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "ConsoleCapture.h"
#include "FilesTestKit.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_File.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Run/Run_Unzip.h"
#include "Files/Support/DS_Map.h"
#include "Platform/JobManager.h"
#include "builtins/BuiltinTestKit.h"
#include "tests/TestDeadline.h"

namespace files_test {
namespace {

// One finished request as a script's event would see it. In these tests status 0 is success and -1
// is failure, and id matches the number the builtin returned.
struct PostedEvent {
  int32_t kind;
  double id;
  double status;
};

// Requests and the debug console are global. The fixture starts with an empty request list and
// captures console text in debug_, so tests can check both what was posted and what was reported.
class ZipTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    if (Function_FindBuiltIn("zip_save") < 0) File_InitFunctions();
    LoadSave_FreeAllRequests();
    savedDebug_ = g_DebugConsole;
    g_DebugConsole = &debug_;
  }
  void TearDown() override {
    // The global must stop pointing at debug_ before the fixture, and debug_ with it, is
    // destroyed.
    g_DebugConsole = savedDebug_;
    LoadSave_FreeAllRequests();
    Function_FreeTable();
    FilesTest::TearDown();
  }

  // An archive at path holding the named entries with their texts.
  static void MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    fs::create_directories(fs::path(path).parent_path());
    int error = 0;
    // ZIP_TRUNCATE discards an archive already at this path, so a test can build different
    // archives under one name.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, text] : entries) {
      // The last argument 0 leaves the text owned by the caller. libzip reads it during zip_close,
      // so entries must outlive that call.
      zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
      ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
    }
    ASSERT_EQ(zip_close(archive), 0);
  }

  // Replaces a 32-bit field (at `field` bytes into the record) of central-directory record `entry`,
  // as a damaged or hostile archive would have it.
  static void PatchCentral(const std::string& path, int entry, size_t field, uint32_t value) {
    std::string bytes = ReadFile(path);
    // Finds records by their signature bytes, starting with record 0 and stepping forward `entry`
    // times. Entry names and data must therefore not contain those four bytes.
    size_t at = bytes.find("PK\1\2");
    for (int i = 0; i < entry && at != std::string::npos; ++i) at = bytes.find("PK\1\2", at + 1);
    ASSERT_NE(at, std::string::npos) << "record " << entry;
    // Zip fields are little-endian: the value 10 is stored as 0A 00 00 00.
    for (int i = 0; i < 4; ++i) bytes[at + field + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
    WriteFile(path, bytes);
  }

  // Reads the result of the requests in the global list without removing them, so calling it twice
  // gives the same events. Tests call LoadSave_FreeAllRequests before expecting a fresh list.
  static std::vector<PostedEvent> Events() {
    std::vector<PostedEvent> events;
    for (HTTP_REQ_CONTEXT* r = g_HttpRequestList; r; r = r->next) {
      int32_t map = -1;
      const int32_t kind = AsyncEvent_GetResult(r, r->userData, &map);
      RValue id, status;
      // Gives both values a defined state in case the lookup does not find the key.
      RValue_InitUndefined(&id);
      RValue_InitUndefined(&status);
      DsMapFindValue(map, "id", &id);
      DsMapFindValue(map, "status", &status);
      events.push_back({kind, RValue_RealOf(&id), RValue_RealOf(&status)});
    }
    return events;
  }

  // The archive's entry names and texts.
  static std::vector<std::pair<std::string, std::string>> ReadZip(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> out;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    // An archive that cannot be opened reads as an empty list, so callers checking the size fail
    // there instead of crashing.
    if (archive == nullptr) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
      zip_stat_t stat;
      zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
      std::string text(stat.size, '\0');
      zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
      zip_fread(file, text.data(), text.size());
      zip_fclose(file);
      out.emplace_back(stat.name, text);
    }
    // Closes the archive without writing anything back.
    zip_discard(archive);
    return out;
  }

  TestConsoleCapture debug_;
  // The console that was active before SetUp, put back by TearDown.
  tagIConsole* savedDebug_ = nullptr;
};

TEST_F(ZipTest, UnzipSkipsEntriesThatLeaveTheDestination) {
  MakeZip(game_ + "pack.zip", {{"a.txt", "alpha"}, {"../evil", "bad"}});
  BuiltinCall c;
  // The result counts the archive's entries, including the skipped one: 2, although one file is
  // written.
  EXPECT_EQ(RValue_RealOf(&c.Text("pack.zip").Text("out").RunByName("zip_unzip")), 2.0);
  EXPECT_EQ(ReadFile(save() + "out/a.txt"), "alpha");
  // Relative to "out", "../evil" would land directly in the save folder. The next check looks one
  // folder higher, in case the name were resolved against the save folder itself.
  EXPECT_FALSE(fs::exists(save() + "evil"));
  EXPECT_FALSE(fs::exists(save().substr(0, save().size() - 1) + "/../evil"));
  EXPECT_NE(debug_.Take().find("UNZIP: Suspicious zip entry file will be ignored: "), std::string::npos);
  BuiltinCall missing;
  EXPECT_EQ(RValue_RealOf(&missing.Text("none.zip").Text("out").RunByName("zip_unzip")), 0.0);
}

TEST_F(ZipTest, EntriesPastTheSizeLimitAreNotWritten) {
  MakeZip(game_ + "big.zip", {{"small.txt", "ok"}, {"large.bin", std::string(4096, 'z')}});
  // "large.bin" unpacks to 4096 bytes, over this limit of 1024. Zeros or repeated letters compress
  // well, so the limit has to concern unpacked bytes.
  g_UnzipSettings.maxEntryBytes = 1024;
  BuiltinCall c;
  EXPECT_EQ(RValue_RealOf(&c.Text("big.zip").Text("out").RunByName("zip_unzip")), 2.0);
  // Back to the defaults before the checks, since the settings are global and outlive this test.
  g_UnzipSettings = UnzipSettings();
  EXPECT_EQ(ReadFile(save() + "out/small.txt"), "ok");
  EXPECT_FALSE(fs::exists(save() + "out/large.bin"));
}

// Central-directory record fields that the fixtures below rewrite.
constexpr size_t kCentralCrcAt = 16;
// Offset of the declared unpacked size, counted from the start of the record. Rewriting it makes
// an archive claim less than it holds.
constexpr size_t kCentralSizeAt = 24;
// Offset of the position of the entry's local header, which is where its data is found.
constexpr size_t kCentralLocalOffsetAt = 42;

// Each archive is unzipped both ways. A refused one writes nothing, leaves what was there, and gives
// the result of an archive that cannot be opened; one within the limits unpacks whole.
TEST_F(ZipTest, ArchivesSharingDataOrPastTheTotalAreRefusedWhole) {
  // Two entries of 500 bytes add up to 1000, so limits of 999 and 1000 test both sides of the
  // boundary.
  const std::string text(500, 'q');
  struct Case {
    const char* what;
    int64_t maxTotal;
    std::function<void(const std::string&)> make;
    bool refused;
  } const cases[] = {
      {"two records pointing at one entry's data", 1 << 20,
       [&](const std::string& path) {
         MakeZip(path, {{"a.txt", text}, {"b.txt", text}});
         // Position 0 is the first entry's local header, so both records now lead to the data of
         // "a.txt".
         PatchCentral(path, 1, kCentralLocalOffsetAt, 0);
       },
       true},
      {"declared sizes past the total", 999,
       [&](const std::string& path) { MakeZip(path, {{"a.txt", text}, {"b.txt", text}}); }, true},
      // Refused while writing: the first entry was whole and is taken back.
      {"a size that lies past the total", 999,
       [&](const std::string& path) {
         MakeZip(path, {{"a.txt", text}, {"b.txt", std::string(4096, 'x')}});
         // The declared sizes now add up to 510, which passes a limit of 999. The real 4096 bytes
         // exceed it only once the second entry is being unpacked.
         PatchCentral(path, 1, kCentralSizeAt, 10);
       },
       true},
      {"sizes adding up to the total exactly", 1000,
       [&](const std::string& path) { MakeZip(path, {{"a.txt", text}, {"b.txt", text}, {"dir/", ""}}); }, false},
  };
  for (const Case& k : cases) {
    for (const bool async : {false, true}) {
      SCOPED_TRACE(std::string(k.what) + (async ? " (async)" : ""));
      fs::remove_all(save() + "out");
      // A file that was there beforehand shows that a refusal takes back its own files without
      // clearing the folder.
      WriteFile(save() + "out/kept.txt", "before");
      k.make(save() + "pack.zip");
      g_UnzipSettings.maxTotalBytes = k.maxTotal;
      LoadSave_FreeAllRequests();
      // Throws away console text from the previous round, so the message found below belongs to
      // this one.
      debug_.Take();
      BuiltinCall c;
      const char* builtin = async ? "zip_unzip_async" : "zip_unzip";
      const double result = RValue_RealOf(&c.Text("pack.zip").Text("out").RunByName(builtin));
      // Reset before the assertions, because a failing ASSERT leaves the test at once and would
      // keep the small limit in force.
      g_UnzipSettings = UnzipSettings();
      if (async) {
        ASSERT_EQ(Events().size(), 1u);
        EXPECT_EQ(Events()[0].id, result);
        // The two forms report differently: the async call returns a request id and puts the
        // outcome in the event, while the plain call returns the entry count, or 0 when refused.
        EXPECT_EQ(Events()[0].status, k.refused ? -1.0 : 0.0);
      } else {
        EXPECT_EQ(result, k.refused ? 0.0 : static_cast<double>(ReadZip(save() + "pack.zip").size()));
      }
      EXPECT_EQ(fs::exists(save() + "out/a.txt"), !k.refused);
      EXPECT_EQ(fs::exists(save() + "out/b.txt"), !k.refused);
      EXPECT_EQ(ReadFile(save() + "out/kept.txt"), "before");
      if (k.refused) {
        EXPECT_NE(debug_.Take().find("will be ignored: " + save() + "pack.zip"), std::string::npos);
      }
    }
  }
}

// The library reports a checksum that does not match only at the entry's end: that entry is not
// written, the others are.
TEST_F(ZipTest, EntryWhoseChecksumDoesNotMatchIsNotWritten) {
  MakeZip(game_ + "damaged.zip", {{"good.txt", "good"}, {"bad.txt", "bad bad bad"}});
  // Changes the checksum in the central record and leaves the data as it was, so the entry still
  // unpacks to its end before the mismatch can show.
  PatchCentral(game_ + "damaged.zip", 1, kCentralCrcAt, 0x12345678);
  BuiltinCall c;
  EXPECT_EQ(RValue_RealOf(&c.Text("damaged.zip").Text("out").RunByName("zip_unzip")), 2.0);
  EXPECT_EQ(ReadFile(save() + "out/good.txt"), "good");
  EXPECT_FALSE(fs::exists(save() + "out/bad.txt"));
  EXPECT_NE(debug_.Take().find("UNZIP: damaged zip entry will be ignored: "), std::string::npos);
}

// The cases cover ".." as a whole path part with either slash, another letter case, a folder that
// merely shares the prefix ("/d/save2"), and the destination itself. "..a" is an ordinary name and
// passes.
TEST_F(ZipTest, EntryPathRuleComparesTheDestinationExactly) {
  struct Case {
    const char* full;
    bool safe;
  } const cases[] = {
      {"/d/save/a.txt", true},       {"/d/save/sub/b", true},       {"/d/save/../x", false},
      {"/d/save/a/..\\x", false},    {"/d/save/a\\..\\x", false},   {"/d/save/..", false},
      {"/d/SAVE/a.txt", false},      {"/d/save2/a.txt", false},     {"/d/save", false},
      {"/d/save/..a/b", true},
  };
  for (const Case& k : cases) EXPECT_EQ(Zip_IsSafeEntryPath("/d/save", k.full), k.safe) << k.full;
}

TEST_F(ZipTest, AsyncUnzipPostsOneEventAfterTheFilesAreWritten) {
  MakeZip(save() + "three.zip", {{"x/1.txt", "1"}, {"2.txt", "22"}, {"folder/", ""}});
  BuiltinCall c;
  const double id = RValue_RealOf(&c.Text("three.zip").Text("dest").RunByName("zip_unzip_async"));
  EXPECT_GE(id, 0.0);
  const std::vector<PostedEvent> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, 72);
  EXPECT_EQ(events[0].id, id);
  EXPECT_EQ(events[0].status, 0.0);
  EXPECT_EQ(ReadFile(save() + "dest/x/1.txt"), "1");
  EXPECT_EQ(ReadFile(save() + "dest/2.txt"), "22");
  // Removes the first event, so the count of 1 below refers to the second call.
  LoadSave_FreeAllRequests();
  BuiltinCall missing;
  // A missing archive still yields a request id, and the failure arrives as an event with status
  // -1.
  const double failed = RValue_RealOf(&missing.Text("none.zip").Text("dest").RunByName("zip_unzip_async"));
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].id, failed);
  EXPECT_EQ(Events()[0].status, -1.0);
}

// With no job manager the extraction runs inside the call, so a refusal can meet it between two
// entries: the archive then fails whole, never half of it written. (A call that fails after the
// extraction, its event refused, leaves the whole archive; a write refused alone is a file that
// could not be written, said as such, and the others stay.)
TEST_F(ZipTest, RefusedAsyncUnzipLeavesNoHalfOfTheArchive) {
  MakeZip(save() + "two.zip", {{"1.txt", "1"}, {"2.txt", "22"}});
  // The function is fetched from the table and called directly, because the refusing call needs
  // the function itself and a hand-built argument list.
  const BuiltinFunction unzipBody = Function_GetEntry(Function_FindBuiltIn("zip_unzip_async"))->function;
  ReportsThrownAsInAGame reports;
  // Round n refuses allocation number n of the call. The loop ends when the call finishes without
  // reaching that allocation, so the refusals have moved through the whole call.
  for (int64_t refused = 0;; ++refused) {
    // Bounds the loop in case the call keeps reaching the refused allocation.
    ASSERT_LT(refused, 5000) << "the unzip makes no end of allocations";
    // Every round starts with no output folder, no requests and no console text, otherwise files
    // from an earlier round would be counted.
    fs::remove_all(save() + "dest");
    LoadSave_FreeAllRequests();
    debug_.Take();
    RValue args[2];
    RValue_InitStringCopy(&args[0], "two.zip");
    RValue_InitStringCopy(&args[1], "dest");
    RValue result;
    RValue_InitUndefined(&result);
    const RefusedCall call = BuiltinKit_CallRefusing(unzipBody, result, 2, args, refused);
    for (RValue& a : args) RValue_Free(&a);
    RValue_Free(&result);
    if (!call.came) break;
    // Here one file failed by itself and was reported, so a single file on disk is a permitted
    // outcome.
    if (debug_.Take().find("Couldn't write file") != std::string::npos) continue;
    const int present = int(fs::exists(save() + "dest/1.txt")) + int(fs::exists(save() + "dest/2.txt"));
    // 0 means the archive failed whole and 2 means it was unpacked whole; 1 would be half an
    // archive.
    EXPECT_NE(present, 1) << "allocation " << refused << " refused";
  }
}

// A small archive of large zero-filled entries: extraction holds one block in memory at a time,
// never an entry, let alone all of them until they are written.
TEST_F(ZipTest, AsyncUnzipHoldsLessThanOneEntryInMemory) {
  constexpr size_t kEntryBytes = 1024 * 1024;
  const std::string zeros(kEntryBytes, '\0');
  MakeZip(save() + "zeros.zip", {{"z0", zeros}, {"z1", zeros}, {"z2", zeros}, {"z3", zeros}});
  // The peak is a global figure, and an earlier test may have raised it.
  Unzip_ResetPeakHeldBytes();
  BuiltinCall c;
  c.Text("zeros.zip").Text("dest").RunByName("zip_unzip_async");
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].status, 0.0);
  for (const char* name : {"z0", "z1", "z2", "z3"}) EXPECT_EQ(fs::file_size(save() + "dest/" + name), kEntryBytes);
  // Above zero shows that the measurement was taking place, without which the upper bound would
  // prove nothing.
  EXPECT_GT(Unzip_PeakHeldBytes(), 0);
  EXPECT_LT(Unzip_PeakHeldBytes(), static_cast<int64_t>(kEntryBytes));
}

TEST_F(ZipTest, SaveOfTwoFilesPostsOneEventAndWritesAZipHoldingBoth) {
  // One source lies in the game folder and the other in the save folder, so the save has to find
  // files in both.
  WriteFile(game_ + "one.txt", "first");
  WriteFile(save() + "two.txt", "second");
  BuiltinCall create;
  RValue zip;
  RValue_InitUndefined(&zip);
  // Takes a value of its own, since the result of the call belongs to `create`.
  RValue_Assign(&zip, &create.RunByName("zip_create"));
  ASSERT_EQ(RValue_Kind(&zip), VALUE_OBJECT);
  // The collector cannot see a C++ local, so the object is registered as a root to survive the
  // calls that follow. It is removed again at the end.
  GC_AddRoot(zip.pObj);
  {
    BuiltinCall empty;
    EXPECT_EQ(RValue_RealOf(&empty.Value(zip).Text("empty.zip").RunByName("zip_save")), -1.0);
    EXPECT_TRUE(Events().empty()) << "an empty zip posts no event";
  }
  for (const char* name : {"one.txt", "two.txt"}) {
    BuiltinCall add;
    // The first text is the name inside the archive and the second is the source file, which is
    // why "one.txt" reads back as "in/one.txt".
    EXPECT_EQ(RValue_RealOf(&add.Value(zip).Text((std::string("in/") + name).c_str()).Text(name).RunByName("zip_add_file")),
              0.0);
  }
  BuiltinCall save;
  const double id = RValue_RealOf(&save.Value(zip).Text("out.zip").RunByName("zip_save"));
  EXPECT_GE(id, 0.0);
  const std::vector<PostedEvent> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, 72);
  EXPECT_EQ(events[0].id, id);
  EXPECT_EQ(events[0].status, 0.0);
  // `this->` is needed because the local BuiltinCall named save hides the fixture's save().
  const auto entries = ReadZip(this->save() + "out.zip");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"in/one.txt", "first"}));
  EXPECT_EQ(entries[1], (std::pair<std::string, std::string>{"in/two.txt", "second"}));

  LoadSave_FreeAllRequests();
  BuiltinCall add;
  // The source file does not exist. The test expects that to surface at the save, as status -1
  // with no archive left on disk.
  add.Value(zip).Text("gone").Text("missing.txt").RunByName("zip_add_file");
  BuiltinCall again;
  const double second = RValue_RealOf(&again.Value(zip).Text("bad.zip").RunByName("zip_save"));
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].id, second);
  EXPECT_EQ(Events()[0].status, -1.0);
  EXPECT_FALSE(fs::exists(this->save() + "bad.zip"));
  GC_RemoveRoot(zip.pObj);
  RValue_Free(&zip);
}

// With a job manager the archive work runs on pool workers and the event comes from the
// main-thread worker, which the main loop services.
TEST_F(ZipTest, WorkOnPoolThreadsStillPostsOneEventEach) {
  JobManager manager;
  manager.Init(2);
  // The builtins find the manager through this global; from here on their work goes to its
  // threads.
  g_JobManager = &manager;
  MakeZip(save() + "pack.zip", {{"f.txt", "x"}});
  WriteFile(save() + "src.txt", "data");
  BuiltinCall unzip;
  const double unzipId = RValue_RealOf(&unzip.Text("pack.zip").Text("u").RunByName("zip_unzip_async"));
  BuiltinCall missing;
  const double missingId = RValue_RealOf(&missing.Text("none.zip").Text("u").RunByName("zip_unzip_async"));
  BuiltinCall create;
  RValue zip;
  RValue_InitUndefined(&zip);
  RValue_Assign(&zip, &create.RunByName("zip_create"));
  GC_AddRoot(zip.pObj);
  BuiltinCall add;
  add.Value(zip).Text("s.txt").Text("src.txt").RunByName("zip_add_file");
  BuiltinCall save;
  const double saveId = RValue_RealOf(&save.Value(zip).Text("made.zip").RunByName("zip_save"));
  // Events appear only while this thread services the manager, so the wait has to call Service
  // itself. Sleeping alone would wait until the deadline.
  testdeadline::WaitUntil(
      [&] {
        if (Events().size() >= 3) return true;
        manager.Service(1000, 0);
        return false;
      },
      std::chrono::milliseconds(2));
  // Cleared before the shutdown, so nothing can reach the manager while it stops or after this
  // local is gone.
  g_JobManager = nullptr;
  manager.Shutdown();
  // The three requests may finish in different orders, so statuses are matched by id and not by
  // position.
  std::map<double, double> statusById;
  for (const PostedEvent& e : Events()) statusById[e.id] = e.status;
  // This count matters for the checks below: operator[] would add a missing id with status 0,
  // which looks like success.
  EXPECT_EQ(statusById.size(), 3u) << testdeadline::WaitedText();
  EXPECT_EQ(statusById[unzipId], 0.0);
  EXPECT_EQ(statusById[missingId], -1.0);
  EXPECT_EQ(statusById[saveId], 0.0);
  EXPECT_EQ(ReadFile(this->save() + "u/f.txt"), "x");
  EXPECT_EQ(ReadZip(this->save() + "made.zip").size(), 1u);
  GC_RemoveRoot(zip.pObj);
  RValue_Free(&zip);
}

// A save refused part way fails as a whole: the zip is not left marked as saving (nor held as a
// root), so the same save succeeds afterwards.
TEST_F(ZipTest, RefusedSaveLeavesTheZipAsItWas) {
  WriteFile(save() + "src.txt", "data");
  BuiltinCall create;
  RValue zip;
  RValue_InitUndefined(&zip);
  RValue_Assign(&zip, &create.RunByName("zip_create"));
  GC_AddRoot(zip.pObj);
  BuiltinCall first;
  first.Value(zip).Text("s.txt").Text("src.txt").RunByName("zip_add_file");
  const BuiltinFunction saveBody = Function_GetEntry(Function_FindBuiltIn("zip_save"))->function;
  ReportsThrownAsInAGame reports;
  int failed = 0;
  for (int64_t refused = 0;; ++refused) {
    ASSERT_LT(refused, 5000) << "the save makes no end of allocations";
    RValue args[2];
    // Shares the object with `zip` instead of making a second owner, so only args[1] is freed
    // after the call.
    RValue_CopyBits(&args[0], &zip);
    RValue_InitStringCopy(&args[1], "r.zip");
    RValue result;
    RValue_InitUndefined(&result);
    const RefusedCall call = BuiltinKit_CallRefusing(saveBody, result, 2, args, refused);
    RValue_Free(&args[1]);
    RValue_Free(&result);
    if (!call.came) break;
    // The refusal was absorbed and the save did not fail, so there is no failed state to retry
    // from.
    if (!call.thrown) continue;
    ++failed;
    // With throwing off, an error in the retry comes back as a result and a message, which the
    // expectation can print. It is switched on again for the next round.
    Error_SetThrowEnabled(false);
    Error_ClearLast();
    BuiltinCall again;
    // The same zip object is used for the retry. A leftover saving mark would make this call fail.
    EXPECT_GE(RValue_RealOf(&again.Value(zip).Text("r.zip").RunByName("zip_save")), 0.0)
        << "allocation " << refused << " refused: " << Error_LastMessage();
    Error_SetThrowEnabled(true);
  }
  // Makes sure that at least one refusal really ended in a thrown error, otherwise the retry would
  // not have been tested.
  EXPECT_GT(failed, 0);
  GC_RemoveRoot(zip.pObj);
  RValue_Free(&zip);
}

TEST_F(ZipTest, ArgumentErrorsAreReported) {
  struct Case {
    const char* builtin;
    int args;
    const char* message;
  } const cases[] = {
      {"zip_add_file", 2, "zip_add_file() - wrong number of arguments passed to function"},
      {"zip_add_file", 3, "zip_add_file() - first argument should be zip file object"},
      {"zip_save", 1, "zip_save() - wrong number of arguments passed to function"},
      {"zip_save", 2, "zip_save() - first argument should be zip file object"},
  };
  for (const Case& k : cases) {
    Error_ClearLast();
    BuiltinCall c;
    // The arguments are all plain strings. With too few the count is reported, and with the right
    // number the first is rejected for not being a zip object.
    for (int i = 0; i < k.args; ++i) c.Text("x");
    EXPECT_EQ(RValue_RealOf(&c.RunByName(k.builtin)), -1.0);
    EXPECT_EQ(Error_LastMessage(), k.message);
  }
}

}  // namespace
}  // namespace files_test

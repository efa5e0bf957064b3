// Run_Unzip: the unzip commands (see the header).
#include "Files/Run/Run_Unzip.h"

#include <zip.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Files/Buffer/Buffer_Async.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Run/Run_ZipLayout.h"
#include "Files/Support/DS_Map.h"
#include "Platform/JobManager.h"

UnzipSettings g_UnzipSettings;

namespace {

constexpr int32_t kUnzipPathChars = 1023;

struct UnzipRequest {
  int32_t id = -1;
  std::string zipPath;
  std::string destination;
  int32_t status = 0;
};

// One unzip of a vetted archive: what it has written so far, so that the total limit holds over
// every entry and a refusal part way can take its files back.
struct UnzipRun {
  zip_t* archive;
  int64_t written = 0;
  std::vector<std::string> files{};
};

// One entry streamed from the archive into its file: what the reads have brought so far.
struct UnzipEntryStream {
  zip_file_t* file;
  const UnzipRun* run;
  int64_t total = 0;
  bool tooLarge = false;
  bool overTotal = false;
  bool damaged = false;
};

// How an entry's extraction ended; kOverTotal refuses the whole archive.
enum class UnzipResult { kWritten, kNotRead, kNotWritten, kOverTotal };

std::atomic<int64_t> g_UnzipPeakHeld{0};

bool Unzip_IsSeparator(char c) { return c == '/' || c == '\\'; }

void Unzip_Close(zip_t* archive) {
  if (archive != nullptr) zip_discard(archive);
}

void Unzip_NoteHeld(int64_t bytes) {
  int64_t peak = g_UnzipPeakHeld.load(std::memory_order_relaxed);
  while (bytes > peak && !g_UnzipPeakHeld.compare_exchange_weak(peak, bytes, std::memory_order_relaxed)) {
  }
}

// The file's source: the entry's bytes as they inflate, one block at a time. An entry that grows
// past either limit, or whose data the library finds damaged (a checksum that does not match),
// fails the write, so the old file at its path stays as it was.
int64_t Unzip_ReadBlock(void* user, uint8_t* block, size_t capacity) {
  auto* stream = static_cast<UnzipEntryStream*>(user);
  const zip_int64_t got = zip_fread(stream->file, block, capacity);
  if (got == 0) return 0;
  if (got < 0) {
    stream->damaged = true;
    return -1;
  }
  if (stream->total + got > g_UnzipSettings.maxEntryBytes) {
    stream->tooLarge = true;
    return -1;
  }
  if (stream->run->written + stream->total + got > g_UnzipSettings.maxTotalBytes) {
    stream->overTotal = true;
    return -1;
  }
  stream->total += got;
  Unzip_NoteHeld(got);
  return got;
}

// Inflates the entry straight into its file, so memory holds one block whatever the entry's size
// (the archive's declared sizes are not trusted either way).
// A written entry joins the run's files and total.
UnzipResult Unzip_WriteEntry(UnzipRun* run, zip_uint64_t index, zip_uint64_t declared, const std::string& full) {
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(run->archive, index, 0), &zip_fclose);
  if (file == nullptr) return UnzipResult::kNotRead;
  UnzipEntryStream stream{file.get(), run};
  bool written = false;
  try {
    written = LoadSave_WriteSaveFileFrom(full.c_str(), Unzip_ReadBlock, &stream);
  } catch (...) {
    LoadSave_DeleteSaveFile(full.c_str());  // a refusal part way leaves no half of the entry
    throw;
  }
  if (stream.overTotal) return UnzipResult::kOverTotal;
  if (stream.tooLarge) {
    g_DebugConsole->Output("UNZIP: entry larger than %lld bytes will be ignored\n",
                           static_cast<long long>(g_UnzipSettings.maxEntryBytes));
    return UnzipResult::kNotRead;
  }
  if (stream.damaged) {
    g_DebugConsole->Output("UNZIP: damaged zip entry will be ignored: %s\n", full.c_str());
    return UnzipResult::kNotRead;
  }
  if (!written) return UnzipResult::kNotWritten;
  if (static_cast<zip_uint64_t>(stream.total) < declared) g_DebugConsole->Output("read underflow detected\n");
  run->written += stream.total;
  try {
    run->files.push_back(full);
  } catch (...) {
    LoadSave_DeleteSaveFile(full.c_str());  // written, but it could not be listed for taking back
    throw;
  }
  return UnzipResult::kWritten;
}

// The path the entry would be written at; false when it would leave the destination.
bool Unzip_EntryPath(zip_t* archive, zip_uint64_t index, const std::string& destination, std::string* full) {
  const char* name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
  *full = destination + "/" + (name != nullptr ? name : "");
  if (full->size() > kUnzipPathChars) full->resize(kUnzipPathChars);
  return name != nullptr && Zip_IsSafeEntryPath(destination, *full);
}

// Walks the archive's entries in order: the accepted ones go to `take`, which answers false to
// stop the walk.
template <typename Take>
void Unzip_Walk(zip_t* archive, const std::string& destination, Take take) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::string full;
  for (zip_int64_t i = 0; i < count; ++i) {
    if (!Unzip_EntryPath(archive, static_cast<zip_uint64_t>(i), destination, &full)) {
      g_DebugConsole->Output("UNZIP: Suspicious zip entry file will be ignored: %s\n", full.c_str());
      continue;
    }
    if (!take(static_cast<zip_uint64_t>(i), full)) return;
  }
}

zip_uint64_t Unzip_DeclaredSize(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) return 0;
  return stat.size;
}

// Whether the layout read from the file is the directory the library opened: the same entries
// with the same sizes and checksums, in the same order.
bool Unzip_LayoutMatches(zip_t* archive, const std::vector<ZipEntrySpan>& spans) {
  if (zip_get_num_entries(archive, 0) != static_cast<zip_int64_t>(spans.size())) return false;
  constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
  for (size_t i = 0; i < spans.size(); ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, i, 0, &stat) != 0 || (stat.valid & kNeeded) != kNeeded ||
        stat.size != spans[i].size || stat.comp_size != spans[i].compressedSize || stat.crc != spans[i].crc) {
      return false;
    }
  }
  return true;
}

// Checks the whole archive before any entry is written: a layout that agrees with the library's
// directory, no two entries sharing compressed bytes, and declared sizes of the entries that would
// be written within the total limit. An entry declared past the per-entry limit is left out of the
// sum: it would be ignored, unless its size lies, and then writing finds it. False, with a report,
// when the archive is refused.
bool Unzip_Vet(zip_t* archive, const std::string& zipPath, const std::string& destination) {
  std::vector<ZipEntrySpan> spans;
  const auto matches = [&](const std::vector<ZipEntrySpan>& s) { return Unzip_LayoutMatches(archive, s); };
  if (!ZipLayout_Read(zipPath.c_str(), matches, &spans)) {
    g_DebugConsole->Output("UNZIP: zip whose directory cannot be read will be ignored: %s\n", zipPath.c_str());
    return false;
  }
  if (ZipLayout_FindOverlap(spans, nullptr, nullptr)) {
    g_DebugConsole->Output("UNZIP: zip whose entries share data will be ignored: %s\n", zipPath.c_str());
    return false;
  }
  const auto maxEntry = static_cast<uint64_t>(g_UnzipSettings.maxEntryBytes);
  const auto maxTotal = static_cast<uint64_t>(g_UnzipSettings.maxTotalBytes);
  uint64_t declared = 0;
  std::string full;
  // The sum stops once past the total, so it never holds more than two limits: no wrap.
  for (size_t i = 0; i < spans.size() && declared <= maxTotal; ++i) {
    if (spans[i].size <= maxEntry && Unzip_EntryPath(archive, i, destination, &full)) declared += spans[i].size;
  }
  if (declared > maxTotal) {
    g_DebugConsole->Output("UNZIP: zip larger than %lld bytes in total will be ignored: %s\n",
                           static_cast<long long>(g_UnzipSettings.maxTotalBytes), zipPath.c_str());
    return false;
  }
  return true;
}

// A refused archive leaves nothing behind: the files that this run wrote are removed.
void Unzip_TakeBack(const UnzipRun& run, const std::string& zipPath) {
  g_DebugConsole->Output("UNZIP: zip larger than %lld bytes in total will be ignored: %s\n",
                         static_cast<long long>(g_UnzipSettings.maxTotalBytes), zipPath.c_str());
  for (const std::string& file : run.files) LoadSave_DeleteSaveFile(file.c_str());
}

// Main-thread worker: posts the one event. The event's map holds script strings, which only the
// main thread may make and release.
void Unzip_PostAndFree(void* argument) {
  const std::unique_ptr<UnzipRequest> request(static_cast<UnzipRequest*>(argument));
  AsyncEvent_Post(CreateDsMap({{"id", static_cast<double>(request->id), nullptr},
                               {"status", static_cast<double>(request->status), nullptr}}),
                  kAsyncSaveLoadEvent);
}

// A request that shutdown drops unrun, before or after its extraction: its event goes with the game.
void Unzip_Drop(void* argument) { delete static_cast<UnzipRequest*>(argument); }

// The extraction's end goes to the main thread. A worker whose hand-back the shutting-down manager
// refuses never posts in the main thread's place: it frees the request and the event is dropped
// with the game. Once the archive was opened and read, the refusal is said, as for any job that
// could not be started; an archive that never opened has said why already.
void Unzip_HandBack(UnzipRequest* request, bool opened) {
  if (JobManager_HandBack(g_JobManager, Unzip_PostAndFree, request, Unzip_Drop)) return;
  if (opened) g_DebugConsole->Output("Unable to start job to write files from zip %s\n", request->zipPath.c_str());
  delete request;
}

// Worker: reads the archive from disk and writes every accepted entry as it is extracted; a
// file that cannot be written makes the status -1.
void Unzip_Extract(void* argument) {
  auto* request = static_cast<UnzipRequest*>(argument);
  int error = 0;
  zip_t* archive = zip_open(request->zipPath.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) {
    g_DebugConsole->Output("Unable to open %s for decompression\n", request->zipPath.c_str());
    request->status = -1;
    Unzip_HandBack(request, false);
    return;
  }
  UnzipRun run{archive};
  try {
    if (!Unzip_Vet(archive, request->zipPath, request->destination)) {
      request->status = -1;
    } else {
      Unzip_Walk(archive, request->destination, [&](zip_uint64_t index, const std::string& full) {
        const zip_uint64_t declared = Unzip_DeclaredSize(archive, index);
        if (declared == 0) return true;
        const UnzipResult result = Unzip_WriteEntry(&run, index, declared, full);
        if (result == UnzipResult::kNotWritten) {
          g_DebugConsole->Output("Couldn't write file: %s\n", full.c_str());
          request->status = -1;
        } else if (result == UnzipResult::kOverTotal) {
          Unzip_TakeBack(run, request->zipPath);
          request->status = -1;
          return false;
        }
        return true;
      });
    }
  } catch (const std::bad_alloc&) {
    // A refused allocation fails the archive whole, as one past the total does, and never leaves
    // the job: on a worker it would end the game.
    for (const std::string& file : run.files) LoadSave_DeleteSaveFile(file.c_str());
    request->status = -1;
  }
  Unzip_Close(archive);
  Unzip_HandBack(request, true);
}

}  // namespace

bool Zip_IsSafeEntryPath(const std::string& destination, const std::string& fullPath) {
  const size_t d = destination.size();
  // The destination must be the exact prefix: a folder that differs only in letter case is
  // another folder on this file system.
  if (fullPath.size() <= d || fullPath.compare(0, d, destination) != 0 || !Unzip_IsSeparator(fullPath[d])) {
    return false;
  }
  size_t start = d + 1;
  while (start <= fullPath.size()) {
    size_t end = start;
    while (end < fullPath.size() && !Unzip_IsSeparator(fullPath[end])) ++end;
    if (fullPath.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

int32_t Command_Unzip(const char* zipPath, const char* destination, int32_t capacity, int32_t stride, char* names) {
  int error = 0;
  zip_t* archive = zipPath != nullptr ? zip_open(zipPath, ZIP_RDONLY, &error) : nullptr;
  if (archive == nullptr) {
    g_DebugConsole->Output("Unable to open %s for decompression\n", zipPath != nullptr ? zipPath : "");
    return 0;
  }
  const std::string dest = destination != nullptr ? destination : "";
  if (!Unzip_Vet(archive, zipPath, dest)) {
    Unzip_Close(archive);
    return 0;
  }
  UnzipRun run{archive};
  bool refused = false;
  Unzip_Walk(archive, dest, [&](zip_uint64_t index, const std::string& full) {
    if (names != nullptr && stride > 0 && static_cast<int64_t>(index) < capacity) {
      snprintf(names + static_cast<size_t>(index) * static_cast<size_t>(stride), static_cast<size_t>(stride), "%s",
               full.c_str());
    }
    const zip_uint64_t declared = Unzip_DeclaredSize(archive, index);
    if (declared == 0) return true;
    const UnzipResult result = Unzip_WriteEntry(&run, index, declared, full);
    if (result == UnzipResult::kNotWritten) {
      g_DebugConsole->Output("UNZIP: Failed to write compressed file entry :o\n");
    } else if (result == UnzipResult::kOverTotal) {
      Unzip_TakeBack(run, zipPath);
      refused = true;
      return false;
    }
    return true;
  });
  const auto count = static_cast<int32_t>(zip_get_num_entries(archive, 0));
  Unzip_Close(archive);
  return refused ? 0 : count;
}

int32_t Command_UnzipAsync(const char* zipPath, const char* destination) {
  if (BufferGroupIsOpen()) {
    Error_Show("zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
    return -1;
  }
  // Held here until the job owns it: a refused copy of a path fails the call with nothing left behind.
  auto request = std::make_unique<UnzipRequest>();
  request->zipPath = zipPath != nullptr ? zipPath : "";
  request->destination = destination != nullptr ? destination : "";
  request->id = AsyncRequest_TakeId();
  const int32_t id = request->id;
  JobManager_Start(g_JobManager, Unzip_Extract, request.release(), Unzip_Drop);
  return id;
}

int64_t Unzip_PeakHeldBytes() { return g_UnzipPeakHeld.load(std::memory_order_relaxed); }

void Unzip_ResetPeakHeldBytes() { g_UnzipPeakHeld.store(0, std::memory_order_relaxed); }

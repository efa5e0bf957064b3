// Run_Unzip: the unzip commands (see the header).
#include "Files/Run/Run_Unzip.h"

#include <zip.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Files/Buffer/Buffer_Async.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Support/DS_Map.h"
#include "Platform/JobManager.h"

UnzipSettings g_UnzipSettings;

namespace {

constexpr int32_t kUnzipPathChars = 1023;
constexpr size_t kUnzipReadBlock = 65536;

struct UnzipFile {
  std::string path;
  std::vector<uint8_t> bytes;
};

struct UnzipRequest {
  int32_t id = -1;
  std::string zipPath;
  std::string destination;
  std::vector<UnzipFile> files;
  int32_t status = 0;
};

bool Unzip_IsSeparator(char c) { return c == '/' || c == '\\'; }

void Unzip_Close(zip_t* archive) {
  if (archive != nullptr) zip_discard(archive);
}

// Reads the entry in blocks, growing only as bytes actually arrive. False when it cannot be
// opened or grows past the limit.
bool Unzip_ReadEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t declared, std::vector<uint8_t>* out) {
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(archive, index, 0), &zip_fclose);
  if (file == nullptr) return false;
  uint8_t block[kUnzipReadBlock];
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), block, sizeof block);
    if (got <= 0) break;
    if (static_cast<int64_t>(out->size()) + got > g_UnzipSettings.maxEntryBytes) {
      g_DebugConsole->Output("UNZIP: entry larger than %lld bytes will be ignored\n",
                             static_cast<long long>(g_UnzipSettings.maxEntryBytes));
      return false;
    }
    out->insert(out->end(), block, block + got);
  }
  if (out->size() < declared) printf("read underflow detected\n");
  return true;
}

// Walks the archive's entries in order: the accepted ones of non-zero size go to `take`.
template <typename Take>
int32_t Unzip_Walk(zip_t* archive, const std::string& destination, Take take) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    std::string full = destination + "/" + (name != nullptr ? name : "");
    if (full.size() > kUnzipPathChars) full.resize(kUnzipPathChars);
    if (name == nullptr || !Zip_IsSafeEntryPath(destination, full)) {
      g_DebugConsole->Output("UNZIP: Suspicious zip entry file will be ignored: %s\n", full.c_str());
      continue;
    }
    take(static_cast<zip_uint64_t>(i), full);
  }
  return static_cast<int32_t>(count);
}

zip_uint64_t Unzip_DeclaredSize(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) return 0;
  return stat.size;
}

void Unzip_PostAndFree(UnzipRequest* request, int32_t status) {
  AsyncEvent_Post(CreateDsMap({{"id", static_cast<double>(request->id), nullptr},
                               {"status", static_cast<double>(status), nullptr}}),
                  kAsyncSaveLoadEvent);
  delete request;
}

// Runs the job on the job manager (a worker, or the main-thread worker), or at once without one.
void Unzip_RunJob(JobFunction function, void* argument, bool onMainThread) {
  if (g_JobManager != nullptr && g_JobManager->AddJob(function, 0, argument, -1, nullptr, 0, onMainThread) >= 0) return;
  function(argument);
}

// Main-thread worker: writes the extracted files (none after a failed extraction) and posts the
// one event.
void Unzip_SaveFiles(void* argument) {
  auto* request = static_cast<UnzipRequest*>(argument);
  for (const UnzipFile& file : request->files) {
    if (!LoadSave_WriteSaveFile(file.path.c_str(), file.bytes.data(), static_cast<int32_t>(file.bytes.size()))) {
      g_DebugConsole->Output("Couldn't write file: %s\n", file.path.c_str());
      request->status = -1;
    }
  }
  Unzip_PostAndFree(request, request->status);
}

// Worker: reads the archive from disk and extracts every accepted entry into memory.
void Unzip_Extract(void* argument) {
  auto* request = static_cast<UnzipRequest*>(argument);
  int error = 0;
  zip_t* archive = zip_open(request->zipPath.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) {
    g_DebugConsole->Output("Unable to open %s for decompression\n", request->zipPath.c_str());
    // The event's map holds script strings, which only the main thread may make and release.
    request->status = -1;
    Unzip_RunJob(Unzip_SaveFiles, request, true);
    return;
  }
  Unzip_Walk(archive, request->destination, [&](zip_uint64_t index, const std::string& full) {
    const zip_uint64_t declared = Unzip_DeclaredSize(archive, index);
    if (declared == 0) return;
    UnzipFile file;
    file.path = full;
    if (Unzip_ReadEntry(archive, index, declared, &file.bytes)) request->files.push_back(std::move(file));
  });
  Unzip_Close(archive);
  Unzip_RunJob(Unzip_SaveFiles, request, true);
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
  const int32_t count = Unzip_Walk(archive, dest, [&](zip_uint64_t index, const std::string& full) {
    if (names != nullptr && stride > 0 && static_cast<int64_t>(index) < capacity) {
      snprintf(names + static_cast<size_t>(index) * static_cast<size_t>(stride), static_cast<size_t>(stride), "%s",
               full.c_str());
    }
    const zip_uint64_t declared = Unzip_DeclaredSize(archive, index);
    if (declared == 0) return;
    std::vector<uint8_t> bytes;
    if (!Unzip_ReadEntry(archive, index, declared, &bytes)) return;
    if (!LoadSave_WriteSaveFile(full.c_str(), bytes.data(), static_cast<int32_t>(bytes.size()))) {
      g_DebugConsole->Output("UNZIP: Failed to write compressed file entry :o\n");
    }
  });
  Unzip_Close(archive);
  return count;
}

int32_t Command_UnzipAsync(const char* zipPath, const char* destination) {
  if (BufferGroupIsOpen()) {
    Error_Show("zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
    return -1;
  }
  auto* request = new UnzipRequest();
  request->zipPath = zipPath != nullptr ? zipPath : "";
  request->destination = destination != nullptr ? destination : "";
  request->id = AsyncRequest_TakeId();
  const int32_t id = request->id;
  Unzip_RunJob(Unzip_Extract, request, false);
  return id;
}

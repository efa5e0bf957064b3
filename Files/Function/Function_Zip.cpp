// Function_Zip: zip built-ins (see the header).
//
// A save reads the entries' source files and builds the archive in memory on a job worker, then
// the main-thread worker writes it and posts the one Save/Load event; the zip object is a
// collector root from the start of a save until that event. The worker reads only the job's copies,
// never the zip object: at the run's end the last collections may free the object while a build
// still runs, and a build that ends after the job manager began to shut down writes nothing and
// posts nothing.
#include "Files/Function/Function_Zip.h"

#include <zip.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Async.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_FileHandles.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Run/Run_Unzip.h"
#include "Files/Support/DS_Map.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kZipMaxLevel = 9;

struct ZipEntry {
  std::string name;    // inside the archive
  std::string source;  // as the script gave it
  int32_t extra = 0;
};

class QnZipFile : public QnObjectBase {
 public:
  QnZipFile() : QnObjectBase(0, VALUE_UNSET) {
    objectKind = OBJECT_KIND_ZIP;
    GC_RegisterObject(this);
    className = "ZipFile";
  }
  void Free(bool recycle) override {
    QnObjectBase::Free(recycle);
    delete this;
  }
  void FreeBatched(bool recycle, GCBatch* batch) override {
    FreeVarsBatched(recycle, batch);
    delete this;
  }

  int32_t requestId = -1;
  int32_t level = 0;
  std::atomic<bool> saving{false};
  std::string outputPath;
  std::vector<ZipEntry> entries;
};

// Everything a save needs, copied so the worker never reads the script-visible object.
struct ZipSaveJob {
  QnZipFile* zip;
  int32_t id;
  std::string outputPath;
  std::vector<ZipEntry> entries;
  std::string archive;  // the built archive's bytes
  int32_t status = 0;
};

QnZipFile* Zip_Arg(RValue* args, int argc, int n) {
  if (n >= argc || RValue_Kind(&args[n]) != VALUE_OBJECT || args[n].pObj == nullptr ||
      args[n].pObj->objectKind != OBJECT_KIND_ZIP) {
    return nullptr;
  }
  return static_cast<QnZipFile*>(args[n].pObj);
}

bool Zip_IsString(RValue* args, int argc, int n) { return n < argc && RValue_Kind(&args[n]) == VALUE_STRING; }

// Reads a source by the read rule of the file built-ins; false when it exists nowhere.
bool Zip_ReadSource(const std::string& name, std::string* bytes) {
  const std::string path = File_ReadPath(name.c_str());
  uint32_t size = 0;
  uint8_t* block = path.empty() ? nullptr : LoadSave_ReadSaveFile(path.c_str(), &size);
  if (block == nullptr && !path.empty()) block = LoadSave_ReadBundleFile(path.c_str(), &size);
  if (block == nullptr) return false;
  try {
    bytes->assign(reinterpret_cast<const char*>(block), size);
  } catch (...) {
    VL_FREE(block);
    throw;
  }
  VL_FREE(block);
  return true;
}

// Builds the archive in memory with the library's default compression; false on any failure.
bool Zip_BuildArchive(ZipSaveJob* job, const std::vector<std::string>& sources) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (memory == nullptr) return false;
  zip_source_keep(memory);
  zip_t* archive = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    g_DebugConsole->Output("Couldn't start creation of zip: %s\n", job->outputPath.c_str());
    zip_source_free(memory);
    return false;
  }
  for (size_t i = 0; i < job->entries.size(); ++i) {
    zip_source_t* source = zip_source_buffer(archive, sources[i].data(), sources[i].size(), 0);
    if (source == nullptr) continue;
    if (zip_file_add(archive, job->entries[i].name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
      zip_source_free(source);
    }
  }
  bool ok = zip_close(archive) == 0;
  if (!ok) {
    g_DebugConsole->Output("Couldn't finish creation of zip: %s\n", job->outputPath.c_str());
    zip_discard(archive);
  }
  if (ok && zip_source_open(memory) == 0) {
    zip_source_seek(memory, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(memory);
    zip_source_seek(memory, 0, SEEK_SET);
    try {
      job->archive.resize(size > 0 ? static_cast<size_t>(size) : 0);
    } catch (...) {
      zip_source_close(memory);
      zip_source_free(memory);
      zip_error_fini(&error);
      throw;
    }
    ok = size >= 0 && zip_source_read(memory, job->archive.data(), job->archive.size()) == size;
    zip_source_close(memory);
  } else {
    ok = false;
  }
  zip_source_free(memory);
  zip_error_fini(&error);
  return ok;
}

// Main-thread worker: writes the archive, posts the event, ends the save.
void Zip_FinishSave(void* argument) {
  std::unique_ptr<ZipSaveJob> job(static_cast<ZipSaveJob*>(argument));
  // The zip is free again first: a refusal in the write or the event leaves no save in progress.
  job->zip->saving = false;
  GC_RemoveRoot(job->zip);
  if (job->status == 0 && !LoadSave_WriteSaveFile(job->outputPath.c_str(), job->archive.data(),
                                                  static_cast<int32_t>(job->archive.size()))) {
    g_DebugConsole->Output("Couldn't write file: %s\n", job->outputPath.c_str());
    job->status = -1;
  }
  AsyncEvent_Post(CreateDsMap({{"id", static_cast<double>(job->id), nullptr},
                               {"status", static_cast<double>(job->status), nullptr}}),
                  kAsyncSaveLoadEvent);
}

// A job that shutdown drops unrun: freed like a refused hand-back, the zip object left alone.
void Zip_DropJob(void* argument) { delete static_cast<ZipSaveJob*>(argument); }

// The save's end goes to the main thread. A worker whose hand-back the shutting-down manager refuses
// never ends the save in the main thread's place: it frees the job and drops the rest (no file, no
// event), and leaves the zip object alone, which the run's last collections may have freed already.
void Zip_HandBack(ZipSaveJob* job) {
  if (JobManager_HandBack(g_JobManager, Zip_FinishSave, job, Zip_DropJob)) return;
  if (job->status == 0) g_DebugConsole->Output("Unable to start job to write zip file %s\n", job->outputPath.c_str());
  delete job;
}

// Worker: loads every source and builds the archive; nothing is written when a source is missing.
// A refused allocation fails the save (status -1) and never leaves the job: on a worker it would
// end the game, and where the job runs in the caller's place the save would stay in progress.
void Zip_BuildJob(void* argument) {
  auto* job = static_cast<ZipSaveJob*>(argument);
  try {
    std::vector<std::string> sources(job->entries.size());
    for (size_t i = 0; i < job->entries.size(); ++i) {
      if (!Zip_ReadSource(job->entries[i].source, &sources[i])) {
        g_DebugConsole->Output("Couldn't load file: %s to add to zip: %s\n", job->entries[i].source.c_str(),
                               job->outputPath.c_str());
        job->status = -1;
      }
    }
    if (job->status == 0 && !Zip_BuildArchive(job, sources)) job->status = -1;
  } catch (const std::bad_alloc&) {
    job->archive.clear();
    job->status = -1;
  }
  Zip_HandBack(job);
}

void F_ZipCreate(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  int32_t level = argc > 0 ? QnGetInt32(args, 0) : 0;
  if (level < 0 || level > kZipMaxLevel) {
    g_ReleaseConsole->Output(
        "zip_create() - compression level must be between 0 and 9 but specified value was %d - reverting to default\n",
        level);
    level = 0;
  }
  QnZipFile* zip = new QnZipFile();
  zip->level = level;
  RValue_Free(&result);
  RValue_InitObject(&result, zip);
  result.flags = 0;
}

void F_ZipAddFile(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1.0);
  QnZipFile* zip = Zip_Arg(args, argc, 0);
  if (argc < 3) {
    Error_Show("zip_add_file() - wrong number of arguments passed to function");
  } else if (zip == nullptr) {
    Error_Show("zip_add_file() - first argument should be zip file object");
  } else if (!Zip_IsString(args, argc, 1)) {
    Error_Show("zip_add_file() - second argument should be path to destination location in zip file");
  } else if (!Zip_IsString(args, argc, 2)) {
    Error_Show("zip_add_file() - third argument should be path to source file");
  } else if (zip->saving) {
    Error_Show("zip_add_file() - can't add new file as specified zip file is currently being saved");
  } else {
    zip->entries.push_back({RValue_StringOrEmpty(&args[1]), RValue_StringOrEmpty(&args[2]),
                            argc > 3 ? QnGetInt32(args, 3) : 0});
    RValue_SetReal(&result, 0.0);
  }
}

void F_ZipSave(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1.0);
  QnZipFile* zip = Zip_Arg(args, argc, 0);
  if (BufferGroupIsOpen()) {
    Error_Show("zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
    return;
  }
  if (argc != 2) {
    Error_Show("zip_save() - wrong number of arguments passed to function");
    return;
  }
  if (zip == nullptr) {
    Error_Show("zip_save() - first argument should be zip file object");
    return;
  }
  if (!Zip_IsString(args, argc, 1)) {
    Error_Show("zip_save() - second argument should be output path");
    return;
  }
  if (zip->saving) {
    Error_Show("zip_save() - can't trigger save as a save of the specified zip file is currently in progress");
    return;
  }
  zip->outputPath = RValue_StringOrEmpty(&args[1]);
  if (zip->entries.empty()) return;  // nothing to load: no save starts and no event follows
  // The job is whole and the zip held before the zip is marked as saving: a refused copy or root
  // fails the call with the zip as it was, free to be added to and saved again.
  auto job = std::make_unique<ZipSaveJob>(ZipSaveJob{zip, -1, zip->outputPath, zip->entries, std::string(), 0});
  GC_AddRoot(zip);
  zip->saving = true;
  zip->requestId = AsyncRequest_TakeId();
  job->id = zip->requestId;
  const int32_t id = zip->requestId;
  JobManager_Start(g_JobManager, Zip_BuildJob, job.release(), Zip_DropJob);
  RValue_SetReal(&result, id);
}

// The archive is looked for in the save folder, then the bundle folder; the destination is a
// save-folder path.
std::string Zip_ArchivePath(const char* name) {
  std::string path = File_ReadPath(name);
  return path.empty() ? File_SavePath(name) : path;
}

void F_ZipUnzip(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const char* name = argc > 0 ? QnGetString(args, 0) : nullptr;
  const std::string archive = Zip_ArchivePath(name);
  const std::string folder = File_SavePath(argc > 1 ? QnGetString(args, 1) : nullptr);
  RValue_SetReal(&result, folder.empty() ? 0 : Command_Unzip(archive.c_str(), folder.c_str()));
}

void F_ZipUnzipAsync(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const char* name = argc > 0 ? QnGetString(args, 0) : nullptr;
  const std::string archive = Zip_ArchivePath(name);
  const std::string folder = File_SavePath(argc > 1 ? QnGetString(args, 1) : nullptr);
  RValue_SetReal(&result, Command_UnzipAsync(archive.c_str(), folder.c_str()));
}

}  // namespace

void Zip_RegisterFunctions() {
  Function_Add("zip_unzip", F_ZipUnzip, 2);
  Function_Add("zip_unzip_async", F_ZipUnzipAsync, 2);
  Function_Add("zip_create", F_ZipCreate, -1);
  Function_Add("zip_add_file", F_ZipAddFile, 3);
  Function_Add("zip_save", F_ZipSave, 2);
}

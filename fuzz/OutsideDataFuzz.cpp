// fuzz_outside: the libFuzzer target of the readers of data a game meets at run time: images
// (PNG, JPEG, GIF, "fioq"/"2zoq", "RAW ", DDS), sounds (Ogg Vorbis and WAV from memory), JSON, ini
// text, base64, compressed buffers, the data structures' text forms, secure map files, zip
// archives unpacked into the save area, and CSV files. The first byte of an input picks the reader
// (OutsideData.h); the rest goes through the engine's own entry, a built-in where a script would
// call one, as that built-in would receive it.
//
// A refused input is an expected outcome; a crash, a sanitizer report, a leak, a hang, memory
// beyond the fuzzer's limit, or a file that an unzip leaves outside its destination is a finding.
// Files live in a private temporary tree (game folder, save area, cache and temporary folders)
// made at start-up in the system's temporary folder ($TMPDIR, else /tmp) and removed at exit, so
// the target never touches the user's home. An input that ends the process (a crash, a timeout,
// the memory limit) skips that removal: the tree's name carries the process id, and start-up
// removes the trees of processes that are gone.
//
// The unzip limits are small here, so that an archive that writes past its total (entries sharing
// one stream, sizes that lie) is found in the time of one input: the target checks what landed.
//
// Ogg pages carry a checksum that almost any mutation breaks; the custom mutator (and the target
// itself, so that a replayed input behaves as it did when fuzzed) sets it again before decoding.
//
// The same file builds a plain replay program (OutsideDataReplay.cpp) under the normal toolchain,
// which the unit tests run. VORLANE_OUTSIDE_STATS=1 prints the Vorbis counts at exit.
#include <ogg/ogg.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OutsideData.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Option/Option.h"
#include "Files/Run/GameFolders.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/Run_InitFunctions.h"
#include "Files/Run/Run_Unzip.h"
#include "Files/Support/DS_Secure.h"
#include "QnAL/QnAL.h"
#include "QnAL/src/AudioEngine.h"
#include "QnAL/src/Audio_Platform.h"
#include "QnAL/src/BufferQueue.h"
#include "QnAL/src/CompressedAudioStream.h"
#include "QnAL/src/QnOpenAL/AL.h"

namespace outside_fuzz {
namespace {

namespace fs = std::filesystem;

constexpr size_t kOutsideMaxInputBytes = 1024 * 1024;
constexpr size_t kOggHeaderBytes = 27;
constexpr size_t kOggChecksumAt = 22;
constexpr size_t kOggSegmentCountAt = 26;
// Folders between the sandbox's root and the save area: an unzip entry climbing out of the save
// area with up to this many ".." still lands inside the tree, where the escape check sees it.
constexpr int kOutsideSandboxDepth = 8;
constexpr int64_t kOutsideUnzipEntryBytes = 1024 * 1024;
constexpr int64_t kOutsideUnzipTotalBytes = 4 * kOutsideUnzipEntryBytes;
constexpr const char* kOutsideSandboxPrefix = "vorlane_outside_";
constexpr const char* kOutsideGameName = "Outside";

struct OutsideState {
  std::string root;      // the sandbox, link-free
  std::string save;      // the save area, ending in '/'
  std::string unzipTo;   // zip_unzip's destination inside the save area, ending in '/'
  OutsideVorbisCounts vorbis;
};
OutsideState g_outside;

// ---- files ---------------------------------------------------------------------------------------

void Outside_WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Every path in the sandbox must be the skeleton the start-up made, the unzipped archive, or
// something inside the unzip destination; anything else is a file an entry put where it must not.
void Outside_CheckNothingEscaped(const std::string& archive) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(g_outside.root, error); !error && it != fs::end(it);
       it.increment(error)) {
    const std::string path = it->path().string();
    if (path == archive || path.rfind(g_outside.unzipTo, 0) == 0) continue;
    const bool skeleton = g_outside.unzipTo.rfind(path + "/", 0) == 0 || path.rfind(g_outside.root + "/game", 0) == 0 ||
                          path == g_outside.root + "/cache" || path == g_outside.root + "/tmp";
    if (it->is_directory() && skeleton) continue;
    fprintf(stderr, "fuzz_outside: unzip left %s outside its destination %s\n", path.c_str(),
            g_outside.unzipTo.c_str());
    abort();
  }
}

// Every file under the unzip destination adds up to no more than one unzip may write.
void Outside_CheckUnzipTotal() {
  std::error_code error;
  uintmax_t total = 0;
  for (auto it = fs::recursive_directory_iterator(g_outside.unzipTo, error); !error && it != fs::end(it);
       it.increment(error)) {
    if (it->is_regular_file()) total += it->file_size();
  }
  if (total <= static_cast<uintmax_t>(g_UnzipSettings.maxTotalBytes)) return;
  fprintf(stderr, "fuzz_outside: unzip wrote %llu bytes, past its total limit of %lld\n",
          static_cast<unsigned long long>(total), static_cast<long long>(g_UnzipSettings.maxTotalBytes));
  abort();
}

// Sandboxes are named prefix + process id + "_" + a random part, in the system's temporary folder.
// Those of a process that no longer exists are left over from a run that ended without its
// clean-up; a live process's (another fuzzing job's) stay, and so does anything whose name carries
// no process id.
void Outside_RemoveStaleSandboxes(const std::string& folder) {
  std::error_code error;
  const std::string prefix = kOutsideSandboxPrefix;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::end(it);
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    char* end = nullptr;
    const long pid = strtol(name.c_str() + prefix.size(), &end, 10);
    if (pid <= 0 || end == name.c_str() + prefix.size() || *end != '_') continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

void Outside_MakeSandbox() {
  // Read before TMPDIR is pointed into the sandbox below.
  const std::string folder = LoadSave_TempBase();
  Outside_RemoveStaleSandboxes(folder);
  std::string pattern = folder + "/" + kOutsideSandboxPrefix + std::to_string(getpid()) + "_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    perror("fuzz_outside: mkdtemp");
    abort();
  }
  // The save area's checks compare where paths really lead: the tree is named by its link-free form.
  g_outside.root = fs::canonical(pattern).string();
  std::string data = g_outside.root;
  for (int i = 0; i < kOutsideSandboxDepth; ++i) data += "/d" + std::to_string(i);
  data += "/data";
  g_outside.save = data + "/" + kOutsideGameName + "/";
  g_outside.unzipTo = g_outside.save + "unzipped/";
  const std::string game = g_outside.root + "/game/";
  for (const std::string& folder : {game, g_outside.save, g_outside.root + "/cache", g_outside.root + "/tmp"})
    fs::create_directories(folder);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("XDG_CACHE_HOME", (g_outside.root + "/cache").c_str(), 1);
  setenv("TMPDIR", (g_outside.root + "/tmp").c_str(), 1);
  g_GameHeader.projectName = kOutsideGameName;
  GameFolders_Reset();
  GameFolders_SetGamePath((game + "data.win").c_str());
  LoadSave_SetWorkingDirectory((game + "data.win").c_str());
  atexit([] {
    std::error_code ignored;
    fs::remove_all(g_outside.root, ignored);
  });
}

// ---- the audio library, on a device without a thread -------------------------------------------

ALCdevice_struct* Outside_MakeDevice() { return new ALCdevice_struct(); }

void Outside_DropAudioLog(int, const char*) {}

void Outside_StartAudio() {
  QnAL_SetAllocator(nullptr);
  QnAL_SetFileSystem(nullptr);
  static const QnAL_LoggingTable logging = {Outside_DropAudioLog};
  QnAL_SetLogging(&logging);
  QnAL_SetMutex(nullptr);
  QnAL_SetThread(nullptr);
  qnalcSetDeviceFactory(Outside_MakeDevice);
  AudioEngine::SetDecoderThreadsEnabled(false);
  QnAL_Init();
}

// ---- readers -------------------------------------------------------------------------------------

void Outside_Image(OutsideReader reader, const uint8_t* data, uint32_t size) {
  ImageInfo info;
  Image_QuerySize(data, size, &info);
  int32_t w = 0, h = 0, format = 0, mips = 0;
  switch (reader) {
    case kOutsidePNG:
      PNG_GetSize(data, size, &w, &h);
      free(PNG_DecodeToBlock(data, size, &w, &h, false));
      // The shared reader, halving once as a global texture scale of 2 asks.
      Image_SetGlobalScale(2);
      DecodePNG(data, size, &w, &h, true);
      PNG_ReleaseDecoder();
      Image_SetGlobalScale(1);
      break;
    case kOutsideJPEG:
      JPEG_GetSize(data, size, &w, &h);
      free(ReadJPEG(data, size, &w, &h));
      break;
    case kOutsideGIF:
      GIF_GetSize(data, size, &w, &h);
      free(ReadGIF(data, size, &w, &h, 0, true));
      break;
    case kOutsideFIOQ:
      FIOQ_GetSize(data, size, &w, &h);
      free(DecodeFIOQ(data, size, &w, &h));
      break;
    case kOutsideRAW:
      RAW_Texels(data, size, &w, &h, &format);
      break;
    default: {
      format = kImageFormatBC3;
      if (!DDS_ReadHeader(data, size, &w, &h, &mips, &format)) break;
      uint32_t payloadSize = 0;
      uint8_t* payload = DDS_CopyPayload(data, size, &payloadSize);
      if (payload == nullptr) break;
      // Devices without block-compressed textures expand the blocks; each block kind in turn.
      for (int32_t blocks : {1, 3, kImageFormatBC3}) free(Image_DecodeBlocks(blocks, payload, payloadSize, w, h));
      free(payload);
      break;
    }
  }
}

void Outside_Vorbis(const uint8_t* data, uint32_t size, bool mended) {
  ++g_outside.vorbis.inputs;
  g_outside.vorbis.mended += mended;
  StreamInfo info;
  if (!VorbisMemoryStream::ReadInfo(data, size, &info)) return;
  ++g_outside.vorbis.opened;
  BufferChunk* chunk = VorbisMemoryStream::DecodeAll(data, size);
  if (chunk == nullptr) return;
  if (chunk->Used() > 0) {
    ++g_outside.vorbis.decoded;
    g_outside.vorbis.mendedDecoded += mended;
  }
  Audio_Free(chunk->Data());
  delete chunk;
}

void Outside_Wave(const uint8_t* data, uint32_t size) {
  int32_t id = CreateBufferFromWave(data, size);
  if (id != 0) qnalDeleteBuffers(1, &id);
}

void Outside_Json(OutsideReader reader, const std::string& text) {
  OutsideCall call;
  call.Text(text).Run(reader == kOutsideJsonDecode ? "json_decode" : "json_parse");
}

void Outside_Ini(const std::string& text) {
  {
    OutsideCall open;
    open.Text(text).Run("ini_open_from_string");
  }
  {
    OutsideCall read;
    read.Text("a").Text("b").Text("").Run("ini_read_string");
  }
  {
    OutsideCall write;
    write.Text("a").Text("c").Text("d").Run("ini_write_string");
  }
  OutsideCall close;
  close.Run("ini_close");
}

void Outside_FreeBufferResult(const OutsideCall& call) {
  const int32_t index = call.BufferResult();
  if (index >= 0) FreeBuffer(index);
}

void Outside_Base64(const std::string& text) {
  {
    OutsideCall decode;
    decode.Text(text).Run("base64_decode");
  }
  OutsideCall toBuffer;
  toBuffer.Text(text).Run("buffer_base64_decode");
  Outside_FreeBufferResult(toBuffer);
}

// A growing buffer holding the bytes, as buffer_load would give one; -1 when none could be made.
int32_t Outside_BufferOf(const uint8_t* data, uint32_t size) {
  if (size == 0) return -1;
  const int32_t buffer = CreateBuffer(static_cast<int32_t>(size), eBuffer_Grow, 1);
  if (buffer >= 0) BufferWriteRaw(buffer, data, static_cast<int32_t>(size));
  return buffer;
}

void Outside_Decompress(const uint8_t* data, uint32_t size) {
  const int32_t buffer = Outside_BufferOf(data, size);
  if (buffer < 0) return;
  {
    OutsideCall decompress;
    decompress.Ref(kRefTypeBuffer, buffer).Run("buffer_decompress");
    Outside_FreeBufferResult(decompress);
  }
  FreeBuffer(buffer);
}

// A structure of the kind made by its create built-in, read from the text, then written back.
void Outside_DsText(OutsideReader reader, const std::string& text) {
  struct Kind {
    const char* create;
    const char* read;
    const char* write;
  };
  static const Kind kKinds[] = {
      {"ds_list_create", "ds_list_read", "ds_list_write"},   {"ds_map_create", "ds_map_read", "ds_map_write"},
      {"ds_grid_create", "ds_grid_read", "ds_grid_write"},   {"ds_queue_create", "ds_queue_read", "ds_queue_write"},
      {"ds_stack_create", "ds_stack_read", "ds_stack_write"},
      {"ds_priority_create", "ds_priority_read", "ds_priority_write"},
  };
  const Kind& kind = kKinds[reader - kOutsideDsList];
  OutsideCall create;
  if (reader == kOutsideDsGrid) create.Real(1).Real(1);
  create.Run(kind.create);
  {
    OutsideCall read;
    read.Value(create.result).Text(text).Run(kind.read);
  }
  OutsideCall write;
  write.Value(create.result).Run(kind.write);
}

void Outside_SecureMap(const uint8_t* data, uint32_t size) {
  std::string file = DsSecureKey();
  file.append(reinterpret_cast<const char*>(data), size);
  const auto* fileBytes = reinterpret_cast<const uint8_t*>(file.data());
  const std::string path = g_outside.save + "secure.dat";
  Outside_WriteFile(path, fileBytes, file.size());
  {
    OutsideCall load;
    load.Text("secure.dat").Run("ds_map_secure_load");
  }
  const int32_t buffer = Outside_BufferOf(fileBytes, static_cast<uint32_t>(file.size()));
  if (buffer >= 0) {
    OutsideCall load;
    load.Ref(kRefTypeBuffer, buffer).Run("ds_map_secure_load_buffer");
    FreeBuffer(buffer);
  }
  fs::remove(path);
}

void Outside_Zip(const uint8_t* data, uint32_t size) {
  const std::string archive = g_outside.save + "in.zip";
  Outside_WriteFile(archive, data, size);
  {
    OutsideCall unzip;
    unzip.Text("in.zip").Text("unzipped").Run("zip_unzip");
  }
  Outside_CheckNothingEscaped(archive);
  Outside_CheckUnzipTotal();
  std::error_code ignored;
  fs::remove_all(g_outside.unzipTo, ignored);
  fs::remove(archive, ignored);
}

void Outside_Csv(const uint8_t* data, uint32_t size) {
  const std::string path = g_outside.save + "in.csv";
  Outside_WriteFile(path, data, size);
  {
    OutsideCall load;
    load.Text("in.csv").Run("load_csv");
  }
  fs::remove(path);
}

void Outside_Reset() {
  DS_ResetForTests();
  Error_ClearLast();
  Error_SetThrowEnabled(false);
  g_ErrorsSuppressed = true;
  g_ErrorPending = false;
}

}  // namespace

int32_t Outside_MendOggPages(uint8_t* data, size_t size) {
  int32_t changed = 0;
  size_t at = 0;
  while (at + kOggHeaderBytes <= size) {
    if (memcmp(data + at, "OggS", 4) != 0) {
      ++at;
      continue;
    }
    const size_t segments = data[at + kOggSegmentCountAt];
    const size_t header = kOggHeaderBytes + segments;
    if (at + header > size) break;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += data[at + kOggHeaderBytes + i];
    if (at + header + body > size) break;
    uint8_t before[4];
    memcpy(before, data + at + kOggChecksumAt, sizeof before);
    ogg_page page;
    page.header = data + at;
    page.header_len = static_cast<long>(header);
    page.body = data + at + header;
    page.body_len = static_cast<long>(body);
    ogg_page_checksum_set(&page);
    changed += memcmp(before, data + at + kOggChecksumAt, sizeof before) != 0;
    at += header + body;
  }
  return changed;
}

OutsideVorbisCounts Outside_VorbisCounts() { return g_outside.vorbis; }

}  // namespace outside_fuzz

using namespace outside_fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Reports of refused files go to the consoles; the fuzzer's own output is enough.
  if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
  Outside_MakeSandbox();
  g_UnzipSettings.maxEntryBytes = kOutsideUnzipEntryBytes;
  g_UnzipSettings.maxTotalBytes = kOutsideUnzipTotalBytes;
  InitVLSFunctions();
  Outside_StartAudio();
  Outside_Reset();
  if (getenv("VORLANE_OUTSIDE_STATS") != nullptr) {
    atexit([] {
      const OutsideVorbisCounts& v = g_outside.vorbis;
      // The parent of -jobs runs no input: only the process that fuzzed reports.
      if (v.inputs == 0 && v.mutationsMended == 0) return;
      fprintf(stderr,
              "fuzz_outside: vorbis inputs %lld (headers accepted %lld, decoded to samples %lld), mended here %lld "
              "(decoded %lld), mutations mended %lld\n",
              static_cast<long long>(v.inputs), static_cast<long long>(v.opened), static_cast<long long>(v.decoded),
              static_cast<long long>(v.mended), static_cast<long long>(v.mendedDecoded),
              static_cast<long long>(v.mutationsMended));
    });
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kOutsideMaxInputBytes) return -1;
  const OutsideReader reader = Outside_ReaderOf(data[0]);
  // A copy of exactly the data, so that a read past its end is seen.
  std::vector<uint8_t> bytes(data + 1, data + size);
  const bool mended = reader == kOutsideVorbis && Outside_MendOggPages(bytes.data(), bytes.size()) > 0;
  const auto n = static_cast<uint32_t>(bytes.size());
  const std::string text(bytes.begin(), bytes.end());
  switch (reader) {
    case kOutsidePNG:
    case kOutsideJPEG:
    case kOutsideGIF:
    case kOutsideFIOQ:
    case kOutsideRAW:
    case kOutsideDDS: Outside_Image(reader, bytes.data(), n); break;
    case kOutsideVorbis: Outside_Vorbis(bytes.data(), n, mended); break;
    case kOutsideWave: Outside_Wave(bytes.data(), n); break;
    case kOutsideJsonDecode:
    case kOutsideJsonParse: Outside_Json(reader, text); break;
    case kOutsideIni: Outside_Ini(text); break;
    case kOutsideBase64: Outside_Base64(text); break;
    case kOutsideDecompress: Outside_Decompress(bytes.data(), n); break;
    case kOutsideDsList:
    case kOutsideDsMap:
    case kOutsideDsGrid:
    case kOutsideDsQueue:
    case kOutsideDsStack:
    case kOutsideDsPriority: Outside_DsText(reader, text); break;
    case kOutsideSecureMap: Outside_SecureMap(bytes.data(), n); break;
    case kOutsideZip: Outside_Zip(bytes.data(), n); break;
    case kOutsideCsv: Outside_Csv(bytes.data(), n); break;
    case kOutsideReaderCount: break;
  }
  Outside_Reset();
  return 0;
}

#ifdef VORLANE_LIBFUZZER
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

// The default mutation, then the Vorbis reader's pages get checksums that fit their new bytes.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  if (size > 1 && Outside_ReaderOf(data[0]) == kOutsideVorbis)
    g_outside.vorbis.mutationsMended += Outside_MendOggPages(data + 1, size - 1) > 0;
  return size;
}
#endif

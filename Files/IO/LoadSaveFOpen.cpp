// LoadSaveFOpen: stream-level file calls (see the header).
#include "Files/IO/LoadSaveFOpen.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Files/Code/Code_Console.h"
#include "Files/Code/RValue.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Tables.h"
#include "Platform/MemoryManager.h"
#include "host/files/HostFiles.h"

namespace {
constexpr size_t kWholeFileStreamBuffer = 32768;
// A number in text form longer than this is not a number anyone wrote; strtod sees at most this.
constexpr int32_t kReadRealMaxChars = 512;
constexpr uint8_t kUtf8Bom[3] = {0xEF, 0xBB, 0xBF};

int32_t LoadSave_Size(const LoadSaveFile* file) { return static_cast<int32_t>(file->bytes.size()); }

// Copies bytes in at the position, growing the file (a gap past the end becomes zeros).
int32_t LoadSave_Put(LoadSaveFile* file, const uint8_t* data, int32_t length) {
  // An empty run is normal here: LoadSave_fputs passes length 0 when a line has no text before its
  // break.
  if (length <= 0) return 0;
  // The sum is made in 64 bits because the position can be as high as INT32_MAX after a seek. A
  // write that would end beyond that is refused whole, with nothing moved. With 4 bytes held,
  // position 10 and length 3, the end is 13: the vector grows to 13, bytes 4 to 9 are zero and the
  // data sits at 10 to 12.
  const int64_t end = static_cast<int64_t>(file->position) + length;
  if (end > INT32_MAX) return 0;
  if (end > LoadSave_Size(file)) file->bytes.resize(static_cast<size_t>(end), 0);
  memcpy(file->bytes.data() + file->position, data, static_cast<size_t>(length));
  file->position = static_cast<int32_t>(end);
  // Overwriting the middle must not shorten what is written back: with 10 bytes used, writing 3 at
  // position 2 leaves the position at 5 and used at 10.
  if (file->position > file->used) file->used = file->position;
  return length;
}
}  // namespace

FILE* LoadSave_OpenFileUtf8(const char* path, const char* mode) {
  return HostFiles_OpenStream(path, mode);
}

int32_t File_RenameUtf8(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return -1;
  return rename(from, to) == 0 ? 0 : -1;
}

bool LoadSave_ReplaceFile(const char* path, const void* bytes, size_t length) {
  return HostFiles_WriteWhole(path, bytes, length);
}

bool LoadSave_ReplaceFileFromStream(const char* path, FILE* source) {
  if (source == nullptr) return false;
  // The answer is the number of bytes placed in the block, 0 at the end or -1 on a read error.
  // Bytes that arrive before an error are handed over first; the stream's error flag stays set, so
  // the call that gets nothing reports it. Reading starts at the stream's current position, and
  // the stream is left open for its owner.
  return HostFiles_WriteFrom(path, [](void* user, uint8_t* block, size_t capacity) -> int64_t {
    FILE* stream = static_cast<FILE*>(user);
    const size_t got = fread(block, 1, capacity, stream);
    return got > 0 ? static_cast<int64_t>(got) : ferror(stream) != 0 ? -1 : 0;
  }, source);
}

uint8_t* LoadSave_ReadWholeFile(const char* path, uint32_t* size) {
  // Closed on every way out: a refused allocation may throw its report on the main thread.
  std::unique_ptr<FILE, int (*)(FILE*)> file(LoadSave_OpenFileUtf8(path, "rb"), &fclose);
  if (file == nullptr) return nullptr;
  // setvbuf is only valid before any other operation on the stream, so it comes ahead of the seek.
  setvbuf(file.get(), nullptr, _IOFBF, kWholeFileStreamBuffer);
  // Starting at -1 sends a failed seek into the same refusal as a failed ftell.
  long length = -1;
  if (fseek(file.get(), 0, SEEK_END) == 0) length = ftell(file.get());
  // A folder opens as a stream on this platform; its length reads as a huge or negative number.
  if (length < 0 || static_cast<unsigned long>(length) > UINT32_MAX - 1u || fseek(file.get(), 0, SEEK_SET) != 0) {
    return nullptr;
  }
  const size_t bytes = static_cast<size_t>(length);
  // The extra byte holds the closing zero. The length limit above keeps even bytes + 1 within 32
  // bits. An empty file still gives a one-byte block, so null means failure and not emptiness.
  uint8_t* block = static_cast<uint8_t*>(VL_ALLOC_RAW(bytes + 1));
  if (block == nullptr) return nullptr;  // refused (and reported) by the allocator: the read fails
  const size_t got = fread(block, 1, bytes, file.get());
  // The error flag has to be read before the stream is closed on the next line.
  const bool failed = ferror(file.get()) != 0;
  file.reset();
  // A file that shrank after it was measured gives a short read, which counts as a failure; no
  // partial contents are handed out.
  if (failed || got != bytes) {
    VL_FREE(block);
    return nullptr;
  }
  block[bytes] = 0;
  if (size != nullptr) *size = static_cast<uint32_t>(bytes);
  return block;
}

// ---- buffered file objects --------------------------------------------------------------------

LoadSaveFile* LoadSave_fopen(const char* path, const char* mode) {
  if (path == nullptr || path[0] == 0 || mode == nullptr) return nullptr;
  const bool text = strchr(mode, 't') != nullptr;
  const bool append = strchr(mode, 'a') != nullptr;
  const bool reading = strchr(mode, 'r') != nullptr || append;
  // "r+" and "a" both read and write, while "w+" does not count as reading and so starts empty.
  const bool writing = strchr(mode, 'w') != nullptr || append || strchr(mode, '+') != nullptr;
  std::unique_ptr<LoadSaveFile> file;
  if (reading) {
    uint32_t size = 0;
    // The bundle's copy wins over one in the save area. Writing back goes through the save rule,
    // so the place a file was read from need not be the place it is written to.
    uint8_t* block = LoadSave_ReadBundleFile(path, &size);
    if (block == nullptr) block = LoadSave_ReadSaveFile(path, &size);
    if (block != nullptr) {
      // The block read goes on every way out, a refused copy of it too.
      const std::unique_ptr<uint8_t, void (*)(uint8_t*)> read(block, [](uint8_t* b) { VL_FREE(b); });
      file = std::make_unique<LoadSaveFile>();
      file->bytes.assign(block, block + size);
      file->used = static_cast<int32_t>(size);
      // Only the position skips the mark: the three bytes stay in the file, are written back with
      // it, and are seen again after a seek to 0.
      if (text && size > 2 && memcmp(file->bytes.data(), kUtf8Bom, sizeof kUtf8Bom) == 0) file->position = 3;
    }
  }
  if (writing) {
    // Reached by "w", and by "a" or "r+" when no file was found: these begin with an empty file.
    if (file == nullptr) {
      file = std::make_unique<LoadSaveFile>();
    } else if (append) {
      file->position = LoadSave_Size(file.get());
    }
    file->used = std::min(std::max(file->used, file->position), LoadSave_Size(file.get()));
    file->writePath = path;
    file->write = true;
  }
  if (file != nullptr) file->text = text;
  return file.release();
}

LoadSaveFile* LoadSave_fopenMemory(const void* bytes, int32_t length) {
  // Owned here until whole: a refused copy of the bytes keeps no half-made file.
  auto file = std::make_unique<LoadSaveFile>();
  if (bytes != nullptr && length > 0) {
    const uint8_t* begin = static_cast<const uint8_t*>(bytes);
    file->bytes.assign(begin, begin + length);
    file->used = length;
  }
  return file.release();
}

bool LoadSave_fclose(LoadSaveFile* file) {
  if (file == nullptr) return false;
  // Freed also when the write-back is refused: the caller has let go of the handle either way.
  const std::unique_ptr<LoadSaveFile> owned(file);
  bool written = false;
  if (owned->write && !owned->writePath.empty()) {
    // With "w" the name is first resolved here, so a refused location shows up at the close and
    // not at the open.
    written = LoadSave_WriteSaveFile(owned->writePath.c_str(), owned->bytes.data(), owned->used);
  }
  return written;
}

int32_t LoadSave_fgetc(LoadSaveFile* file) {
  if (LoadSave_feof(file)) {
    LoadSave_fseek(file, 1, 1);
    return -1;
  }
  return file->bytes[static_cast<size_t>(file->position++)];
}

int32_t LoadSave_fread(void* memory, int32_t elementSize, int32_t count, LoadSaveFile* file) {
  if (memory == nullptr || elementSize <= 0 || count <= 0) return 0;
  const int64_t wanted = static_cast<int64_t>(elementSize) * count;
  // The position may lie past the end after a seek, which would make the difference negative.
  const int64_t left = std::max<int64_t>(0, static_cast<int64_t>(LoadSave_Size(file)) - file->position);
  const int64_t taken = std::min(wanted, left);
  if (taken > 0) memcpy(memory, file->bytes.data() + file->position, static_cast<size_t>(taken));
  // The position moves by bytes, the answer counts whole elements: with 10 bytes left, 3 elements
  // of 4 copy 10 bytes, move by 10 and answer 2.
  file->position += static_cast<int32_t>(taken);
  return static_cast<int32_t>(taken / elementSize);
}

int32_t LoadSave_fwrite(const void* memory, int32_t elementSize, int32_t count, LoadSaveFile* file) {
  if (memory == nullptr || elementSize <= 0 || count <= 0) return 0;
  const int64_t bytes = static_cast<int64_t>(elementSize) * count;
  if (bytes > INT32_MAX) return 0;
  // LoadSave_Put writes all or nothing, so the division gives either count or 0.
  return LoadSave_Put(file, static_cast<const uint8_t*>(memory), static_cast<int32_t>(bytes)) / elementSize;
}

int32_t LoadSave_fputs(LoadSaveFile* file, const char* text) {
  if (text == nullptr || text[0] == 0) return 0;
  static const uint8_t kCrLf[2] = {'\r', '\n'};
  int32_t written = 0;
  const char* run = text;
  for (const char* c = text;; ++c) {
    // Text gathers in a run until the terminator or a lone '\n'. "a\nb\r\nc" puts "a", then CR LF,
    // then "b\r\nc" as one run, 7 bytes in all. The test for c == text keeps c[-1] from reading
    // before the string.
    if (*c != 0 && !(*c == '\n' && (c == text || c[-1] != '\r'))) continue;
    written += LoadSave_Put(file, reinterpret_cast<const uint8_t*>(run), static_cast<int32_t>(c - run));
    if (*c == 0) break;
    written += LoadSave_Put(file, kCrLf, 2);
    run = c + 1;
  }
  return written;
}

int32_t LoadSave_ReadReal(LoadSaveFile* file, double* value) {
  const int32_t start = file->position;
  const int32_t size = LoadSave_Size(file);
  while (file->position < size && isspace(file->bytes[static_cast<size_t>(file->position)])) ++file->position;
  // strtod needs a terminated string and the file's bytes have no terminator, so a bounded copy is
  // parsed.
  char number[kReadRealMaxChars + 1];
  const int32_t length = std::max(0, std::min(kReadRealMaxChars, size - file->position));
  if (length > 0) memcpy(number, file->bytes.data() + file->position, static_cast<size_t>(length));
  number[length] = 0;
  char* end = number;
  const double parsed = strtod(number, &end);
  *value = end == number ? 0.0 : parsed;
  file->position += static_cast<int32_t>(end - number);
  // The start was taken before the white space, so that counts too: two spaces and "12.5x" give
  // 12.5 and answer 6.
  return file->position - start;
}

int32_t LoadSave_fseek(LoadSaveFile* file, int32_t offset, int32_t origin) {
  int64_t target = file->position;
  if (origin == 0) target = offset;
  else if (origin == 1) target = static_cast<int64_t>(file->position) + offset;
  else if (origin == 2) target = static_cast<int64_t>(LoadSave_Size(file)) + offset;
  // Clamped to 0 and INT32_MAX but not to the file's size, which is how a position past the end
  // arises. From position 3, an offset of -5 with origin 1 lands on 0. An unknown origin leaves
  // the position alone.
  file->position = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(target, INT32_MAX)));
  return file->position;
}

int32_t LoadSave_ftell(LoadSaveFile* file) { return file->position; }

bool LoadSave_feof(LoadSaveFile* file) { return file->position >= LoadSave_Size(file); }

bool LoadSave_feoln(LoadSaveFile* file) {
  if (LoadSave_feof(file)) return true;
  const uint8_t c = file->bytes[static_cast<size_t>(file->position)];
  return c == '\r' || c == '\n';
}

void LoadSave_ParseHeaders(HTTP_REQ_CONTEXT* request, char* headers) {
  DsLock lock;
  CDS_Map* map = GetDsMap(request->responseMap);
  if (map == nullptr) {
    g_DebugConsole->Output("Unable to find ResponseHeaders map\n");
    return;
  }
  if (headers == nullptr) return;
  char* save = nullptr;
  for (char* line = strtok_r(headers, "\r\n", &save); line != nullptr; line = strtok_r(nullptr, "\r\n", &save)) {
    char* colon = strstr(line, ": ");
    // A status line such as "HTTP/1.1 200 OK" has no colon and space, so it is passed over. Only
    // the first such pair splits a line; later ones stay in the value.
    if (colon == nullptr) continue;
    *colon = 0;
    RValue key, value;
    RValue_InitStringCopy(&key, line);
    RValue_InitStringCopy(&value, colon + 2);
    map->Add(&key, &value);
    RValue_Free(&key);
    RValue_Free(&value);
  }
}

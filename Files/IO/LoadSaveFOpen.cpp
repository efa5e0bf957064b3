// LoadSaveFOpen: stream-level file calls (see the header).
#include "Files/IO/LoadSaveFOpen.h"

#include <cstdio>
#include <memory>

#include "Platform/MemoryManager.h"
#include "host/files/HostFiles.h"

namespace {
constexpr size_t kWholeFileStreamBuffer = 32768;
}  // namespace

FILE* LoadSave_OpenFileUtf8(const char* path, const char* mode) {
  return HostFiles_OpenStream(path, mode);
}

int32_t File_RenameUtf8(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return -1;
  return rename(from, to) == 0 ? 0 : -1;
}

uint8_t* LoadSave_ReadWholeFile(const char* path, uint32_t* size) {
  // Closed on every way out: a refused allocation may throw its report on the main thread.
  std::unique_ptr<FILE, int (*)(FILE*)> file(LoadSave_OpenFileUtf8(path, "rb"), &fclose);
  if (file == nullptr) return nullptr;
  setvbuf(file.get(), nullptr, _IOFBF, kWholeFileStreamBuffer);
  long length = -1;
  if (fseek(file.get(), 0, SEEK_END) == 0) length = ftell(file.get());
  // A folder opens as a stream on this platform; its length reads as a huge or negative number.
  if (length < 0 || static_cast<unsigned long>(length) > UINT32_MAX - 1u || fseek(file.get(), 0, SEEK_SET) != 0) {
    return nullptr;
  }
  const size_t bytes = static_cast<size_t>(length);
  uint8_t* block = static_cast<uint8_t*>(VL_ALLOC_RAW(bytes + 1));
  if (block == nullptr) return nullptr;  // refused (and reported) by the allocator: the read fails
  const size_t got = fread(block, 1, bytes, file.get());
  const bool failed = ferror(file.get()) != 0;
  file.reset();
  if (failed || got != bytes) {
    VL_FREE(block);
    return nullptr;
  }
  block[bytes] = 0;
  if (size != nullptr) *size = static_cast<uint32_t>(bytes);
  return block;
}

// Run_ZipLayout: the archive's layout (see the header).
#include "Files/Run/Run_ZipLayout.h"

#include <algorithm>
#include <fstream>
#include <string>

namespace {

// Record signatures and sizes of the zip format; field offsets sit beside the reads that use them.
constexpr uint32_t kZipEndSignature = 0x06054b50;
constexpr uint32_t kZipEnd64LocatorSignature = 0x07064b50;
constexpr uint32_t kZipEnd64Signature = 0x06064b50;
constexpr uint32_t kZipCentralSignature = 0x02014b50;
constexpr uint32_t kZipLocalSignature = 0x04034b50;
constexpr uint64_t kZipEndBytes = 22;
constexpr uint64_t kZipEnd64LocatorBytes = 20;
constexpr uint64_t kZipEnd64Bytes = 56;
constexpr uint64_t kZipCentralBytes = 46;
constexpr uint64_t kZipLocalBytes = 30;
constexpr uint64_t kZipMaxCommentBytes = 0xFFFF;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kZip64Marker32 = 0xFFFFFFFF;

struct ZipLayoutFile {
  std::ifstream in;
  uint64_t size = 0;
};

// Exactly `count` bytes at `offset`, or false; never reads past the end of the file.
bool ZipLayout_ReadAt(ZipLayoutFile& file, uint64_t offset, uint64_t count, std::string* bytes) {
  if (offset > file.size || count > file.size - offset) return false;
  bytes->resize(count);
  file.in.clear();
  file.in.seekg(static_cast<std::streamoff>(offset));
  file.in.read(bytes->data(), static_cast<std::streamsize>(count));
  return file.in.gcount() == static_cast<std::streamsize>(count);
}

// Little-endian fields of a record already known to hold them.
uint64_t ZipLayout_Le(const std::string& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

struct ZipLayoutDirectory {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t count = 0;
};

// The directory an end record at `at` (inside tail, which starts at file offset tailStart) names;
// a 64-bit end record, when its locator stands right before, overrides the 32-bit fields, as the
// zip library takes it.
bool ZipLayout_DirectoryOf(ZipLayoutFile& file, const std::string& tail, uint64_t tailStart, size_t at,
                           ZipLayoutDirectory* dir) {
  if (at + kZipEndBytes > tail.size()) return false;
  dir->count = ZipLayout_Le(tail, at + 10, 2);
  dir->size = ZipLayout_Le(tail, at + 12, 4);
  dir->offset = ZipLayout_Le(tail, at + 16, 4);
  const uint64_t endAt = tailStart + at;
  std::string locator;
  if (endAt < kZipEnd64LocatorBytes ||
      !ZipLayout_ReadAt(file, endAt - kZipEnd64LocatorBytes, kZipEnd64LocatorBytes, &locator) ||
      ZipLayout_Le(locator, 0, 4) != kZipEnd64LocatorSignature) {
    return true;
  }
  std::string end64;
  if (!ZipLayout_ReadAt(file, ZipLayout_Le(locator, 8, 8), kZipEnd64Bytes, &end64) ||
      ZipLayout_Le(end64, 0, 4) != kZipEnd64Signature) {
    return false;
  }
  dir->count = ZipLayout_Le(end64, 32, 8);
  dir->size = ZipLayout_Le(end64, 40, 8);
  dir->offset = ZipLayout_Le(end64, 48, 8);
  return true;
}

// The 64-bit values of a record's zip64 extra field replace, in this order, the fields that hold
// the marker; a zip64 field too short for the markers leaves the record unreadable. Without one,
// the 32-bit values stand.
bool ZipLayout_ApplyZip64(const std::string& extra, uint64_t* size, uint64_t* compressed, uint64_t* local) {
  uint64_t* const fields[] = {size, compressed, local};
  for (size_t at = 0; at + 4 <= extra.size();) {
    const uint64_t id = ZipLayout_Le(extra, at, 2);
    const uint64_t length = ZipLayout_Le(extra, at + 2, 2);
    if (at + 4 + length > extra.size()) break;
    if (id == kZip64ExtraId) {
      size_t read = at + 4;
      for (uint64_t* field : fields) {
        if (*field != kZip64Marker32) continue;
        if (read + 8 > at + 4 + length) return false;
        *field = ZipLayout_Le(extra, read, 8);
        read += 8;
      }
      return true;
    }
    at += 4 + length;
  }
  return true;
}

// Where the entry's bytes end, from its local header; start == end when there is no local header.
void ZipLayout_SpanFromLocal(ZipLayoutFile& file, uint64_t local, ZipEntrySpan* span) {
  std::string header;
  span->start = span->end = std::min(local, file.size);
  if (!ZipLayout_ReadAt(file, local, kZipLocalBytes, &header) || ZipLayout_Le(header, 0, 4) != kZipLocalSignature) {
    return;
  }
  const uint64_t data = local + kZipLocalBytes + ZipLayout_Le(header, 26, 2) + ZipLayout_Le(header, 28, 2);
  // No term here can wrap: local and data are below the file size plus 2^17, compressedSize is cut.
  span->end = std::min(file.size, data + std::min(span->compressedSize, file.size));
}

// Every record of the directory, each with its span; false when a record is cut or malformed.
// Records are read one at a time, so a directory size the file claims costs no memory up front.
bool ZipLayout_ReadDirectory(ZipLayoutFile& file, const ZipLayoutDirectory& dir, std::vector<ZipEntrySpan>* spans) {
  if (dir.offset > file.size || dir.size > file.size - dir.offset || dir.count > dir.size / kZipCentralBytes) {
    return false;
  }
  spans->clear();
  const uint64_t stop = dir.offset + dir.size;
  uint64_t at = dir.offset;
  std::string record, extra;
  for (uint64_t i = 0; i < dir.count; ++i) {
    if (stop - at < kZipCentralBytes || !ZipLayout_ReadAt(file, at, kZipCentralBytes, &record) ||
        ZipLayout_Le(record, 0, 4) != kZipCentralSignature) {
      return false;
    }
    const uint64_t nameBytes = ZipLayout_Le(record, 28, 2);
    const uint64_t extraBytes = ZipLayout_Le(record, 30, 2);
    const uint64_t commentBytes = ZipLayout_Le(record, 32, 2);
    const uint64_t whole = kZipCentralBytes + nameBytes + extraBytes + commentBytes;
    if (stop - at < whole || !ZipLayout_ReadAt(file, at + kZipCentralBytes + nameBytes, extraBytes, &extra)) {
      return false;
    }
    ZipEntrySpan span;
    span.crc = static_cast<uint32_t>(ZipLayout_Le(record, 16, 4));
    span.compressedSize = ZipLayout_Le(record, 20, 4);
    span.size = ZipLayout_Le(record, 24, 4);
    uint64_t local = ZipLayout_Le(record, 42, 4);
    if (!ZipLayout_ApplyZip64(extra, &span.size, &span.compressedSize, &local)) return false;
    ZipLayout_SpanFromLocal(file, local, &span);
    spans->push_back(span);
    at += whole;
  }
  return true;
}

}  // namespace

bool ZipLayout_Read(const char* path, const std::function<bool(const std::vector<ZipEntrySpan>&)>& accept,
                    std::vector<ZipEntrySpan>* spans) {
  if (path == nullptr || spans == nullptr) return false;
  ZipLayoutFile file;
  file.in.open(path, std::ios::binary);
  if (!file.in) return false;
  file.in.seekg(0, std::ios::end);
  const std::streamoff end = file.in.tellg();
  if (end < static_cast<std::streamoff>(kZipEndBytes)) return false;
  file.size = static_cast<uint64_t>(end);
  const uint64_t tailBytes = std::min(file.size, kZipEndBytes + kZipMaxCommentBytes);
  const uint64_t tailStart = file.size - tailBytes;
  std::string tail;
  if (!ZipLayout_ReadAt(file, tailStart, tailBytes, &tail)) return false;
  for (size_t at = 0; at + kZipEndBytes <= tail.size(); ++at) {
    if (ZipLayout_Le(tail, at, 4) != kZipEndSignature) continue;
    ZipLayoutDirectory dir;
    if (ZipLayout_DirectoryOf(file, tail, tailStart, at, &dir) && ZipLayout_ReadDirectory(file, dir, spans) &&
        accept(*spans)) {
      return true;
    }
  }
  spans->clear();
  return false;
}

bool ZipLayout_FindOverlap(const std::vector<ZipEntrySpan>& spans, size_t* first, size_t* second) {
  std::vector<size_t> order;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].compressedSize > 0 && spans[i].end > spans[i].start) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return spans[a].start < spans[b].start; });
  // Sorted by start, an overlap shows as a start before the furthest end seen so far.
  size_t furthest = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && spans[order[k]].start < spans[furthest].end) {
      if (first != nullptr) *first = std::min(order[k], furthest);
      if (second != nullptr) *second = std::max(order[k], furthest);
      return true;
    }
    if (k == 0 || spans[order[k]].end > spans[furthest].end) furthest = order[k];
  }
  return false;
}

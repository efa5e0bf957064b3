// Run_ZipLayout: where each entry of a zip archive lies in the archive's file, read from the
// end-of-central-directory record (or its 64-bit form), the central directory and each entry's
// local header. The unzip commands use it to refuse archives whose entries share compressed bytes,
// which the zip library accepts as it reads only what one record points at.
//
// Every offset, count and length from the file is vouched for here, in 64-bit arithmetic, against
// the file's size before it is used. Deliberately does not: inflate anything, check names, or
// follow archives split over several disks (their records are taken as they stand).
// Threads: any thread; no shared state.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// One central-directory record and the bytes its entry occupies: [start, end) runs from its local
// header to the end of its compressed data, cut at the end of the file. An entry whose local header
// cannot be read has start == end (it occupies nothing that extraction could read).
struct ZipEntrySpan {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  uint32_t crc = 0;
};

// Reads the layout of the archive at path. An archive's tail may hold more than one record that
// looks like its end (a comment may contain the signature): each, from the first in the file, is
// read in turn, and the first whose entries `accept` takes is the answer. False when the file
// cannot be read or no candidate is both well formed and accepted.
bool ZipLayout_Read(const char* path, const std::function<bool(const std::vector<ZipEntrySpan>&)>& accept,
                    std::vector<ZipEntrySpan>* spans);

// Whether two entries of non-zero compressed size share a byte of the file; when they do, their
// indices (first < second) are written to the pointers that are given.
bool ZipLayout_FindOverlap(const std::vector<ZipEntrySpan>& spans, size_t* first, size_t* second);

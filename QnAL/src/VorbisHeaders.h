// VorbisHeaders: vets an Ogg Vorbis image before the decoder opens it.
//
// The decoder builds every codebook's tables while it reads a setup header, before it can tell
// whether the header, or the file, could ever use them: a few hundred bytes can declare
// codebooks of millions of entries each, and it spends seconds and gigabytes on them (or fails
// an allocation and crashes). And a chain whose parts differ in rate or channels would play
// every part in the first part's format, with a length counted at the first part's rate. So the
// image is read once, front to back, before the decoder sees it: its Ogg pages are framed as the
// decoder's framing library frames them, the header packets of every Vorbis stream in it are put
// together, and the codebooks of each setup header are counted against what the packet holds
// and against a budget that grows with the file.
//
// Owns: nothing past one call. Memory: a window of two of the largest pages, plus the header
// packets still being put together (bounded by the file).
// Does not: decode audio, or read a setup header past its codebooks (the decoder refuses the
// rest of a damaged header without large allocations).
// Threads: any; a call touches only its own state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Copies up to `bytes` of the image's next bytes into buffer; 0 at its end.
using VorbisHeaders_ReadFn = size_t (*)(void* buffer, size_t bytes, void* user);

struct VorbisHeadersReport {
  int64_t bytesRead = 0;        // of the image: all of it unless refused early
  int64_t pages = 0;            // pages that follow one another from the image's start
  int64_t vorbisStreams = 0;    // identification headers found, one per part of a chain
  int64_t setupHeaders = 0;     // setup headers whose codebooks were counted
  int64_t codebookEntries = 0;  // their entries, plus entries x dimensions for books with values
  std::string refusal;          // why the decoder may not open the image; empty when it may
};

// Reads the image to its end through `read`; true when the decoder may open it. False with the
// reason in report->refusal, one line ending in a newline like the stream errors.
bool VorbisHeaders_Check(VorbisHeaders_ReadFn read, void* user, VorbisHeadersReport* report);

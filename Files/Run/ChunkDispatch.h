// ChunkDispatch: the table of every chunk tag the game file may carry, the readers and checkers
// that subsystems register for them, and the two passes that hand each chunk to its reader.
//
// Owns: the tag table (which pass acts on, skips or refuses each tag), the reader and checker
// registry, and the file-order walks of pass 1 and pass 2.
// Does not: read any payload itself (the readers do, the loader's inline ones included), load the
// file or decide what a failed load means (LoadGame does).
// Threads: main thread, during start-up only.
//
// A subsystem plugs in by calling ChunkDispatch_AddReader (and ChunkDispatch_AddChecker when its
// chunk holds offsets or counts) from its registration routine; no central switch is edited. A tag
// may have several readers in one pass (the loader's inline step and the subsystem's reader, or
// two subsystems that share a chunk); they run in the order they were added. A tag that the table
// knows but no subsystem has registered yet is skipped: its reader is not built.
// Invariant: every registered checker has passed for the whole image before the first reader of
// either pass runs, so readers trust the extents, offsets and strings their checker vouched for.
// A reader that meets an allocation failure (the allocator reports it through the error path and
// answers null, or new throws) has built something that cannot be trusted: the pass stops there,
// reports the chunk and fails, so that the game never starts from half-read data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Run/GameFile.h"

constexpr int kChunkPass1 = 1;   // Code_Load, before the window exists
constexpr int kChunkPass2 = 2;   // ProcessChunks, once graphics and input are up

// What a pass does with a tag.
enum class ChunkRole : uint8_t {
  kUnknown,  // not a tag of this pass: pass 2 reports it and the load fails; pass 1 ignores it
  kSkip,     // a known tag that this pass leaves alone
  kRead,     // handed to the registered reader (skipped while none is registered)
};

// Readers are called as reader(payload, payload size, image). Readers whose subsystem takes fewer
// arguments ignore the rest. The image is writable: some records are patched in place.
using ChunkReader = void (*)(uint8_t* payload, uint32_t size, uint8_t* image);

// A checker vouches for one chunk before any reader runs: every count, offset and string the
// chunk's readers will follow must lie inside the image. On refusal it sets `why` to a text that
// names the fault (without a trailing newline).
using ChunkChecker = bool (*)(const GameFileView& file, const GameFileChunk& chunk, std::string* why);

ChunkRole ChunkDispatch_Role(uint32_t tag, int pass);

constexpr int kChunkMaxReaders = 4;    // per tag and pass
constexpr int kChunkMaxCheckers = 4;   // per tag

// Adds a reader of a tag for a pass (adding one already present does nothing). Registering a tag
// or pass that the table does not read, or more readers than a slot holds, is an engine fault.
void ChunkDispatch_AddReader(uint32_t tag, int pass, ChunkReader reader);
void ChunkDispatch_RemoveReader(uint32_t tag, int pass, ChunkReader reader);
void ChunkDispatch_AddChecker(uint32_t tag, ChunkChecker checker);
void ChunkDispatch_RemoveChecker(uint32_t tag, ChunkChecker checker);

// Runs the checkers in file order. On the first refusal returns false with the refusal text.
bool ChunkDispatch_Check(const GameFileView& file, const std::vector<GameFileChunk>& chunks, std::string* why);

// Pass 1: hands every non-empty chunk of a pass-1 tag to its reader, in file order. False when a
// reader met an allocation failure.
bool ChunkDispatch_Pass1(uint8_t* image, const std::vector<GameFileChunk>& chunks);

// Pass 2: logs every chunk, skips empty ones, hands the rest to their readers in file order.
// Returns false when any chunk had a tag unknown to pass 2 (the walk still reads the others), or
// when a reader met an allocation failure (the walk stops there).
bool ChunkDispatch_Pass2(uint8_t* image, const std::vector<GameFileChunk>& chunks);

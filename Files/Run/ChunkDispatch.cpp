// ChunkDispatch: the chunk tag table, the reader registry and the two passes (see the header).
#include "Files/Run/ChunkDispatch.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Platform/MemoryManager.h"

namespace {

// Routes the chunks of a loaded game file to functions that subsystems register by tag.
// Registration and removal go through one static table, where a slot per tag holds the role for
// both passes and three short function lists. The check and the two passes walk the same chunk
// vector, find each slot by tag and call its list front to back until a null entry. Registration
// mistakes abort the process, while refused data and failed allocations come back as false.
// Handlers must be added before the walk that should call them, since nothing is replayed later.
constexpr double kBytesPerMegabyte = 1048576.0;

using ChunkReaderList = ChunkReader[kChunkMaxReaders];

// The lists start out all null, and null marks the end, so a slot without handlers simply runs
// nothing. Checkers have one list for both passes because they run once, ahead of either.
struct ChunkSlot {
  uint32_t tag;
  ChunkRole pass1;
  ChunkRole pass2;
  ChunkReader read1[kChunkMaxReaders];
  ChunkReader read2[kChunkMaxReaders];
  ChunkChecker check[kChunkMaxCheckers];
};

// One-letter forms keep the table readable as tag, pass-1 role, pass-2 role. EXTN with R, S is
// read in pass 1 and left alone in pass 2.
constexpr ChunkRole R = ChunkRole::kRead;
constexpr ChunkRole S = ChunkRole::kSkip;
constexpr ChunkRole U = ChunkRole::kUnknown;

// Every tag a game file may carry. Pass 1 ignores what it does not read; pass 2 refuses only the
// tags it does not know at all, and the older header tags that it never reads.
ChunkSlot g_chunkSlots[] = {
    {GameFile_Tag("ACRV"), S, R, {}, {}, {}},  // animation curves
    {GameFile_Tag("AGRP"), S, R, {}, {}, {}},  // audio groups (payload only)
    {GameFile_Tag("AUDO"), S, R, {}, {}, {}},  // embedded audio
    {GameFile_Tag("BGND"), S, R, {}, {}, {}},  // backgrounds and tile sets
    {GameFile_Tag("CODE"), R, R, {}, {}, {}},  // entry list; old bytecode conversion
    {GameFile_Tag("DAFL"), S, S, {}, {}, {}},
    {GameFile_Tag("EMBI"), S, R, {}, {}, {}},  // embedded images
    {GameFile_Tag("EXTN"), R, S, {}, {}, {}},  // extension packages
    {GameFile_Tag("FEAT"), S, R, {}, {}, {}},  // feature names
    {GameFile_Tag("FEDS"), S, R, {}, {}, {}},  // filter and effect definitions
    {GameFile_Tag("FONT"), S, R, {}, {}, {}},
    {GameFile_Tag("FUNC"), S, R, {}, {}, {}},  // function occurrence patching
    {GameFile_Tag("GEN7"), R, U, {}, {}, {}},  // older header, pass-1 form only
    {GameFile_Tag("GEN8"), R, R, {}, {}, {}},  // header
    {GameFile_Tag("GENL"), R, U, {}, {}, {}},  // older header, pass-1 form only
    {GameFile_Tag("GLOB"), S, R, {}, {}, {}},  // global-initialisation scripts
    {GameFile_Tag("GMEN"), S, R, {}, {}, {}},  // game-end scripts
    {GameFile_Tag("HELP"), S, S, {}, {}, {}},
    {GameFile_Tag("LANG"), S, R, {}, {}, {}},
    {GameFile_Tag("NINE"), S, R, {}, {}, {}},
    {GameFile_Tag("OBJT"), S, R, {}, {}, {}},
    {GameFile_Tag("OPTN"), S, R, {}, {}, {}},
    {GameFile_Tag("PATH"), S, R, {}, {}, {}},
    {GameFile_Tag("PSEM"), S, R, {}, {}, {}},
    {GameFile_Tag("PSPS"), S, S, {}, {}, {}},
    {GameFile_Tag("PSYS"), S, R, {}, {}, {}},
    {GameFile_Tag("RASP"), S, S, {}, {}, {}},
    {GameFile_Tag("ROOM"), S, R, {}, {}, {}},
    {GameFile_Tag("SCPT"), S, R, {}, {}, {}},
    {GameFile_Tag("SEQN"), S, R, {}, {}, {}},
    {GameFile_Tag("SHDR"), S, R, {}, {}, {}},
    {GameFile_Tag("SOND"), S, R, {}, {}, {}},  // sounds (payload only)
    {GameFile_Tag("SPRT"), S, R, {}, {}, {}},
    {GameFile_Tag("STAT"), S, S, {}, {}, {}},
    {GameFile_Tag("STRG"), R, S, {}, {}, {}},  // string list
    {GameFile_Tag("TAGS"), S, R, {}, {}, {}},
    {GameFile_Tag("TGIN"), S, R, {}, {}, {}},
    {GameFile_Tag("TMLN"), S, R, {}, {}, {}},
    {GameFile_Tag("TPAG"), S, R, {}, {}, {}},
    {GameFile_Tag("TXTR"), S, R, {}, {}, {}},
    {GameFile_Tag("UILR"), S, R, {}, {}, {}},
    {GameFile_Tag("VARI"), R, S, {}, {}, {}},  // variable occurrence patching
};

// A linear scan is enough for a table this small. The pointer leads into the live table, so
// registration edits the slot in place; null means the tag has no row.
ChunkSlot* ChunkSlot_Find(uint32_t tag) {
  for (ChunkSlot& slot : g_chunkSlots) {
    if (slot.tag == tag) return &slot;
  }
  return nullptr;
}

// Callers dereference their slot right after the null test, so this must never return. Checker
// registration passes 0 as the pass, having none.
[[noreturn]] void ChunkDispatch_Fault(const char* what, uint32_t tag, int pass) {
  fprintf(stderr, "ChunkDispatch: %s (tag %s, pass %d)\n", what, GameFile_TagText(tag).text, pass);
  abort();
}

// Null entries are free; the occupied ones stay packed at the front in registration order.
template <typename Fn, int N>
void ChunkList_Add(Fn (&list)[N], Fn fn, uint32_t tag, int pass) {
  for (Fn& entry : list) {
    // The duplicate test comes before the free-entry test, and because the list is packed, a
    // duplicate is met before the first null. A null function matches the first free entry and so
    // adds nothing.
    if (entry == fn) return;
    if (entry == nullptr) {
      entry = fn;
      return;
    }
  }
  ChunkDispatch_Fault("too many handlers registered for one chunk", tag, pass);
}

// Closes the gap by shifting later entries down, because the walks stop at the first null.
// Removing A from A, B, C, null leaves B, C, null, null. A function that is not in the list
// changes nothing.
template <typename Fn, int N>
void ChunkList_Remove(Fn (&list)[N], Fn fn) {
  for (int i = 0; i < N; ++i) {
    if (list[i] != fn) continue;
    for (int j = i; j + 1 < N; ++j) list[j] = list[j + 1];
    list[N - 1] = nullptr;
    return;
  }
}

ChunkReaderList& ChunkSlot_Readers(uint32_t tag, int pass) {
  ChunkSlot* slot = ChunkSlot_Find(tag);
  if (slot == nullptr) ChunkDispatch_Fault("reader registered for a tag the game file never carries", tag, pass);
  // Tested before the role is chosen, since the selection below would treat any number other than
  // kChunkPass1 as pass 2.
  if (pass != kChunkPass1 && pass != kChunkPass2) ChunkDispatch_Fault("reader registered for no pass", tag, pass);
  const ChunkRole role = pass == kChunkPass1 ? slot->pass1 : slot->pass2;
  // Refuses a reader that its pass would never call, such as one for STRG in pass 2, where the
  // role is kSkip.
  if (role != ChunkRole::kRead) ChunkDispatch_Fault("reader registered for a pass that does not read the tag", tag, pass);
  return pass == kChunkPass1 ? slot->read1 : slot->read2;
}

// Checkers need only a known tag, with no role test, so even a tag that both passes skip, such as
// HELP, can have its chunk checked.
ChunkSlot& ChunkSlot_ForChecker(uint32_t tag) {
  ChunkSlot* slot = ChunkSlot_Find(tag);
  if (slot == nullptr) ChunkDispatch_Fault("checker registered for a tag the game file never carries", tag, 0);
  return *slot;
}

// One reader, watched for an allocation failure while it runs: the allocator counts (and reports)
// every failure and answers null, and new then throws.
bool ChunkSlot_RunReader(ChunkReader reader, uint8_t* image, const GameFileChunk& chunk) {
  // The count is taken before the call and compared after it, so a reader that received null and
  // carried on quietly is still caught, even though nothing was thrown.
  const uint64_t failures = MemoryManager_FailureCount();
  try {
    reader(image + chunk.offset, chunk.size, image);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;   // a container asked for more than it can ever hold
  }
  return MemoryManager_FailureCount() == failures;
}

// The first failing reader ends the list, so later readers of the same chunk never build on its
// half-made data. An empty list counts as success, which is how a tag without a reader passes.
bool ChunkSlot_Run(const ChunkReaderList& readers, uint8_t* image, const GameFileChunk& chunk) {
  for (ChunkReader reader : readers) {
    if (reader == nullptr) break;
    if (ChunkSlot_RunReader(reader, image, chunk)) continue;
    // chunk.offset is where the payload starts, so kGameFileChunkBytes is taken off to report
    // where the chunk itself begins.
    Error_Show("Error attempting to load wad file: chunk %s at offset %u could not be read: memory allocation failed\n",
               GameFile_TagText(chunk.tag).text, chunk.offset - kGameFileChunkBytes);
    return false;
  }
  return true;
}

}  // namespace

ChunkRole ChunkDispatch_Role(uint32_t tag, int pass) {
  const ChunkSlot* slot = ChunkSlot_Find(tag);
  // A tag missing from the table gets the answer the passes act on: pass 1 ignores it, pass 2
  // refuses it.
  if (slot == nullptr) return pass == kChunkPass1 ? ChunkRole::kSkip : ChunkRole::kUnknown;
  return pass == kChunkPass1 ? slot->pass1 : slot->pass2;
}

void ChunkDispatch_AddReader(uint32_t tag, int pass, ChunkReader reader) {
  ChunkList_Add(ChunkSlot_Readers(tag, pass), reader, tag, pass);
}

void ChunkDispatch_RemoveReader(uint32_t tag, int pass, ChunkReader reader) {
  // Goes through the same slot lookup as adding, so removing with an unknown tag or a pass that
  // does not read it aborts too.
  ChunkList_Remove(ChunkSlot_Readers(tag, pass), reader);
}

void ChunkDispatch_AddChecker(uint32_t tag, ChunkChecker checker) {
  ChunkList_Add(ChunkSlot_ForChecker(tag).check, checker, tag, 0);
}

void ChunkDispatch_RemoveChecker(uint32_t tag, ChunkChecker checker) {
  ChunkList_Remove(ChunkSlot_ForChecker(tag).check, checker);
}

bool ChunkDispatch_Check(const GameFileView& file, const std::vector<GameFileChunk>& chunks, std::string* why) {
  for (const GameFileChunk& chunk : chunks) {
    if (chunk.size == 0) continue;  // no reader ever sees an empty chunk
    const ChunkSlot* slot = ChunkSlot_Find(chunk.tag);
    // Tags without a row are let through here; refusing them is left to pass 2.
    if (slot == nullptr) continue;
    for (ChunkChecker check : slot->check) {
      if (check == nullptr) break;
      // Declared inside the loop so that each checker starts with an empty text.
      std::string detail;
      if (check(file, chunk, &detail)) continue;
      char text[512];
      // Text beyond 511 characters is cut, which can also drop the closing newline. The output
      // string is written only on refusal.
      snprintf(text, sizeof text, "Error attempting to load wad file: chunk %s at offset %u: %s\n",
               GameFile_TagText(chunk.tag).text, chunk.offset - kGameFileChunkBytes, detail.c_str());
      *why = text;
      return false;
    }
  }
  return true;
}

bool ChunkDispatch_Pass1(uint8_t* image, const std::vector<GameFileChunk>& chunks) {
  for (const GameFileChunk& chunk : chunks) {
    if (chunk.size == 0) continue;
    const ChunkSlot* slot = ChunkSlot_Find(chunk.tag);
    // Covers unknown tags and tags with another role alike, so neither can make pass 1 fail.
    if (slot == nullptr || slot->pass1 != ChunkRole::kRead) continue;
    if (!ChunkSlot_Run(slot->read1, image, chunk)) return false;
  }
  return true;
}

bool ChunkDispatch_Pass2(uint8_t* image, const std::vector<GameFileChunk>& chunks) {
  bool result = true;
  for (const GameFileChunk& chunk : chunks) {
    const GameFileTagText name = GameFile_TagText(chunk.tag);
    // Logged ahead of the tests below, so empty and unknown chunks show up too. A size of 1572864
    // bytes prints as 1.50MB.
    g_StartupConsole->Output("Process Chunk: %s   %u  (%4.2fMB)\n", name.text, chunk.size,
                             static_cast<double>(static_cast<float>(chunk.size / kBytesPerMegabyte)));
    // Stands before the tag lookup, so an empty chunk with an unknown tag does not fail the load.
    if (chunk.size == 0) continue;
    const ChunkSlot* slot = ChunkSlot_Find(chunk.tag);
    if (slot == nullptr || slot->pass2 == ChunkRole::kUnknown) {
      g_DebugConsole->Output("unknown Chunk %s:%d\n", name.text, static_cast<int>(chunk.tag));
      // Remembers the failure but walks on, so one run reports every unknown tag it reaches. A
      // non-empty GEN7 chunk ends up here, its pass-2 role being kUnknown.
      result = false;
      continue;
    }
    if (slot->pass2 != ChunkRole::kRead) continue;
    // Unlike an unknown tag, a failed reader stops the walk at once.
    if (!ChunkSlot_Run(slot->read2, image, chunk)) return false;
  }
  return result;
}

// SequenceManager: the sequence table and the SEQN chunk (see the header).
#include "Files/Sequence/SequenceManager.h"

#include <algorithm>
#include <iterator>
#include <cstdarg>
#include <cstdio>

#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Code/QnObject.h"
#include "Files/Support/Support_FunctionFind.h"
#include "Files/Room/Room.h"
#include "Files/Run/ChunkDispatch.h"
#include "Files/Run/GameFile.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/AssetSlots.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/SequenceInstance.h"
#include "Files/Sequence/SequenceTrack.h"

namespace {

constexpr uint32_t kSeqnHeaderBytes = 8;  // unread word, slot count

// A null slot is an index with no sequence. Loading sets live to the chunk's slot count,
// zero-offset slots included; after that each create adds one and each destroy takes one away.
struct SequenceTableState {
  std::vector<CSequence*> slots;
  int32_t live = 0;
  // The image size of the file being loaded, so the reader bounds records as the checker did.
  uint32_t imageSize = 0;
};
SequenceTableState g_SequenceTable;

// The attribute needs this separate declaration, since GCC does not accept one after the
// declarator of a definition. The 2 and 3 are the positions of the format and of its first
// argument.
bool SeqTable_Fail(std::string* why, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Returns false in every case so that a checker can report and leave in one statement. Text beyond
// 255 characters is cut off, and a null why drops the message.
bool SeqTable_Fail(std::string* why, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (why != nullptr) *why = text;
  return false;
}

// The sequence members an event index binds, in event-index order.
constexpr const char* kSeqEventMemberNames[] = {"event_create",    "event_destroy",    "event_clean_up",
                                                 "event_step",      "event_step_begin", "event_step_end",
                                                 "event_async_system"};

// A method value of a function id with no self, made as the method built-in makes it; null when
// the id names nothing callable.
QnObjectBase* SeqTable_MethodOf(int32_t functionId, RValue* out) {
  // Set before the first return, so callers can free out whether or not a method was made.
  RValue_InitReal(out, -1.0);
  const int32_t builtin = Function_FindBuiltIn("method");
  if (builtin < 0) return nullptr;
  RValue args[2];
  RValue_InitUndefined(&args[0]);
  RValue_InitReal(&args[1], functionId);
  RValue* pointers[2] = {&args[0], &args[1]};
  Function_CallByIndex(nullptr, nullptr, *out, 2, builtin, pointers);
  // The pointer is the object held in out, so it lasts no longer than out does; the callers here
  // use it only as a yes or no.
  return RValue_Kind(out) == VALUE_OBJECT ? out->pObj : nullptr;
}

// Turns stored function references into method values: event scripts become named members of the
// sequence, moment keys get an "event" member of their own.
void SeqTable_Bind(CSequence* seq) {
  for (const auto& [event, functionId] : seq->eventScripts) {
    // Event 3 binds "event_step"; a negative event, or 7 and above, has no name in the table and
    // is passed over.
    if (event < 0 || event >= static_cast<int32_t>(std::size(kSeqEventMemberNames))) continue;
    RValue method;
    if (SeqTable_MethodOf(functionId, &method) != nullptr)
      seq->AddRValueByName(kSeqEventMemberNames[event], &method, 0);
    RValue_Free(&method);
  }
  for (CKeyframe* k : seq->momentKeyframes.keyframes) {
    // Only the keyframe's first key is looked at. The cast also gives null for a key of another
    // type, which is skipped.
    auto* key = dynamic_cast<CMomentEventKey*>(k->FirstKey());
    if (key == nullptr) continue;
    int32_t id = -1;
    if (!key->eventName.empty() && Function_Find(key->eventName.c_str(), &id)) {
      // The key's struct presets "event" to -1; a name the method built-in cannot make leaves it so.
      SequenceKey_EnsureStruct(key);
      RValue method;
      if (SeqTable_MethodOf(id, &method) != nullptr) key->AddRValueByName("event", &method, 0);
      RValue_Free(&method);
    }
    // Cleared even when the name was not found, so a second bind skips this key and leaves its
    // "event" member as it is.
    key->eventName.clear();
  }
}

// Rooted before it is listed: a refused root leaves the sequence unlisted, for the collector to take.
void SeqTable_Place(CSequence* seq, int32_t slot) {
  GC_AddRoot(seq);
  g_SequenceTable.slots[static_cast<size_t>(slot)] = seq;
  // The stored index lets DestroySequence reach the slot directly, so it has to match the position
  // in the table.
  seq->index = slot;
}

}  // namespace

void CSequenceManager::PerformEvent(CRoom* room, int32_t type, int32_t subtype) {
  Sequence_PerformEvent(room, type, subtype);
}

CSequence* CSequenceManager::GetSequence(int32_t index) {
  // An index out of range and an empty slot both give null, so callers need a single test.
  if (index < 0 || static_cast<size_t>(index) >= g_SequenceTable.slots.size()) return nullptr;
  return g_SequenceTable.slots[static_cast<size_t>(index)];
}

// Compares pointers along the whole table without reading the object, so the cost grows with the
// slot count.
bool CSequenceManager::Contains(const CSequence* sequence) {
  return sequence != nullptr &&
         std::find(g_SequenceTable.slots.begin(), g_SequenceTable.slots.end(), sequence) != g_SequenceTable.slots.end();
}

CSequence* CSequenceManager::CreateSequence() {
  const int32_t slot = AssetSlots_FreeSlot(g_SequenceTable.slots, g_SequenceTable.live);
  // A negative slot means none could be had; nothing has been allocated or counted by then.
  if (slot < 0) return nullptr;
  auto* seq = new CSequence;
  SeqTable_Place(seq, slot);
  ++g_SequenceTable.live;
  return seq;
}

void CSequenceManager::DestroySequence(CSequence* sequence) {
  // Turns away null, sequences outside the table and a second destroy, which would otherwise clear
  // a slot and lower live wrongly.
  if (!Contains(sequence)) return;
  g_SequenceTable.slots[static_cast<size_t>(sequence->index)] = nullptr;
  --g_SequenceTable.live;
  GC_RemoveRoot(sequence);
}

int32_t CSequenceManager::SlotCount() { return static_cast<int32_t>(g_SequenceTable.slots.size()); }
int32_t CSequenceManager::LiveCount() { return g_SequenceTable.live; }

void CSequenceManager::AddRoomSequences(CRoom* room, const uint8_t* list) {
  if (room == nullptr || list == nullptr) return;
  const int32_t n = GameFile_I32(list);
  if (n <= 0) return;
  CLayer* layer = CLayerManager::AddLayer(room, 0, "Sequence", kLayerTypeRoom);
  CLayerManager::SetDataLayerIDMax(layer->id);
  for (int32_t i = 0; i < n; ++i) {
    // The indexes follow the 4-byte count, so entry 2 is read at byte 12.
    const int32_t index = GameFile_I32(list + 4 + 4 * static_cast<size_t>(i));
    // An index without a sequence adds no element, but the layer stays even if every entry is
    // skipped.
    if (index < 0 || GetSequence(index) == nullptr) continue;
    CLayerSequenceElement* e = CLayerManager::NewSequenceElement();
    e->seq_id = index;
    e->seq_instance = -1;
    CLayerManager::AddNewElement(room, layer, e, false);
  }
}

bool Sequence_Exists(int32_t index) { return CSequenceManager::GetSequence(index) != nullptr; }

// The text belongs to the sequence, so the pointer must not be kept past the sequence's life or a
// change of its name.
const char* Sequence_GetName(int32_t index) {
  const CSequence* seq = CSequenceManager::GetSequence(index);
  return seq != nullptr && seq->hasName ? seq->name.c_str() : nullptr;
}

int32_t Sequence_Find(const char* name) { return AssetSlots_Find(g_SequenceTable.slots, name); }

void Sequence_GetIds(std::vector<int32_t>* list) { AssetSlots_GetIds(g_SequenceTable.slots, g_SequenceTable.live, list); }

bool Sequence_CheckSEQN(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  // Noted before any return because Sequence_LoadSEQN bounds its reads by it.
  g_SequenceTable.imageSize = file.size;
  if (chunk.size == 0) return true;
  if (chunk.size < kSeqnHeaderBytes) return SeqTable_Fail(why, "sequence chunk is too short");
  const uint8_t* payload = file.image + chunk.offset;
  const int32_t n = GameFile_I32(payload + 4);
  // The product is taken in 64 bits so that a huge count cannot wrap round and pass. A 20-byte
  // chunk leaves 12 bytes after the header, so n may be at most 3.
  if (n < 0 || static_cast<uint64_t>(n) * 4 > chunk.size - kSeqnHeaderBytes)
    return SeqTable_Fail(why, "sequence count %d does not fit its chunk", n);
  for (int32_t i = 0; i < n; ++i) {
    // Offsets count from the start of the image, not of the chunk; zero marks an empty slot.
    const uint32_t at = GameFile_U32(payload + kSeqnHeaderBytes + 4 * static_cast<size_t>(i));
    if (at == 0) continue;
    // A probe reads the whole record against the image without building anything.
    CSequence probe(false);
    if (!probe.LoadFromChunk(file.image, file.size, at))
      return SeqTable_Fail(why, "sequence %d at offset %u is damaged or has a track of unknown type", i, at);
  }
  return true;
}

void Sequence_LoadSEQN(uint8_t* payload, uint32_t size, uint8_t* image) {
  if (payload == nullptr || size < kSeqnHeaderBytes) return;
  // A negative count is read as an empty table.
  const int32_t n = std::max(GameFile_I32(payload + 4), 0);
  g_SequenceTable.slots.assign(static_cast<size_t>(n), nullptr);
  g_SequenceTable.live = n;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t at = GameFile_U32(payload + kSeqnHeaderBytes + 4 * static_cast<size_t>(i));
    if (at == 0) continue;
    auto* seq = new CSequence;
    seq->fromGameFile = true;
    // Placed before its record is read, so the sequence is already rooted and knows its index
    // while its contents are built.
    SeqTable_Place(seq, i);
    // The checker vouched for the record against the image whose size it noted.
    seq->LoadFromChunk(image, g_SequenceTable.imageSize != 0 ? g_SequenceTable.imageSize : UINT32_MAX, at);
  }
}

// Function names must be resolvable by the time this runs: a moment key whose name is not found
// loses the name and is not tried again.
bool Sequence_Prepare() {
  const int32_t bound = std::min(g_SequenceTable.live, CSequenceManager::SlotCount());
  for (int32_t i = 0; i < bound; ++i) {
    if (CSequence* seq = g_SequenceTable.slots[static_cast<size_t>(i)]) SeqTable_Bind(seq);
  }
  return true;
}

void Sequence_RegisterChunkReaders() {
  // The checker has to run before the reader, which relies on its validation and on the image size
  // it stored.
  ChunkDispatch_AddChecker(GameFile_Tag("SEQN"), Sequence_CheckSEQN);
  ChunkDispatch_AddReader(GameFile_Tag("SEQN"), kChunkPass2, Sequence_LoadSEQN);
}

void Sequence_Shutdown() {
  for (CSequence* seq : g_SequenceTable.slots) {
    // Roots are dropped while the slots still list the sequences; once the table is cleared,
    // nothing here could find them.
    if (seq != nullptr) GC_RemoveRoot(seq);
  }
  g_SequenceTable.slots.clear();
  g_SequenceTable.live = 0;
  SequenceInstance_Shutdown();
  AnimCurve_Shutdown();
}

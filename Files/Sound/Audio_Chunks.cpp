// Audio_Chunks: sound chunk readers and audio-group files (see the header).
#include "Files/Sound/Audio_Chunks.h"

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Run/ChunkDispatch.h"
#include "Files/Run/GameFile.h"
#include "Files/Sound/Audio_Interface.h"
#include "Platform/MemoryManager.h"
#include "QnAL/QnAL.h"

namespace {

// The sound, sound data and audio group chunks of the game file are turned into library calls
// here, and separate group files are loaded on request. The chunk checker must have run before the
// readers, because it stores the image and size that they test offsets against. Readers go through
// their tables in order, since the place of an entry decides its id or slot. For a group file,
// Audio_GroupLoad reads and queues it, and Audio_ProcessLoadedGroups checks it and passes it on.
// The image then stays allocated for the library on success and is freed on failure.
constexpr uint32_t kSondRecordBytes = 40;
constexpr uint32_t kAgrpRecordBytes = 8;
// The head ends with the count word at 16, so the table of offsets starts at 16 + 4 = 20.
constexpr uint32_t kGroupFileHeadBytes = 20;
constexpr uint32_t kGroupFileTagOffset = 8;
constexpr uint32_t kGroupFileSizeOffset = 12;
constexpr uint32_t kGroupFileCountOffset = 16;
constexpr int32_t kKindStreamedFile = 100;
constexpr int32_t kKindPlaceholder = 104;
constexpr int32_t kPendingReady = 2;
// Longer than any path the platform opens; a path that does not fit is refused, never cut.
constexpr int32_t kAudioPathBytes = 4096;

// The queue owns image until ProcessGroupFile deals with it. fileName is a copy, so it does not
// depend on the text the library returned.
struct PendingGroupFile {
  std::string fileName;
  int32_t status;
  uint8_t* image;
  uint32_t size;
  int32_t groupId;
};

struct AudioChunkState {
  // Borrowed from the file being loaded: Audio_ResetChunks drops this pointer without freeing it,
  // unlike the images in pending.
  const uint8_t* image = nullptr;
  uint32_t size = 0;
  std::vector<PendingGroupFile> pending;  // newest last
};
AudioChunkState g_AudioChunks;

// Offsets in a file need not be aligned, and memcpy reads from any address where a cast pointer
// might not. The bytes are taken in the machine's own order.
uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

float ReadF32(const uint8_t* p) {
  float v;
  memcpy(&v, p, sizeof v);
  return v;
}

GameFileView ImageView() { return GameFileView{g_AudioChunks.image, g_AudioChunks.size, 0}; }

// A table of `count` u32 offsets after the count word, inside the payload.
bool TableFits(uint32_t payloadSize, uint32_t count) {
  // The test for 4 keeps payloadSize - 4 from wrapping, and dividing avoids a 32-bit overflow of
  // count * 4. A payload of 12 bytes has room for (12 - 4) / 4 = 2 offsets, so a count of 3 is
  // refused.
  return payloadSize >= 4 && static_cast<uint64_t>(count) <= (payloadSize - 4) / 4;
}

// A text at an offset of the image: inside it and terminated before its end.
const char* TextAt(uint32_t offset) {
  // Offset 0 counts as no text. The terminator test is what lets callers use the result as a C
  // string.
  if (offset == 0 || !ImageView().IsTerminatedText(offset)) return nullptr;
  return reinterpret_cast<const char*>(g_AudioChunks.image + offset);
}

// An entry of a sound data table: a u32 length and that many bytes inside [0, size).
bool DataEntryInside(const uint8_t* base, uint64_t size, uint64_t offset) {
  // Written with subtractions so that no sum can wrap, which needs offset > size to be tested
  // first. With size 100 and offset 90, 10 bytes remain, 4 of them hold the length, and a length
  // of up to 6 passes.
  if (offset > size || size - offset < 4) return false;
  const uint64_t length = ReadU32(base + offset);
  return length <= size - offset - 4;
}

void RegisterPlaceholder() {
  // Uses up one library id, so the sounds after it stay in step with their places in the table.
  const SoundAssetRecord record = {"unused", nullptr, kKindPlaceholder, 1.0f, -1, -1, -1.0f};
  int32_t id = -1;
  Audio_CheckResult(QnAL_AudioCreate(&record, &id));
}

// The stream file's full path in the game folder, or empty when it cannot be named safely.
std::string StreamPath(const char* fileName) {
  // Room for 4096 characters and the terminator, while the longest path accepted below has 4095. A
  // path that fills the buffer is therefore refused.
  std::vector<char> path(kAudioPathBytes + 1);
  if (LoadSave_BundlePath(path.data(), static_cast<int32_t>(path.size()), fileName) != 0 || path[0] == 0) return {};
  if (strlen(path.data()) >= static_cast<size_t>(kAudioPathBytes)) return {};
  return path.data();
}

bool ReadSondEntry(uint32_t offset, int32_t index) {
  // One test of the 40 bytes covers each fixed read below, the last being the four bytes at 36.
  if (!ImageView().Holds(offset, kSondRecordBytes)) return false;
  const uint8_t* r = g_AudioChunks.image + offset;
  const char* name = TextAt(ReadU32(r));
  if (!name) return false;
  const auto kind = static_cast<int32_t>(ReadU32(r + 4));
  // Declared outside the branch because record points into it until QnAL_AudioCreate has returned.
  std::string path;
  if (kind == kKindStreamedFile) {
    const char* fileName = TextAt(ReadU32(r + 12));
    if (!fileName) return false;
    path = StreamPath(fileName);
    // Not a failure of the entry: the sound is still created, with an empty path, and so keeps its
    // name and id.
    if (path.empty())
      g_DebugConsole->Output("Audio: the file of streamed sound %d ('%s') cannot be reached; it will not play\n", index,
                             fileName);
  }
  const SoundAssetRecord record = {name,
                                   kind == kKindStreamedFile ? path.c_str() : nullptr,
                                   kind,
                                   ReadF32(r + 20),
                                   static_cast<int32_t>(ReadU32(r + 28)),
                                   static_cast<int32_t>(ReadU32(r + 32)),
                                   ReadF32(r + 36)};
  int32_t id = -1;
  Audio_CheckResult(QnAL_AudioCreate(&record, &id));
  return true;
}

// Hands every entry of a group image's table to the library; false when the table is damaged.
bool AttachGroupEntries(const uint8_t* image, uint32_t size, int32_t groupId, const char* fileName) {
  const uint32_t count = ReadU32(image + kGroupFileCountOffset);
  // The caller has made sure of at least 20 bytes, so the subtraction cannot wrap. A file of 28
  // bytes has room for (28 - 20) / 4 = 2 entries.
  if (static_cast<uint64_t>(count) > (size - kGroupFileHeadBytes) / 4) {
    g_ReleaseConsole->Output("Format error loading %s: its table of %u entries does not fit the file\n", fileName, count);
    return false;
  }
  // The whole table is checked before the second loop hands over a pointer. After a false return
  // the library has been given none, so the caller can free the image.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = ReadU32(image + kGroupFileHeadBytes + 4 * i);
    if (offset != 0 && !DataEntryInside(image, size, offset)) {
      g_ReleaseConsole->Output("Format error loading %s: entry %u lies outside the file\n", fileName, i);
      return false;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = ReadU32(image + kGroupFileHeadBytes + 4 * i);
    // Offset 0 marks an entry without data and is passed on as null, not as a pointer to the head
    // of the file.
    Audio_CheckResult(QnAL_AudioSetData(groupId, static_cast<int32_t>(i), offset ? image + offset : nullptr));
  }
  return true;
}

void ProcessGroupFile(PendingGroupFile& node) {
  const char* name = node.fileName.c_str();
  // A file too short for the head gives tag 0 and size 0 and so fails the same test as one with a
  // wrong tag.
  const uint32_t tag = node.size >= kGroupFileHeadBytes ? ReadU32(node.image + kGroupFileTagOffset) : 0;
  const uint32_t chunkSize = node.size >= kGroupFileHeadBytes ? ReadU32(node.image + kGroupFileSizeOffset) : 0;
  if (chunkSize == 0 || tag != GameFile_Tag("AUDO")) {
    g_ReleaseConsole->Output("Format error loading %s, id=%08x, size=%08x\n", name, tag, chunkSize);
    MemoryManager_Free(node.image);
    return;
  }
  if (!AttachGroupEntries(node.image, node.size, node.groupId, name)) {
    MemoryManager_Free(node.image);
    return;
  }
  // After success the image is not freed, because the pointers set by AttachGroupEntries lead into
  // it.
  if (Audio_CheckResult(QnAL_GroupLoad(node.groupId, node.image)) != QnAL_Ok) {
    // The library did not take the image: no asset may keep a pointer into it.
    const uint32_t count = ReadU32(node.image + kGroupFileCountOffset);
    for (uint32_t i = 0; i < count; ++i) QnAL_AudioSetData(node.groupId, static_cast<int32_t>(i), nullptr);
    MemoryManager_Free(node.image);
  }
}

bool Audio_CheckSoundChunk(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  Audio_SetChunkImage(file.image, file.size);
  if (chunk.size < 4) return true;  // an empty list
  const uint32_t count = ReadU32(file.image + chunk.offset);
  if (!TableFits(chunk.size, count)) {
    *why = "the sound chunk's table of " + std::to_string(count) + " entries does not fit its chunk";
    return false;
  }
  return true;
}

void Reader_SOND(uint8_t* payload, uint32_t size, uint8_t* image) { Audio_LoadSOND(payload, size, image); }
// Data inside the game file belongs to group 0. Other groups come through Audio_GroupLoad, which
// refuses 0.
void Reader_AUDO(uint8_t* payload, uint32_t size, uint8_t* image) { Audio_LoadAUDO(payload, size, image, 0); }
void Reader_AGRP(uint8_t* payload, uint32_t size, uint8_t* image) { Audio_LoadAGRP(payload, size, image); }

}  // namespace

void Audio_SetChunkImage(const uint8_t* image, uint32_t size) {
  g_AudioChunks.image = image;
  g_AudioChunks.size = size;
}

int32_t Audio_PendingGroupFiles() { return static_cast<int32_t>(g_AudioChunks.pending.size()); }

void Audio_ResetChunks() {
  // Images still waiting belong to the queue, so they are freed before the list that names them is
  // replaced.
  for (PendingGroupFile& node : g_AudioChunks.pending) MemoryManager_Free(node.image);
  g_AudioChunks = AudioChunkState{};
}

// One checker serves the three chunks because each begins with a count followed by a table of
// offsets.
void Audio_RegisterChunkReaders() {
  ChunkDispatch_AddChecker(GameFile_Tag("SOND"), Audio_CheckSoundChunk);
  ChunkDispatch_AddChecker(GameFile_Tag("AUDO"), Audio_CheckSoundChunk);
  ChunkDispatch_AddChecker(GameFile_Tag("AGRP"), Audio_CheckSoundChunk);
  ChunkDispatch_AddReader(GameFile_Tag("SOND"), kChunkPass2, Reader_SOND);
  ChunkDispatch_AddReader(GameFile_Tag("AUDO"), kChunkPass2, Reader_AUDO);
  ChunkDispatch_AddReader(GameFile_Tag("AGRP"), kChunkPass2, Reader_AGRP);
}

bool Audio_LoadSOND(const uint8_t* payload, uint32_t size, const uint8_t* image) {
  if (g_AudioInterface.switchedOff) return false;
  (void)image;
  // An empty list or a table that does not fit ends the reader with true; false is the answer when
  // audio is switched off.
  if (size < 4) return true;
  const uint32_t count = ReadU32(payload);
  if (!TableFits(size, count)) return true;
  for (uint32_t i = 0; i < count; ++i) {
    // Offsets count from the start of the file image and not from the payload.
    const uint32_t offset = ReadU32(payload + 4 + 4 * i);
    if (offset == 0) {
      RegisterPlaceholder();
    } else if (!ReadSondEntry(offset, static_cast<int32_t>(i))) {
      // The slot is kept so later sounds keep their ids.
      g_DebugConsole->Output("Audio: sound entry %u of the game file is damaged and was skipped\n", i);
      RegisterPlaceholder();
    }
  }
  return true;
}

bool Audio_LoadAUDO(const uint8_t* payload, uint32_t size, const uint8_t* image, int32_t groupId) {
  if (g_AudioInterface.switchedOff) return false;
  if (size < 4) return true;
  const uint32_t count = ReadU32(payload);
  if (!TableFits(size, count)) return true;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = ReadU32(payload + 4 + 4 * i);
    const uint8_t* entry = nullptr;
    if (offset != 0) {
      // The size comes from the stored state and the base from the argument, so both must describe
      // the same file.
      if (!DataEntryInside(image, g_AudioChunks.size, offset)) {
        g_DebugConsole->Output("Audio: sound data entry %u of the game file is damaged and was skipped\n", i);
        // The index still advances, so the entries after a damaged one go to their own slots.
        continue;
      }
      entry = image + offset;
    }
    Audio_CheckResult(QnAL_AudioSetData(groupId, static_cast<int32_t>(i), entry));
  }
  return true;
}

bool Audio_LoadAGRP(const uint8_t* payload, uint32_t size, const uint8_t* image) {
  if (g_AudioInterface.switchedOff) return false;
  (void)image;
  if (size < 4) return true;
  const uint32_t count = ReadU32(payload);
  if (!TableFits(size, count)) return true;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = ReadU32(payload + 4 + 4 * i);
    const char* name = "unused";
    const char* fileName = "unused.dat";
    if (offset != 0) {
      const char* n = ImageView().Holds(offset, kAgrpRecordBytes) ? TextAt(ReadU32(g_AudioChunks.image + offset)) : nullptr;
      const char* f = n ? TextAt(ReadU32(g_AudioChunks.image + offset + 4)) : nullptr;
      // The two texts are taken as a pair: if either is bad, both keep their "unused" defaults and
      // the group is still created, which keeps the ids of later groups in step.
      if (n && f) {
        name = n;
        fileName = f;
      } else {
        g_DebugConsole->Output("Audio: audio group entry %u of the game file is damaged; it keeps its place only\n", i);
      }
    }
    int32_t id = -1;
    Audio_CheckResult(QnAL_GroupCreate(name, fileName, &id));
  }
  return true;
}

bool Audio_GroupLoad(int32_t groupId) {
  if (!Audio_Guard("Audio_GroupLoad")) return false;
  // Stays 0 if the library gives no count, and the test below then refuses each id from 0 up.
  int32_t count = 0;
  Audio_CheckResult(QnAL_GroupGetCount(&count));
  if (groupId == 0 || groupId >= count) return false;
  int32_t state = 0;
  if (Audio_CheckResult(QnAL_GroupIsLoaded(groupId, &state)) != QnAL_Ok) return false;
  // A load can start from state 0 alone. In any other state it is reported and refused before a
  // second image is read for the same group.
  if (state != 0) {
    const char* name = "";
    // Replaced by an empty text on failure, because a null must not reach the %s below.
    if (QnAL_GroupGetName(groupId, &name) != QnAL_Ok || !name) name = "";
    const char* what = state == 1   ? "currently loading"
                       : state == 2 ? "already loaded"
                       : state == 3 ? "currently unloading"
                                    : "in an unknown state";
    g_DebugConsole->Output("audio_group_load() -> Group '%s' is %s\n", name, what);
    return false;
  }
  const char* fileName = nullptr;
  if (Audio_CheckResult(QnAL_GroupGetFilePath(groupId, &fileName)) != QnAL_Ok || !fileName) return false;
  uint32_t size = 0;
  uint8_t* image = LoadSave_ReadBundleFile(fileName, &size);
  if (!image) {
    g_ReleaseConsole->Output("Failed to load %s\n", fileName);
    return false;
  }
  // The node takes over the image, and the queue is processed right away. A true result means that
  // the file was read and queued; a format error found afterwards shows on the console and not in
  // the return value.
  g_AudioChunks.pending.push_back({fileName, kPendingReady, image, size, groupId});
  Audio_ProcessLoadedGroups();
  return true;
}

void Audio_ProcessLoadedGroups() {
  std::vector<PendingGroupFile> waiting;
  std::vector<PendingGroupFile> pending;
  // The queue is emptied first, so the loop walks a list of its own and an entry added meanwhile
  // would not disturb it.
  pending.swap(g_AudioChunks.pending);
  // Newest first, as the files were put at the head of the list.
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    if (it->status != kPendingReady) {
      waiting.push_back(*it);
      continue;
    }
    ProcessGroupFile(*it);
  }
  // The loop collected the waiting files newest first, so they are put back reversed. From A, B, C
  // with B ready, waiting holds C, A and the queue becomes A, C again, ahead of anything added
  // meanwhile.
  g_AudioChunks.pending.insert(g_AudioChunks.pending.begin(), waiting.rbegin(), waiting.rend());
}

// Buffer_Async: asynchronous buffer save and load (see the header).
//
// Invariant: each pending load entry holds one reference count on its buffer, given back when the
// request's result is delivered or when the request is refused; a save holds a copy of its bytes
// and no reference.
#include "Files/Buffer/Buffer_Async.h"

#include <cstring>
#include <string>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Support/DS_Map.h"
#include "Platform/MemoryManager.h"

// ---- Constants ------------------------------------------------------------------------------------

namespace {

// Stands in when a single request passes a null group name. An empty name is different: it means
// no folder at all.
constexpr char kDefaultGroupName[] = "default";
constexpr char kMixingReport[] = "mixing async save and loads in the same group";
constexpr int32_t kAccountIndexNone = -1;

}  // namespace

// ---- Types and file-local state -------------------------------------------------------------------

namespace {

// The values of buffer_async_group_option; only "temprloc" and the reset of "accountindex" act
// here, the rest are kept for the save services of other platforms.
struct AsyncGroupOptions {
  std::string subtitle;
  std::string ps4TitleId;
  std::string ps4Fingerprint;
  std::string ps5TitleId;
  std::string ps5Fingerprint;
  std::string slotTitle;
  bool showDialog = false;
  int32_t savePadIndex = 0;
  int32_t saveSlotSize = 0;
  int32_t vitaOutOfSpaceMessage = 0;
  // Buffer_AsyncGroupEnd resets this option alone; the others keep their values for later groups
  // until Buffer_AsyncReset.
  int32_t accountIndex = kAccountIndexNone;
  int32_t psCreateBackup = 0;
  bool ps5NoSpaceDialog = false;
  bool ps5RetrySaveWhenNoSpace = false;
};

// The lists own their entries until a request takes them over. New entries go in at the head, so
// queuing A and then B gives the order B, A, and the request works through them that way.
struct AsyncGroupState {
  bool open = false;
  std::string name;
  AsyncFileEntry* pendingSaves = nullptr;
  AsyncFileEntry* pendingLoads = nullptr;
  AsyncFileEntry* pendingOther = nullptr;  // nothing fills it; it only takes part in the checks
  AsyncGroupOptions options;
};

AsyncGroupState g_asyncGroup;

}  // namespace

// ---- File-local helpers ---------------------------------------------------------------------------

namespace {

void AsyncEntry_Free(AsyncFileEntry* entry) {
  VL_FREE(entry->name);
  VL_FREE(entry->bytes);
  delete entry;
}

// Frees memory only. The entries of a load must have given back their buffer references first,
// because the buffer index goes with the entry.
void AsyncEntry_FreeList(AsyncFileEntry* entry) {
  while (entry != nullptr) {
    AsyncFileEntry* next = entry->next;
    AsyncEntry_Free(entry);
    entry = next;
  }
}

// Gives back the reference a load entry holds on its buffer, logging what does not add up.
void AsyncEntry_ReleaseBuffer(const AsyncFileEntry* entry) {
  // The index is checked against the table before Buffer_ReleaseLoadUse sees it; an entry still at
  // its initial -1 stops here.
  if (entry->bufferIndex < 0 || entry->bufferIndex >= g_BufferTableLength) {
    g_DebugConsole->Output("Attempting to dec buffer ref count on buffer with invalid index %d\n", entry->bufferIndex);
    return;
  }
  // A buffer freed meanwhile is held until this release.
  if (!Buffer_ReleaseLoadUse(entry->bufferIndex)) {
    g_DebugConsole->Output("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n",
                           entry->bufferIndex);
  }
}

// Empties the pending lists without freeing: their entries now belong to a request.
void AsyncGroup_ClearLists() {
  g_asyncGroup.pendingSaves = nullptr;
  g_asyncGroup.pendingLoads = nullptr;
  g_asyncGroup.pendingOther = nullptr;
}

// Whether the entries are one of the group's pending lists (which still owns them).
bool AsyncGroup_Lists(const AsyncFileEntry* entries) {
  // Comparing the heads is enough, since a request is made from the head of a list and not from
  // its middle.
  return entries != nullptr && (entries == g_asyncGroup.pendingSaves || entries == g_asyncGroup.pendingLoads ||
                                entries == g_asyncGroup.pendingOther);
}

// Entries that no request could be made for: a load's give back their buffers' references.
void AsyncEntry_Drop(bool isSave, AsyncFileEntry* entries) {
  // A save holds copied bytes and no reference, so only loads release, and they do so before the
  // entries are freed.
  if (!isSave)
    for (const AsyncFileEntry* r = entries; r != nullptr; r = r->next) AsyncEntry_ReleaseBuffer(r);
  AsyncEntry_FreeList(entries);
}


// A name of one or two characters counts as relative, even "/a" or "C:". "C:\x" and "C:/x" are
// absolute, while "C:x" is not, because its third character is no slash.
bool AsyncPath_IsAbsolute(const char* name) {
  const size_t n = strlen(name);
  if (n <= 2) return false;
  if (name[1] == ':' && (name[2] == '\\' || name[2] == '/')) return true;
  return name[0] == '\\' || name[0] == '/' || strncmp(name, "\\\\?\\", 4) == 0;
}

// The name comes back unchanged if it is absolute, if there is no directory or if the request uses
// no folder. Otherwise "grp" and "a.bin" give "grp/a.bin".
std::string AsyncPath_Join(const std::string& dir, bool noFolder, const char* name) {
  if (AsyncPath_IsAbsolute(name) || dir.empty() || noFolder) return name;
  return dir + "/" + name;
}

// A file in the save area hides a bundled one of the same name; the bundle is read only when no
// save file exists. The caller frees the returned block with MemoryManager_Free.
uint8_t* AsyncFile_Read(const std::string& path, uint32_t* length) {
  if (LoadSave_SaveFileExists(path.c_str())) return LoadSave_ReadSaveFile(path.c_str(), length);
  return LoadSave_ReadBundleFile(path.c_str(), length);
}

// A failed file sets the status to 0 but does not stop the loop, so the remaining files are still
// written and the status speaks for the whole group.
void AsyncRequest_Save(ASYNC_SAVE_LOAD_REQ_CONTEXT* request) {
  const std::string dir = LoadSave_SavePathOf(request->groupName);
  for (AsyncFileEntry* entry = request->entries; entry != nullptr; entry = entry->next) {
    // A group folder with no place (refused, or too long for a path) fails its files: written
    // anywhere else they would land beside, or over, other files.
    if (dir.empty() && !request->noFolder && !AsyncPath_IsAbsolute(entry->name)) {
      request->status = 0;
      continue;
    }
    const std::string path = AsyncPath_Join(dir, request->noFolder, entry->name);
    if (!LoadSave_WriteSaveFile(path.c_str(), entry->bytes, entry->size)) request->status = 0;
  }
}

// Each file is looked for under the group folder first and then by its bare name. For group
// "default" and "a.bin" the order is "default/a.bin" in the save area or else the bundle, then
// "a.bin" in the same two places.
void AsyncRequest_Load(ASYNC_SAVE_LOAD_REQ_CONTEXT* request) {
  const std::string dir = request->groupName != nullptr ? request->groupName : "";
  for (AsyncFileEntry* entry = request->entries; entry != nullptr; entry = entry->next) {
    // A skipped entry is not read and leaves the status alone, but its buffer reference is still
    // given back at delivery, which walks the whole list.
    if (entry->skip) continue;
    uint32_t length = 0;
    uint8_t* image = AsyncFile_Read(AsyncPath_Join(dir, request->noFolder, entry->name), &length);
    if (image == nullptr) image = AsyncFile_Read(entry->name, &length);
    if (image == nullptr) {
      request->status = 0;
      continue;
    }
    // Looked up again by index, since the work runs in a later pass than the call that queued the
    // load; hence the null check below.
    IBuffer* buffer = GetBuffer(entry->bufferIndex);
    // The copy takes signed lengths, so a longer image is cut: 3000000000 bytes become 2147483647
    // instead of turning negative.
    const int32_t bytes = length > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(length);
    // Only a growing buffer is enlarged. A 100-byte file with size -1 and offset 20 ends at 120,
    // so a growing buffer of 64 bytes is resized to 120, while a fixed one takes just the 44 bytes
    // that fit. An empty file copies nothing and is no failure.
    if (buffer != nullptr && bytes > 0)
      IBuffer_CopyMemory(buffer, image, bytes, 0, entry->size, entry->offset, true, false, false);
    MemoryManager_Free(image);
  }
}

// The work of a request: runs once, from the asynchronous pass.
void AsyncRequest_Work(HTTP_REQ_CONTEXT* base) {
  // The downcast holds because AsyncRequest_New installs this callback only on requests of this
  // kind.
  auto* request = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(base);
  // A second call on a finished request must not write or load its files again.
  if (request->state == kHttpStateFinished) return;
  if (request->isSave) AsyncRequest_Save(request);
  else AsyncRequest_Load(request);
  // Set last, so that a finished state implies a final status.
  request->state = kHttpStateFinished;
}

// Used when the caller gave no callback. It ends the loads' hold on their buffers, then builds the
// event map. A caller's own callback runs in its place and so takes over the duty to release, as
// the request's destructor does not do it.
int32_t AsyncRequest_DefaultResult(HTTP_REQ_CONTEXT* base, void*, int32_t* asyncLoad) {
  auto* request = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(base);
  if (!request->isSave)
    for (const AsyncFileEntry* entry = request->entries; entry != nullptr; entry = entry->next) AsyncEntry_ReleaseBuffer(entry);
  const int32_t map = CreateDsMap({{"id", static_cast<double>(request->id), nullptr},
                                   {"status", static_cast<double>(request->status), nullptr},
                                   {"error", static_cast<double>(request->error), nullptr}});
  if (asyncLoad != nullptr) *asyncLoad = map;
  return kAsyncSaveLoadEvent;
}

// The request for the entries and the group name, or std::bad_alloc with neither taken: the
// caller still owns both.
ASYNC_SAVE_LOAD_REQ_CONTEXT* AsyncRequest_New(HttpResultCallback callback, void* userData, AsyncFileEntry* entries,
                                              char* groupName) {
  // The allocation comes before anything is handed over. The assignments after it cannot fail, so
  // ownership passes completely or not at all.
  auto* request = new ASYNC_SAVE_LOAD_REQ_CONTEXT(callback != nullptr ? callback : AsyncRequest_DefaultResult, userData);
  request->entries = entries;
  request->groupName = groupName;
  request->progressCallback = AsyncRequest_Work;
  return request;
}

// Makes the request for the entries. Entries that are the group's pending lists stay listed when
// it cannot be made (a refusal), so that the group can end again; once it is made, `clearLists`
// empties the lists.
int32_t Buffer_MakeLoadRequest(bool isSave, AsyncFileEntry* entries, const char* name, bool grouped,
                               HttpResultCallback callback, void* options, bool clearLists) {
  int32_t count = 0;
  for (const AsyncFileEntry* e = entries; e != nullptr; e = e->next) ++count;
  // Applies to loads of two or more files: a single file may come from either place. In a larger
  // group, the first name that LoadSave_FileExists accepts refuses the whole group, and every
  // entry gives back its reference.
  if (!isSave && count > 1) {
    for (const AsyncFileEntry* e = entries; e != nullptr; e = e->next) {
      g_DebugConsole->Output("LOAD: checking file %s\n", e->name);
      if (!LoadSave_FileExists(e->name)) continue;
      g_DebugConsole->Output("LOAD: numFiles %d, numBundleFiles %d\n", count, 1);
      // Dropped before the report, which may be thrown into the script.
      if (clearLists) AsyncGroup_ClearLists();
      // The lists are emptied before this call, or they would point at freed entries.
      AsyncEntry_Drop(false, entries);
      Error_Show("Do not mix buffer loads from bundle and savedata in one group.");
      return -1;
    }
  }
  if (!isSave) g_DebugConsole->Output("LOAD: numFiles %d, numBundleFiles %d\n", count, 0);
  // Decides who cleans up on failure: listed entries stay with the group for another try, while a
  // single request's entry belongs to nobody else and is dropped here.
  const bool listed = AsyncGroup_Lists(entries);
  char* groupName = VL_STRDUP(name != nullptr ? name : "");
  ASYNC_SAVE_LOAD_REQ_CONTEXT* request = nullptr;
  // Covers the copy of the group name as well as the request itself; neither failure may leak the
  // name or lose track of the entries.
  try {
    request = AsyncRequest_New(callback, nullptr, entries, MemoryManager_Required(groupName));
  } catch (const std::bad_alloc&) {
    VL_FREE(groupName);
    if (!listed) AsyncEntry_Drop(isSave, entries);
    throw;
  }
  // From here the request owns the entries and its destructor frees them. Entries left in the
  // lists would be freed a second time.
  if (clearLists) AsyncGroup_ClearLists();
  request->isSave = isSave;
  request->grouped = grouped;
  // An empty group name still makes a valid request, whose file names are used without a folder.
  request->noFolder = name == nullptr || name[0] == '\0';
  request->options = options;
  return request->id;
}

// The flag names the list that must be empty: loads pass true to look for pending saves, saves
// pass false to look for pending loads. An entry in pendingOther blocks both.
bool AsyncGroup_Mixing(bool withSaves) {
  if ((withSaves ? g_asyncGroup.pendingSaves : g_asyncGroup.pendingLoads) == nullptr && g_asyncGroup.pendingOther == nullptr)
    return false;
  Error_Show("%s", kMixingReport);
  return true;
}

}  // namespace

// ---- Requests -------------------------------------------------------------------------------------

ASYNC_SAVE_LOAD_REQ_CONTEXT::ASYNC_SAVE_LOAD_REQ_CONTEXT(HttpResultCallback result, void* data)
    : HTTP_REQ_CONTEXT(result, nullptr, data) {}

// Frees the entries without releasing any buffer, so the references of a load must have been given
// back at delivery.
ASYNC_SAVE_LOAD_REQ_CONTEXT::~ASYNC_SAVE_LOAD_REQ_CONTEXT() {
  AsyncEntry_FreeList(entries);
  VL_FREE(groupName);
}

// Copies the bytes at once, so later changes to the buffer do not reach the file. Answers the
// request id, or -1 both for a refusal and for an entry queued in an open group, which has no id
// until the group ends.
int32_t Buffer_SaveAsyncRequest(int32_t bufferIndex, const char* name, int32_t offset, int32_t size,
                                HttpResultCallback callback, void* userData, void* options, bool inGroup,
                                const char* groupName) {
  if (inGroup && AsyncGroup_Mixing(false)) return -1;
  IBuffer* buffer = GetBuffer(bufferIndex);
  if (buffer == nullptr) {
    Error_Show("Illegal Buffer Index %d", bufferIndex);
    return -1;
  }
  // The range is cut to the used bytes, not the buffer's size. With 100 used, offset 30 and size
  // -1 save 70 bytes; offset 150 becomes 100 and leaves size 0. The offset is settled first
  // because the size limit depends on it.
  if (offset > buffer->used) offset = buffer->used;
  if (offset < 0) offset = 0;
  if (size < 0 || size > buffer->used - offset) size = buffer->used - offset;
  char* copy = MemoryManager_Required(VL_STRDUP(name != nullptr ? name : ""));
  // The extra byte keeps an empty save from asking for a block of zero bytes.
  auto* bytes = static_cast<uint8_t*>(VL_ALLOC_RAW(static_cast<size_t>(size) + 1));
  AsyncFileEntry* entry = nullptr;
  // The name copy already exists, so a failure of either allocation has to free it before passing
  // the exception on.
  try {
    MemoryManager_Required(bytes);
    entry = new AsyncFileEntry;
  } catch (const std::bad_alloc&) {
    VL_FREE(bytes);
    VL_FREE(copy);
    throw;
  }
  entry->bufferIndex = bufferIndex;
  entry->name = copy;
  entry->bytes = bytes;
  if (size > 0) memcpy(entry->bytes, buffer->data + offset, static_cast<size_t>(size));
  entry->size = size;
  entry->offset = offset;
  entry->userData = userData;
  if (inGroup) {
    entry->next = g_asyncGroup.pendingSaves;
    g_asyncGroup.pendingSaves = entry;
    // The entry now belongs to the group, and Buffer_AsyncGroupEnd makes the request for it.
    if (g_asyncGroup.open) return -1;
    // With no group open the entry becomes a request of its own, so it is unlisted before
    // ownership moves on.
    AsyncGroup_ClearLists();
  }
  const char* group = groupName != nullptr ? groupName : kDefaultGroupName;
  char* groupCopy = VL_STRDUP(group);
  ASYNC_SAVE_LOAD_REQ_CONTEXT* request = nullptr;
  try {
    request = AsyncRequest_New(callback, userData, entry, MemoryManager_Required(groupCopy));
  } catch (const std::bad_alloc&) {
    VL_FREE(groupCopy);
    // A plain free is enough here, as a save holds no buffer reference.
    AsyncEntry_FreeList(entry);
    throw;
  }
  request->isSave = true;
  request->noFolder = group[0] == '\0';
  request->options = options;
  return request->id;
}

namespace {

// Shared by both load entry points, which check the mixing rule beforehand. Offset and size are
// stored as given, because the file's length is not known until the work runs; IBuffer_CopyMemory
// cuts them then.
int32_t Buffer_LoadAsyncCommon(int32_t bufferIndex, const char* name, int32_t offset, int32_t size,
                               HttpResultCallback callback, void* userData, void* options, bool inGroup,
                               const char* groupName) {
  IBuffer* buffer = GetBuffer(bufferIndex);
  if (buffer == nullptr) {
    Error_Show("Illegal Buffer Index %d", bufferIndex);
    return -1;
  }
  char* copy = MemoryManager_Required(VL_STRDUP(name != nullptr ? name : ""));
  AsyncFileEntry* entry = nullptr;
  // Both allocations come before the reference is taken, so a failure here leaves the buffer's
  // count untouched.
  try {
    entry = new AsyncFileEntry;
  } catch (const std::bad_alloc&) {
    VL_FREE(copy);
    throw;
  }
  // Held from here until the request's result is delivered, or the request is dropped.
  ++buffer->refCount;
  entry->bufferIndex = bufferIndex;
  entry->name = copy;
  entry->size = size;
  entry->offset = offset;
  // Kept on the entry, since Buffer_MakeLoadRequest creates the request itself with null user
  // data.
  entry->userData = userData;
  if (inGroup) {
    entry->next = g_asyncGroup.pendingLoads;
    g_asyncGroup.pendingLoads = entry;
    if (g_asyncGroup.open) return -1;
    // Once unlisted, the entry is dropped by Buffer_MakeLoadRequest if no request can be made, and
    // its reference goes back with it.
    AsyncGroup_ClearLists();
  }
  return Buffer_MakeLoadRequest(false, entry, groupName != nullptr ? groupName : kDefaultGroupName, false, callback,
                                options, true);
}

}  // namespace

int32_t Buffer_LoadAsyncRequest(int32_t bufferIndex, const char* name, int32_t offset, int32_t size,
                                HttpResultCallback callback, void* userData, void* options, bool inGroup,
                                const char* groupName) {
  if (inGroup && AsyncGroup_Mixing(true)) return -1;
  return Buffer_LoadAsyncCommon(bufferIndex, name, offset, size, callback, userData, options, inGroup, groupName);
}

// Always passes the in-group flag, so the load joins an open group or otherwise becomes a single
// request under the default name. The null callback selects AsyncRequest_DefaultResult.
int32_t Buffer_LoadAsyncBuiltin(int32_t bufferIndex, const char* name, int32_t offset, int32_t size) {
  if (AsyncGroup_Mixing(true)) return -1;
  return Buffer_LoadAsyncCommon(bufferIndex, name, offset, size, nullptr, nullptr, nullptr, true, nullptr);
}

bool BufferGroupIsOpen() { return g_asyncGroup.open; }

// ---- Groups ---------------------------------------------------------------------------------------

void Buffer_AsyncGroupBegin(const char* name) {
  if (g_asyncGroup.open) {
    Error_Show("only one buffer group at a time");
    return;
  }
  // A null name counts as an empty one, which passes the character check and gives a group without
  // a folder.
  if (name == nullptr) name = "";
  if (strpbrk(name, " \t\r\n\\/") != nullptr) {
    Error_Show("Group name should not contain whitespace or slash characters.");
    return;
  }
  g_asyncGroup.open = true;
  g_asyncGroup.name = name;
}

// Turns the one filled list into a single request and closes the group. If making the request
// throws for lack of memory, the closing steps are not reached, so the group stays open with its
// entries and can be ended again.
int32_t Buffer_AsyncGroupEnd() {
  if (!g_asyncGroup.open) {
    Error_Show("no matching buffer_group_begin");
    return -1;
  }
  int32_t id;
  const std::string name = g_asyncGroup.name;
  // The mixing checks keep loads and saves from being pending together, so the order of these
  // tests does not choose between them.
  if (g_asyncGroup.pendingLoads != nullptr) {
    id = Buffer_MakeLoadRequest(false, g_asyncGroup.pendingLoads, name.c_str(), true, nullptr, nullptr, true);
  } else if (g_asyncGroup.pendingSaves != nullptr) {
    id = Buffer_MakeLoadRequest(true, g_asyncGroup.pendingSaves, name.c_str(), true, nullptr, nullptr, true);
  } else if (g_asyncGroup.pendingOther != nullptr) {
    id = Buffer_MakeLoadRequest(false, g_asyncGroup.pendingOther, name.c_str(), true, nullptr, nullptr, true);
  } else {
    // The group stays open in this case, so content can still be added before the next end.
    Error_Show("no content in group to save");
    return -1;
  }
  // Also reached when a load group was refused with -1 and the report did not throw: its entries
  // are already gone, so the group closes all the same.
  g_asyncGroup.options.accountIndex = kAccountIndexNone;
  g_asyncGroup.open = false;
  g_asyncGroup.name.clear();
  return id;
}

// Needs no open group: values are stored in the shared state, so they may be set before the group
// begins.
int32_t Buffer_AsyncGroupOption(const char* option, const char* text, double value) {
  AsyncGroupOptions& o = g_asyncGroup.options;
  const std::string name = option != nullptr ? option : "";
  const std::string valueText = text != nullptr ? text : "";
  const auto integer = static_cast<int32_t>(value);
  // Branches that fall through reach the final return of 1; the others return 0 themselves. A new
  // option has to pick one of the two.
  if (name == "subtitle") o.subtitle = valueText;
  else if (name == "ps4_titleid") o.ps4TitleId = valueText;
  else if (name == "ps4_fingerprint") o.ps4Fingerprint = valueText;
  else if (name == "ps5_titleid") o.ps5TitleId = valueText;
  else if (name == "ps5_fingerprint") o.ps5Fingerprint = valueText;
  else if (name == "slottitle") o.slotTitle = valueText;
  else if (name == "showdialog") o.showDialog = value != 0.0;
  else if (name == "temprloc") {
    // Only a folder inside the save or temporary folder widens the write allow list.
    LoadSave_AllowScriptWriteFolder(valueText.c_str());
    return 0;
  } else if (name == "savepadindex") { o.savePadIndex = integer; return 0; }
  else if (name == "saveslotsize") { o.saveSlotSize = integer; return 0; }
  else if (name == "vita_outofspace_msg") { o.vitaOutOfSpaceMessage = integer; return 0; }
  else if (name == "accountindex") { o.accountIndex = integer; return 0; }
  else if (name == "ps_create_backup") { o.psCreateBackup = integer; return 0; }
  else if (name == "ps5_nospace_dialog") { o.ps5NoSpaceDialog = value != 0.0; return 0; }
  else if (name == "ps5_retrysavewhennospace") { o.ps5RetrySaveWhenNoSpace = value != 0.0; return 0; }
  else {
    // An unknown option is only logged and does not stop the script; its result of 0 equals that
    // of the number options.
    g_DebugConsole->Output("unknown option %s passed to F_BUFFER_Async_Group_Option\n", name.c_str());
    return 0;
  }
  return 1;
}

// The references are released while the entries still exist, since the buffer indices are read
// from them. Requests already made are not touched, as their entries have left the lists.
void Buffer_AsyncReset() {
  // Queued loads give back the reference they hold on their buffers.
  for (const AsyncFileEntry* e = g_asyncGroup.pendingLoads; e != nullptr; e = e->next)
    Buffer_ReleaseLoadUse(e->bufferIndex);
  AsyncEntry_FreeList(g_asyncGroup.pendingSaves);
  AsyncEntry_FreeList(g_asyncGroup.pendingLoads);
  AsyncEntry_FreeList(g_asyncGroup.pendingOther);
  // Replaces the list heads that now point at freed entries, and with them closes the group and
  // clears its name and options.
  g_asyncGroup = AsyncGroupState{};
}

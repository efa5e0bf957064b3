// Extension_RunnerInterface: the entries of the runner interface table (see the header).
#include "Files/Extension/Extension_RunnerInterface.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Code/Struct.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Function/Function_Http.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Networking/HttpTransport.h"
#include "Files/Run/GameFolders.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_MessageBox.h"
#include "Files/Script/Script_Table.h"
#include "Files/Sprite/Sprite_LoadImage.h"
#include "Files/Sprite/Sprite_Runtime.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Tables.h"
#include "Files/Support/Support_Base64.h"
#include "Files/Support/Support_FunctionFind.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"

namespace {

// Adapts engine routines to plain function pointers and stores them in the table a native library
// receives. Extension_FillRunnerInterface clears the caller's table, then sets its slots to the
// small adapters above it, to engine routines whose signature already fits, or to two data
// addresses. The adapters mostly report failure through null, false or -1. Buffer copies and
// writes hold the frame lock, while several map and list adapters hold DsLock. An HTTP request
// carries a heap wrapper from its start, through the result adapter, to the cleanup adapter that
// deletes it.
constexpr size_t kExtDebugFormatBytes = 1024;
constexpr uint32_t kExtInfoFlagStartedFromTool = 0x10000;
// Base64 turns 3 input bytes into 4 output characters; Ri_Base64Encode sizes its output check from
// this pair.
constexpr int32_t kExtBase64Group = 3;
constexpr int32_t kExtBase64GroupChars = 4;

// The table hands out this flag's address, so it needs static storage that outlives the call
// filling the table. Nothing here writes it, so libraries read false.
volatile bool g_extLiveConnection = false;

// The frame lock for a scope: buffer contents change under it, and libraries may call the buffer
// entries from their own threads.
struct ExtnFrameLockGuard {
  ExtnFrameLockGuard() { Run_FrameLock().Lock(); }
  ~ExtnFrameLockGuard() { Run_FrameLock().Unlock(); }
  // Copying is deleted because a second guard for the same scope would unlock the frame lock once
  // too often.
  ExtnFrameLockGuard(const ExtnFrameLockGuard&) = delete;
  ExtnFrameLockGuard& operator=(const ExtnFrameLockGuard&) = delete;
};

// The struct entries share this check: a null value or one of another kind gives null, and they
// then do nothing instead of reading the wrong union member.
QnObjectBase* ExtnRunnerStruct(RValue* value) {
  return value != nullptr && RValue_Kind(value) == VALUE_OBJECT ? value->pObj : nullptr;
}

// Calls a registered built-in by name, as scripts call it.
void ExtnRunnerBuiltin(const char* name, int argc, RValue* args, RValue* result) {
  // A name with no entry or no function returns with the result untouched. Callers therefore set
  // it to undefined beforehand, which also lets them tell that nothing ran.
  const BuiltinFunctionEntry* entry = Function_GetEntry(Function_FindBuiltIn(name));
  if (entry == nullptr || entry->function == nullptr) return;
  Function_CallBody(entry->function, *result, nullptr, nullptr, argc, args);
}

// ---- consoles and errors --------------------------------------------------------------------------

void Ri_DebugOutput(const char* format, ...) {
  // Text beyond 1023 characters is cut, since vsnprintf keeps the last byte for the terminator.
  // Ri_ReleaseOutput measures first and has no such limit.
  char text[kExtDebugFormatBytes];
  va_list list;
  va_start(list, format);
  vsnprintf(text, sizeof text, format, list);
  va_end(list);
  // The finished text goes through "%s" so that a percent sign inside it is not taken as a second
  // format.
  g_DebugConsole->Output("%s", text);
}

void Ri_ReleaseOutput(const char* format, ...) {
  va_list list;
  va_start(list, format);
  // Formatting consumes a va_list, so the measuring pass gets its own copy and the original stays
  // unread for the real pass.
  va_list measure;
  va_copy(measure, list);
  const int n = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // vsnprintf returns the length without the terminator, or a negative number on an encoding
  // error, in which case nothing is written. For "abc" n is 3 and 4 bytes are allocated.
  if (n >= 0) {
    // Called from a library's code, which no exception may cross: a refused text is not written.
    auto* text = static_cast<char*>(VL_ALLOC_RAW(static_cast<size_t>(n) + 1));
    if (text != nullptr) {
      vsnprintf(text, static_cast<size_t>(n) + 1, format, list);
      g_ReleaseConsole->Output("%s", text);
      VL_FREE(text);
    }
  }
  va_end(list);
}

void Ri_ErrorShow(const char* format, ...) {
  // A fixed stack buffer: text that does not fit in kErrorShowBytes, terminator included, is cut.
  char text[kErrorShowBytes];
  va_list list;
  va_start(list, format);
  vsnprintf(text, sizeof text, format, list);
  va_end(list);
  Error_ShowText(text);
}

const char* Ri_StrDup(const char* text) { return String_Duplicate(text); }

// ---- arguments and values --------------------------------------------------------------------------

void* Ri_ArgPointer(RValue* args, int index) {
  if (RValue_Kind(&args[index]) == VALUE_PTR) return args[index].ptr;
  // Messages count arguments from 1, so index 0 is reported as argument 1.
  Error_Show("%s argument %d incorrect type (%s) expecting a Pointer", FunctionRecord_GetName(g_CurrentFunction), index + 1,
             RValue_KindName(&args[index]));
  return nullptr;
}

// The result points into the caller's argument array and is not a copy, so it is good only as long
// as that array is.
RValue* Ri_ArgStruct(RValue* args, int index) {
  if (RValue_Kind(&args[index]) == VALUE_OBJECT) return &args[index];
  Error_Show("%s argument %d incorrect type (%s) expecting a struct (object)", FunctionRecord_GetName(g_CurrentFunction),
             index + 1, RValue_KindName(&args[index]));
  return nullptr;
}

double Ri_ValueReal(const RValue* value) {
  // A plain real is read directly; other kinds go through the general conversion.
  return RValue_Kind(value) == VALUE_REAL ? value->val : RValue_ToReal(value);
}
int32_t Ri_ValueHash(const RValue* value) { return static_cast<int32_t>(RValue_ToHash32(value)); }
// The table carries owner as void*, so the cast is unchecked: a non-null owner must really point
// at a QnObjectBase.
void Ri_ArraySet(RValue* array, RValue* value, void* owner, int index) {
  Array_SetElement(array, value, static_cast<QnObjectBase*>(owner), index);
}
bool Ri_ArrayGet(RValue* out, RValue* array, void* owner, int index, bool create, bool write) {
  return Array_GetElement(out, array, static_cast<QnObjectBase*>(owner), index, create, write);
}
int32_t Ri_ValueKind(const RValue* value) { return static_cast<int32_t>(RValue_Kind(value)); }
// Resetting to undefined after the release keeps the caller's value from still pointing at storage
// it no longer holds.
void Ri_ValueFree(RValue* value) {
  RValue_FreeManaged(value);
  RValue_InitUndefined(value);
}

void Ri_SetRealArray(RValue* value, int count, const double* reals) {
  RValue array;
  array.flags = 0;
  array.kind = VALUE_ARRAY;
  array.pRefArray = Array_Create();
  array.pRefArray->ownerStamp = g_ArrayOwnerStamp;
  // A null reals pointer or a count of zero or less skips the loop, leaving the new array with no
  // elements set.
  for (int i = 0; i < count && reals != nullptr; ++i) {
    RValue real;
    RValue_InitReal(&real, reals[i]);
    Array_SetElement(&array, &real, nullptr, i);
  }
  // The old content is released only after the new array is complete, so value must hold an
  // initialised value on entry. The array reference then moves into value by plain copy, which is
  // why the local is not freed.
  RValue_Free(value);
  *value = array;
}

int32_t Ri_ArrayLength(RValue* value) {
  // -1 marks something that is not an array, which keeps it apart from an empty array's length of
  // 0.
  if (value == nullptr || RValue_Kind(value) != VALUE_ARRAY || value->pRefArray == nullptr) return -1;
  return Array_GetLength(value->pRefArray);
}

bool Ri_ScriptCall(int32_t script, void* self, void* other, int argc, RValue* result, RValue* args) {
  return Script_Call(script, static_cast<QnObjectBase*>(self), static_cast<QnObjectBase*>(other), argc, result, args);
}

// ---- HTTP and sprites ---------------------------------------------------------------------------------

// A library's request: its own callbacks and user record, handed the record itself as the request.
struct RiHttpUser {
  // Either callback may be null: Ri_HttpResult and Ri_HttpCleanup test for that before calling.
  QnHttpResultCallback result;
  QnHttpCleanupCallback cleanup;
  // Ri_HttpResult passes this on to the library's result callback. A cleanup callback receives
  // only the request, whose userData is this wrapper.
  void* user;
};

int32_t Ri_HttpResult(HTTP_REQ_CONTEXT* base, void* user, int32_t* map) {
  // The downcast holds because requests reach this callback from the LoadSave starters, which
  // return HttpTransferRecord objects.
  auto* request = static_cast<HttpTransferRecord*>(base);
  auto* own = static_cast<RiHttpUser*>(user);
  // A library reads what arrived from the data buffer, NUL-terminated for text bodies.
  const size_t size = request->body.size();
  // The earlier data block is released first, since the pointer is about to be replaced by a copy
  // of the body. A 5-byte body takes 6 bytes: dataSize becomes 6, counting the terminator, and
  // downloaded 5.
  VL_FREE(request->data);
  request->data = static_cast<uint8_t*>(VL_ALLOC(size + 1));
  if (request->data != nullptr) {
    memcpy(request->data, request->body.data(), size);
    request->data[size] = 0;
  }
  // Refused (and reported): the library sees no body rather than one it cannot read.
  request->dataSize = request->data != nullptr ? static_cast<int32_t>(size + 1) : 0;
  request->downloaded = request->data != nullptr ? static_cast<int32_t>(size) : 0;
  return own->result != nullptr ? own->result(request, own->user, map) : 0;
}

void Ri_HttpCleanup(HTTP_REQ_CONTEXT* request) {
  auto* own = static_cast<RiHttpUser*>(request->userData);
  if (own == nullptr) return;
  // The library's callback runs before the delete because it may still reach the wrapper through
  // userData, as Ri_SpriteCleanup does. Clearing userData afterwards makes a repeated cleanup
  // return early.
  if (own->cleanup != nullptr) own->cleanup(request);
  delete own;
  request->userData = nullptr;
}

// The starters take a result callback but no cleanup, so it is attached to the record they return.
// Without it the RiHttpUser allocated for the request would never be deleted.
void Ri_HttpAdopt(HttpTransferRecord* request) { request->cleanupCallback = Ri_HttpCleanup; }

void Ri_HttpGet(const char* url, QnHttpResultCallback result, QnHttpCleanupCallback cleanup, void* user) {
  Ri_HttpAdopt(LoadSave_HttpGet(url, Ri_HttpResult, new RiHttpUser{result, cleanup, user}, Http_ConnectTimeoutMs()));
}
void Ri_HttpPost(const char* url, const char* body, QnHttpResultCallback result, QnHttpCleanupCallback cleanup,
                 void* user) {
  Ri_HttpAdopt(LoadSave_HttpPost(url, body, Ri_HttpResult, new RiHttpUser{result, cleanup, user},
                                 Http_ConnectTimeoutMs()));
}
void Ri_HttpRequest(const char* url, const char* method, const char* headers, const void* body,
                    QnHttpResultCallback result, QnHttpCleanupCallback cleanup, void* user, int bodyLength) {
  // The table puts bodyLength last, while LoadSave_HttpRequest expects it straight after the body.
  // An explicit length lets the body contain zero bytes.
  Ri_HttpAdopt(LoadSave_HttpRequest(url, method, headers, body, bodyLength, Ri_HttpResult,
                                    new RiHttpUser{result, cleanup, user}, Http_ConnectTimeoutMs(), false));
}
// An image a library fetches into a sprite: it prepares the sprite (38), then starts a request
// through entry 33, 34 or 35 with 36 and 37 as the callbacks and the prepared record as its user.
int32_t Ri_SpriteResult(void* request, void* user, int32_t* map) {
  if (request == nullptr || user == nullptr || map == nullptr) return kAsyncKindImage;
  // Here user is already the prepared sprite record, because Ri_HttpResult unwrapped it from the
  // RiHttpUser before calling.
  return Sprite_FinishExtensionFetch(static_cast<HTTP_REQ_CONTEXT*>(request), *static_cast<SpriteExtensionLoad*>(user),
                                     map);
}
// The request's user is the runner's own wrapper around the library's (see Ri_HttpAdopt).
void Ri_SpriteCleanup(void* request) {
  if (request == nullptr) return;
  // This cast requires a request started through the table's own HTTP entries, since only those
  // store a RiHttpUser in userData.
  auto* own = static_cast<RiHttpUser*>(static_cast<HTTP_REQ_CONTEXT*>(request)->userData);
  if (own == nullptr) return;
  // Only the prepared sprite record is deleted here; the wrapper itself is left to Ri_HttpCleanup,
  // which called this. Clearing user prevents a second delete of the same record.
  delete static_cast<SpriteExtensionLoad*>(own->user);
  own->user = nullptr;
}
// Whoever receives the returned record passes it as the request's user, and Ri_SpriteCleanup
// deletes it when that request is cleaned up.
void* Ri_SpritePrepare(int32_t* sprite, int xOrigin, int yOrigin, int images, int flags) {
  return Sprite_CreateForExtension(sprite, xOrigin, yOrigin, images, flags);
}

// ---- time and locks ---------------------------------------------------------------------------------

void* Ri_MutexCreate(const char*) { return new (std::nothrow) Mutex("extension"); }
void Ri_MutexDestroy(void* mutex) { delete static_cast<Mutex*>(mutex); }
void Ri_MutexLock(void* mutex) {
  // A null handle, which Ri_MutexCreate can return, is skipped: the call returns without any
  // exclusion.
  if (mutex != nullptr) static_cast<Mutex*>(mutex)->Lock();
}
void Ri_MutexUnlock(void* mutex) {
  if (mutex != nullptr) static_cast<Mutex*>(mutex)->Unlock();
}

// ---- maps, lists and buffers ----------------------------------------------------------------------------

bool Ri_MapAddInt64(int32_t map, const char* key, int64_t value) {
  DsLock lock;
  return DsMapAddInt64(map, key, value);
}

bool Ri_BufferGetContent(int32_t index, void** data, int32_t* size) {
  ExtnFrameLockGuard lock;
  IBuffer* buffer = GetBuffer(index);
  // Both outputs are cleared before the first failure return, so a false result leaves null and 0
  // behind. An existing but empty buffer gives the same outputs with true.
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  if (buffer == nullptr) return false;
  if (buffer->used > 0 && buffer->data != nullptr) {
    // The copy is made under the frame lock and holds just the used bytes, so the caller can read
    // it after the lock is gone.
    void* copy = VL_ALLOC_RAW(static_cast<size_t>(buffer->used));
    if (copy == nullptr) return false;  // refused and reported
    memcpy(copy, buffer->data, static_cast<size_t>(buffer->used));
    // A caller that passes no data pointer still learns the size; the copy is freed at once
    // because nobody would own it.
    if (data != nullptr) *data = copy;
    else VL_FREE(copy);
    if (size != nullptr) *size = buffer->used;
  }
  return true;
}

int32_t Ri_BufferWrite(int32_t index, int32_t offset, const void* source, int32_t size, bool grow, bool wrap) {
  ExtnFrameLockGuard lock;
  IBuffer* buffer = GetBuffer(index);
  // -1 tells the caller there is no such buffer; otherwise the copy routine's own result is
  // returned.
  if (buffer == nullptr) return -1;
  return IBuffer_CopyMemory(buffer, static_cast<const uint8_t*>(source), size, 0, size, offset, grow, wrap, false);
}

int32_t Ri_ListCreate() {
  RValue result;
  RValue_InitUndefined(&result);
  ExtnRunnerBuiltin("ds_list_create", 0, nullptr, &result);
  // A result that is still undefined means the built-in produced no list, and that becomes -1.
  const int32_t list = RValue_Kind(&result) == VALUE_UNDEFINED ? -1 : RValue_ToInt32(&result);
  RValue_Free(&result);
  return list;
}

// Runs a data-structure built-in on two or three borrowed arguments; its result is dropped.
void Ri_BuiltinOn(const char* name, const RValue* a, const RValue* b, const RValue* c) {
  RValue args[3];
  // The arguments are copied bit by bit and not freed here, so whatever they refer to stays with
  // the caller and must outlive the call.
  RValue_CopyBits(&args[0], a);
  RValue_CopyBits(&args[1], b);
  // Without a third value the built-in is told of two arguments, yet the spare slot is still set
  // to undefined so that the array holds no garbage.
  if (c != nullptr) RValue_CopyBits(&args[2], c);
  else RValue_InitUndefined(&args[2]);
  RValue result;
  RValue_InitUndefined(&result);
  ExtnRunnerBuiltin(name, c != nullptr ? 3 : 2, args, &result);
  RValue_Free(&result);
}

// Map and list indices reach the built-ins as reals, the way scripts pass them, with the flags
// cleared.
void Ri_Real(RValue* v, double d) {
  RValue_InitReal(v, d);
  v->flags = 0;
}

void Ri_MapAddList(int32_t map, const char* key, int32_t list) {
  RValue m, k, l;
  Ri_Real(&m, map);
  RValue_InitStringCopy(&k, key);
  k.flags = 0;
  Ri_Real(&l, list);
  Ri_BuiltinOn("ds_map_add_list", &m, &k, &l);
  // Only the key owns storage, its copied string; the other two arguments are plain numbers and
  // need no release.
  RValue_Free(&k);
}

void Ri_ListAddMap(int32_t list, int32_t map) {
  DsLock lock;
  CDS_List* l = GetDsList(list);
  if (l == nullptr) return;
  RValue listValue, mapValue, atValue;
  Ri_Real(&listValue, list);
  Ri_Real(&mapValue, map);
  // The size before the add is the index the map will take: with 3 entries it lands at 3, and
  // index 3 is then marked. Read after the add, it would be 4 and miss the entry. The lock spans
  // all three steps so the index stays right.
  Ri_Real(&atValue, l->Size());
  Ri_BuiltinOn("ds_list_add", &listValue, &mapValue, nullptr);
  Ri_BuiltinOn("ds_list_mark_as_map", &listValue, &atValue, nullptr);
}

void Ri_MapClear(int32_t map) {
  DsLock lock;
  if (CDS_Map* m = GetDsMap(map)) m->Clear();
}

void Ri_ListClear(int32_t list) {
  DsLock lock;
  RValue listValue, none;
  Ri_Real(&listValue, list);
  // Ri_BuiltinOn copies at least two arguments, so an undefined one fills the place that clearing
  // does not need.
  RValue_InitUndefined(&none);
  Ri_BuiltinOn("ds_list_clear", &listValue, &none, nullptr);
}

void Ri_ListAddInt64(int32_t list, int64_t value) {
  RValue listValue, v;
  Ri_Real(&listValue, list);
  // The number stays a 64-bit integer because a double is exact only up to 2^53: 9007199254740993
  // would turn into 9007199254740992.
  RValue_InitInt64(&v, value);
  v.flags = 0;
  Ri_BuiltinOn("ds_list_add", &listValue, &v, nullptr);
}

bool Ri_MapAddBool(int32_t map, const char* key, int value) {
  if (key == nullptr) return false;
  DsLock lock;
  CDS_Map* m = GetDsMap(map);
  if (m == nullptr) return false;
  // The bool keeps the argument's low byte as its number, as a library's C bool arrives.
  RValue k;
  RValue_InitStringCopy(&k, key);
  k.flags = 0;
  RValue v;
  // Only the low byte counts, so 256 is stored as 0 and 257 as 1.
  RValue_InitBool(&v, static_cast<uint8_t>(value & 0xFF));
  v.flags = 0;
  const bool added = m->Add(&k, &v);
  // The temporary key string is released whether or not the map accepted the entry.
  RValue_Free(&k);
  return added;
}

void Ri_MapAddValue(int32_t map, const char* key, RValue* value) {
  if (key == nullptr) return;
  DsLock lock;
  if (GetDsMap(map) == nullptr) return;
  DsMapAddValue(map, key, value);
}

void Ri_MapDestroy(int32_t map) {
  DsLock lock;
  DestroyDsMap(map, false);
}

// ---- files ------------------------------------------------------------------------------------------------

bool Ri_BundleExists(const char* name) { return LoadSave_FileExists(name); }
// Success needs both a zero return and a non-empty path, and out is read only once the call has
// succeeded. Ri_SavePath relies on the return value alone.
bool Ri_BundlePath(char* out, int size, const char* name) { return LoadSave_BundlePath(out, size, name) == 0 && out[0] != '\0'; }
bool Ri_SaveExists(const char* name) { return LoadSave_SaveFileExists(name); }
bool Ri_SavePath(char* out, int size, const char* name) { return LoadSave_SavePath(out, size, name) == 0; }

bool Ri_Base64Encode(const void* input, size_t length, char* output, size_t outputSize) {
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 = 2 groups, or 8 characters.
  const size_t groups = (length + kExtBase64Group - 1) / kExtBase64Group;
  // One spare group is required beyond the encoded text, which leaves room for the terminator: 2
  // groups need 12 bytes, and 11 are refused. The first test matters because a size below 4 would
  // make the unsigned subtraction wrap to a huge number. Dividing the output size also avoids
  // multiplying groups.
  if (outputSize < kExtBase64GroupChars || outputSize / kExtBase64GroupChars - 1 < groups) return false;
  Base64Encode(static_cast<const uint8_t*>(input), length, output, outputSize);
  return true;
}

void Ri_AllowFolder(FileAllowList list, const char* path) {
  // Looking first keeps repeated calls from adding the same folder again; a null path is ignored.
  if (path != nullptr && !LoadSave_AllowListHasFolder(list, path)) LoadSave_AllowListAdd(list, path, true);
}
void Ri_AllowFile(FileAllowList list, const char* path) {
  if (path != nullptr && !LoadSave_AllowListMatches(list, path)) LoadSave_AllowListAdd(list, path, false);
}
void Ri_AllowBundleFolder(const char* path) { Ri_AllowFolder(kFileAllowRead, path); }
void Ri_AllowBundleFile(const char* path) { Ri_AllowFile(kFileAllowRead, path); }
void Ri_AllowSaveFolder(const char* path) { Ri_AllowFolder(kFileAllowWrite, path); }
void Ri_AllowSaveFile(const char* path) { Ri_AllowFile(kFileAllowWrite, path); }
bool Ri_BundleAllowsFolder(const char* path) { return LoadSave_AllowListHasFolder(kFileAllowRead, path); }
bool Ri_SaveAllows(const char* path) { return LoadSave_AllowListMatches(kFileAllowWrite, path); }
// Unlike Ri_AllowFolder and Ri_AllowFile, this adds without looking for an existing entry first.
void Ri_BundleAllow(const char* path, bool isFolder) { LoadSave_AllowListAdd(kFileAllowRead, path, isFolder); }
bool Ri_FolderExists(const char* path) {
  // With an error_code the query answers false for a path it cannot inspect instead of throwing a
  // filesystem error into the library.
  std::error_code ec;
  return path != nullptr && std::filesystem::is_directory(path, ec);
}

// This and the next two accessors expose the live buffer without taking the frame lock.
// Ri_BufferGetContent is the one that returns an independent copy.
void* Ri_BufferObject(int32_t index) { return GetBuffer(index); }
int32_t Ri_BufferPosition(void* buffer) { return buffer != nullptr ? static_cast<IBuffer*>(buffer)->position : 0; }
unsigned char* Ri_BufferData(void* buffer) { return buffer != nullptr ? static_cast<IBuffer*>(buffer)->data : nullptr; }
const char* Ri_SavePrefix() { return GetSavePrePend().c_str(); }

// ---- structs ----------------------------------------------------------------------------------------------

void Ri_StructCreate(RValue* value) {
  QnObjectBase* object = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Struct_InitPlain(object);
  // The old content is released once the new struct is ready, so value must be initialised before
  // the call.
  RValue_Free(value);
  RValue_InitObject(value, object);
  value->flags = 0;
}
void Ri_StructAddBool(RValue* s, const char* name, bool value) {
  if (QnObjectBase* o = ExtnRunnerStruct(s)) o->AddBoolByName(name, value, 0);
}
void Ri_StructAddReal(RValue* s, const char* name, double value) {
  if (QnObjectBase* o = ExtnRunnerStruct(s)) o->AddRealByName(name, value, 0);
}
void Ri_StructAddInt(RValue* s, const char* name, int value) {
  if (QnObjectBase* o = ExtnRunnerStruct(s)) o->AddIntByName(name, value, 0);
}
void Ri_StructAddInt64(RValue* s, const char* name, int64_t value) {
  if (QnObjectBase* o = ExtnRunnerStruct(s)) o->AddInt64ByName(name, value, 0);
}
void Ri_StructAddValue(RValue* s, const char* name, RValue* value) {
  if (QnObjectBase* o = ExtnRunnerStruct(s)) o->AddRValueByName(name, value, 0);
}
void Ri_StructAddString(RValue* s, const char* name, const char* value) {
  if (QnObjectBase* o = ExtnRunnerStruct(s)) o->AddStringByName(name, value, 0);
}
RValue* Ri_StructMember(RValue* s, const char* name) {
  QnObjectBase* o = ExtnRunnerStruct(s);
  return o != nullptr ? QnObjectBase_FindMemberByName(o, name) : nullptr;
}

// On entry *count is the room in names, on return the number written, while the result is the
// total. With 5 members and *count at 3, three names are written, *count stays 3 and 5 is
// returned. A null count or null names writes nothing, so a library can ask for the total first
// and then size its array.
int32_t Ri_StructMemberNames(RValue* s, const char** names, int* count) {
  const int capacity = count != nullptr ? *count : 0;
  QnObjectBase* o = ExtnRunnerStruct(s);
  if (o == nullptr || o->members == nullptr) {
    if (count != nullptr) *count = 0;
    return 0;
  }
  int written = 0;
  // The member table has gaps, marked by a hash of 0, so the scan covers its capacity and not its
  // member count. Names come out in table order.
  for (int32_t i = 0; i < o->members->capacity; ++i) {
    const MemberMap::Entry& e = o->members->entries[i];
    if (e.hash == 0 || written >= capacity || names == nullptr) continue;
    names[written++] = Variable_GetName(0, static_cast<int32_t>(e.key));
  }
  if (count != nullptr) *count = written;
  return o->members->count;
}

bool Ri_StartedFromTool() { return (g_GameHeader.infoFlags & kExtInfoFlagStartedFromTool) != 0; }

}  // namespace

// Reading advances the caller's va_list, so after this call the caller may only end it. A count of
// zero or less gives an empty map.
int32_t Extension_CreateDsMapV(int32_t count, va_list list) {
  const int32_t map = CreateDsMap();
  for (int32_t i = 0; i < count; ++i) {
    const char* key = va_arg(list, const char*);
    // Callers must pass a real double here, such as 0.0 and not 0, because variadic arguments are
    // not converted to the type read.
    const double real = va_arg(list, double);
    const char* text = va_arg(list, const char*);
    // The skip comes after all three reads; skipping earlier would leave the list out of step and
    // misread the following triples.
    if (key == nullptr) continue;
    if (text != nullptr) DsMapAddString(map, key, text);
    else DsMapAddDouble(map, key, real);
  }
  return map;
}

int32_t Extension_CreateDsMap(int32_t count, ...) {
  va_list list;
  va_start(list, count);
  const int32_t map = Extension_CreateDsMapV(count, list);
  va_end(list);
  return map;
}

// Zeroing the table first leaves null, not garbage, in any slot not assigned below. Slots are set
// by name, so the order of these lines is free, but the field order in the struct is what
// libraries depend on. The pointers remain usable after the caller's table is gone, so a library
// can keep a copy.
void Extension_FillRunnerInterface(QnRunnerInterface* t) {
  *t = QnRunnerInterface{};
  t->debugConsoleOutput = Ri_DebugOutput;
  t->releaseConsoleOutput = Ri_ReleaseOutput;
  t->showMessage = ShowErrorMessageBox;
  t->errorShow = Ri_ErrorShow;
  t->alloc = Code_Alloc;
  t->realloc = Code_Realloc;
  t->free = Code_Free;
  t->stringDuplicate = Ri_StrDup;
  t->argBool = QnGetBool;
  t->argFloat = QnGetFloat;
  t->argReal = QnGetReal;
  t->argInt32 = QnGetInt32;
  t->argUint32 = QnGetUint32;
  t->argInt64 = QnGetInt64;
  t->argPointer = Ri_ArgPointer;
  t->argPointerOrInt = QnGetPtrOrInt;
  t->argString = QnGetString;
  t->valueBool = RValue_ToBool;
  t->valueReal = Ri_ValueReal;
  t->valuePointer = RValue_ToPtr;
  t->valueInt64 = RValue_ToInt64;
  t->valueInt32 = RValue_ToInt32;
  t->valueHash = Ri_ValueHash;
  t->arraySetElement = Ri_ArraySet;
  t->arrayGetElement = Ri_ArrayGet;
  // A lambda without captures converts to a plain function pointer, which is what the slot holds.
  t->valueCopy = [](RValue* dst, const RValue* src) { RValue_Assign(dst, src); };
  t->valueKind = Ri_ValueKind;
  t->valueFree = Ri_ValueFree;
  t->valueSetString = RValue_SetStringCopy;
  t->valueSetRealArray = Ri_SetRealArray;
  t->scriptFind = Script_FindByPrefixedName;
  t->scriptCall = Ri_ScriptCall;
  t->functionFind = Function_Find;
  t->httpGet = Ri_HttpGet;
  t->httpPost = Ri_HttpPost;
  t->httpRequest = Ri_HttpRequest;
  // These three slots work together with the HTTP entries: prepare makes the record, result fills
  // the sprite and cleanup deletes the record.
  t->spriteAddResult = Ri_SpriteResult;
  t->spriteAddCleanup = Ri_SpriteCleanup;
  t->spriteAddPrepare = Ri_SpritePrepare;
  t->timeMicroseconds = Timing_Time;
  t->sleepMicroseconds = Timing_Sleep;
  t->mutexCreate = Ri_MutexCreate;
  t->mutexDestroy = Ri_MutexDestroy;
  t->mutexLock = Ri_MutexLock;
  t->mutexUnlock = Ri_MutexUnlock;
  t->asyncPostMap = AsyncEvent_Post;
  t->asyncPostMapBuffer = AsyncEvent_PostWithBuffer;
  t->mapCreate = Extension_CreateDsMap;
  t->mapAddReal = DsMapAddDoubleUnchecked;
  t->mapAddString = DsMapAddString;
  t->mapAddInt64 = Ri_MapAddInt64;
  t->bufferGetContent = Ri_BufferGetContent;
  t->bufferWriteContent = Ri_BufferWrite;
  t->bufferCreate = CreateBuffer;
  t->liveConnection = &g_extLiveConnection;
  // This is the address of the engine's own counter, not a copy, so a change made through it is
  // seen by the engine too.
  t->nextRequestId = &AsyncRequest_NextId;
  t->listCreate = Ri_ListCreate;
  t->mapAddList = Ri_MapAddList;
  t->listAddMap = Ri_ListAddMap;
  t->mapClear = Ri_MapClear;
  t->listClear = Ri_ListClear;
  t->bundleFileExists = Ri_BundleExists;
  t->bundlePath = Ri_BundlePath;
  t->saveFileExists = Ri_SaveExists;
  t->savePath = Ri_SavePath;
  t->base64Encode = Ri_Base64Encode;
  t->listAddInt64 = Ri_ListAddInt64;
  t->allowBundleFolder = Ri_AllowBundleFolder;
  t->allowBundleFile = Ri_AllowBundleFile;
  t->allowSaveFolder = Ri_AllowSaveFolder;
  t->allowSaveFile = Ri_AllowSaveFile;
  t->valueKindName = RValue_KindName;
  t->mapAddBool = Ri_MapAddBool;
  t->mapAddValue = Ri_MapAddValue;
  t->mapDestroy = Ri_MapDestroy;
  t->structCreate = Ri_StructCreate;
  t->structAddBool = Ri_StructAddBool;
  t->structAddReal = Ri_StructAddReal;
  t->structAddInt = Ri_StructAddInt;
  t->structAddValue = Ri_StructAddValue;
  t->structAddString = Ri_StructAddString;
  t->bundleAllowsFolder = Ri_BundleAllowsFolder;
  t->saveAllows = Ri_SaveAllows;
  t->bundleAllow = Ri_BundleAllow;
  t->folderExists = Ri_FolderExists;
  t->bufferObject = Ri_BufferObject;
  t->bufferPosition = Ri_BufferPosition;
  t->bufferData = Ri_BufferData;
  t->savePrefix = Ri_SavePrefix;
  // The same adapter also serves structAddInt, as int and int32_t are the same type here.
  t->structAddInt32 = Ri_StructAddInt;
  t->structAddInt64 = Ri_StructAddInt64;
  t->structMember = Ri_StructMember;
  t->structMemberNames = Ri_StructMemberNames;
  t->argStruct = Ri_ArgStruct;
  t->optionValue = Extension_GetOptionValueByName;
  t->optionText = Extension_GetOptionText;
  t->optionReal = Extension_GetOptionReal;
  t->startedFromTool = Ri_StartedFromTool;
  t->arrayLength = Ri_ArrayLength;
  t->packageVersion = Extension_GetVersionText;
}

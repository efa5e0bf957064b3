// Extension_Class: extension package records, the "EXTN" chunk and the package queries (see the
// header).
#include "Files/Extension/Extension_Class.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/Struct.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Run/ChunkDispatch.h"
#include "Files/Support/Support_Base64.h"
#include "Platform/MemoryManager.h"
#include "Platform/Random.h"

// Turns the offset-linked records of the chunk into a tree of owned objects and answers lookups on
// that tree. Extension_CheckEXTN walks packages, files, functions and options testing ranges;
// Extension_LoadEXTN then walks the same path copying values without tests, so a change to the
// layout has to be made in both walks. Queries find a record by index or name and write into the
// caller's RValue, with undefined standing for nothing found. Loader and queries share
// g_ExtensionStore, and a reload destroys the records that earlier pointers refer to.
ExtensionStore g_ExtensionStore;

namespace {

constexpr int32_t kExtTempTagRange = 999;
// These sizes cover the fixed part of a record, made of 4-byte fields: a package has six, 24
// bytes. Function offsets follow directly after a file record and argument types directly after a
// function record, so the sizes are also the start of those trailing lists.
constexpr uint32_t kExtPackageRecordBytes = 24;
constexpr uint32_t kExtFileRecordBytes = 20;
constexpr uint32_t kExtFunctionRecordBytes = 24;
constexpr uint32_t kExtOptionRecordBytes = 12;

// ---- texts ------------------------------------------------------------------------------------

void ExtnExtSetText(char** slot, const char* text) {
  // The old text is freed before the new one is copied, so the argument must not point into the
  // slot's own text.
  VL_FREE(*slot);
  *slot = text != nullptr ? String_Duplicate(text) : nullptr;
}

// Two nulls do not count as equal, so a record without a name cannot be found, not even by a null
// query.
bool ExtnExtEqual(const char* a, const char* b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }

// Resizes an owning array: children past the new count are deleted, new slots get defaults.
template <typename T>
void ExtnExtResize(std::vector<std::unique_ptr<T>>* list, int32_t count) {
  if (count < 0) count = 0;
  list->resize(static_cast<size_t>(count));
  // Slots that survive the resize keep their contents. After this loop no slot is null, which is
  // why the searches and loaders dereference files, functions and options without a test.
  for (auto& slot : *list) {
    if (slot == nullptr) slot = std::make_unique<T>();
  }
}

// ---- the chunk --------------------------------------------------------------------------------

// A text the chunk names: the reference is an absolute offset, 0 for none.
const char* ExtnChunkText(const uint8_t* image, const uint8_t* field) {
  // The result points into the image itself; the record setters make the private copy.
  const uint32_t at = GameFile_U32(field);
  return at == 0 ? nullptr : reinterpret_cast<const char*>(image + at);
}

// Returns false in every case, so that a checker can record the reason and refuse in one
// statement.
bool ExtnChunkFail(std::string* why, const char* what, uint64_t at) {
  char text[160];
  snprintf(text, sizeof text, "Error attempting to load wad file: chunk EXTN: %s at offset %llu is out of range\n", what,
           static_cast<unsigned long long>(at));
  *why = text;
  return false;
}

bool ExtnChunkTextOk(const GameFileView& file, const uint8_t* field) {
  const uint32_t at = GameFile_U32(field);
  return at == 0 || file.IsTerminatedText(at);
}

// A counted list at `at` (0: empty) whose count and offsets lie in the image.
bool ExtnChunkListOk(const GameFileView& file, uint32_t at, uint32_t* count) {
  *count = 0;
  // The count is already 0 here, so an absent list passes and the caller's loop does not run.
  if (at == 0) return true;
  if (!file.Holds(at, 4)) return false;
  *count = GameFile_U32(file.image + at);
  // The offset is widened before 4 is added, so one close to the 32-bit limit cannot wrap round to
  // a small, valid-looking value.
  return file.HoldsList(static_cast<uint64_t>(at) + 4, *count, 4);
}

bool ExtnCheckFunction(const GameFileView& file, uint32_t at, std::string* why) {
  if (!file.Holds(at, kExtFunctionRecordBytes)) return ExtnChunkFail(why, "function record", at);
  const uint8_t* r = file.image + at;
  if (!ExtnChunkTextOk(file, r) || !ExtnChunkTextOk(file, r + 16)) return ExtnChunkFail(why, "function name", at);
  // The comparison is signed and has no lower limit: 0xFFFFFFFF reads as -1 and passes.
  // Extension_FindFunctionId passes over such negative ids later.
  if (GameFile_I32(r + 4) > kExtensionMaxId) return ExtnChunkFail(why, "function id above 1048575", at);
  // The whole type list has to fit in the image, even the entries past the sixteenth that
  // ExtnLoadFunction does not store.
  if (!file.HoldsList(static_cast<uint64_t>(at) + kExtFunctionRecordBytes, GameFile_U32(r + 20), 4))
    return ExtnChunkFail(why, "argument types", at);
  return true;
}

bool ExtnCheckFile(const GameFileView& file, uint32_t at, std::string* why) {
  if (!file.Holds(at, kExtFileRecordBytes)) return ExtnChunkFail(why, "file record", at);
  const uint8_t* r = file.image + at;
  if (!ExtnChunkTextOk(file, r) || !ExtnChunkTextOk(file, r + 4) || !ExtnChunkTextOk(file, r + 8)) return ExtnChunkFail(why, "file text", at);
  const uint32_t count = GameFile_U32(r + 16);
  if (!file.HoldsList(static_cast<uint64_t>(at) + kExtFileRecordBytes, count, 4)) return ExtnChunkFail(why, "function list", at);
  // The list was tested just above, so its entries can be read directly. An offset of 0 is
  // accepted and becomes a default function record on loading.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = GameFile_U32(r + kExtFileRecordBytes + 4 * static_cast<uint64_t>(i));
    if (f != 0 && !ExtnCheckFunction(file, f, why)) return false;
  }
  return true;
}

bool ExtnCheckPackage(const GameFileView& file, uint32_t at, std::string* why) {
  if (!file.Holds(at, kExtPackageRecordBytes)) return ExtnChunkFail(why, "package record", at);
  const uint8_t* r = file.image + at;
  // The four texts lie at offsets 0, 4, 8 and 12: tag, name, version and fourth, in the order
  // ExtnLoadPackage reads them.
  for (int i = 0; i < 4; ++i) {
    if (!ExtnChunkTextOk(file, r + 4 * i)) return ExtnChunkFail(why, "package text", at);
  }
  uint32_t count = 0;
  const uint32_t files = GameFile_U32(r + 16);
  if (!ExtnChunkListOk(file, files, &count)) return ExtnChunkFail(why, "file list", files);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = GameFile_U32(file.image + files + 4 + 4 * static_cast<uint64_t>(i));
    if (f != 0 && !ExtnCheckFile(file, f, why)) return false;
  }
  const uint32_t options = GameFile_U32(r + 20);
  // Overwrites the count of the file list, so this has to come after the file loop has finished.
  if (!ExtnChunkListOk(file, options, &count)) return ExtnChunkFail(why, "option list", options);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t o = GameFile_U32(file.image + options + 4 + 4 * static_cast<uint64_t>(i));
    if (o == 0) continue;
    if (!file.Holds(o, kExtOptionRecordBytes)) return ExtnChunkFail(why, "option record", o);
    if (!ExtnChunkTextOk(file, file.image + o) || !ExtnChunkTextOk(file, file.image + o + 4)) return ExtnChunkFail(why, "option text", o);
  }
  return true;
}

void ExtnLoadFunction(CExtensionFunction* f, const uint8_t* image, uint32_t at) {
  const uint8_t* r = image + at;
  f->SetName(ExtnChunkText(image, r));
  f->id = GameFile_I32(r + 4);
  f->kind = GameFile_I32(r + 8);
  f->returnType = GameFile_I32(r + 12);
  f->SetExternalName(ExtnChunkText(image, r + 16));
  const uint32_t count = GameFile_U32(r + 20);
  // Keeps the full count although at most 16 types are stored. With a count of 20, argCount is 20,
  // slots 0 to 15 come from the chunk, and GetArgType answers real for 16 to 19.
  f->argCount = static_cast<int32_t>(count);
  for (uint32_t i = 0; i < count && i < static_cast<uint32_t>(kExtensionMaxArgTypes); ++i)
    f->SetArgType(static_cast<int32_t>(i), GameFile_I32(r + kExtFunctionRecordBytes + 4 * i));
}

void ExtnLoadFile(CExtensionFile* file, const uint8_t* image, uint32_t at) {
  const uint8_t* r = image + at;
  file->SetFileName(ExtnChunkText(image, r));
  // In the record the final function comes before the init function, the reverse of the members'
  // order in the class.
  file->SetFinalFunction(ExtnChunkText(image, r + 4));
  file->SetInitFunction(ExtnChunkText(image, r + 8));
  file->kind = GameFile_I32(r + 12);
  const uint32_t count = GameFile_U32(r + 16);
  // Creates default records up front, so an entry with offset 0 still occupies its place, with id
  // -1 and no names, and later functions keep their index.
  file->ResizeFunctions(static_cast<int32_t>(count));
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = GameFile_U32(r + kExtFileRecordBytes + 4 * static_cast<uint64_t>(i));
    if (f != 0) ExtnLoadFunction(file->functions[i].get(), image, f);
  }
}

void ExtnLoadPackage(CExtensionPackage* p, const uint8_t* image, uint32_t at) {
  const uint8_t* r = image + at;
  // Replaces the temporary tag from the constructor, with null when the chunk gives no tag.
  p->SetTag(ExtnChunkText(image, r));
  p->SetName(ExtnChunkText(image, r + 4));
  p->SetVersion(ExtnChunkText(image, r + 8));
  p->SetFourth(ExtnChunkText(image, r + 12));
  const uint32_t files = GameFile_U32(r + 16);
  // A list offset of 0 must not be followed, as it would read the start of the image as a count.
  // For a list at 100 the count is at 100 and the entries are at 104, 108, 112 and so on.
  const uint32_t fileCount = files == 0 ? 0 : GameFile_U32(image + files);
  p->ResizeFiles(static_cast<int32_t>(fileCount));
  for (uint32_t i = 0; i < fileCount; ++i) {
    const uint32_t f = GameFile_U32(image + files + 4 + 4 * static_cast<uint64_t>(i));
    if (f != 0) ExtnLoadFile(p->files[i].get(), image, f);
  }
  const uint32_t options = GameFile_U32(r + 20);
  const uint32_t optionCount = options == 0 ? 0 : GameFile_U32(image + options);
  p->ResizeOptions(static_cast<int32_t>(optionCount));
  for (uint32_t i = 0; i < optionCount; ++i) {
    const uint32_t o = GameFile_U32(image + options + 4 + 4 * static_cast<uint64_t>(i));
    // Leaves a default option in the slot: it has no name, so FindOption passes over it, but it
    // still adds to the option count.
    if (o == 0) continue;
    CExtensionOption* option = p->options[i].get();
    option->SetName(ExtnChunkText(image, image + o));
    option->SetValue(ExtnChunkText(image, image + o + 4));
    option->kind = GameFile_I32(image + o + 8);
  }
}

void Extension_ReadChunk(uint8_t* payload, uint32_t size, uint8_t* image) {
  // The store has to be filled before the library pass, whose per-id tables are sized by the
  // function ids.
  Extension_LoadEXTN(payload, size, image);
  Extension_LoadLibraries();
}

// ---- queries ------------------------------------------------------------------------------------

// Per-routine scratch values that keep the texts handed to libraries alive until the next call.
RValue g_extOptionText = {};
// Kept apart from the option text, so asking for a version leaves the last option text valid, and
// the reverse.
RValue g_extVersionText = {};

const char* ExtnExtKeepText(RValue* keep, RValue* value) {
  // This ends the life of the text returned by the previous call that used the same slot.
  RValue_Free(keep);
  *keep = *value;
  // The plain copy above moved ownership into the slot; clearing the source keeps two values from
  // owning one string.
  RValue_InitUndefined(value);
  return QnGetString(keep, 0);
}

}  // namespace

// ---- records ------------------------------------------------------------------------------------

CExtensionFunction::CExtensionFunction() {
  // Slots that the chunk does not fill therefore read as real, the same answer GetArgType gives
  // for a slot out of range.
  for (int32_t& type : argTypes) type = kExtensionTypeReal;
}
CExtensionFunction::~CExtensionFunction() {
  VL_FREE(name);
  VL_FREE(externalName);
}
void CExtensionFunction::SetName(const char* text) { ExtnExtSetText(&name, text); }
void CExtensionFunction::SetExternalName(const char* text) { ExtnExtSetText(&externalName, text); }
int32_t CExtensionFunction::GetArgType(int32_t slot) const {
  return slot >= 0 && slot < kExtensionMaxArgTypes ? argTypes[slot] : kExtensionTypeReal;
}
void CExtensionFunction::SetArgType(int32_t slot, int32_t type) {
  if (slot >= 0 && slot < kExtensionMaxArgTypes) argTypes[slot] = type;
}

// Only the texts need freeing by hand; the function records go with their vector.
CExtensionFile::~CExtensionFile() {
  VL_FREE(fileName);
  VL_FREE(initFunction);
  VL_FREE(finalFunction);
}
void CExtensionFile::SetFileName(const char* text) { ExtnExtSetText(&fileName, text); }
void CExtensionFile::SetInitFunction(const char* text) { ExtnExtSetText(&initFunction, text); }
void CExtensionFile::SetFinalFunction(const char* text) { ExtnExtSetText(&finalFunction, text); }
void CExtensionFile::ResizeFunctions(int32_t count) { ExtnExtResize(&functions, count); }

CExtensionOption::~CExtensionOption() {
  VL_FREE(name);
  VL_FREE(value);
}
void CExtensionOption::SetName(const char* text) { ExtnExtSetText(&name, text); }
void CExtensionOption::SetValue(const char* text) { ExtnExtSetText(&value, text); }

void CExtensionOption::Decode(RValue* out) const {
  const size_t length = value != nullptr ? strlen(value) : 0;
  // Four Base64 characters carry three bytes, so 8 characters give at most 6 and the buffer is 10.
  // The decoder is given a limit of 9, one byte less than the buffer.
  const size_t bytes = (3 * length) / 4 + 4;
  auto* decoded = MemoryManager_Required(static_cast<uint8_t*>(VL_ALLOC(bytes)));
  // Freed on every way out: a refused text copy below keeps nothing.
  struct Decoded {
    uint8_t* bytes;
    ~Decoded() { VL_FREE(bytes); }
  } held{decoded};
  if (value != nullptr) Base64Decode(value, decoded, bytes - 1, false);
  const char* text = reinterpret_cast<const char*>(decoded);
  // Releases what the caller's value held before, so it has to be initialised before the call, if
  // only to undefined.
  RValue_Free(out);
  switch (kind) {
    case kExtensionOptionBool:
      // The match is exact: "true" and "1" both give false.
      RValue_InitBool(out, strcmp(text, "True") == 0);
      break;
    case kExtensionOptionReal:
      // Takes the leading number and ignores the rest, so "12abc" gives 12 and a text without a
      // number gives 0.
      RValue_InitReal(out, strtod(text, nullptr));
      break;
    case kExtensionOptionString:
      RValue_InitStringCopy(out, text);
      break;
    default:
      RValue_InitUndefined(out);
      break;
  }
}

// Reset frees the old texts first, so it relies on the null initialisers of the members having run
// before this body.
CExtensionPackage::CExtensionPackage() { Reset(); }
CExtensionPackage::~CExtensionPackage() {
  VL_FREE(name);
  VL_FREE(version);
  VL_FREE(tag);
  VL_FREE(fourth);
}

void CExtensionPackage::Reset() {
  ExtnExtSetText(&name, nullptr);
  ExtnExtSetText(&version, nullptr);
  ExtnExtSetText(&fourth, nullptr);
  files.clear();
  options.clear();
  char temp[32];
  // A fresh package thus has a tag that differs from the engine's, so IsEngineOwned is false until
  // SetTag says otherwise.
  snprintf(temp, sizeof temp, "temp%u", Random_Int(kExtTempTagRange));
  ExtnExtSetText(&tag, temp);
}

void CExtensionPackage::SetName(const char* text) { ExtnExtSetText(&name, text); }
void CExtensionPackage::SetVersion(const char* text) { ExtnExtSetText(&version, text); }
void CExtensionPackage::SetTag(const char* text) { ExtnExtSetText(&tag, text); }
void CExtensionPackage::SetFourth(const char* text) { ExtnExtSetText(&fourth, text); }
void CExtensionPackage::ResizeFiles(int32_t count) { ExtnExtResize(&files, count); }
void CExtensionPackage::ResizeOptions(int32_t count) { ExtnExtResize(&options, count); }
bool CExtensionPackage::IsEngineOwned() const { return ExtnExtEqual(tag, kExtensionEngineTag); }

CExtensionFunction* CExtensionPackage::FindFunction(const char* text) const {
  if (text == nullptr) return nullptr;
  for (const auto& file : files) {
    for (const auto& f : file->functions) {
      // Position decides before the kind of name does: an earlier function that matches by name
      // wins over a later one that matches by external name.
      if (ExtnExtEqual(f->externalName, text) || ExtnExtEqual(f->name, text)) return f.get();
    }
  }
  return nullptr;
}

CExtensionFunction* CExtensionPackage::FindFunctionById(int32_t id) const {
  for (const auto& file : files) {
    for (const auto& f : file->functions) {
      // Plain equality without a range test, so asking for -1 finds a default record if there is
      // one.
      if (f->id == id) return f.get();
    }
  }
  return nullptr;
}

CExtensionOption* CExtensionPackage::FindOption(const char* text) const {
  for (const auto& option : options) {
    // With duplicate names the first option wins, the same choice Extension_GetOptions makes.
    if (ExtnExtEqual(option->name, text)) return option.get();
  }
  return nullptr;
}

// ---- the store ----------------------------------------------------------------------------------

bool Extension_CheckEXTN(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  if (chunk.size == 0) return true;
  // Besides making the count readable, this keeps the subtraction two lines below from wrapping
  // under zero.
  if (chunk.size < 4) return ExtnChunkFail(why, "package count", chunk.offset);
  const uint32_t count = GameFile_U32(file.image + chunk.offset);
  // Dividing the size avoids the overflow that multiplying an arbitrary count by 4 could cause. A
  // chunk of 12 bytes has room for 2 offsets, so a count of 3 is refused.
  if (count > (chunk.size - 4) / 4) return ExtnChunkFail(why, "package list", chunk.offset);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(file.image + chunk.offset + 4 + 4 * static_cast<uint64_t>(i));
    if (at != 0 && !ExtnCheckPackage(file, at, why)) return false;
  }
  return true;
}

void Extension_LoadEXTN(uint8_t* payload, uint32_t size, uint8_t* image) {
  // Comes before the size test, so that an empty chunk also drops the packages of an earlier game
  // file.
  Extension_ResetStore();
  if (size < 4) return;
  const uint32_t count = GameFile_U32(payload);
  g_ExtensionStore.packages.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(payload + 4 + 4 * static_cast<uint64_t>(i));
    // The slot stays null and the later packages keep their chunk index. This differs from files,
    // functions and options, where offset 0 leaves a default record.
    if (at == 0) continue;
    g_ExtensionStore.packages[i] = std::make_unique<CExtensionPackage>();
    ExtnLoadPackage(g_ExtensionStore.packages[i].get(), image, at);
  }
}

// Destroys the whole record tree, so package, function and option pointers taken from the store
// are dangling afterwards.
void Extension_ResetStore() { g_ExtensionStore.packages.clear(); }

int32_t Extension_PackageCount() { return static_cast<int32_t>(g_ExtensionStore.packages.size()); }

CExtensionPackage* Extension_GetPackage(int32_t index) {
  // A bad index and an empty slot both end in null, so callers need a single test.
  if (index < 0 || index >= Extension_PackageCount()) return nullptr;
  return g_ExtensionStore.packages[static_cast<size_t>(index)].get();
}

int32_t Extension_FindPackage(const char* name) {
  for (int32_t i = 0; i < Extension_PackageCount(); ++i) {
    const CExtensionPackage* p = g_ExtensionStore.packages[static_cast<size_t>(i)].get();
    if (p != nullptr && ExtnExtEqual(p->name, name)) return i;
  }
  // Extension_GetPackage turns -1 into null, which lets callers pass this result on unchecked and
  // get undefined for an unknown package.
  return -1;
}

void Extension_GetVersion(int32_t package, RValue* out) {
  const CExtensionPackage* p = Extension_GetPackage(package);
  if (p == nullptr) return RValue_SetUndefined(out);
  RValue_SetStringCopy(out, p->version);
}

void Extension_GetOptionCount(int32_t package, RValue* out) {
  const CExtensionPackage* p = Extension_GetPackage(package);
  if (p == nullptr) return RValue_SetUndefined(out);
  // Counts nameless and repeated options too, so it can exceed the number of members
  // Extension_GetOptions produces.
  RValue_SetReal(out, static_cast<double>(p->options.size()));
}

void Extension_GetOptionNames(int32_t package, RValue* out) {
  const CExtensionPackage* p = Extension_GetPackage(package);
  if (p == nullptr) return RValue_SetUndefined(out);
  RValue array;
  array.flags = 0;
  array.kind = VALUE_ARRAY;
  array.pRefArray = Array_Create();
  array.pRefArray->ownerStamp = g_ArrayOwnerStamp;
  for (size_t i = 0; i < p->options.size(); ++i) {
    RValueHeld name;
    RValue_InitStringCopy(&name.v, p->options[i]->name);
    Array_SetElement(&array, &name.v, nullptr, static_cast<int32_t>(i));
  }
  // The array is complete before the caller's old value is released. The copy after this hands
  // over the array reference, so the local must not be freed as well.
  RValue_Free(out);
  *out = array;
}

void Extension_GetOptions(int32_t package, RValue* out) {
  const CExtensionPackage* p = Extension_GetPackage(package);
  if (p == nullptr) return RValue_SetUndefined(out);
  QnObjectBase* object = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Struct_InitPlain(object);
  RValue_Free(out);
  RValue_InitObject(out, object);
  out->flags = 0;
  for (const auto& option : p->options) {
    // The first option of a name wins; a later one of the same name leaves it alone.
    if (option->name == nullptr || QnObjectBase_FindMemberByName(object, option->name) != nullptr) continue;
    RValueHeld value;
    option->Decode(&value.v);
    object->AddRValueByName(option->name, &value.v, 0);
  }
}

void Extension_GetOptionValue(int32_t package, const char* option, RValue* out) {
  const CExtensionPackage* p = Extension_GetPackage(package);
  // A missing package and a missing option give the same undefined result.
  const CExtensionOption* o = p != nullptr ? p->FindOption(option) : nullptr;
  if (o == nullptr) return RValue_SetUndefined(out);
  o->Decode(out);
}

int32_t Extension_FindFunctionId(const char* name) {
  for (const auto& p : g_ExtensionStore.packages) {
    if (p == nullptr) continue;
    const CExtensionFunction* f = p->FindFunction(name);
    // A package offers only its first match. If that one has a negative id, the search goes on
    // with the next package, not with later functions of the same one.
    if (f != nullptr && f->id >= 0) return f->id;
  }
  return -1;
}

void Extension_GetOptionValueByName(RValue* out, const char* package, const char* option) {
  Extension_GetOptionValue(Extension_FindPackage(package), option, out);
}

const char* Extension_GetOptionText(const char* package, const char* option) {
  RValue value;
  RValue_InitUndefined(&value);
  Extension_GetOptionValueByName(&value, package, option);
  // The slot takes over the value, so freeing it here would pull the text from under the caller.
  return ExtnExtKeepText(&g_extOptionText, &value);
}

double Extension_GetOptionReal(const char* package, const char* option) {
  RValue value;
  RValue_InitUndefined(&value);
  Extension_GetOptionValueByName(&value, package, option);
  const uint32_t kind = RValue_Kind(&value);
  // No text is converted: a string option holding "12" gives 0.0, as does an unknown package or
  // option.
  const double real = kind == VALUE_REAL || kind == VALUE_BOOL ? value.val : 0.0;
  // Has to follow the read above; a string option leaves a text in the value that needs releasing.
  RValue_Free(&value);
  return real;
}

const char* Extension_GetVersionText(const char* package) {
  RValue value;
  RValue_InitUndefined(&value);
  Extension_GetVersion(Extension_FindPackage(package), &value);
  return ExtnExtKeepText(&g_extVersionText, &value);
}

void Extension_RegisterChunkReaders() {
  // The checker goes in along with the reader because the reader follows offsets and counts
  // untested.
  ChunkDispatch_AddChecker(GameFile_Tag("EXTN"), Extension_CheckEXTN);
  ChunkDispatch_AddReader(GameFile_Tag("EXTN"), kChunkPass1, Extension_ReadChunk);
}

// Extension_Main: binding and calling functions of native libraries, the library pass, package
// start and end functions and the pre-graphics hook (see the header).
#include "Files/Extension/Extension_Main.h"

#include <array>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/Extension/Extension_RunnerInterface.h"
#include "Files/Extension/Extension_Table.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Run/CommandLine.h"
#include "Files/Script/Script_Table.h"
#include "Files/Support/DS_Map.h"
#include "Platform/MemoryManager.h"
#include "host/library/HostLibrary.h"

// Finds exported functions in native libraries, keeps one record per library path and entry name,
// and calls them with script values. Binding looks an entry up, picks a thunk for its argument
// pattern and returns the record's index in the shared state below. A call goes by that index,
// either straight into a body with the built-in signature or through the thunk once the arguments
// are unpacked. Extension_LoadLibraries adds tables from extension id to bound index;
// Extension_Call and the packages' native start and end functions read them, so it has to run
// first. A reset drops records and tables together.
ExtensionLibraryState g_ExtensionLibraries;

namespace {

// The two sizes only feed the number after the @ of a stdcall-decorated export name; they have no
// effect on how arguments are passed.
constexpr int32_t kExtRealArgBytes = 8;
constexpr int32_t kExtTextArgBytes = 4;
constexpr size_t kExtBindInitialRecords = 8;
// The %s takes the plain function name, so a library may export a C++ function with the built-in
// signature without giving it C linkage.
constexpr const char* kExtBuiltinSignatureName = "?%s@@YAXAEAURValue@@PEAVCInstance@@1HPEAU1@@Z";
// The same signature as g++ names it: (RValue&, CInstance*, CInstance*, int, RValue*).
constexpr const char* kExtBuiltinSignatureGnuName = "_Z%zu%sR6RValueP9CInstanceS2_iPS_";
// One entry point under several decorated names. The first three differ only in return type (void,
// bool, double), which Microsoft decoration spells out; the g++ name leaves it out, so one is
// enough. The caller ignores any returned value.
constexpr const char* kExtInitialiseNames[] = {
    "?QnExtensionInitialise@@YAXPEBUQnRunnerInterface@@_K@Z",
    "?QnExtensionInitialise@@YA_NPEBUQnRunnerInterface@@_K@Z",
    "?QnExtensionInitialise@@YANPEBUQnRunnerInterface@@_K@Z",
    "_Z21QnExtensionInitialisePK17QnRunnerInterfacem",
};
constexpr const char* kExtScriptPrefix = "vls_Script_";

using ExtnBuiltinEntry = void (*)(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
using ExtnInitialiseEntry = void (*)(const QnRunnerInterface* table, size_t size);
using ExtnTextEntry = void (*)(const char* text);
using ExtnRegisterCallbacksEntry = void (*)(void* post, void* createMap, void* addDouble, void* addString);

// ---- typed calls ------------------------------------------------------------------------------
//
// One thunk per pattern: up to four arguments in any mix of reals and texts, five to sixteen
// reals; each with a real or a text result. The thunk index of a pattern is its place in that
// order: for n <= 4 arguments 2^(n+1) - 2 + 2 * mask + textResult (bit i of mask set for a text in
// position i), for more 62 + 2 * (n - 5) + textResult.

constexpr size_t kExtMixedThunks = 62;
// Zero to four arguments give 2 + 4 + 8 + 16 + 32 = 62 patterns; the twelve longer counts, five to
// sixteen, add two each, which makes 86.
constexpr size_t kExtThunkCount = kExtMixedThunks + 2 * (kExternalMaxArgs - kExternalMaxTextArgs);

// Recovers the argument count from a thunk index, the inverse of ExtnThunkBase. Index 11 passes
// the bounds 2 and 6 but not 14, so it has two arguments; 62 and 63 both have five. The two
// functions must change together, or the table hands out thunks of the wrong shape.
constexpr size_t ExtnThunkArgs(size_t k) {
  if (k >= kExtMixedThunks) return kExternalMaxTextArgs + 1 + (k - kExtMixedThunks) / 2;
  size_t n = 0;
  while (k >= (size_t{2} << (n + 1)) - 2) ++n;
  return n;
}
// The first index of the block for n arguments: 0, 2, 6, 14 and 30 for zero to four, then 62, 64
// and so on up to 84 for sixteen.
constexpr size_t ExtnThunkBase(size_t n) {
  return n <= kExternalMaxTextArgs ? (size_t{2} << n) - 2 : kExtMixedThunks + 2 * (n - kExternalMaxTextArgs - 1);
}

template <bool Text>
auto ExtnThunkArg(const double* reals, const char* const* texts, size_t i) {
  // The discarded branch takes no part in deducing the return type, so one template can yield a
  // const char* for a text and a double for a real.
  if constexpr (Text) return texts[i];
  else return reals[i];
}

// Decodes K at compile time into a function type and calls the entry through it. K = 11 is 6 + 2 *
// 2 + 1: two arguments, mask 2, text result, so the entry is called as const char* (double, const
// char*). Only one of real and text is written; the other keeps the caller's initial value.
template <size_t K>
void External_Thunk(void* entry, const double* reals, const char* const* texts, double* real, const char** text) {
  constexpr size_t n = ExtnThunkArgs(K);
  // Beyond four arguments the index has no room for a mask, so every argument is passed as a real.
  constexpr size_t mask = n <= kExternalMaxTextArgs ? (K - ExtnThunkBase(n)) / 2 : 0;
  constexpr bool textResult = ((K - ExtnThunkBase(n)) & 1) != 0;
  // The lambda exists to turn the count n into the pack I = 0 to n-1, which is expanded once for
  // the parameter types and once for the arguments.
  [&]<size_t... I>(std::index_sequence<I...>) {
    using Result = std::conditional_t<textResult, const char*, double>;
    using Fn = Result (*)(std::conditional_t<((mask >> I) & 1) != 0, const char*, double>...);
    // Nothing can check this cast. The type has to match the real export, because doubles and
    // pointers travel in different registers on x64.
    Fn fn = reinterpret_cast<Fn>(entry);
    if constexpr (textResult) *text = fn(ExtnThunkArg<((mask >> I) & 1) != 0>(reals, texts, I)...);
    else *real = fn(ExtnThunkArg<((mask >> I) & 1) != 0>(reals, texts, I)...);
  }(std::make_index_sequence<n>{});
}

template <size_t... K>
constexpr std::array<ExternalThunk, sizeof...(K)> ExtnThunkMakeTable(std::index_sequence<K...>) {
  // The pack is expanded in ascending order, so the element at position K is the thunk built for
  // K, which ExtnThunkFor relies on.
  return {&External_Thunk<K>...};
}
constexpr std::array<ExternalThunk, kExtThunkCount> kExtThunks = ExtnThunkMakeTable(std::make_index_sequence<kExtThunkCount>{});

// Picks the thunk for a signature, or null for a count outside 0 to 16. A real and a text with a
// real result give mask 2 and index 6 + 4 + 0 = 10.
ExternalThunk ExtnThunkFor(int32_t argc, const int32_t* argIsText, bool resultIsText) {
  if (argc < 0 || argc > kExternalMaxArgs) return nullptr;
  size_t mask = 0;
  // With more than four arguments the flags are ignored and the all-real thunk is chosen;
  // ExtnBindWithinLimits has to have refused such calls with texts beforehand.
  if (argc <= kExternalMaxTextArgs) {
    for (int32_t i = 0; i < argc; ++i) mask |= static_cast<size_t>(argIsText[i] != 0) << i;
  }
  return kExtThunks[ExtnThunkBase(static_cast<size_t>(argc)) + 2 * mask + (resultIsText ? 1 : 0)];
}

// ---- binding ------------------------------------------------------------------------------------

std::string ExtnBindFormat(const char* pattern, const char* name, int32_t number) {
  // A result longer than the buffer is cut by snprintf, never overrun. A pattern with a single %s
  // simply leaves the number unused.
  char text[kExternalPathBytes];
  snprintf(text, sizeof text, pattern, name, number);
  return text;
}

std::string ExtnBindGnuBuiltinName(const char* name) {
  char text[kExternalPathBytes];
  // A g++ name carries the length of the identifier in front of it, so the name foo starts as
  // _Z3foo.
  snprintf(text, sizeof text, kExtBuiltinSignatureGnuName, strlen(name), name);
  return text;
}

// Looks the entry up under its plain, decorated and built-in-signature names; -1 when none.
int32_t ExtnBindLookup(void* module, const char* name, int32_t argBytes, void** entry) {
  *entry = HostLibrary_Symbol(module, name);
  // The order of the attempts decides the call kind: an export found under its plain name is
  // called through a typed thunk even if the library also has a decorated one.
  if (*entry != nullptr) return kExternalCallPlain;
  *entry = HostLibrary_Symbol(module, ExtnBindFormat("_%s@%d", name, argBytes).c_str());
  // For one real and one text the byte count is 8 + 4, so the name foo is looked up as _foo@12.
  if (*entry != nullptr) return kExternalCallStdcall;
  *entry = HostLibrary_Symbol(module, ExtnBindFormat(kExtBuiltinSignatureName, name, 0).c_str());
  if (*entry == nullptr) *entry = HostLibrary_Symbol(module, ExtnBindGnuBuiltinName(name).c_str());
  // Both compilers' spellings of the built-in signature lead to the same kind, since the arguments
  // are the same. On -1 the entry is null.
  return *entry != nullptr ? kExternalCallBuiltin : -1;
}

// Lists the raw flags, such as 1, 0 for a text followed by a real; a null flag array gives an
// empty list.
std::string ExtnBindTypeList(int32_t argc, const int32_t* argIsText) {
  std::string list;
  for (int32_t i = 0; i < argc && argIsText != nullptr; ++i) {
    if (i > 0) list += ", ";
    list += std::to_string(argIsText[i]);
  }
  return list;
}

void ExtnBindReportMissing(const char* name, const char* path, int32_t argc, const int32_t* argIsText) {
  g_ReleaseConsole->Output("Could not find function \"%s\" in \"%s\" with argument types [%s].\n", name, path,
                           ExtnBindTypeList(argc, argIsText).c_str());
}

// The argument limits of calls that go through a typed pointer; false after the debug-console line.
bool ExtnBindWithinLimits(const char* name, int32_t argc, const int32_t* argIsText) {
  if (argc > kExternalMaxArgs) {
    g_DebugConsole->Output("ERROR :: Extension function %s has too many parameters (limit 16) - has %d\n", name, argc);
    return false;
  }
  bool anyText = false;
  // Null flags count as all reals, so a look-up without types can fail only on the argument count.
  for (int32_t i = 0; i < argc && argIsText != nullptr; ++i) anyText = anyText || argIsText[i] != 0;
  if (argc > kExternalMaxTextArgs && anyText) {
    g_DebugConsole->Output("ERROR :: Extension function %s has more than 4 parameters and they are not all numbers\n", name);
    return false;
  }
  return true;
}

// A new record for the entry, listed only once whole: its texts and its room in the list are made
// first, and a refusal of any (std::bad_alloc) lists nothing and keeps nothing.
DLL_RFunction* ExtnBindNewRecord(const char* path, const char* entryName) {
  auto& bound = g_ExtensionLibraries.bound;
  // Growing by doubling plus eight gives capacities of at least 8, 24, 56 and so on. It happens
  // before any copy is made, so a failure here has nothing to clean up.
  if (bound.size() == bound.capacity()) bound.reserve(bound.size() * 2 + kExtBindInitialRecords);
  char* pathCopy = String_Duplicate(path);
  char* nameCopy = String_Duplicate(entryName);
  DLL_RFunction* f = nullptr;
  try {
    // A failed text copy is turned into the same exception as a failed new, so a single handler
    // frees both copies.
    if (pathCopy == nullptr || nameCopy == nullptr) throw std::bad_alloc();
    f = new DLL_RFunction;
  } catch (const std::bad_alloc&) {
    VL_FREE(pathCopy);
    VL_FREE(nameCopy);
    throw;
  }
  f->path = pathCopy;
  f->entryName = nameCopy;
  bound.push_back(f);  // within the room made above
  return f;
}

// Path and entry name together are the key, compared exactly and with case. Bind searches here
// before it adds, which keeps the list to one record per pair.
int32_t ExtnBindFind(const char* path, const char* name) {
  const auto& bound = g_ExtensionLibraries.bound;
  for (size_t i = 0; i < bound.size(); ++i) {
    if (strcmp(bound[i]->path, path) == 0 && strcmp(bound[i]->entryName, name) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

// Writes the signature into the record, replacing that of an earlier definition, so everyone
// holding this index gets the new one. callKind must already be set, because it decides whether a
// thunk is needed.
void ExtnBindStore(DLL_RFunction* f, int32_t argc, const int32_t* argIsText, bool resultIsText) {
  f->argCount = argc;
  // Runs over all 17 slots so that flags left from an earlier, longer signature are cleared.
  for (int32_t i = 0; i <= kExternalMaxArgs; ++i) f->argIsText[i] = (argIsText != nullptr && i < argc) ? argIsText[i] : 0;
  f->resultIsText = resultIsText ? 1 : 0;
  f->thunk = f->callKind == kExternalCallBuiltin ? nullptr : ExtnThunkFor(argc < 0 ? 0 : argc, f->argIsText, resultIsText);
}

// Engine callbacks handed to an export whose name holds "RegisterCallbacks". They take C
// arguments, as a library calls them.
void ExtnCallbackPost(int32_t map, int32_t kind) { AsyncEvent_Post(map, kind); }
bool ExtnCallbackAddDouble(int32_t map, const char* key, double value) { return DsMapAddDoubleUnchecked(map, key, value); }
bool ExtnCallbackAddString(int32_t map, const char* key, const char* value) { return DsMapAddString(map, key, value); }

// ---- calls ----------------------------------------------------------------------------------------

void ExtnCallSetText(RValue* result, const char* text) {
  if (text != nullptr) return RValue_SetStringCopy(result, text);
  // A null text is a string with no text, not an empty one.
  RValue_Free(result);
  result->flags = 0;
  result->pRefString = nullptr;
  result->kind = VALUE_STRING;
}

// Fills both arrays for each position and leaves it to the thunk to read the one its pattern
// names. A string where a real is expected arrives as 0.0, and a number where a text is expected
// arrives as null. The caller's arrays hold 16 entries, so argc must not exceed that.
void ExtnCallArguments(int argc, RValue* args, double* reals, const char** texts) {
  for (int i = 0; i < argc; ++i) {
    RValue* v = &args[i];
    const uint32_t kind = RValue_Kind(v);
    const bool numeric = kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL || kind == VALUE_REF;
    reals[i] = numeric ? QnGetReal(args, i) : 0.0;
    // Text pointers are borrowed from the arguments, not copied, so they are good only while the
    // arguments keep their strings.
    if (kind == VALUE_PTR) texts[i] = static_cast<const char*>(v->ptr);
    else if (kind == VALUE_STRING) texts[i] = v->pRefString != nullptr ? v->pRefString->text : nullptr;
    else texts[i] = nullptr;
  }
}

// ---- the package pass ------------------------------------------------------------------------------

bool ExtnPassIsLibrary(const char* fileName) {
  // True for a name with an extension that does not begin with vls. The last dot counts and the
  // comparison is case-sensitive; a name without a dot is no library.
  if (fileName == nullptr) return false;
  const char* dot = strrchr(fileName, '.');
  return dot != nullptr && strncmp(dot + 1, "vls", 3) != 0;
}

// Binds the functions of one library file and fills their slots in the id tables, then calls the
// library's initialise entry if it has one. The tables must already be large enough for each id,
// as they are indexed without a check.
void ExtnPassBindFile(const CExtensionFile& file) {
  char path[kExternalPathBytes];
  void* module = ExternalLibrary_Load(file.fileName, path, sizeof path);
  ExtensionLibraryState& s = g_ExtensionLibraries;
  for (const auto& f : file.functions) {
    if (f->id < 0) continue;
    int32_t flags[kExternalMaxArgs + 1] = {};
    for (int32_t i = 0; i <= kExternalMaxArgs; ++i) flags[i] = f->GetArgType(i) == kExtensionTypeString ? 1 : 0;
    const int32_t callType = f->kind == kExtensionConventionC ? kExternalCallPlain : kExternalCallStdcall;
    const int32_t index = ExternalFunction_Bind(module, path, f->externalName, callType, f->argCount, flags,
                                                f->returnType == kExtensionTypeString);
    // A failed binding stores -1 here while the call kind is still set. Extension_Call then treats
    // the id as handled and the result is 0.0.
    s.idBound[static_cast<size_t>(f->id)] = index;
    s.idCallKind[static_cast<size_t>(f->id)] = file.kind == kExtensionRecordedOnly ? kExtensionRecordedOnly : kExtensionCallable;
  }
  // This test comes after the loop so that functions of a library that did not load still get
  // their call kind recorded.
  if (module == nullptr) return;
  // The entry point is looked up, not bound: a bound record would have an index that
  // external_call reaches, and calling it without its table ends the process.
  for (const char* name : kExtInitialiseNames) {
    void* entry = HostLibrary_Symbol(module, name);
    if (entry == nullptr) continue;
    // The table lives on the stack and is gone after this block, so the pointer passed to the
    // library is valid only during the call. The size goes with it.
    QnRunnerInterface table;
    Extension_FillRunnerInterface(&table);
    reinterpret_cast<ExtnInitialiseEntry>(entry)(&table, sizeof table);
    // The first name that resolves ends the search, so a library exporting several spellings is
    // initialised once per pass.
    break;
  }
}

// A stand-in instance for a package's start or end function: self and other at (0, 0), id 0.
CInstance* ExtnPassTemporaryInstance() {
  auto* instance = new CInstance(0.0f, 0.0f, 0, g_InternalObjectIndex, false);
  // As a root the instance survives a collection that runs during the call; ExtnPassRunFunction
  // has to remove the root again.
  GC_AddRoot(instance);
  return instance;
}

// Runs one start or end function of a package; false after reporting why it could not.
bool ExtnPassRunFunction(const CExtensionPackage& package, const char* name, const char* missing) {
  // Tries a script with the prefixed name first and only then a native function of the package, so
  // a script wins when both exist. Nothing found or a failed script counts as failure.
  CInstance* instance = ExtnPassTemporaryInstance();
  bool ok = true;
  const std::string scriptName = std::string(kExtScriptPrefix) + name;
  const int32_t script = Script_Find(scriptName.c_str());
  RValue result;
  RValue_InitUndefined(&result);
  if (script >= 0) {
    if (!Script_CallWithArgArray(kScriptIdBase + script, instance, instance, 0, &result, nullptr)) {
      Error_Show("%s", Error_LastMessage().c_str());
      ok = false;
    }
  } else if (const CExtensionFunction* f = package.FindFunction(name)) {
    const ExtensionLibraryState& s = g_ExtensionLibraries;
    // The bounds check covers ids the library pass did not size its tables for. A function that is
    // not callable is skipped without an error, and ok stays true.
    if (f->id >= 0 && static_cast<size_t>(f->id) < s.idCallKind.size() && s.idCallKind[static_cast<size_t>(f->id)] == kExtensionCallable)
      ExternalFunction_Call(instance, instance, s.idBound[static_cast<size_t>(f->id)], 0, nullptr, &result);
  } else {
    Error_Show("%s %s", missing, name);
    ok = false;
  }
  RValue_Free(&result);
  // The collector reclaims the stand-in once nothing the function kept refers to it.
  GC_RemoveRoot(instance);
  // Both the result and the root are released on every path that reaches this point, which is why
  // failures set ok instead of returning early.
  return ok;
}

// Runs the functions in package and file order and stops at the first failure, so later files are
// not started or finished. Files without such a function are passed over.
bool ExtnPassRunAll(bool start) {
  for (const auto& package : g_ExtensionStore.packages) {
    if (package == nullptr) continue;
    for (const auto& file : package->files) {
      const char* name = start ? file->initFunction : file->finalFunction;
      if (name == nullptr || name[0] == '\0') continue;
      if (!ExtnPassRunFunction(*package, name, start ? "Could not locate initialization function" : "Could not locate finalization function"))
        return false;
    }
  }
  return true;
}

}  // namespace

DLL_RFunction::~DLL_RFunction() {
  // Frees the two texts the record owns. The module is left alone because several records can
  // share it; Extension_ResetLibraries closes it.
  VL_FREE(path);
  VL_FREE(entryName);
}

int32_t ExternalFunction_Bind(void* module, const char* path, const char* entryName, int32_t defaultCallType,
                              int32_t argCount, const int32_t* argIsText, bool resultIsText) {
  // A failed load ends here with -1, before the path is used.
  if (module == nullptr || path == nullptr || entryName == nullptr) return -1;
  ExtensionLibraryState& s = g_ExtensionLibraries;
  const int32_t found = ExtnBindFind(path, entryName);
  DLL_RFunction* f = found >= 0 ? s.bound[static_cast<size_t>(found)] : nullptr;
  // A record whose library was freed is bound again in the library loaded now; otherwise a
  // definition after external_free would answer through a record that can never call.
  if (f == nullptr || f->module == nullptr) {
    int32_t argBytes = 0;
    // The cap at 16 keeps the read of argIsText in bounds when the count is too large; the limit
    // check below then refuses such a count for typed calls.
    for (int32_t i = 0; i < argCount && i < kExternalMaxArgs; ++i)
      argBytes += argIsText != nullptr && argIsText[i] != 0 ? kExtTextArgBytes : kExtRealArgBytes;
    void* entry = nullptr;
    int32_t callKind = ExtnBindLookup(module, entryName, argBytes, &entry);
    if (callKind < 0) callKind = defaultCallType;
    // The built-in signature takes a count and an array of values, so the limits of the typed
    // thunks do not apply to it.
    if (callKind != kExternalCallBuiltin && !ExtnBindWithinLimits(entryName, argCount, argIsText)) return -1;
    if (entry == nullptr) {
      if (argIsText != nullptr) ExtnBindReportMissing(entryName, path, argCount, argIsText);
      return -1;
    }
    // A record is made only once the entry is found, so failed bindings add nothing. A record of a
    // freed library is refilled in place, and indexes handed out earlier work again.
    if (f == nullptr) f = ExtnBindNewRecord(path, entryName);
    f->module = module;
    f->entry = entry;
    // A live record keeps its entry, but the new signature still has to pass the limits before it
    // replaces the old one.
    f->callKind = callKind;
  } else if (f->callKind != kExternalCallBuiltin && !ExtnBindWithinLimits(entryName, argCount, argIsText)) {
    return -1;
  }
  ExtnBindStore(f, argCount, argIsText, resultIsText);
  // The match is on any part of the name, and the call is made at each successful bind, including
  // one that reuses a record.
  if (strstr(entryName, "RegisterCallbacks") != nullptr) {
    reinterpret_cast<ExtnRegisterCallbacksEntry>(f->entry)(
        reinterpret_cast<void*>(&ExtnCallbackPost), reinterpret_cast<void*>(&Extension_CreateDsMap),
        reinterpret_cast<void*>(&ExtnCallbackAddDouble), reinterpret_cast<void*>(&ExtnCallbackAddString));
  }
  // A new record was appended last, so its index is the size less one.
  return found >= 0 ? found : static_cast<int32_t>(s.bound.size()) - 1;
}

int32_t ExternalFunction_Define(const char* library, const char* entryName, int32_t callType, int32_t argCount,
                                const int32_t* argIsText, bool resultIsText) {
  char path[kExternalPathBytes];
  void* module = ExternalLibrary_Load(library, path, sizeof path);
  return ExternalFunction_Bind(module, path, entryName, callType, argCount, argIsText, resultIsText);
}

void ExternalFunction_Call(QnObjectBase* self, QnObjectBase* other, int32_t index, int argc, RValue* args, RValue* result) {
  // Set first so that each early return below leaves a defined result, the real 0.0.
  RValue_SetReal(result, 0.0);
  const ExtensionLibraryState& s = g_ExtensionLibraries;
  if (index < 0 || static_cast<size_t>(index) >= s.bound.size()) return;
  const DLL_RFunction* f = s.bound[static_cast<size_t>(index)];
  if (f == nullptr || f->module == nullptr) return;
  if (f->callKind == kExternalCallBuiltin) {
    // The body receives the values unconverted and writes the result itself. The argument count is
    // not compared with the definition on this path.
    Function_CallForeignBody(reinterpret_cast<ExtnBuiltinEntry>(f->entry), *result, self, other, argc, args);
    return;
  }
  // Equality with the bound count also keeps argc within the two 16-entry arrays, since a count
  // above 16 has no thunk.
  if (argc != f->argCount || f->thunk == nullptr) return;
  double reals[kExternalMaxArgs];
  const char* texts[kExternalMaxArgs];
  ExtnCallArguments(argc, args, reals, texts);
  // With this option on, a typed call ends here and its result stays 0.0.
  if (g_CommandLine.noExtensionCalls) return;
  double real = 0.0;
  const char* text = nullptr;
  f->thunk(f->entry, reals, texts, &real, &text);
  if (f->resultIsText) ExtnCallSetText(result, text);
  else RValue_SetReal(result, real);
}

int32_t ExternalFunction_Count() { return static_cast<int32_t>(g_ExtensionLibraries.bound.size()); }

const DLL_RFunction* ExternalFunction_Get(int32_t index) {
  if (index < 0 || index >= ExternalFunction_Count()) return nullptr;
  return g_ExtensionLibraries.bound[static_cast<size_t>(index)];
}

// Works in two passes: the first finds the largest id to size the tables, the second binds and
// fills them. Ids 3 and 7 give eight slots, and slots that no function claims stay -1.
void Extension_LoadLibraries() {
  ExtensionLibraryState& s = g_ExtensionLibraries;
  int32_t largest = 0;
  for (const auto& package : g_ExtensionStore.packages) {
    if (package == nullptr || package->IsEngineOwned()) continue;
    for (const auto& file : package->files) {
      for (const auto& f : file->functions) largest = f->id > largest ? f->id : largest;
    }
  }
  s.idBound.assign(static_cast<size_t>(largest) + 1, -1);
  s.idCallKind.assign(static_cast<size_t>(largest) + 1, -1);
  // Set before any library's initialise entry runs, because Extension_Call refuses each id until
  // then.
  s.tablesBuilt = true;
  for (const auto& package : g_ExtensionStore.packages) {
    if (package == nullptr || package->IsEngineOwned()) continue;
    for (const auto& file : package->files) {
      if (ExtnPassIsLibrary(file->fileName)) ExtnPassBindFile(*file);
    }
  }
}

bool Extension_Call(QnObjectBase* self, QnObjectBase* other, int32_t id, int argc, RValue* args, RValue* result) {
  const ExtensionLibraryState& s = g_ExtensionLibraries;
  // False means the id is not a callable native function and the result is untouched. True means
  // only that the call was handed on, even if the function could not be bound.
  if (!s.tablesBuilt || id < 0 || static_cast<size_t>(id) >= s.idCallKind.size()) return false;
  if (s.idCallKind[static_cast<size_t>(id)] != kExtensionCallable) return false;
  ExternalFunction_Call(self, other, s.idBound[static_cast<size_t>(id)], argc, args, result);
  return true;
}

int32_t Extension_FindFunction(const char* name) { return Extension_FindFunctionId(name); }

const char* Extension_GetFunctionName(int32_t id) {
  const char* found = nullptr;
  for (const auto& package : g_ExtensionStore.packages) {
    if (package == nullptr) continue;
    const CExtensionFunction* f = package->FindFunctionById(id);
    if (f == nullptr) continue;
    found = f->name;
    // A match with an empty or null name does not end the search, as a later package may have a
    // proper name for the same id. Without one, the last match is returned, so callers must expect
    // null or empty.
    if (found != nullptr && found[0] != '\0') return found;
  }
  return found;
}

bool Extension_RunInitialisers() { return ExtnPassRunAll(true); }
bool Extension_RunFinalisers() { return ExtnPassRunAll(false); }

void Extension_PreGraphicsInit(const char* fileList, const char* entryName, const char* argument) {
  const std::string list = fileList != nullptr ? fileList : "";
  size_t start = 0;
  // The bound includes list.size() so that the last piece, even an empty one, is taken. After it,
  // start is size + 1 and the loop ends. The list a||b gives a, an empty piece that is skipped,
  // and b.
  while (start <= list.size()) {
    size_t end = list.find('|', start);
    if (end == std::string::npos) end = list.size();
    const std::string piece = list.substr(start, end - start);
    start = end + 1;
    char path[kExternalPathBytes];
    if (piece.empty() || !ExternalLibrary_ResolvePath(piece.c_str(), path, sizeof path)) continue;
    std::error_code ec;
    // The error_code overload reports trouble as false instead of throwing, so an unreadable
    // candidate is skipped like an absent one.
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    ExternalLibrary_CallEntry(piece.c_str(), entryName, argument);
    // The first file that exists ends the search, even if it does not load or lacks the entry;
    // later names are alternatives for an absent file only.
    return;
  }
  g_DebugConsole->Output("Failed to initialized extension, tried files: %s.\n", list.c_str());
}

int32_t ExternalLibrary_CallEntry(const char* library, const char* entryName, const char* argument) {
  char path[kExternalPathBytes];
  void* module = ExternalLibrary_Load(library, path, sizeof path);
  if (module == nullptr) return -1;
  void* entry = nullptr;
  // One text argument makes the decorated form end in @4. The entry is looked up without a record,
  // so it gets no index that scripts could call.
  if (ExtnBindLookup(module, entryName, kExtTextArgBytes, &entry) < 0) {
    const int32_t types[] = {1};
    ExtnBindReportMissing(entryName, path, 1, types);
    return -1;
  }
  // The entry receives an empty text in place of null, so it can read its argument without a
  // check.
  reinterpret_cast<ExtnTextEntry>(entry)(argument != nullptr ? argument : "");
  return 0;
}

// Closes each library once although many records can share its module, and deletes the records as
// it goes. Bound indexes kept elsewhere are stale afterwards; until something is bound again, a
// call through one finds an empty list and gives 0.0.
void Extension_ResetLibraries() {
  ExtensionLibraryState& s = g_ExtensionLibraries;
  std::vector<void*> closed;
  for (DLL_RFunction* f : s.bound) {
    bool seen = false;
    for (void* c : closed) seen = seen || c == f->module;
    // A null module belongs to a library already freed, so there is nothing to close.
    if (f->module != nullptr && !seen) {
      HostLibrary_Close(f->module);
      closed.push_back(f->module);
    }
    delete f;
  }
  // Replacing the whole state drops the list of deleted records, the id tables and the cached
  // diagnosis in one step.
  s = ExtensionLibraryState{};
}

// Extension_Main: native libraries of extension packages and of external_define: finding a
// library's file inside the game's folder, loading it once, diagnosing a file that does not load,
// binding its exported functions by name and calling them with script values; the library pass
// over the packages, their start and end functions, and the pre-graphics hook of options.ini.
//
// Owns: the bound-function list (which is also the registry of loaded libraries), the per-id
// tables of extension functions, the diagnosis cache.
// Deliberately does not: read the "EXTN" chunk or answer package queries (Extension_Class does),
// or search any folder but the game's: a library is a plain file name inside the read-only game
// folder, never a path, never a file of the save area (scripts can write there) and never a name
// left to the system's library search.
// Threads: main thread only (start-up, script calls, game start and end).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class QnObjectBase;
struct RValue;

constexpr int32_t kExternalMaxArgs = 16;
constexpr int32_t kExternalMaxTextArgs = 4;   // texts are allowed only in calls of up to this many
constexpr size_t kExternalPathBytes = 1024;
constexpr int32_t kExternalCallPlain = 0;
constexpr int32_t kExternalCallStdcall = 1;
constexpr int32_t kExternalCallBuiltin = 2;
constexpr int32_t kExtensionCallable = 0;
constexpr int32_t kExtensionRecordedOnly = 5;  // also the file kind whose functions are never called
constexpr int32_t kExtensionConventionC = 12;
// The runner's own machine in the diagnosis of libraries built for another.
constexpr uint16_t kRunnerMachine = 0x8664;

// Calls a bound function through a typed pointer: the arguments in position i come from reals[i]
// or texts[i] by the function's pattern, and the result goes to *real or *text.
using ExternalThunk = void (*)(void* entry, const double* reals, const char* const* texts, double* real,
                               const char** text);

// One bound function.
struct DLL_RFunction {
  char* path = nullptr;        // the resolved path its library was loaded from
  void* module = nullptr;      // null once the library was freed
  char* entryName = nullptr;
  void* entry = nullptr;
  int32_t callKind = kExternalCallPlain;
  int32_t argCount = 0;
  int32_t argIsText[kExternalMaxArgs + 1] = {};
  int32_t resultIsText = 0;
  ExternalThunk thunk = nullptr;  // chosen from the pattern of arguments and result

  DLL_RFunction() = default;
  ~DLL_RFunction();
  DLL_RFunction(const DLL_RFunction&) = delete;
  DLL_RFunction& operator=(const DLL_RFunction&) = delete;
};

// Everything the library layer keeps for the process, in one record.
struct ExtensionLibraryState {
  std::vector<DLL_RFunction*> bound;   // owned; a record's position is its bound index
  std::vector<int32_t> idBound;        // per extension id: bound index, -1 when binding failed
  std::vector<int32_t> idCallKind;     // per extension id: 0 callable, 5 recorded only, -1 never bound
  bool tablesBuilt = false;
  std::string cachedPath;              // the path last diagnosed and what was found for it
  std::string cachedText;
  int32_t validations = 0;             // diagnoses made (the cache answers the others)
  int32_t opens = 0;                   // libraries actually opened (reuse opens none)
};
extern ExtensionLibraryState g_ExtensionLibraries;

// ---- libraries ----------------------------------------------------------------------------------

// The absolute path of a library name inside the game folder; false (out empty) for a name that is
// empty or holds '/', '\' or "..", that leads out of the game folder, or whose path does not fit
// in outSize (never cut).
bool ExternalLibrary_ResolvePath(const char* name, char* out, size_t outSize);
// Loads a library by name or reuses the module already loaded from the same path; on return out
// holds the path resolved for the name as asked. Tries the name's alternative file names when the
// name itself does not load; null after one console line saying why.
void* ExternalLibrary_Load(const char* name, char* out, size_t outSize);
// Empty when the file is a PE image for the runner's machine, else one diagnosis sentence. *file,
// when given, receives the stream the diagnosis opened (the caller closes it) or null.
std::string ExternalLibrary_Validate(const char* path, FILE** file);
const char* MachineTypeName(uint16_t machine);
// Unloads the library a name resolves to and clears the module of every record bound in it.
void ExternalLibrary_Free(const char* name);

// ---- functions ----------------------------------------------------------------------------------

// The bound index of a function of a loaded library, -1 when it cannot be bound. argIsText may be
// null (a silent look-up of an optional entry point).
int32_t ExternalFunction_Bind(void* module, const char* path, const char* entryName, int32_t defaultCallType,
                              int32_t argCount, const int32_t* argIsText, bool resultIsText);
int32_t ExternalFunction_Define(const char* library, const char* entryName, int32_t callType, int32_t argCount,
                                const int32_t* argIsText, bool resultIsText);
void ExternalFunction_Call(QnObjectBase* self, QnObjectBase* other, int32_t index, int argc, RValue* args, RValue* result);
int32_t ExternalFunction_Count();
const DLL_RFunction* ExternalFunction_Get(int32_t index);

// ---- packages ------------------------------------------------------------------------------------

// Loads every package's libraries, binds their functions and calls each library's initialise entry
// with the runner interface table.
void Extension_LoadLibraries();
bool Extension_RunInitialisers();
bool Extension_RunFinalisers();
// The pre-graphics hook: the first file of the '|'-separated list found in the game folder gets
// its entry called with the argument text.
void Extension_PreGraphicsInit(const char* fileList, const char* entryName, const char* argument);
int32_t ExternalLibrary_CallEntry(const char* library, const char* entryName, const char* argument);

// Unloads every library and forgets every record and table (tests; the process keeps them).
void Extension_ResetLibraries();

// Extension_Class: the extension packages that a game file carries: the four record classes read
// from its "EXTN" chunk, the process-wide package store, and the queries made of it (packages by
// name, versions, options and their decoded values, function ids and names).
//
// Owns: the package store and every record in it (texts are private copies).
// Deliberately does not: load native libraries, bind or call their functions (Extension_Main does)
// or report anything to scripts (the built-ins decide what a failed query means).
// Threads: built during the first pass over the game file and read on the main thread; the
// option queries that libraries reach through the runner interface run on the main thread too.
//
// Invariant: the chunk checker has vouched for every offset, count and text of the chunk before
// Extension_LoadEXTN runs, so the reader follows them without further tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Files/Run/GameFile.h"

struct RValue;

constexpr int32_t kExtensionMaxArgTypes = 16;
constexpr int32_t kExtensionTypeString = 1;
constexpr int32_t kExtensionTypeReal = 2;
constexpr int32_t kExtensionOptionBool = 0;
constexpr int32_t kExtensionOptionReal = 1;
constexpr int32_t kExtensionOptionString = 2;
// Ids size the per-id tables of the library pass; a larger one in a game file is refused rather
// than allocated for.
constexpr int32_t kExtensionMaxId = 1048575;
// A package with this tag is the engine's own: its libraries are never loaded.
constexpr const char* kExtensionEngineTag = "QuentaGames";

class CExtensionFunction {
 public:
  CExtensionFunction();
  virtual ~CExtensionFunction();
  CExtensionFunction(const CExtensionFunction&) = delete;
  CExtensionFunction& operator=(const CExtensionFunction&) = delete;

  void SetName(const char* text);
  void SetExternalName(const char* text);
  // Slots outside 0..15 read as real and ignore stores.
  int32_t GetArgType(int32_t slot) const;
  void SetArgType(int32_t slot, int32_t type);

  char* name = nullptr;
  char* externalName = nullptr;
  int32_t kind = 0;       // 12: C convention; anything else: standard call
  int32_t id = -1;        // a default record matches no id search
  int32_t argCount = -1;
  int32_t argTypes[kExtensionMaxArgTypes];
  int32_t returnType = kExtensionTypeReal;
};

class CExtensionFile {
 public:
  CExtensionFile() = default;
  virtual ~CExtensionFile();
  CExtensionFile(const CExtensionFile&) = delete;
  CExtensionFile& operator=(const CExtensionFile&) = delete;

  void SetFileName(const char* text);
  void SetInitFunction(const char* text);
  void SetFinalFunction(const char* text);
  void ResizeFunctions(int32_t count);

  char* fileName = nullptr;
  int32_t kind = 0;       // 5: functions recorded but never called
  char* initFunction = nullptr;
  char* finalFunction = nullptr;
  std::vector<std::unique_ptr<CExtensionFunction>> functions;
};

class CExtensionOption {
 public:
  CExtensionOption() = default;
  virtual ~CExtensionOption();
  CExtensionOption(const CExtensionOption&) = delete;
  CExtensionOption& operator=(const CExtensionOption&) = delete;

  void SetName(const char* text);
  void SetValue(const char* text);
  // The option's value as a script value, decoded from its Base64 text by its kind.
  void Decode(RValue* out) const;

  char* name = nullptr;
  char* value = nullptr;  // Base64 text as stored in the game file
  int32_t kind = 0;
};

class CExtensionPackage {
 public:
  CExtensionPackage();
  virtual ~CExtensionPackage();
  CExtensionPackage(const CExtensionPackage&) = delete;
  CExtensionPackage& operator=(const CExtensionPackage&) = delete;

  // Back to no texts, no files, no options and a "temp%d" tag.
  void Reset();
  void SetName(const char* text);
  void SetVersion(const char* text);
  void SetTag(const char* text);
  void SetFourth(const char* text);
  void ResizeFiles(int32_t count);
  void ResizeOptions(int32_t count);
  bool IsEngineOwned() const;

  // Files in order, functions in order: the first whose external name, or else name, is the text.
  CExtensionFunction* FindFunction(const char* text) const;
  CExtensionFunction* FindFunctionById(int32_t id) const;
  CExtensionOption* FindOption(const char* text) const;

  char* name = nullptr;
  char* version = nullptr;
  char* tag = nullptr;
  char* fourth = nullptr;
  std::vector<std::unique_ptr<CExtensionFile>> files;
  std::vector<std::unique_ptr<CExtensionOption>> options;
};

// The package store: one slot per chunk entry, in chunk order; an empty slot is null.
struct ExtensionStore {
  std::vector<std::unique_ptr<CExtensionPackage>> packages;
};
extern ExtensionStore g_ExtensionStore;

// Vouches for an "EXTN" chunk: every list, record and text lies inside the image and no id exceeds
// kExtensionMaxId.
bool Extension_CheckEXTN(const GameFileView& file, const GameFileChunk& chunk, std::string* why);
// Builds the store from a checked chunk, replacing any earlier one.
void Extension_LoadEXTN(uint8_t* payload, uint32_t size, uint8_t* image);
// Empties the store (a game file without packages, and tests).
void Extension_ResetStore();
int32_t Extension_PackageCount();
CExtensionPackage* Extension_GetPackage(int32_t index);

int32_t Extension_FindPackage(const char* name);
void Extension_GetVersion(int32_t package, RValue* out);
void Extension_GetOptionCount(int32_t package, RValue* out);
void Extension_GetOptionNames(int32_t package, RValue* out);
void Extension_GetOptions(int32_t package, RValue* out);
void Extension_GetOptionValue(int32_t package, const char* option, RValue* out);
int32_t Extension_FindFunctionId(const char* name);

// By package name, for libraries through the runner interface. The texts are engine-owned copies
// that stay valid until the next call of the same routine.
void Extension_GetOptionValueByName(RValue* out, const char* package, const char* option);
const char* Extension_GetOptionText(const char* package, const char* option);
double Extension_GetOptionReal(const char* package, const char* option);
const char* Extension_GetVersionText(const char* package);

// Registers the chunk's checker and its first-pass reader (which also runs the library pass).
void Extension_RegisterChunkReaders();

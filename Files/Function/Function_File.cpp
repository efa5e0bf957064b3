// Function_File: the file family's registration, the ini built-ins, parameters and environment.
#include "Files/Function/Function_File.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Text.h"
#include "Files/Code/Code_Utility.h"
#include "Files/Function/Function_FileHandles.h"
#include "Files/Function/Function_FileSystem.h"
#include "Files/Function/Function_Http.h"
#include "Files/Function/Function_Json.h"
#include "Files/Function/Function_Zip.h"
#include "Files/Run/CommandLine.h"
#include "Files/Support/IniFile.h"
#include "Files/Support/Support_Csv.h"
#include "Platform/MemoryManager.h"

namespace {

// Registers the whole family of file built-ins and implements the ini, parameter, environment and
// CSV ones. The ini calls share one open file: opening puts a new IniFile in g_currentIni, reads,
// writes and deletes go to that object, and closing it or opening another saves and destroys it.
// An ini read, write or delete therefore needs a successful open first; without one it shows an
// error and touches no ini data. Answers go back to the script through the result value.
constexpr const char* kIniReadError = "Trying to read from undefined INI file";
constexpr const char* kIniWriteError = "Trying to write to undefined INI file";
constexpr const char* kIniChangeError = "Trying to change undefined INI file";

// Owned here and replaced by each successful open. A pointer taken from Ini_Current goes stale at
// the next open or close, so it must not be kept.
IniFile* g_currentIni = nullptr;

// Built-ins do not compare argument counts with the registered ones: an argument the call did
// not pass reads as the empty text, never as memory past the list.
const char* Ini_Arg(RValue* args, int argc, int n) { return n < argc ? QnGetString(args, n) : ""; }

// Saves the current ini (written when changed and named), destroys it, answers the saved text.
std::string Ini_SaveAndClose() {
  std::string text;
  if (g_currentIni == nullptr) return text;
  char* saved = g_currentIni->Save(true);
  // The text is copied out before the buffer that Save returned is freed. The pointer is cleared
  // after the delete, so a second close finds nothing to do.
  text = saved;
  MemoryManager_Free(saved);
  delete g_currentIni;
  g_currentIni = nullptr;
  return text;
}

void F_IniOpen(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const std::string name = Ini_Arg(args, argc, 0);
  // Returning before the close means that an empty or missing name leaves the current ini open and
  // usable.
  if (name.empty()) return;
  Ini_SaveAndClose();
  g_currentIni = new IniFile(name.c_str(), false, false);
}

// Unlike F_IniOpen this accepts empty text: the old ini is still saved and closed, and a new one
// takes its place, so later reads and writes have a file to work on.
void F_IniOpenFromString(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const std::string text = Ini_Arg(args, argc, 0);
  Ini_SaveAndClose();
  g_currentIni = new IniFile();
  g_currentIni->LoadFromString(text.c_str());
}

void F_IniClose(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_SetStringCopy(&result, Ini_SaveAndClose().c_str());
}

void F_IniReadString(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (g_currentIni == nullptr) {
    Error_Show("%s", kIniReadError);
    return;
  }
  // The section is held in its own string while the second argument is fetched, so nothing depends
  // on the first pointer staying valid.
  const std::string section = Ini_Arg(args, argc, 0);
  IniKey* key = g_currentIni->ReadString(section.c_str(), Ini_Arg(args, argc, 1));
  if (key != nullptr) {
    RValue_SetStringCopy(&result, key->value.c_str());
    return;
  }
  if (argc < 3) {
    RValue_SetStringCopy(&result, "");
    return;
  }
  // The default may be a value of another type than string, so it is turned into text before it
  // becomes the answer.
  TextBuilderBlock fallback;
  fallback.AppendValue(&args[2]);
  RValue_SetStringCopy(&result, fallback.Text());
}

void F_IniReadReal(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // Read before the check for an open ini, so the script gets its default even when none is open.
  const double fallback = argc > 2 ? QnGetReal(args, 2) : 0.0;
  if (g_currentIni == nullptr) {
    Error_Show("%s", kIniReadError);
    RValue_SetReal(&result, fallback);
    return;
  }
  const std::string section = Ini_Arg(args, argc, 0);
  IniKey* key = g_currentIni->ReadString(section.c_str(), Ini_Arg(args, argc, 1));
  // The default covers a missing key only. A key that is there goes through atof, which takes the
  // leading number: "12abc" reads as 12, and "abc" reads as 0, not as the default.
  RValue_SetReal(&result, key != nullptr ? atof(key->value.c_str()) : fallback);
}

void Ini_Write(const std::string& section, const std::string& key, const char* value) {
  if (g_currentIni == nullptr) {
    Error_Show("%s", kIniWriteError);
    return;
  }
  g_currentIni->WriteString(section.c_str(), key.c_str(), value);
}

void F_IniWriteString(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const std::string section = Ini_Arg(args, argc, 0);
  const std::string key = Ini_Arg(args, argc, 1);
  const std::string value = Ini_Arg(args, argc, 2);
  Ini_Write(section, key, value.c_str());
}

void F_IniWriteReal(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const std::string section = Ini_Arg(args, argc, 0);
  const std::string key = Ini_Arg(args, argc, 1);
  char text[512];
  // Six decimals are kept: 1.5 is stored as "1.500000", and 0.0000001 as "0.000000", which reads
  // back as 0. The largest double needs 309 digits plus sign, point and decimals, 317 characters,
  // so 512 bytes hold any finite value.
  snprintf(text, sizeof text, "%f", argc > 2 ? QnGetReal(args, 2) : 0.0);
  Ini_Write(section, key, text);
}

void F_IniKeyExists(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, 0.0);
  if (g_currentIni == nullptr) {
    Error_Show("%s", kIniReadError);
    return;
  }
  const std::string section = Ini_Arg(args, argc, 0);
  // Only the presence of the key counts, so a key with an empty value still answers 1.
  RValue_SetReal(&result, g_currentIni->ReadString(section.c_str(), Ini_Arg(args, argc, 1)) != nullptr ? 1.0 : 0.0);
}

void F_IniSectionExists(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, 0.0);
  if (g_currentIni == nullptr) {
    Error_Show("%s", kIniReadError);
    return;
  }
  RValue_SetReal(&result, g_currentIni->FindSection(Ini_Arg(args, argc, 0)) != nullptr ? 1.0 : 0.0);
}

void F_IniKeyDelete(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (g_currentIni == nullptr) {
    Error_Show("%s", kIniChangeError);
    return;
  }
  const std::string section = Ini_Arg(args, argc, 0);
  g_currentIni->DeleteKey(section.c_str(), Ini_Arg(args, argc, 1));
}

void F_IniSectionDelete(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (g_currentIni == nullptr) {
    Error_Show("%s", kIniChangeError);
    return;
  }
  g_currentIni->DeleteSection(Ini_Arg(args, argc, 0));
}

void F_ParameterCount(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_SetReal(&result, CommandLine_ParameterCount());
}

void F_ParameterString(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const char* parameter = argc > 0 ? CommandLine_Parameter(QnGetInt32(args, 0)) : nullptr;
  RValue_SetStringCopy(&result, parameter != nullptr ? parameter : "");
}

void F_EnvironmentGetVariable(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  char* value = argc > 0 ? GetEnvUTF8(QnGetString(args, 0)) : nullptr;
  RValue_SetStringCopy(&result, value != nullptr ? value : "");
  // This function frees the buffer, and does so only once the result has been set from it.
  MemoryManager_Free(value);
}

// load_csv(name): a grid reference to a new grid of the file's fields, index -1 on failure.
void F_LoadCsv(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  int32_t index = -1;
  if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING) {
    Error_Show("load_csv - parameter should be a filename");
  } else {
    index = CSV_LoadToGrid(RValue_StringOrEmpty(&args[0]));
  }
  // The reference is written straight into the fields below, so whatever the result held must be
  // released first.
  RValue_Free(&result);
  result.v64 = RefValue_Make(kRefTypeDsGrid, index);
  result.kind = VALUE_REF;
}

}  // namespace

// Both resets run before anything is registered, so no handle or search from an earlier run
// carries over. Files still open then are dropped unwritten; the current ini is not touched.
void File_InitFunctions() {
  FileHandles_Reset();
  FileFind_Reset();
  FileHandles_Register();
  FileSystem_Register();
  Function_Add("parameter_count", F_ParameterCount, 0);
  Function_Add("parameter_string", F_ParameterString, 1);
  Function_Add("environment_get_variable", F_EnvironmentGetVariable, 1);
  Function_Add("ini_open", F_IniOpen, 1);
  Function_Add("ini_open_from_string", F_IniOpenFromString, 1);
  Function_Add("ini_close", F_IniClose, 0);
  Function_Add("ini_read_string", F_IniReadString, 3);
  Function_Add("ini_read_real", F_IniReadReal, 3);
  Function_Add("ini_write_string", F_IniWriteString, 3);
  Function_Add("ini_write_real", F_IniWriteReal, 3);
  Function_Add("ini_key_exists", F_IniKeyExists, 2);
  Function_Add("ini_section_exists", F_IniSectionExists, 1);
  Function_Add("ini_key_delete", F_IniKeyDelete, 2);
  Function_Add("ini_section_delete", F_IniSectionDelete, 1);
  Http_RegisterFunctions();
  Json_RegisterFunctions();
  Zip_RegisterFunctions();
  Function_Add("load_csv", F_LoadCsv, 1);
}

IniFile* Ini_Current() { return g_currentIni; }

void Ini_CloseCurrent() { Ini_SaveAndClose(); }

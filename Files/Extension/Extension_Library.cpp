// Extension_Library: finding, loading, diagnosing and unloading native libraries (see
// Extension_Main.h).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "Files/Code/Code_Console.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/GameFolders.h"
#include "host/files/HostFiles.h"
#include "host/library/HostLibrary.h"

namespace {

// Tried in this order, each with the name up to its last '.', when the name itself does not load.
constexpr const char* kExtAlternativeNames[] = {
    "lib%s.dll", "%s_x64.dll", "lib%s_x64.dll", "%s_arm.dll", "lib%s_arm.dll",
    "%s_arm64.dll", "lib%s_arm64.dll", "lib%s.so", "%s.so",
};

constexpr uint64_t kExtDllMinBytes = 64;          // a PE image's DOS header alone is this long
constexpr uint16_t kExtDosSignature = 0x5A4D;     // "MZ"
constexpr uint32_t kExtPeOffsetField = 60;
constexpr uint32_t kExtPeSignature = 0x4550;      // "PE\0\0"
// The offset plus 18 must stay below the file size: in a 200-byte file, offset 181 passes and 182
// is refused.
constexpr uint64_t kExtPeHeaderReach = 18;        // bytes from the PE offset the check needs below the size

struct ExtnMachineName {
  uint16_t code;
  const char* name;
};
constexpr ExtnMachineName kExtMachineNames[] = {
    {0x0001, "TARGET_HOST"}, {0x014C, "x86/I386"},  {0x0162, "R3000"},     {0x0166, "R4000"},
    {0x0168, "R10000"},      {0x0169, "WCEMIPSV2"}, {0x0184, "ALPHA"},     {0x01A2, "SH3"},
    {0x01A3, "SH3DSP"},      {0x01A4, "SH3E"},      {0x01A6, "SH4"},       {0x01A8, "SH5"},
    {0x01C0, "ARM"},         {0x01C2, "THUMB"},     {0x01C4, "ARMNT"},     {0x01D3, "AM33"},
    {0x01F0, "POWERPC"},     {0x01F1, "POWERPCFP"}, {0x0200, "IA64"},      {0x0266, "MIPS16"},
    {0x0284, "ALPHA64"},     {0x0366, "MIPSFPU"},   {0x0466, "MIPSFPU16"}, {0x0520, "TRICORE"},
    {0x0CEF, "CEF"},         {0x0EBC, "EBC"},       {0x8664, "x64/AMD64"}, {0x9041, "M32R"},
    {0xAA64, "ARM64"},       {0xC0EE, "CEE"},
};

// Machines whose mismatch is certain rather than possible.
bool ExtnLibraryCertainMachine(uint16_t code) { return code == 0x014C || code == 0x0200 || code == 0x8664 || code == 0xAA64; }

// The name is later appended to the game folder, so it has to be a bare file name. Two dots in a
// row are refused anywhere, which also rules out a name such as "a..b.dll".
bool ExtnLibraryNameAllowed(std::string_view name) {
  if (name.empty()) return false;
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

// The alternative file name that the pattern (one "%s") makes of the base name, however long.
std::string ExtnLibraryAlternative(const char* pattern, const std::string& base) {
  // The first call only measures, and its result leaves out the terminator. "lib%s.dll" with "foo"
  // gives 10, so the buffer is 11 bytes and pop_back removes the last one, leaving "libfoo.dll".
  const int length = snprintf(nullptr, 0, pattern, base.c_str());
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  snprintf(text.data(), text.size(), pattern, base.c_str());
  text.pop_back();
  return text;
}

// The module already loaded from exactly this path, else null.
void* ExtnLibraryLoaded(const char* path) {
  // Looks through bound functions, so a module with nothing bound to it is not found here. Paths
  // are compared character by character, case included.
  for (const DLL_RFunction* f : g_ExtensionLibraries.bound) {
    if (f->module != nullptr && strcmp(f->path, path) == 0) return f->module;
  }
  return nullptr;
}

void* ExtnLibraryOpen(const char* path, int* error, std::string* message) {
  // Reusing a module leaves the open count alone, along with the caller's error and message.
  if (void* module = ExtnLibraryLoaded(path)) return module;
  void* module = HostLibrary_Open(path, error, message);
  if (module != nullptr) ++g_ExtensionLibraries.opens;
  return module;
}

bool ExtnLibraryRead(FILE* f, uint64_t at, void* out, size_t bytes) {
  // A short read counts as failure, so callers do not see a partly filled buffer as a value.
  return fseek(f, static_cast<long>(at), SEEK_SET) == 0 && fread(out, 1, bytes, f) == bytes;
}

// Builds the value from the low byte up, whatever the host's byte order: the bytes 4D 5A become
// 0x5A4D.
uint16_t ExtnLibraryU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift, since shifting a promoted signed int by 24 could run into
// the sign bit.
uint32_t ExtnLibraryU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// What the bytes after a wrong first signature suggest the file is.
const char* ExtnLibraryHint(FILE* f, uint16_t first) {
  uint8_t next[2];
  // A file too short for a second word just goes without a hint; the signature error is still
  // reported.
  if (!ExtnLibraryRead(f, 2, next, 2)) return "";
  const uint16_t second = ExtnLibraryU16(next);
  // An ELF file starts with the bytes 7F 45 4C 46, which read as the two low-byte-first words
  // 0x457F and 0x464C.
  if (first == 0x457F && second == 0x464C) return " Looks like a Mac/Linux binary (ELF).";
  if ((first == 0xFACE || first == 0xFACF) && second == 0xFEED) return " Looks like a Mac binary (DyLib).";
  if (first == 0xFECA && second == 0xBEBA) return " Looks like a Mac binary (DyLib).";
  return "";
}

// The attribute belongs on a declaration and lets the compiler check the arguments against the
// format.
std::string ExtnLibraryFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string ExtnLibraryFormat(const char* format, ...) {
  // Longer messages are cut off at 511 characters, and vsnprintf still terminates them.
  char text[512];
  va_list list;
  va_start(list, format);
  vsnprintf(text, sizeof text, format, list);
  va_end(list);
  return text;
}

// The checks of the file's contents, once it is open and larger than a DOS header.
std::string ExtnLibraryCheckImage(FILE* f, uint64_t size) {
  uint8_t word[4];
  if (!ExtnLibraryRead(f, 0, word, 2)) return "Couldn't check the PE signature for the file.";
  const uint16_t first = ExtnLibraryU16(word);
  if (first != kExtDosSignature)
    return ExtnLibraryFormat("The file is not a valid DLL (expected a 0x5a4d signature, got 0x%04x).%s", first, ExtnLibraryHint(f, first));
  if (!ExtnLibraryRead(f, kExtPeOffsetField, word, 4)) return "Couldn't read the PE offset from the file.";
  // Held in 64 bits, so adding the reach to a huge offset from the file cannot wrap and slip past
  // the size test.
  const uint64_t offset = ExtnLibraryU32(word);
  if (offset + kExtPeHeaderReach >= size || !ExtnLibraryRead(f, offset, word, 4))
    return ExtnLibraryFormat("The file is not a valid DLL (file size of %lluB is too small to fit a PE header at reported offset %llu).",
                          static_cast<unsigned long long>(size), static_cast<unsigned long long>(offset));
  const uint32_t signature = ExtnLibraryU32(word);
  if (signature != kExtPeSignature)
    return ExtnLibraryFormat("The file is not a valid DLL (expected PE header at offset %llu to start with 0x00004550, got 0x%08x).",
                          static_cast<unsigned long long>(offset), signature);
  if (!ExtnLibraryRead(f, offset + 4, word, 2)) return "Couldn't check the PE signature for the file.";
  const uint16_t machine = ExtnLibraryU16(word);
  // An empty text means that these checks found nothing to report, and the failure message then
  // gets no addition.
  if (machine == kRunnerMachine) return std::string();
  return ExtnLibraryFormat("%s mismatch - DLL is type %u (%s), game is type %u (%s).",
                        ExtnLibraryCertainMachine(machine) ? "Machine type" : "Possible machine type", machine,
                        MachineTypeName(machine), kRunnerMachine, MachineTypeName(kRunnerMachine));
}

void ExtnLibraryReportFailure(const char* path, int error, const std::string& message) {
  ExtensionLibraryState& s = g_ExtensionLibraries;
  // Repeated failures for one path reuse the last diagnosis without opening the file again, so a
  // file changed in between is still described as before. The zero test forces the first run, when
  // no diagnosis has been stored yet.
  if (s.cachedPath != path || s.validations == 0) {
    FILE* file = nullptr;
    s.cachedText = ExternalLibrary_Validate(path, &file);
    // Having passed a pointer, this caller owns the open file and must close it.
    if (file != nullptr) fclose(file);
    s.cachedPath = path;
    ++s.validations;
  }
  const bool hasText = !s.cachedText.empty();
  g_ReleaseConsole->Output("LoadLibraryW(\"%s\") failed with error code %d (\"%s\")%s%s\n", path, error,
                           message.empty() ? "?" : message.c_str(), hasText ? ". " : "", s.cachedText.c_str());
}

}  // namespace

const char* MachineTypeName(uint16_t machine) {
  for (const ExtnMachineName& m : kExtMachineNames) {
    if (m.code == machine) return m.name;
  }
  return "Unknown";
}

bool ExternalLibrary_ResolvePath(const char* name, char* out, size_t outSize) {
  // Emptied first, so a refused name leaves no stale path in the caller's buffer.
  Path_CopyOut(out, outSize, std::string());
  if (name == nullptr || !ExtnLibraryNameAllowed(name)) return false;
  const std::string& folder = GetGameFolder();
  // Without a folder the bare name would be looked up relative to the current directory.
  if (folder.empty()) return false;
  // A link planted in the game folder must not carry the load elsewhere.
  std::string resolved;
  std::string folderResolved;
  // Both sides are resolved before they are compared; otherwise a game folder that is itself
  // reached through a link would not match its own files.
  if (!HostFiles_Resolve((folder + name).c_str(), true, &resolved) || !HostFiles_Resolve(folder.c_str(), true, &folderResolved))
    return false;
  if (!Path_IsInside(resolved, Path_AsFolder(folderResolved))) return false;
  // Hands out the unresolved spelling. Load and Free thus get the same path for the same name,
  // which the exact comparison with the bound paths depends on.
  return Path_CopyOut(out, outSize, folder + name);
}

void* ExternalLibrary_Load(const char* name, char* out, size_t outSize) {
  if (g_CommandLine.wallpaper) {
    g_ReleaseConsole->Output("Unable to load DLL %s in Live Wallpaper\n", name != nullptr ? name : "");
    Path_CopyOut(out, outSize, std::string());
    return nullptr;
  }
  if (!ExternalLibrary_ResolvePath(name, out, outSize)) {
    g_ReleaseConsole->Output("Library \"%s\" refused: only a file inside the game's folder is loaded\n",
                             name != nullptr ? name : "");
    return nullptr;
  }
  int error = 0;
  std::string message;
  // This attempt alone records error and message, so a final report describes the file asked for
  // and not the last alternative.
  if (void* module = ExtnLibraryOpen(out, &error, &message)) return module;
  // Cuts at the last dot, so "foo.bar.dll" has the base "foo.bar". A name without a dot gets no
  // alternatives. The name cannot be null here, since the path check refuses that.
  const char* dot = strrchr(name, '.');
  if (dot != nullptr) {
    const std::string base(name, static_cast<size_t>(dot - name));
    for (const char* pattern : kExtAlternativeNames) {
      const std::string alternative = ExtnLibraryAlternative(pattern, base);
      char path[kExternalPathBytes];
      // Alternatives pass the same folder checks as the first name, and a refused one is skipped.
      // They use a local buffer, so the caller's path keeps naming the file asked for even when an
      // alternative loads.
      if (!ExternalLibrary_ResolvePath(alternative.c_str(), path, sizeof path)) continue;
      if (void* module = ExtnLibraryOpen(path, nullptr, nullptr)) return module;
    }
  }
  ExtnLibraryReportFailure(out, error, message);
  return nullptr;
}

std::string ExternalLibrary_Validate(const char* path, FILE** file) {
  // Cleared before the early returns, so the caller can test it to learn whether there is a file
  // to close.
  if (file != nullptr) *file = nullptr;
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return "File doesn't exist.";
  if (std::filesystem::is_directory(status)) return "Path points to a directory, not a file.";
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return "Couldn't open the file for inspection.";
  // Handed over before the contents are judged, so the caller may receive an open file together
  // with a complaint.
  if (file != nullptr) *file = f;
  std::string text;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) text = "Couldn't open the file for inspection.";
  else if (size == 0) text = "The file is empty.";
  else if (size <= kExtDllMinBytes) text = "The file is too small to be a valid DLL.";
  else text = ExtnLibraryCheckImage(f, size);
  // With no pointer to pass the file out through, it has to be closed here.
  if (file == nullptr) fclose(f);
  return text;
}

void ExternalLibrary_Free(const char* name) {
  char path[kExternalPathBytes];
  if (!ExternalLibrary_ResolvePath(name, path, sizeof path)) return;
  bool freed = false;
  for (DLL_RFunction* f : g_ExtensionLibraries.bound) {
    if (f->module == nullptr || strcmp(f->path, path) != 0) continue;
    // Functions from one library share its module, so it is closed once while each of them is
    // cleared: three bound functions mean one close and three nulls. With the modules null, a
    // later load opens the file afresh.
    if (!freed) HostLibrary_Close(f->module);
    freed = true;
    f->module = nullptr;
  }
}

// Quenta_Functions: the platform family (see the header).
#include "Files/Function/Quenta_Functions.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_UTF8.h"
#include "Files/Function/Function_Video.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Function/Function_Display.h"
#include "Files/Function/Function_Window.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Support/DS_Secure.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/Run_Window.h"
#include "Files/Run/GameHeader.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/Support_Base64.h"
#include "Files/Support/Support_Digest.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include "Win32/Shell.h"
#include "Win32/VorlaneM.h"
#include "host/shell/HostShell.h"
#include "host/window/HostWindow.h"

namespace {

// The shared signature of the built-ins in this file. It matches BuiltinFunction, so a body can be
// put straight into a table row, and maybe_unused keeps the many bodies that ignore some
// parameters free of warnings.
#define PLATFORM_BUILTIN(name) \
  void name([[maybe_unused]] RValue& result, [[maybe_unused]] QnObjectBase* self, [[maybe_unused]] QnObjectBase* other, \
            [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// Bytes read from a save file at a time while it is hashed. The digest does not depend on the size
// of the pieces, so this may change without changing a result; the block sits on the stack, so it
// should stay small.
constexpr int32_t kFileBlockBytes = 2048;
// Size of each of the two locale buffers. The calls pass sizeof the arrays, so a change here
// reaches both the storage and the limit given to HostShell_Locale.
constexpr int32_t kLocaleBytes = 16;
// The highest mode os_is_network_connected accepts, which makes 0 to 3 valid.
constexpr int32_t kMaxNetworkAttemptMode = 3;
// The first code point that does not fit in one 16-bit unit: 0xFFFF still takes one unit and
// 0x10000 takes two.
constexpr uint32_t kBasicPlaneEnd = 0x10000;
// How far a code point is shifted to bring its upper part down into the second unit.
constexpr int kUnitBits = 16;

// The pause event in two steps. A raise sets pending; the next PauseEvent_Update turns that into
// paused, and the update after it clears paused again unless another raise came in between.
// Scripts thus see a steady value between two updates, however early or late the raise arrived.
struct PauseState {
  // Raised but not yet taken up by an update. Scripts cannot see it.
  bool pending = false;
  // What os_is_paused and PauseEvent_IsPaused report.
  bool paused = false;
};
// The one pause state of the program, shared by the built-in and the PauseEvent functions at the
// end of the file. It has no lock.
PauseState g_pause;

// ---- digests ----------------------------------------------------------------------------------

std::string Platform_Hex(const uint8_t* bytes, size_t count) {
  // Lower-case digits, matching the %08x used for SHA-1, so both kinds of digest read alike.
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  // Two characters are written for each byte, so this one reservation covers the whole text.
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    // The high half comes first, so the byte 0xA7 becomes "a7". The bytes are unsigned, which
    // keeps the shifted value in 0 to 15 and inside the digit table.
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xF]);
  }
  return text;
}

// One digest fed in pieces, so a file is hashed without holding it whole.
class PlatformDigest {
 public:
  // The kind of digest is fixed for the object's whole life. Only the chosen context is started;
  // the other stays zeroed and is never fed.
  explicit PlatformDigest(bool sha1) : sha1_(sha1) {
    if (sha1_) SHA1Init(&sha1Context_);
    else MD5Init(&md5Context_);
  }
  // May be called as often as needed. Feeding "ab" and then "c" gives the digest of "abc", so the
  // order of the pieces matters and their sizes do not.
  void Update(const uint8_t* bytes, size_t count) {
    if (sha1_) SHA1Update(&sha1Context_, bytes, count);
    else MD5Update(&md5Context_, bytes, count);
  }
  // Closes the digest and returns it as lower-case hex, 32 characters for MD5 and 40 for SHA-1.
  // Call it once and last: finishing adds the padding and length to the context, so more input
  // after it would no longer give the digest of the data.
  std::string Finish() {
    if (!sha1_) {
      MD5Final(&md5Context_);
      return Platform_Hex(md5Context_.digest, sizeof md5Context_.digest);
    }
    SHA1Final(&sha1Context_);
    // Five words of eight hex digits make 40 characters, and one more holds the terminator.
    char text[41];
    // The state words are printed as numbers, so the highest digit comes first whatever the
    // machine's byte order. The width of 8 with leading zeros matters: a word of 0x1F must come
    // out as 0000001f, or the text would be short and its digits would shift.
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x%08x", sha1Context_.state[0], sha1Context_.state[1],
                  sha1Context_.state[2], sha1Context_.state[3], sha1Context_.state[4]);
    return text;
  }

 private:
  // Chooses the context in all three methods. It is set in the constructor and not changed
  // afterwards.
  bool sha1_;
  MD5Context md5Context_{};
  SHA1Context sha1Context_{};
};

// Hashes a whole string held in memory. The length comes from size() and not from a terminator, so
// zero bytes inside are hashed too; the output of Platform_UnicodeBytes depends on that, since
// each ASCII character there carries a zero byte.
std::string Platform_DigestText(const std::string& bytes, bool sha1) {
  PlatformDigest digest(sha1);
  digest.Update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return digest.Finish();
}

// The digest of a file of the save area (which wins) or the bundle; no text when it is in
// neither or cannot be read.
std::string Platform_DigestFile(const char* name, bool sha1) {
  // A null name or a name found in neither place ends here with an empty text, which scripts can
  // tell apart from a digest because a digest is never empty.
  if (name == nullptr || (!LoadSave_FileExists(name) && !LoadSave_SaveFileExists(name))) return {};
  PlatformDigest digest(sha1);
  // Once the save area has the file, the answer comes from there or not at all. When its path
  // cannot be built or the file cannot be opened, the result is empty and the bundled file of the
  // same name is not tried, so a script does not get the digest of a different file.
  if (LoadSave_SaveFileExists(name)) {
    const std::string path = LoadSave_SavePathOf(name);
    if (path.empty()) return {};
    FILE* file = LoadSave_OpenFileUtf8(path.c_str(), "rb");
    if (file == nullptr) return {};
    // The save file goes through this block piece by piece, so memory use does not grow with the
    // file. Only the bytes actually read are fed, as the last piece is usually shorter than the
    // block.
    uint8_t block[kFileBlockBytes];
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) digest.Update(block, got);
    std::fclose(file);
    return digest.Finish();
  }
  uint32_t size = 0;
  // A bundled file, unlike a save file, arrives as one block in memory that this function must
  // free.
  uint8_t* bytes = LoadSave_ReadBundleFile(name, &size);
  if (bytes == nullptr) return {};
  digest.Update(bytes, size);
  // The block can go before Finish, because the digest has already taken in its bytes and needs
  // only its own context.
  MemoryManager_Free(bytes);
  return digest.Finish();
}

// Gets the first argument as text and pads the list when the call passed none. The pad belongs to
// the caller and not to this function, because the padded arguments, and a text read from them,
// have to stay valid after the return.
const char* Platform_Arg0Text(int argc, RValue* args, ArgPad* pad) {
  return QnGetString(Function_ArgsAtLeast(args, argc, 1, pad), 0);
}

// Hashes the string's bytes as they are stored, without the terminator.
PLATFORM_BUILTIN(F_Md5StringUtf8) {
  ArgPad pad;
  RValue_SetStringCopy(&result, Platform_DigestText(Platform_Arg0Text(argc, args, &pad), false).c_str());
}
// Hashes the text as 16-bit units, so it differs from the UTF-8 form even for plain letters: "A"
// is hashed as the two bytes 41 00 and not as the single byte 41.
PLATFORM_BUILTIN(F_Md5StringUnicode) {
  ArgPad pad;
  // Kept as a std::string with its length. Passing it on through c_str() would cut it at the first
  // zero byte, which for ASCII text is the second byte.
  const std::string units = Platform_UnicodeBytes(Platform_Arg0Text(argc, args, &pad));
  RValue_SetStringCopy(&result, Platform_DigestText(units, false).c_str());
}
// Gives an empty string when the file cannot be found or opened, and reports no error.
PLATFORM_BUILTIN(F_Md5File) {
  ArgPad pad;
  RValue_SetStringCopy(&result, Platform_DigestFile(Platform_Arg0Text(argc, args, &pad), false).c_str());
}
// The SHA-1 built-ins take the same path as the MD5 ones above; only the last flag differs, so a
// change in how text or files are read reaches both.
PLATFORM_BUILTIN(F_Sha1StringUtf8) {
  ArgPad pad;
  RValue_SetStringCopy(&result, Platform_DigestText(Platform_Arg0Text(argc, args, &pad), true).c_str());
}
PLATFORM_BUILTIN(F_Sha1StringUnicode) {
  ArgPad pad;
  const std::string units = Platform_UnicodeBytes(Platform_Arg0Text(argc, args, &pad));
  RValue_SetStringCopy(&result, Platform_DigestText(units, true).c_str());
}
PLATFORM_BUILTIN(F_Sha1File) {
  ArgPad pad;
  RValue_SetStringCopy(&result, Platform_DigestFile(Platform_Arg0Text(argc, args, &pad), true).c_str());
}

PLATFORM_BUILTIN(F_Base64Encode) {
  ArgPad pad;
  const char* text = Platform_Arg0Text(argc, args, &pad);
  const size_t n = std::char_traits<char>::length(text);
  // Base64 writes 4 characters for every 3 bytes begun, plus the terminator. One byte of text
  // needs 4 + 1 = 5, and the formula gives 4 / 3 + 4 = 5, an exact fit; five bytes need 9 and get
  // 10. The added 4 covers both the rounding and the terminator and must not be made smaller.
  std::vector<char> out((4 * n) / 3 + 4, '\0');
  Base64Encode(reinterpret_cast<const uint8_t*>(text), n, out.data(), out.size());
  RValue_SetStringCopy(&result, out.data());
}
// Decodes into a zeroed buffer and hands it back as a C string, so the text a script receives ends
// at the first zero byte of the decoded data.
PLATFORM_BUILTIN(F_Base64Decode) {
  ArgPad pad;
  const char* text = Platform_Arg0Text(argc, args, &pad);
  const size_t n = std::char_traits<char>::length(text);
  // Four characters decode to at most three bytes, so 8 characters need 6 and the buffer holds 10.
  std::vector<uint8_t> out((3 * n) / 4 + 4, 0);
  // The decoder is told of one byte less than the buffer has. That last byte stays zero and ends
  // the string, even if the decoder fills all the space it was given.
  Base64Decode(text, out.data(), out.size() - 1, true);
  RValue_SetStringCopy(&result, reinterpret_cast<const char*>(out.data()));
}

// ---- addresses --------------------------------------------------------------------------------

void Platform_WallpaperNote(const char* name) {
  // Reports and nothing more. It returns no verdict, and the callers go on to Platform_UrlOpen
  // after it.
  if (g_CommandLine.wallpaper) Error_Show("Error :: %s invalid in a Live Wallpaper\n", name);
}

// The address of a saved (first) or included file, "file:/" and its full path, in *address; false
// when the file is in neither place. The address stays empty when the path cannot be built.
bool Platform_FileAddress(const char* name, std::string* address) {
  std::string path;
  // The save area is asked first, so a file the game has saved hides an included file of the same
  // name, as in Platform_DigestFile.
  if (LoadSave_SaveFileExists(name)) path = LoadSave_SavePathOf(name);
  else if (LoadSave_FileExists(name)) path = LoadSave_BundlePathOf(name);
  else return false;
  if (!path.empty()) *address = "file:/" + path;
  // True means the file was found, even if *address stayed empty. The caller needs the difference:
  // a file found nowhere is reported as an error, while a path that could not be built just leaves
  // the result at 0.
  return true;
}

// The common body of the three url_open built-ins. It sorts the text into a file name, a refused
// protocol or an address to open as written. The result is set to 0 at the start, so each early
// return answers 0 without setting it again.
void Platform_UrlOpen(RValue& result, int argc, RValue* args) {
  RValue_SetReal(&result, 0.0);
  if (argc != 1) {
    Error_Show("Illegal argument count");
    return;
  }
  // The kind is tested before the text is read, so a number is reported as a wrong type and is not
  // turned into an address.
  if (RValue_Kind(&args[0]) != VALUE_STRING) {
    Error_Show("Illegal argument type");
    return;
  }
  const char* address = QnGetString(args, 0);
  const char* colon = std::strchr(address, ':');
  if (colon == nullptr || colon - address == 1) {
    std::string file;
    if (!Platform_FileAddress(address, &file)) {
      Error_Show("Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or "
                 "included file.");
      return;
    }
    // An address built here goes straight to OpenURL and does not pass the test below. That is
    // what lets a saved or included file open while a "file:/" address written by the script is
    // refused.
    if (!file.empty()) RValue_SetReal(&result, OpenURL(file.c_str()));
    return;
  }
  // Letter case is ignored, so "FILE:/x" and "JavaScript:x" are refused too. The numbers 6 and 11
  // are the lengths of the two prefixes and must change along with them.
  if (strncasecmp(address, "file:/", 6) == 0 || strncasecmp(address, "javascript:", 11) == 0) {
    Error_Show("Requested URI protocol is not supported.");
    return;
  }
  RValue_SetReal(&result, OpenURL(address));
}

// Passes the argument count through unchanged, so a call with any count other than 1 is reported.
PLATFORM_BUILTIN(F_UrlOpen) {
  Platform_WallpaperNote("url_open");
  Platform_UrlOpen(result, argc, args);
}
// The window target and options have no use here. A call with arguments is passed on as if it had
// one, so the extra ones are ignored; a call with none keeps its count of 0 and gets the argument
// count error.
PLATFORM_BUILTIN(F_UrlOpenExt) {
  Platform_WallpaperNote("url_open_ext");
  Platform_UrlOpen(result, argc > 0 ? 1 : argc, args);
}
PLATFORM_BUILTIN(F_UrlOpenFull) {
  Platform_WallpaperNote("url_open_full");
  Platform_UrlOpen(result, argc > 0 ? 1 : argc, args);
}
// A fixed answer; the argument is not read.
PLATFORM_BUILTIN(F_UrlGetDomain) { RValue_SetStringCopy(&result, "localhost"); }

// ---- system and machine -----------------------------------------------------------------------

// The device id scripts see: a digest of the machine id and the game's id, so that each game gets
// an id of its own that is stable on the machine, and the machine id itself (from which the secure
// files' key is made) never reaches a script.
constexpr const char* kPlatformNoMachineId = "NOT SUPPORTED";

// Depends on nothing but the machine id and the game id. Changing the separator, the order or the
// kind of digest would give every player a new id, and anything a game stored under the old one
// would no longer match.
std::string Platform_DeviceId() {
  const std::string machine = GetMachineGuid();
  // The marker for a machine without an id is returned as it is. Hashing it would produce a value
  // that looks like a real id but is shared by all such machines. The comparison is by content,
  // since the left side is a std::string.
  if (machine == kPlatformNoMachineId) return machine;
  // The "/" keeps the two parts apart, so a digit at the end of the machine id cannot run into the
  // game id. The flag selects SHA-1, which makes the id 40 characters long.
  return Platform_DigestText(machine + "/" + std::to_string(g_GameHeader.gameId), true);
}

// The display adapter's keys come first. This platform's device hands out no adapter numbers, so
// they are 0. The map is made whole before it is listed: a refused entry leaves no map behind.
PLATFORM_BUILTIN(F_OsGetInfo) {
  // Kept in a local because the map entry below is given a pointer to its characters, which must
  // stay valid until CreateDsMap returns.
  const std::string udid = Platform_DeviceId();
  const int32_t map = CreateDsMap({{"video_adapter_description", 0.0, "OpenGL"},
                                   {"video_adapter_vendorid", 0.0, nullptr},
                                   {"video_adapter_deviceid", 0.0, nullptr},
                                   {"video_adapter_subsysid", 0.0, nullptr},
                                   {"video_adapter_revision", 0.0, nullptr},
                                   {"video_adapter_dedicatedvideomemory", 0.0, nullptr},
                                   {"video_adapter_dedicatedsystemmemory", 0.0, nullptr},
                                   {"video_adapter_sharedsystemmemory", 0.0, nullptr},
                                   {"video_d3d11_device", 0.0, nullptr},
                                   {"video_d3d11_context", 0.0, nullptr},
                                   {"video_d3d11_swapchain", 0.0, nullptr},
                                   {"udid", 0.0, udid.c_str()},
                                   {"is64bit", 1.0, nullptr}});
  // The result is filled in by hand, so its old value is released first. The answer is a typed
  // reference that carries the map kind along with the map number, and not a plain real.
  RValue_Free(&result);
  result.v64 = RefValue_Make(kRefTypeDsMap, map);
  result.kind = VALUE_REF;
}
PLATFORM_BUILTIN(F_OsGetConfig) {
  const std::string& name = g_GameHeader.configName;
  // A header without a configuration name falls back to the default name, so a script does not
  // receive an empty string.
  RValue_SetStringCopy(&result, name.empty() ? kDefaultConfigName : name.c_str());
}
// Language and region come from the same call, so each of the two built-ins fetches both and
// returns its own half.
PLATFORM_BUILTIN(F_OsGetLanguage) {
  char language[kLocaleBytes];
  char country[kLocaleBytes];
  HostShell_Locale(language, sizeof language, country, sizeof country);
  RValue_SetStringCopy(&result, language);
}
PLATFORM_BUILTIN(F_OsGetRegion) {
  char language[kLocaleBytes];
  char country[kLocaleBytes];
  HostShell_Locale(language, sizeof language, country, sizeof country);
  RValue_SetStringCopy(&result, country);
}
PLATFORM_BUILTIN(F_OsIsNetworkConnected) {
  // Called without arguments, it behaves as if mode 1 had been given; that matches its table row,
  // which lists 0 arguments.
  const int32_t mode = argc > 0 ? QnGetInt32(args, 0) : 1;
  bool connected = false;
  // The mode is only checked for range. Modes 0 to 3 all ask the same question and get the same
  // answer. Any other number is reported, and the result is then false.
  if (mode >= 0 && mode <= kMaxNetworkAttemptMode) {
    connected = HostShell_NetworkConnected();
  } else {
    Error_Show("os_is_network_connected called with unsupported attempt_connection parameter (%d)\n", mode);
  }
  RValue_Free(&result);
  RValue_InitBool(&result, connected ? 1 : 0);
}
// Reads paused and not pending, so a pause raised during a frame shows up only after the next
// PauseEvent_Update.
PLATFORM_BUILTIN(F_OsIsPaused) { RValue_SetReal(&result, g_pause.paused ? 1.0 : 0.0); }
// The power-save, orientation and rating calls read their arguments and have nothing to tell.
PLATFORM_BUILTIN(F_OsPowersaveEnable) {
  ArgPad pad;
  (void)QnGetBool(Function_ArgsAtLeast(args, argc, 1, &pad), 0);
}
PLATFORM_BUILTIN(F_OsLockOrientation) { RValue_SetReal(&result, 0.0); }
PLATFORM_BUILTIN(F_OsSetOrientationLock) {
  ArgPad pad;
  // Padding to two makes both reads below valid even when the script passes fewer arguments.
  RValue* a = Function_ArgsAtLeast(args, argc, 2, &pad);
  (void)QnGetBool(a, 0);
  (void)QnGetBool(a, 1);
  RValue_SetReal(&result, 0.0);
}
// Serves both os_request_permission and os_check_permission, so the two cannot give different
// answers.
PLATFORM_BUILTIN(F_OsPermission) { RValue_SetReal(&result, 0.0); }
PLATFORM_BUILTIN(F_WindowHasFocus) { RValue_SetReal(&result, Window_IsForeground() ? 1.0 : 0.0); }
PLATFORM_BUILTIN(F_GetTimer) { RValue_SetReal(&result, static_cast<double>(Timing_Time())); }
PLATFORM_BUILTIN(F_CodeIsCompiled) { RValue_SetReal(&result, 1.0); }
// The shared answer for the keypad and tilt rows of the table. Code meant for one of them needs a
// body of its own.
PLATFORM_BUILTIN(F_ReturnsZero) { RValue_SetReal(&result, 0.0); }
PLATFORM_BUILTIN(F_ShopLeaveRating) {
  ArgPad pad;
  // Padded to four to match the loop below, which reads indices 0 to 3. The count here and the
  // loop's limit must be changed together.
  RValue* a = Function_ArgsAtLeast(args, argc, 4, &pad);
  for (int i = 0; i < 4; ++i) (void)QnGetString(a, i);
}
PLATFORM_BUILTIN(F_ExtensionStubfuncString) { RValue_SetStaticString(&result, ""); }

// ---- cloud saving (no service on this platform) -----------------------------------------------

bool Platform_CloudArgsValid(RValue& result, int argc, RValue* args) {
  // The result is set to 0 before the checks, so a caller can return at once on false and the
  // script still gets a defined answer.
  RValue_SetReal(&result, 0.0);
  if (argc != 2) {
    Error_Show("Illegal argument count");
    return false;
  }
  if (RValue_Kind(&args[0]) != VALUE_STRING && RValue_Kind(&args[1]) != VALUE_STRING) {
    Error_Show("Illegal argument type");
    return false;
  }
  return true;
}

PLATFORM_BUILTIN(F_CloudFileSave) {
  if (!Platform_CloudArgsValid(result, argc, args)) return;
  const char* name = QnGetString(args, 0);
  // Where the file was found is remembered, so that the reading and the path in the error message
  // below refer to the same place. The save area wins when both have the file.
  const bool saved = LoadSave_SaveFileExists(name);
  if (!saved && !LoadSave_FileExists(name)) {
    g_DebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", name);
    return;
  }
  // Only reads the next request number. It is not taken here as a save would take one, so two
  // calls in a row can return the same id, and this function posts no event for it.
  const int32_t id = AsyncRequest_NextId;
  uint32_t size = 0;
  uint8_t* contents = saved ? LoadSave_ReadSaveFile(name, &size) : LoadSave_ReadBundleFile(name, &size);
  if (contents == nullptr) {
    const std::string path = saved ? LoadSave_SavePathOf(name) : LoadSave_BundlePathOf(name);
    g_DebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
  }
  // The contents would go to the cloud service here; this platform has none.
  MemoryManager_Free(contents);
  RValue_SetReal(&result, id);
}
PLATFORM_BUILTIN(F_CloudStringSave) {
  if (!Platform_CloudArgsValid(result, argc, args)) return;
  // The arguments are checked for count and kind, and their contents are not looked at.
  RValue_SetReal(&result, AsyncRequest_NextId);
}
// Answers with the next request number, as the two saves above do, and starts nothing.
PLATFORM_BUILTIN(F_CloudSynchronise) { RValue_SetReal(&result, AsyncRequest_NextId); }

// ---- Windows 8 and UWP ------------------------------------------------------------------------

PLATFORM_BUILTIN(Win8_Unsupported) {
  RValue_SetReal(&result, 0.0);
  g_DebugConsole->Output("Windows8 functionality not supported\n");
}
// Differs from the Windows 8 body only in its message. Both write to the debug console on every
// call, so a script that calls one each frame fills the log.
PLATFORM_BUILTIN(Uwp_Unsupported) {
  RValue_SetReal(&result, 0.0);
  g_DebugConsole->Output("Windows UWP functionality not supported\n");
}

// ---- registration -----------------------------------------------------------------------------

struct PlatformFunctionRow {
  // Points to a string literal, so it stays valid for the whole run.
  const char* name;
  // Null means that Platform_RegisterFunctions must look the body up by name; it does not mean
  // that the function is missing.
  BuiltinFunction function;
  // Handed to the registration as it stands, also for a row that ends up as not available.
  int32_t argCount;
};

// Rows without a body take theirs from the input module or the display built-ins.
const PlatformFunctionRow kPlatformRows[] = {
    {"virtual_key_add", nullptr, 5},
    {"virtual_key_delete", nullptr, 1},
    {"virtual_key_show", nullptr, 1},
    {"virtual_key_hide", nullptr, 1},
    {"cloud_file_save", F_CloudFileSave, 2},
    {"cloud_string_save", F_CloudStringSave, 2},
    {"cloud_synchronise", F_CloudSynchronise, 0},
    {"url_open", F_UrlOpen, 1},
    {"url_open_ext", F_UrlOpenExt, 2},
    {"url_open_full", F_UrlOpenFull, 3},
    {"url_get_domain", F_UrlGetDomain, 1},
    {"shop_leave_rating", F_ShopLeaveRating, 4},
    {"get_timer", F_GetTimer, 0},
    {"os_get_config", F_OsGetConfig, 0},
    {"os_get_info", F_OsGetInfo, 0},
    {"os_get_language", F_OsGetLanguage, 0},
    {"os_get_region", F_OsGetRegion, 0},
    {"os_request_permission", F_OsPermission, 1},
    {"os_check_permission", F_OsPermission, 1},
    {"code_is_compiled", F_CodeIsCompiled, 0},
    {"display_get_dpi_x", F_DisplayGetDpiX, 0},
    {"display_get_dpi_y", F_DisplayGetDpiY, 0},
    {"display_set_gui_size", nullptr, 2},
    {"display_get_gui_width", nullptr, 0},
    {"display_get_gui_height", nullptr, 0},
    {"display_set_gui_maximise", nullptr, 2},
    {"display_set_gui_maximize", nullptr, 2},
    {"Quenta_IsKeypadOpen", F_ReturnsZero, 0},
    {"device_mouse_check_button", nullptr, 2},
    {"device_mouse_check_button_pressed", nullptr, 2},
    {"device_mouse_check_button_released", nullptr, 2},
    {"device_mouse_x", F_DeviceMouseX, 1},
    {"device_mouse_y", F_DeviceMouseY, 1},
    {"device_mouse_raw_x", nullptr, 1},
    {"device_mouse_raw_y", nullptr, 1},
    {"device_mouse_x_to_gui", nullptr, 1},
    {"device_mouse_y_to_gui", nullptr, 1},
    {"device_get_tilt_x", F_ReturnsZero, 0},
    {"device_get_tilt_y", F_ReturnsZero, 0},
    {"device_get_tilt_z", F_ReturnsZero, 0},
    {"device_is_keypad_open", F_ReturnsZero, 0},
    {"os_is_paused", F_OsIsPaused, 0},
    {"window_has_focus", F_WindowHasFocus, 0},
    {"base64_encode", F_Base64Encode, 1},
    {"base64_decode", F_Base64Decode, 1},
    {"md5_string_unicode", F_Md5StringUnicode, 1},
    {"md5_string_utf8", F_Md5StringUtf8, 1},
    {"md5_file", F_Md5File, 1},
    {"sha1_string_unicode", F_Sha1StringUnicode, 1},
    {"sha1_string_utf8", F_Sha1StringUtf8, 1},
    {"sha1_file", F_Sha1File, 1},
    {"os_is_network_connected", F_OsIsNetworkConnected, 0},
    {"os_powersave_enable", F_OsPowersaveEnable, 1},
    {"os_lock_orientation", F_OsLockOrientation, 1},
    {"os_set_orientation_lock", F_OsSetOrientationLock, 2},
    {"vls_release_mode", nullptr, 1},
    {"application_surface_draw_enable", nullptr, 1},
    {"application_surface_is_draw_enabled", nullptr, 0},
    {"application_get_position", nullptr, 0},
    {"application_surface_enable", nullptr, 1},
    {"application_surface_is_enabled", nullptr, 0},
    {"extension_stubfunc_string", F_ExtensionStubfuncString, 0},
    {"debug_input_record", nullptr, 1},
    {"debug_input_save", nullptr, 1},
    {"debug_input_playback", nullptr, 1},
    {"video_open", F_VideoOpen, 1},
    {"video_close", F_VideoClose, 0},
    {"video_draw", F_VideoDraw, 0},
    {"video_set_volume", F_VideoSetVolume, 1},
    {"video_pause", F_VideoPause, 0},
    {"video_resume", F_VideoResume, 0},
    {"video_enable_loop", F_VideoEnableLoop, 1},
    {"video_seek_to", F_VideoSeekTo, 1},
    {"video_get_duration", F_VideoGetDuration, 0},
    {"video_get_position", F_VideoGetPosition, 0},
    {"video_get_status", F_VideoGetStatus, 0},
    {"video_get_format", F_VideoGetFormat, 0},
    {"video_is_looping", F_VideoIsLooping, 0},
    {"video_get_volume", F_VideoGetVolume, 0},
};

// A row for a name whose body does nothing useful here. It has no function field, because all rows
// of a table share the body given to Platform_AddStubs.
struct PlatformStubRow {
  const char* name;
  // Some rows have -1 here in place of a count.
  int32_t argCount;
};

// Names that answer -1. The table a name stands in decides its answer: moving a row to kStubsZero
// would make scripts that test for -1 take the other branch. None of these calls writes to the
// console.
const PlatformStubRow kStubsMinusOne[] = {
    {"ps4_share_screenshot_enable", 1}, {"ps4_share_video_enable", 1}, {"ps4_touchpad_mouse_enable", 1},
    {"ps4_gamepad_reset_color", 1}, {"ps4_gamepad_reset_colour", 1}, {"xboxone_get_user_count", 0},
    {"xboxone_get_user", 1}, {"xboxone_get_activating_user", 1}, {"xboxone_user_is_active", 1},
    {"xboxone_user_is_guest", 1}, {"xboxone_user_is_signed_in", 1}, {"xboxone_user_is_remote", 1},
    {"xboxone_gamedisplayname_for_user", 1}, {"xboxone_appdisplayname_for_user", 1},
    {"xboxone_classic_gamertag_for_user", 1}, {"xboxone_modern_gamertag_for_user", 1},
    {"xboxone_modern_gamertag_suffix_for_user", 1}, {"xboxone_unique_modern_gamertag_for_user", 1},
    {"xboxone_user_id_for_user", 1}, {"xboxone_agegroup_for_user", 1}, {"xboxone_gamerscore_for_user", 1},
    {"xboxone_reputation_for_user", 1}, {"xboxone_user_for_pad", 1}, {"xboxone_pad_count_for_user", 1},
    {"xboxone_pad_for_user", 2}, {"xboxone_sponsor_for_user", 2}, {"xboxone_show_account_picker", 2},
    {"xboxone_sprite_add_from_gamerpicture", 4}, {"xboxone_show_profile_card_for_user", 2},
    {"xboxone_verify_string_async", 2}, {"xboxone_find_controller_for_user", 1},
    {"xboxone_generate_player_session_id", 0}, {"xboxone_set_savedata_user", 1},
    {"xboxone_get_savedata_user", 0}, {"xboxone_get_file_error", 0},
    {"xboxone_set_savedata_uwp_compatibility", 0}, {"xboxone_was_terminated", 0}, {"xboxone_is_suspending", 0},
    {"xboxone_is_constrained", 0}, {"xboxone_suspend", 0}, {"xboxone_show_help", 1},
    {"xboxone_check_privilege", 3}, {"xboxone_fire_event", -1}, {"xboxone_get_stats_for_user", -1},
    {"xboxone_stats_setup", 2}, {"xboxone_stats_set_stat_real", 3}, {"xboxone_stats_set_stat_int", 3},
    {"xboxone_stats_set_stat_string", 3}, {"xboxone_stats_delete_stat", 2}, {"xboxone_stats_get_stat", 2},
    {"xboxone_stats_get_stat_names", 1}, {"xboxone_stats_add_user", 1}, {"xboxone_stats_remove_user", 1},
    {"xboxone_stats_flush_user", 2}, {"xboxone_stats_get_leaderboard", 6},
    {"xboxone_stats_get_social_leaderboard", 7}, {"xboxone_achievements_set_progress", 3},
    {"xboxone_get_achievement", 2}, {"xboxone_get_achievements", -1}, {"xboxone_streaming_is_enabled", 0},
    {"xboxone_streaming_set_show_controls", 1}, {"xboxone_streaming_get_show_controls", 0},
    {"xboxone_streaming_get_info", 0}, {"xboxone_set_rich_presence", 3}, {"xboxone_update_recent_players", 2},
    {"xboxone_matchmaking_create", 4}, {"xboxone_matchmaking_find", 3}, {"xboxone_matchmaking_start", 1},
    {"xboxone_matchmaking_stop", 1}, {"xboxone_matchmaking_session_get_users", 1},
    {"xboxone_matchmaking_session_leave", 1}, {"xboxone_matchmaking_send_invites", 3},
    {"xboxone_matchmaking_set_joinable_session", 2}, {"xboxone_matchmaking_join_invite", 4},
    {"xboxone_matchmaking_join_session", 3}, {"xboxone_matchmaking_set_find_timeout", 1},
    {"xboxone_chat_add_user_to_channel", 2}, {"xboxone_chat_remove_user_from_channel", 2},
    {"xboxone_chat_set_muted", 2}, {"xboxone_chat_get_muted", 1}, {"xboxone_chat_add_user", 1},
    {"xboxone_chat_remove_user", 1}, {"xboxone_chat_set_communication_relationship", 3},
    {"xboxone_set_service_configuration_id", 1}, {"xboxone_read_player_leaderboard", 4},
    {"xboxseriesxs_set_high_frame_rate", 1}, {"xboxseriesxs_get_high_frame_rate", 0},
    {"xboxseriesxs_supports_high_frame_rate", 0}, {"xboxlive_get_user_count", 0}, {"xboxlive_get_user", 1},
    {"xboxlive_get_activating_user", 1}, {"xboxlive_user_is_active", 1}, {"xboxlive_user_is_guest", 1},
    {"xboxlive_user_is_signed_in", 1}, {"xboxlive_user_is_signing_in", 1}, {"xboxlive_user_is_remote", 1},
    {"xboxlive_gamedisplayname_for_user", 1}, {"xboxlive_appdisplayname_for_user", 1},
    {"xboxlive_gamertag_for_user", -1}, {"xboxlive_user_id_for_user", 1}, {"xboxlive_agegroup_for_user", 1},
    {"xboxlive_gamerscore_for_user", 1}, {"xboxlive_reputation_for_user", 1}, {"xboxlive_user_for_pad", 1},
    {"xboxlive_pad_count_for_user", 1}, {"xboxlive_pad_for_user", 2}, {"xboxlive_sponsor_for_user", 2},
    {"xboxlive_show_account_picker", 2}, {"xboxlive_sprite_add_from_gamerpicture", 4},
    {"xboxlive_show_profile_card_for_user", 2}, {"xboxlive_verify_string_async", 2},
    {"xboxlive_get_token_and_signature", -1}, {"xboxlive_generate_player_session_id", 0},
    {"xboxlive_read_player_leaderboard", 4}, {"xboxlive_achievement_show_achievements", 0},
    {"xboxlive_achievement_load_friends", 0}, {"xboxlive_achievement_load_leaderboard", 4},
    {"xboxlive_set_savedata_user", 1}, {"xboxlive_get_savedata_user", 0}, {"xboxlive_get_file_error", 0},
    {"xboxlive_fire_event", -1}, {"xboxlive_get_stats_for_user", -1}, {"xboxlive_stats_setup", 2},
    {"xboxlive_stats_set_stat_real", 3}, {"xboxlive_stats_set_stat_int", 3},
    {"xboxlive_stats_set_stat_string", 3}, {"xboxlive_stats_delete_stat", 2}, {"xboxlive_stats_get_stat", 2},
    {"xboxlive_stats_get_stat_names", 1}, {"xboxlive_stats_add_user", 1}, {"xboxlive_stats_remove_user", 1},
    {"xboxlive_stats_flush_user", 2}, {"xboxlive_stats_get_leaderboard", 6},
    {"xboxlive_stats_get_social_leaderboard", 7}, {"xboxlive_achievements_set_progress", 3},
    {"xboxlive_get_achievement", 2}, {"xboxlive_get_achievements", -1}, {"xboxlive_set_rich_presence", 3},
    {"xboxlive_matchmaking_create", -1}, {"xboxlive_matchmaking_find", -1}, {"xboxlive_matchmaking_start", 1},
    {"xboxlive_matchmaking_stop", 1}, {"xboxlive_matchmaking_session_get_users", 1},
    {"xboxlive_matchmaking_session_leave", 1}, {"xboxlive_matchmaking_send_invites", 3},
    {"xboxlive_matchmaking_set_joinable_session", 2}, {"xboxlive_matchmaking_join_invite", 4},
    {"xboxlive_matchmaking_join_session", 3}, {"xboxlive_matchmaking_set_find_timeout", 1},
    {"xboxlive_chat_add_user_to_channel", 2}, {"xboxlive_chat_remove_user_from_channel", 2},
    {"xboxlive_chat_set_muted", 2}, {"xboxlive_chat_get_muted", 1}, {"xboxlive_chat_add_user", 1},
    {"xboxlive_chat_remove_user", 1}, {"xboxlive_chat_set_communication_relationship", 3},
    {"xboxlive_set_service_configuration_id", 1}, {"uwp_was_terminated", 0}, {"uwp_is_suspending", 0},
    {"uwp_is_constrained", 0}, {"uwp_suspend", 0}, {"uwp_show_help", 1}, {"uwp_check_privilege", 3},
    {"psn_save_data_backup", 2}, {"psn_get_leaderboard_score_range", 4}, {"psn_default_user_name", 0},
    {"psn_name_for_pad", 1}, {"psn_age_level_for_pad", 1}, {"psn_account_id_for_pad", 1},
    {"psn_unlock_trophy", 2}, {"psn_get_trophy_unlock_state", 1}, {"psn_init_np_libs", 3},
    {"psn_exit_np_libs", 0}, {"psn_get_leaderboard_score", 2}, {"psn_post_leaderboard_score", 3},
    {"psn_post_leaderboard_score_comment", 4}, {"psn_check_np_availability", 2}, {"psn_tick_error_dialog", 0},
    {"psn_get_friends_scores", 4}, {"psn_name_for_user", 1}, {"psn_default_user", 0}, {"psn_user_for_pad", 1},
    {"psn_addcont_mount", -1}, {"psn_addcont_unmount", 1}, {"psn_country_for_user", 1},
    {"psn_matchmaking_create_game_session", 0}, {"psn_set_content_restriction", 1}, {"psn_load_modules", 0},
    {"psn_get_avatar_url", 1}, {"psn_get_tus_data", 2}, {"psn_set_tus_data", 4}, {"psn_get_tus_variable", 2},
    {"psn_set_tus_variable", 3}, {"psn_delete_tus_data", 2}, {"psn_content_restriction_add", 2},
    {"psn_mask_profanity", 1}, {"psn_tick", 0}, {"psn_init_trophy", 1}, {"psn_init_leaderboard", 1},
    {"psn_np_status", 1}, {"psn_show_error_dialog", 1}, {"psn_webapi_request", 0},
    {"psn_communication_restriction_status", 1}, {"psn_post_uds_event", 3},
    {"psn_set_notice_screen_skip_flag", 0}, {"psn_disable_notice_screen_skip_flag_auto_set", 0},
    {"psn_notice_screen_skip_flag", 0}, {"matchmaking_reset_create_params", 0},
    {"matchmaking_add_create_param", 2}, {"matchmaking_session_create", 2},
    {"matchmaking_session_get_users", 1}, {"matchmaking_session_get_owner", 1},
    {"matchmaking_session_set_closed", 1}, {"matchmaking_session_set_open", 1},
    {"matchmaking_session_set_hidden", 1}, {"matchmaking_reset_find_params", 0},
    {"matchmaking_add_find_param", 3}, {"matchmaking_session_find", 0}, {"matchmaking_session_join", 1},
    {"matchmaking_session_leave", 1}, {"matchmaking_session_update", 1}, {"matchmaking_start", 2},
    {"matchmaking_stop", 0}, {"matchmaking_session_invite_start", 1}, {"matchmaking_send_invites_no_ui", 4},
    {"matchmaking_send_invites", 3}, {"matchmaking_tick_invites", 0}, {"matchmaking_join_invite", 1},
    {"zpc_start_movie_recording", 4}, {"zpc_stop_movie_recording", 1}, {"zpc_pause_movie_recording", 0},
    {"zpc_resume_movie_recording", 0}, {"ps5_touchpad_mouse_enable", 1}, {"ps5_share_features_enable", 1},
    {"ps5_share_features_disable", 1}, {"ps5_gamepad_reset_color", 1}, {"ps5_gamepad_reset_colour", 1},
    {"ps5_gamepad_set_vibration_mode", 2}, {"ps5_gamepad_set_trigger_effect_off", 2},
    {"ps5_gamepad_set_trigger_effect_feedback", 3}, {"ps5_gamepad_set_trigger_effect_weapon", 5},
    {"ps5_gamepad_set_trigger_effect_vibration", 5}, {"ps5_gamepad_get_trigger_effect_state", 2},
    {"ps5_set_high_frame_rate", 1}, {"ps5_get_game_presets", 1}, {"switch_get_operation_mode", 0},
    {"switch_get_performance_mode", 0}, {"switch_set_performance_config", 2}, {"switch_set_cpu_boost_mode", 1},
    {"switch_get_performance_config", 1}, {"switch_language_get_desired_language", 0},
    {"switch_set_local_network_mode", 1}, {"switch_controller_vibration_permitted", 0},
    {"switch_controller_show_strap_guide", 0}, {"switch_controller_support_show", 0},
    {"switch_controller_support_set_defaults", 0}, {"switch_controller_support_set_all", 8},
    {"switch_controller_support_set_identification_color", 2},
    {"switch_controller_support_set_identification_colour", 2},
    {"switch_controller_support_set_show_explain_text", 1},
    {"switch_controller_support_set_show_identification_colors", 1},
    {"switch_controller_support_set_show_identification_colours", 1},
    {"switch_controller_support_set_left_justify", 1}, {"switch_controller_support_set_permit_joycon_dual", 1},
    {"switch_controller_support_set_singleplayer_only", 1},
    {"switch_controller_support_set_maintain_connections", 1}, {"switch_controller_support_set_player_min", 1},
    {"switch_controller_support_set_player_max", 1}, {"switch_controller_support_set_explain_text", 2},
    {"switch_controller_support_get_player_count", 0}, {"switch_controller_support_get_selected_id", 0},
    {"switch_controller_joycon_set_holdtype", 1}, {"switch_controller_joycon_get_holdtype", 0},
    {"switch_controller_joycon_left_connected", 1}, {"switch_controller_joycon_right_connected", 1},
    {"switch_controller_set_supported_styles", 1}, {"switch_controller_get_supported_styles", 0},
    {"switch_controller_set_handheld_activation_mode", 1},
    {"switch_controller_get_handheld_activation_mode", 0}, {"switch_controller_vibrate_hd", 6},
    {"switch_controller_acceleration", -1}, {"switch_controller_angular_velocity", -1},
    {"switch_controller_direction", -1}, {"switch_controller_angle", -1}, {"switch_controller_is_at_rest", -1},
    {"switch_controller_get_sixaxis_handle_count", 1}, {"switch_controller_set_gyro_zero_drift_mode", 2},
    {"switch_controller_get_gyro_zero_drift_mode", 3}, {"switch_controller_is_sensor_fusion_enabled", 2},
    {"switch_controller_enable_sensor_fusion", 3}, {"switch_controller_set_sensor_fusion_params", 4},
    {"switch_controller_get_sensor_fusion_params", 2}, {"switch_controller_reset_sensor_fusion_params", 2},
    {"switch_screenshot_disable", 0}, {"switch_screenshot_enable", 0}, {"switch_screenshot_set_orientation", 1},
    {"switch_recording_enable", 0}, {"switch_recording_disable", 0}, {"switch_save_data_mount", 1},
    {"switch_save_data_commit", 0}, {"switch_save_data_unmount", 0}, {"switch_theme_set", 1},
    {"switch_add_ssl_certificate", 2}, {"switch_set_net_autoconnect", 1}, {"switch_accounts_get_accounts", 0},
    {"switch_accounts_get_nickname", 1}, {"switch_accounts_get_handle", 1},
    {"switch_accounts_open_preselected_user", 0}, {"switch_accounts_open_user", 1},
    {"switch_accounts_close_user", 1}, {"switch_accounts_login_user", 1}, {"switch_accounts_is_user_open", 1},
    {"switch_accounts_is_user_online", 1}, {"switch_accounts_select_account", -1},
    {"switch_accounts_get_online_token", 1}, {"switch_accounts_network_service_available", 1},
    {"switch_irsensor_get_mode", 1}, {"switch_irsensor_set_mode", 2}, {"switch_accounts_get_netid", 1},
    {"switch_irsensor_common_config_set_all", 5}, {"switch_irsensor_common_config_set_exposure_time", 2},
    {"switch_irsensor_common_config_set_light_target", 2}, {"switch_irsensor_common_config_set_gain", 2},
    {"switch_irsensor_common_config_is_negative_image_used", 2},
    {"switch_irsensor_cluster_config_set_defaults", 1},
    {"switch_irsensor_cluster_config_set_window_of_interest", 5},
    {"switch_irsensor_cluster_config_set_object_pixel_count_min", 2},
    {"switch_irsensor_cluster_config_set_object_pixel_count_max", 2},
    {"switch_irsensor_cluster_config_set_object_intensity_min", 2},
    {"switch_irsensor_cluster_config_set_external_light_filtering", 2},
    {"switch_irsensor_cluster_create_state_buffer", 1}, {"switch_irsensor_moment_config_set_defaults", 1},
    {"switch_irsensor_moment_config_set_window_of_interest", 5},
    {"switch_irsensor_moment_config_set_preprocess", 2},
    {"switch_irsensor_moment_config_set_preprocess_intensity_threshold", 2},
    {"switch_irsensor_moment_create_state_buffer", 1}, {"switch_irsensor_image_config_set_defaults", 1},
    {"switch_irsensor_image_config_set_format", 2}, {"switch_irsensor_image_config_set_orig_format", 2},
    {"switch_irsensor_image_config_set_trimming_format", 2},
    {"switch_irsensor_image_config_set_trimming_start", 3},
    {"switch_irsensor_image_config_set_external_light_filtering", 2},
    {"switch_irsensor_image_create_state_buffers", 1}, {"switch_irsensor_hand_config_set_mode", 2},
    {"switch_irsensor_hand_create_state_buffers", 1}, {"switch_bnvib_load", 1}, {"switch_bnvib_unload", 1},
    {"switch_bnvib_get_value", 2}, {"switch_bnvib_is_looping", 1}, {"switch_bnvib_get_loop_end_position", 1},
    {"switch_bnvib_get_loop_interval", 1}, {"switch_bnvib_get_loop_start_position", 1},
    {"switch_bnvib_get_length", 1}, {"switch_bnvib_get_sampling_rate", 1}, {"switch_matchmaking_start", 1},
    {"switch_matchmaking_stop", 1}, {"switch_matchmaking_session_create", 7},
    {"switch_matchmaking_session_leave", 2}, {"switch_matchmaking_session_find", 3},
    {"switch_matchmaking_session_join", 2}, {"switch_matchmaking_session_autojoin", 7},
    {"switch_matchmaking_session_close_participation", 2}, {"switch_matchmaking_session_open_participation", 2},
    {"switch_matchmaking_session_update_description", 3}, {"switch_gameserver_login_user", 3},
    {"switch_gameserver_logout_user", 1}, {"switch_controller_get_default_joycon_assignment", 0},
    {"switch_controller_set_default_joycon_assignment", 1}, {"switch_controller_start_lr_assignment", 0},
    {"switch_controller_stop_lr_assignment", 0}, {"switch_leaderboard_get_scores", -1},
    {"switch_leaderboard_post_score", 3}, {"switch_leaderboard_post_common_data", -1},
    {"switch_npln_login_prearranged_user", 3}, {"switch_npln_leaderboard_set_user_data", -1},
    {"switch_npln_leaderboard_get_user_data", 1}, {"switch_npln_leaderboard_set_score", -1},
    {"switch_npln_leaderboard_delete_score", 2}, {"switch_npln_leaderboard_get_scores_range", 6},
    {"switch_npln_leaderboard_get_scores_near", 5}, {"switch_npln_leaderboard_get_scores_near_user", 6},
    {"switch_npln_leaderboard_get_scores_of_users", 5}, {"switch_npln_leaderboard_get_scores_of_friends", 5},
    {"switch_npln_session_create", -1}, {"switch_npln_session_join", -1},
    {"switch_npln_session_join_alias", -1}, {"switch_npln_session_find", -1},
    {"switch_npln_session_matchmake", -1}, {"switch_npln_session_destroy", 1},
    {"switch_npln_session_update", 2}, {"switch_npln_session_create_alias", 1},
    {"switch_npln_session_send_data", 3}, {"switch_npln_session_send_reliable", 3},
    {"switch_npln_session_stream_open", 2}, {"switch_npln_session_stream_send", 3},
    {"switch_npln_session_stream_close", 2}, {"switch_error_show_os_code", 1},
    {"switch_error_get_os_code_info", 1}, {"switch_error_begin", 0}, {"switch_error_end", 0},
    {"switch_error_set_application_code", 1}, {"switch_error_set_dialog_message", 1},
    {"switch_error_set_fullscreen_message", 1}, {"switch_error_set_language_code", 1},
    {"switch_mount_aoc_content", 0}, {"switch_free_communication_start", 1},
    {"switch_free_communication_end", 0}, {"switch_free_communication_available", 0},
    {"switch_check_profanity", 1}, {"switch_mask_profanity", 1},
};

// Names that answer 0, again without a message. The answer is a number for all of them, including
// those whose names suggest a list or a picture.
const PlatformStubRow kStubsZero[] = {
    {"push_local_notification", 4}, {"push_get_first_local_notification", 1},
    {"push_get_next_local_notification", 1}, {"push_cancel_local_notification", 1},
    {"push_get_application_badge_number", 0}, {"push_set_application_badge_number", 1},
    {"achievement_available", 0}, {"achievement_post_score", 2}, {"achievement_post", 2},
    {"achievement_increment", 2}, {"achievement_event", 1}, {"achievement_login", 0}, {"achievement_logout", 0},
    {"achievement_reset", 0}, {"achievement_show_achievements", 0}, {"achievement_show", 2},
    {"achievement_show_leaderboards", 0}, {"achievement_load_friends", 0}, {"achievement_load_leaderboard", 4},
    {"achievement_get_pic", 1}, {"achievement_get_info", 1}, {"achievement_load_progress", 0},
    {"achievement_send_challenge", 5}, {"achievement_get_challenges", 0},
    {"achievement_show_challenge_notifications", 3}, {"achievement_login_status", 0}, {"clickable_add", 6},
    {"clickable_add_ext", 8}, {"clickable_change", 4}, {"clickable_change_ext", 5}, {"clickable_delete", 1},
    {"clickable_exists", 1}, {"clickable_set_style", 2}, {"analytics_event", 1}, {"analytics_event_ext", 1},
    {"winphone_tile_title", 1}, {"winphone_tile_count", 1}, {"winphone_tile_back_title", 1},
    {"winphone_tile_back_content", 1}, {"winphone_tile_back_content_wide", 1}, {"winphone_tile_front_image", 1},
    {"winphone_tile_front_image_small", 1}, {"winphone_tile_front_image_wide", 1},
    {"winphone_tile_back_image", 1}, {"winphone_tile_back_image_wide", 1},
    {"winphone_tile_background_color", 1}, {"winphone_tile_background_colour", 1},
    {"winphone_tile_icon_image", 1}, {"winphone_tile_small_icon_image", 1}, {"winphone_tile_wide_content", 2},
    {"winphone_tile_cycle_images", 2}, {"winphone_tile_small_background_image", 1},
    {"extension_stubfunc_real", 0}, {"zpc_rewarded_ad", 6}, {"zpc_file_sync", -1}, {"zp_share", 3},
};

// Names that answer 0 and also write the Windows 8 message to the debug console. They are
// registered by Win8Uwp_RegisterStubs and not with the two tables above.
const PlatformStubRow kWin8Stubs[] = {
    {"win8_livetile_tile_notification", 4}, {"win8_livetile_tile_clear", 0},
    {"win8_livetile_badge_notification", 1}, {"win8_livetile_badge_clear", 0},
    {"win8_livetile_queue_enable", 1}, {"win8_appbar_enable", 1}, {"win8_appbar_add_element", 6},
    {"win8_appbar_remove_element", 1}, {"win8_share_image", 3}, {"win8_share_screenshot", 2},
    {"win8_share_file", 3}, {"win8_share_url", 3}, {"win8_share_text", 3}, {"win8_settingscharm_add_entry", 2},
    {"win8_settingscharm_add_html_entry", 3}, {"win8_settingscharm_add_xaml_entry", 4},
    {"win8_settingscharm_set_xaml_property", 4}, {"win8_settingscharm_get_xaml_property", 3},
    {"win8_settingscharm_remove_entry", 1}, {"win8_search_enable", 1}, {"win8_search_disable", 0},
    {"win8_search_add_suggestions", 1}, {"win8_device_touchscreen_available", 0}, {"win8_secondarytile_pin", 8},
    {"win8_secondarytile_delete", 1}, {"win8_secondarytile_badge_notification", 2},
    {"win8_livetile_notification_begin", 1}, {"win8_livetile_notification_secondary_begin", 2},
    {"win8_livetile_notification_expiry", 1}, {"win8_livetile_notification_tag", 1},
    {"win8_livetile_notification_text_add", 1}, {"win8_livetile_notification_image_add", 1},
    {"win8_livetile_notification_end", 0},
};

// The same arrangement for the UWP names, with their own message. Argument counts are kept per
// table: uwp_appbar_add_element takes 7 where its win8 counterpart takes 6.
const PlatformStubRow kUwpStubs[] = {
    {"uwp_livetile_tile_clear", 0}, {"uwp_livetile_badge_notification", 1}, {"uwp_livetile_badge_clear", 0},
    {"uwp_livetile_queue_enable", 1}, {"uwp_secondarytile_pin", 8}, {"uwp_secondarytile_delete", 1},
    {"uwp_secondarytile_badge_notification", 2}, {"uwp_secondarytile_tile_clear", 1},
    {"uwp_secondarytile_badge_clear", 1}, {"uwp_livetile_notification_begin", 1},
    {"uwp_livetile_notification_secondary_begin", 2}, {"uwp_livetile_notification_expiry", 1},
    {"uwp_livetile_notification_tag", 1}, {"uwp_livetile_notification_text_add", 1},
    {"uwp_livetile_notification_image_add", 1}, {"uwp_livetile_notification_end", 0},
    {"uwp_livetile_notification_template_add", 1}, {"uwp_appbar_enable", 1}, {"uwp_appbar_add_element", 7},
    {"uwp_appbar_remove_element", 1}, {"uwp_device_touchscreen_available", 0},
};

// Registers every row of one table with the same body. The count is a separate parameter because
// an array passed as a pointer loses its length; the callers take it with std::size, so adding a
// row needs no other change.
void Platform_AddStubs(const PlatformStubRow* rows, size_t count, BuiltinFunction body) {
  for (size_t i = 0; i < count; ++i) Function_Add(rows[i].name, body, rows[i].argCount, false);
}

// ---- built-in variables -----------------------------------------------------------------------

bool Platform_GetOsType(QnObjectBase*, int32_t, RValue* out) {
  RValue_SetReal(out, 0.0);
  return true;
}
// Shared by os_device and os_browser. Giving one of them a real value needs a getter of its own,
// or the other changes with it.
bool Platform_GetMinusOne(QnObjectBase*, int32_t, RValue* out) {
  RValue_SetReal(out, -1.0);
  return true;
}
bool Platform_GetOsVersion(QnObjectBase*, int32_t, RValue* out) {
  RValue_SetReal(out, HostShell_OsVersion());
  return true;
}
void Platform_WindowSize(int* width, int* height) {
  *width = 0;
  *height = 0;
  // Without a window both sizes keep the 0 set above, so reading browser_width before the window
  // exists gives 0 and not an undefined number.
  if (HostWindow* window = Window_GetHandle(); window != nullptr) HostWindow_GetClientSize(window, width, height);
}
// Asks the window anew on each read, so the value follows a resize. It is the client size, the
// area the game draws in, without the frame. The height is fetched too and dropped.
bool Platform_GetBrowserWidth(QnObjectBase*, int32_t, RValue* out) {
  int w = 0;
  int h = 0;
  Platform_WindowSize(&w, &h);
  RValue_SetReal(out, w);
  return true;
}
bool Platform_GetBrowserHeight(QnObjectBase*, int32_t, RValue* out) {
  int w = 0;
  int h = 0;
  Platform_WindowSize(&w, &h);
  RValue_SetReal(out, h);
  return true;
}

}  // namespace

// Walks the main table and finds a body for each name, then adds the silent stubs. Every name in
// the table ends up registered, if need be as not available, so a script that uses it still finds
// it.
void Platform_RegisterFunctions() {
  for (const PlatformFunctionRow& row : kPlatformRows) {
    // A body in the row wins; only an empty row asks the input module by name.
    BuiltinFunction body = row.function != nullptr ? row.function : Interaction_PlatformBody(row.name);
    // The display built-ins are asked only when the input module gave null. If it answered with
    // Function_NotAvailable, that answer stands and the display is not asked.
    if (body == nullptr) body = Display_PlatformBody(row.name);
    // Null and Function_NotAvailable are treated alike. A misspelled name in a row without a body
    // therefore causes no failure here; it turns into a function that is not available, so check
    // new rows with care.
    if (body == nullptr || body == Function_NotAvailable) Function_AddNotAvailable(row.name, row.argCount);
    else Function_Add(row.name, body, row.argCount, false);
  }
  // The body and the table must stay paired as they are here, since the table's own name has no
  // effect on the answer.
  Platform_AddStubs(kStubsMinusOne, std::size(kStubsMinusOne), Stub_ReturnMinusOne);
  Platform_AddStubs(kStubsZero, std::size(kStubsZero), Stub_ReturnZero);
}

// Registers the two tables whose bodies write a message. Platform_RegisterFunctions does not call
// this, so start-up code has to call both.
void Win8Uwp_RegisterStubs() {
  Platform_AddStubs(kWin8Stubs, std::size(kWin8Stubs), Win8_Unsupported);
  Platform_AddStubs(kUwpStubs, std::size(kUwpStubs), Uwp_Unsupported);
}

// Adds six variables that have only a getter here. Each value is worked out when it is read, so
// nothing has to be refreshed when the window changes.
void Platform_RegisterVariables() {
  Variable_BuiltIn_Add("os_type", Platform_GetOsType, nullptr);
  Variable_BuiltIn_Add("os_device", Platform_GetMinusOne, nullptr);
  Variable_BuiltIn_Add("os_version", Platform_GetOsVersion, nullptr);
  Variable_BuiltIn_Add("os_browser", Platform_GetMinusOne, nullptr);
  Variable_BuiltIn_Add("browser_width", Platform_GetBrowserWidth, nullptr);
  Variable_BuiltIn_Add("browser_height", Platform_GetBrowserHeight, nullptr);
}

// Outside the unnamed namespace, so other files can use it as a body as well. It ignores its
// arguments and can stand behind a name with any argument count.
void Stub_ReturnMinusOne(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) { RValue_SetReal(&result, -1.0); }
void Stub_ReturnZero(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) { RValue_SetReal(&result, 0.0); }
// A plain C++ function that returns a double, and not a built-in body: its type does not fit a
// table row.
double ReturnZeroReal() { return 0.0; }

// Only marks the event. Several raises before the next update count as one.
void PauseEvent_Raise() { g_pause.pending = true; }

// Moves the pause state on by one step. After one raise, the first call makes paused true and the
// second makes it false again, so the pause lasts from one update to the next. Calling it twice in
// a frame would end the pause before scripts could see it.
void PauseEvent_Update() {
  // Pending is tested first, so a new raise during a pause keeps paused true for one more round
  // and the release below is skipped.
  if (g_pause.pending) {
    g_DebugConsole->Output("Pause event has been registered for this frame\n");
    g_pause.paused = true;
    // Cleared as soon as it is taken up; otherwise every later update would start the pause again
    // and it would not end.
    g_pause.pending = false;
  } else if (g_pause.paused) {
    g_DebugConsole->Output("Pause event has been unregistered\n");
    g_pause.paused = false;
  }
}

bool PauseEvent_IsPaused() { return g_pause.paused; }
// Drops a waiting raise as well as a running pause, and writes no message for either.
void PauseEvent_Reset() { g_pause = PauseState{}; }

void Platform_TextureHook() {}
void Platform_ShutdownHook() {}
// Compares at most n characters without regard to case, with the sign convention of strncmp: 0
// means equal, so the result must not be read as a yes.
int Platform_strnicmp(const char* a, const char* b, size_t n) { return strncasecmp(a, b, n); }

// Turns UTF-8 text into a run of 16-bit units, each stored as two bytes, for the unicode digests.
// The result holds zero bytes and no terminator, so it must be used with its size. Any change to
// this layout changes the digests scripts have already stored.
std::string Platform_UnicodeBytes(const char* utf8) {
  std::string bytes;
  // A null text is treated as an empty one and gives an empty result.
  const char* p = utf8 != nullptr ? utf8 : "";
  // Writes the low byte first by shifting, so the bytes, and with them the digests, are the same
  // on machines of either byte order. The unit 0x20AC becomes AC 20.
  auto push_unit = [&bytes](uint32_t unit) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
  };
  // UTF8_GetChar moves p forward as it reads, and the code point 0 at the end of the text stops
  // the loop without being written.
  for (uint32_t c = UTF8_GetChar(&p); c != 0; c = UTF8_GetChar(&p)) {
    push_unit(c & 0xFFFF);
    // From 0x10000 up, the rest of the code point follows as a second unit, lower half first.
    // 0x1F600 gives the units 0xF600 and 0x0001, stored as 00 F6 01 00. This is a plain split of
    // the number and not a surrogate pair.
    if (c >= kBasicPlaneEnd) push_unit(c >> kUnitBits);
  }
  return bytes;
}

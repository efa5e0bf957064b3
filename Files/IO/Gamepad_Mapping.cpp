// Gamepad_Mapping: the mapping database (see the header).
#include "Files/IO/Gamepad_Mapping.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "host/gamepad/HostGamepad.h"

namespace {

// Holds the known gamepad mappings as a linked list and uses them to rearrange a device's raw
// inputs into one standard layout. Text rows of the form guid,name,key:value are parsed into
// GamepadMapping records, joined to the front of g_mappingList and looked up by a pad's GUID.
// Since the search starts at the front, rows added later win over earlier ones of the same kind.
// Gamepad_ApplyMapping then evaluates the standard buttons and axes from their bindings, appends
// the raw inputs no binding uses and stores the result in the pad. The list owns its entries until
// GamepadMapping_FreeAll.
constexpr const char* kMappingFile = "gamecontrollerdb.txt";
constexpr const char* kMappingEnvironment = "SDL_GAMECONTROLLERCONFIG";
// An axis takes three neighbouring inputs: the whole axis, its positive half and its negative
// half, so leftx is 16, 17 and 18. The evaluation reaches the halves as input + 1 and input + 2.
constexpr int32_t kInputLeftX = 16;
constexpr int32_t kInputLeftY = 19;
constexpr int32_t kInputRightX = 22;
constexpr int32_t kInputRightY = 25;
// In the names table back sits at 28 and guide at 8, while the standard button order has back at 8
// and guide at 16.
constexpr int32_t kInputBack = 28;
constexpr int32_t kInputGuide = 8;
constexpr int32_t kMappingPlatformLinux = 6;

// The position of a name is the input number that the bindings, kInputLeftX and its neighbours and
// the standard tables rely on, so moving a name breaks them.
const char* const kInputNames[kMappingInputCount] = {
    "a",      "b",       "x",      "y",        "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger",
    "guide",  "start",   "leftstick", "rightstick", "dpup",     "dpdown",        "dpleft",      "dpright",
    "leftx",  "+leftx",  "-leftx", "lefty",    "+lefty",       "-lefty",        "rightx",      "+rightx",
    "-rightx", "righty", "+righty", "-righty", "back",         "misc1",         "misc2",       "misc3",
    "misc4",  "paddle1", "paddle2", "paddle3", "paddle4",      "touchpad",      "misc5",       "misc6"};

// The input each standard button evaluates.
constexpr int32_t kStandardButtonInputs[kStandardButtons] = {0,  1,  2,  3,  4,  5,  6,  7,  kInputBack, 9,
                                                             10, 11, 12, 13, 14, 15, kInputGuide, 29, 30, 31,
                                                             32, 33, 34, 35, 36, 37, 38, 39};
constexpr int32_t kStandardAxisInputs[kStandardAxes] = {kInputLeftX, kInputLeftY, kInputRightX, kInputRightY};

// The four rows every database holds whatever the system underneath offers.
const char* const kQuotedMappings[] = {
    "03000000300f00000a01000000000000,3 In 1 Conversion Box,a:b2,b:b1,back:b9,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,"
    "dpup:h0.1,leftshoulder:b6,leftstick:b10,lefttrigger:b4,leftx:a0,lefty:a1,rightshoulder:b7,rightstick:b11,"
    "righttrigger:b5,rightx:a3,righty:a2,start:b8,x:b3,y:b0,platform:Windows",
    "03000000c82d00005106000000000000,8BitDo M30,a:b0,b:b1,back:b10,dpdown:+a2,dpleft:-a0,dpright:+a0,dpup:-a2,"
    "guide:b2,leftshoulder:b8,lefttrigger:b9,rightshoulder:b6,righttrigger:b7,start:b11,x:b3,y:b4,platform:Windows",
    "03000000491900000304000000000000,Ipega PG9087,+righty:+a5,-righty:-a4,a:b0,b:b1,back:b10,dpdown:h0.4,"
    "dpleft:h0.8,dpright:h0.2,dpup:h0.1,leftshoulder:b6,leftstick:b13,lefttrigger:b8,leftx:a0,lefty:a1,"
    "rightshoulder:b7,rightstick:b14,righttrigger:b9,rightx:a3,start:b11,x:b3,y:b4,platform:Windows",
    "03000000260900008888000000000000,Cyber Gadget GameCube Controller,a:b0,b:b1,dpdown:h0.4,dpleft:h0.8,"
    "dpright:h0.2,dpup:h0.1,lefttrigger:a5,leftx:a0,lefty:a1,rightshoulder:b6,righttrigger:a4,rightx:a2,righty:a3~,"
    "start:b7,x:b2,y:b3,platform:Windows",
};

GamepadMapping* g_mappingList = nullptr;

// Case is ignored; -1 tells the parser to skip a key it does not know.
int32_t Mapping_InputOf(const std::string& key) {
  for (int32_t i = 0; i < kMappingInputCount; ++i)
    if (strcasecmp(key.c_str(), kInputNames[i]) == 0) return i;
  return -1;
}

int32_t Mapping_PlatformOf(const std::string& value) {
  if (strcasecmp(value.c_str(), "windows") == 0) return 0;
  if (strcasecmp(value.c_str(), "mac os x") == 0) return 1;
  if (strcasecmp(value.c_str(), "linux") == 0) return kMappingPlatformLinux;
  if (strcasecmp(value.c_str(), "android") == 0) return 4;
  return 0;
}

// A decimal index that fits 32 bits; false for none or one that overflows.
bool Mapping_Number(const char** p, int32_t* out) {
  // Asking for a digit first refuses the signs and leading spaces that strtoll would accept. The
  // cast matters because isdigit is undefined for negative char values.
  if (!isdigit(static_cast<unsigned char>(**p))) return false;
  errno = 0;
  char* end = nullptr;
  const long long n = strtoll(*p, &end, 10);
  // On 64-bit overflow strtoll sets ERANGE; 2147483648 fits in long long but is refused by the
  // second test.
  if (errno == ERANGE || n > INT32_MAX) return false;
  *p = end;
  *out = static_cast<int32_t>(n);
  return true;
}

bool Mapping_ParseValue(const std::string& value, GamepadMappingEntry* entry) {
  const char* p = value.c_str();
  GamepadMappingEntry e;
  e.flags = 0;
  if (*p == '+') e.flags |= kMappingFlagPlus, ++p;
  else if (*p == '-') e.flags |= kMappingFlagMinus, ++p;
  const char letter = *p++;
  bool ok = false;
  if (letter == 'a') {
    e.kind = kMappingAxis;
    ok = Mapping_Number(&p, &e.index);
    if (ok && *p == '~') e.flags |= kMappingFlagInvert;
  } else if (letter == 'b') {
    e.kind = kMappingButton;
    ok = Mapping_Number(&p, &e.index);
  } else if (letter == 'h') {
    e.kind = kMappingHat;
    ok = Mapping_Number(&p, &e.index) && *p++ == '.' && Mapping_Number(&p, &e.hatMask);
  }
  if (!ok) {
    g_ReleaseConsole->Output("Unable to parse gamepad mapping value - %s", value.c_str());
    return false;
  }
  *entry = e;
  return true;
}

// The activation of one binding in 0..1; false when it does not count.
bool Mapping_Activation(const GamepadMappingEntry& e, const float* axes, int32_t axisCount, const float* buttons,
                        int32_t buttonCount, const int32_t* hats, int32_t hatCount, float* x) {
  switch (e.kind) {
    case kMappingAxis: {
      // False rather than 0 matters: for a whole axis an activation of 0 would mean -1, full
      // deflection, instead of no input.
      if (e.index < 0 || e.index >= axisCount) return false;
      float g = axes[e.index];
      if (e.flags & kMappingFlagInvert) g = -g;
      if (e.flags & kMappingFlagPlus) {
        // A half ignores movement to the other side: -a0 at -0.7 gives 0.7, and at 0.4 it does not
        // count.
        if (g < 0.0f) return false;
        *x = g;
      } else if (e.flags & kMappingFlagMinus) {
        if (g > 0.0f) return false;
        *x = -g;
      } else {
        // The full range is folded to 0..1: -1 gives 0, rest gives 0.5 and 1 gives 1.
        if (g < -1.0f || g > 1.0f) return false;
        *x = (g + 1.0f) / 2.0f;
      }
      return true;
    }
    case kMappingButton:
      if (e.index < 0 || e.index >= buttonCount) return false;
      *x = buttons[e.index];
      return true;
    case kMappingHat:
      // Any shared bit is enough: hat value 3 with mask 1 gives 1, with mask 4 it gives 0.
      if (e.index < 0 || e.index >= hatCount) return false;
      *x = (hats[e.index] & e.hatMask) != 0 ? 1.0f : 0.0f;
      return true;
    default:
      g_DebugConsole->Output("Unhandled pEntry->type (%d) in getMappedPadValueForMappingInput()\n", e.kind);
      return false;
  }
}

bool Mapping_IsFullAxis(int32_t input) {
  return input == kInputLeftX || input == kInputLeftY || input == kInputRightX || input == kInputRightY;
}

// Sets flags[i] to 1 for each raw input of this kind that a binding uses. Bindings may name an
// index beyond what the device reported, hence the range check.
void Mapping_Mark(const GamepadMapping* mapping, int32_t kind, uint8_t* flags, int32_t size) {
  std::fill(flags, flags + size, 0);
  for (const GamepadMappingEntry& e : mapping->bindings)
    if (e.kind == kind && e.index >= 0 && e.index < size) flags[e.index] = 1;
}

// The 16 bytes of a GUID written as 32 hexadecimal digits; false for any other text.
bool Mapping_GuidBytes(const std::string& text, uint8_t out[16]) {
  if (text.size() != 32) return false;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < 16; ++i) {
    const int high = digit(text[2 * i]);
    const int low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

// Whether a row's GUID names the same model as a pad's: the same bus (bytes 0-1), vendor (4-5) and
// product (8-9), in the form that carries them (bytes 6-7 and 10-11 zero), with known ids. The
// checksum (2-3) and the driver's version and signature (12-15) may differ; *version answers the
// row's version.
bool Mapping_SameModel(const std::string& rowGuid, const uint8_t guid[16], int32_t* version) {
  uint8_t row[16];
  if (!Mapping_GuidBytes(rowGuid, row)) return false;
  const uint8_t* both[] = {row, guid};
  for (const uint8_t* g : both)
    if ((g[6] | g[7] | g[10] | g[11]) != 0) return false;
  // A zero vendor or product identifies no model, and accepting it would let unrelated pads share
  // a row.
  if ((guid[4] | guid[5]) == 0 || (guid[8] | guid[9]) == 0) return false;
  for (int32_t i : {0, 1, 4, 5, 8, 9})
    if (row[i] != guid[i]) return false;
  *version = row[12] | (row[13] << 8);
  return true;
}

}  // namespace

// Writes the row back in the form GamepadMapping_Parse reads, with the platform right after the
// name and a comma after the last field; the parser stops quietly at the empty field this leaves.
std::string GamepadMapping::ToString() const {
  std::string out = guid + "," + name + ",platform:";
  out += platform == 1 ? "Mac OS X" : platform == 4 ? "android" : platform == 6 ? "linux" : "Windows";
  out += ",";
  for (int32_t i = 0; i < kMappingInputCount; ++i) {
    const GamepadMappingEntry& e = bindings[i];
    if (e.kind == kMappingNone) continue;
    out += kInputNames[i];
    out += ":";
    if (e.flags & kMappingFlagPlus) out += "+";
    else if (e.flags & kMappingFlagMinus) out += "-";
    if (e.kind == kMappingHat) {
      out += "h" + std::to_string(e.index) + "." + std::to_string(e.hatMask);
    } else {
      out += (e.kind == kMappingAxis ? "a" : "b") + std::to_string(e.index);
      if (e.kind == kMappingAxis && (e.flags & kMappingFlagInvert)) out += "~";
    }
    out += ",";
  }
  return out;
}

// Needs two commas, for the GUID and the name, or it returns null. After them, problems in single
// fields do not refuse the row. The caller owns the result until it hands it to
// GamepadMapping_Add.
GamepadMapping* GamepadMapping_Parse(const char* text) {
  if (text == nullptr) return nullptr;
  const std::string s(text);
  const size_t first = s.find(',');
  if (first == std::string::npos) return nullptr;
  const size_t second = s.find(',', first + 1);
  if (second == std::string::npos) return nullptr;
  // Owned here until it is whole: a refused allocation of a field frees it.
  auto m = std::make_unique<GamepadMapping>();
  m->guid = s.substr(0, first);
  m->name = s.substr(first + 1, second - first - 1);
  size_t at = second + 1;
  while (at <= s.size()) {
    size_t end = s.find(',', at);
    if (end == std::string::npos) end = s.size();
    const std::string field = s.substr(at, end - at);
    at = end + 1;
    if (field.empty() && end == s.size()) break;
    const size_t colon = field.find(':');
    // Reading ends at a field without a colon, an empty one in the middle included; earlier
    // bindings are kept and later fields dropped.
    if (colon == std::string::npos) break;
    const std::string key = field.substr(0, colon);
    const std::string value = field.substr(colon + 1);
    if (strcasecmp(key.c_str(), "platform") == 0) {
      m->platform = Mapping_PlatformOf(value);
      continue;
    }
    const int32_t input = Mapping_InputOf(key);
    if (value.empty() || input < 0) continue;
    // A value that cannot be read is logged and its input stays as it was; when a key is repeated,
    // the last readable value stands.
    Mapping_ParseValue(value, &m->bindings[input]);
  }
  return m.release();
}

// Takes ownership. The inDatabase mark keeps pads from deleting the entry in FreeOwnedMapping. A
// mapping must be added once only: adding the front entry again would link it to itself.
void GamepadMapping_Add(GamepadMapping* mapping) {
  mapping->inDatabase = true;
  mapping->next = g_mappingList;
  g_mappingList = mapping;
}

int32_t GamepadMapping_AddFromText(const char* text, size_t length) {
  if (text == nullptr) return 0;
  const std::string all(text, length);
  // Every row is read before any joins the list: a refused allocation adds none of them.
  std::vector<std::unique_ptr<GamepadMapping>> read;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find_first_of("\r\n", at);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(at, end - at);
    at = all.find_first_not_of("\r\n", end);
    if (at == std::string::npos) at = all.size();
    if (line.empty() || line[0] == '#') continue;
    std::unique_ptr<GamepadMapping> m(GamepadMapping_Parse(line.c_str()));
    if (m == nullptr) {
      g_DebugConsole->Output("Unable to parse mapping string - %s\n", line.c_str());
      continue;
    }
    read.push_back(std::move(m));
  }
  // Rows go to the front in file order, so of two rows with the same GUID and platform the later
  // one is found first.
  for (std::unique_ptr<GamepadMapping>& m : read) GamepadMapping_Add(m.release());
  return static_cast<int32_t>(read.size());
}

int32_t GamepadMapping_AddFromFile(const char* fileName) {
  uint32_t length = 0;
  // A save file of this name takes the place of the bundled one; the two are not merged.
  uint8_t* bytes = LoadSave_ReadSaveFile(fileName, &length);
  if (bytes == nullptr) bytes = LoadSave_ReadBundleFile(fileName, &length);
  if (bytes == nullptr) return 0;
  // The file's bytes go on every way out, a refused row among them too.
  const std::unique_ptr<uint8_t, void (*)(uint8_t*)> held(bytes, [](uint8_t* p) { MemoryManager_Free(p); });
  return GamepadMapping_AddFromText(reinterpret_cast<const char*>(bytes), length);
}

// The order sets the priority: built-in and quoted rows, then the file, then the environment
// variable. Each later source lands nearer the front, where GamepadMapping_Find looks first.
void GamepadMapping_LoadDatabase() {
  std::vector<std::string> rows = HostGamepad_BuiltInMappings();
  for (const char* quoted : kQuotedMappings) rows.push_back(quoted);
  // Name order, as the list was kept; the list's front then holds the last name.
  auto nameOf = [](const std::string& row) {
    const size_t a = row.find(',');
    const size_t b = a == std::string::npos ? a : row.find(',', a + 1);
    return a == std::string::npos ? row : row.substr(a + 1, b - a - 1);
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const std::string& x, const std::string& y) {
    return strcasecmp(nameOf(x).c_str(), nameOf(y).c_str()) < 0;
  });
  for (const std::string& row : rows) {
    GamepadMapping* m = GamepadMapping_Parse(row.c_str());
    if (m == nullptr) g_DebugConsole->Output("Unable to parse mapping string - %s\n", row.c_str());
    else GamepadMapping_Add(m);
  }
  GamepadMapping_AddFromFile(kMappingFile);
  if (const char* env = getenv(kMappingEnvironment)) {
    if (GamepadMapping* m = GamepadMapping_Parse(env)) GamepadMapping_Add(m);
  }
}

std::string GamepadMapping_GuidText(const uint8_t guid[16]) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int32_t i = 0; i < 16; ++i) {
    out += kHex[guid[i] >> 4];
    out += kHex[guid[i] & 15];
  }
  return out;
}

GamepadMapping* GamepadMapping_Find(const uint8_t guid[16]) {
  const std::string text = GamepadMapping_GuidText(guid);
  for (GamepadMapping* m = g_mappingList; m != nullptr; m = m->next)
    if (m->platform == kMappingPlatformOwn && strcasecmp(m->guid.c_str(), text.c_str()) == 0) return m;
  // SDL's built-in rows are this system's: they name a pad by the bus, vendor and product that
  // ours carry too, but with a checksum and a driver version where ours hold zeros, so none equals
  // our GUID. A row for the same model serves when no row of our own platform names the pad; of
  // several, the one of the highest driver version (the layout of current drivers).
  GamepadMapping* best = nullptr;
  // Starting at -1 lets a row of version 0 qualify; on equal versions the strict comparison keeps
  // the one nearer the front.
  int32_t bestVersion = -1;
  for (GamepadMapping* m = g_mappingList; m != nullptr; m = m->next) {
    int32_t version = 0;
    if (m->platform != kMappingPlatformLinux || !Mapping_SameModel(m->guid, guid, &version)) continue;
    if (version > bestVersion) {
      best = m;
      bestVersion = version;
    }
  }
  return best;
}

const GamepadMapping* GamepadMapping_First() { return g_mappingList; }

// Pads must have let go of their mappings before this: FreeOwnedMapping reads inDatabase from the
// entry, which would be gone.
void GamepadMapping_FreeAll() {
  while (g_mappingList != nullptr) {
    GamepadMapping* next = g_mappingList->next;
    delete g_mappingList;
    g_mappingList = next;
  }
}

// A plain input is one binding, limited to 0..1. A whole axis adds up to three: the positive half,
// minus the negative half, plus the whole-axis binding, limited to -1..1. With righty bound as +a5
// and -a4, a5 at 0.8 and a4 at -0.3 give 0.8 - 0.3 = 0.5.
float getMappedPadValueForMappingInput(const GamepadMapping* mapping, int32_t input, const float* axes, int32_t axisCount,
                                       const float* buttons, int32_t buttonCount, const int32_t* hats,
                                       int32_t hatCount) {
  if (mapping == nullptr || input < 0 || input >= kMappingInputCount) return 0.0f;
  const bool fullAxis = Mapping_IsFullAxis(input);
  const int32_t contributing[3] = {input + 1, input + 2, input};
  const int32_t* first = fullAxis ? contributing : contributing + 2;
  const int32_t count = fullAxis ? 3 : 1;
  float sum = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t in = first[i];
    const GamepadMappingEntry& e = mapping->bindings[in];
    if (e.kind == kMappingNone) continue;
    float x = 0.0f;
    if (!Mapping_Activation(e, axes, axisCount, buttons, buttonCount, hats, hatCount, &x)) continue;
    // Unfolds the 0..1 activation again: a0 at -0.5 was folded to 0.25, and 2 * 0.25 - 1 gives
    // -0.5.
    if (in == input && fullAxis) sum += 2.0f * x - 1.0f;
    else if (fullAxis && in == input + 2) sum -= x;
    else sum += x;
  }
  return fullAxis ? std::clamp(sum, -1.0f, 1.0f) : std::clamp(sum, 0.0f, 1.0f);
}

// The pad must have a mapping when this is called. Standard buttons fill the first output places
// in the order the dinput column of kButtonConstants expects: constant 32777 becomes 8, and place
// 8 is evaluated from back.
void Gamepad_ApplyMapping(const float* axes, int32_t axisCount, const float* buttons, int32_t buttonCount,
                          const int32_t* hats, int32_t hatCount, CGamepad* pad) {
  // Raw counts come from the device layer, which never reports more than these; the scratch arrays
  // live on the stack so that a frame's poll allocates nothing.
  buttonCount = std::clamp(buttonCount, 0, kHostDInputMaxButtons);
  axisCount = std::clamp(axisCount, 0, kHostDInputMaxAxes);
  const GamepadMapping* m = pad->mapping;
  uint8_t usedButtons[kHostDInputMaxButtons];
  uint8_t usedAxes[kHostDInputMaxAxes];
  Mapping_Mark(m, kMappingButton, usedButtons, buttonCount);
  Mapping_Mark(m, kMappingAxis, usedAxes, axisCount);
  float outButtons[kStandardButtons + kHostDInputMaxButtons];
  float outAxes[kStandardAxes + kHostDInputMaxAxes];
  int32_t nb = 0;
  int32_t na = 0;
  for (int32_t b = 0; b < kStandardButtons; ++b)
    outButtons[nb++] = getMappedPadValueForMappingInput(m, kStandardButtonInputs[b], axes, axisCount, buttons,
                                                        buttonCount, hats, hatCount);
  for (int32_t a = 0; a < kStandardAxes; ++a)
    outAxes[na++] = getMappedPadValueForMappingInput(m, kStandardAxisInputs[a], axes, axisCount, buttons, buttonCount,
                                                     hats, hatCount);
  // Raw buttons no binding uses stay readable behind the standard ones, in device order, so their
  // place depends on the mapping.
  for (int32_t b = 0; b < buttonCount; ++b)
    if (!usedButtons[b]) outButtons[nb++] = buttons[b];
  for (int32_t a = 0; a < axisCount; ++a)
    if (!usedAxes[a]) outAxes[na++] = axes[a];
  // Resize comes first, because Update copies as many values as the pad's counts say. The hat
  // count is passed back unchanged.
  pad->Resize(nb, na, pad->hatCount);
  pad->Update(outButtons, outAxes);
}

// game_input: rollback player inputs (see the header).
#include "multiplayer/lib/game_input.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Code/Struct.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/View_Mapping.h"
#include "multiplayer/lib/sync.h"

namespace {

// Packs the local devices into a compact bit record and unpacks each player's record into a struct
// for scripts. The definition, sorted by key, fixes the field order, and RollbackInput_Sample and
// RollbackInput_GetStruct walk it the same way. A definition must be set before
// RollbackInput_Allocate, which sizes the stores from it. In a frame, the sample is taken, the
// synced store is filled through RollbackInput_Synced, RollbackInput_Commit splits it by player,
// and the structs are read from that split. All of it shares g_input.
constexpr int32_t kInputMouseDevice = 0;
// A trigger reading of 0 to 1 is stored as 0 to 250, inside its 8-bit field.
// RollbackInput_GetStruct divides by the literals 250.0 and, for axes, 500.0, so a changed scale
// must be changed there too.
constexpr float kInputTriggerScale = 250.0f;
constexpr float kInputAxisScale = 250.0f;
constexpr uint32_t kInputMemberFlags = kPropEnumerable | kPropConfigurable | kPropWritable;
// Fourteen one bits, matching the width RollbackInput_Width gives the window coordinates: 0 to
// 16383 fit.
constexpr uint32_t kInputWindowMask = 0x3FFF;

struct RollbackInputState {
  std::vector<RollbackInputEntry> definition;
  // Bytes in one player's record: the definition's bits rounded up to whole bytes.
  int32_t inputSize = 0;
  std::map<int32_t, std::vector<RollbackInputEntry>> mocks;
  int32_t players = 0;
  // local holds one record; synced and previous hold one per player back to back, player p
  // starting at p * inputSize.
  std::vector<uint8_t> local, synced, previous;
  // The split by player that RollbackInput_Commit makes; comparing the two gives the pressed and
  // released members.
  std::vector<std::vector<uint8_t>> current, last;
};
RollbackInputState g_input;

// Zeroes the block only when its size changes. With an equal size the old bytes stay, so a caller
// that needs a blank block clears it itself, as RollbackInput_Sample does.
void Input_Resize(std::vector<uint8_t>& block, size_t size) {
  if (block.size() != size) block.assign(size, 0);
}

// The first connected pad, or null.
CGamepad* Input_FirstPad(int32_t* slot) {
  for (int32_t s = 0; s < Gamepad_Count(); ++s) {
    CGamepad* pad = Gamepad_Get(s);
    // The lowest connected slot wins, and the choice is made anew at each call: a pad that
    // connects in a lower slot takes over at once.
    if (pad != nullptr && pad->connected) {
      *slot = s;
      return pad;
    }
  }
  return nullptr;
}

bool Input_IsAxis(int32_t key) { return key >= kRollbackKeyAxisFirst && key <= kRollbackKeyAxisLast; }
bool Input_IsTrigger(int32_t key) { return key >= kRollbackKeyTriggerFirst && key <= kRollbackKeyTriggerLast; }
// This range takes in the trigger and axis codes too (32775 is both a trigger and a gamepad key),
// so code that treats those apart must test for them first.
bool Input_IsGamepad(int32_t key) { return key >= kRollbackKeyGamepadFirst && key <= kRollbackKeyGamepadLast; }
bool Input_IsMouseButton(int32_t key) { return key >= 1 && key <= 5; }

// Only axes go through the axis translation; triggers are read as buttons with an analogue value.
// Without a pad the answer is 0, a released trigger or a centred axis.
float Input_PadValue(int32_t key) {
  int32_t slot = 0;
  CGamepad* pad = Input_FirstPad(&slot);
  if (pad == nullptr) return 0.0f;
  if (Input_IsAxis(key)) return pad->GetInputValue(Gamepad_TranslateAxis(slot, key));
  return pad->GetButtonValue(Gamepad_TranslateButton(slot, key));
}

// Held, pressed this frame, released this frame.
void Input_DeviceState(int32_t key, bool* held, bool* pressed, bool* released) {
  *held = *pressed = *released = false;
  // Codes 1 to 5 are mouse buttons and the gamepad and wheel ranges come next; whatever is left is
  // taken as a keyboard key. A wheel step counts as held and pressed together and has no release.
  if (Input_IsMouseButton(key)) {
    *held = IO_ButtonDown(key, kInputMouseDevice);
    *pressed = IO_ButtonPressed(key, kInputMouseDevice);
    *released = IO_ButtonReleased(key, kInputMouseDevice);
  } else if (Input_IsGamepad(key)) {
    int32_t slot = 0;
    // Without a connected pad all three answers stay false. The slot is needed as well as the pad,
    // since the translation of codes goes by slot.
    if (CGamepad* pad = Input_FirstPad(&slot)) {
      const int32_t code = Gamepad_TranslateButton(slot, key);
      *held = pad->IsInputDown(code);
      *pressed = pad->IsInputPressed(code);
      *released = pad->IsInputReleased(code);
    }
  } else if (key == kRollbackKeyWheelUp) {
    *held = *pressed = IO_WheelUp(kInputMouseDevice);
  } else if (key == kRollbackKeyWheelDown) {
    *held = *pressed = IO_WheelDown(kInputMouseDevice);
  } else {
    *held = IO_KeyDown(key);
    *pressed = IO_KeyPressed(key);
    *released = IO_KeyReleased(key);
  }
}

// The cast cuts toward zero, so a room position of 12.9 becomes 12 and -0.5 becomes 0.
int32_t Input_MouseRoom(bool y) {
  float rx = 0.0f, ry = 0.0f;
  if (y) {
    WindowToRoom(0, Input_GetDeviceMouseY(kInputMouseDevice), &rx, &ry, true);
    return static_cast<int32_t>(ry);
  }
  WindowToRoom(Input_GetDeviceMouseX(kInputMouseDevice), 0, &rx, &ry, true);
  return static_cast<int32_t>(rx);
}

// Turns a device reading into the unsigned number its field holds. The trigger and axis tests come
// first because their codes would otherwise pass as plain gamepad buttons in Input_DeviceState and
// be cut to one bit.
uint32_t Input_StoredValue(int32_t key) {
  if (Input_IsTrigger(key)) return static_cast<uint32_t>(Input_PadValue(key) * kInputTriggerScale);
  // Moves -1..1 to 0..500, so that no sign is needed in the 9-bit field: -1 gives 0, the centre
  // gives 250 and 1 gives 500.
  if (Input_IsAxis(key)) return static_cast<uint32_t>((Input_PadValue(key) + 1.0f) * kInputAxisScale);
  // A negative room position keeps its two's-complement bits here, and RollbackInput_GetStruct
  // casts them back: -5 travels as 0xFFFFFFFB.
  if (key == kRollbackKeyMouseRoomX) return static_cast<uint32_t>(Input_MouseRoom(false));
  if (key == kRollbackKeyMouseRoomY) return static_cast<uint32_t>(Input_MouseRoom(true));
  if (key == kRollbackKeyMouseWindowX) return static_cast<uint32_t>(Input_GetDeviceMouseX(kInputMouseDevice)) & kInputWindowMask;
  if (key == kRollbackKeyMouseWindowY) return static_cast<uint32_t>(Input_GetDeviceMouseY(kInputMouseDevice)) & kInputWindowMask;
  bool held = false, pressed = false, released = false;
  Input_DeviceState(key, &held, &pressed, &released);
  return held ? 1u : 0u;
}

// The pointer returned is the struct that out now holds, so members added through it later show up
// in out.
QnObjectBase* Input_NewStruct(RValue* out) {
  QnObjectBase* s = QnObjectBase_Alloc(0, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_PLAIN);
  Struct_InitPlain(s);
  RValue_InitObject(out, s);
  return s;
}

// Several entries may share a name: the first non-zero value wins.
void Input_SetNumber(QnObjectBase* s, const std::string& name, double value) {
  RValue* existing = QnObjectBase_FindMemberByName(s, name.c_str());
  // Only a non-zero number blocks a later one. With two keys on one label, a first key that is up
  // (0) lets the second's 1 through, while a first key that is down (1) keeps the second's 0 out.
  if (existing != nullptr && (existing->kind & kValueKindMask) == VALUE_REAL && existing->val != 0.0) return;
  s->AddRealByName(name.c_str(), value, kInputMemberFlags);
}

// The members of a struct in storage order, as name and value.
std::vector<std::pair<std::string, RValue*>> Input_Members(QnObjectBase* s) {
  std::vector<std::pair<std::string, RValue*>> members;
  if (s == nullptr || s->members == nullptr) return members;
  // Walks the whole capacity, since members may sit in any slot of the table; slots without a
  // positive hash and members holding an unset value are passed over. The pointers lead into the
  // struct itself, so they last only as long as it is left unchanged.
  for (int32_t i = 0; i < s->members->capacity; ++i) {
    const MemberMap::Entry& e = s->members->entries[i];
    if (static_cast<int32_t>(e.hash) <= 0 || e.value == nullptr || (e.value->kind & kValueKindMask) == VALUE_UNSET)
      continue;
    members.emplace_back(Variable_GetName(-1, static_cast<int32_t>(e.key)), e.value);
  }
  return members;
}

}  // namespace

int32_t RollbackInput_Width(int32_t key) {
  if (Input_IsTrigger(key)) return 8;
  if (Input_IsAxis(key)) return 9;
  if (key == kRollbackKeyMouseRoomX || key == kRollbackKeyMouseRoomY) return 32;
  if (key == kRollbackKeyMouseWindowX || key == kRollbackKeyMouseWindowY) return 14;
  return 1;
}

// Clears bits as well as setting them, so old contents of the field don't matter and its
// neighbours are untouched. Writing 6 (binary 110) with width 3 at bit 6 sets bits 6 and 7 of byte
// 0 and clears bit 0 of byte 1.
void RollbackInput_WriteField(uint8_t* record, int32_t bit, int32_t width, uint32_t value) {
  for (int32_t k = 0; k < width; ++k) {
    const int32_t n = bit + k;
    const uint8_t mask = static_cast<uint8_t>(1u << (n % 8));
    if (((value >> (width - 1 - k)) & 1u) != 0) {
      record[n / 8] |= mask;
    } else {
      record[n / 8] &= static_cast<uint8_t>(~mask);
    }
  }
}

// Takes the bits in the order they were written, shifting the earlier ones up: the field 1, 1, 0
// builds 1, then 3, then 6.
uint32_t RollbackInput_ReadField(const uint8_t* record, int32_t bit, int32_t width) {
  uint32_t value = 0;
  for (int32_t k = 0; k < width; ++k) {
    const int32_t n = bit + k;
    value = (value << 1) | ((record[n / 8] >> (n % 8)) & 1u);
  }
  return value;
}

// Builds the new definition aside and stores it with its size only at the end, so an early return
// leaves the earlier one in force. An array member gives one entry per element, all under the
// member's label.
void RollbackInput_Define(QnObjectBase* definition) {
  const auto members = Input_Members(definition);
  if (members.empty()) {
    Error_Show("Empty input definition.");
    return;
  }
  std::vector<RollbackInputEntry> entries;
  int32_t bits = 0;
  std::set<int32_t> used;
  auto push = [&](const std::string& label, const RValue* v) {
    if ((v->kind & kValueKindMask) != VALUE_REAL) {
      Error_Show("Input definition with label %s is not a real value or array of reals.", label.c_str());
      return;
    }
    const auto key = static_cast<int32_t>(v->val);
    if (!used.insert(key).second) Error_Show("Input definition contains constant %d twice which is not allowed.", key);
    // A running total, which is also what the log line prints. A trigger, an axis and three keys
    // make 8 + 9 + 3 = 20 bits, hence a record of 3 bytes.
    bits += RollbackInput_Width(key);
    g_DebugConsole->Output("Pushing '%s' with keycode '%d' to input definition, size %d bits.\n", label.c_str(), key, bits);
    entries.push_back(RollbackInputEntry{label, key});
  };
  for (const auto& [label, value] : members) {
    if ((value->kind & kValueKindMask) == VALUE_ARRAY && value->pRefArray != nullptr) {
      for (int32_t i = 0; i < value->pRefArray->length; ++i) push(label, &value->pRefArray->items[i]);
    } else {
      push(label, value);
    }
  }
  // The back ends carry at most kRollbackMaxInputBytes of one player's input: a larger definition
  // would lose its last fields in transit, so it is refused and the earlier one kept.
  const int32_t inputSize = (bits + 7) / 8;
  if (inputSize > kRollbackMaxInputBytes) {
    Error_Show("Input definition needs %d bits but an input holds at most %d bytes.", bits, kRollbackMaxInputBytes);
    return;
  }
  // The key order makes the record's layout independent of where the members happened to sit in
  // the struct's table. Entries that share a label are therefore read lowest key first.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const RollbackInputEntry& a, const RollbackInputEntry& b) { return a.key < b.key; });
  g_input.definition = std::move(entries);
  g_input.inputSize = inputSize;
}

// Mock entries are neither sorted nor sized, because they are read straight from the devices and
// never packed into a record. A new mock replaces the player's earlier one; an empty one leaves it
// alone.
void RollbackInput_DefineMock(int32_t player, QnObjectBase* definition) {
  const auto members = Input_Members(definition);
  if (members.empty()) {
    Error_Show("Empty mock input definition for player_id %d.", player);
    return;
  }
  std::vector<RollbackInputEntry> mock;
  for (const auto& [label, value] : members) {
    if ((value->kind & kValueKindMask) != VALUE_REAL) Error_Show("Mock definition contains non-real value.");
    const auto key = static_cast<int32_t>(RValue_ToReal(value));
    g_DebugConsole->Output("Pushing '%s' with keycode '%d' to mock input definition for player_id %d.\n", label.c_str(),
                           key, player);
    mock.push_back(RollbackInputEntry{label, key});
  }
  g_input.mocks[player] = std::move(mock);
}

// Does nothing once a definition exists, so it can be called after a script may have set its own.
void RollbackInput_MakeDefault() {
  if (!g_input.definition.empty()) return;
  static const RollbackInputEntry kDefault[] = {{"w", 87},  {"a", 65},     {"s", 83},  {"d", 68},
                                                {"z", 90},  {"x", 88},     {"c", 67},  {"space", 32},
                                                {"up", 38}, {"left", 37},  {"down", 40}, {"right", 39}};
  g_input.definition.assign(std::begin(kDefault), std::end(kDefault));
  std::stable_sort(g_input.definition.begin(), g_input.definition.end(),
                   [](const RollbackInputEntry& a, const RollbackInputEntry& b) { return a.key < b.key; });
  // Twelve keys of one bit each: (12 + 7) / 8 = 2 bytes. Entries added to the table above must be
  // counted here.
  g_input.inputSize = 2;
}

int32_t RollbackInput_InputSize() { return g_input.inputSize; }
const std::vector<RollbackInputEntry>& RollbackInput_Definition() { return g_input.definition; }
int32_t RollbackInput_Players() { return g_input.players; }
// Writable on purpose: the caller puts the players' records here, one after another, before
// RollbackInput_Commit reads them.
std::vector<uint8_t>& RollbackInput_Synced() { return g_input.synced; }
std::vector<uint8_t>& RollbackInput_Previous() { return g_input.previous; }

// A negative player count becomes 0. The blocks take the input size of this moment, while commit
// and read use the current one, so a definition that changes size calls for a new allocation.
void RollbackInput_Allocate(int32_t players) {
  g_input.players = std::max(players, 0);
  const auto size = static_cast<size_t>(g_input.inputSize);
  Input_Resize(g_input.local, size);
  Input_Resize(g_input.synced, size * static_cast<size_t>(g_input.players));
  Input_Resize(g_input.previous, size * static_cast<size_t>(g_input.players));
  // The per-player blocks are always zeroed, so the first commit starts from keys that are up.
  g_input.current.assign(static_cast<size_t>(g_input.players), std::vector<uint8_t>(size, 0));
  g_input.last.assign(static_cast<size_t>(g_input.players), std::vector<uint8_t>(size, 0));
}

// The pointer leads into the local store: the next sample overwrites the bytes, and a resize or
// full reset ends its use.
const uint8_t* RollbackInput_Sample() {
  Input_Resize(g_input.local, static_cast<size_t>(g_input.inputSize));
  // Clears the padding after the last field too, so that equal inputs give equal bytes.
  std::fill(g_input.local.begin(), g_input.local.end(), 0);
  int32_t bit = 0;
  for (const RollbackInputEntry& e : g_input.definition) {
    const int32_t width = RollbackInput_Width(e.key);
    if (bit + width > g_input.inputSize * 8) break;
    RollbackInput_WriteField(g_input.local.data(), bit, width, Input_StoredValue(e.key));
    bit += width;
  }
  return g_input.local.data();
}

// Must run once per new synced block: a second run on the same block would make both sides equal
// and lose the presses and releases.
void RollbackInput_Commit() {
  const auto size = static_cast<size_t>(g_input.inputSize);
  for (int32_t p = 0; p < g_input.players; ++p) {
    const size_t at = static_cast<size_t>(p) * size;
    // The caller holds writable references to both stores and may have resized them, so each range
    // is checked before it is copied.
    if (at + size > g_input.synced.size() || at + size > g_input.previous.size()) break;
    std::copy_n(g_input.previous.begin() + static_cast<std::ptrdiff_t>(at), size, g_input.last[static_cast<size_t>(p)].begin());
    std::copy_n(g_input.synced.begin() + static_cast<std::ptrdiff_t>(at), size, g_input.current[static_cast<size_t>(p)].begin());
  }
  // Comes after the loop, which still needs the older block for last.
  g_input.previous = g_input.synced;
}

void RollbackInput_GetStruct(int32_t player, bool useMocks, RValue* out) {
  // Made before the range check, so that out holds a struct even when the player is refused.
  QnObjectBase* s = Input_NewStruct(out);
  if (player < 0 || player >= g_input.players) {
    Error_Show("Input player_id %d is out of range.", player);
    return;
  }
  const uint8_t* now = g_input.current[static_cast<size_t>(player)].data();
  const uint8_t* before = g_input.last[static_cast<size_t>(player)].data();
  int32_t bit = 0;
  for (const RollbackInputEntry& e : g_input.definition) {
    const int32_t width = RollbackInput_Width(e.key);
    if (bit + width > g_input.inputSize * 8) break;
    const uint32_t value = RollbackInput_ReadField(now, bit, width);
    if (e.key >= kRollbackKeyMouseRoomX && e.key <= kRollbackKeyMouseWindowY) {
      // Only the 32-bit room fields carry a sign; window coordinates are read as plain positive
      // numbers.
      const double v = width == 32 ? static_cast<double>(static_cast<int32_t>(value)) : static_cast<double>(value);
      Input_SetNumber(s, e.label, v);
    } else if (Input_IsTrigger(e.key)) {
      Input_SetNumber(s, e.label, value / 250.0);
    } else if (Input_IsAxis(e.key)) {
      // Undoes the shift and scale of Input_StoredValue: 250 / 500 * 2 - 1 gives 0, the centre.
      Input_SetNumber(s, e.label, value / 500.0 * 2.0 - 1.0);
    } else {
      const uint32_t was = RollbackInput_ReadField(before, bit, width);
      Input_SetNumber(s, e.label, value);
      Input_SetNumber(s, e.label + "_pressed", value != 0 && was == 0 ? 1 : 0);
      Input_SetNumber(s, e.label + "_released", value == 0 && was != 0 ? 1 : 0);
    }
    bit += width;
  }
  if (!useMocks) return;
  const auto mock = g_input.mocks.find(player);
  if (mock == g_input.mocks.end()) return;
  // Mock values come from the live devices at the time of the call, unscaled and unrounded by any
  // field, and are added after the record's values without the first-non-zero rule.
  for (const RollbackInputEntry& e : mock->second) {
    const char* label = e.label.c_str();
    if (Input_IsTrigger(e.key) || Input_IsAxis(e.key)) {
      s->AddRealByName(label, Input_PadValue(e.key), kInputMemberFlags);
    } else if (e.key == kRollbackKeyMouseRoomX || e.key == kRollbackKeyMouseRoomY) {
      s->AddRealByName(label, Input_MouseRoom(e.key == kRollbackKeyMouseRoomY), kInputMemberFlags);
    } else if (e.key == kRollbackKeyMouseWindowX || e.key == kRollbackKeyMouseWindowY) {
      s->AddRealByName(label,
                       e.key == kRollbackKeyMouseWindowX ? Input_GetDeviceMouseX(kInputMouseDevice)
                                                         : Input_GetDeviceMouseY(kInputMouseDevice),
                       kInputMemberFlags);
    } else {
      bool held = false, pressed = false, released = false;
      Input_DeviceState(e.key, &held, &pressed, &released);
      s->AddBoolByName(label, held ? 1 : 0, kInputMemberFlags);
      s->AddBoolByName((e.label + "_pressed").c_str(), pressed ? 1 : 0, kInputMemberFlags);
      s->AddBoolByName((e.label + "_released").c_str(), released ? 1 : 0, kInputMemberFlags);
    }
  }
}

// Keeps the definition and its size for the next session. With no players left,
// RollbackInput_GetStruct reports every player as out of range until the next allocation.
void RollbackInput_Reset() {
  g_input.mocks.clear();
  g_input.current.clear();
  g_input.last.clear();
  g_input.players = 0;
}

// With the definition empty again, RollbackInput_MakeDefault will install its keys at the next
// call.
void RollbackInput_ResetAll() {
  RollbackInput_Reset();
  g_input.definition.clear();
  g_input.inputSize = 0;
  g_input.local.clear();
  g_input.synced.clear();
  g_input.previous.clear();
}

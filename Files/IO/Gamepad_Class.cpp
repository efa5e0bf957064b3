// Gamepad_Class: pads, the table and the gamepad built-ins (see the header).
#include "Files/IO/Gamepad_Class.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/IO/Gamepad_Backends.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/IO/IO_Main.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Support/DS_Map.h"

namespace {

// Keeps one record per gamepad slot and answers button, axis and hat queries from two stored
// frames, the current and the previous one. New values enter through Update, which ages the old
// ones, and a press or release is the threshold being crossed between the two. Script constants
// are first turned into raw codes by the Translate functions, because the two kinds of slot number
// their inputs differently. Gamepad_CreateTable fills the shared table g_gamepads, and
// Gamepad_ResetTable empties it before the DirectInput back end shuts down.
constexpr int32_t kGamepadAsyncEvent = 75;
constexpr int32_t kRawAxisIndexMask = ~(kRawAxisAsButton | kRawAxisNegativeHalf | 0x4000);

// One script constant with its raw button on each kind of slot; -1 marks a constant the
// XInput-shaped pads have no button for, and CodeValue reads it as 0.
struct ConstantRow {
  int32_t constant;
  int32_t xinput;
  int32_t dinput;
};
const ConstantRow kButtonConstants[] = {
    {32769, 12, 0},  {32770, 13, 1},  {32771, 14, 2},  {32772, 15, 3},  {32773, 8, 4},   {32774, 9, 5},
    {32775, 10, 6},  {32776, 11, 7},  {32777, 5, 8},   {32778, 4, 9},   {32779, 6, 10},  {32780, 7, 11},
    {32781, 0, 12},  {32782, 1, 13},  {32783, 2, 14},  {32784, 3, 15},  {32799, -1, 16}, {32800, -1, 17},
    {32801, -1, 18}, {32802, -1, 19}, {32803, -1, 20}, {32804, -1, 21}, {32805, -1, 22}, {32806, -1, 23},
    {32807, -1, 24}, {32808, -1, 25}, {32809, -1, 26}, {32810, -1, 27},
};
constexpr int32_t kAxisLeftX = 32785;
constexpr int32_t kAxisRightY = 32788;
// Indexed by constant minus kAxisLeftX; the second and fourth axes carry kRawAxisNegate, so
// GetInputValue flips their sign on slots 0-3.
const int32_t kXInputAxisCodes[] = {0, kRawAxisNegate | 1, 2, kRawAxisNegate | 3};

std::vector<CGamepad*> g_gamepads;

float DeadZoned(float v, float dz) {
  if (dz <= 0.0f) return v;
  if (std::fabs(v) < dz) return 0.0f;
  const float s = v >= 0.0f ? 1.0f : -1.0f;
  return dz < 1.0f ? s * (std::fabs(v) - dz) / (1.0f - dz) : s;
}

// Unlike DeadZoned this does not rescale: with dz 0.2, -0.6 read as the negative half gives 0.6,
// and the positive half gives 0.
float AxisHalf(float v, float dz, bool negative) {
  if (negative) return v < -dz ? std::fabs(v) : 0.0f;
  return v > dz ? v : 0.0f;
}

void Gamepad_PostConnection(const CGamepad* pad, bool connected) {
  const int32_t map = CreateDsMap({{"event_type", 0.0, connected ? "gamepad discovered" : "gamepad lost"},
                                   {"pad_index", static_cast<double>(Gamepad_SlotOf(pad)), nullptr}});
  AsyncEvent_Post(map, kGamepadAsyncEvent);
}

}  // namespace

// ---- CGamepad ---------------------------------------------------------------------------------------

CGamepad::CGamepad(int32_t buttons, int32_t axes)
    : buttonCount(buttons),
      axisCount(axes),
      previousButtons(static_cast<size_t>(buttons)),
      currentButtons(static_cast<size_t>(buttons)),
      currentAxes(static_cast<size_t>(axes)),
      previousAxes(static_cast<size_t>(axes)) {}

// A database mapping may be shared by several pads and stays with the list; one that is not in the
// list belongs to this pad alone.
void CGamepad::FreeOwnedMapping() {
  if (mapping != nullptr && !mapping->inDatabase) delete mapping;
  mapping = nullptr;
}

// Must run before the pad is deleted, since the class has no destructor that releases the mapping
// and the GUID text.
void CGamepad::Destroy() {
  FreeOwnedMapping();
  delete guidText;
  guidText = nullptr;
}

// Posts an event only on a real change, but clears the values on each call with false, so a lost
// pad cannot leave a button held down.
void CGamepad::SetConnected(bool now) {
  if (now != connected) {
    connected = now;
    Gamepad_PostConnection(this, now);
  }
  if (connected) return;
  std::fill(previousButtons.begin(), previousButtons.end(), 0.0f);
  std::fill(currentButtons.begin(), currentButtons.end(), 0.0f);
  std::fill(currentAxes.begin(), currentAxes.end(), 0.0f);
  std::fill(previousAxes.begin(), previousAxes.end(), 0.0f);
  std::fill(currentHats.begin(), currentHats.end(), 0);
  std::fill(previousHats.begin(), previousHats.end(), 0);
}

void CGamepad::SetDescription(const char* text) {
  if (text == nullptr) return;
  strncpy(description, text, sizeof description - 1);
  description[sizeof description - 1] = '\0';
}

void CGamepad::SetGUID(const uint8_t guid[16]) {
  FreeOwnedMapping();
  delete guidText;
  guidText = new std::string(GamepadMapping_GuidText(guid));
  mapping = GamepadMapping_Find(guid);
  if (mapping == nullptr) g_DebugConsole->Output("No gamepad mapping found for GUID %s\n", guidText->c_str());
}

// Swapping makes last frame's values the previous ones without allocating. A null array means no
// new data: current becomes equal to previous, so no press or release shows.
void CGamepad::Update(const float* buttons, const float* axes) {
  previousButtons.swap(currentButtons);
  previousAxes.swap(currentAxes);
  if (buttons != nullptr) std::copy(buttons, buttons + buttonCount, currentButtons.begin());
  else currentButtons = previousButtons;
  if (axes != nullptr) std::copy(axes, axes + axisCount, currentAxes.begin());
  else currentAxes = previousAxes;
}

void CGamepad::UpdateWithHats(const float* buttons, const float* axes, const int32_t* hats) {
  Update(buttons, axes);
  previousHats.swap(currentHats);
  if (hats != nullptr) std::copy(hats, hats + hatCount, currentHats.begin());
  else currentHats = previousHats;
}

// Has to come before Update when the counts change, as Update copies by these counts. Added
// entries start at 0 in both frames.
void CGamepad::Resize(int32_t buttons, int32_t axes, int32_t hats) {
  if (buttons != buttonCount) {
    buttonCount = buttons;
    previousButtons.resize(static_cast<size_t>(buttons));
    currentButtons.resize(static_cast<size_t>(buttons));
  }
  if (axes != axisCount) {
    axisCount = axes;
    previousAxes.resize(static_cast<size_t>(axes));
    currentAxes.resize(static_cast<size_t>(axes));
  }
  if (hats != hatCount) {
    hatCount = hats;
    previousHats.resize(static_cast<size_t>(hats));
    currentHats.resize(static_cast<size_t>(hats));
  }
}

int32_t CGamepad::GetHatValue(int32_t index) const {
  return index >= 0 && index < hatCount ? currentHats[index] : 0;
}

float CGamepad::GetInputValue(int32_t code) const {
  if (code < 0) return 0.0f;
  // Bit 12 here means a button read as an axis; in CodeValue the same bit means the reverse.
  if (code & kRawAxisAsButton) {
    // A button read as an axis: only buttons the pad has.
    const int32_t b = code & ~kRawAxisAsButton;
    return b < buttonCount ? currentButtons[b] : 0.0f;
  }
  const int32_t index = code & ~kRawAxisNegate;
  const float v = index < axisCount ? currentAxes[index] : 0.0f;
  const float result = DeadZoned(v, axisDeadZone);
  return (code & kRawAxisNegate) ? -result : result;
}

// Without bit 12 the code is a button index. With it, 0x1002 is the positive half of axis 2 and
// 0x3002 the negative half.
float CGamepad::CodeValue(int32_t code, bool previous) const {
  if (code < 0) return 0.0f;
  if ((code & kRawAxisAsButton) == 0) {
    if (code >= buttonCount) return 0.0f;
    return previous ? previousButtons[code] : currentButtons[code];
  }
  const int32_t index = code & kRawAxisIndexMask;
  if (index >= axisCount) return 0.0f;
  return AxisHalf(previous ? previousAxes[index] : currentAxes[index], axisDeadZone, (code & kRawAxisNegativeHalf) != 0);
}

bool CGamepad::IsInputDown(int32_t code) const {
  if (code < 0) return false;
  // Needed because a threshold of 0 would otherwise make a button the pad lacks count as down.
  if ((code & kRawAxisAsButton) == 0 && code >= buttonCount) return false;
  return CodeValue(code, false) >= buttonThreshold;
}

bool CGamepad::IsInputPressed(int32_t code) const {
  if (code < 0) return false;
  return CodeValue(code, false) >= buttonThreshold && CodeValue(code, true) < buttonThreshold;
}

bool CGamepad::IsInputReleased(int32_t code) const {
  if (code < 0) return false;
  return CodeValue(code, false) < buttonThreshold && CodeValue(code, true) >= buttonThreshold;
}

float CGamepad::GetButtonValue(int32_t code) const { return CodeValue(code, false); }

void CGamepad::SetVibration(float left, float right) {
  leftMotor = std::clamp(left, 0.0f, 1.0f);
  rightMotor = std::clamp(right, 0.0f, 1.0f);
}

void CGamepad::TestMapping(const char* text) {
  // Made before the pad's mapping goes: a refused parse leaves the pad as it was.
  GamepadMapping* tried = GamepadMapping_Parse(text);
  // A text with fewer than two commas parses to null, and the pad is then left without a mapping.
  FreeOwnedMapping();
  mapping = tried;
}

void CGamepad::RemoveMapping() { FreeOwnedMapping(); }

// ---- The table --------------------------------------------------------------------------------------

int32_t Gamepad_Count() { return static_cast<int32_t>(g_gamepads.size()); }

CGamepad* Gamepad_Get(int32_t slot) {
  return slot >= 0 && slot < Gamepad_Count() ? g_gamepads[static_cast<size_t>(slot)] : nullptr;
}

int32_t Gamepad_SlotOf(const CGamepad* pad) {
  for (int32_t i = 0; i < Gamepad_Count(); ++i)
    if (g_gamepads[static_cast<size_t>(i)] == pad) return i;
  return -1;
}

void SetGamepadCount(int32_t count) {
  g_ReleaseConsole->Output("Attempting to set gamepadcount to %d\n", count);
  if (count == Gamepad_Count()) return;
  // Shrinking drops pointers without freeing their pads, so owned pads must be released first; new
  // slots start null.
  g_gamepads.resize(static_cast<size_t>(count < 0 ? 0 : count), nullptr);
}

void SetGamepadSlot(int32_t slot, CGamepad* pad) {
  if (slot >= 0 && slot < Gamepad_Count()) g_gamepads[static_cast<size_t>(slot)] = pad;
}

void Gamepad_ResetTable() {
  for (CGamepad*& pad : g_gamepads) {
    // Pads of the DirectInput back end are only forgotten here, since that back end owns them.
    if (pad != nullptr && !DInput_OwnsPad(pad)) {
      pad->Destroy();
      delete pad;
    }
    pad = nullptr;
  }
  g_gamepads.clear();
}

// Expects an empty table, as the new pads overwrite slots 0-3 without freeing what was there.
// Enumeration comes last so that it finds the slots filled.
void Gamepad_CreateTable(int32_t directInputSlots) {
  SetGamepadCount(kXInputSlots + directInputSlots);
  for (int32_t i = 0; i < kXInputSlots; ++i) g_gamepads[static_cast<size_t>(i)] = new CGamepad(kXInputButtons, kXInputAxes);
  if (directInputSlots > 0) DInput_AssignPads();
  XInput_Enumerate();
}

// Codes below 32768 are raw and pass through. Constant 32777 becomes 5 on slot 0 and 8 on slot 4.
int32_t Gamepad_TranslateButton(int32_t slot, int32_t c) {
  if (c < kGamepadConstantFirst) return c;
  const bool xinput = slot < kXInputSlots;
  for (const ConstantRow& row : kButtonConstants)
    if (row.constant == c) return xinput ? row.xinput : row.dinput;
  return xinput ? -1 : c;
}

// Constant 32786 becomes 0x8001, axis 1 negated, on slot 0, and plain 1 on slot 5.
int32_t Gamepad_TranslateAxis(int32_t slot, int32_t c) {
  if (c < kGamepadConstantFirst) return c;
  const bool known = c >= kAxisLeftX && c <= kAxisRightY;
  if (slot < kXInputSlots) return known ? kXInputAxisCodes[c - kAxisLeftX] : 0;
  return known ? c - kAxisLeftX : c;
}

void Gamepad_Init() {
  g_IOHooks.gamepadUpdate = Gamepad_Update;
  g_IOHooks.gamepadShutdown = Gamepad_Shutdown;
  XInput_Load();
  DInput_Init();
}

void Gamepad_Update() {
  DInput_Poll();
  XInput_Poll();
}

void Gamepad_AnnounceConnected() {
  for (CGamepad* pad : g_gamepads)
    if (pad != nullptr && pad->connected) Gamepad_PostConnection(pad, true);
}

void Gamepad_Shutdown() {
  Gamepad_ResetTable();
  SetGamepadCount(0);
  DInput_Shutdown();
}

void Gamepad_DeviceChange() {
  XInput_Enumerate();
  DInput_Reenumerate();
}

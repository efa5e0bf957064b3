// Gamepad_Class: gamepads as scripts see them. One CGamepad record per slot of the GamepadTable
// (slots 0-3 the XInput-shaped pads, 4-11 the DirectInput-shaped pads), reading buttons and axes
// with a button threshold and an axis dead zone, the script constants and their translation per
// slot kind, the connection events, and the gamepad_* built-ins.
//
// Owns: the table and its pads; a pad owns its value arrays, its GUID text and a mapping made by
// gamepad_test_mapping (database mappings belong to the database).
// Deliberately does not: talk to devices (the back ends in Gamepad_Backends do, through the host's
// gamepad layer).
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GamepadMapping;

constexpr int32_t kXInputSlots = 4;
constexpr int32_t kDInputSlots = 8;
constexpr int32_t kXInputButtons = 16;
constexpr int32_t kXInputAxes = 4;
constexpr int32_t kDInputButtons = 128;
constexpr int32_t kDInputAxes = 40;
constexpr int32_t kGamepadDescriptionBytes = 512;
constexpr int32_t kGamepadConstantFirst = 32768;

// Raw input codes.
constexpr int32_t kRawAxisAsButton = 0x1000;      // bit 12: an axis half read as a button / a button read as an axis
constexpr int32_t kRawAxisNegativeHalf = 0x2000;  // bit 13: the negative half
constexpr int32_t kRawAxisNegate = 0x8000;        // bit 15: the axis value negated

class CGamepad {
 public:
  CGamepad(int32_t buttons, int32_t axes);

  bool connected = false;
  int32_t buttonCount = 0;
  int32_t axisCount = 0;
  int32_t hatCount = 0;
  std::vector<float> previousButtons, currentButtons;
  std::vector<float> currentAxes, previousAxes;
  std::vector<int32_t> currentHats, previousHats;
  GamepadMapping* mapping = nullptr;
  std::string* guidText = nullptr;  // null for XInput slots
  float buttonThreshold = 0.5f;
  float axisDeadZone = 0.0f;
  float leftMotor = 0.0f;
  float rightMotor = 0.0f;
  char description[kGamepadDescriptionBytes] = {};

  void Destroy();
  void SetConnected(bool connected);
  void SetDescription(const char* text);
  void SetGUID(const uint8_t guid[16]);
  void Update(const float* buttons, const float* axes);
  void UpdateWithHats(const float* buttons, const float* axes, const int32_t* hats);
  void Resize(int32_t buttons, int32_t axes, int32_t hats);
  int32_t GetButtonCount() const { return connected ? buttonCount : 0; }
  int32_t GetAxisCount() const { return connected ? axisCount : 0; }
  int32_t GetHatCount() const { return connected ? hatCount : 0; }
  int32_t GetHatValue(int32_t index) const;
  float GetInputValue(int32_t code) const;
  bool IsInputDown(int32_t code) const;
  bool IsInputPressed(int32_t code) const;
  bool IsInputReleased(int32_t code) const;
  float GetButtonValue(int32_t code) const;
  void SetVibration(float left, float right);
  void TestMapping(const char* text);
  void RemoveMapping();

 private:
  void FreeOwnedMapping();
  // The current or previous value of a button code (button, or axis half).
  float CodeValue(int32_t code, bool previous) const;
};

// The table: slots in order; never empty slots once start-up is over.
int32_t Gamepad_Count();
CGamepad* Gamepad_Get(int32_t slot);
int32_t Gamepad_SlotOf(const CGamepad* pad);
void SetGamepadCount(int32_t count);
// Places a pad in a slot of the table (the back ends fill their slots).
void SetGamepadSlot(int32_t slot, CGamepad* pad);
// Frees the pads of slots 0-3 and empties the table (tests and the end of a run).
void Gamepad_ResetTable();
// Slots 0-3 new XInput-shaped pads, then (with DirectInput) the DirectInput pads in slots 4-11.
void Gamepad_CreateTable(int32_t directInputSlots);

int32_t Gamepad_TranslateButton(int32_t slot, int32_t constant);
int32_t Gamepad_TranslateAxis(int32_t slot, int32_t constant);

void Gamepad_Init();
void Gamepad_Update();
void Gamepad_AnnounceConnected();
void Gamepad_Shutdown();
// A device change: the back ends look for pads again.
void Gamepad_DeviceChange();
void Gamepad_RegisterFunctions();

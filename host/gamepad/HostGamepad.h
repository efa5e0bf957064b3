// HostGamepad: game controllers of the system underneath, shaped like the two pad interfaces the
// engine's back ends expect: an XInput-shaped one over SDL game controllers (four user indexes:
// a button word, trigger bytes, signed 16-bit sticks with y up, subtype 1, rumble) and a
// DirectInput-shaped one over the other SDL joysticks (devices with instance and product ids,
// axes in -1000..1000, POV words for hats, button bytes), plus the two legacy joysticks.
//
// Owns: the opened SDL devices. A back end is a table of calls, so tests install fakes.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HostXInputState {
  uint16_t buttons = 0;
  uint8_t leftTrigger = 0, rightTrigger = 0;
  int16_t thumbLX = 0, thumbLY = 0, thumbRX = 0, thumbRY = 0;
};

constexpr int32_t kHostDInputMaxButtons = 128;
constexpr int32_t kHostDInputMaxAxes = 8;
constexpr int32_t kHostDInputMaxHats = 4;
constexpr uint32_t kHostPovCentred = 0xFFFFFFFFu;

struct HostDInputDevice {
  uint8_t instanceGuid[16] = {};
  uint8_t productGuid[16] = {};  // the PIDVID form: vendor and product in bytes 0-3, "PIDVID" in 10-15
  uint16_t vendor = 0, product = 0;  // 0 when the system could not tell
  std::string productName;
  std::string instanceName;
  int32_t buttonCount = 0, axisCount = 0, hatCount = 0;
};

struct HostDInputState {
  int32_t axes[kHostDInputMaxAxes] = {};
  uint32_t pov[kHostDInputMaxHats] = {kHostPovCentred, kHostPovCentred, kHostPovCentred, kHostPovCentred};
  uint8_t buttons[kHostDInputMaxButtons] = {};
};

// Results of a DirectInput-shaped poll.
constexpr int32_t kHostPollOk = 0;
constexpr int32_t kHostPollLost = 1;
constexpr int32_t kHostPollDenied = 2;

struct HostGamepadBackend {
  bool (*xinputAvailable)();
  bool (*xinputGetState)(int32_t index, HostXInputState* out);
  bool (*xinputGetSubtype)(int32_t index, int32_t* subtype);
  void (*xinputSetState)(int32_t index, uint16_t left, uint16_t right);
  bool (*dinputAvailable)();
  // The attached devices, newest first.
  std::vector<HostDInputDevice> (*dinputEnumerate)();
  int32_t (*dinputPoll)(const uint8_t instanceGuid[16], HostDInputState* out);
  // A legacy joystick (0 or 1): positions 0..65535 and the button mask; false when absent.
  bool (*joystick)(int32_t index, uint32_t* x, uint32_t* y, uint32_t* buttons);
};

// The back end over SDL's game controllers and joysticks.
const HostGamepadBackend* HostGamepad_SDL();
// SDL's own built-in controller mappings, in the mapping string format.
std::vector<std::string> HostGamepad_BuiltInMappings();
// Lets go of the SDL devices.
void HostGamepad_Shutdown();

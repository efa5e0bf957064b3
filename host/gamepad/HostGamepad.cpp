// HostGamepad: pads over SDL game controllers and joysticks (see the header).
#include "host/gamepad/HostGamepad.h"

#include <SDL2/SDL.h>

#include <cstring>

#include "host/window/HostWindow_SDL.h"

namespace {

// Reads pads through SDL and hands their state out through one table of calls, kSDLBackend. The
// XInput-shaped calls work on four controller slots, which SDL_XInputGetState refills at each
// poll. The DirectInput-shaped calls skip the devices SDL knows as controllers and find the others
// by an instance id stored in the GUID. The opened devices live in g_pads; SDL starts on the first
// call that needs it, and HostGamepad_Shutdown closes the slots and the listed joysticks.
constexpr int32_t kXInputUsers = 4;
constexpr int32_t kXInputSubtypeGamepad = 1;
constexpr int32_t kAxisScale = 1000;
constexpr int32_t kSdlAxisMax = 32767;
constexpr uint32_t kJoystickCentre = 32767;
constexpr uint32_t kRumbleMilliseconds = 100;
constexpr uint32_t kPovStep = 4500;

struct HostGamepadState {
  bool started = false;
  // The array index is the user index; null marks a free slot.
  SDL_GameController* controllers[kXInputUsers] = {};
  std::vector<SDL_Joystick*> joysticks;  // opened DirectInput-shaped devices
};
HostGamepadState g_pads;

// A failed start leaves started false, so the next call tries again.
bool HostPad_Start() {
  if (g_pads.started) return true;
  if (!HostSDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK)) return false;
  g_pads.started = true;
  return true;
}

// Reads back the id that SDL_DInputEnumerate copies into the first bytes of instanceGuid; the two
// must keep the same layout.
SDL_JoystickID HostPad_InstanceOf(const uint8_t guid[16]) {
  SDL_JoystickID id = 0;
  memcpy(&id, guid, sizeof id);
  return id;
}

// Controllers fill the user indexes in device order; a slot keeps its controller while it stays.
void HostPad_RefreshControllers() {
  // Detached controllers go first, so their slots are free for the search below. With pads in
  // slots 0 and 1, unplugging the first leaves the second at 1, and the next new pad takes 0.
  for (SDL_GameController*& c : g_pads.controllers) {
    if (c != nullptr && !SDL_GameControllerGetAttached(c)) {
      SDL_GameControllerClose(c);
      c = nullptr;
    }
  }
  const int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i) {
    if (!SDL_IsGameController(i)) continue;
    // Device indexes shift as devices come and go, so an open controller is recognised by its
    // instance id, not by i.
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    bool open = false;
    for (SDL_GameController* c : g_pads.controllers)
      if (c != nullptr && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) == id) open = true;
    if (open) continue;
    // Takes the lowest free slot. With all four taken the controller stays unopened until a later
    // refresh finds room.
    for (SDL_GameController*& c : g_pads.controllers) {
      if (c != nullptr) continue;
      c = SDL_GameControllerOpen(i);
      break;
    }
  }
}

bool SDL_XInputAvailable() { return HostPad_Start(); }

bool SDL_XInputGetState(int32_t index, HostXInputState* out) {
  if (!HostPad_Start() || index < 0 || index >= kXInputUsers) return false;
  // The update comes before the refresh so that the attached checks see current state. A false
  // return leaves out untouched.
  SDL_GameControllerUpdate();
  HostPad_RefreshControllers();
  SDL_GameController* c = g_pads.controllers[index];
  if (c == nullptr) return false;
  static const struct {
    SDL_GameControllerButton button;
    uint16_t bit;
  } kButtons[] = {{SDL_CONTROLLER_BUTTON_DPAD_UP, 0x0001},    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x0002},
                  {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x0004},  {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x0008},
                  {SDL_CONTROLLER_BUTTON_START, 0x0010},      {SDL_CONTROLLER_BUTTON_BACK, 0x0020},
                  {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0x0040},  {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0x0080},
                  {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0x0100}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0x0200},
                  {SDL_CONTROLLER_BUTTON_A, 0x1000},          {SDL_CONTROLLER_BUTTON_B, 0x2000},
                  {SDL_CONTROLLER_BUTTON_X, 0x4000},          {SDL_CONTROLLER_BUTTON_Y, 0x8000}};
  *out = HostXInputState{};
  for (const auto& b : kButtons)
    if (SDL_GameControllerGetButton(c, b.button)) out->buttons |= b.bit;
  // Scales 0..32767 to 0..255, multiplying before dividing because the integer quotient would
  // otherwise be 0 below full pull: 16384 gives 127, 32767 gives 255.
  auto trigger = [c](SDL_GameControllerAxis a) {
    return static_cast<uint8_t>(SDL_GameControllerGetAxis(c, a) * 255 / kSdlAxisMax);
  };
  out->leftTrigger = trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT);
  out->rightTrigger = trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
  // SDL's sticks grow downwards; the XInput shape grows upwards.
  auto up = [](int16_t v) { return static_cast<int16_t>(v == -32768 ? 32767 : -v); };
  out->thumbLX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
  // Negating -32768 would give 32768, which int16_t cannot hold, so up returns 32767 for it.
  out->thumbLY = up(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
  out->thumbRX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
  out->thumbRY = up(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
  return true;
}

// Looks only at the slots as they stand: a controller is reported once SDL_XInputGetState has
// opened it.
bool SDL_XInputGetSubtype(int32_t index, int32_t* subtype) {
  if (index < 0 || index >= kXInputUsers || g_pads.controllers[index] == nullptr) return false;
  *subtype = kXInputSubtypeGamepad;
  return true;
}

void SDL_XInputSetState(int32_t index, uint16_t left, uint16_t right) {
  if (index < 0 || index >= kXInputUsers || g_pads.controllers[index] == nullptr) return;
  // The effect runs for 100 ms, so a longer rumble needs repeated calls; two zero strengths stop
  // it.
  SDL_GameControllerRumble(g_pads.controllers[index], left, right, kRumbleMilliseconds);
}

bool SDL_DInputAvailable() { return HostPad_Start(); }

std::vector<HostDInputDevice> SDL_DInputEnumerate() {
  std::vector<HostDInputDevice> out;
  if (!HostPad_Start()) return out;
  SDL_JoystickUpdate();
  const int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i) {
    if (SDL_IsGameController(i)) continue;  // served by the XInput shape
    SDL_Joystick* j = SDL_JoystickOpen(i);
    if (j == nullptr) continue;
    bool known = false;
    // SDL returns the same pointer for a device that is already open, so this search keeps each
    // handle in the list once.
    for (SDL_Joystick* k : g_pads.joysticks) known = known || k == j;
    if (!known) g_pads.joysticks.push_back(j);
    HostDInputDevice d;
    const SDL_JoystickID id = SDL_JoystickInstanceID(j);
    // Fills only the first bytes; the rest of the GUID stays zero from its initialiser.
    memcpy(d.instanceGuid, &id, sizeof id);
    d.vendor = SDL_JoystickGetVendor(j);
    d.product = SDL_JoystickGetProduct(j);
    // Low byte first: vendor 0x1234 is stored as 0x34, 0x12.
    d.productGuid[0] = static_cast<uint8_t>(d.vendor);
    d.productGuid[1] = static_cast<uint8_t>(d.vendor >> 8);
    d.productGuid[2] = static_cast<uint8_t>(d.product);
    d.productGuid[3] = static_cast<uint8_t>(d.product >> 8);
    memcpy(d.productGuid + 10, "PIDVID", 6);
    const char* name = SDL_JoystickName(j);
    d.productName = name != nullptr ? name : "";
    d.instanceName = d.productName;
    // The counts are capped to the array sizes of HostDInputState, matching the limits
    // SDL_DInputPoll applies.
    d.buttonCount = std::min(SDL_JoystickNumButtons(j), kHostDInputMaxButtons);
    d.axisCount = std::min(SDL_JoystickNumAxes(j), kHostDInputMaxAxes);
    d.hatCount = std::min(SDL_JoystickNumHats(j), kHostDInputMaxHats);
    // Inserting at the front reverses SDL's device order, giving the newest-first order the back
    // end promises.
    out.insert(out.begin(), d);
  }
  return out;
}

// Turns a hat into hundredths of a degree clockwise from up: right-down is octant 3, so 13500. A
// centred hat matches no row and gives kHostPovCentred.
uint32_t HostPad_Pov(Uint8 hat) {
  static const struct {
    Uint8 hat;
    uint32_t octant;
  } kPov[] = {{SDL_HAT_UP, 0}, {SDL_HAT_RIGHTUP, 1}, {SDL_HAT_RIGHT, 2}, {SDL_HAT_RIGHTDOWN, 3},
              {SDL_HAT_DOWN, 4}, {SDL_HAT_LEFTDOWN, 5}, {SDL_HAT_LEFT, 6}, {SDL_HAT_LEFTUP, 7}};
  for (const auto& p : kPov)
    if (p.hat == hat) return p.octant * kPovStep;
  return kHostPovCentred;
}

// Finds only joysticks that are already open, so a device must have been enumerated first;
// otherwise the result is kHostPollLost.
int32_t SDL_DInputPoll(const uint8_t instanceGuid[16], HostDInputState* out) {
  SDL_Joystick* j = SDL_JoystickFromInstanceID(HostPad_InstanceOf(instanceGuid));
  if (j == nullptr || !SDL_JoystickGetAttached(j)) return kHostPollLost;
  SDL_JoystickUpdate();
  *out = HostDInputState{};
  const int axes = std::min(SDL_JoystickNumAxes(j), kHostDInputMaxAxes);
  // Maps 32767 to 1000 and 16384 to 500; -32768 truncates to -1000, so the range stays symmetric.
  for (int a = 0; a < axes; ++a) out->axes[a] = SDL_JoystickGetAxis(j, a) * kAxisScale / kSdlAxisMax;
  const int buttons = std::min(SDL_JoystickNumButtons(j), kHostDInputMaxButtons);
  for (int b = 0; b < buttons; ++b) out->buttons[b] = SDL_JoystickGetButton(j, b) ? 0x80 : 0;
  const int hats = std::min(SDL_JoystickNumHats(j), kHostDInputMaxHats);
  for (int h = 0; h < hats; ++h) out->pov[h] = HostPad_Pov(SDL_JoystickGetHat(j, h));
  return kHostPollOk;
}

// Legacy joysticks 1 and 2 are SDL joysticks 0 and 1.
bool HostPad_Joystick(int32_t index, uint32_t* x, uint32_t* y, uint32_t* buttons) {
  if (!HostPad_Start() || index < 0 || index >= SDL_NumJoysticks()) return false;
  // An open handle is reused, so repeated polls do not raise SDL's open count for the device.
  SDL_Joystick* j = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
  if (j == nullptr) j = SDL_JoystickOpen(index);
  if (j == nullptr) return false;
  SDL_JoystickUpdate();
  *x = static_cast<uint32_t>(SDL_JoystickGetAxis(j, 0) + 32768) & 0xFFFF;
  *y = static_cast<uint32_t>(SDL_JoystickGetAxis(j, 1) + 32768) & 0xFFFF;
  // With fewer than two axes both positions read as centred, replacing the values just computed.
  if (SDL_JoystickNumAxes(j) < 2) *x = *y = kJoystickCentre;
  *buttons = 0;
  // The mask has 32 bits; shifting by 32 or more would be undefined.
  const int n = std::min(SDL_JoystickNumButtons(j), 32);
  for (int b = 0; b < n; ++b)
    if (SDL_JoystickGetButton(j, b)) *buttons |= 1u << b;
  return true;
}

// Entries are matched to the fields of HostGamepadBackend by position. Calls with the same
// signature, such as the two availability checks, could be swapped without a compile error.
const HostGamepadBackend kSDLBackend = {SDL_XInputAvailable, SDL_XInputGetState, SDL_XInputGetSubtype,
                                        SDL_XInputSetState,  SDL_DInputAvailable, SDL_DInputEnumerate,
                                        SDL_DInputPoll,      HostPad_Joystick};

}  // namespace

const HostGamepadBackend* HostGamepad_SDL() { return &kSDLBackend; }

std::vector<std::string> HostGamepad_BuiltInMappings() {
  std::vector<std::string> rows;
  if (!HostPad_Start()) return rows;
  const int n = SDL_GameControllerNumMappings();
  for (int i = 0; i < n; ++i) {
    char* m = SDL_GameControllerMappingForIndex(i);
    if (m == nullptr) continue;
    rows.emplace_back(m);
    // SDL allocates each mapping string for the caller; the row holds its own copy by now.
    SDL_free(m);
  }
  return rows;
}

void HostGamepad_Shutdown() {
  if (!g_pads.started) return;
  for (SDL_GameController*& c : g_pads.controllers) {
    if (c != nullptr) SDL_GameControllerClose(c);
    // Cleared slots let a later start fill them afresh.
    c = nullptr;
  }
  for (SDL_Joystick* j : g_pads.joysticks) SDL_JoystickClose(j);
  g_pads.joysticks.clear();
  // Devices are closed before their subsystem is shut down, as the handles do not outlive it.
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK);
  g_pads.started = false;
}

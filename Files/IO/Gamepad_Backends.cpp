// Gamepad_Backends: the XInput-shaped and DirectInput-shaped back ends and the legacy joysticks
// (see the header).
#include "Files/IO/Gamepad_Backends.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/IO/IO_EventPass.h"
#include "Files/Object/Event.h"
#include "Files/Object/EventObjectList.h"

namespace {

// Carries controller input from a host's table of callbacks into CGamepad objects, and turns
// old-style joystick positions into mouse-class events. All of it works on g_backends, which holds
// the chosen host, the options and the DirectInput pads. XInput pads live in the first slots:
// XInput_Load must succeed before XInput_Enumerate connects them, and XInput_Poll then reads the
// connected ones. DirectInput goes through DInput_Init, DInput_AssignPads, then DInput_Poll, with
// DInput_Reenumerate matching devices to pads again when the hardware changes. Joystick_Step
// stands apart from the pads and fires events directly.
constexpr const char* kXInputLibrary = "xinput1_3.dll";
constexpr double kStickRange = 65535.0;
constexpr float kTriggerRange = 255.0f;
constexpr float kMotorRange = 65535.0f;
constexpr double kAxisRange = 1000.0;
constexpr uint32_t kPovCentredMask = 0xFFFF;
constexpr uint32_t kPovHalfOctant = 2250;
constexpr uint32_t kPovFullTurn = 36000;
constexpr uint32_t kPovOctant = 4500;
// Indexed by eighths of a turn clockwise from up. The bits are 1 up, 2 right, 4 down and 8 left,
// so a diagonal is the sum of its neighbours: up-right is 3, up-left is 9.
constexpr int32_t kPovHatTable[9] = {1, 3, 2, 6, 4, 12, 8, 9, 0};
constexpr int32_t kLeftTriggerButton = 10;
constexpr int32_t kRightTriggerButton = 11;
constexpr uint8_t kGuidDeviceFromPidVid = 0x03;
constexpr uint8_t kGuidDeviceUnknownIds = 0x05;
// Joystick positions of the legacy stage: left/up below, right/down above.
constexpr uint32_t kJoystickLow = 20000;
constexpr uint32_t kJoystickHigh = 44000;
constexpr int32_t kJoystickButtons = 8;
// Lies above the presence bits, which are 1 << joystick index in the same word.
constexpr uint32_t kJoystickTestPending = 0x10000;
// One row per joystick; the columns are x low, x high, y low, y high, the order in which
// Joystick_Step tests them.
constexpr int32_t kJoystickSubtypes[2][4] = {{16, 17, 18, 19}, {31, 32, 33, 34}};
constexpr int32_t kJoystickButtonFirst[2] = {21, 36};

const char* XInput_Description(int32_t subtype) {
  switch (subtype) {
    case 1: return "XInput STANDARD GAMEPAD";
    case 2: return "XInput WHEEL";
    case 3: return "XInput ARCADE STICK";
    case 4: return "XInput FLIGHT STICK";
    case 5: return "XInput DANCE PAD";
    case 6: case 7: case 11: return "XInput GUITAR";
    case 8: return "XInput DRUM KIT";
    case 19: return "XInput ARCADE PAD";
    default: return "XInput device";
  }
}

// A device the host reported. The pad is borrowed from dinputPads and stays null when none was
// free; such a device is still tracked, but its input goes nowhere.
struct DInputDevice {
  HostDInputDevice info;
  uint8_t deviceGuid[16] = {};
  CGamepad* pad = nullptr;
};

// The unique_ptrs in dinputPads own the DirectInput pads; freePads and the devices hold plain
// pointers into them, so these must be emptied whenever the pads go. A null windowActive counts as
// an active window.
struct GamepadBackendState {
  const HostGamepadBackend* host = nullptr;
  bool hostChosen = false;
  bool noDirectInput = false;
  bool usesGamepads = true;
  bool xinputLoaded = false;
  bool warned = false;
  bool dinputUp = false;
  std::vector<std::unique_ptr<CGamepad>> dinputPads;  // creation order
  std::vector<CGamepad*> freePads;                    // top is the back
  std::vector<DInputDevice> devices;                  // newest first
  uint32_t joystickFlags = kJoystickTestPending;
  bool joystickWanted = false;
  bool joystickDecided = false;
  bool (*windowActive)() = nullptr;
};
GamepadBackendState g_backends;

// Picks the SDL host on first use. The separate hostChosen flag lets a null host set through
// Gamepad_SetBackend stay null instead of being replaced, so callers must test the result.
const HostGamepadBackend* Backend() {
  if (!g_backends.hostChosen) {
    g_backends.host = HostGamepad_SDL();
    g_backends.hostChosen = true;
  }
  return g_backends.host;
}

// Maps the full signed range onto -1 to 1: -32768 gives (0 / 65535 - 0.5) * 2 = -1 and 32767 gives
// 1. The range has no middle integer, so 0 comes out as about 0.000015, not exactly 0.
float Stick(int16_t s) { return static_cast<float>(((s + 32768.0) / kStickRange - 0.5) * 2.0); }

CGamepad* DInput_TakePad() {
  if (g_backends.freePads.empty()) return nullptr;
  CGamepad* pad = g_backends.freePads.back();
  g_backends.freePads.pop_back();
  return pad;
}

// A mapping's own name takes precedence over the product name the host reported.
void DInput_Bind(DInputDevice& device, CGamepad* pad) {
  device.pad = pad;
  if (pad == nullptr) return;
  pad->SetGUID(device.deviceGuid);
  pad->SetDescription(pad->mapping != nullptr ? pad->mapping->name.c_str() : device.info.productName.c_str());
}

// What the host enumerates, with the devices that never reach a slot left out.
std::vector<DInputDevice> DInput_Enumerate() {
  std::vector<DInputDevice> out;
  const HostGamepadBackend* host = Backend();
  if (host == nullptr || host->dinputEnumerate == nullptr) return out;
  for (const HostDInputDevice& info : host->dinputEnumerate()) {
    DInputDevice d;
    d.info = info;
    DInput_MakeDeviceGuid(info.productGuid, info.vendor, info.product, d.deviceGuid);
    out.push_back(d);
  }
  return out;
}

// Needs a non-null host with a dinputPoll callback; dinputUp, tested by DInput_Poll, covers only
// the host and its availability. A denied read changes nothing, while any other failure
// disconnects the pad. A later successful read connects it again without a new enumeration.
void DInput_PollDevice(DInputDevice& d) {
  // A device held for the foreground window answers access denied behind another window, as the
  // controller slots are not read there either: the pad keeps its values and its connection.
  if (g_backends.windowActive != nullptr && !g_backends.windowActive()) return;
  HostDInputState state;
  const int32_t result = Backend()->dinputPoll(d.info.instanceGuid, &state);
  if (result == kHostPollDenied) return;  // in the background: keep the values and the connection
  if (result != kHostPollOk) {
    if (d.pad != nullptr) d.pad->SetConnected(false);
    g_ReleaseConsole->Output("Lost device -> %s - %08x\n", d.info.instanceName.c_str(), static_cast<uint32_t>(result));
    return;
  }
  if (d.pad == nullptr) return;
  // The reported counts are clamped because they index the fixed local arrays and the state's
  // arrays below.
  const int32_t nb = std::clamp(d.info.buttonCount, 0, kHostDInputMaxButtons);
  const int32_t na = std::clamp(d.info.axisCount, 0, kHostDInputMaxAxes);
  const int32_t nh = std::clamp(d.info.hatCount, 0, kHostDInputMaxHats);
  float buttons[kHostDInputMaxButtons];
  float axes[kHostDInputMaxAxes];
  int32_t hats[kHostDInputMaxHats];
  for (int32_t b = 0; b < nb; ++b) buttons[b] = state.buttons[b] != 0 ? 1.0f : 0.0f;
  for (int32_t a = 0; a < na; ++a) axes[a] = static_cast<float>(state.axes[a] / kAxisRange);
  for (int32_t h = 0; h < nh; ++h) hats[h] = DInput_PovToHat(state.pov[h]);
  // A mapped pad gets its layout through Gamepad_ApplyMapping; an unmapped one is resized to the
  // device's own counts before the raw values go in.
  if (d.pad->mapping != nullptr) {
    Gamepad_ApplyMapping(axes, na, buttons, nb, hats, nh, d.pad);
  } else {
    d.pad->Resize(nb, na, nh);
    d.pad->UpdateWithHats(buttons, axes, hats);
  }
  d.pad->SetConnected(true);
}

// Counts listeners for the directions and the eight buttons of both joysticks: subtypes 16 to 19
// and 21 to 28 for the first, 31 to 34 and 36 to 43 for the second.
bool Joystick_EventsWanted() {
  int32_t listeners = 0;
  for (int32_t j = 0; j < 2; ++j) {
    for (int32_t s : kJoystickSubtypes[j]) listeners += ObjectLists_Count(kEventMouse, s);
    for (int32_t b = 0; b < kJoystickButtons; ++b) listeners += ObjectLists_Count(kEventMouse, kJoystickButtonFirst[j] + b);
  }
  return listeners > 0;
}

void Joystick_TestPresence() {
  const HostGamepadBackend* host = Backend();
  uint32_t x = 0, y = 0, buttons = 0;
  for (int32_t j = 0; j < 2; ++j) {
    const bool present = host != nullptr && host->joystick != nullptr && host->joystick(j, &x, &y, &buttons);
    if (present) g_backends.joystickFlags |= 1u << j;
    else g_backends.joystickFlags &= ~(1u << j);
  }
}

}  // namespace

// ---- Set-up -----------------------------------------------------------------------------------------

void Gamepad_SetBackend(const HostGamepadBackend* backend) {
  g_backends.host = backend;
  g_backends.hostChosen = true;
}

void Gamepad_SetOptions(bool noDirectInput, bool gameUsesGamepads) {
  g_backends.noDirectInput = noDirectInput;
  g_backends.usesGamepads = gameUsesGamepads;
}

void Gamepad_SetWindowActiveCheck(bool (*isActive)()) { g_backends.windowActive = isActive; }

// Keeps the host and the window check but puts the rest back to defaults, including the values
// from Gamepad_SetOptions, which must be set again. Replacing the state also frees the DirectInput
// pads, and lets Joystick_Step decide afresh whether anyone listens.
void Gamepad_ResetBackends() {
  const HostGamepadBackend* host = g_backends.host;
  const bool chosen = g_backends.hostChosen;
  bool (*active)() = g_backends.windowActive;
  g_backends = GamepadBackendState{};
  g_backends.host = host;
  g_backends.hostChosen = chosen;
  g_backends.windowActive = active;
}

// ---- XInput shape -----------------------------------------------------------------------------------

bool Joystick_Decided() { return g_backends.joystickDecided; }

bool XInput_IsLoaded() { return g_backends.xinputLoaded; }

// Call after XInput_Load: before it, the loaded flag is still false and the warning would appear
// regardless. It is written once until the state is reset.
void XInput_WarnMissing() {
  if (g_backends.xinputLoaded || g_backends.warned) return;
  g_DebugConsole->Output("!!!!! %s not found. Gamepad support disabled", kXInputLibrary);
  g_backends.warned = true;
}

// The later XInput calls rely on this flag instead of testing the host for null, so it must be run
// again after the backend is changed.
void XInput_Load() {
  const HostGamepadBackend* host = Backend();
  g_backends.xinputLoaded = host != nullptr && host->xinputAvailable != nullptr && host->xinputAvailable();
}

void XInput_Enumerate() {
  if (!g_backends.xinputLoaded || !g_backends.usesGamepads) return;
  const HostGamepadBackend* host = Backend();
  for (int32_t i = 0; i < kXInputSlots; ++i) {
    CGamepad* pad = Gamepad_Get(i);
    if (pad == nullptr) continue;
    HostXInputState state;
    if (!host->xinputGetState(i, &state)) {
      // The description is cleared only on the change from connected to disconnected.
      if (pad->connected) pad->SetDescription("");
      pad->SetConnected(false);
      continue;
    }
    // A pad that is already connected keeps its description; the subtype is asked for only on
    // arrival.
    if (pad->connected) continue;
    pad->SetConnected(true);
    int32_t subtype = 0;
    if (host->xinputGetSubtype(i, &subtype)) pad->SetDescription(XInput_Description(subtype));
  }
}

// Reads only pads that are already connected, so a newly plugged controller stays silent until
// XInput_Enumerate finds it. A failed read disconnects the pad here too.
void XInput_Poll() {
  if (!g_backends.xinputLoaded || !g_backends.usesGamepads) return;
  // In the background the pads keep their last values and stay connected.
  if (g_backends.windowActive != nullptr && !g_backends.windowActive()) return;
  const HostGamepadBackend* host = Backend();
  for (int32_t i = 0; i < kXInputSlots; ++i) {
    CGamepad* pad = Gamepad_Get(i);
    if (pad == nullptr || !pad->connected) continue;
    HostXInputState state;
    if (!host->xinputGetState(i, &state)) {
      pad->SetDescription("");
      pad->SetConnected(false);
      continue;
    }
    float buttons[kXInputButtons];
    for (int32_t b = 0; b < kXInputButtons; ++b) buttons[b] = (state.buttons >> b) & 1u ? 1.0f : 0.0f;
    // The two trigger positions carry the triggers, whatever their bits of the word say.
    buttons[kLeftTriggerButton] = static_cast<float>(state.leftTrigger) / kTriggerRange;
    buttons[kRightTriggerButton] = static_cast<float>(state.rightTrigger) / kTriggerRange;
    const float axes[kXInputAxes] = {Stick(state.thumbLX), Stick(state.thumbLY), Stick(state.thumbRX),
                                     Stick(state.thumbRY)};
    pad->Update(buttons, axes);
    // Motor strengths go out on each successful poll, changed or not. They must lie in 0 to 1 to
    // fit 16 bits: 0.5 becomes 32767.
    host->xinputSetState(i, static_cast<uint16_t>(pad->leftMotor * kMotorRange),
                         static_cast<uint16_t>(pad->rightMotor * kMotorRange));
  }
}

// ---- DirectInput shape ------------------------------------------------------------------------------

void DInput_MakeDeviceGuid(const uint8_t productGuid[16], uint16_t vendor, uint16_t product, uint8_t out[16]) {
  memcpy(out, productGuid, 16);
  // With this marker, bytes 0-1 hold the vendor and 2-3 the product, both low byte first. Vendor
  // 0x1234 and product 0x5678 arrive as 34 12 78 56 and leave as 03 00 00 00 34 12, bytes 6-7
  // unchanged, then 78 56 and zeros. A GUID without the marker is kept as copied.
  if (memcmp(productGuid + 10, "PIDVID", 6) == 0) {
    const uint8_t v0 = productGuid[0], v1 = productGuid[1], p0 = productGuid[2], p1 = productGuid[3];
    memset(out, 0, 16);
    out[0] = kGuidDeviceFromPidVid;
    out[4] = v0;
    out[5] = v1;
    out[6] = productGuid[6];
    out[7] = productGuid[7];
    out[8] = p0;
    out[9] = p1;
  }
  // Runs last so that a zero id overrides the first byte in both forms.
  if (vendor == 0 || product == 0) out[0] = kGuidDeviceUnknownIds;
}

// Takes hundredths of a degree. Adding half an octant centres each sector on its direction: 9000
// gives 11250 / 4500 = 2, hat 2 (right), and 34000 wraps to 250, octant 0, hat 1 (up). Only the
// low 16 bits decide whether the hat is centred.
int32_t DInput_PovToHat(uint32_t pov) {
  if ((pov & kPovCentredMask) == kPovCentredMask) return 0;
  const uint32_t octant = std::min<uint32_t>(((pov + kPovHalfOctant) % kPovFullTurn) / kPovOctant, 8);
  return kPovHatTable[octant];
}

// Does nothing while pads exist, so both DInput_Init and DInput_AssignPads may call it.
void DInput_CreatePads() {
  if (!g_backends.dinputPads.empty()) return;
  for (int32_t i = 0; i < kDInputSlots; ++i) g_backends.dinputPads.push_back(std::make_unique<CGamepad>(kDInputButtons, kDInputAxes));
  g_backends.freePads.clear();
  // Pushed in reverse because pads are taken from the back: the first device then gets pad 0, the
  // second pad 1.
  for (int32_t i = kDInputSlots - 1; i >= 0; --i) g_backends.freePads.push_back(g_backends.dinputPads[static_cast<size_t>(i)].get());
}

// Only lists the devices; they have no pads until DInput_AssignPads. The slot table is made even
// when the host offers no DirectInput.
void DInput_Init() {
  if (g_backends.noDirectInput) {
    Gamepad_CreateTable(0);
    return;
  }
  DInput_CreatePads();
  const HostGamepadBackend* host = Backend();
  g_backends.dinputUp = host != nullptr && host->dinputAvailable != nullptr && host->dinputAvailable();
  if (g_backends.dinputUp) g_backends.devices = DInput_Enumerate();
  Gamepad_CreateTable(kDInputSlots);
}

// Run after DInput_Init, which makes the devices and the slot table. Slots are tied to pads, not
// devices: pad i sits at kXInputSlots + i whether bound or not, so later rebinding needs no change
// to the table.
void DInput_AssignPads() {
  DInput_CreatePads();
  int32_t bound = 0;
  for (DInputDevice& d : g_backends.devices) {
    if (bound++ >= kDInputSlots) break;
    DInput_Bind(d, DInput_TakePad());
  }
  for (int32_t i = 0; i < kDInputSlots; ++i) {
    const int32_t slot = kXInputSlots + i;
    if (slot < Gamepad_Count()) SetGamepadSlot(slot, g_backends.dinputPads[static_cast<size_t>(i)].get());
  }
}

void DInput_Poll() {
  if (g_backends.noDirectInput || !g_backends.dinputUp) return;
  for (DInputDevice& d : g_backends.devices) DInput_PollDevice(d);
}

// Matches devices by instance GUID. A known one keeps its old entry and therefore its pad and
// slot; a new one takes a free pad.
void DInput_Reenumerate() {
  if (g_backends.noDirectInput || !g_backends.dinputUp) return;
  std::vector<DInputDevice> found = DInput_Enumerate();
  std::vector<DInputDevice> old;
  old.swap(g_backends.devices);
  std::vector<DInputDevice> kept;
  for (DInputDevice& d : found) {
    auto same = std::find_if(old.begin(), old.end(), [&](const DInputDevice& o) {
      return memcmp(o.info.instanceGuid, d.info.instanceGuid, 16) == 0;
    });
    if (same != old.end()) {
      kept.insert(kept.begin(), *same);
      // Erasing the match leaves in old just the devices that have vanished, which the loop below
      // releases.
      old.erase(same);
    } else {
      DInput_Bind(d, DInput_TakePad());
      kept.insert(kept.begin(), d);
    }
  }
  for (DInputDevice& gone : old) {
    if (gone.pad == nullptr) continue;
    gone.pad->SetConnected(false);
    gone.pad->SetDescription("");
    // Freed pads return only after the new devices have taken theirs, and the last one freed is
    // the next to be taken.
    g_backends.freePads.push_back(gone.pad);
  }
  // The list is newest first: the order of the walk above reversed.
  std::reverse(kept.begin(), kept.end());
  g_backends.devices = std::move(kept);
}

// The borrowed pointers in devices and freePads are dropped along with the pads. Clearing dinputUp
// stops polling and re-enumeration, and an empty pad list lets DInput_CreatePads build a new set.
void DInput_Shutdown() {
  g_backends.devices.clear();
  for (auto& pad : g_backends.dinputPads) pad->Destroy();
  g_backends.dinputPads.clear();
  g_backends.freePads.clear();
  g_backends.dinputUp = false;
}

bool DInput_OwnsPad(const CGamepad* pad) {
  for (const auto& p : g_backends.dinputPads)
    if (p.get() == pad) return true;
  return false;
}

// ---- Legacy joysticks -------------------------------------------------------------------------------

void Joystick_Step() {
  if (g_backends.noDirectInput) return;
  // Listeners are counted once, on the first step with DirectInput allowed; events added later do
  // not change the answer until the state is reset.
  if (!g_backends.joystickDecided) {
    g_backends.joystickWanted = Joystick_EventsWanted();
    g_backends.joystickDecided = true;
  }
  if (!g_backends.joystickWanted) return;
  // The hardware is probed on the first wanted step only; afterwards just Joystick_Refresh updates
  // the presence bits.
  if (g_backends.joystickFlags & kJoystickTestPending) {
    g_backends.joystickFlags &= ~kJoystickTestPending;
    Joystick_TestPresence();
  }
  const HostGamepadBackend* host = Backend();
  for (int32_t j = 0; j < 2; ++j) {
    if ((g_backends.joystickFlags & (1u << j)) == 0) continue;
    uint32_t x = 0, y = 0, buttons = 0;
    // The host needs no null test because a presence bit is set only after its joystick callback
    // has answered. A failed read skips this step but leaves the bit set.
    if (!host->joystick(j, &x, &y, &buttons)) continue;
    // Events repeat on each step while a direction or button is held, and a diagonal fires two.
    // For the first joystick, x = 15000 fires subtype 16, while 20000 to 44000 inclusive is the
    // dead zone. Button bit 2 of the second joystick fires 36 + 2 = 38.
    if (x < kJoystickLow) PerformListedMouseEvent(kJoystickSubtypes[j][0]);
    if (x > kJoystickHigh) PerformListedMouseEvent(kJoystickSubtypes[j][1]);
    if (y < kJoystickLow) PerformListedMouseEvent(kJoystickSubtypes[j][2]);
    if (y > kJoystickHigh) PerformListedMouseEvent(kJoystickSubtypes[j][3]);
    for (int32_t b = 0; b < kJoystickButtons; ++b)
      if (buttons & (1u << b)) PerformListedMouseEvent(kJoystickButtonFirst[j] + b);
  }
}

// Until Joystick_Step has found listeners, this leaves the hardware alone.
void Joystick_Refresh() {
  if (g_backends.joystickWanted) Joystick_TestPresence();
}

// Gamepad_Backends: the XInput-shaped back end (slots 0-3), the DirectInput-shaped back end
// (slots 4-11, keyed by device GUIDs for the mapping database) and the legacy joystick stage,
// over the host's gamepad layer.
//
// Owns: the eight DirectInput pads (created once, handed out from a free stack), the device list,
// the legacy joystick flags. Threads: main thread only.
#pragma once

#include <cstdint>

#include "host/gamepad/HostGamepad.h"

class CGamepad;

// The host layer used; the SDL one unless a test installs a fake. Null turns every back end off.
void Gamepad_SetBackend(const HostGamepadBackend* backend);
// -nodirectinput, and the game header's usage bit that XInput scanning and polling depend on.
void Gamepad_SetOptions(bool noDirectInput, bool gameUsesGamepads);
// Whether the game window is the active one; XInput-shaped pads are polled only then. Null: always.
void Gamepad_SetWindowActiveCheck(bool (*isActive)());
// Forgets the back ends' state (tests and the end of a run: the joystick decision was taken from
// that game's objects); the pads are Gamepad_Shutdown's.
void Gamepad_ResetBackends();
// Whether the joystick stage has looked at the game's objects for joystick events (once a game).
bool Joystick_Decided();

bool XInput_IsLoaded();
void XInput_WarnMissing();
void XInput_Load();
void XInput_Enumerate();
void XInput_Poll();

void DInput_CreatePads();
void DInput_Init();
void DInput_AssignPads();
void DInput_Poll();
void DInput_Reenumerate();
void DInput_Shutdown();
bool DInput_OwnsPad(const CGamepad* pad);
// The device GUID from a product GUID and the vendor and product the system reported.
void DInput_MakeDeviceGuid(const uint8_t productGuid[16], uint16_t vendor, uint16_t product, uint8_t out[16]);
// Hat bits of a POV word.
int32_t DInput_PovToHat(uint32_t pov);

void Joystick_Step();
void Joystick_Refresh();

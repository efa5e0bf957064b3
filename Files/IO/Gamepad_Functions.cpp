// Gamepad_Functions: the gamepad_* built-ins over the pads of Gamepad_Class.
#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/IO/Gamepad_Backends.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"

namespace {

// Exposes the pad table to scripts as built-in functions. A handler that works on a pad looks it
// up by the slot in its first argument, and an index outside the table leaves the default result
// or a fixed text instead of raising an error. Button and axis arguments pass through the per-slot
// translation before the pad sees them, which is why those handlers keep the slot number as well
// as the pad. Gamepad_RegisterFunctions adds the rows of kGamepadRows and then loads the mapping
// database.
#define GAMEPAD_BUILTIN(name)                                                                        \
  void name([[maybe_unused]] RValue& result, QnObjectBase*, QnObjectBase*, [[maybe_unused]] int argc, \
            [[maybe_unused]] RValue* args)

constexpr const char* kOutOfRange = "device index out of range";

// A missing argument counts as 0, so a call without a slot addresses slot 0.
int32_t PadArg32(int argc, RValue* args, int n) { return argc > n ? QnGetInt32(args, n) : 0; }
float PadArgFloat(int argc, RValue* args, int n) { return argc > n ? QnGetFloat(args, n) : 0.0f; }

// The pad an index argument names; null (and the default result stays) when outside the table.
CGamepad* PadOf(int argc, RValue* args) { return Gamepad_Get(PadArg32(argc, args, 0)); }

void SetReal(RValue& result, double d) { RValue_SetReal(&result, d); }

GAMEPAD_BUILTIN(F_GamepadIsSupported) { SetReal(result, XInput_IsLoaded() ? 1.0 : 0.0); }
// Counts table slots rather than plugged-in devices: 4 + 8 = 12 with all DirectInput slots in
// place.
GAMEPAD_BUILTIN(F_GamepadGetDeviceCount) { SetReal(result, Gamepad_Count()); }

GAMEPAD_BUILTIN(F_GamepadIsConnected) {
  SetReal(result, 0.0);
  if (CGamepad* pad = PadOf(argc, args)) SetReal(result, pad->connected ? 1.0 : 0.0);
}

GAMEPAD_BUILTIN(F_GamepadGetDescription) {
  CGamepad* pad = PadOf(argc, args);
  RValue_SetStringCopy(&result, pad != nullptr ? pad->description : "");
}

GAMEPAD_BUILTIN(F_GamepadGetButtonThreshold) {
  SetReal(result, 0.0);
  if (CGamepad* pad = PadOf(argc, args)) SetReal(result, pad->buttonThreshold);
}

GAMEPAD_BUILTIN(F_GamepadSetButtonThreshold) {
  SetReal(result, 0.0);
  CGamepad* pad = PadOf(argc, args);
  if (pad == nullptr) return;
  const float v = PadArgFloat(argc, args, 1);
  // Both ends of 0..1 are accepted. Outside it, or for NaN, the old threshold stays and an error
  // is shown; the result is 0 either way.
  if (v >= 0.0f && v <= 1.0f) pad->buttonThreshold = v;
  else Error_Show("Button threshold is outside the accepted range");
}

GAMEPAD_BUILTIN(F_GamepadGetAxisDeadzone) {
  SetReal(result, 0.0);
  if (CGamepad* pad = PadOf(argc, args)) SetReal(result, pad->axisDeadZone);
}

GAMEPAD_BUILTIN(F_GamepadSetAxisDeadzone) {
  SetReal(result, 0.0);
  CGamepad* pad = PadOf(argc, args);
  if (pad == nullptr) return;
  const float v = PadArgFloat(argc, args, 1);
  // Same 0..1 rule as the button threshold; at exactly 1, DeadZoned lets through nothing but full
  // deflection.
  if (v >= 0.0f && v <= 1.0f) pad->axisDeadZone = v;
  else Error_Show("Axis dead zone is outside the accepted range");
}

GAMEPAD_BUILTIN(F_GamepadButtonCount) {
  SetReal(result, 0.0);
  // GetButtonCount answers 0 for a disconnected pad, whatever its arrays hold.
  if (CGamepad* pad = PadOf(argc, args)) SetReal(result, pad->GetButtonCount());
}

using PadTest = bool (CGamepad::*)(int32_t) const;

// Shared by the three button checks, which differ in the member function passed as test. For slot
// 0 and constant 32769 the translation gives 12, so the test runs on raw button 12; on slot 4 the
// same constant gives 0.
void ButtonCheck(RValue& result, int argc, RValue* args, PadTest test) {
  XInput_WarnMissing();
  SetReal(result, 0.0);
  const int32_t slot = PadArg32(argc, args, 0);
  CGamepad* pad = Gamepad_Get(slot);
  if (pad == nullptr) return;
  SetReal(result, (pad->*test)(Gamepad_TranslateButton(slot, PadArg32(argc, args, 1))) ? 1.0 : 0.0);
}

GAMEPAD_BUILTIN(F_GamepadButtonCheck) { ButtonCheck(result, argc, args, &CGamepad::IsInputDown); }
GAMEPAD_BUILTIN(F_GamepadButtonCheckPressed) { ButtonCheck(result, argc, args, &CGamepad::IsInputPressed); }
GAMEPAD_BUILTIN(F_GamepadButtonCheckReleased) { ButtonCheck(result, argc, args, &CGamepad::IsInputReleased); }

// Gives the strength without applying the threshold: an axis half read as a button answers its
// deflection once past the dead zone.
GAMEPAD_BUILTIN(F_GamepadButtonValue) {
  XInput_WarnMissing();
  SetReal(result, 0.0);
  const int32_t slot = PadArg32(argc, args, 0);
  if (CGamepad* pad = Gamepad_Get(slot)) {
    SetReal(result, pad->GetButtonValue(Gamepad_TranslateButton(slot, PadArg32(argc, args, 1))));
  }
}

GAMEPAD_BUILTIN(F_GamepadAxisCount) {
  SetReal(result, 0.0);
  if (CGamepad* pad = PadOf(argc, args)) SetReal(result, pad->GetAxisCount());
}

GAMEPAD_BUILTIN(F_GamepadAxisValue) {
  XInput_WarnMissing();
  SetReal(result, 0.0);
  const int32_t slot = PadArg32(argc, args, 0);
  if (CGamepad* pad = Gamepad_Get(slot)) {
    // Unlike the button path, GetInputValue applies the rescaling dead zone and any negate bit the
    // translation set.
    SetReal(result, pad->GetInputValue(Gamepad_TranslateAxis(slot, PadArg32(argc, args, 1))));
  }
}

GAMEPAD_BUILTIN(F_GamepadHatValue) {
  XInput_WarnMissing();
  SetReal(result, 0.0);
  if (CGamepad* pad = PadOf(argc, args)) {
    // Going through uint32_t keeps the number non-negative even if the top bit of the hat word is
    // set; a hat the pad lacks gives 0.
    SetReal(result, static_cast<uint32_t>(pad->GetHatValue(PadArg32(argc, args, 1))));
  }
}

GAMEPAD_BUILTIN(F_GamepadHatCount) {
  SetReal(result, 0.0);
  if (CGamepad* pad = PadOf(argc, args)) SetReal(result, pad->GetHatCount());
}

GAMEPAD_BUILTIN(F_GamepadRemoveMapping) {
  if (CGamepad* pad = PadOf(argc, args)) pad->RemoveMapping();
}

GAMEPAD_BUILTIN(F_GamepadTestMapping) {
  // A missing text becomes an empty one, which parses to null and so removes the pad's mapping.
  if (CGamepad* pad = PadOf(argc, args)) pad->TestMapping(argc > 1 ? QnGetString(args, 1) : "");
}

GAMEPAD_BUILTIN(F_GamepadGetMapping) {
  CGamepad* pad = PadOf(argc, args);
  if (pad == nullptr) {
    RValue_SetStringCopy(&result, kOutOfRange);
    return;
  }
  RValue_SetStringCopy(&result, pad->mapping != nullptr ? pad->mapping->ToString().c_str() : "no mapping");
}

GAMEPAD_BUILTIN(F_GamepadGetGuid) {
  CGamepad* pad = PadOf(argc, args);
  if (pad == nullptr) {
    RValue_SetStringCopy(&result, kOutOfRange);
    return;
  }
  // Pads that have not gone through SetGUID have no text, as on slots 0-3.
  RValue_SetStringCopy(&result, pad->guidText != nullptr ? pad->guidText->c_str() : "none");
}

GAMEPAD_BUILTIN(F_GamepadSetVibration) {
  XInput_WarnMissing();
  SetReal(result, 0.0);
  // SetVibration clamps both strengths to 0..1 and just stores them; a missing argument sets that
  // motor to 0.
  if (CGamepad* pad = PadOf(argc, args)) pad->SetVibration(PadArgFloat(argc, args, 1), PadArgFloat(argc, args, 2));
}

GAMEPAD_BUILTIN(F_GamepadEnumerate) {}

GAMEPAD_BUILTIN(F_GamepadAddMappingFromString) {
  const char* text = argc > 0 ? QnGetString(args, 0) : "";
  GamepadMapping* m = GamepadMapping_Parse(text);
  if (m == nullptr) {
    g_ReleaseConsole->Output("Unable to parse mapping string - %s\n", text);
    return;
  }
  // The list owns the mapping from here on. It goes to the front, so it wins over older rows with
  // the same GUID and platform when GamepadMapping_Find next runs.
  GamepadMapping_Add(m);
}

GAMEPAD_BUILTIN(F_GamepadAddMappingFromFile) {
  // Answers the number of rows added, 0 when the file cannot be read.
  SetReal(result, GamepadMapping_AddFromFile(argc > 0 ? QnGetString(args, 0) : ""));
}

GAMEPAD_BUILTIN(F_GamepadGetHardwareMappings) {
  std::string all;
  // Newest rows come first, because the list grows at its front.
  for (const GamepadMapping* m = GamepadMapping_First(); m != nullptr; m = m->next) all += m->ToString() + "\n";
  RValue_SetStringCopy(&result, all.c_str());
}

GAMEPAD_BUILTIN(F_GamepadSetColour) {
  XInput_WarnMissing();
  SetReal(result, 0.0);
  (void)PadArg32(argc, args, 0);
  (void)PadArg32(argc, args, 1);
}

// No pad in this system offers options: setting and reading them report and fail.
GAMEPAD_BUILTIN(F_GamepadSetOption) {
  XInput_WarnMissing();
  // Set before the slot check, so a bad slot also answers false.
  RValue_SetBool(&result, false);
  const int32_t slot = PadArg32(argc, args, 0);
  if (Gamepad_Get(slot) == nullptr) return;
  // A name that is not a string is logged as empty instead of being handed to QnGetString.
  const char* name = argc > 1 && RValue_Kind(&args[1]) == VALUE_STRING ? QnGetString(args, 1) : "";
  g_ReleaseConsole->Output("Failed to set option '%s' for gamepad %d.\n", name, slot);
}

// Writes no result on any path, so the value the caller started with stands.
GAMEPAD_BUILTIN(F_GamepadGetOption) {
  XInput_WarnMissing();
  const int32_t slot = PadArg32(argc, args, 0);
  if (Gamepad_Get(slot) == nullptr) return;
  const char* name = argc > 1 && RValue_Kind(&args[1]) == VALUE_STRING ? QnGetString(args, 1) : "";
  g_ReleaseConsole->Output("Could not get option '%s' for gamepad %d.\n", name, slot);
}

struct GamepadRow {
  const char* name;
  BuiltinFunction function;
  int32_t argCount;
};

// Both spellings of colour lead to the same handler. The last number in a row is the argument
// count handed to Function_Add.
const GamepadRow kGamepadRows[] = {
    {"gamepad_is_supported", F_GamepadIsSupported, 0},
    {"gamepad_get_device_count", F_GamepadGetDeviceCount, 0},
    {"gamepad_is_connected", F_GamepadIsConnected, 1},
    {"gamepad_get_description", F_GamepadGetDescription, 1},
    {"gamepad_get_button_threshold", F_GamepadGetButtonThreshold, 1},
    {"gamepad_set_button_threshold", F_GamepadSetButtonThreshold, 2},
    {"gamepad_get_axis_deadzone", F_GamepadGetAxisDeadzone, 1},
    {"gamepad_set_axis_deadzone", F_GamepadSetAxisDeadzone, 2},
    {"gamepad_button_count", F_GamepadButtonCount, 1},
    {"gamepad_button_check", F_GamepadButtonCheck, 2},
    {"gamepad_button_check_pressed", F_GamepadButtonCheckPressed, 2},
    {"gamepad_button_check_released", F_GamepadButtonCheckReleased, 2},
    {"gamepad_button_value", F_GamepadButtonValue, 2},
    {"gamepad_axis_count", F_GamepadAxisCount, 1},
    {"gamepad_axis_value", F_GamepadAxisValue, 2},
    {"gamepad_hat_value", F_GamepadHatValue, 2},
    {"gamepad_hat_count", F_GamepadHatCount, 1},
    {"gamepad_remove_mapping", F_GamepadRemoveMapping, 1},
    {"gamepad_test_mapping", F_GamepadTestMapping, 2},
    {"gamepad_get_mapping", F_GamepadGetMapping, 1},
    {"gamepad_get_guid", F_GamepadGetGuid, 1},
    {"gamepad_set_vibration", F_GamepadSetVibration, 3},
    {"gamepad_enumerate", F_GamepadEnumerate, 0},
    {"gamepad_add_hardware_mapping_from_string", F_GamepadAddMappingFromString, 1},
    {"gamepad_add_hardware_mapping_from_file", F_GamepadAddMappingFromFile, 1},
    {"gamepad_get_hardware_mappings", F_GamepadGetHardwareMappings, 0},
    {"gamepad_set_color", F_GamepadSetColour, 2},
    {"gamepad_set_colour", F_GamepadSetColour, 2},
    {"gamepad_set_option", F_GamepadSetOption, 3},
    {"gamepad_get_option", F_GamepadGetOption, 2},
};

}  // namespace

// Calling it twice would list the mapping rows twice, as GamepadMapping_Add does not look for
// duplicates.
void Gamepad_RegisterFunctions() {
  for (const GamepadRow& row : kGamepadRows) Function_Add(row.name, row.function, row.argCount, false);
  GamepadMapping_LoadDatabase();
}

// obj_input_control: tracks the connected gamepads from the runtime's connection events, gives each
// pad the game's dead zone, names the controls of the five actions for each kind of device (the
// signs' placeholders), and ends a gamepad vibration when its alarm runs out.
//
// Owns: the global list `gamepads` (slots in connection order) and the instance's `input`,
// `inputLastUsed`, `inputText` and `gamepadDeadzone`.
// Does not: classify the device in use: the player's step writes `inputLastUsed`.
// Threads: main thread only, inside the frame.
#include "game/World.h"

using namespace world_code;

namespace {

constexpr double kInputGamepadDeadzone = 0.2;
constexpr int32_t kInputDeviceKinds = 3;

// inputText rows in action order: keyboard and mouse, Xbox-kind pad, other pad.
struct InputControlRow {
  LinkNameRecord* action;
  const char* names[kInputDeviceKinds];
};

void InputControl_FillText(QnObjectBase* self, const GValue& input) {
  const InputControlRow rows[] = {
      {&WV.moveInput, {"WASD", "Left Stick", "Left Stick"}},
      {&WV.attackInput, {"Left Click", "X", "\xE2\x96\xAF"}},  // U+25AF, the square button
      {&WV.heavyInput, {"Right Click", "Y", "/\\"}},           // the triangle button
      {&WV.dashInput, {"Space", "B", "O"}},
      {&WV.blockInput, {"Left Shift", "Right Trigger", "R2"}},
  };
  for (const InputControlRow& row : rows) {
    const int32_t action = GameCode_GetOn(input, *row.action, self).Int();
    for (int32_t kind = 0; kind < kInputDeviceKinds; ++kind)
      GameCode_SetElement2(self, WV.inputText, action, kind, GValue::Text(row.names[kind]));
  }
}

}  // namespace

void vls_Object_obj_input_control_Create_0(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_input_control_Create_0");
  GValue input = World_NewStruct();
  LinkNameRecord* actions[] = {&WV.moveInput, &WV.attackInput, &WV.heavyInput, &WV.dashInput, &WV.blockInput};
  int32_t value = 0;
  for (LinkNameRecord* action : actions) GameCode_Set(input.v.pObj, *action, GValue::Int64(value++));
  WPut(self, WV.input, input);
  WPut(self, WV.inputLastUsed, 0);
  InputControl_FillText(self, input);
}

void vls_Object_obj_input_control_Other_2(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_input_control_Other_2");
  GameCode_SetGlobal(WV.gamepads, WFn(self, WF.array_create, {0}));
  WPut(self, WV.gamepadDeadzone, kInputGamepadDeadzone);
}

void world_code::World_StopPadVibration(QnObjectBase* self) {
  const GValue pads = WGlob(WV.gamepads);
  if (!World_IsArray(pads) || WFn(self, WF.array_length, {pads}).Real() <= 0) return;
  WFn(self, WF.gamepad_set_vibration, {GameCode_Element(pads, 0), 0, 0});
}

// The pad may have left during the vibration.
void vls_Object_obj_input_control_Alarm_0(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_input_control_Alarm_0");
  World_StopPadVibration(self);
}

void vls_Object_obj_input_control_Other_75(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_input_control_Other_75");
  const GValue load = WGet(self, WV.async_load);
  const GValue type = WFn(self, WF.ds_map_find_value, {load, GValue::Text("event_type")});
  if (type.Eq(GValue::Text("gamepad discovered"))) {
    const GValue pad = WFn(self, WF.ds_map_find_value, {load, GValue::Text("pad_index")});
    WFn(self, WF.gamepad_set_axis_deadzone, {pad, WGet(self, WV.gamepadDeadzone)});
    WFn(self, WF.array_push, {WGlob(WV.gamepads), pad});
  } else if (type.Eq(GValue::Text("gamepad lost"))) {
    const GValue pad = WFn(self, WF.ds_map_find_value, {load, GValue::Text("pad_index")});
    const GValue pads = WGlob(WV.gamepads);
    const GValue at = WFn(self, WF.array_get_index, {pads, pad});
    if (!at.Eq(-1)) WFn(self, WF.array_delete, {pads, at, 1});
  }
}

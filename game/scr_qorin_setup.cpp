// scr_qorin_setup: the room state kept in memory between rooms: the visited rooms, each left room's
// living enemies with their health, its chests' frames and its hearts not taken, and the checkpoint
// of the player's health and coins, all held in maps on the game controller.
//
// Owns: the four maps' contents (the maps are the controller's variables; nothing destroys them).
// Does not: write anything to a file; a new run starts with empty records.
// Threads: main thread only, inside the frame.
#include "Files/Code/ObjectTable.h"
#include "Files/Object/Instance.h"
#include "game/World.h"

using namespace world_code;

namespace {

struct SetupRecordKind {
  int32_t object;
  LinkNameRecord* map;
  LinkNameRecord* value;  // the second element of each entry, null for the id alone
};

GValue Setup_Control() { return World_Object(kWorldObjectControl); }
GValue Setup_ControlMap(QnObjectBase* self, LinkNameRecord& map) { return GameCode_GetOn(Setup_Control(), map, self); }
GValue Setup_RoomName(QnObjectBase* self) { return WFn(self, WF.room_get_name, {WGet(self, WV.room)}); }
bool Setup_IsNone(const GValue& v) { return v.Kind() == VALUE_STRING && v.Eq(GValue::Text("none")); }

void Setup_SetCell(GValue& list, int32_t row, int32_t column, const GValue& value) {
  RValue* rowSlot = list.v.GetArrayForWrite(row);
  if (rowSlot == nullptr) return;
  GameCodeRoot listRoot(list.v.pRefArray->owner);
  RValue* cell = rowSlot->GetArrayForWrite(column);
  if (cell == nullptr) return;
  GameCodeRoot rowRoot(rowSlot->pRefArray->owner);
  *cell = value.v;
}

void Setup_SaveKind(QnObjectBase* self, const GValue& name, const SetupRecordKind& kind) {
  const GValue object = World_Object(kind.object);
  GValue list;
  int32_t i = 0;
  for (; i < WFn(self, WF.instance_number, {object}).Int(); ++i) {
    const GValue inst = WFn(self, WF.instance_find, {object, i});
    Setup_SetCell(list, i, 0, inst);
    if (kind.value != nullptr) Setup_SetCell(list, i, 1, GameCode_GetOn(inst, *kind.value, self));
  }
  const GValue map = Setup_ControlMap(self, *kind.map);
  WFn(self, WF.ds_map_set, {map, name, i != 0 ? list : GValue::Text("none")});
}

// The entry of list whose first element is the instance's id, -1 when none.
int32_t Setup_FindEntry(QnObjectBase* inst, const GValue& list) {
  if (!World_IsArray(list)) return -1;
  const GValue id = WGet(inst, WV.id);
  const int32_t n = WFn(inst, WF.array_length, {list}).Int();
  for (int32_t j = 0; j < n; ++j)
    if (GameCode_Element(GameCode_Element(list, j), 0).Eq(id)) return j;
  return -1;
}

std::vector<CInstance*> Setup_Instances(QnObjectBase* self, int32_t object) {
  std::vector<CInstance*> found;
  const GValue target = World_Object(object);
  const int32_t n = WFn(self, WF.instance_number, {target}).Int();
  for (int32_t i = 0; i < n; ++i)
    if (CInstance* inst = GameCode_Instance(WFn(self, WF.instance_find, {target, i}))) found.push_back(inst);
  return found;
}

// Enemies and hearts: the listed ones stay (enemies take their health back), the rest are destroyed.
void Setup_RestoreKept(QnObjectBase* self, const GValue& name, const SetupRecordKind& kind) {
  const GValue stored = WFn(self, WF.ds_map_find_value, {Setup_ControlMap(self, *kind.map), name});
  if (Setup_IsNone(stored)) {
    WFn(self, WF.instance_destroy, {World_Object(kind.object)});
    return;
  }
  for (CInstance* inst : Setup_Instances(self, kind.object)) {
    const GValue list = WFn(inst, WF.ds_map_find_value, {Setup_ControlMap(inst, *kind.map), Setup_RoomName(inst)});
    // No saved list (a room restarted before it was ever left) changes nothing.
    if (!World_IsArray(list) || !(WFn(inst, WF.array_length, {list}).Real() > 0)) continue;
    const int32_t j = Setup_FindEntry(inst, list);
    if (j >= 0) {
      if (kind.value != nullptr) WPut(inst, *kind.value, GameCode_Element(GameCode_Element(list, j), 1));
    } else {
      WFn(inst, WF.instance_destroy, {});
    }
  }
}

void Setup_RestoreChests(QnObjectBase* self, const GValue& name) {
  const GValue stored = WFn(self, WF.ds_map_find_value, {Setup_ControlMap(self, WV.chests), name});
  if (Setup_IsNone(stored)) return;
  for (CInstance* inst : Setup_Instances(self, kWorldObjectChest)) {
    const int32_t j = Setup_FindEntry(inst, stored);
    if (j >= 0) WPut(inst, WV.image_index, GameCode_Element(GameCode_Element(stored, j), 1));
  }
}

const SetupRecordKind kSetupEnemies = {kWorldObjectEnemyParent, &WV.enemies, &WV.hp};
const SetupRecordKind kSetupChests = {kWorldObjectChest, &WV.chests, &WV.image_index};
const SetupRecordKind kSetupHearts = {kWorldObjectHeart, &WV.hearts, nullptr};

}  // namespace

RValue* vls_GlobalScript_scr_qorin_setup(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue**) {
  GameCodeFrame frame("vls_GlobalScript_scr_qorin_setup");
  World_BindGlobal(WV.setup_rooms, vls_Script_setup_rooms);
  World_BindGlobal(WV.setup_saving, vls_Script_setup_saving);
  World_BindGlobal(WV.save_details, vls_Script_save_details);
  World_BindGlobal(WV.load_details, vls_Script_load_details);
  return result;
}

RValue* vls_Script_setup_rooms(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue**) {
  GameCodeFrame frame("vls_Script_setup_rooms");
  RValue_InitUndefined(result);
  WPut(self, WV.goneTo, WFn(self, WF.ds_map_create, {}));
  return result;
}

RValue* vls_Script_setup_saving(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue**) {
  GameCodeFrame frame("vls_Script_setup_saving");
  RValue_InitUndefined(result);
  World_SetOn(self, kWorldObjectControl, WV.enemies, WFn(self, WF.ds_map_create, {}));
  World_SetOn(self, kWorldObjectControl, WV.chests, WFn(self, WF.ds_map_create, {}));
  World_SetOn(self, kWorldObjectControl, WV.hearts, WFn(self, WF.ds_map_create, {}));
  return result;
}

RValue* vls_Script_save_details(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue**) {
  GameCodeFrame frame("vls_Script_save_details");
  RValue_InitUndefined(result);
  World_SetOn(self, kWorldObjectControl, WV.checkpointHp, WGlob(WV.playerHp));
  World_SetOn(self, kWorldObjectControl, WV.checkpointCoins, WGlob(WV.coins));
  const GValue name = Setup_RoomName(self);
  Setup_SaveKind(self, name, kSetupEnemies);
  Setup_SaveKind(self, name, kSetupChests);
  Setup_SaveKind(self, name, kSetupHearts);
  WFn(self, WF.show_debug_message, {GValue::Text("Saved")});
  return result;
}

RValue* vls_Script_load_details(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue**) {
  GameCodeFrame frame("vls_Script_load_details");
  RValue_InitUndefined(result);
  GameCode_SetGlobal(WV.playerHp, Setup_ControlMap(self, WV.checkpointHp));
  GameCode_SetGlobal(WV.coins, Setup_ControlMap(self, WV.checkpointCoins));
  const GValue name = Setup_RoomName(self);
  const GValue goneTo = Setup_ControlMap(self, WV.goneTo);
  if (WFn(self, WF.ds_map_exists, {goneTo, name}).Truth()) {
    Setup_RestoreKept(self, name, kSetupEnemies);
    Setup_RestoreChests(self, name);
    Setup_RestoreKept(self, name, kSetupHearts);
  }
  WFn(self, WF.ds_map_set, {goneTo, name, 1});
  WFn(self, WF.show_debug_message, {GValue::Text("Loaded")});
  return result;
}

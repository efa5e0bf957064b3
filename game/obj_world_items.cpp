// obj_chest, obj_coin, obj_heart, obj_flag: what the player opens and collects, and the enemies'
// post markers. A chest opens on the interact button when the player stands close with a free line
// of sight and throws out six coins; coins stop, are pulled towards a near player and count when
// they touch it; a heart heals one point below full health; flags show only in debug mode.
//
// Does not: remember opened chests or taken hearts across rooms (save_details and load_details do).
// Threads: main thread only, inside the frame.
#include "Files/Object/Instance.h"
#include "game/World.h"

using namespace world_code;

namespace {

constexpr double kItemInteractReach = 24;
constexpr double kItemKeyE = 69;
constexpr double kItemPadInteract = 32769;
constexpr double kItemRingEffect = 1;
constexpr double kItemRingSmall = 0;
constexpr double kItemYellow = 65535;
constexpr double kItemRed = 255;
constexpr double kItemOpenSpeed = 0.75;
constexpr int32_t kItemChestCoins = 6;
constexpr double kItemPromptAbove = 20;
constexpr double kItemCoinTimer = 15;
constexpr double kItemCoinPullReach = 72;
constexpr double kItemCoinPullSpeed = 2.5;
constexpr double kItemHeartIncrement = 1;

double ItemLastFrame(QnObjectBase* self) {
  return WFn(self, WF.sprite_get_number, {WGet(self, WV.sprite_index)}).Real() - 1;
}

bool ItemInteractPressed(QnObjectBase* self) {
  if (WFn(self, WF.keyboard_check_pressed, {kItemKeyE}).Truth()) return true;
  const GValue pads = WGlob(WV.gamepads);
  if (!World_IsArray(pads) || WFn(self, WF.array_length, {pads}).Real() <= 0) return false;
  return WFn(self, WF.gamepad_button_check_pressed, {GameCode_Element(pads, 0), kItemPadInteract}).Truth();
}

// The three tests in order; the player's position is read only once the distance test passed.
bool ItemChestCanInteract(QnObjectBase* self) {
  const GValue player = World_Object(kWorldObjectPlayer);
  if (!(WFn(self, WF.distance_to_object, {player}).Real() < kItemInteractReach)) return false;
  const GValue blocker =
      WFn(self, WF.collision_line,
          {WGet(self, WV.x), WGet(self, WV.y), GameCode_GetOn(player, WV.x, self), GameCode_GetOn(player, WV.y, self),
           World_Object(kWorldObjectSightBlocker), GValue::Bool(false), GValue::Bool(true)});
  if (GameCode_Instance(blocker) != nullptr) return false;
  return !WGet(self, WV.image_index).Eq(ItemLastFrame(self));
}

}  // namespace

void vls_Object_obj_chest_Create_0(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_chest_Create_0");
  WPut(self, WV.image_speed, 0);
  WPut(self, WV.image_index, 0);
  WPut(self, WV.interact, GValue::Bool(false));
}

void vls_Object_obj_chest_Step_0(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_chest_Step_0");
  WPut(self, WV.interact, GValue::Bool(ItemChestCanInteract(self)));
  if (!ItemInteractPressed(self)) return;
  if (!WGet(self, WV.interact).Truth() || !WGet(self, WV.image_index).Eq(0)) return;
  WFn(self, WF.effect_create_above, {kItemRingEffect, WGet(self, WV.x), WGet(self, WV.y), kItemRingSmall, kItemYellow});
  WPut(self, WV.image_speed, kItemOpenSpeed);
  for (int32_t i = 0; i < kItemChestCoins; ++i)
    WFn(self, WF.instance_create_layer,
        {WGet(self, WV.x), WGet(self, WV.y), GValue::Text("FX"), World_Object(kWorldObjectCoin)});
}

void vls_Object_obj_chest_Other_7(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_chest_Other_7");
  WPut(self, WV.image_speed, 0);
  WPut(self, WV.image_index, ItemLastFrame(self));
}

// The prompt for the device in use, above the chest, in GUI pixels (the view's offset only).
void vls_Object_obj_chest_Draw_64(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_chest_Draw_64");
  if (!WGet(self, WV.interact).Truth()) return;
  const GValue camera = GameCode_GetIndexed(self, WV.view_camera, 0);
  const GValue device = GameCode_GetOn(World_Object(kWorldObjectInputControl), WV.inputLastUsed, self);
  const double x = WGet(self, WV.x).Real() - WFn(self, WF.camera_get_view_x, {camera}).Real();
  const double y = WGet(self, WV.y).Real() - kItemPromptAbove - WFn(self, WF.camera_get_view_y, {camera}).Real();
  WFn(self, WF.draw_sprite, {kWorldSpriteInteractPrompt, device, x, y});
}

void vls_Object_obj_coin_Create_0(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_coin_Create_0");
  WPut(self, WV.speed, WFn(self, WF.random_range, {1, 2}));
  WPut(self, WV.direction, WFn(self, WF.random, {180}).Real() + 180);
  WPut(self, WV.timer, kItemCoinTimer);
  GameCode_SetIndexed(self, WV.alarm, 0, WGet(self, WV.timer));
}

void vls_Object_obj_coin_Alarm_0(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_coin_Alarm_0");
  WPut(self, WV.speed, 0);
}

void vls_Object_obj_coin_Step_0(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_coin_Step_0");
  const GValue player = World_Object(kWorldObjectPlayer);
  if (!(WFn(self, WF.distance_to_object, {player}).Real() <= kItemCoinPullReach)) return;
  if (!GameCode_GetIndexed(self, WV.alarm, 0).Eq(-1)) return;
  WFn(self, WF.move_towards_point,
      {GameCode_GetOn(player, WV.x, self), GameCode_GetOn(player, WV.y, self), kItemCoinPullSpeed});
}

// A chest, although an obstacle, never deflects a coin: coins leave the chest they come out of.
void vls_Object_obj_coin_Collision_obj_obstacle_parent(QnObjectBase* self, QnObjectBase* other) {
  GameCodeFrame frame("vls_Object_obj_coin_Collision_obj_obstacle_parent");
  if (WGet(other, WV.object_index).Eq(kWorldObjectChest)) return;
  WFn(self, WF.move_bounce_solid, {GValue::Bool(false)});
}

void vls_Object_obj_coin_Collision_obj_player(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_coin_Collision_obj_player");
  if (!(GameCode_GetIndexed(self, WV.alarm, 0).Real() <= WGet(self, WV.timer).Real() / 2)) return;
  GameCode_SetGlobal(WV.coins, WGlob(WV.coins).Real() + 1);
  WFn(self, WF.instance_destroy, {});
}

void vls_Object_obj_heart_Create_0(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_heart_Create_0");
  WPut(self, WV.hpIncrement, kItemHeartIncrement);
}

void vls_Object_obj_heart_Collision_obj_player(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_heart_Collision_obj_player");
  const double hp = WGlob(WV.playerHp).Real();
  const double hpMax = WGlob(WV.playerHpMax).Real();
  if (WGlob(WV.playerHp).Eq(hpMax)) return;
  const double increment = WGet(self, WV.hpIncrement).Real();
  GameCode_SetGlobal(WV.playerHp, hp < hpMax - increment ? hp + increment : hpMax);
  WFn(self, WF.effect_create_above, {kItemRingEffect, WGet(self, WV.x), WGet(self, WV.y), kItemRingSmall, kItemRed});
  WFn(self, WF.instance_destroy, {});
}

void vls_Object_obj_flag_Step_0(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_flag_Step_0");
  WPut(self, WV.visible, WGlob(WV.debug));
}

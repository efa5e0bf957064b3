// obj_enemy_bullet, obj_shrapnel, obj_effect, obj_block_effect: the short-lived objects. A bullet
// flies straight and bursts into shrapnel on an obstacle; shrapnel flies back and fades; the two
// effects play once and go.
//
// Does not: harm the player: a bullet carries `dmg` but no event reads it.
// Threads: main thread only, inside the frame.
#include "Files/Object/Instance.h"
#include "game/World.h"

using namespace world_code;

namespace {

// Turns a bullet's impact into a short burst of fragments and removes objects whose time is over.
// The bullet's collision event creates the shards, gives each its heading, speed and colour, and
// then destroys the bullet. From there each shard depends on its own Step event, which fades it
// out and ends it.
constexpr double kEffectRed = 255;
constexpr double kEffectShrapnelMin = 3;
constexpr double kEffectShrapnelMax = 6;
constexpr double kEffectShrapnelAhead = 6;
constexpr double kEffectShrapnelTurn = 160;
constexpr double kEffectShrapnelSpread = 40;
constexpr double kEffectShrapnelSpeed = 1.5;
constexpr double kEffectShrapnelFade = 0.05;

void Effect_Destroy(QnObjectBase* self) { WFn(self, WF.instance_destroy, {}); }

}  // namespace

void vls_Object_obj_enemy_bullet_Create_0(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_enemy_bullet_Create_0");
  WPut(self, WV.image_blend, kEffectRed);
}

void vls_Object_obj_enemy_bullet_Collision_obj_obstacle_parent(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_enemy_bullet_Collision_obj_obstacle_parent");
  // Both ends are included, so a hit throws three to six shards.
  const int32_t n = WFn(self, WF.irandom_range, {kEffectShrapnelMin, kEffectShrapnelMax}).Int();
  for (int32_t i = 0; i < n; ++i) {
    const GValue angle = WGet(self, WV.image_angle);
    // Shards start 6 pixels ahead along image_angle, while their heading below is based on
    // direction.
    const double x = WGet(self, WV.x).Real() + WFn(self, WF.lengthdir_x, {kEffectShrapnelAhead, angle}).Real();
    const double y = WGet(self, WV.y).Real() + WFn(self, WF.lengthdir_y, {kEffectShrapnelAhead, angle}).Real();
    const GValue piece = WFn(self, WF.instance_create_layer,
                             {x, y, GValue::Text("Instances"), World_Object(kWorldObjectShrapnel)});
    CInstance* s = GameCode_Instance(piece);
    if (s == nullptr) continue;
    QnObjectBase* shard = s;
    // The turn lies between 160 and 200 degrees: a bullet flying at 0 sends shards back within 20
    // degrees of 180.
    const double turn = kEffectShrapnelTurn + WFn(self, WF.random, {kEffectShrapnelSpread}).Real();
    WPut(shard, WV.direction, WGet(self, WV.direction).Real() + turn);
    WPut(shard, WV.speed, kEffectShrapnelSpeed);
    WPut(shard, WV.image_blend, kEffectRed);
  }
  // Must follow the loop, which reads the bullet's position and angles for each shard.
  Effect_Destroy(self);
}

// A bullet that leaves the room goes without shrapnel.
void vls_Object_obj_enemy_bullet_Other_0(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_enemy_bullet_Other_0");
  Effect_Destroy(self);
}

void vls_Object_obj_shrapnel_Step_0(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_shrapnel_Step_0");
  // From full opacity a shard lasts about 20 steps.
  WPut(self, WV.image_alpha, WGet(self, WV.image_alpha).Real() - kEffectShrapnelFade);
  if (WGet(self, WV.image_alpha).Real() < kEffectShrapnelFade) Effect_Destroy(self);
}

// Runs at the end of the animation, so the effect lives for one pass of its sprite.
void vls_Object_obj_effect_Other_7(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_effect_Other_7");
  Effect_Destroy(self);
}

void vls_Object_obj_block_effect_Other_7(QnObjectBase* self, QnObjectBase*) {
  GameCodeFrame frame("vls_Object_obj_block_effect_Other_7");
  Effect_Destroy(self);
}

// scr_qorin_attacks: the two attack scripts an enemy's attack state calls once per swing: a bullet
// from the weapon's muzzle, or a melee hit on the player (a block charge instead of health while
// the player blocks), and the bullet's struct constructor.
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Object/Instance.h"
#include "Files/Script/Script_Table.h"
#include "game/Enemy.h"

using namespace enemy_code;

namespace {

// Carries out one enemy swing, ranged or melee. shoot_target takes the muzzle point and angle from
// qorin_get_weapon_los, fills a struct through the constructor script and passes it to
// instance_create_layer, so the bullet is created with its damage, angles and speed already set.
// melee_target tests sight, then range, then the block, and takes the result from the playerBlock
// or playerHp global.
constexpr double kAttacksPlayerBlocking = 6;
constexpr double kAttacksPlayerDead = 7;
constexpr double kAttacksShake = 0.5;

GValue AttacksObject(int32_t index) { return GValue::Ref(kRefTypeObject, index); }

}  // namespace

ENEMY_SCRIPT(scr_qorin_attacks_gml_Struct) {
  GameCodeFrame frame("vls_Script_scr_qorin_attacks_gml_Struct");
  (void)other;
  VM_CheckConstructorCall(self, Code_GetStaticObject(kScriptIdBase + kEnemyRowBulletConstructor));
  Put(self, V.dmg, GameCode_Arg(argc, args, 0));
  Put(self, V.direction, GameCode_Arg(argc, args, 1));
  Put(self, V.image_angle, GameCode_Arg(argc, args, 2));
  Put(self, V.speed, GameCode_Arg(argc, args, 3));
  return result;
}

ENEMY_SCRIPT(shoot_target) {
  GameCodeFrame frame("vls_Script_shoot_target");
  (void)argc, (void)args;
  const GValue los = Enemy_Run(vls_Script_qorin_get_weapon_los, self, other, {});
  const GValue dir = GameCode_Element(los, 4);
  GValue bullet;
  QnObjectBase* values = RValue_NewObject(&bullet.v);
  {
    // The struct literal is built as new builds it: its constructor's prologue consumes the counter.
    ScopedRestore<int32_t> asNew(g_PendingNewCount, 1);
    // The same angle is passed twice, once for the movement and once for the image, so the bullet
    // points where it flies.
    Enemy_Run(vls_Script_scr_qorin_attacks_gml_Struct, values, self, {Get(self, V.dmg), dir, dir, Get(self, V.projSpeed)});
  }
  Fn(self, F.instance_create_layer, {GameCode_Element(los, 1), GameCode_Element(los, 2), GValue::Text("FX"),
                                     AttacksObject(kEnemyObjectBullet), bullet});
  return result;
}

ENEMY_SCRIPT(melee_target) {
  GameCodeFrame frame("vls_Script_melee_target");
  (void)other, (void)argc, (void)args;
  const GValue player = AttacksObject(kEnemyObjectPlayer);
  const GValue target = Get(self, V.target);
  if (!SeesTarget(self)) return result;
  const double x = Num(self, V.x), y = Num(self, V.y);
  if (!Hit(Fn(self, F.collision_circle, {x, y, Get(self, V.range), target, B(false), B(false)}))) return result;
  // The instance is looked up before either global changes, so a target that no longer exists
  // costs no health or block.
  CInstance* hit = GameCode_Instance(target);
  if (hit == nullptr) return result;
  const double hx = Num(hit, V.x), hy = Num(hit, V.y);
  // Both conditions are needed: a player in the blocking state with 0 charges takes the full hit.
  // With 2 charges, a blocked hit leaves 1 and skips the damage, the hurt alarm and the shake.
  if (Glob(V.playerBlock).Real() > 0 && GameCode_GetOn(player, V.state, self).Eq(kAttacksPlayerBlocking)) {
    GameCode_SetGlobal(V.playerBlock, Glob(V.playerBlock).Real() - 1);
    GameCode_Call(hit, self, F.instance_create_layer,
                  {hx, hy, GValue::Text("FX"), AttacksObject(kEnemyObjectBlockEffect)});
    return result;
  }
  // The value may go below zero: 5 health and 8 damage leave -3.
  GameCode_SetGlobal(V.playerHp, Glob(V.playerHp).Real() - Num(self, V.dmg));
  GameCode_Call(hit, self, F.instance_create_layer, {hx, hy, GValue::Text("FX"), AttacksObject(kEnemyObjectHitEffect)});
  GameCode_SetIndexed(hit, V.alarm, Get(hit, V.hurtAlarm).Int(), Get(hit, V.hurtTime));
  // A player already in the dead state still gets the hit effect and the hurt alarm, but no shake.
  if (GameCode_GetOn(player, V.state, self).Eq(kAttacksPlayerDead)) return result;
  if (CInstance* control = GameCode_Instance(AttacksObject(kEnemyObjectControl))) {
    Put(control, V.shake, kAttacksShake);
    GameCode_SetIndexed(control, V.alarm, Get(control, V.shakeAlarm).Int(), Get(control, V.shakeTime));
  }
  return result;
}

// scr_qorin_logic_states: the attack, hurt and dead branches of the enemy state machine.
#include <cmath>

#include "Files/Code/Code_Args.h"
#include "game/Enemy.h"
#include "game/EnemyStates.h"

using namespace enemy_code;

namespace {

// Each call moves one enemy through one step of its current state. Attack first decides whether
// the target can still be hit, then turns toward it and runs the supplied script at most once per
// pass of the animation. Hurt tints and pushes the enemy, and dead swaps it for an effect.
// Progress between calls lives in the instance itself, in its frame index, its alarms and the
// attacked flag.
constexpr int64_t kStatesBehaviour = 1;
constexpr int64_t kStatesChase = 2;
constexpr int64_t kStatesSentry = 4;
constexpr double kStatesHurtShort = 6;
constexpr double kStatesHurtLong = 10;
constexpr double kStatesKnockBack = 4;
constexpr double kStatesTintAmount = 0.33;
constexpr double kStatesRed = 255;
constexpr double kStatesWhite = 16777215;

// In range, seen and with a clear line of fire, each tested only when the one before passed.
bool StatesTargetReachable(QnObjectBase* self, const GValue& inRange, const GValue& los) {
  if (!Hit(inRange)) return false;
  if (!SeesTarget(self)) return false;
  // Element 0 of the array built by qorin_get_weapon_los is its clear flag.
  return GameCode_Element(los, 0).Truth();
}

}  // namespace

void EnemyState_Attack(QnObjectBase* self, const GValue& attackScript) {
  const double x = Num(self, V.x), y = Num(self, V.y);
  const GValue inRange =
      Fn(self, F.collision_circle, {x, y, Get(self, V.range), Get(self, V.target), B(false), B(false)});
  const GValue los = Enemy_Run(vls_Script_qorin_get_weapon_los, self, self, {});
  const GValue imageSpeed = StateImageSpeed(self);
  if (!StatesTargetReachable(self, inRange, los)) {
    const GValue index = Get(self, V.image_index);
    // Leaving waits for the start of the animation, so a strike under way is finished first. With
    // an image speed of 0.2, index 0.1 leaves and index 3.4 carries on.
    if (index.Eq(0) || index.Real() < imageSpeed.Real()) {
      SetState(self, Get(self, V.behaviour).Eq(kStatesSentry) ? kStatesBehaviour : kStatesChase);
      return;
    }
  }
  const double tx = TargetX(self), ty = TargetY(self);
  Put(self, V.direction, PointDirection(x, y, tx, ty));
  if (Alarm(self, V.attackDelayAlarm) < 0) {
    if (!Get(self, V.image_speed).Eq(imageSpeed)) Put(self, V.image_speed, imageSpeed);
    bool canStrike = true;
    // This sentry must have turned to within rotSpd degrees before striking. With rotSpd 5, a
    // difference of 12 holds it on frame 0.
    if (Get(self, V.behaviour).Eq(kStatesSentry) && Glob(V.spritesType).Eq(0) &&
        std::fabs(AngleDifference(PointDirection(x, y, tx, ty), Num(self, V.angle))) > Num(self, V.rotSpd)) {
      Put(self, V.image_index, 0);
      Put(self, V.legsInd, 0);
      canStrike = false;
    }
    // The attacked flag keeps later frames past actionInd from running the script again.
    if (canStrike && Num(self, V.image_index) >= Num(self, V.actionInd) && !Get(self, V.attacked).Truth()) {
      GameCode_CallValue(self, self, attackScript, {});
      Put(self, V.attacked, B(true));
    }
    // An index no larger than one step means the animation has wrapped. Requiring attacked keeps
    // the opening frames of a first pass from starting the delay.
    if (Get(self, V.attacked).Truth() && Num(self, V.image_index) - AnimStep(self) <= 0) {
      if (Num(self, V.attackDelay) > 0) SetAlarm(self, V.attackDelayAlarm, Get(self, V.attackDelay));
      Put(self, V.attacked, B(false));
    }
  } else {
    Put(self, V.image_index, 0);
    Put(self, V.image_speed, 0);
  }
}

void EnemyState_Hurt(QnObjectBase* self) {
  const bool shortHurt = Get(self, V.object_index).Eq(kEnemyObjectShortHurt);
  if (Alarm(self, V.hurtFinishAlarm) < 0) {
    // A third of the way from red to white gives roughly (255, 84, 84).
    Put(self, V.image_blend, Fn(self, F.merge_color, {kStatesRed, kStatesWhite, kStatesTintAmount}));
    SetAlarm(self, V.hurtFinishAlarm, shortHurt ? kStatesHurtShort : kStatesHurtLong);
  }
  if (shortHurt) return;
  // Measured from the target to the enemy, so the push leads away from the target.
  const double d = PointDirection(TargetX(self), TargetY(self), Num(self, V.x), Num(self, V.y));
  Fn(self, F.move_and_collide,
     {LengthdirX(kStatesKnockBack, d), LengthdirY(kStatesKnockBack, d), Get(self, V.moveObstacle)});
}

void EnemyState_Dead(QnObjectBase* self) {
  // Looks one step ahead, to act before the index wraps: 5.5 plus 0.5 reaches 6 of 6 frames.
  if (Num(self, V.image_index) + AnimStep(self) >= Num(self, V.image_number)) {
    Fn(self, F.instance_create_layer, {Get(self, V.x), Get(self, V.y), GValue::Text("FX"),
                                       GValue::Ref(kRefTypeObject, kEnemyObjectDeathEffect)});
    Fn(self, F.instance_destroy, {});
  }
}

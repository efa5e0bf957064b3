// scr_qorin_logic: the enemy state machine's frame (death check, dispatch, common facing update),
// state changes, sprites by direction, and the alarm and clean-up scripts of the enemy objects.
// The states themselves are in scr_qorin_logic_states, vision in scr_qorin_logic_vision, routes in
// scr_qorin_logic_paths, drawing in scr_qorin_logic_draw.
#include <cmath>
#include <cstdint>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Exception.h"
#include "game/Enemy.h"
#include "game/EnemyStates.h"

using namespace enemy_code;

namespace {

// Runs an enemy's state machine and keeps its picture in line with it. qorin_step_logic first
// forces the dead state when health is gone, then runs the function for the current state, then
// updates the facing: smooth turning for spritesType 0, a fixed direction index otherwise.
// qorin_set_state changes the state, loads its sprite and resets the path points. It keeps the old
// state in lastState, which is where the hurt alarm returns to.
constexpr int64_t kLogicStateStart = 0;
constexpr int64_t kLogicStateBehaviour = 1;
constexpr int64_t kLogicStateChase = 2;
constexpr int64_t kLogicStateAttack = 3;
constexpr int64_t kLogicStateHurt = 4;
constexpr int64_t kLogicStateDead = 5;
constexpr int64_t kLogicBehaviourSentry = 4;
constexpr double kLogicMinMoveSteps = 3;

// Integer quotient of a value cut toward zero, as the scripts' div.
int64_t LogicDiv(double a, int64_t b) { return static_cast<int64_t>(std::trunc(a)) / b; }

// Directions are indexes in steps of 45 degrees, so 2 is 90 degrees and 4 is 180. Types other than
// 1, 2 and 3 keep the current direction.
double LogicSpriteDir(QnObjectBase* self, double angle, bool exact) {
  const double current = Num(self, V.spriteDir);
  double d = current;
  const GValue type = Glob(V.spritesType);
  if (type.Eq(1)) {
    // The margin stops the sprite flickering when the angle wavers around vertical: below 84
    // degrees gives 0, above 96 gives 4, and 93 keeps the current side. Even with exact set, 90
    // itself keeps it.
    const double m = exact ? 0 : 6;
    if ((angle >= 0 && angle < 90 - m) || (angle > 270 + m && angle <= 360)) d = 0;
    if (angle > 90 + m && angle < 270 - m) d = 4;
  } else if (type.Eq(2)) {
    // Four directions of 90 degrees each: an angle of 100 gives 145 div 90 = 1 and so direction 2,
    // while 350 gives 395 div 90 = 4, which wraps to 0.
    d = static_cast<double>((LogicDiv(angle + 45, 90) % 4) * 2);
    if (!GValue(d).Eq(current)) {
      const double t = std::fabs(AngleDifference(angle, d * 45));
      // A new direction must be 42 degrees or less away to be taken. Coming from 0, an angle of 47
      // is 43 away from 90 and keeps 0; at 48 the change happens.
      if (t > 42 && !exact) d = current;
    }
  } else if (type.Eq(3)) {
    // Eight directions centred on multiples of 45: 30 degrees gives 52 div 45 = 1. An angle of 350
    // gives 372 div 45 = 8, which the next line brings back to 0.
    d = static_cast<double>(LogicDiv(angle + 22.5, 45));
    if (GValue(d).Eq(8)) d = 0;
  }
  return d;
}

// The body of qorin_set_sprite; false when a table read failed without throwing.
bool LogicSetSprite(QnObjectBase* self, const GValue& state, const GValue& dir, const GValue& frame) {
  bool ok = true;
  const GValue row = GameCode_Element(Get(self, V.sprites), state.Int(), &ok);
  if (!ok) return false;
  const GValue entry = GameCode_Element(row, dir.Int(), &ok);
  if (!ok) return false;
  const GValue type = Glob(V.spritesType);
  if (entry.Ne(-1)) {
    // Undoes the mirroring left by direction 4 and keeps the size: a scale of -2 becomes 2.
    if (type.Eq(1) && Num(self, V.image_xscale) < 0) Put(self, V.image_xscale, Num(self, V.image_xscale) * -1);
    Put(self, V.sprite_index, entry);
    Put(self, V.image_speed, GameCode_Element(row, 8));
    // For type 1, a missing left sprite is replaced by the right one, mirrored. In other cases an
    // entry of -1 leaves the sprite and its speed as they were.
    Put(self, V.image_index, frame);
  } else if (type.Eq(1) && dir.Eq(4)) {
    // Flips only a positive scale, so repeated calls do not turn the sprite back to the right.
    if (Num(self, V.image_xscale) > 0) Put(self, V.image_xscale, Num(self, V.image_xscale) * -1);
    Put(self, V.sprite_index, GameCode_Element(row, 0));
    Put(self, V.image_speed, GameCode_Element(row, 8));
    Put(self, V.image_index, frame);
  }
  if (type.Eq(0)) {
    const GValue legsRow = GameCode_Element(Get(self, V.legsSprites), state.Int(), &ok);
    if (!ok) return false;
    const GValue legs = GameCode_Element(legsRow, 0, &ok);
    if (!ok) return false;
    if (legs.Ne(-1)) Put(self, V.legsInd, frame);
  }
  Put(self, V.weaponInd, frame);
  return true;
}

void LogicReportSpriteError(QnObjectBase* self, const GValue& state) {
  const GValue name = Fn(self, F.object_get_name, {Get(self, V.object_index)});
  const GValue text = Fn(self, F.string, {GValue::Text("Error: Undefined sprites for ENEMY_STATE {0} for {1}"), state, name});
  Fn(self, F.show_debug_message, {text});
}

// The common end, turned-sprite form: the body turns toward a seen target or along the movement,
// the legs along the movement.
void LogicTurnedSpriteEnd(QnObjectBase* self) {
  const double x = Num(self, V.x), y = Num(self, V.y);
  const double aimDir = SeesTarget(self) ? PointDirection(x, y, TargetX(self), TargetY(self)) : Num(self, V.direction);
  const GValue state = Get(self, V.state);
  const GValue tpp = Get(self, V.targetPathPoint);
  // Outside an attack the body turns only after a move of at least spd since the last step, while
  // the two path points differ, or at the last point of the behaviour path, which is 3 for a path
  // of 4 points.
  const bool turnBody = state.Eq(kLogicStateAttack) ||
                        PointDistance(Num(self, V.xprevious), Num(self, V.yprevious), x, y) >= Num(self, V.spd) ||
                        !tpp.Eq(Get(self, V.nextPathPoint)) ||
                        tpp.Eq(PathCount(self, Get(self, V.behaviourPath)) - 1);
  const bool sentry = Get(self, V.behaviour).Eq(kLogicBehaviourSentry);
  // With attackCanRot false and an actionInd of 3, an attacking enemy follows its aim on frames
  // below 3 and then holds it.
  if (turnBody &&
      (Get(self, V.attackCanRot).Truth() || !state.Eq(kLogicStateAttack) ||
       Num(self, V.image_index) < Num(self, V.actionInd)) &&
      (!sentry || Get(self, V.rotate).Eq(GValue::Bool(false)) || state.Eq(kLogicStateAttack))) {
    Put(self, V.angle, Enemy_Run(vls_Script_gradual_rotate, self, self,
                                 {Get(self, V.angle), Get(self, V.rotSpd), aimDir}));
  }
  // Legs keep their angle while the enemy stands still, except in an attack by an enemy that is
  // not a sentry.
  if ((state.Eq(kLogicStateAttack) && !sentry) || !GValue(x).Eq(Get(self, V.xprevious)) ||
      !GValue(y).Eq(Get(self, V.yprevious))) {
    Put(self, V.legsDir, Enemy_Run(vls_Script_gradual_rotate, self, self,
                                   {Get(self, V.legsDir), Get(self, V.rotSpd), Get(self, V.direction)}));
  }
}

// The common end, directional form: the shown direction changes only after enough travel, or
// during an attack only within the animation's first frame step.
void LogicDirectionalEnd(QnObjectBase* self) {
  const GValue state = Get(self, V.state);
  const double x = Num(self, V.x), y = Num(self, V.y);
  double newDir;
  if (state.Eq(kLogicStateChase) && SeesTarget(self)) {
    newDir = Enemy_Run(vls_Script_qorin_get_sprite_dir, self, self, {PointDirection(x, y, TargetX(self), TargetY(self))}).Real();
  } else {
    newDir = Enemy_Run(vls_Script_qorin_get_sprite_dir, self, self, {Get(self, V.direction)}).Real();
  }
  bool canChange = true;
  // With a spd of 2, the enemy must be more than 6 away from the place of its last facing change.
  const double minMove = Num(self, V.spd) * kLogicMinMoveSteps;
  const double animStep = AnimStep(self);
  if (!state.Eq(kLogicStateAttack)) {
    canChange = PointDistance(Num(self, V.lastSpriteDirX), Num(self, V.lastSpriteDirY), x, y) > minMove;
  } else if (Num(self, V.image_index) - animStep > 0) {
    canChange = false;
  }
  if (!Get(self, V.spriteDir).Eq(newDir) && canChange) {
    Put(self, V.spriteDir, newDir);
    // Passes the current frame, so the animation carries on in the new direction instead of
    // starting over.
    Enemy_Run(vls_Script_qorin_set_sprite, self, self, {state, Get(self, V.spriteDir), Get(self, V.image_index)});
    Put(self, V.lastSpriteDirX, x);
    Put(self, V.lastSpriteDirY, y);
  }
}

}  // namespace

ENEMY_SCRIPT(qorin_get_sprite_dir) {
  GameCodeFrame frame("vls_Script_qorin_get_sprite_dir");
  (void)other;
  const double angle = GameCode_Arg(argc, args, 0).Real();
  // The calls from LogicDirectionalEnd leave this argument out; it then counts as false and the
  // margins apply.
  const bool exact = GameCode_Arg(argc, args, 1).Truth();
  RValue_SetReal(result, LogicSpriteDir(self, angle, exact));
  return result;
}

ENEMY_SCRIPT(qorin_set_sprite) {
  GameCodeFrame frame("vls_Script_qorin_set_sprite");
  (void)other;
  const GValue state = GameCode_Arg(argc, args, 0);
  const GValue dir = GameCode_Arg(argc, args, 1);
  GValue frameIndex = GameCode_Arg(argc, args, 2);
  if (frameIndex.IsUndefined()) frameIndex = GValue(0);
  try {
    // A failed read that returns false is reported and ends here, so the script returns normally;
    // a thrown error is reported and passed on.
    if (!LogicSetSprite(self, state, dir, frameIndex)) LogicReportSpriteError(self, state);
  } catch (const QnVLSException&) {
    // The line names the state and the object; the error itself goes on to the caller.
    LogicReportSpriteError(self, state);
    throw;
  }
  return result;
}

ENEMY_SCRIPT(qorin_set_state) {
  GameCodeFrame frame("vls_Script_qorin_set_state");
  (void)other;
  const GValue newState = GameCode_Arg(argc, args, 0);
  // Must come before the state is overwritten, or the old state would be lost to the hurt alarm.
  Put(self, V.lastState, Get(self, V.state));
  Put(self, V.state, newState);
  // Frame 0 starts the new state's animation from the beginning.
  Enemy_Run(vls_Script_qorin_set_sprite, self, self, {newState, Get(self, V.spriteDir), 0});
  Put(self, V.targetPathPoint, -1);
  Put(self, V.nextPathPoint, Num(self, V.targetPathPoint) + 1);
  return result;
}

ENEMY_SCRIPT(qorin_step_logic) {
  GameCodeFrame frame("vls_Script_qorin_step_logic");
  (void)other;
  const GValue attackScript = GameCode_Arg(argc, args, 0);
  // The state test makes the switch and the mask change happen once, not again on each later step
  // with hp at 0 or below.
  if (Num(self, V.hp) <= 0 && !Get(self, V.state).Eq(kLogicStateDead)) {
    SetState(self, kLogicStateDead);
    Put(self, V.mask_index, GValue::Ref(kRefTypeSprite, kEnemySpriteDeadMask));
  }
  // Read after the death check, so an enemy that has just died runs the dead state in this same
  // call. The value is not read again between branches, so a change from start to behaviour takes
  // effect on the next call.
  const GValue state = Get(self, V.state);
  if (state.Eq(kLogicStateStart)) {
    SetState(self, kLogicStateBehaviour);
  } else if (state.Eq(kLogicStateBehaviour)) {
    EnemyState_Behaviour(self);
  } else if (state.Eq(kLogicStateChase)) {
    EnemyState_Chase(self);
  } else if (state.Eq(kLogicStateAttack)) {
    EnemyState_Attack(self, attackScript);
  } else if (state.Eq(kLogicStateHurt)) {
    EnemyState_Hurt(self);
  } else if (state.Eq(kLogicStateDead)) {
    EnemyState_Dead(self);
  }
  // The state is read afresh because the functions above may have changed it; a dead enemy keeps
  // its facing.
  if (Get(self, V.state).Eq(kLogicStateDead)) return result;
  if (Glob(V.spritesType).Eq(0)) {
    LogicTurnedSpriteEnd(self);
  } else {
    LogicDirectionalEnd(self);
  }
  return result;
}

ENEMY_SCRIPT(qorin_alarm_forget_target) {
  GameCodeFrame frame("vls_Script_qorin_alarm_forget_target");
  (void)other, (void)argc, (void)args;
  SetState(self, kLogicStateBehaviour);
  return result;
}

ENEMY_SCRIPT(qorin_alarm_unstick) {
  GameCodeFrame frame("vls_Script_qorin_alarm_unstick");
  (void)other, (void)argc, (void)args;
  Put(self, V.unstickCount, Num(self, V.unstickCount) + 1);
  return result;
}

ENEMY_SCRIPT(qorin_alarm_attack_delay_finished) {
  (void)self, (void)other, (void)argc, (void)args;
  return result;
}

ENEMY_SCRIPT(qorin_alarm_finish_hurt) {
  GameCodeFrame frame("vls_Script_qorin_alarm_finish_hurt");
  (void)other, (void)argc, (void)args;
  Put(self, V.image_blend, -1);
  // An enemy hurt while chasing had state 2 stored in lastState, so it goes back to the chase.
  SetStateValue(self, Get(self, V.lastState));
  return result;
}

ENEMY_SCRIPT(qorin_clean_up) {
  GameCodeFrame frame("vls_Script_qorin_clean_up");
  (void)other, (void)argc, (void)args;
  // Paths are not freed with the instance, so without these calls each removed enemy would leave
  // its paths in memory.
  Fn(self, F.path_delete, {Get(self, V.behaviourPath)});
  Fn(self, F.path_delete, {Get(self, V.chasePath)});
  return result;
}

// scr_qorin_logic_chase: the chase branch of the enemy state machine: forget timer, switch to the
// attack, re-planned and pruned routes to the target, nudging attacking allies aside, movement.
#include "Files/Code/Code_Args.h"
#include "Files/Object/Instance.h"
#include "game/Enemy.h"
#include "game/EnemyStates.h"

using namespace enemy_code;

namespace {

constexpr int64_t kChaseStateAttack = 3;
constexpr int64_t kChaseStateBehaviour = 1;

// One ally B in the look-ahead box of the chasing enemy: nudged one pixel away while it attacks
// near the place where it stopped, and any enemy it bumps moved one pixel away from it.
void ChaseNudgeAlly(QnObjectBase* self, const GValue& ally) {
  CInstance* b = GameCode_Instance(ally);
  if (b == nullptr) return;
  const double x = Num(self, V.x), y = Num(self, V.y);
  const double bx = Num(b, V.x), by = Num(b, V.y);
  const double away = PointDirection(x, y, bx, by);
  const double nx = bx + LengthdirX(1, away), ny = by + LengthdirY(1, away);
  if (Fn(self, F.place_meeting, {nx, ny, Get(self, V.target)}).Truth()) return;
  if (!Get(b, V.state).Eq(kChaseStateAttack)) return;
  if (!(PointDistance(bx, by, Num(b, V.stoppedX), Num(b, V.stoppedY)) < 2 * Glob(V.cellSize).Real())) return;
  // In B's scope: self is B, other the chasing enemy.
  const double dir = PointDirection(bx, by, nx, ny);
  const double dx = LengthdirX(1, dir), dy = LengthdirY(1, dir);
  const GValue bumped = GameCode_Call(b, self, F.instance_place,
                                      {bx + dx, by + dy, GValue::Ref(kRefTypeObject, kEnemyObjectParent)});
  if (CInstance* c = Hit(bumped) ? GameCode_Instance(bumped) : nullptr) {
    const double cd = PointDirection(Num(b, V.x), Num(b, V.y), Num(c, V.x), Num(c, V.y));
    GameCode_Call(c, b, F.move_and_collide, {LengthdirX(1, cd), LengthdirY(1, cd), Get(c, V.moveObstacle)});
  }
  GameCode_Call(b, self, F.move_and_collide, {dx, dy, Get(b, V.moveObstacle)});
  ClampToRoom(b);
}

void ChaseSeparate(QnObjectBase* self) {
  const double ahead = Glob(V.aiAhead).Real() + 1;
  const double dir = Num(self, V.direction);
  const double ax = LengthdirX(ahead, dir), ay = LengthdirY(ahead, dir);
  const GValue list = Fn(self, F.ds_list_create, {});
  const int32_t n = Fn(self, F.collision_rectangle_list,
                       {Num(self, V.bbox_left) + ax, Num(self, V.bbox_top) + ay, Num(self, V.bbox_right) + ax,
                        Num(self, V.bbox_bottom) + ay, GValue::Ref(kRefTypeObject, kEnemyObjectParent), B(false),
                        B(false), list, B(false)})
                        .Int();
  for (int32_t i = 0; i < n; ++i) ChaseNudgeAlly(self, Fn(self, F.ds_list_find_value, {list, i}));
  Fn(self, F.ds_list_destroy, {list});
}

}  // namespace

void EnemyState_Chase(QnObjectBase* self) {
  // An enemy without a chase route (a sentry put into the chase from outside) has nothing to plan
  // on: it goes back to its behaviour.
  if (!GameCode_Has(self, V.chasePath)) {
    SetState(self, kChaseStateBehaviour);
    return;
  }
  const double replan = Glob(V.cellSize).Real();
  if (!SeesTarget(self)) {
    if (Alarm(self, V.forgetTargAlarm) < 0) SetAlarm(self, V.forgetTargAlarm, Get(self, V.rememberTargetTime));
  } else {
    SetAlarm(self, V.forgetTargAlarm, -1);
  }
  const double x0 = Num(self, V.x), y0 = Num(self, V.y);
  const GValue inRange =
      Fn(self, F.collision_circle, {x0, y0, Get(self, V.range), Get(self, V.target), B(false), B(false)});
  const GValue los = Enemy_Run(vls_Script_qorin_get_weapon_los, self, self, {});
  if (Hit(inRange) && SeesTarget(self) && GameCode_Element(los, 0).Truth()) {
    SetState(self, kChaseStateAttack);
    Put(self, V.stoppedX, x0);
    Put(self, V.stoppedY, y0);
    return;
  }
  const GValue path = Get(self, V.chasePath);
  bool pathDone = false;
  double pathX = PathX(self, path, Get(self, V.targetPathPoint));
  double pathY = PathY(self, path, Get(self, V.targetPathPoint));
  const GValue moveSpd = Get(self, V.spd);
  const double tx = TargetX(self), ty = TargetY(self);
  if (Get(self, V.targetPathPoint).Ne(-1)) {
    if (PointDistance(Num(self, V.targX), Num(self, V.targY), tx, ty) > replan) {
      Put(self, V.targX, tx);
      Put(self, V.targY, ty);
      pathDone = true;
    } else if (PointDistance(x0, y0, pathX, pathY) < Num(self, V.spd)) {
      Put(self, V.x, pathX);
      Put(self, V.y, pathY);
      Put(self, V.targetPathPoint, Num(self, V.targetPathPoint) + 1);
      if (Get(self, V.targetPathPoint).Eq(PathCount(self, path))) pathDone = true;
    }
  }
  if (Get(self, V.targetPathPoint).Eq(-1) || pathDone) {
    Fn(self, F.mp_grid_path, {Glob(V.aiGrid), path, Get(self, V.x), Get(self, V.y), tx, ty, 1});
    Enemy_Run(vls_Script_qorin_prune_path, self, self, {path});
    Put(self, V.targetPathPoint, 1);
  }
  ChaseSeparate(self);
  const double x = Num(self, V.x), y = Num(self, V.y);
  const double yo = Num(self, V.sprite_yoffset);
  const double dir = PointDirection(x, y, tx, ty);
  if (SeesTarget(self) &&
      !Enemy_Run(vls_Script_collision_rectangle_rotated, self, self,
                 {x, y, 0, -yo, Get(self, V.range), yo, dir, Get(self, V.moveObstacle)})
           .Truth()) {
    Fn(self, F.mp_potential_step_object, {tx, ty, moveSpd, Get(self, V.moveObstacle)});
  } else {
    pathX = PathX(self, path, Get(self, V.targetPathPoint));
    pathY = PathY(self, path, Get(self, V.targetPathPoint));
    Fn(self, F.mp_potential_step_object, {pathX, pathY, moveSpd, Get(self, V.moveObstacle)});
  }
  ClampToRoom(self);
}

// scr_qorin_logic_behaviour: the behaviour branch of the enemy state machine: roam, patrol, follow
// path, search and destroy, sentry; then the move, the room bounds and the look for the target.
#include <algorithm>

#include "Files/Code/Code_Args.h"
#include "Files/Object/Instance.h"
#include "game/Enemy.h"
#include "game/EnemyStates.h"

using namespace enemy_code;

namespace {

// Compared with an enemy's behaviour variable. The state numbers further down belong to a separate
// variable, so 2 means follow here and chase there.
constexpr int64_t kBehRoam = 0;
constexpr int64_t kBehPatrol = 1;
constexpr int64_t kBehFollow = 2;
constexpr int64_t kBehSearch = 3;
constexpr int64_t kBehSentry = 4;
constexpr int64_t kBehStateChase = 2;
constexpr int64_t kBehStateAttack = 3;
constexpr double kBehWaitSeconds = 0.2;
// Point 0 of a grid route is the spot the enemy stood on when planning, so walking starts at point
// 1.
constexpr double kBehFirstRoutePoint = 1;

// Scratch data for one call of EnemyState_Behaviour. Nothing here survives to the next step;
// lasting progress lives in targetPathPoint and nextPathPoint.
struct BehStep {
  double pathX = 0;
  double pathY = 0;
  bool pathDone = false;
  double moveSpd = 0;
};

// Copies the coordinates of the current route point, so it has to run again whenever the index or
// the route changes.
void BehReadPoint(QnObjectBase* self, BehStep& s) {
  const GValue path = Get(self, V.behaviourPath);
  s.pathX = PathX(self, path, Get(self, V.targetPathPoint));
  s.pathY = PathY(self, path, Get(self, V.targetPathPoint));
}

// Advances to the next route point once the current one is within spd + 1; true when the route is
// used up.
bool BehAdvance(QnObjectBase* self, BehStep& s) {
  // An index of -1 marks an enemy that has no route yet; the callers test for the same value and
  // plan one.
  if (Get(self, V.targetPathPoint).Eq(-1)) return false;
  // Relies on the point read before the branch was chosen. With spd 3, a distance below 4 counts
  // as reached.
  if (!(PointDistance(Num(self, V.x), Num(self, V.y), s.pathX, s.pathY) < Num(self, V.spd) + 1)) return false;
  const GValue path = Get(self, V.behaviourPath);
  Put(self, V.unstickCount, 0);
  Put(self, V.targetPathPoint, Num(self, V.targetPathPoint) + 1);
  const double n = PathCount(self, path);
  // Capped at the last index. With 5 points, moving from 3 to 4 gives min(4, 5) = 4, so target and
  // next become equal on the last point.
  Put(self, V.nextPathPoint, std::min(n - 1, Num(self, V.targetPathPoint) + 1));
  // The index now lies one past the last point, so the caller must plan again before the point is
  // read.
  if (Get(self, V.targetPathPoint).Eq(n)) {
    s.pathDone = true;
    return true;
  }
  return false;
}

void BehFaceRoute(QnObjectBase* self, double px, double py, bool passFrame) {
  const double dir = PointDirection(Num(self, V.x), Num(self, V.y), px, py);
  // Stored first because the sprite direction script below gets its angle from this variable.
  Put(self, V.direction, dir);
  Put(self, V.spriteDir, Enemy_Run(vls_Script_qorin_get_sprite_dir, self, self, {Get(self, V.direction), B(false)}));
  if (passFrame) {
    Enemy_Run(vls_Script_qorin_set_sprite, self, self, {Get(self, V.state), Get(self, V.spriteDir), Get(self, V.image_index)});
  } else {
    Enemy_Run(vls_Script_qorin_set_sprite, self, self, {Get(self, V.state), Get(self, V.spriteDir)});
  }
  if (Glob(V.spritesType).Eq(0)) {
    Put(self, V.angle, dir);
    Put(self, V.legsDir, dir);
  }
}

void BehFaceRoutePoint(QnObjectBase* self, bool passFrame) {
  const GValue path = Get(self, V.behaviourPath);
  BehFaceRoute(self, PathX(self, path, Get(self, V.targetPathPoint)), PathY(self, path, Get(self, V.targetPathPoint)),
               passFrame);
}

// The script also sets targetPathPoint to 1 and nextPathPoint to 2, even when it finds no goal, so
// the index is no longer -1 afterwards.
void BehRoamNewPath(QnObjectBase* self) {
  Enemy_Run(vls_Script_qorin_roam_new_path, self, self,
            {Get(self, V.minX), Get(self, V.minY), Get(self, V.maxX), Get(self, V.maxY), Get(self, V.moveObstacle)});
}

// Two roaming enemies in each other's way after unstickMax waits: each moves spd + 1 away from the
// other and plans a new route.
void BehPushApart(QnObjectBase* self, CInstance* blocker) {
  const GValue wall = GValue::Ref(kRefTypeObject, kEnemyObjectWall);
  if (Get(blocker, V.behaviour).Eq(kBehRoam)) BehRoamNewPath(blocker);
  // A sentry is left in place; only this enemy moves and plans again.
  if (!Get(blocker, V.behaviour).Eq(kBehSentry)) {
    const double d = PointDirection(Num(self, V.x), Num(self, V.y), Num(blocker, V.x), Num(blocker, V.y));
    const double len = Num(blocker, V.spd) + 1;
    GameCode_Call(blocker, self, F.move_and_collide, {LengthdirX(len, d), LengthdirY(len, d), wall});
  }
  BehRoamNewPath(self);
  // Measured again because the blocker may have just moved.
  const double d = PointDirection(Num(blocker, V.x), Num(blocker, V.y), Num(self, V.x), Num(self, V.y));
  const double len = Num(self, V.spd) + 1;
  Fn(self, F.move_and_collide, {LengthdirX(len, d), LengthdirY(len, d), wall});
  Put(self, V.unstickCount, 0);
}

// Settles who yields once a blocker is found ahead. Reaching unstickMax forces the push; otherwise
// nothing changes while the wait alarm still runs. A moving blocker makes this enemy stop for a
// while, whereas a sentry is passed by skipping route points without a stop.
void BehGiveWay(QnObjectBase* self, CInstance* blocker, BehStep& s) {
  if (Get(self, V.unstickCount).Eq(Get(self, V.unstickMax))) {
    BehPushApart(self, blocker);
    return;
  }
  if (!(Alarm(self, V.unstickWaitAlarm) < 0)) return;
  const bool sentry = Get(blocker, V.behaviour).Eq(kBehSentry);
  const double myLast = PathCount(self, Get(self, V.behaviourPath)) - 1;
  // With target 3 and next 4, a moving blocker sends this enemy to point 4, while a sentry sends
  // it to 5 because the later write replaces the first. Both are capped at the last point. With
  // pruning on, a moving blocker causes only the wait.
  if (!Glob(V.prunePaths).Truth() || sentry) {
    Put(self, V.targetPathPoint, std::min(myLast, Num(self, V.nextPathPoint)));
    if (!sentry) {
      const double itsLast = PathCount(self, Get(blocker, V.behaviourPath)) - 1;
      Put(blocker, V.targetPathPoint, std::min(itsLast, Num(blocker, V.nextPathPoint)));
    } else {
      Put(self, V.targetPathPoint, std::min(myLast, Num(self, V.nextPathPoint) + 1));
    }
  }
  if (!sentry) {
    s.moveSpd = 0;
    // Seconds become steps: at a game speed of 60 the wait is 60 * 0.2 = 12 steps.
    SetAlarm(self, V.unstickWaitAlarm, FnNum(self, F.game_get_speed, {0}) * kBehWaitSeconds);
  }
}

void BehRoam(QnObjectBase* self, BehStep& s) {
  BehAdvance(self, s);
  if (Get(self, V.targetPathPoint).Eq(-1) || s.pathDone) {
    // Has to be read before the new route overwrites the -1.
    const bool firstPath = Get(self, V.targetPathPoint).Eq(-1);
    BehRoamNewPath(self);
    if (firstPath) BehFaceRoutePoint(self, true);
  }
  // The index or the route may have changed above, and both the look ahead and the move need the
  // current point.
  BehReadPoint(self, s);
  const double x = Num(self, V.x), y = Num(self, V.y);
  const double dir = PointDirection(x, y, s.pathX, s.pathY);
  // A running alarm is zero or more. Until it drops below zero the enemy stands still with its
  // animation stopped.
  const bool waiting = !(Alarm(self, V.unstickWaitAlarm) < 0);
  s.moveSpd = waiting ? 0 : Num(self, V.spd);
  Put(self, V.image_speed, waiting ? GValue(0) : StateImageSpeed(self));
  const double spd = Num(self, V.spd);
  // Tests the place one step ahead on the way to the route point, so a blocker is noticed before
  // the two touch.
  const GValue found = Fn(self, F.instance_place, {x + LengthdirX(spd, dir), y + LengthdirY(spd, dir),
                                                   GValue::Ref(kRefTypeObject, kEnemyObjectParent)});
  CInstance* blocker = Hit(found) ? GameCode_Instance(found) : nullptr;
  if (blocker != nullptr && blocker != self) {
    const double myId = static_cast<CInstance*>(self)->id;
    // The id breaks the tie so that two roaming enemies don't both yield: of 100 and 105, only 105
    // gives way. A sentry doesn't walk off, so it is yielded to whatever its id.
    if (blocker->id < myId || Get(blocker, V.behaviour).Eq(kBehSentry)) BehGiveWay(self, blocker, s);
  }
  // Equal on the last point, and also after a skip in BehGiveWay. An enemy standing exactly one
  // sprite offset from a room edge then gets a new route: with offset 16 and width 640, at x 16 or
  // 624.
  if (Get(self, V.targetPathPoint).Eq(Get(self, V.nextPathPoint))) {
    const double xo = Num(self, V.sprite_xoffset), yo = Num(self, V.sprite_yoffset);
    const GValue nx = Get(self, V.x), ny = Get(self, V.y);
    if (nx.Eq(xo) || nx.Eq(Num(self, V.room_width) - xo) || ny.Eq(yo) || ny.Eq(Num(self, V.room_height) - yo)) {
      BehRoamNewPath(self);
    }
  }
}

// Links the enemy to the flag that carries the same eId. The loop runs to the end, so with several
// matches the last one stays.
void BehFindFlag(QnObjectBase* self) {
  const GValue flagObject = GValue::Ref(kRefTypeObject, kEnemyObjectFlag);
  const int32_t n = Fn(self, F.instance_number, {flagObject}).Int();
  const GValue myId = Get(self, V.eId);
  for (int32_t i = 0; i < n; ++i) {
    CInstance* f = GameCode_Instance(Fn(self, F.instance_find, {flagObject, i}));
    if (f != nullptr && Get(f, V.eId).Eq(myId)) Put(self, V.flag, f->id);
  }
}

double BehFlagX(QnObjectBase* self) { return GameCode_GetOn(Get(self, V.flag), V.x, self).Real(); }
double BehFlagY(QnObjectBase* self) { return GameCode_GetOn(Get(self, V.flag), V.y, self).Real(); }

void BehPatrol(QnObjectBase* self, BehStep& s) {
  if (BehAdvance(self, s)) {
    // Arrival is an exact match. A route used up a few pixels short gets the flag as its goal
    // again, and only an enemy standing right on the flag is sent back to its start.
    if (GValue(Num(self, V.x)).Eq(BehFlagX(self)) && GValue(Num(self, V.y)).Eq(BehFlagY(self))) {
      Put(self, V.goalX, Get(self, V.xstart));
      Put(self, V.goalY, Get(self, V.ystart));
    } else {
      Put(self, V.goalX, BehFlagX(self));
      Put(self, V.goalY, BehFlagY(self));
    }
  }
  if (Get(self, V.targetPathPoint).Eq(-1) || s.pathDone) {
    bool firstPath = false;
    // The flag is looked up on the first plan only, and its id is kept for later rounds.
    if (Get(self, V.flag).Eq(-1)) {
      BehFindFlag(self);
      Put(self, V.goalX, BehFlagX(self));
      Put(self, V.goalY, BehFlagY(self));
      firstPath = true;
    }
    Fn(self, F.mp_grid_path, {Glob(V.aiGrid), Get(self, V.behaviourPath), Get(self, V.x), Get(self, V.y),
                              Get(self, V.goalX), Get(self, V.goalY), B(false)});
    Put(self, V.targetPathPoint, kBehFirstRoutePoint);
    Put(self, V.nextPathPoint, Num(self, V.targetPathPoint) + 1);
    if (firstPath) BehFaceRoutePoint(self, false);
  }
  const double x = Num(self, V.x), y = Num(self, V.y), reach = Num(self, V.spd) + 1;
  // Applies near either end of the patrol while the body has not yet turned to the walking
  // direction.
  if (!Get(self, V.angle).Eq(Get(self, V.direction)) &&
      (PointDistance(x, y, Num(self, V.xstart), Num(self, V.ystart)) <= reach ||
       PointDistance(x, y, BehFlagX(self), BehFlagY(self)) <= reach)) {
    if (Get(self, V.rotateOnSpot).Truth()) {
      // Point 0 is the start of the route just planned, so aiming at it holds the enemy on the
      // spot while it turns.
      Put(self, V.targetPathPoint, 0);
      Put(self, V.legsDir, Enemy_Run(vls_Script_gradual_rotate, self, self,
                                     {Get(self, V.legsDir), Get(self, V.rotSpd), Get(self, V.direction)}));
    }
    // Snaps only an axis that start and flag share: with both at x 200, an enemy at 201 is put
    // back on 200.
    if (Get(self, V.xstart).Eq(BehFlagX(self))) Put(self, V.x, Get(self, V.xstart));
    if (Get(self, V.ystart).Eq(BehFlagY(self))) Put(self, V.y, Get(self, V.ystart));
  }
}

void BehFollow(QnObjectBase* self, BehStep& s) {
  BehAdvance(self, s);
  if (Get(self, V.targetPathPoint).Eq(-1) || s.pathDone) {
    // Near its start the enemy takes a copy of followPath; elsewhere it first plans a grid route
    // home. A followed path that ends away from the start is therefore repeated after a walk back.
    if (PointDistance(Num(self, V.x), Num(self, V.y), Num(self, V.xstart), Num(self, V.ystart)) < Num(self, V.spd) + 1) {
      const bool firstPath = Get(self, V.targetPathPoint).Eq(-1);
      Fn(self, F.path_assign, {Get(self, V.behaviourPath), Get(self, V.followPath)});
      if (firstPath) {
        const GValue path = Get(self, V.behaviourPath);
        BehFaceRoute(self, PathX(self, path, 1), PathY(self, path, 1), true);
      }
    } else {
      Fn(self, F.mp_grid_path, {Glob(V.aiGrid), Get(self, V.behaviourPath), Get(self, V.x), Get(self, V.y),
                                Get(self, V.xstart), Get(self, V.ystart), B(false)});
    }
    Put(self, V.targetPathPoint, 1);
    Put(self, V.nextPathPoint, 2);
  }
}

void BehSearch(QnObjectBase* self, BehStep& s) {
  BehAdvance(self, s);
  const double tx = TargetX(self), ty = TargetY(self);
  // Plans again once the target is more than one cell from the recorded spot: with cellSize 32, a
  // shift of 33 counts and 32 does not. A first route is planned below anyway.
  if (Get(self, V.targetPathPoint).Ne(-1) &&
      PointDistance(Num(self, V.targX), Num(self, V.targY), tx, ty) > Glob(V.cellSize).Real()) {
    Put(self, V.targX, tx);
    Put(self, V.targY, ty);
    s.pathDone = true;
  }
  if (Get(self, V.targetPathPoint).Eq(-1) || s.pathDone) {
    const bool firstPath = Get(self, V.targetPathPoint).Eq(-1);
    const GValue path = Get(self, V.behaviourPath);
    Fn(self, F.mp_grid_path, {Glob(V.aiGrid), path, Get(self, V.x), Get(self, V.y), tx, ty, B(false)});
    // Pruning can change which point is number 1, so it comes before the enemy turns to face it.
    Enemy_Run(vls_Script_qorin_prune_path, self, self, {path});
    if (firstPath) BehFaceRoute(self, PathX(self, path, 1), PathY(self, path, 1), true);
    Put(self, V.targetPathPoint, 1);
    Put(self, V.nextPathPoint, 2);
  }
}

void BehSentry(QnObjectBase* self) {
  if (!Glob(V.spritesType).Eq(0)) return;
  Put(self, V.rotate, B(true));
  Put(self, V.angle, Num(self, V.angle) + 1);
  // An angle of 360 is kept for one step; the next makes 361, which wraps to 0.
  if (Num(self, V.angle) > 360) Put(self, V.angle, 0);
}

}  // namespace

// Runs one step of the behaviour state: the branch picks the route and speed, then the shared code
// moves, clamps and looks for the target. Looking comes last so that sight is judged from the
// final position.
void EnemyState_Behaviour(QnObjectBase* self) {
  BehStep s;
  const GValue behaviour = Get(self, V.behaviour);
  if (!behaviour.Eq(kBehSentry)) BehReadPoint(self, s);
  s.moveSpd = Num(self, V.spd);
  if (behaviour.Eq(kBehRoam)) {
    BehRoam(self, s);
  } else if (behaviour.Eq(kBehPatrol)) {
    BehPatrol(self, s);
  } else if (behaviour.Eq(kBehFollow)) {
    BehFollow(self, s);
  } else if (behaviour.Eq(kBehSearch)) {
    BehSearch(self, s);
  } else if (behaviour.Eq(kBehSentry)) {
    BehSentry(self);
  }
  // A roaming enemy that waits has set its speed to 0 and skips the move.
  if (s.moveSpd > 0) {
    // The branches may have replaced the route or the index since the first read.
    BehReadPoint(self, s);
    Fn(self, F.mp_potential_step_object, {s.pathX, s.pathY, s.moveSpd, Get(self, V.moveObstacle)});
  }
  ClampToRoom(self);
  if (SeesTarget(self)) {
    if (behaviour.Eq(kBehSentry)) {
      Put(self, V.sightCount, Num(self, V.sightCount) + 1);
      // A sentry needs two sightings in a row, since a miss resets the count. It goes straight to
      // the attack, because the chase sends an enemy without a chase route back here.
      if (Get(self, V.sightCount).Eq(2)) {
        SetState(self, kBehStateAttack);
        Put(self, V.sightCount, 0);
      }
    } else {
      SetState(self, kBehStateChase);
    }
  } else if (behaviour.Eq(kBehSentry)) {
    Put(self, V.sightCount, 0);
  }
}

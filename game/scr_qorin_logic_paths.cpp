// scr_qorin_logic_paths: pruning of grid routes (a point stays only where the strip from the last
// kept point, as wide as the enemy's mask, meets a movement obstacle) and random roaming goals.
#include "Files/Code/Code_Args.h"
#include "game/Enemy.h"

using namespace enemy_code;

namespace {

constexpr double kPathsPointSpeed = 100;
// Draws of a roaming goal before the search gives up and keeps the current route: an enemy shut in
// by blocked cells has no reachable goal, and the search must end.
constexpr int32_t kPathsMaxGoalDraws = 100;

}  // namespace

ENEMY_SCRIPT(qorin_prune_path) {
  GameCodeFrame frame("vls_Script_qorin_prune_path");
  (void)other;
  if (!Glob(V.prunePaths).Eq(GValue::Bool(true))) return result;
  const GValue p = GameCode_Arg(argc, args, 0);
  const GValue n = Fn(self, F.path_add, {});
  Fn(self, F.path_set_closed, {n, B(false)});
  const GValue mask = Get(self, V.mask_index);
  const double yscale = Num(self, V.image_yscale);
  const double h = FnNum(self, F.sprite_get_height, {mask}) * yscale;
  const double yo = FnNum(self, F.sprite_get_yoffset, {mask}) * yscale;
  double ax = PathX(self, p, 0), ay = PathY(self, p, 0);
  Fn(self, F.path_add_point, {n, ax, ay, kPathsPointSpeed});
  const double count = PathCount(self, p);
  const GValue obstacle = Get(self, V.moveObstacle);
  for (double i = 2; i <= count - 1; ++i) {
    const double px = PathX(self, p, i), py = PathY(self, p, i);
    const double d = PointDistance(ax, ay, px, py), dir = PointDirection(ax, ay, px, py);
    if (Enemy_Run(vls_Script_collision_rectangle_rotated, self, self, {ax, ay, 0, -(yo + 1), d, h - yo + 1, dir, obstacle})
            .Truth()) {
      ax = PathX(self, p, i - 1);
      ay = PathY(self, p, i - 1);
      Fn(self, F.path_add_point, {n, ax, ay, kPathsPointSpeed});
    }
  }
  Fn(self, F.path_add_point, {n, PathX(self, p, count - 1), PathY(self, p, count - 1), kPathsPointSpeed});
  Fn(self, F.path_assign, {p, n});
  Fn(self, F.path_delete, {n});
  return result;
}

ENEMY_SCRIPT(qorin_roam_new_path) {
  GameCodeFrame frame("vls_Script_qorin_roam_new_path");
  (void)other;
  const GValue minX = GameCode_Arg(argc, args, 0), minY = GameCode_Arg(argc, args, 1);
  const GValue maxX = GameCode_Arg(argc, args, 2), maxY = GameCode_Arg(argc, args, 3);
  const GValue obstacle = GameCode_Arg(argc, args, 4);
  const GValue path = Get(self, V.behaviourPath);
  bool found = false;
  for (int32_t draw = 0; draw < kPathsMaxGoalDraws && !found; ++draw) {
    const GValue rx = Fn(self, F.irandom_range, {minX, maxX});
    const GValue ry = Fn(self, F.irandom_range, {minY, maxY});
    if (Fn(self, F.place_meeting, {rx, ry, obstacle}).Truth()) continue;
    found = Fn(self, F.mp_grid_path, {Glob(V.aiGrid), path, Get(self, V.x), Get(self, V.y), rx, ry, B(false)}).Truth();
  }
  if (found) Enemy_Run(vls_Script_qorin_prune_path, self, self, {path});
  // Without a new route the enemy walks the one it has, from its point 1.
  Put(self, V.targetPathPoint, 1);
  Put(self, V.nextPathPoint, Num(self, V.targetPathPoint) + 1);
  return result;
}

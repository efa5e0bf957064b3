// scr_qorin_logic_vision: whether an enemy sees its target (circle, rotated rectangle or cone of
// rays, blocked by its vision obstacle) and its weapon's line of sight from the muzzle point.
#include <cmath>

#include "game/Enemy.h"

using namespace enemy_code;

namespace {

// Answers two questions for the enemy states: is the target seen, and can the weapon reach it. The
// vision script takes a facing and a shape. Circle and rectangle first test whether the target is
// inside and then trace a line from the eye, while the cone casts rays that do both at once. The
// weapon script works out the muzzle point, tests a strip from there to the target and returns the
// outcome with its geometry as an array. Both work from the instance's own variables and treat
// visionObstacle as what blocks.
constexpr int64_t kVisionCircle = 0;
constexpr int64_t kVisionRect = 1;
constexpr int64_t kVisionCone = 2;

double VisionFacing(QnObjectBase* self) {
  return Glob(V.spritesType).Eq(0) ? Num(self, V.angle) : Num(self, V.direction);
}

bool VisionEyeLineClear(QnObjectBase* self, double facing) {
  const double x = Num(self, V.x), y = Num(self, V.y);
  const double ox = x + Num(self, V.visionLosXOffset), oy = y + Num(self, V.visionLosYOffset);
  // The eye offset is turned into a distance and an angle so that it can rotate with the facing.
  // An offset of (10, 0) with a facing of 90 puts the eye 10 above the instance, since y grows
  // downward.
  const double d = PointDistance(x, y, ox, oy), a = PointDirection(x, y, ox, oy);
  const double ex = x + LengthdirX(d, a + facing), ey = y + LengthdirY(d, a + facing);
  return !Hit(Fn(self, F.collision_line,
                 {ex, ey, TargetX(self), TargetY(self), Get(self, V.visionObstacle), B(false), B(false)}));
}

// One ray of the cone: it sees the target when it touches the target and the first obstacle on it
// (if any) is not nearer than the target.
bool VisionRaySees(QnObjectBase* self, double x, double y, double lx, double ly) {
  // A ray that misses the target leaves before the list is created, so there is nothing to release
  // on this path.
  if (!Hit(Fn(self, F.collision_line, {x, y, lx, ly, Get(self, V.target), B(false), B(false)}))) return false;
  const GValue list = Fn(self, F.ds_list_create, {});
  const double n = FnNum(self, F.collision_line_list,
                         {x, y, lx, ly, Get(self, V.visionObstacle), B(false), B(false), list, B(false)});
  bool sees = true;
  if (n != 0) {
    const GValue first = Fn(self, F.ds_list_find_value, {list, 0});
    sees = !(FnNum(self, F.distance_to_object, {first}) < FnNum(self, F.distance_to_object, {Get(self, V.target)}));
  }
  // Lists made by ds_list_create are not collected automatically, so this must run whichever way
  // sees came out.
  Fn(self, F.ds_list_destroy, {list});
  return sees;
}

void VisionCheckConeCount(QnObjectBase* self, double lines) {
  // A half that equals its own rounding means an even count: 6 gives 3 and passes, 5 gives 2.5
  // against 3 and fails.
  if (lines >= 2 && GValue(lines / 2).Eq(std::round(lines / 2))) return;
  const GValue name = Fn(self, F.object_get_name, {Get(self, V.object_index)});
  const GValue text =
      Fn(self, F.string, {GValue::Text("Error:\nSet visionConeLines to an even number >= 2 in object {0}"), name});
  Fn(self, F.show_message, {text});
  Fn(self, F.game_end, {});
}

bool VisionCone(QnObjectBase* self, double facing) {
  const double lines = Num(self, V.visionConeLines);
  VisionCheckConeCount(self, lines);
  // visionConeAngle is the reach to each side of the facing, so the whole cone is twice that. An
  // angle of 45 with 6 lines gives a step of 15.
  const double step = Num(self, V.visionConeAngle) * 2 / lines;
  const double x = Num(self, V.x), y = Num(self, V.y), sight = Num(self, V.sight);
  double d = facing;
  double k = 1;
  // Rays alternate sides and widen, because each turn is one step longer than the last and flips
  // its sign. With a step of 15 and 6 lines the offsets are 0, 0, -15, 15, -30, 30, -45, 45. The
  // facing comes twice because the first turn is zero, which is why the loop runs lines + 2 times
  // to reach both edges.
  for (double i = 0; i <= lines + 1; ++i) {
    if (VisionRaySees(self, x, y, x + LengthdirX(sight, d), y + LengthdirY(sight, d))) return true;
    d += step * i * k;
    k = -k;
  }
  return false;
}

}  // namespace

ENEMY_SCRIPT(qorin_check_vision_los) {
  GameCodeFrame frame("vls_Script_qorin_check_vision_los");
  (void)other, (void)argc, (void)args;
  const GValue kind = Get(self, V.vision);
  const double facing = VisionFacing(self);
  const double x = Num(self, V.x), y = Num(self, V.y);
  if (kind.Eq(kVisionCircle)) {
    const bool inside = Hit(Fn(self, F.collision_circle, {x, y, Get(self, V.sight), Get(self, V.target), B(true), B(true)}));
    RValue_SetBool(result, inside && VisionEyeLineClear(self, facing));
  } else if (kind.Eq(kVisionRect)) {
    // The width counts to each side: 20 with a sight of 100 covers an area 100 long and 40 wide,
    // starting at the instance.
    const double w = Num(self, V.visionRectWidth);
    const bool inside = Enemy_Run(vls_Script_collision_rectangle_rotated, self, self,
                                  {x, y, 0, -w, Get(self, V.sight), w, facing, Get(self, V.target)})
                            .Truth();
    RValue_SetBool(result, inside && VisionEyeLineClear(self, facing));
  } else if (kind.Eq(kVisionCone)) {
    RValue_SetBool(result, VisionCone(self, facing));
  }
  return result;
}

ENEMY_SCRIPT(qorin_get_weapon_los) {
  GameCodeFrame frame("vls_Script_qorin_get_weapon_los");
  (void)other, (void)argc, (void)args;
  const GValue type = Glob(V.spritesType);
  double w = type.Eq(0) ? Num(self, V.angle) : Num(self, V.spriteDir) * 45;
  double wy = Num(self, V.weaponLosYOffset), ry = Num(self, V.weaponRotYOffset);
  if (!Get(self, V.weaponRotates).Truth()) {
    const double scale = Num(self, V.image_xscale);
    // A mirrored sprite is handled as a half turn. That turn would also flip y, so the y offsets
    // are negated beforehand: (10, 4) at scale -1 becomes (10, -4) and lands on (-10, 4).
    if (type.Eq(1) && scale < 0) {
      wy *= scale;
      ry *= scale;
      w = 180;
    }
  } else {
    w = Num(self, V.angle);
  }
  const double x = Num(self, V.x), y = Num(self, V.y);
  const double wx = x + Num(self, V.weaponLosXOffset);
  const double d1 = PointDistance(x, y, wx, y + wy), a1 = PointDirection(x, y, wx, y + wy);
  const double px = x + LengthdirX(d1, a1 + w), py = y + LengthdirY(d1, a1 + w);
  const double rx = px + Num(self, V.weaponRotXOffset);
  const double d2 = PointDistance(px, py, rx, py + ry), a2 = PointDirection(px, py, rx, py + ry);
  const double tx = TargetX(self), ty = TargetY(self);
  const double t = PointDirection(px, py, tx, ty);
  const double mx = px + LengthdirX(d2, a2 + w + t), my = py + LengthdirY(d2, a2 + w + t);
  // Distance and direction are taken again from the muzzle, because the earlier angle t was
  // measured from a different point.
  const double dist = PointDistance(mx, my, tx, ty), dir = PointDirection(mx, my, tx, ty);
  // Half the width lies on each side of the line, so a width of 12 spans -6 to 6.
  const double half = Num(self, V.weaponLosWidth) / 2;
  const bool clear = !Enemy_Run(vls_Script_collision_rectangle_rotated, self, self,
                                {mx, my, 0, -half, dist, half, dir, Get(self, V.visionObstacle)})
                          .Truth();
  GValue los;
  RValue* slot = nullptr;
  // Callers read this by position, so the order must stay: clear flag, muzzle x, muzzle y,
  // distance, direction.
  const GValue items[5] = {B(clear), mx, my, dist, dir};
  // Going down from index 4 gives the array its full length with the first write.
  for (int i = 4; i >= 0; --i) {
    slot = los.v.GetArrayForWrite(i);
    if (slot != nullptr) *slot = items[i].v;
  }
  RValue_Assign(result, &los.v);
  return result;
}

// scr_qorin_logic_draw: an enemy's legs, body and weapon (advancing the legs and weapon animations
// and turning the weapon), and the debug view of its routes, vision, range and line of fire.
#include <cmath>

#include "game/Enemy.h"

using namespace enemy_code;

namespace {

constexpr int64_t kDrawSentry = 4;
constexpr int64_t kDrawStateBehaviour = 1;
constexpr int64_t kDrawStateChase = 2;
constexpr int64_t kDrawStateAttack = 3;
// Colours keep red in the low byte, then green, then blue: 255 is red, 65280 green, and their sum
// 65535 yellow.
constexpr double kDrawYellow = 65535;
constexpr double kDrawWhite = 16777215;
constexpr double kDrawGreen = 65280;
constexpr double kDrawRed = 255;

// The tables have one row per state; column 0 holds the sprite, or -1 for none, and column 1 a
// factor for its animation speed.
GValue DrawTableSprite(QnObjectBase* self, LinkNameRecord& table, int32_t column) {
  return GameCode_Element(GameCode_Element(Get(self, table), Get(self, V.state).Int()), column);
}

// Frames to advance per draw: sprite speed 15, game speed 60 and factor 2 give 15 / 60 * 2 = 0.5.
double DrawFrameStep(QnObjectBase* self, const GValue& sprite, LinkNameRecord& table) {
  return FnNum(self, F.sprite_get_speed, {sprite}) / FnNum(self, F.game_get_speed, {0}) *
         DrawTableSprite(self, table, 1).Real();
}

// Turns the weapon, draws it, then advances its frame. With no weapon sprite for the state it
// returns early, so angle and frame stay as they were.
void DrawWeapon(QnObjectBase* self) {
  const GValue w = DrawTableSprite(self, V.weaponSprites, 0);
  if (w.Eq(-1)) return;
  const double wx = Num(self, V.x) + Num(self, V.weaponLosXOffset);
  const double wy = Num(self, V.y) + Num(self, V.weaponLosYOffset);
  if (!Get(self, V.state).Eq(kDrawStateAttack)) {
    // Outside the attack the weapon follows the body, whose direction index counts in steps of 45
    // degrees: 3 becomes 135.
    const double t = Num(self, V.spriteDir) * 45;
    const double dir = Num(self, V.weaponDir);
    // A weapon already on a multiple of 45 jumps straight to the new angle. One left at, say, 100
    // after aiming turns by rotSpd until it lands on such a multiple.
    if (GValue(dir / 45).Eq(std::round(dir / 45))) {
      Put(self, V.weaponDir, t);
    } else {
      Put(self, V.weaponDir, Enemy_Run(vls_Script_gradual_rotate, self, self, {dir, Get(self, V.rotSpd), t}));
    }
  } else {
    // Aims from the weapon's own offset position, not from the enemy's centre, so the drawn weapon
    // lines up with the target.
    const double t = PointDirection(wx, wy, TargetX(self), TargetY(self));
    Put(self, V.weaponDir, Enemy_Run(vls_Script_gradual_rotate, self, self, {Get(self, V.weaponDir), Get(self, V.rotSpd), t}));
  }
  // The absolute value keeps a mirrored body from mirroring the weapon as well; weaponDir alone
  // decides where it points.
  Fn(self, F.draw_sprite_ext, {w, Get(self, V.weaponInd), wx, wy, std::fabs(Num(self, V.image_xscale)),
                               Get(self, V.image_yscale), Get(self, V.weaponDir), Get(self, V.image_blend),
                               Get(self, V.image_alpha)});
  // While the attack delay runs, the weapon is held on frame 0; otherwise the animation goes on.
  if (Alarm(self, V.attackDelayAlarm) < 0) {
    Put(self, V.weaponInd, Num(self, V.weaponInd) + DrawFrameStep(self, w, V.weaponSprites));
  } else {
    Put(self, V.weaponInd, 0);
  }
}

}  // namespace

// Draws from the bottom up, legs, body, then weapon, so the call order decides what covers what.
// The animation also advances here, so drawing twice in a step would double its speed.
ENEMY_SCRIPT(qorin_draw_self) {
  GameCodeFrame frame("vls_Script_qorin_draw_self");
  (void)other, (void)argc, (void)args;
  // A sentry gets its separate legs sprite under any spritesType.
  if (Glob(V.spritesType).Eq(0) || Get(self, V.behaviour).Eq(kDrawSentry)) {
    const GValue legs = DrawTableSprite(self, V.legsSprites, 0);
    if (legs.Ne(-1)) {
      Fn(self, F.draw_sprite_ext, {legs, Get(self, V.legsInd), Get(self, V.x), Get(self, V.y), Get(self, V.image_xscale),
                                   Get(self, V.image_yscale), Get(self, V.legsDir), Get(self, V.image_blend),
                                   Get(self, V.image_alpha)});
      // The legs advance only when the position changed since the previous step, so a standing
      // enemy doesn't walk on the spot.
      if (!Get(self, V.x).Eq(Get(self, V.xprevious)) || !Get(self, V.y).Eq(Get(self, V.yprevious))) {
        Put(self, V.legsInd, Num(self, V.legsInd) + DrawFrameStep(self, legs, V.legsSprites));
      }
    }
  }
  Fn(self, F.draw_sprite_ext, {Get(self, V.sprite_index), Get(self, V.image_index), Get(self, V.x), Get(self, V.y),
                               Get(self, V.image_xscale), Get(self, V.image_yscale), Get(self, V.angle),
                               Get(self, V.image_blend), Get(self, V.image_alpha)});
  if (Get(self, V.weaponRotates).Truth()) DrawWeapon(self);
  return result;
}

namespace {

// The colour stays set for later drawing calls, and the debug script reads it back to learn the
// result of the vision test.
void DebugColour(QnObjectBase* self, double colour) { Fn(self, F.draw_set_colour, {colour}); }

// The cone's rays, every pass drawn; true when any ray saw the target.
bool DebugCone(QnObjectBase* self, double facing) {
  const double lines = Num(self, V.visionConeLines);
  // visionConeAngle is half the opening: 40 with 8 lines gives 80 / 8 = 10 degrees between rays.
  const double step = Num(self, V.visionConeAngle) * 2 / lines;
  const double x = Num(self, V.x), y = Num(self, V.y), sight = Num(self, V.sight);
  bool seen = false;
  double d = facing, k = 1;
  // Rays swing from side to side and outwards. With a step of 10 the offsets are 0, 0, -10, 10,
  // -20, 20 and so on. The first two coincide, which is why 8 lines need passes 0 to 9 to reach 40
  // on both sides.
  for (double i = 0; i <= lines + 1; ++i) {
    // Set again for each ray, or the green of an earlier hit would carry over.
    DebugColour(self, kDrawRed);
    const double lx = x + LengthdirX(sight, d), ly = y + LengthdirY(sight, d);
    if (Hit(Fn(self, F.collision_line, {x, y, lx, ly, Get(self, V.target), B(false), B(false)}))) {
      const GValue list = Fn(self, F.ds_list_create, {});
      const double n = FnNum(self, F.collision_line_list,
                             {x, y, lx, ly, Get(self, V.visionObstacle), B(false), B(false), list, B(false)});
      // The empty case is tested first, so entry 0 is read only from a list that has one.
      if (n == 0 || !(FnNum(self, F.distance_to_object, {Fn(self, F.ds_list_find_value, {list, 0})}) <
                      FnNum(self, F.distance_to_object, {Get(self, V.target)}))) {
        DebugColour(self, kDrawGreen);
        seen = true;
      }
      // Lists are not freed on their own, so each one made for a ray must be destroyed in the same
      // pass.
      Fn(self, F.ds_list_destroy, {list});
    }
    Fn(self, F.draw_line, {x, y, lx, ly});
    d += step * i * k;
    k = -k;
  }
  return seen;
}

}  // namespace

ENEMY_SCRIPT(qorin_draw_debug) {
  GameCodeFrame frame("vls_Script_qorin_draw_debug");
  (void)other, (void)argc, (void)args;
  const double x = Num(self, V.x), y = Num(self, V.y);
  if (!Get(self, V.behaviour).Eq(kDrawSentry)) {
    DebugColour(self, kDrawYellow);
    const GValue state = Get(self, V.state);
    if (state.Eq(kDrawStateBehaviour)) Fn(self, F.draw_path, {Get(self, V.behaviourPath), x, y, B(false)});
    if (state.Eq(kDrawStateChase)) Fn(self, F.draw_path, {Get(self, V.chasePath), x, y, B(false)});
  }
  DebugColour(self, kDrawWhite);
  // Shows the steps left before the target is forgotten; the chase sets this alarm to -1 while the
  // target is in sight.
  Fn(self, F.draw_text, {x, y, GValue(Alarm(self, V.forgetTargAlarm))});
  // The vision shape follows the drawn angle when spritesType is 0, and the walking direction
  // otherwise.
  const double facing = Glob(V.spritesType).Eq(0) ? Num(self, V.angle) : Num(self, V.direction);
  bool seen = false;
  const GValue vision = Get(self, V.vision);
  const GValue target = Get(self, V.target);
  if (vision.Eq(0)) {
    DebugColour(self, Hit(Fn(self, F.collision_circle, {x, y, Get(self, V.sight), target, B(false), B(false)})) ? kDrawGreen : kDrawRed);
    Fn(self, F.draw_circle, {x, y, Get(self, V.sight), B(false)});
  } else if (vision.Eq(1)) {
    const double w = Num(self, V.visionRectWidth);
    // The strip runs from the enemy out to sight and reaches visionRectWidth to each side, so 20
    // makes it 40 across.
    const bool in = Enemy_Run(vls_Script_collision_rectangle_rotated, self, self,
                              {x, y, 0, -w, Get(self, V.sight), w, facing, target}).Truth();
    DebugColour(self, in ? kDrawGreen : kDrawRed);
    Enemy_Run(vls_Script_draw_rectangle_rotated, self, self, {x, y, 0, -w, Get(self, V.sight), w, facing, B(false)});
  } else if (vision.Eq(2)) {
    seen = DebugCone(self, facing);
  }
  // For circle and strip, green still being set means the target is inside. The cone needs its own
  // flag, because its last ray may have left red behind.
  if (FnNum(self, F.draw_get_color, {}) == kDrawGreen || seen) {
    const double dir = Num(self, V.direction);
    const double ox = x + Num(self, V.visionLosXOffset), oy = y + Num(self, V.visionLosYOffset);
    // Turns the eye offset with the enemy by adding direction to its angle: offset (10, 0) at
    // direction 90 ends up 10 pixels above the centre, as y grows downwards.
    const double d = PointDistance(x, y, ox, oy), a = PointDirection(x, y, ox, oy);
    const double ex = x + LengthdirX(d, a + dir), ey = y + LengthdirY(d, a + dir);
    const double tx = TargetX(self), ty = TargetY(self);
    const bool blocked = Hit(Fn(self, F.collision_line, {ex, ey, tx, ty, Get(self, V.visionObstacle), B(false), B(false)}));
    DebugColour(self, blocked ? kDrawRed : kDrawGreen);
    Fn(self, F.draw_line, {ex, ey, tx, ty});
  }
  DebugColour(self, Hit(Fn(self, F.collision_circle, {x, y, Get(self, V.range), target, B(false), B(false)})) ? kDrawGreen : kDrawRed);
  Fn(self, F.draw_circle, {x, y, Get(self, V.range), B(false)});
  if (SeesTarget(self)) {
    const GValue w = Enemy_Run(vls_Script_qorin_get_weapon_los, self, self, {});
    DebugColour(self, GameCode_Element(w, 0).Truth() ? kDrawGreen : kDrawRed);
    // The strip is laid out around its centre line, so a width of 24 reaches 12 to each side.
    // Entry 0 of the script's result picks the colour; entries 1 to 4 give origin, length and
    // direction.
    const double half = Num(self, V.weaponLosWidth) / 2;
    Enemy_Run(vls_Script_draw_rectangle_rotated, self, self,
              {GameCode_Element(w, 1), GameCode_Element(w, 2), 0, -half, GameCode_Element(w, 3), half,
               GameCode_Element(w, 4), B(false)});
  }
  return result;
}

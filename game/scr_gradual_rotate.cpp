// scr_gradual_rotate: turns an angle toward a target angle by at most a step along the shorter arc
// (clockwise when both ways are equal); the enemies turn their bodies, legs and weapons with it.
#include "game/Enemy.h"

namespace {

double GradualRotate(double angle, double step, double target) {
  double up = target - angle;  // counter-clockwise distance
  if (up < 0) up += 360;
  double down = angle + (360 - target);  // clockwise distance
  if (down > 360) down -= 360;
  if (up < down) {
    if (up < step) return target;
    const double turned = angle + step;
    return turned > 360 ? turned - 360 : turned;
  }
  if (down < step) return target;
  const double turned = angle - step;
  return turned < 0 ? turned + 360 : turned;
}

}  // namespace

ENEMY_SCRIPT(gradual_rotate) {
  GameCodeFrame frame("vls_Script_gradual_rotate");
  (void)self, (void)other;
  const double turned = GradualRotate(GameCode_Arg(argc, args, 0).Real(), GameCode_Arg(argc, args, 1).Real(),
                                      GameCode_Arg(argc, args, 2).Real());
  RValue_SetReal(result, turned);
  return result;
}

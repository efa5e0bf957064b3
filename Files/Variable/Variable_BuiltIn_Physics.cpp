// Variable_BuiltIn_Physics: the phy_* instance variables, which read and drive the rigid body of
// an instance whose object uses physics, translating room units to the physics world's.
//
// LEAST FORM while no room has a physics world: no instance has a body, so every read gives
// undefined and every write reports the room message (or, with no current room, succeeds without
// effect), exactly as in a room without a world. The body reads and writes join here with the
// physics world.
// Threads: main thread only.
#include "Files/Code/Code_Error.h"
#include "Files/Room/Room.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_Access.h"

namespace {

using builtin_vars::AsInstance;

constexpr const char* kNoWorldMessage = "Can not set any physics properties as physics has not been in this room.";

// Every read: the instance has no physics object (and the room no world) yet.
bool Phy_Read(QnObjectBase* self, int32_t, RValue* out) {
  if (AsInstance(self) == nullptr) return false;
  RValue_InitUndefined(out);
  return true;
}

bool Phy_Write(QnObjectBase* self, int32_t, RValue* value) {
  if (AsInstance(self) == nullptr) return false;
  (void)builtin_vars::RealOf(value);
  if (CurrentRoom == nullptr) return true;
  // SEAM (physics): a room with a world goes on to the object message, then to the body.
  Error_Show("%s", kNoWorldMessage);
  return false;
}

}  // namespace

void Variable_BuiltIn_RegisterPhysics() {
  static constexpr const char* kWritable[] = {
      "phy_rotation",       "phy_position_x",     "phy_position_y",      "phy_angular_velocity",
      "phy_linear_velocity_x", "phy_linear_velocity_y", "phy_speed_x",    "phy_speed_y",
      "phy_angular_damping", "phy_linear_damping", "phy_bullet",          "phy_fixed_rotation",
      "phy_active"};
  static constexpr const char* kReadOnly[] = {
      "phy_mass",          "phy_inertia",        "phy_com_x",             "phy_com_y",
      "phy_speed",         "phy_dynamic",        "phy_kinematic",         "phy_sleeping",
      "phy_position_xprevious", "phy_position_yprevious", "phy_collision_points", "phy_collision_x",
      "phy_collision_y",   "phy_col_normal_x",   "phy_col_normal_y"};
  for (const char* name : kWritable) Variable_BuiltIn_Add(name, Phy_Read, Phy_Write);
  for (const char* name : kReadOnly) Variable_BuiltIn_Add(name, Phy_Read, nullptr);
}

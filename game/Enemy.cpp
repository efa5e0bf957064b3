// Enemy: the name records, the script-row table and the shared helpers of the enemy scripts.
#include "game/Enemy.h"

#include <cmath>

#include "Files/Code/Code_Args.h"
#include "Files/Function/Function_Math.h"

// Gives the enemy scripts their shared data and helpers. Two global structs hold one record per
// name, and the scripts and the link record's lists reach the same records, so whatever is stored
// in one is seen by both. A constant table pairs compiled functions with row names, and a fill
// step copies it into the game's script table. The helpers read and write instance variables
// through those records, or run another compiled script directly with its arguments packed as
// pointers.
EnemyVariableNames g_EnemyVars;
EnemyFunctionNames g_EnemyFns;

namespace {

// The records in declaration order, for the link record's lists (built once, null-terminated).
struct EnemyNameLists {
  // The division counts the records only while the struct holds nothing but LinkNameRecord
  // members; the extra slot is for the closing null.
  LinkNameRecord* variables[sizeof(EnemyVariableNames) / sizeof(LinkNameRecord) + 1];
  LinkNameRecord* functions[sizeof(EnemyFunctionNames) / sizeof(LinkNameRecord) + 1];
  bool made = false;
};
EnemyNameLists g_EnemyNameLists;

// Expands the same name macros that declare the records, so a name added to a macro reaches its
// list with no change here. The made flag is a plain bool without a lock, so first use must stay
// on one thread.
void Enemy_MakeNameLists() {
  if (g_EnemyNameLists.made) return;
  int32_t n = 0;
#define ENEMY_LIST_VARIABLE(name) g_EnemyNameLists.variables[n++] = &g_EnemyVars.name;
  ENEMY_VARIABLE_NAMES(ENEMY_LIST_VARIABLE)
#undef ENEMY_LIST_VARIABLE
  g_EnemyNameLists.variables[n] = nullptr;
  // The counter starts again because the two lists are separate arrays.
  n = 0;
#define ENEMY_LIST_FUNCTION(name) g_EnemyNameLists.functions[n++] = &g_EnemyFns.name;
  ENEMY_FUNCTION_NAMES(ENEMY_LIST_FUNCTION)
#undef ENEMY_LIST_FUNCTION
  g_EnemyNameLists.functions[n] = nullptr;
  g_EnemyNameLists.made = true;
}

#define ENEMY_ROW(fn) {#fn, reinterpret_cast<void*>(&fn), -1}
// Order matters: rows marked -1 get consecutive script rows in table order, so inserting or moving
// one shifts those after it. The three rows with constants keep their places wherever they stand
// here.
const EnemyScriptRow kEnemyScriptRows[] = {
    {"vls_Script_scr_qorin_attacks_gml_Struct", reinterpret_cast<void*>(&vls_Script_scr_qorin_attacks_gml_Struct),
     kEnemyRowBulletConstructor},
    {"vls_Script_shoot_target", reinterpret_cast<void*>(&vls_Script_shoot_target), kEnemyRowShootTarget},
    {"vls_Script_melee_target", reinterpret_cast<void*>(&vls_Script_melee_target), kEnemyRowMeleeTarget},
    ENEMY_ROW(vls_GlobalScript_scr_qorin_init),
    ENEMY_ROW(vls_GlobalScript_scr_qorin_logic),
    ENEMY_ROW(vls_GlobalScript_scr_qorin_attacks),
    ENEMY_ROW(vls_GlobalScript_scr_gradual_rotate),
    ENEMY_ROW(vls_Script_qorin_init_state_sprites),
    ENEMY_ROW(vls_Script_qorin_init_legs_sprites),
    ENEMY_ROW(vls_Script_qorin_init_weapon_sprites),
    ENEMY_ROW(vls_Script_qorin_init_roam),
    ENEMY_ROW(vls_Script_qorin_init_patrol),
    ENEMY_ROW(vls_Script_qorin_init_sprite),
    ENEMY_ROW(vls_Script_qorin_init_stats),
    ENEMY_ROW(vls_Script_qorin_init_vision),
    ENEMY_ROW(vls_Script_qorin_get_sprite_dir),
    ENEMY_ROW(vls_Script_qorin_set_sprite),
    ENEMY_ROW(vls_Script_qorin_set_state),
    ENEMY_ROW(vls_Script_qorin_step_logic),
    ENEMY_ROW(vls_Script_qorin_draw_self),
    ENEMY_ROW(vls_Script_qorin_check_vision_los),
    ENEMY_ROW(vls_Script_qorin_alarm_forget_target),
    ENEMY_ROW(vls_Script_qorin_alarm_unstick),
    ENEMY_ROW(vls_Script_qorin_alarm_attack_delay_finished),
    ENEMY_ROW(vls_Script_qorin_alarm_finish_hurt),
    ENEMY_ROW(vls_Script_qorin_clean_up),
    ENEMY_ROW(vls_Script_qorin_prune_path),
    ENEMY_ROW(vls_Script_qorin_roam_new_path),
    ENEMY_ROW(vls_Script_qorin_draw_debug),
    ENEMY_ROW(vls_Script_qorin_get_weapon_los),
    ENEMY_ROW(vls_Script_collision_rectangle_rotated),
    ENEMY_ROW(vls_Script_draw_rectangle_rotated),
    ENEMY_ROW(vls_Script_gradual_rotate),
#define ENEMY_EVENT_ROW(name) {"vls_Object_" #name, reinterpret_cast<void*>(&vls_Object_##name), -1},
    ENEMY_EVENT_LIST(ENEMY_EVENT_ROW)
#undef ENEMY_EVENT_ROW
};
#undef ENEMY_ROW

}  // namespace

LinkNameRecord** Enemy_VariableRecords() {
  Enemy_MakeNameLists();
  return g_EnemyNameLists.variables;
}

LinkNameRecord** Enemy_FunctionRecords() {
  Enemy_MakeNameLists();
  return g_EnemyNameLists.functions;
}

const EnemyScriptRow* Enemy_ScriptRows(int32_t* count) {
  *count = static_cast<int32_t>(sizeof kEnemyScriptRows / sizeof kEnemyScriptRows[0]);
  return kEnemyScriptRows;
}

// Works in two passes, so that a refusal comes before the first write. With the 96 rows here, 3
// fixed at 16 to 18 and 93 free, firstFreeRow 19 fills rows 19 to 111, needs rowCount of at least
// 112 and answers 112. Any firstFreeRow from 0 to 18 is refused.
int32_t Enemy_FillLinkRows(LinkScriptRow* rows, int32_t rowCount, int32_t firstFreeRow) {
  int32_t count = 0;
  const EnemyScriptRow* table = Enemy_ScriptRows(&count);
  int32_t free = 0;
  for (int32_t i = 0; i < count; ++i) {
    // The clash test spans the whole table count, not just the free rows, so it is slightly
    // stricter than the space really used.
    if (table[i].fixedRow < 0) {
      ++free;
    } else if (table[i].fixedRow >= rowCount || (table[i].fixedRow >= firstFreeRow && table[i].fixedRow < firstFreeRow + count)) {
      return -1;
    }
  }
  // The sum is made in 64 bits so that a huge firstFreeRow cannot wrap round and pass the test.
  if (firstFreeRow < 0 || int64_t{firstFreeRow} + free > rowCount) return -1;
  int32_t next = firstFreeRow;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t row = table[i].fixedRow >= 0 ? table[i].fixedRow : next++;
    rows[row] = LinkScriptRow{table[i].name, table[i].function, nullptr};
  }
  return next;
}

// The pointers refer to the list's own elements, so they hold only for the length of the call.
// Arguments beyond the sixteenth are dropped. The script's returned pointer is ignored; the answer
// is read from result.
GValue Enemy_Run(EnemyScriptFn fn, QnObjectBase* self, QnObjectBase* other, std::initializer_list<GValue> args) {
  constexpr int kMaxArgs = 16;
  RValue* pointers[kMaxArgs];
  int n = 0;
  for (const GValue& a : args) {
    if (n == kMaxArgs) break;
    pointers[n++] = const_cast<RValue*>(&a.v);
  }
  RValue result;
  // Set before the call, so a script that writes no result still leaves a defined value to take.
  RValue_InitUndefined(&result);
  result.flags = 0;
  fn(self, other, &result, n, pointers);
  return GValue::Take(&result);
}

namespace enemy_code {

// References are compared by index and other values as numbers. Only -4 counts as no one, so a
// plain 0 is a hit.
bool Hit(const GValue& result) {
  if (result.Kind() == VALUE_REF) return RefValue_IndexOf(result.v.v64) != -4;
  if (result.Kind() == VALUE_UNDEFINED || result.Kind() == VALUE_UNSET) return false;
  return result.Ne(-4.0);
}

double TargetX(QnObjectBase* s) { return GameCode_GetOn(Get(s, g_EnemyVars.target), g_EnemyVars.x, s).Real(); }
double TargetY(QnObjectBase* s) { return GameCode_GetOn(Get(s, g_EnemyVars.target), g_EnemyVars.y, s).Real(); }

double LengthdirX(double len, double dir) {
  return FastMath_lengthdir_x(static_cast<float>(len), static_cast<float>(dir));
}
double LengthdirY(double len, double dir) {
  return FastMath_lengthdir_y(static_cast<float>(len), static_cast<float>(dir));
}
double PointDirection(double x1, double y1, double x2, double y2) {
  return FastMath_point_direction(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                                  static_cast<float>(y2));
}
// Coordinates are narrowed to float before subtracting, so the distance keeps single precision:
// (0, 0) to (3, 4) gives 5.
double PointDistance(double x1, double y1, double x2, double y2) {
  const float dx = static_cast<float>(x2) - static_cast<float>(x1);
  const float dy = static_cast<float>(y2) - static_cast<float>(y1);
  return std::sqrt(dx * dx + dy * dy);
}
// Answers the signed turn from b to a, from -180 up to but not including 180. Adding 540 keeps the
// outer remainder from going negative: for 10 and 350, -340 becomes 200, then 20. Exactly opposite
// angles give -180.
double AngleDifference(double a, double b) {
  const float fa = static_cast<float>(a), fb = static_cast<float>(b);
  return std::fmod(std::fmod(fa - fb, 360.0f) + 540.0f, 360.0f) - 180.0f;
}

// A sprite speed of 15, a game speed of 60 and an image_speed of 1 give 0.25.
double AnimStep(QnObjectBase* s) {
  const double spriteSpeed = FnNum(s, g_EnemyFns.sprite_get_speed, {Get(s, g_EnemyVars.sprite_index)});
  const double gameSpeed = FnNum(s, g_EnemyFns.game_get_speed, {0});
  return (spriteSpeed / gameSpeed) * Num(s, g_EnemyVars.image_speed);
}

}  // namespace enemy_code

namespace enemy_code {

// The variable holds the alarm's number, not its remaining time; a fraction is cut off.
double Alarm(QnObjectBase* s, LinkNameRecord& alarmNumber) {
  return GameCode_GetIndexed(s, V.alarm, static_cast<int32_t>(Num(s, alarmNumber))).Real();
}

void SetAlarm(QnObjectBase* s, LinkNameRecord& alarmNumber, const GValue& steps) {
  GameCode_SetIndexed(s, V.alarm, static_cast<int32_t>(Num(s, alarmNumber)), steps);
}

double PathX(QnObjectBase* s, const GValue& path, const GValue& i) { return FnNum(s, F.path_get_point_x, {path, i}); }
double PathY(QnObjectBase* s, const GValue& path, const GValue& i) { return FnNum(s, F.path_get_point_y, {path, i}); }
double PathCount(QnObjectBase* s, const GValue& path) { return FnNum(s, F.path_get_number, {path}); }

GValue StateImageSpeed(QnObjectBase* s) {
  const GValue row = GameCode_Element(Get(s, V.sprites), Get(s, V.state).Int());
  return GameCode_Element(row, 8);
}

// The same origin offset is the margin on both sides: with offset 16 in a room 640 wide, x stays
// within 16 to 624, so 630 becomes 624. Both coordinates are written back even when unchanged.
void ClampToRoom(QnObjectBase* s) {
  const double xo = Num(s, V.sprite_xoffset), yo = Num(s, V.sprite_yoffset);
  const double x = Num(s, V.x);
  const double hiX = Num(s, V.room_width) - xo;
  Put(s, V.x, x < xo ? xo : (x > hiX ? hiX : x));
  const double y = Num(s, V.y);
  const double hiY = Num(s, V.room_height) - yo;
  Put(s, V.y, y < yo ? yo : (y > hiY ? hiY : y));
}

bool SeesTarget(QnObjectBase* s) { return Enemy_Run(vls_Script_qorin_check_vision_los, s, s, {}).Truth(); }
void SetState(QnObjectBase* s, int64_t state) { Enemy_Run(vls_Script_qorin_set_state, s, s, {I(state)}); }
// Passes the state on as the value it already is, where SetState first wraps an integer.
void SetStateValue(QnObjectBase* s, const GValue& state) { Enemy_Run(vls_Script_qorin_set_state, s, s, {state}); }

}  // namespace enemy_code

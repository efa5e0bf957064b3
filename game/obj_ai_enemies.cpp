// obj_ai_enemies: the events of the seven enemy objects (obj_ai_ghoul, obj_ai_guard,
// obj_ai_roam_four_dir, obj_ai_roam, obj_ai_search_destroy, obj_ai_sentry, obj_ai_skeleton). They
// differ only in their Create settings, their attack script and a few marks, so one table row per
// kind drives the shared event bodies; each object's events are thin compiled entries over them.
#include "Files/Code/Code_Args.h"
#include "game/Enemy.h"

using namespace enemy_code;

namespace {

// A sprite named by the game data's index, or by its asset name where the kind names it.
struct KindSprite {
  int32_t index;
  const char* name;
};
// Both fields say "none". KindSpriteValue turns this into -1, and KindCreate looks for it to tell
// one-sprite rows from four-way rows.
constexpr KindSprite kNoSprite{-1, nullptr};

struct KindStateSprites {
  KindSprite dirs[4];  // right, up, left, down; only right where the kind has one turned sprite
  double speed;
};

// The rows of kKinds fill this by position, so a field added or moved here must be added or moved
// in each row too. Neighbouring numbers convert silently, and a slip would only show in play.
struct EnemyKind {
  const char* objectName;
  KindSprite mask;
  double rotSpd;
  double actionInd;
  // The index is the state number that KindCreate registers the row under. Row 0 is the starting
  // state, and row 5 is the one in which KindDraw shows no alert marks.
  KindStateSprites states[6];
  KindSprite legs;  // kNoSprite: no legs table
  int64_t behaviour;
  // The three kinds with meleeAttack false have an attackDelay of -1; the melee kinds have 30 or
  // 60.
  double spd, maxHp, dmg, attackDelay, projSpeed;
  double sight, range;
  int64_t vision;
  double coneAngle, coneLines, weaponLosX, weaponLosY, weaponLosWidth, weaponRotX, weaponRotY;
  bool meleeAttack;
  // Needs hasAlert1 and hasAlert2 as well: KindAlarm0 reads the alarm slot that the one stores and
  // the duration that the other stores.
  bool secondAlert;  // Alarm 0 starts the second alert mark
  // Needs hasAlert1, which stores both the alarm slot and the duration that KindStep reads.
  bool firstAlert;   // the Step starts the first alert mark
  double stunMax;    // 0: no stun meter; else its limit (Alarm 3 resets the stun, Alarm 4 ends the tint)
  bool hasAlert1;
  bool hasAlert2;
};

constexpr double kKindRectWidth = 96;
constexpr double kKindRememberTime = 600;
// Slots 10 and 11 serve as plain timers: the event macros below define no event for them, and
// KindDraw shows a mark while its slot is above 0.
constexpr double kKindAlert1Alarm = 10;
constexpr double kKindAlert2Alarm = 11;
constexpr double kKindAlertTime = 60;
// Must stay the slot of the Alarm 4 event in ENEMY_TINTED_EVENTS, which takes the tint off again.
constexpr double kKindRedFlashAlarm = 4;
constexpr double kKindRedFlashTime = 12;
constexpr int32_t kKindDeathSprite = 11;
constexpr int32_t kKindVisionObstacle = 19;
constexpr int32_t kKindMoveObstacle = 18;

constexpr KindSprite S(int32_t i) { return KindSprite{i, nullptr}; }
constexpr KindSprite N(const char* n) { return KindSprite{-1, n}; }
// Leaves up, left and down as kNoSprite, which is how KindCreate recognises a kind that has one
// sprite for all directions.
constexpr KindStateSprites One(KindSprite s, double speed) { return {{s, kNoSprite, kNoSprite, kNoSprite}, speed}; }

constexpr KindStateSprites kSlimeWalk0{{N("spr_slime_right"), N("spr_slime_up"), N("spr_slime_left"), N("spr_slime_down")}, 0};
constexpr KindStateSprites kSlimeWalk{{N("spr_slime_right"), N("spr_slime_up"), N("spr_slime_left"), N("spr_slime_down")}, 0.2};
constexpr KindStateSprites kZombAttack{
    {N("spr_zomb_right_attack"), N("spr_zomb_up_attack"), N("spr_zomb_left_attack"), N("spr_zomb_down_attack")}, 0.3};
// Repeats one sprite in all four places on purpose: with One, this four-way kind would get -1 for
// up, left and down in its last state.
constexpr KindStateSprites kFourDead{{S(kKindDeathSprite), S(kKindDeathSprite), S(kKindDeathSprite), S(kKindDeathSprite)}, 0.8};

// The order must match the rows of kKinds, since these values index the table. KindDraw also tests
// some of them directly. A new kind goes before kKindCount, which sizes the array.
enum KindIndex { kGhoul, kGuard, kRoamFourDir, kRoam, kSearchDestroy, kSentry, kSkeleton, kKindCount };

// After the state rows and the legs, a row reads in field order. For the ghoul: behaviour 2, spd
// 1.5, maxHp 2, dmg 1, attackDelay 30, projSpeed 6, sight 196, range 28, vision 1, then the cone
// and weapon numbers, the three event flags, stunMax 100 and the two alert flags.
const EnemyKind kKinds[kKindCount] = {
    {"obj_ai_ghoul", S(17), 6, 2,
     {One(S(18), 0), One(S(18), 0.4), One(S(18), 0.4), One(S(14), 0.5), One(S(16), 0), One(S(15), 0.5)}, kNoSprite,
     2, 1.5, 2, 1, 30, 6, 196, 28, 1, 35, 10, 0, 0, 2, -1, -1, true, true, true, 100, true, true},
    {"obj_ai_guard", S(22), 6, 2,
     {One(S(23), 0), One(S(23), 0.25), One(S(23), 0.25), One(S(19), 0.25), One(S(21), 0.2), One(S(20), 0.3)},
     kNoSprite, 1, 1, 5, 1.5, 30, -1, 196, 36, 2, 35, 10, 0, 0, 3, -1, -1, true, true, true, 300, true, true},
    {"obj_ai_roam_four_dir", N("spr_slime_right"), 6, 5,
     {kSlimeWalk0, kSlimeWalk, kSlimeWalk, kZombAttack, kSlimeWalk, kFourDead}, kNoSprite, 0, 1, 3, 1, 60, 6, 196, 24,
     2, 60, 12, 16, 0, 3, 0, 0, true, true, true, 0, true, true},
    {"obj_ai_roam", N("spr_enemy_mask"), 4, 1,
     {One(N("spr_roam_walk"), 0), One(N("spr_roam_walk"), 0), One(N("spr_roam_walk"), 0),
      One(N("spr_ai_roam_shoot"), 0.1), One(N("spr_roam_walk"), 0), One(S(kKindDeathSprite), 0.8)},
     N("spr_enemies_legs"), 0, 1, 3, 1, -1, 6, 196, 128, 1, 35, 10, 25, 5, 3, -1, -1, false, true, true, 0, true,
     true},
    {"obj_ai_search_destroy", N("spr_enemy_mask"), 4, 1,
     {One(N("spr_search_walk"), 0), One(N("spr_search_walk"), 0), One(N("spr_search_walk"), 0),
      One(N("spr_ai_search_shoot"), 0.1), One(N("spr_search_walk"), 0), One(S(kKindDeathSprite), 0.8)},
     N("spr_enemies_legs"), 3, 1, 3, 1, -1, 6, 196, 128, 2, 35, 10, 25, 5, 3, -1, -1, false, false, true, 0, true,
     false},
    {"obj_ai_sentry", N("spr_sentry_base"), 4, 1,
     {One(N("spr_sentry"), 0), One(N("spr_sentry"), 0), One(N("spr_sentry"), 0), One(N("spr_sentry_attack"), 0.1),
      One(N("spr_sentry"), 0), One(S(kKindDeathSprite), 0.8)},
     N("spr_sentry_base"), 4, 0, 3, 1, -1, 6, 480, 480, 2, 35, 16, 32, 0, 3, -1, -1, false, false, false, 0, false,
     false},
    {"obj_ai_skeleton", S(44), 6, 3,
     {One(S(45), 0), One(S(45), 0.18), One(S(45), 0.18), One(S(41), 0.2), One(S(43), 0.2), One(S(42), 0.3)},
     kNoSprite, 0, 1, 3, 1, 30, 6, 196, 36, 1, 35, 10, 0, 0, 2, 0, 0, true, true, true, 100, true, true},
};

// Names are looked up here, at run time, because the table is filled before the runtime can answer
// for its assets. A name wins over an index, and index 0 is a valid sprite, so only a negative one
// means none.
GValue KindSpriteValue(QnObjectBase* self, const KindSprite& s) {
  if (s.name != nullptr) return Fn(self, F.asset_get_index, {GValue::Text(s.name)});
  if (s.index < 0) return GValue(-1);
  return GValue::Ref(kRefTypeSprite, s.index);
}

GValue KindObject(int32_t index) { return GValue::Ref(kRefTypeObject, index); }

void KindCreate(QnObjectBase* self, const EnemyKind& k) {
  Enemy_Run(vls_Script_qorin_init_sprite, self, self,
            {KindSpriteValue(self, k.mask), I(0), k.rotSpd, k.actionInd, B(false), B(false)});
  for (int64_t s = 0; s < 6; ++s) {
    const KindStateSprites& row = k.states[s];
    const GValue right = KindSpriteValue(self, row.dirs[0]);
    // Only the up slot is tested, so a row that fills it must fill left and down as well. Both
    // tests are needed: a sprite made by N has index -1 and would look absent by index alone.
    const bool fourWay = row.dirs[1].name != nullptr || row.dirs[1].index >= 0;
    const GValue up = fourWay ? KindSpriteValue(self, row.dirs[1]) : GValue(-1);
    const GValue left = fourWay ? KindSpriteValue(self, row.dirs[2]) : GValue(-1);
    const GValue down = fourWay ? KindSpriteValue(self, row.dirs[3]) : GValue(-1);
    // For the ghoul's state 3 this passes 3, 0.5, sprite 14 and then -1 in each remaining place,
    // because its row has no other directions.
    Enemy_Run(vls_Script_qorin_init_state_sprites, self, self, {I(s), row.speed, right, -1, up, -1, left, -1, down, -1});
  }
  // Tests the name alone, so a legs sprite has to be given with N, not S.
  if (k.legs.name != nullptr) {
    const GValue legs = KindSpriteValue(self, k.legs);
    // Six pairs of sprite and number, as many as there are states. The kind's one legs sprite
    // fills the first five, and the last pair has -1 for no sprite.
    Enemy_Run(vls_Script_qorin_init_legs_sprites, self, self,
              {legs, 0, legs, 0.2, legs, 0.2, legs, 0, legs, 0.2, -1, 0});
  }
  Enemy_Run(vls_Script_qorin_init_stats, self, self,
            {I(k.behaviour), k.spd, KindObject(kKindVisionObstacle), KindObject(kKindMoveObstacle),
             KindObject(kEnemyObjectPlayer), k.maxHp, k.dmg, k.attackDelay, k.projSpeed});
  Enemy_Run(vls_Script_qorin_init_vision, self, self,
            {k.sight, k.range, I(k.vision), kKindRectWidth, k.coneAngle, k.coneLines, 0, 0, kKindRememberTime,
             k.weaponLosX, k.weaponLosY, k.weaponLosWidth, k.weaponRotX, k.weaponRotY});
  // Comes after the set-up scripts, so the first state is entered with the sprites, stats and
  // vision already registered.
  SetState(self, 0);
  if (k.hasAlert1) Put(self, V.alert1ExampleAlarm, kKindAlert1Alarm);
  if (k.hasAlert2) Put(self, V.alert2ExampleAlarm, kKindAlert2Alarm);
  // Both marks share this duration but it is stored under hasAlert1 only, so a kind with the
  // second mark must have the first too.
  if (k.hasAlert1) Put(self, V.alertExampleTime, kKindAlertTime);
  // Kinds without a meter never get these variables here. Code that reads them must make the same
  // stunMax test first, as KindAlarm3 and KindDraw do.
  if (k.stunMax > 0) {
    Put(self, V.stunAmt, 0);
    Put(self, V.stunMax, k.stunMax);
    Put(self, V.redFlashAlarm, kKindRedFlashAlarm);
    Put(self, V.redFlashTime, kKindRedFlashTime);
  }
}

void KindAlarm0(QnObjectBase* self, const EnemyKind& k) {
  Enemy_Run(vls_Script_qorin_alarm_forget_target, self, self, {});
  // Starts the second mark for 60 steps whenever the alarm fires, whatever the script above did.
  if (k.secondAlert) SetAlarm(self, V.alert2ExampleAlarm, Get(self, V.alertExampleTime));
}

void KindAlarm3(QnObjectBase* self, const EnemyKind& k) {
  Enemy_Run(vls_Script_qorin_alarm_finish_hurt, self, self, {});
  // The meter empties in one go when the hurt ends; a part-filled stun does not carry over to the
  // next one.
  if (k.stunMax > 0) Put(self, V.stunAmt, 0);
}

void KindStep(QnObjectBase* self, const EnemyKind& k) {
  // Taken before the step script runs, since that may change the state. The comparison below then
  // sees the change from 1 to 2 only in the step where it happens. Testing for state 2 alone would
  // restart the mark on every step and keep it on screen.
  const GValue before = Get(self, V.state);
  const int32_t row = k.meleeAttack ? kEnemyRowMeleeTarget : kEnemyRowShootTarget;
  // The attack script is handed over as a script reference, numbered 100000 plus its row, for the
  // shared step logic to use.
  Enemy_Run(vls_Script_qorin_step_logic, self, self, {GValue::Ref(kRefTypeScript, 100000 + row)});
  if (k.firstAlert && Get(self, V.state).Eq(2) && before.Eq(1)) {
    SetAlarm(self, V.alert1ExampleAlarm, Get(self, V.alertExampleTime));
  }
}

struct KindBars {
  bool maskOrigin;        // bars measured from the mask's origin (else the sprite's)
  const char* xOriginOf;  // a named sprite for the x origin, or null
  double a, b;
};

// Later draws cover earlier ones: the body first, then the debug view, the bars and last the alert
// marks.
void KindDraw(QnObjectBase* self, const EnemyKind& k, KindIndex index) {
  Enemy_Run(vls_Script_qorin_draw_self, self, self, {});
  if (Glob(V.debug).Eq(GValue::Bool(true))) Enemy_Run(vls_Script_qorin_draw_debug, self, self, {});
  const bool maskBars = k.stunMax > 0;
  const double hp = Num(self, V.hp), maxHp = Num(self, V.maxHp);
  const double x = Num(self, V.x), y = Num(self, V.y);
  // No bar at full health or at 0 and below. The test also keeps the division sound, since maxHp
  // must be above 0 to get past it. The stun bar sits inside this block, so an unhurt enemy shows
  // neither.
  if (hp < maxHp && hp > 0) {
    GValue sx = maskBars ? Get(self, V.mask_index) : Get(self, V.sprite_index);
    // The x origin sets half the bar's width, so taking it from one fixed sprite keeps the width
    // steady while this kind changes sprites. The height still follows the current sprite.
    if (index == kRoamFourDir) sx = Fn(self, F.asset_get_index, {GValue::Text("spr_slime_right")});
    const GValue sy = maskBars ? Get(self, V.mask_index) : Get(self, V.sprite_index);
    const double xo = FnNum(self, F.sprite_get_xoffset, {sx}), yo = FnNum(self, F.sprite_get_yoffset, {sy});
    // Stun kinds need room for two bars, so their health bar sits higher. With y = 100 and a y
    // origin of 16, health spans 72 to 75 and stun 77 to 79. Other kinds have health at 77 to 80.
    const double a = maskBars ? 12 : 7, b = maskBars ? 9 : 4;
    // The amount is a percentage: 1 of 2 health gives 50. Colours hold blue in the high byte, so
    // 255 is red for an empty bar and 65280 is green for a full one.
    Fn(self, F.draw_healthbar, {x - xo, y - yo - a, x + xo, y - yo - b, hp / maxHp * 100, 0, 255, 65280, 0, B(false), B(false)});
    if (k.stunMax > 0) {
      const GValue mask = Get(self, V.mask_index);
      const double mxo = FnNum(self, F.sprite_get_xoffset, {mask}), myo = FnNum(self, F.sprite_get_yoffset, {mask});
      // Only reached with a limit above 0, so the division holds: 25 of 100 fills a quarter. The
      // colour runs from orange to yellow to stand apart from the health bar.
      Fn(self, F.draw_healthbar, {x - mxo, y - myo - 7, x + mxo, y - myo - 5,
                                  Num(self, V.stunAmt) / Num(self, V.stunMax) * 100, 0, 4235519, 65535, 0, B(false), B(false)});
    }
  }
  // The sentry has neither alert flag, so KindCreate stores no alarm slots for it and the reads
  // below must be skipped.
  if (index == kSentry || Get(self, V.state).Eq(5)) return;
  const GValue alert = GValue::Ref(kRefTypeSprite, kEnemySpriteAlert);
  // y minus the y origin is the sprite's top edge, and the marks go 20 pixels above that. This
  // follows the current sprite even for kinds whose bars follow the mask.
  const double top = y - FnNum(self, F.sprite_get_yoffset, {Get(self, V.sprite_index)}) - 20;
  if (Alarm(self, V.alert1ExampleAlarm) > 0) Fn(self, F.draw_sprite, {alert, 0, x, top});
  // The search and destroy kind has no second alarm slot, so the index test must come before the
  // read. A change to hasAlert1 or hasAlert2 in the table needs a matching change in these tests.
  // Both marks share one position, so the second covers the first if both run.
  if (index != kSearchDestroy && Alarm(self, V.alert2ExampleAlarm) > 0) Fn(self, F.draw_sprite, {alert, 1, x, top});
}

}  // namespace

// Pastes the object's name into the event function names and the frame labels, so obj must be the
// exact object name. The kind is used both as table index and as the value KindDraw tests. The
// sentry uses this set alone; the other kinds add to it through the two macros below.
#define ENEMY_KIND_EVENTS(obj, kind)                                                                   \
  ENEMY_EVENT(obj##_Create_0) {                                                                        \
    GameCodeFrame frame("vls_Object_" #obj "_Create_0");                                             \
    (void)other;                                                                                       \
    KindCreate(self, kKinds[kind]);                                                                    \
  }                                                                                                    \
  ENEMY_EVENT(obj##_Alarm_0) {                                                                         \
    GameCodeFrame frame("vls_Object_" #obj "_Alarm_0");                                              \
    (void)other;                                                                                       \
    KindAlarm0(self, kKinds[kind]);                                                                    \
  }                                                                                                    \
  ENEMY_EVENT(obj##_Alarm_2) {                                                                         \
    (void)other;                                                                                       \
    Enemy_Run(vls_Script_qorin_alarm_attack_delay_finished, self, self, {});                          \
  }                                                                                                    \
  ENEMY_EVENT(obj##_Alarm_3) {                                                                         \
    GameCodeFrame frame("vls_Object_" #obj "_Alarm_3");                                              \
    (void)other;                                                                                       \
    KindAlarm3(self, kKinds[kind]);                                                                    \
  }                                                                                                    \
  ENEMY_EVENT(obj##_Step_0) {                                                                          \
    GameCodeFrame frame("vls_Object_" #obj "_Step_0");                                               \
    (void)other;                                                                                       \
    KindStep(self, kKinds[kind]);                                                                      \
  }                                                                                                    \
  ENEMY_EVENT(obj##_Draw_0) {                                                                          \
    GameCodeFrame frame("vls_Object_" #obj "_Draw_0");                                               \
    (void)other;                                                                                       \
    KindDraw(self, kKinds[kind], kind);                                                                \
  }

// The kinds that walk routes: the unstick count and the paths' release.
#define ENEMY_ROUTE_EVENTS(obj, kind)                                                                  \
  ENEMY_KIND_EVENTS(obj, kind)                                                                         \
  ENEMY_EVENT(obj##_Alarm_1) {                                                                         \
    (void)other;                                                                                       \
    Enemy_Run(vls_Script_qorin_alarm_unstick, self, self, {});                                        \
  }                                                                                                    \
  ENEMY_EVENT(obj##_CleanUp_0) {                                                                       \
    (void)other;                                                                                       \
    Enemy_Run(vls_Script_qorin_clean_up, self, self, {});                                             \
  }

// The kinds with a red tint after a hit: Alarm 4 ends it.
#define ENEMY_TINTED_EVENTS(obj, kind)                                                                 \
  ENEMY_ROUTE_EVENTS(obj, kind)                                                                        \
  ENEMY_EVENT(obj##_Alarm_4) {                                                                         \
    (void)other;                                                                                       \
    Put(self, V.image_blend, -1);                                                                      \
  }

// A new kind needs its enum value, its table row and a line here. The macro must agree with the
// row: the three kinds with stunMax above 0 are the three tinted ones, because their red flash
// relies on Alarm 4 to end it.
ENEMY_TINTED_EVENTS(obj_ai_ghoul, kGhoul)
ENEMY_TINTED_EVENTS(obj_ai_guard, kGuard)
ENEMY_ROUTE_EVENTS(obj_ai_roam_four_dir, kRoamFourDir)
ENEMY_ROUTE_EVENTS(obj_ai_roam, kRoam)
ENEMY_ROUTE_EVENTS(obj_ai_search_destroy, kSearchDestroy)
ENEMY_KIND_EVENTS(obj_ai_sentry, kSentry)
ENEMY_TINTED_EVENTS(obj_ai_skeleton, kSkeleton)

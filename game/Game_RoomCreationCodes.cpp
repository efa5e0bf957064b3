// Game_RoomCreationCodes: the instance creation codes of the game's rooms: the lines of the
// tutorial signs, the paths of the two ghouls of roo_01 and the pairing numbers (eId) of the
// guards and flags of roo_11.
//
// Owns: nothing; each code writes members of the one instance it runs for.
// Does not: check its instance: the data builder attaches each code to the instance it is meant
// for (a sign, a ghoul, a guard or a flag).
// Threads: main thread, while a room builds its instances.
#include <initializer_list>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/RValue.h"
#include "game/Game.h"

namespace {

// The ghouls' paths: path assets 0 and 1 of the game data.
constexpr int32_t kGameUpperGhoulPath = 0;
constexpr int32_t kGameLowerGhoulPath = 1;

// Names resolve at each use: a creation code runs once per instance, and the name tables are made
// again whenever a game is loaded.
int32_t RoomCode_VariableId(const char* name) {
  const int32_t id = Variable_LookupId(name);
  return id >= 0 ? id : Variable_FindOrAddByName(name);
}

void RoomCode_Set(QnObjectBase* self, const char* name, int32_t index, RValue* value) {
  value->flags = 0;
  Variable_SetValue(self, RoomCode_VariableId(name), index, value);
  RValue_Free(value);
}

// lines[0], lines[1], ... = the texts, in order.
void RoomCode_SignLines(QnObjectBase* self, std::initializer_list<const char*> texts) {
  int32_t i = 0;
  for (const char* text : texts) {
    RValue v;
    RValue_InitStringCopy(&v, text);
    RoomCode_Set(self, "lines", i++, &v);
  }
}

void RoomCode_FollowPath(QnObjectBase* self, int32_t path) {
  RValue v;
  RValue_InitAssetRef(&v, (static_cast<uint32_t>(kRefTypePath - kRefTypeObject) << 24) | static_cast<uint32_t>(path));
  RoomCode_Set(self, "followPath", kWholeValueIndex, &v);
}

void RoomCode_PairNumber(QnObjectBase* self, int32_t eId) {
  RValue v;
  RValue_InitReal(&v, eId);
  RoomCode_Set(self, "eId", kWholeValueIndex, &v);
}

}  // namespace

void vls_RoomCC_roo_00_0_Create(QnObjectBase* self, QnObjectBase*) {
  RoomCode_SignLines(self, {"Use moveInput to move", "Hold attackInput to attack", "Use dashInput to dash"});
}
void vls_RoomCC_roo_00_1_Create(QnObjectBase* self, QnObjectBase*) {
  RoomCode_SignLines(self, {"Hold blockInput to block", "Use heavyInput to heavy attack"});
}
void vls_RoomCC_roo_01_0_Create(QnObjectBase* self, QnObjectBase*) { RoomCode_SignLines(self, {"Room saved on exit"}); }
void vls_RoomCC_roo_01_1_Create(QnObjectBase* self, QnObjectBase*) { RoomCode_FollowPath(self, kGameUpperGhoulPath); }
void vls_RoomCC_roo_01_2_Create(QnObjectBase* self, QnObjectBase*) { RoomCode_FollowPath(self, kGameLowerGhoulPath); }
void vls_RoomCC_roo_11_0_Create(QnObjectBase* self, QnObjectBase*) {
  RoomCode_SignLines(self, {"Final room, enjoy!", "Contact for questions", "Consider purchasing :)"});
}
// Five posts and their five guards, two instances for each number.
void vls_RoomCC_roo_11_1_Create(QnObjectBase* self, QnObjectBase*) { RoomCode_PairNumber(self, 1); }
void vls_RoomCC_roo_11_2_Create(QnObjectBase* self, QnObjectBase*) { RoomCode_PairNumber(self, 2); }
void vls_RoomCC_roo_11_3_Create(QnObjectBase* self, QnObjectBase*) { RoomCode_PairNumber(self, 3); }
void vls_RoomCC_roo_11_4_Create(QnObjectBase* self, QnObjectBase*) { RoomCode_PairNumber(self, 4); }
void vls_RoomCC_roo_11_5_Create(QnObjectBase* self, QnObjectBase*) { RoomCode_PairNumber(self, 5); }
void vls_RoomCC_roo_11_6_Create(QnObjectBase* self, QnObjectBase*) { RoomCode_PairNumber(self, 5); }
void vls_RoomCC_roo_11_7_Create(QnObjectBase* self, QnObjectBase*) { RoomCode_PairNumber(self, 1); }
void vls_RoomCC_roo_11_8_Create(QnObjectBase* self, QnObjectBase*) { RoomCode_PairNumber(self, 2); }
void vls_RoomCC_roo_11_9_Create(QnObjectBase* self, QnObjectBase*) { RoomCode_PairNumber(self, 4); }
void vls_RoomCC_roo_11_10_Create(QnObjectBase* self, QnObjectBase*) { RoomCode_PairNumber(self, 3); }

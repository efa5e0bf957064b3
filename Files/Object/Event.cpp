// Event: event records and their binding to code (see the header).
#include "Files/Object/Event.h"

#include "Files/Code/Code_Main.h"
#include "Files/Run/GameFile.h"
#include "Files/Run/LoadGame.h"

int64_t EventPassCounter = 0;

int32_t CEvent_ActionCodeId(const uint8_t* image, uint32_t list) {
  if (GameFile_U32(image + list) == 0) return -1;
  const uint32_t action = GameFile_U32(image + list + 4);
  if (action == 0) return -1;
  return GameFile_I32(image + action + kActionCodeIdOffset);
}

bool CEvent_Bind(CEvent* event, const uint8_t* image, uint32_t list) {
  const int32_t id = CEvent_ActionCodeId(image, list);
  if (id != -1 && (LoadGame_State().hasCode || CompiledLink_ScriptRowCount() > 0)) event->code = new CCode(id, 0);
  return true;
}

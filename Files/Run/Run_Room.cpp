// Run_Room: least form of the room flow (see the header).
#include "Files/Run/Run_Room.h"

int32_t Run_PendingRoom = kPendingRoomNone;

// Function_Room: the room built-ins (make, copy and edit room assets before they are entered, and
// describe a room as one nested struct with room_get_info) and the tile-set built-ins
// tileset_get_info and tileset_get_name, which the layer family registers.
//
// Does not: own rooms, layers, cameras or backgrounds (Room, Room_Layers, Camera, Background_Main).
// Threads: main thread only.
#pragma once

#include "Files/Code/Code_Function.h"

void F_RoomExists(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_RoomGetName(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_RoomGetInfo(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_RoomSetWidth(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_RoomSetHeight(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_RoomSetPersistent(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_RoomSetViewEnabled(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_RoomSetViewport(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_RoomGetViewport(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_RoomGetCamera(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_RoomSetCamera(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_RoomAdd(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_RoomDuplicate(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_RoomAssign(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_RoomInstanceAdd(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_RoomInstanceClear(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_TilesetGetName(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_TilesetGetInfo(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);

// Run_CommandInstance: the commands that make, re-type and remove instances on behalf of scripts
// and sequences: creation at a depth or on a layer (with the copy of a variables struct onto the
// new instance), instance_change and position_change, destruction of one instance and of every
// instance at a point. Each works on the current room and raises the instance events through
// PerformEventCatching.
//
// Owns: the count of destructions that the room has not swept yet, and the creation of run-time
// instance records (ids, collector roots, room and object lists).
// Does not: read built-in arguments (Function_Instance does), sweep destroyed instances (the room
// does, after the stage that destroyed them), or move changed instances between object lists
// (the flush of pending changes does).
// Threads: main thread only, like every script command.
// The position commands pick instances by the instance's own precise point test, so a point in
// an instance's box but outside its mask or turned box leaves it alone.
#pragma once

#include <cstdint>

class CInstance;
struct CLayer;
class CRoom;
class QnObjectBase;

// Instance flag bits set together on instances made for a sequence.
constexpr uint32_t kInstanceSequenceMade = 0x10000 | 0x20000 | 0x800000;

// Destructions since the room last swept (read and lowered by the room's sweep).
extern int32_t g_InstanceUnsweptDestructions;
// Managed instances whose destruction a rollback game deferred and the room has not swept yet.
extern int32_t g_InstanceDeferredDestructions;

// The id a new instance or room instance record takes: past every id handed out, the game file's
// first free id and the object-index range, and never one that names a live instance.
int32_t Command_NextInstanceId();

// The room's side of creation: a new instance under a new id at the depth, in the room's lists,
// its object's lists and the id map, held as a collector root while the room holds it. No event
// runs.
CInstance* Room_CreateInstance(CRoom* room, float x, float y, float depth, int32_t objectIndex);
// The same at the layer's depth, placed on that layer rather than by depth; none without a room
// or layer.
CInstance* Room_CreateInstanceOnLayer(CRoom* room, float x, float y, CLayer* layer, int32_t objectIndex);

// The new instance, or null: without a room, for an object that does not exist (reported), and
// for the layer forms when the layer does not exist (reported).
CInstance* Command_CreateInstanceDepth(int32_t objectIndex, float x, float y, int32_t depth,
                                       QnObjectBase* sequenceInstance, QnObjectBase* variables);
CInstance* Command_CreateInstanceLayer(int32_t objectIndex, float x, float y, int32_t layerId,
                                       QnObjectBase* sequenceInstance, QnObjectBase* variables);
CInstance* Command_CreateInstanceLayerName(int32_t objectIndex, float x, float y, const char* layerName,
                                           QnObjectBase* sequenceInstance, QnObjectBase* variables);
// Writes every member of the struct onto the instance through Variable_SetValue (built-in names
// through their setters); methods bound to the struct end up bound to the instance.
void Command_CopyStructToInstance(CInstance* instance, QnObjectBase* variables);

void Command_InstanceChange(QnObjectBase* self, int32_t objectIndex, bool performEvents);
void Command_PositionChange(float x, float y, int32_t objectIndex, bool performEvents);

// Destroy and Clean Up once per instance, then the destroyed mark; the room sweeps it later.
void Instance_Destroy(QnObjectBase* target);
void Command_PositionDestroy(float x, float y);
// The end of an instance without its Destroy event: Clean Up, then the destroyed mark.
void Instance_DestroyWithoutEvent(QnObjectBase* target);
// The same, also for a managed instance while rollback defers destruction: it ends for good.
void Instance_DestroyForced(QnObjectBase* target);

// The deferred destructions of the room's active instances whose frame lies before the confirmed
// frame (all of them once no rollback game defers destruction): each gets its Destroy event when
// one was asked for, then Clean Up and the destroyed mark.
void Instance_SweepDeferredDestructions(CRoom* room);

// A new instance of the room holding a copy of the source's whole state under a new id, off any
// layer; no event is performed. Null without a room.
CInstance* Command_CopyInstance(CInstance* source);

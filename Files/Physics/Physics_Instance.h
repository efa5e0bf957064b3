// Physics_Instance: what instances need of the physics subsystem: making the body of an instance
// whose object uses physics, and destroying it.
// Threads: main thread only.
#pragma once

class CInstance;
class CPhysicsObject;
class CRoom;

// Destroys an instance's physics object in the world that made it (with its joints and the
// contacts waiting on its fixtures) and frees it; the caller clears its pointer. The room is the
// one the instance is in; the object knows its own world.
void Physics_DestroyBody(CRoom* room, CPhysicsObject* body);
// Builds the instance's body from its object's physics settings in the room's world (nothing
// without a world, a sprite, or when the object does not use physics).
void Physics_CreateInstanceBody(CInstance* instance, CRoom* room);

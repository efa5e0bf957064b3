// Physics_Instance: what instances need of the physics subsystem: their rigid body.
//
// LEAST FORM that later work extends. There is no physics world yet, so no instance ever gets a
// body: destroying one is a no-op on a null body. The physics world, bodies, fixtures and joints
// extend this header.
// Threads: main thread only.
#pragma once

class CPhysicsObject;
class CRoom;

// Destroys an instance's body in the room's world (the room may have none); the caller clears
// its pointer.
void Physics_DestroyBody(CRoom* room, CPhysicsObject* body);

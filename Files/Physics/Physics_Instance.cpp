// Physics_Instance: least form of instance bodies (see the header).
#include "Files/Physics/Physics_Instance.h"

void Physics_DestroyBody(CRoom*, CPhysicsObject*) {
  // No body can exist before the physics world does.
}

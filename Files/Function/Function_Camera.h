// Function_Camera: the 48 camera and view built-ins (see the source's banner).
// Threads: main thread only.
#pragma once

// Registers the family's names in their fixed order.
void Camera_RegisterBuiltins();

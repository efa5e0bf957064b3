// Graphics_Surface: render-target surfaces.
//
// LEAST FORM that later work extends: only the slot count of the surface table, which handle
// checks compare surface indices with. The surface code keeps it as its table grows.
// Threads: main thread only.
#pragma once

#include <cstdint>

extern int32_t g_SurfaceTableLength;

inline int32_t SurfaceTable_Length() { return g_SurfaceTableLength; }

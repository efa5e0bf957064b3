// Buffer_Vertex: vertex formats and script vertex buffers.
//
// LEAST FORM that later work extends: only the slot counts of the two tables, which handle checks
// compare indices with. The vertex-buffer code keeps them as its tables grow.
// Threads: main thread only.
#pragma once

#include <cstdint>

extern int32_t g_VertexBufferTableLength;
extern int32_t g_VertexFormatTableLength;

inline int32_t VertexBufferTable_Length() { return g_VertexBufferTableLength; }
inline int32_t VertexFormatTable_Length() { return g_VertexFormatTableLength; }

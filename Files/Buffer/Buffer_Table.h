// Buffer_Table: the table of script buffers.
//
// LEAST FORM that later work extends: only the table's length, which handle checks compare buffer
// indices with. The buffers themselves set it as slots are made (a freed slot does not shorten it).
// Threads: main thread only.
#pragma once

#include <cstdint>

extern int32_t g_BufferTableLength;

// Slots of the buffer table; buffers are indexed 0 to length - 1.
inline int32_t BufferTable_Length() { return g_BufferTableLength; }

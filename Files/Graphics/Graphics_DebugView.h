// Graphics_DebugView: the number of debug references scripts can name.
//
// Kept equal to the size of the debug-reference table (DebugOverlay_Ref), so that handle checks
// of "dbgref" indices need not include the overlay.
// Threads: main thread only.
#pragma once

#include <cstdint>

extern int32_t DebugView_RefCount;

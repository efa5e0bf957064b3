// Graphics_DebugView: the debug-view controls that the `dbg_*` built-ins make.
//
// LEAST FORM that later work extends: only the number of references the controls have handed out,
// which handle checks compare "dbgref" indices with.
// Threads: main thread only.
#pragma once

#include <cstdint>

extern int32_t DebugView_RefCount;

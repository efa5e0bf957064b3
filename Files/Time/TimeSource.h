// TimeSource: timers that call a function after a period, arranged in trees under three roots.
//
// LEAST FORM that later work extends: only the existence test that handle checks use. Until the
// time sources exist, no index names one.
// Threads: main thread only.
#pragma once

#include <cstdint>

// Whether a time source with that index is registered.
bool TimeSource_Exists(int32_t index);

// Assert: the engine's checks of its own invariants.
//
// VL_ASSERT states what a comment says must stay true; debug builds check it and stop with the
// file, the line and the invariant, release builds compile it away. VL_CHECK guards the states that
// must never be carried on from in any build (a corrupted list, a null from an allocation that
// cannot fail gracefully): it always checks and stops with the same diagnostic.
// Neither is for bad script input or outside data, which go through the engine's error path.
#pragma once

#include "Platform/Report.h"

#define VL_CHECK(condition) \
  (__builtin_expect(!!(condition), 1) ? (void)0 : Platform_Stop(__FILE__, __LINE__, #condition))

// Stops with `what` in place of the condition's text.
#define VL_CHECK_MSG(condition, what) \
  (__builtin_expect(!!(condition), 1) ? (void)0 : Platform_Stop(__FILE__, __LINE__, (what)))

#ifdef NDEBUG
#define VL_ASSERT(condition) ((void)sizeof(!!(condition)))
#else
#define VL_ASSERT(condition) VL_CHECK(condition)
#endif

// Nursery: the per-frame scratch allocator of script values (see Nursery.cpp).
#pragma once

#include <cstddef>

// A block of at least n bytes, aligned for script values, valid until the next reset.
void* Nursery_Alloc(size_t n);
// Takes back p when it is the last block handed out; otherwise it waits for the reset.
void Nursery_Free(void* p);
// Takes back every block; called once a frame.
void Nursery_Reset();

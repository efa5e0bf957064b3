// Extension_RunnerInterface: fills the table of engine services that native extension libraries
// receive at initialisation (its layout is in QnRunnerInterface.h, the header libraries include).
//
// Owns: only the small adapters between the table's C-shaped entries and the engine routines.
// Deliberately does not: keep the table: it is built on the caller's stack for each library.
// Threads: filled on the main thread; the entries that lock may be called from any thread.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "Files/Extension/QnRunnerInterface.h"

void Extension_FillRunnerInterface(QnRunnerInterface* table);
// A new map from `count` triples of (key text, real, text), the text winning when not null.
int32_t Extension_CreateDsMapV(int32_t count, va_list list);
int32_t Extension_CreateDsMap(int32_t count, ...);

// HostLeakCheck: the system libraries whose leaks the sanitizer build's leak checker excuses, by
// module name, in the runner (Vorlane.cpp) and in every test binary (tests/LeakCheckSettings.cpp).
//
// Each is a library the host layer brings in and whose one-time state that library never frees;
// the engine can neither free it nor reach it. A leak whose allocation has such a module on its
// stack is left out of the report, so that a sanitizer run reports the engine's leaks alone.
// Does not: excuse anything by the engine's own names, or in a build without the sanitizers.
#pragma once

// One suppression a line, as the leak checker's suppression files have them.
//
// libdbus: SDL's X11 video driver speaks to the desktop's session bus, and on a desktop one block
// that the bus library allocated stays allocated at exit.
#define HOST_LEAK_CHECK_SYSTEM_SUPPRESSIONS "leak:libdbus\n"

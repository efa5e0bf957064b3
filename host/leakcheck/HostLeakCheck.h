// HostLeakCheck: what the sanitizer build's leak checker is told about the system libraries, in
// the runner (Vorlane.cpp), the playthrough driver (tools/playthrough), every test binary
// (tests/LeakCheckSettings.cpp) and the graphics layer (host/gpu).
//
// The OpenGL stack (the dispatch libraries, the vendor library and the driver, which SDL loads
// with the first OpenGL window and unloads with the last, and whose loader opens and closes driver
// modules while it probes) keeps one-time state that only its own globals name. Unmapped, that
// state turns into blocks that no module owns: the leak checker reports them under whatever now
// lies at the old addresses, and no suppression can name them. So once loaded, the stack stays
// mapped for the rest of the process: in the sanitizer build from the very first load (this
// file's dlclose refuses to unmap it), in every build from the first graphics device on (host/gpu
// pins it). What it still leaks for real is excused by module name, in the test binaries only.
// Does not: excuse anything by the engine's own names, keep any other module mapped, or change
// anything about loading outside the graphics stack.
#pragma once

// True for a module of the OpenGL stack: one of its names, in the system's library folder (the C
// library's) or a folder below it; never for a module loaded from anywhere else, whatever its name.
// Path as the loader names the module; asked also while the loader's list is locked.
bool HostLeakCheck_IsGraphicsModule(const char* path);

// One suppression a line, as the leak checker's suppression files have them.
//
// libdbus: SDL's X11 video driver speaks to the desktop's session bus, and on a desktop one block
// that the bus library allocated stays allocated at exit.
#define HOST_LEAK_CHECK_SYSTEM_SUPPRESSIONS "leak:libdbus\n"

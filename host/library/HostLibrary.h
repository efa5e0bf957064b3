// HostLibrary: native libraries on this platform: ELF shared objects opened with the dynamic
// loader, their exported symbols, and the reason an open failed.
//
// Owns: nothing; a handle belongs to whoever opened it and is given back with HostLibrary_Close.
// Deliberately does not: decide which paths may be opened (the extension loader confines names to
// the game's folder before calling here) or search any library path: callers pass absolute paths.
// Threads: any thread; the failure text of the dynamic loader is per thread.
#pragma once

#include <string>

// Opens a library by absolute path with every symbol bound now and none made visible to later
// libraries. Null on failure: `error` (when given) receives the errno of opening the file itself
// (0 when the file opened, so the loader refused its contents) and `message` the loader's text.
void* HostLibrary_Open(const char* path, int* error, std::string* message);
// An exported symbol, null when the library has none of that name.
void* HostLibrary_Symbol(void* library, const char* name);
// Gives the handle back; the library unloads when no other handle holds it.
void HostLibrary_Close(void* library);

// HostShell: the desktop services the shell's system queries stand on: handing an address to the
// desktop's opener, whether a network is there, the kernel's version and the user's locale.
//
// Owns: the reaper threads of the opener processes it starts (detached; each ends with its child).
// Does not: check what an address names; its caller decides which addresses may be opened.
// Threads: any.
#pragma once

#include <cstdint>

// Starts the desktop's opener (xdg-open) with the address as its one argument, never through a
// shell. 0 when the opener was started, 1 when it could not be.
int32_t HostShell_OpenAddress(const char* address);

// Whether an interface other than loopback is up and has an address.
bool HostShell_NetworkConnected();

// The running kernel's version as major * 65536 + minor, -1 when it cannot be read.
int32_t HostShell_OsVersion();

// The user's language (ISO 639, "en") and country (ISO 3166, "GB") from LC_ALL, LC_MESSAGES or
// LANG, the first that is set; "en" and "US" when none names a language (unset, "C", "POSIX").
// Each out buffer takes at most size - 1 bytes and a NUL.
void HostShell_Locale(char* language, int32_t languageSize, char* country, int32_t countrySize);

// Quenta_Functions: the platform family of built-ins and its registration: digests and base64 of
// texts and files, opening addresses, facts about the system, the one-frame pause flag, the cloud
// calls (no service here), and the built-ins of other platforms' services, which link and answer
// -1 or 0 so that games written for them still run.
//
// Owns: the registration tables (registered whole and in order), the pause flags, and the
// platform's empty hooks.
// Does not: open the browser (the shell's OpenURL does) or keep data structures (it makes a map
// for os_get_info through the map table).
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "Files/Code/RValue.h"

class QnObjectBase;

// The platform family, registered once at start-up among the built-in families.
void Platform_RegisterFunctions();
// The Windows 8 and UWP names, registered right after the platform family; every call answers 0
// and says the functionality is not supported.
void Win8Uwp_RegisterStubs();
// os_type, os_device, os_version, os_browser, browser_width and browser_height, read-only.
void Platform_RegisterVariables();

// The shared bodies of other platforms' names: the result becomes -1 (or 0); no argument is read.
void Stub_ReturnMinusOne(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void Stub_ReturnZero(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// 0 for a native caller that wants a callback which does nothing.
double ReturnZeroReal();

// A deactivation of the window raises the pause; the frame's update turns it into os_is_paused
// for exactly the next frame.
void PauseEvent_Raise();
void PauseEvent_Update();
bool PauseEvent_IsPaused();
// Clears both flags (a new run, and between tests).
void PauseEvent_Reset();

// The platform's hooks in texture creation and at the end of a run: nothing to do here.
void Platform_TextureHook();
void Platform_ShutdownHook();
// Compares at most n bytes without regard to ASCII case.
int Platform_strnicmp(const char* a, const char* b, size_t n);

// The 16-bit form the _unicode digests hash: each code point below 0x10000 as one little-endian
// unit, a larger one as its low 16 bits and then the bits above them.
std::string Platform_UnicodeBytes(const char* utf8);

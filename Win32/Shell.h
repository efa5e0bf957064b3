// Shell: small services kept with the desktop shell: opening web addresses for url_open and its
// relatives, the coordinate clamp of tile drawing, and the debugger's pick of the instance under
// the mouse.
//
// Owns: the pick's memory of the left button. Does not: decide what scripts may ask for (url_open
// refuses file and script addresses before it gets here).
// Threads: main thread.
#pragma once

#include <cstdint>
#include <string>

// Backslashes become slashes and runs of slashes shrink to one, except that a colon keeps two
// after it ("http://a//b" is "http://a/b").
std::string Shell_NormaliseAddress(const char* url);

// Hands the address to the desktop's browser. 0 when the browser was started, 1 on failure
// (reported on the debug console). Only http, https and mailto addresses are opened: anything else
// could make the desktop run a file.
int32_t OpenURL(const char* url);

// x limited to the range drawing coordinates may take, [-16000, 16000].
float ClampCoordinate(float x);

// Once per frame while the debugger is connected: when the left button has just been pressed, the
// first live instance of the active list whose precise collision holds the mouse's room point
// becomes the debugger's picked instance (-1 when none does).
void Debug_PickInstanceUnderMouse();
// Forgets the button (a new run, test fixtures).
void Debug_ResetPick();

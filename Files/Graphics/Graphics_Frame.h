// Graphics_Frame: the frame boundaries of the graphics device: begin-frame before the step and
// draw, end-frame with the present after them.
//
// LEAST FORM that the graphics layer extends. Begin-frame clears the window's back buffer and
// end-frame presents it with the main loop's swap interval, when a display has been started; the
// render-state reset, the vertex batch flush, the first-present work and present statistics (the
// measured present interval) come with the graphics subsystem.
// Threads: main thread only.
#pragma once

#include <cstdint>

void Graphics_BeginFrame();
// Ends the frame; presents the back buffer when asked (not during a switch to another room, nor
// with drawing off).
void Graphics_EndFrame(bool present);
// The measured present interval in microseconds under timing method 3 with a swap interval above
// 0; -1 when the display gives none.
int64_t Graphics_PresentInterval();

// Splash: the picture start-up shows for five frames when the game's folder holds "splash.png":
// the first frame at once, the next four half a second apart, fitted to the window with black
// margins and filtered.
//
// Owns: the picture's bytes and its device texture, from the first splash frame to the last.
// Does not: decide when start-up shows it (Runner_Startup calls Splash_Show), or take a slot of
// the texture table (scripts never see the splash).
// Threads: main thread only.
#pragma once

#include <cstdint>

// Whether the game's folder holds "splash.png".
bool Splash_IsEnabled();
// Draws splash frame n (0 to 4) into the current frame; -1 frees the picture. A picture that
// cannot be read or made into a texture draws nothing.
void Splash_Draw(int32_t frame);
// Start-up's five splash frames, unless headless or the game has no splash.
void Splash_Show();

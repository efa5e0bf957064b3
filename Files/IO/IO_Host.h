// IO_Host: connects the input module to the game window: the system's shift keys, cursor and
// client size for IO_Update, the window size for the view mapping, and the draw geometry of the
// virtual keys. Start-up calls it once the window exists; tests leave the hooks to their fakes.
// Threads: main thread only.
#pragma once

void IO_InstallHostHooks();

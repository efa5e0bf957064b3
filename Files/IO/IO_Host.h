// IO_Host: connects the input module to the game window: the system's shift keys, cursor and
// client size for IO_Update, the window size for the view mapping, and the draw geometry of the
// virtual keys. Start-up calls it once the window exists; tests leave the hooks to their fakes.
// Threads: main thread only.
#pragma once

#include <cstdint>

struct VirtualKeyVertex;
struct VirtualKeyView;

void IO_InstallHostHooks();
// The virtual keys' sink: draws their triangles in window pixels over the frame, through the vertex
// batcher, inside a bracket that leaves the matrices, viewport and render states as it found them.
void IOHost_DrawVirtualKeys(const VirtualKeyVertex* vertices, int32_t count, const VirtualKeyView& view);

// IO_VirtualKey: rectangles in GUI coordinates that act as keys, or as a mouse button of device 0,
// while a pointer contact (the mouse's left button or a touch) lies inside them.
//
// Owns: the 128-slot table and the hit mask of the previous update. Turns the frame copy of the
// pointer slots into key and button edges once per frame (inside IO_Update), builds the vertices
// of the shown keys, and writes and reads the table as the last section of a saved game.
// Deliberately does not: submit vertices (VirtualKey_DrawAll hands its triangles to the installed
// sink, which start-up points at the vertex batcher).
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

class IBuffer;

constexpr int32_t kVirtualKeySlots = 128;
// The hit mask is one 32-bit word: slots from 32 on never react (they are still drawn).
constexpr int32_t kVirtualKeyMaskBits = 32;
constexpr uint16_t kVirtualKeyInUse = 0x1;
constexpr uint16_t kVirtualKeyShown = 0x2;
constexpr int32_t kVirtualKeyVertsPerKey = 6;

struct VirtualKey {
  uint16_t flags;
  int16_t id;
  int32_t x1, y1, x2, y2;  // right and bottom edges exclusive
  int32_t width, height;
  int32_t reserved1, reserved2;
  int32_t keyCode;      // 1 to 255; 0 makes the slot a mouse button of device 0
  int32_t mouseButton;  // 1 to 5 when keyCode is 0
};

// The 24-byte vertex the shown keys are drawn with: position, two zero words, opaque white.
struct VirtualKeyVertex {
  float x, y, z;
  uint32_t u, v;
  uint32_t colour;
};
static_assert(sizeof(VirtualKeyVertex) == 24, "the virtual keys' vertex format is 24 bytes");

void VirtualKey_CreateTable();
void VirtualKey_FreeTable();
bool VirtualKey_TableExists();
// The slot (0 based) filled with the key, -1 when the table is full or missing.
int32_t VirtualKey_Add(int32_t x, int32_t y, int32_t width, int32_t height, int32_t keyCode);
void VirtualKey_Remove(int32_t index);
void VirtualKey_RemoveAll();
// Sets or clears the shown bit; false when the index is outside the table.
bool VirtualKey_SetShown(int32_t index, bool shown);
const VirtualKey* VirtualKey_Get(int32_t index);
int32_t VirtualKey_Count();
void VirtualKey_Update();

// Where the drawing goes: the window size, the GUI size (-1 when none is set) and the application
// surface's left and top offsets in the window. Start-up installs the real ones.
struct VirtualKeyView {
  int32_t windowWidth = 0, windowHeight = 0;
  int32_t guiWidth = -1, guiHeight = -1;
  int32_t surfaceLeft = 0, surfaceTop = 0;
};
using VirtualKeyViewFn = VirtualKeyView (*)();
// Takes the triangles (6 vertices per shown key, in pixels of the view's window) once per frame.
using VirtualKeyDrawSink = void (*)(const VirtualKeyVertex* vertices, int32_t count, const VirtualKeyView& view);
void VirtualKey_SetDrawHooks(VirtualKeyViewFn view, VirtualKeyDrawSink sink);
// Builds the vertices of every shown slot into out (room for kVirtualKeySlots * 6) for the view
// (the installed view when none is given); answers the count.
int32_t VirtualKey_BuildVertices(VirtualKeyVertex* out, const VirtualKeyView* view = nullptr);
void VirtualKey_DrawAll();

bool VirtualKey_Serialise(IBuffer* buffer);
// Reads the section into the table; false when the tag is wrong, the section is cut short, or it
// holds more slots than the table has.
bool VirtualKey_Deserialise(IBuffer* buffer);
// The same checks without changing the table (the loader walks every section before applying).
bool VirtualKey_CheckSection(IBuffer* buffer);

// The virtual_key_* built-ins.
// The body of a virtual_key_* built-in by name, null for any other name. The platform family
// registers them in its own order.
BuiltinFunction VirtualKey_Body(const char* name);

// UILayer_List: the game file's UI layers: the "UILR" chunk (checked, then read into UI layers,
// panels and elements), the process-wide list of UI layers, their room layers from the first room
// start to the game end, the layout passes, the lookups of the layer built-ins, and the table of
// UI-layer instance creation codes for the debugger.
//
// Owns: every UILayer (in chunk order), the kept chunk payload, the element-order counter.
// Does not: own the panels below a UI layer's root (their nodes do) or delete layout nodes.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "Files/Run/GameFile.h"
#include "Files/UI/UILayer.h"

class IBuffer;

// Refuses a damaged chunk: every offset, count, record and text inside the image, no node met
// again among its own ancestors, no nesting deeper than the reader allows.
bool UILayer_CheckChunk(const GameFileView& file, const GameFileChunk& chunk, std::string* why);
// Reads a chunk the checker vouched for; keeps the payload for a restart.
void UILayer_ReadChunk(uint8_t* payload, uint32_t size, uint8_t* image);
void UILayer_RegisterChunkReaders();
void UILayer_Rebuild();
void UILayer_StartAll();
void UILayer_DestroyAll();
// Forgets the kept payload and the list (shutdown and tests).
void UILayer_Reset();

int32_t UILayer_Count();
vl::uilayer::UILayer* UILayer_At(int32_t i);
vl::uilayer::UILayer* UILayer_FindByName(const char* name);
vl::uilayer::UILayer* UILayer_FindByRoomLayer(const CLayer* layer);
void UILayer_Relayout(vl::uilayer::UILayer* layer);
// Lays a UI layer out as its display kind asks: GUI, view, or not at all.
void UILayer_LayoutByKind(vl::uilayer::UILayer* layer);
void UILayer_LayoutAll(const vl::uilayer::UIRect& rect, int32_t roomLayerType);
// The view size outside the draw pass: the first visible view's, else the room's.
vl::uilayer::UIRect UILayer_GetViewRect();
vl::uilayer::UIRect UILayer_GetGuiRect();

void UILayer_WriteCreationCodeTable(IBuffer* buffer, uint32_t firstNameIndex);

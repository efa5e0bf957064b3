// Room_DrawText: drawing of text items and sequence elements in the layer walk, and the framed
// text drawing that text items (and sequence text tracks) share: a laid-out block of text in a
// font, optionally clipped to its frame through the stencil buffer.
//
// Owns: the text clip record (the clip nodes in use and the render states saved under them).
// Does not: lay text out or rasterise glyphs (Graphics_Text, Graphics_Font); evaluate sequences.
// Invariants: the clip list is empty between text items; every state a clip changes is put back.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Room/Room_DrawTilemap.h"

struct CLayer;
struct CLayerTextElement;
struct CLayerSequenceElement;
struct FontEffects;

void Layer_DrawTextElement(const DrawArea& area, const CLayer* layer, const CLayerTextElement* element);
// Draws at the local origin under the current world matrix. A frame size of -1 means none; with
// wrap set, text that overflows its frame by more than 2 pixels is clipped to it.
void Text_DrawFramed(const char* text, int32_t font, uint32_t colour, float alpha, int32_t frameWidth,
                     int32_t frameHeight, int32_t alignment, bool wrap, int32_t wrapMode, float charSpacing,
                     float lineSpacing, float paragraphSpacing, const FontEffects* effects, int32_t flags);
// Brings the element's sequence instance up to date for drawing (a script change re-evaluates it
// without moving the head), then draws its evaluated tracks (Room_DrawSequence.cpp).
void Layer_DrawSequenceElement(const DrawArea& area, const CLayer* layer, CLayerSequenceElement* element);
// Clip masks open while a sequence element draws (zero between elements; tests).
int32_t Sequence_ClipMaskDepth();
// Clip nodes in use (zero between text items; tests).
int32_t Text_ClipDepth();

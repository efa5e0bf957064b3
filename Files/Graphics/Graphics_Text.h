// Graphics_Text: the text state of the draw built-ins (current font and alignment), splitting
// UTF-8 texts into lines at line breaks and at word boundaries, laying texts out into positioned
// lines for text items, measuring, and drawing texts and laid-out lines with the font in use.
//
// Owns: the text state (current font index, the built-in font, the font in use for the call under
// way, both alignments) and the scratch line list that text draws reuse.
// Does not: own fonts (Graphics_Font) or rasterise glyphs (Graphics_FontFreeType).
// Invariants: every text call resolves the font in use first (GR_Text_UseCurrentFont), except
// GR_Text_DrawLines, which draws with the font in use as it is.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Base/TStringList.h"

struct CFontVL;
struct FontEffects;

constexpr int32_t kTextAlignLeft = 0;
constexpr int32_t kTextAlignCentre = 1;
constexpr int32_t kTextAlignRight = 2;
constexpr int32_t kTextAlignJustify = 3;
constexpr int32_t kTextNoWrapWidth = 10000000;

bool Char_IsWhitespace(uint32_t c);
int64_t UTF32_Length(const uint32_t* text);

void GR_Text_SetFont(int32_t index);
int32_t GR_Text_GetFont();
void GR_Text_SetHAlign(int32_t value);
void GR_Text_SetVAlign(int32_t value);
int32_t GR_Text_GetHAlign();
int32_t GR_Text_GetVAlign();
// Resolves the font in use: the current font when it exists, else the built-in font.
CFontVL* GR_Text_UseCurrentFont();
CFontVL* GR_Text_FontInUse();
CFontVL* GR_Text_BuiltinFont();
// A font record is going: the text state stops naming it as the font in use.
void GR_Text_ForgetFont(const CFontVL* font);
void GR_Text_ResetState();
void GR_Text_Shutdown();

void GR_Text_SplitLines(const char* text, int32_t width, TStringList* list);
void GR_Text_Layout(const char* text, TStringList* list, int32_t boxWidth, int32_t boxHeight, int32_t alignment,
                    bool wrap, int32_t wrapMode, float letterSpacing, float lineSpacing, float paragraphSpacing,
                    float* outWidest, float* outHeight);
int32_t GR_Text_Height(const char* text, int32_t separation, int32_t width);
int32_t GR_Text_Width(const char* text, int32_t width, float letterSpacing);
void GR_Text_MeasureWithFont(const char* text, int32_t font, float letterSpacing, float lineSpacing,
                             float paragraphSpacing, float* outWidest, float* outHeight);
void GR_Text_MeasureWrapped(const char* text, int32_t font, int32_t width, bool wrap, int32_t wrapMode,
                            float letterSpacing, float lineSpacing, float paragraphSpacing, float* outWidest,
                            float* outHeight);

// ---- drawing (Graphics_TextDraw) -------------------------------------------------------------
void GR_Text_Draw(float x, float y, const char* text, int32_t separation, int32_t width);
void GR_Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t width, uint32_t c1,
                        uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
void GR_Text_DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t width, float xscale,
                             float yscale, float angle);
void GR_Text_DrawTransformedColour(float x, float y, const char* text, int32_t separation, int32_t width,
                                   float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                   uint32_t c4, float alpha);
void GR_Text_DrawLines(float x, float y, TStringList* list, float letterSpacing, const FontEffects* effects,
                       bool baseline);
// Per channel round(a × (1 − t) + b × t) of the low three bytes; the alpha byte is 0.
uint32_t GR_Text_MergeColour(uint32_t a, uint32_t b, float t);

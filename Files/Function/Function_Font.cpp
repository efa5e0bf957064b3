// Function_Font: the font built-ins (see the header).
#include "Files/Function/Function_Font.h"

#include <cstdio>
#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_UTF8.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/Struct.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Run/TexturePages.h"
#include "Files/Sprite/Sprite.h"

// Script-callable functions that query, create, replace and delete fonts and turn the results into
// script values. The usual path runs the argument macro, resolves the first argument to a font
// index, looks up the CFontVL, then reads or changes it and writes result. The helpers in the
// anonymous namespace build the references, structs and arrays that go back to the script. Fonts
// live in the font module and are reached by index. The macro declares a local pad and reassigns
// args, so it must precede the first argument read and can stand only once in a scope.
#define FONT_ARGS(n) \
  ArgPad fontPad_;   \
  args = Function_ArgsAtLeast(args, argc, (n), &fontPad_)

namespace {

// Both limits are inclusive in F_FontSDFSpread: 2 and 32 are accepted, 1 and 33 are refused. The
// refusal message prints these same constants, so the text follows any change made here.
constexpr int32_t kFontSpreadLow = 2;
constexpr int32_t kFontSpreadHigh = 32;

int32_t FontFn_Ref(RValue* args, int n) { return QnGetRef(args, n, kRefTypeFont, Font_Count(), nullptr, false, false); }
// Differs from FontFn_Ref only in passing true for the sixth argument. The exists and name queries
// use this form; the other queries use FontFn_Ref.
int32_t FontFn_RefQuiet(RValue* args, int n) {
  return QnGetRef(args, n, kRefTypeFont, Font_Count(), nullptr, true, false);
}

void FontFn_SetRef(RValue& result, int32_t type, int32_t index) {
  // The old value is released before its payload is overwritten; afterwards the kind and payload
  // needed to release it would be gone. FontFn_NewArray keeps the same order.
  RValue_Free(&result);
  result.v64 = RefValue_Make(type, index);
  result.flags = 0;
  result.kind = VALUE_REF;
}

// Replaces result with a new empty plain struct and returns the object so the caller can go on
// adding members. Call it only once the lookups have succeeded, because the previous result is
// gone afterwards.
QnObjectBase* FontFn_NewStruct(RValue& result) {
  QnObjectBase* object = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Struct_InitPlain(object);
  RValue_Free(&result);
  RValue_InitObject(&result, object);
  result.flags = 0;
  return object;
}

void FontFn_PushReal(RValue* array, double value) {
  RValue v;
  RValue_InitReal(&v, value);
  // Writing at the index equal to the current length appends: with three elements present, the
  // value goes to index 3. The array must already have been made by FontFn_NewArray, since
  // pRefArray is dereferenced here.
  Array_SetElement(array, &v, nullptr, array->pRefArray->length);
}

void FontFn_NewArray(RValue* out) {
  RValue_Free(out);
  out->pRefArray = Array_Create();
  out->pRefArray->ownerStamp = g_ArrayOwnerStamp;
  out->flags = 0;
  out->kind = VALUE_ARRAY;
}

// The page entry's source x and y, 0 without an entry.
void FontFn_PageOrigin(const CFontVL* font, int32_t* x, int32_t* y) {
  *x = *y = 0;
  // Fonts without a page entry keep the zero origin set above, so callers can add the origin to
  // glyph positions without a test of their own.
  if (font->pageEntry == nullptr) return;
  const TexturePageEntry e = TexturePageEntry_Read(font->pageEntry, 0);
  *x = e.sourceX;
  *y = e.sourceY;
}

// The font a texture, cache or SDF built-in names, reported with its own text when absent.
CFontVL* FontFn_Existing(RValue* args, const char* missing) {
  // A null return means the error has already been shown, so callers just return and leave result
  // as they received it.
  const int32_t index = FontFn_Ref(args, 0);
  CFontVL* font = Font_Get(index);
  // The text is passed as an argument to "%s", not as the format, so a percent sign in a message
  // is printed as it stands.
  if (font == nullptr) Error_Show("%s", missing);
  return font;
}

// Adds one member to glyphsStruct, keyed by the glyph's character, whose value is a struct of that
// glyph's metrics. The position must lie within the font's glyph array and hold a glyph, as it is
// dereferenced at once.
void FontFn_AddGlyphInfo(QnObjectBase* glyphsStruct, const CFontVL* font, int32_t position) {
  const CFontGlyph* g = font->glyphs[position];
  // The extra byte leaves room for the terminator after the longest encoded character.
  char name[kUTF8MaxCharBytes + 1] = {};
  // Character 0 is not encoded, because it would give a string that ends at once; zero bytes leave
  // the name empty and lead to the fallback key below.
  const int32_t bytes = g->character != 0 ? UTF8_EncodeChar(name, g->character) : 0;
  name[bytes] = '\0';
  std::string member = name;
  // The fallback key uses the position to keep such glyphs apart: an unnamed glyph at position 12
  // becomes "NP12".
  if (member.empty()) member = "NP" + std::to_string(position);
  QnObjectBase* entry = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Struct_InitPlain(entry);
  // Sprite fonts get a single member, and its value comes from the glyph's w field, not from
  // character. Scripts reading "char" therefore see a different quantity for the two sorts of
  // font.
  if (font->spriteIndex >= 0) {
    entry->AddRealByName("char", g->w, 0);
  } else {
    int32_t px = 0, py = 0;
    FontFn_PageOrigin(font, &px, &py);
    entry->AddRealByName("char", g->character, 0);
    // Glyph positions are relative to the font's area on its texture page, so the page origin is
    // added: a glyph at x 10 in an area starting at 256 is reported as 266.
    entry->AddRealByName("x", g->x + px, 0);
    entry->AddRealByName("y", g->y + py, 0);
    entry->AddRealByName("w", g->w, 0);
    entry->AddRealByName("h", g->h, 0);
    entry->AddRealByName("shift", g->shift, 0);
    entry->AddRealByName("offset", g->offset, 0);
    entry->AddRealByName("yoffset", g->yoffset, 0);
    // The "kerning" member exists only when the glyph has pairs, so scripts must check for it
    // before reading it.
    if (g->kerningCount > 0) {
      RValue pairs;
      RValue_InitUndefined(&pairs);
      FontFn_NewArray(&pairs);
      const int16_t* kerning = font->KerningPairs(g);
      // Pairs are stored as two consecutive int16 values and are pushed flat, in the same order. A
      // glyph with 3 pairs gives an array of 6 numbers, with pair k at indices 2k and 2k + 1.
      for (int32_t k = 0; k < g->kerningCount; ++k) {
        FontFn_PushReal(&pairs, kerning[2 * k]);
        FontFn_PushReal(&pairs, kerning[2 * k + 1]);
      }
      entry->AddRValueByName("kerning", &pairs, 0);
      RValue_Free(&pairs);
    }
  }
  glyphsStruct->AddObjectByName(member.c_str(), entry, 0);
}

}  // namespace

// ---- graphics family -------------------------------------------------------------------------

void F_FontGetUVs(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FONT_ARGS(1);
  CFontVL* font = FontFn_Existing(args, "trying to get texture from non-existing font");
  if (font == nullptr) return;
  // Left, top, right and bottom for the whole texture. These values stand when there is no page
  // entry, no texture, or a texture without a positive size.
  double uvs[4] = {0, 0, 1, 1};
  if (font->pageEntry != nullptr) {
    const TexturePageEntry e = TexturePageEntry_Read(font->pageEntry, 0);
    const GR_Texture* t = GR_Texture_Get(e.texture);
    // The size test also guards the divisions below against zero.
    if (t != nullptr && t->width > 0 && t->height > 0) {
      // The cast makes the division fractional. An area starting at 256 and 64 wide on a 1024-wide
      // texture gives a left of 0.25 and a right of 320 / 1024 = 0.3125.
      uvs[0] = static_cast<double>(e.sourceX) / t->width;
      uvs[1] = static_cast<double>(e.sourceY) / t->height;
      uvs[2] = static_cast<double>(e.sourceX + e.sourceWidth) / t->width;
      uvs[3] = static_cast<double>(e.sourceY + e.sourceHeight) / t->height;
    }
  }
  FontFn_NewArray(&result);
  for (double v : uvs) FontFn_PushReal(&result, v);
}

void F_FontGetInfo(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FONT_ARGS(1);
  CFontVL* font = Font_Get(FontFn_Ref(args, 0));
  // An unknown font leaves result untouched, and no message is shown from here, unlike the
  // built-ins that go through FontFn_Existing.
  if (font == nullptr) return;
  QnObjectBase* info = FontFn_NewStruct(result);
  info->AddRealByName("ascenderOffset", font->ascenderOffset, 0);
  info->AddRealByName("ascender", font->ascender, 0);
  info->AddRealByName("size", font->size, 0);
  info->AddRefByName("spriteIndex", RefValue_Make(kRefTypeSprite, font->spriteIndex), 0);
  info->AddRealByName("texture", font->DrawTextureId(), 0);
  info->AddStringByName("name", font->fontName != nullptr ? font->fontName : "", 0);
  info->AddBoolByName("bold", font->bold, 0);
  info->AddBoolByName("italic", font->italic, 0);
  info->AddBoolByName("freetype", font->IsFreeType(), 0);
  info->AddRealByName("sdfSpread", font->sdfSpread, 0);
  info->AddBoolByName("sdfEnabled", font->sdf, 0);
  info->AddBoolByName("effectsEnabled", font->effects.enabled, 0);
  RValue effects;
  // The local must hold a valid value before GetEffectsStruct fills it, and it is released once
  // the member has been added.
  RValue_InitUndefined(&effects);
  font->GetEffectsStruct(&effects);
  info->AddRValueByName("effectParams", &effects, 0);
  RValue_Free(&effects);
  QnObjectBase* glyphs = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Struct_InitPlain(glyphs);
  // Visits glyphs in array order, passing the index as well, since the helper needs it for the
  // fallback key.
  for (int32_t i = 0; i < font->glyphCount; ++i) FontFn_AddGlyphInfo(glyphs, font, i);
  info->AddObjectByName("glyphs", glyphs, 0);
}

void F_FontCacheGlyph(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FONT_ARGS(2);
  CFontVL* font = FontFn_Existing(args, "trying to get texture from non-existing font");
  if (font == nullptr) return;
  // The second argument is a character code, not a position in the glyph array. When no glyph
  // comes back, result is left unchanged, so the struct is created only after this test.
  const CFontGlyph* g = font->GetGlyph(QnGetInt32(args, 1), true);
  if (g == nullptr) return;
  int32_t px = 0, py = 0;
  FontFn_PageOrigin(font, &px, &py);
  QnObjectBase* out = FontFn_NewStruct(result);
  out->AddRealByName("x", g->x + px, 0);
  out->AddRealByName("y", g->y + py, 0);
}

void F_FontGetTexture(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FONT_ARGS(1);
  CFontVL* font = FontFn_Existing(args, "trying to get texture from non-existing font");
  if (font == nullptr) return;
  RValue_Free(&result);
  // The texture id is a number carried in the pointer field, widened through intptr_t to pointer
  // size. It is a handle, not an address to dereference.
  result.ptr = reinterpret_cast<void*>(static_cast<intptr_t>(font->GetTexture()));
  result.flags = 0;
  result.kind = VALUE_PTR;
}

void F_FontEnableSDF(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FONT_ARGS(2);
  CFontVL* font = FontFn_Existing(args, "font_enable_sdf() - font not found");
  if (font == nullptr) return;
  // The font type is tested before the flag is read, so fonts of other types keep their SDF state.
  if (!font->IsFreeType()) {
    Error_Show("font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for freetype fonts "
               "added using font_add()");
    return;
  }
  font->SetSDF(QnGetBool(args, 1));
}

void F_FontGetSDFEnabled(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FONT_ARGS(1);
  CFontVL* font = FontFn_Existing(args, "font_get_sdf_enabled() - font not found");
  if (font != nullptr) RValue_SetReal(&result, font->sdf ? 1.0 : 0.0);
}

void F_FontSDFSpread(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FONT_ARGS(2);
  CFontVL* font = FontFn_Existing(args, "font_sdf_spread() - font not found");
  if (font == nullptr) return;
  if (!font->IsFreeType()) {
    Error_Show("font_sdf_spread() - SDF spread value can only be changed for freetype fonts added using font_add()");
    return;
  }
  const int32_t spread = QnGetInt32(args, 1);
  // An out-of-range spread goes to the debug console, not to Error_Show, and the font keeps its
  // old spread. The value is refused, not clamped.
  if (spread < kFontSpreadLow || spread > kFontSpreadHigh) {
    g_DebugConsole->Output("font_sdf_spread() - specified spread value %d out of range (must be between %d and %d)\n",
                           spread, kFontSpreadLow, kFontSpreadHigh);
    return;
  }
  font->SetSDFSpread(spread);
}

void F_FontGetSDFSpread(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FONT_ARGS(1);
  CFontVL* font = FontFn_Existing(args, "font_get_sdf_spread() - font not found");
  if (font != nullptr) RValue_SetReal(&result, font->sdfSpread);
}

void F_FontEnableEffects(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // The effect struct is an optional third argument and the macro asks for only two, so the count
  // the script really passed is kept to decide whether args[2] may be read.
  const int given = argc;
  FONT_ARGS(2);
  CFontVL* font = Font_Get(QnGetInt32(args, 0));
  if (font == nullptr) {
    Error_Show("font_enable_effects() - font not found");
    return;
  }
  font->effects.enabled = QnGetBool(args, 1);
  // The count is tested first, so args[2] is not touched when absent. A third argument of another
  // kind is ignored, and the enabled flag set above still applies.
  if (given >= 3 && RValue_Kind(&args[2]) == VALUE_OBJECT) font->SetEffectsFromStruct(args[2].pObj);
}

// ---- resource family -------------------------------------------------------------------------

void F_FontSetCacheSize(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) { RValue_SetReal(&result, 0.0); }

void F_FontExists(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FONT_ARGS(1);
  RValue_SetReal(&result, Font_Exists(FontFn_RefQuiet(args, 0)) ? 1.0 : 0.0);
}

void F_FontGetName(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FONT_ARGS(1);
  RValue_SetStringCopy(&result, Font_GetName(FontFn_RefQuiet(args, 0)));
}

void F_FontGetFontName(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FONT_ARGS(1);
  const CFontVL* font = Font_Get(FontFn_Ref(args, 0));
  // An unknown font and a font without a stored name both give an empty string, so a script cannot
  // tell the two apart from this result.
  RValue_SetStringCopy(&result, font != nullptr && font->fontName != nullptr ? font->fontName : "");
}

void F_FontGetSize(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FONT_ARGS(1);
  const CFontVL* font = Font_Get(FontFn_Ref(args, 0));
  // An unknown font reports size 0.
  RValue_SetReal(&result, font != nullptr ? font->size : 0.0);
}

void F_FontGetBold(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FONT_ARGS(1);
  const CFontVL* font = Font_Get(FontFn_Ref(args, 0));
  RValue_SetReal(&result, font != nullptr && font->bold ? 1.0 : 0.0);
}

void F_FontGetItalic(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FONT_ARGS(1);
  const CFontVL* font = Font_Get(FontFn_Ref(args, 0));
  RValue_SetReal(&result, font != nullptr && font->italic ? 1.0 : 0.0);
}

void F_FontGetFirst(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FONT_ARGS(1);
  const CFontVL* font = Font_Get(FontFn_Ref(args, 0));
  // The fallback is -1 and not 0, because 0 could be read as a character code. F_FontGetLast
  // follows the same rule.
  RValue_SetReal(&result, font != nullptr ? font->first : -1.0);
}

void F_FontGetLast(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FONT_ARGS(1);
  const CFontVL* font = Font_Get(FontFn_Ref(args, 0));
  RValue_SetReal(&result, font != nullptr ? font->last : -1.0);
}

void F_FontAddEnableAA(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FONT_ARGS(1);
  // Takes no font: the switch is held by the font module, and F_FontAddGetEnableAA reads it back.
  Font_SetAntialias(QnGetBool(args, 0));
}

void F_FontAddGetEnableAA(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_SetReal(&result, Font_GetAntialias() ? 1.0 : 0.0);
}

void F_FontAdd(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FONT_ARGS(6);
  const char* name = QnGetString(args, 0);
  const float size = QnGetFloat(args, 1);
  const bool bold = QnGetBool(args, 2), italic = QnGetBool(args, 3);
  const int32_t first = QnGetInt32(args, 4), last = QnGetInt32(args, 5);
  // Whatever index Font_Add returns is wrapped as a font reference, so the script receives a value
  // of that kind in every case.
  FontFn_SetRef(result, kRefTypeFont, Font_Add(name, size, bold, italic, first, last));
}

void F_FontAddSprite(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FONT_ARGS(4);
  const int32_t sprite = QnGetInt32(args, 0);
  // The sprite is checked before the other arguments are read; when it is missing, result keeps
  // its incoming value.
  if (!Sprite_Exists(sprite)) {
    Error_Show("Trying to create font from non-existing sprite.");
    return;
  }
  const int32_t first = QnGetInt32(args, 1);
  const bool proportional = QnGetBool(args, 2);
  const int32_t separation = QnGetInt32(args, 3);
  FontFn_SetRef(result, kRefTypeFont, Font_AddSprite(sprite, first, proportional, separation));
}

void F_FontAddSpriteExt(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FONT_ARGS(4);
  const int32_t sprite = QnGetInt32(args, 0);
  if (!Sprite_Exists(sprite)) {
    Error_Show("Trying to create font from non-existing sprite.");
    return;
  }
  // Here the glyphs are given as a string of characters, where F_FontAddSprite takes one first
  // character code; the rest of the path is the same.
  const char* characters = QnGetString(args, 1);
  const bool proportional = QnGetBool(args, 2);
  const int32_t separation = QnGetInt32(args, 3);
  FontFn_SetRef(result, kRefTypeFont, Font_AddSpriteExt(sprite, characters, proportional, separation));
}

namespace {

// The shared checks of the two replace built-ins; false when the sprite is missing.
bool FontFn_ReplaceChecks(RValue& result, RValue* args, int32_t* font, int32_t* sprite) {
  // Sets the failure value up front, so a caller that stops on false already returns 0 to the
  // script.
  RValue_SetReal(&result, 0.0);
  *font = FontFn_Ref(args, 0);
  if (!Font_Exists(*font)) Error_Show("Trying to replace non-existing font.");
  *sprite = QnGetInt32(args, 1);
  if (!Sprite_Exists(*sprite)) {
    Error_Show("Trying to replace font from non-existing sprite.");
    return false;
  }
  return true;
}

}  // namespace

void F_FontReplaceSprite(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FONT_ARGS(5);
  int32_t font = -1, sprite = -1;
  // Both indices are filled in by the checks, and the remaining arguments start at 2 because the
  // font and sprite take the first two places.
  if (!FontFn_ReplaceChecks(result, args, &font, &sprite)) return;
  const int32_t first = QnGetInt32(args, 2);
  const bool proportional = QnGetBool(args, 3);
  const int32_t separation = QnGetInt32(args, 4);
  RValue_SetReal(&result, Font_ReplaceSprite(font, sprite, first, proportional, separation) ? 1.0 : 0.0);
}

void F_FontReplaceSpriteExt(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FONT_ARGS(5);
  int32_t font = -1, sprite = -1;
  if (!FontFn_ReplaceChecks(result, args, &font, &sprite)) return;
  const char* characters = QnGetString(args, 2);
  const bool proportional = QnGetBool(args, 3);
  const int32_t separation = QnGetInt32(args, 4);
  RValue_SetReal(&result, Font_ReplaceSpriteExt(font, sprite, characters, proportional, separation) ? 1.0 : 0.0);
}

void F_FontDelete(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  FONT_ARGS(1);
  // Preset to 0 so that the missing-font path returns a number; the last line overwrites it with
  // the outcome of the deletion.
  RValue_SetReal(&result, 0.0);
  const int32_t font = FontFn_Ref(args, 0);
  if (!Font_Exists(font)) {
    Error_Show("Trying to delete non-existing font.");
    return;
  }
  RValue_SetReal(&result, Font_Delete(font) ? 1.0 : 0.0);
}

#undef FONT_ARGS

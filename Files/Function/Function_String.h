// Function_String: the string built-ins of scripts (characters and code points, byte access,
// searching, copying and deleting by character position, case and character classes, repeat,
// replace, trim, split, join and concatenation, per-character callbacks, placeholder and number
// formatting) and the replace and trim routines behind them.
//
// Owns: nothing but code. Texts are UTF-8 walked with Code_UTF8; results are new strings.
// Does not: enforce argument counts (missing arguments read as undefined and the getters report
// them), fold case or normalise when searching (searches are byte-wise), or depend on the
// machine's locale: case mapping is the engine's own table, character classes are ASCII tests,
// and numbers are printed with the C locale's decimal point.
// Positions count characters from 1 unless a name says byte; out-of-range positions clamp or
// give the empty text, 0 or -1 unless a built-in says it reports.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"

// The longest text a string record can hold (its length word keeps bit 31 for static texts).
constexpr int64_t kStringMaxBytes = 0x7FFFFFFF;

// ---- Routines behind the built-ins -----------------------------------------------------------

// The text with the first (all false) or every (all true) non-overlapping occurrence of the
// needle, found left to right, replaced. *out receives a new block from the engine allocator
// that the caller frees with VL_FREE (a copy of the text when the needle is empty) and *length
// its byte length. Answers false, with *out null, when the result would pass kStringMaxBytes.
bool String_Replace(const char* text, char** out, const char* needle, const char* replacement, bool all,
                    int64_t* length);
// Whether the character starting at p is white space for the trim built-ins: code points 9-13,
// 32, 0x85, 0xA0, 0x1680, 0x180E, 0x2000-0x200D, 0x2028, 0x2029, 0x202F, 0x205F, 0x2060, 0x3000
// and 0xFEFF.
bool String_IsWhiteSpaceAt(const char* p);
// Trimming by a set of texts (an array of strings): the start offset after removing, from the
// start, any run of the set's members (the set is tried again from its first member after each
// removal), or the length kept after doing the same at the end. Empty members never match.
// *offset / *length is -1 when a member is not a string.
void String_TrimStartBySet(const char* text, const RefArray* set, int64_t* offset);
void String_TrimEndBySet(const char* text, const RefArray* set, int64_t* length);

// ---- Built-ins -------------------------------------------------------------------------------

#define VL_STRING_BUILTIN(name) \
  void F_##name(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args)

VL_STRING_BUILTIN(string_format);
VL_STRING_BUILTIN(chr);
VL_STRING_BUILTIN(ansi_char);
VL_STRING_BUILTIN(ord);
VL_STRING_BUILTIN(string_length);
VL_STRING_BUILTIN(string_pos);
VL_STRING_BUILTIN(string_pos_ext);
VL_STRING_BUILTIN(string_last_pos);
VL_STRING_BUILTIN(string_last_pos_ext);
VL_STRING_BUILTIN(string_copy);
VL_STRING_BUILTIN(string_char_at);
VL_STRING_BUILTIN(string_ord_at);
VL_STRING_BUILTIN(string_byte_length);
VL_STRING_BUILTIN(string_byte_at);
VL_STRING_BUILTIN(string_set_byte_at);
VL_STRING_BUILTIN(string_delete);
VL_STRING_BUILTIN(string_insert);
VL_STRING_BUILTIN(string_lower);
VL_STRING_BUILTIN(string_upper);
VL_STRING_BUILTIN(string_repeat);
VL_STRING_BUILTIN(string_letters);
VL_STRING_BUILTIN(string_digits);
VL_STRING_BUILTIN(string_lettersdigits);
VL_STRING_BUILTIN(string_replace);
VL_STRING_BUILTIN(string_replace_all);
VL_STRING_BUILTIN(string_count);
VL_STRING_BUILTIN(string_hash_to_newline);
VL_STRING_BUILTIN(string_ext);
VL_STRING_BUILTIN(string_trim_start);
VL_STRING_BUILTIN(string_trim_end);
VL_STRING_BUILTIN(string_trim);
VL_STRING_BUILTIN(string_starts_with);
VL_STRING_BUILTIN(string_ends_with);
VL_STRING_BUILTIN(string_split);
VL_STRING_BUILTIN(string_split_ext);
VL_STRING_BUILTIN(string_join);
VL_STRING_BUILTIN(string_join_ext);
VL_STRING_BUILTIN(string_concat);
VL_STRING_BUILTIN(string_concat_ext);
VL_STRING_BUILTIN(string_foreach);

#undef VL_STRING_BUILTIN

// The number of string built-ins in the core registration table (Function_Core).
constexpr int32_t kStringFunctionCount = 40;

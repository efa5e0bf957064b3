// Utility: the small shared routines of the engine's support layer: environment lookup, the
// directory part of a path, the MurmurHash3 hash of the name tables, text equality, powers of
// two, wrapping a coordinate into a range, narrowing of UTF-16 text, the shared empty text and
// formatted writes to the debug console.
//
// Owns: nothing beyond the static empty text. Texts these routines return are new blocks of the
// engine allocator that the caller frees with MemoryManager_Free.
// Threads: any thread; no routine here keeps state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Code/Code_Console.h"

// The value of the environment variable, or null when it is not set.
char* GetEnvUTF8(const char* name);
// The path up to its last '/' or '\' (with that separator when keepSeparator is set), or the
// empty text when there is no separator or nothing before it.
char* Path_GetDirectory(const char* path, bool keepSeparator);
// MurmurHash3, 32-bit x86 variant: the name tables store these hashes, so it must not change.
uint32_t Hash_Murmur3(const void* bytes, size_t length, uint32_t seed);
// Hash_Murmur3 of the text without its terminator, seed 0.
uint32_t Hash_String(const char* text);
// Same bytes. A null text equals only another null text.
bool StrEqual(const char* a, const char* b);
// The smallest power of two at least n; 0 for 0 and for n above 2^31.
uint32_t NextPowerOfTwo(uint32_t n);
// v wrapped into [0, m), in single precision; v itself when m <= 0.
float FloatWrap(float v, float m);
// Each UTF-16 unit becomes its low byte; units above 255 are not converted.
char* String_Narrow(const char16_t* text);
bool PlatformStub_False();
// The shared empty text; never freed.
const char* String_Empty();
// Formats (at most 1023 bytes, truncating) and writes to the debug console.
void DebugConsole_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

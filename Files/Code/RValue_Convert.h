// RValue_Convert: the one place where values change kind. Conversions to bool, real, 32-bit and
// 64-bit integers, pointers and hash keys; the text parsers behind them; and the three-way
// comparison that decides every equality and ordering test of scripts, with the comparison epsilon.
//
// Owns: the comparison epsilon, the strict number parsing switch, the instance-id service hook.
// Does not: print values (RValue_Text), or report with a built-in's name (the argument getters
// are looser variants that live with the built-in calling layer).
// Threads: main thread. The parsers themselves touch no shared state except reading the strict
// switch, and are safe on any thread.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

// Numbers compare equal when they differ by no more than this (math_set_epsilon changes it).
constexpr double kDefaultCompareEpsilon = 1e-05;
extern double g_CompareEpsilon;

// When set, a number text followed by other characters fails to convert. On by default; game
// load sets it from the game options.
extern uint8_t g_StrictNumberParse;

// Answers whether the object is an instance and, when it is, its instance id. Instances convert to
// numbers as their id. The instance record installs its own before main runs; a program without
// instances keeps this default, under which no object is an instance.
using InstanceIdFn = bool (*)(QnObjectBase* object, int32_t* id);
extern InstanceIdFn g_InstanceIdOf;

// ---- Conversions (reports go through Error_Show; the documented default is returned) ---------

bool RValue_ToBool(const RValue* v);
double RValue_ToReal(const RValue* v);
int32_t RValue_ToInt32(const RValue* v);
int64_t RValue_ToInt64(const RValue* v);
void* RValue_ToPtr(const RValue* v);
int64_t RValue_ToHash(const RValue* v);
uint32_t RValue_ToHash32(const RValue* v);

// ---- Text parsers: true on success; on failure *out holds the longest number prefix or 0 ------

bool String_ParseReal(const char* text, double* out);
bool String_ParseInt64(const char* text, int64_t* out);
bool String_ParseInt32(const char* text, int32_t* out);
bool String_ParseBool(const char* text, bool* out);

// ---- Character and number tests ---------------------------------------------------------------

bool IsDigitOfBase(int c, int base);
bool IsWhiteSpace(uint32_t codePoint);
// All exponent bits set; callers have already excluded NaN.
bool IsInfinite(double d);

// ---- Comparison ------------------------------------------------------------------------------

// Result of RValue_Compare when the two values cannot be ordered (NaN, undefined against a number).
constexpr int kCompareIncomparable = -2;

// Three-way comparison: -1 (a before b), 0 (equal), 1 (a after b), or -2 (not comparable).
// reportMisuse is true for ordering tests (<, <=, >, >=) and false for == and !=; only then are
// failed text-to-number conversions and array misuse reported.
int RValue_Compare(const RValue* a, const RValue* b, double epsilon, bool reportMisuse);

// DS_TextForm: the text form that the ds write built-ins produce and the read built-ins take back:
// a byte stream (little-endian numbers and value records) written as upper-case hex digit pairs,
// a version per container kind (x03 written; x01, x02 and x03 read), and the older map text of
// ":"-separated hex fields.
//
// Owns: the value records (WriteValue, ReadValue) and every container's WriteToString and
// ReadFromString.
// Does not: keep marks: the low 24 bits of a kind are written, so nested ownership never travels
// through a text.
// Threads: the caller's (the built-ins' locking applies).
//
// Everything read is bounded by the bytes left: a count of records never exceeds what the
// remaining bytes could hold (4 bytes at least per record), lengths never pass the data, nesting
// is limited to kDsTextMaxDepth, and unknown kinds read as undefined. A cut text yields zeros,
// empty strings and empty arrays rather than an error.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

class CStream;

// Reading modes: L legacy records, A version x01, B x02, C x03.
enum DsReadMode : int32_t { DS_READ_L = 0, DS_READ_A = 1, DS_READ_B = 2, DS_READ_C = 3 };

// Arrays nested deeper than this are written and read as undefined, so a self-containing array
// or a hostile text cannot exhaust the stack.
constexpr int32_t kDsTextMaxDepth = 64;

constexpr int32_t kDsVersionStack = 100;
constexpr int32_t kDsVersionQueue = 200;
constexpr int32_t kDsVersionList = 300;
constexpr int32_t kDsVersionMap = 400;
constexpr int32_t kDsVersionPriority = 500;
constexpr int32_t kDsVersionGrid = 600;
// Written versions are base + 3; base + 1 to base + 3 are read.
constexpr int32_t kDsVersionCurrent = 3;

void WriteValue(CStream* stream, const RValue* value);
// Releases *value and reads one record into it.
void ReadValue(RValue* value, CStream* stream, DsReadMode mode);

// OutsideData: what the outside-data fuzz target and its replay program share: the readers an
// input's first byte picks, the Ogg page mending that lets mutated Vorbis reach the decoder, and
// calls of built-ins by name as compiled code makes them (the target reads with them, the replay's
// seed writer writes with them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"

namespace outside_fuzz {

// The first byte of an input, modulo kOutsideReaderCount, picks the reader; the rest is the data.
// New readers go at the end, so that a saved corpus keeps meaning what it meant.
enum OutsideReader : uint8_t {
  kOutsidePNG,
  kOutsideJPEG,
  kOutsideGIF,
  kOutsideFIOQ,  // "fioq" and its bzip2-packed "2zoq"
  kOutsideRAW,
  kOutsideDDS,
  kOutsideVorbis,
  kOutsideWave,
  kOutsideJsonDecode,
  kOutsideJsonParse,
  kOutsideIni,
  kOutsideBase64,
  kOutsideDecompress,
  kOutsideDsList,
  kOutsideDsMap,
  kOutsideDsGrid,
  kOutsideDsQueue,
  kOutsideDsStack,
  kOutsideDsPriority,
  kOutsideSecureMap,  // the map file after its machine-bound key, which the target supplies
  kOutsideZip,
  kOutsideCsv,
  kOutsideReaderCount
};

inline OutsideReader Outside_ReaderOf(uint8_t first) {
  return static_cast<OutsideReader>(first % kOutsideReaderCount);
}

// Sets the checksum of every whole Ogg page in the bytes, so that a mutated page is judged on its
// content rather than dropped by the page layer; answers how many checksums changed. Pages are
// found by their "OggS" capture pattern; a page cut short by the end of the data is left as it is.
int32_t Outside_MendOggPages(uint8_t* data, size_t size);

// Inputs of the Vorbis reader so far, those whose headers the decoder accepted, those that decoded
// to at least one sample, and of those whose page checksums the target had to mend, the ones that
// decoded: the evidence that mutated streams get past the page layer into the decoder. The custom
// mutator counts the inputs it mended too.
struct OutsideVorbisCounts {
  int64_t inputs = 0;
  int64_t opened = 0;
  int64_t decoded = 0;
  int64_t mended = 0;
  int64_t mendedDecoded = 0;
  int64_t mutationsMended = 0;
};
OutsideVorbisCounts Outside_VorbisCounts();

constexpr int kOutsideMaxArgs = 4;

// Arguments of one built-in call, released with it; the result too.
class OutsideCall {
 public:
  OutsideCall() {
    for (RValue& v : args_) RValue_InitUndefined(&v), v.flags = 0;
    RValue_InitUndefined(&result), result.flags = 0;
  }
  OutsideCall(const OutsideCall&) = delete;
  OutsideCall& operator=(const OutsideCall&) = delete;
  ~OutsideCall() {
    for (int i = 0; i < count_; ++i)
      if (!borrowed_[i]) RValue_Free(&args_[i]);
    RValue_Free(&result);
  }
  OutsideCall& Text(const std::string& text) {
    RValue_InitStringCopy(Next(), text.c_str());
    return *this;
  }
  OutsideCall& Real(double d) {
    RValue_InitReal(Next(), d);
    return *this;
  }
  OutsideCall& Ref(int32_t type, int32_t index) {
    RValue* v = Next();
    v->v64 = RefValue_Make(type, index);
    v->kind = VALUE_REF;
    return *this;
  }
  // The value a structure's create built-in answered, passed on as the script would; its owner
  // releases it.
  OutsideCall& Value(const RValue& value) {
    RValue_CopyBits(Next(), &value);
    borrowed_[count_ - 1] = true;
    return *this;
  }
  RValue& Run(const char* name) {
    const int32_t index = Function_FindBuiltIn(name);
    if (index < 0) {
      fprintf(stderr, "outside data: no built-in %s\n", name);
      abort();
    }
    RValue* pointers[kOutsideMaxArgs];
    for (int i = 0; i < count_; ++i) pointers[i] = &args_[i];
    return Function_CallByIndex(nullptr, nullptr, result, count_, index, pointers);
  }
  // The index of the buffer the call answered, -1 for anything else.
  int32_t BufferResult() const {
    return RValue_Kind(&result) == VALUE_REF ? RefValue_IndexOf(result.v64) : -1;
  }

  RValue result;

 private:
  RValue* Next() {
    RValue* v = &args_[count_++];
    v->flags = 0;
    return v;
  }
  RValue args_[kOutsideMaxArgs];
  int count_ = 0;
  bool borrowed_[kOutsideMaxArgs] = {};
};

}  // namespace outside_fuzz

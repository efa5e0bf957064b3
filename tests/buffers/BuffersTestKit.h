// Shared fixture of the buffer tests: the buffer family and the saved-game built-ins registered
// once, and every global the buffers touch (the table, the asynchronous group, a queued load)
// emptied around each test. The file fixture adds a private save folder.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builtins/BuiltinTestKit.h"
#include "files/FilesTestKit.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/SaveGame.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Support/DS_Shared.h"

namespace buffers_test {

inline void RegisterBufferBuiltins() {
  if (Function_FindBuiltIn("buffer_create") < 0) Buffer_InitFunctions();
  if (Function_FindBuiltIn("game_save") < 0) {
    Function_Add("game_save", F_GameSave, 1);
    Function_Add("game_save_buffer", F_GameSaveBuffer, 1);
    Function_Add("game_load", F_GameLoad, 1);
    Function_Add("game_load_buffer", F_GameLoadBuffer, 1);
  }
}

inline void ResetBufferState() {
  SaveGame_Reset();
  Buffer_AsyncReset();
  FreeAllBuffers();
  DS_FreeAll();
  Error_ClearLast();
}

// The index of a buffer reference result.
inline int32_t RefIndex(const RValue& v) {
  EXPECT_EQ(RValue_Kind(&v), VALUE_REF);
  EXPECT_EQ(RefValue_TypeOf(v.v64), kRefTypeBuffer);
  return RefValue_IndexOf(v.v64);
}

inline double Number(const RValue& v) {
  switch (RValue_Kind(&v)) {
    case VALUE_REAL: case VALUE_BOOL: return v.val;
    case VALUE_INT32: return v.v32;
    case VALUE_INT64: return static_cast<double>(v.v64);
    default: ADD_FAILURE() << "not a number, kind " << RValue_Kind(&v); return 0;
  }
}

inline std::vector<uint8_t> Bytes(const IBuffer* b, int32_t from, int32_t n) {
  return std::vector<uint8_t>(b->data + from, b->data + from + n);
}

class BufferBuiltinsTest : public BuiltinTest {
 protected:
  void SetUp() override {
    BuiltinTest::SetUp();
    RegisterBufferBuiltins();
    ResetBufferState();
  }
  void TearDown() override { ResetBufferState(); }

  // buffer_create through the registry; the index of its reference.
  static int32_t Create(int32_t size, int32_t type, int32_t alignment) {
    BuiltinCall call;
    return RefIndex(call.Real(size).Real(type).Real(alignment).RunByName("buffer_create"));
  }
  static double Write(int32_t b, int32_t type, double value) {
    BuiltinCall call;
    return Number(call.Ref(kRefTypeBuffer, b).Real(type).Real(value).RunByName("buffer_write"));
  }
  static void WriteText(int32_t b, const char* text) {
    BuiltinCall call;
    call.Ref(kRefTypeBuffer, b).Real(eBuffer_Text).Text(text).RunByName("buffer_write");
  }
};

class BufferFilesTest : public files_test::FilesTest {
 protected:
  void SetUp() override {
    files_test::FilesTest::SetUp();
    RegisterBufferBuiltins();
    ResetBufferState();
  }
  void TearDown() override {
    ResetBufferState();
    files_test::FilesTest::TearDown();
  }
  static std::string LastReport() { return Error_LastMessage(); }
};

}  // namespace buffers_test

// The pretty-printed JSON text of values that the uncaught-exception report writes.
#include <gtest/gtest.h>

#include <string>

#include "Files/Code/RValue.h"
#include "Files/Support/Support_Json.h"
#include "StructTestKit.h"

namespace {

void Push(RValue* array, const RValue* element) {
  int32_t index = RValue_Kind(array) == VALUE_ARRAY && array->pRefArray ? array->pRefArray->length : 0;
  Array_SetElement(array, element, nullptr, index);
}

TEST(JsonText, AnArrayInsideItselfIsWrittenAsNullOnlyWhereItRecurs) {
  RValue one;
  RValue_InitReal(&one, 1);
  RValue looped{};
  RValue_InitUndefined(&looped);
  Push(&looped, &one);
  Push(&looped, &looped);
  Push(&looped, &looped);  // twice: without the cycle check every level doubles the work
  EXPECT_EQ(Json_StringifyPretty(&looped), "[\n  1,\n  null,\n  null\n]");

  // The same array side by side is no cycle.
  RValue small{};
  RValue_InitUndefined(&small);
  Push(&small, &one);
  RValue pair{};
  RValue_InitUndefined(&pair);
  Push(&pair, &small);
  Push(&pair, &small);
  EXPECT_EQ(Json_StringifyPretty(&pair), "[\n  [\n    1\n  ],\n  [\n    1\n  ]\n]");
  RValue_Free(&looped);
  RValue_Free(&small);
  RValue_Free(&pair);
}

}  // namespace

// Graphics_MatrixStack: the scripts' matrix stack: 51 matrices, entry 0 the bottom. Pure
// bookkeeping: it changes what is drawn only when a script hands its top to matrix_set.
// Owns: the one stack record. Threads: main thread only.
#pragma once

#include <cstdint>

constexpr int32_t kMatrixStackTop = 50;  // highest depth

struct MatrixStack {
  int32_t depth;
  float entries[kMatrixStackTop + 1][16];
};
extern MatrixStack g_MatrixStack;

// Depth 0, entry 0 the identity (the others keep what they hold).
void MatrixStack_Clear();
// Empty with every entry zero and entry 0 the identity (start-up and test fixtures).
void MatrixStack_Reset();

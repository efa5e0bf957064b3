// Graphics_MatrixStack: the scripts' matrix stack (see the header).
#include "Files/Graphics/Graphics_MatrixStack.h"

#include <cstring>

#include "Files/Graphics/Graphics_Matrix.h"

MatrixStack g_MatrixStack;

void MatrixStack_Clear() {
  g_MatrixStack.depth = 0;
  Matrix_Identity(g_MatrixStack.entries[0]);
}

void MatrixStack_Reset() {
  memset(&g_MatrixStack, 0, sizeof g_MatrixStack);
  MatrixStack_Clear();
}

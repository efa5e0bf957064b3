// Buffer_Vertex: least form of the vertex tables (see the header).
#include "Files/Buffer/Buffer_Vertex.h"

int32_t g_VertexBufferTableLength = 0;
int32_t g_VertexFormatTableLength = 0;

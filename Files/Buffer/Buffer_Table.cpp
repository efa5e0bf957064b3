// Buffer_Table: least form of the buffer table (see the header).
#include "Files/Buffer/Buffer_Table.h"

int32_t g_BufferTableLength = 0;

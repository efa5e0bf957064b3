// Graphics_DebugView: least form of the debug-view references (see the header).
#include "Files/Graphics/Graphics_DebugView.h"

int32_t DebugView_RefCount = 0;

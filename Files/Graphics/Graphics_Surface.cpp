// Graphics_Surface: least form of the surface table (see the header).
#include "Files/Graphics/Graphics_Surface.h"

int32_t g_SurfaceTableLength = 0;

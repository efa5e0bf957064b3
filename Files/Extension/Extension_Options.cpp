// Extension_Options: least form (see the header).
#include "Files/Extension/Extension_Options.h"

bool g_ErrorOnWarning = false;

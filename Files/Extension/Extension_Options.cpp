// Extension_Options: least form (see the header).
#include "Files/Extension/Extension_Options.h"

std::atomic<bool> g_ErrorOnWarning{false};

// Code_FunctionTable: the built-in count now lives with the registry in Code_Function; this header
// only forwards to it for files that still include it.
#pragma once

#include "Files/Code/Code_Function.h"

// IO_Input: least form (see the header).
#include "Files/IO/IO_Input.h"

void IO_Clear() {}

// TimeSource: least form of the time-source table (see the header).
#include "Files/Time/TimeSource.h"

bool TimeSource_Exists(int32_t) { return false; }

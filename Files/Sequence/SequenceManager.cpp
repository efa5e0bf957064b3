// SequenceManager: least form (see the header).
#include "Files/Sequence/SequenceManager.h"

void CSequenceManager::PerformEvent(CRoom*, int32_t, int32_t) {}

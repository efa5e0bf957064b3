// Rollback: least form of the rollback state (see the header).
#include "Files/Networking/Rollback.h"

bool Rollback_SeedLock = false;

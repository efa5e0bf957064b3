// Rollback: least form of the rollback state (see the header).
#include "Files/Networking/Rollback.h"

bool Rollback_SeedLock = false;
bool Rollback_GameRunning = false;
bool Rollback_ManagedCheckOn = false;
int Rollback_ReadOnlyDepth = 0;
const char* Rollback_StatusText = "No error";

// rollback_functions: the script interface of rollback sessions: the built-ins that configure,
// create, start and leave a session and read the synchronised inputs, the players' information
// and the preferences, and the read-only built-in variables of the session.
// Threads: main thread only.
#pragma once

// Registers the rollback built-ins in their fixed order ("Multiplayer.." family).
void Rollback_RegisterFunctions();
// Registers the rollback built-in variables (after the platform variables).
void Rollback_RegisterVariables();
// Session, settings, input definition and rollback mode back to the state of a fresh run (a game's
// end, test fixtures). Before the instances go: it takes managed instances back into the trees.
void Rollback_Reset();

// Rollback: the rollback multiplayer layer's state that the rest of the engine reads.
//
// LEAST FORM that later work extends: only the random seed lock, the rollback-game flag and the
// switches of the checks on managed instances. Creating or joining a rollback game sets the lock,
// and the frame step holds it while it re-runs simulated frames, so that scripts cannot reseed the
// generator that every peer must draw from alike.
// Threads: main thread only.
#pragma once

// While set, script seeding (random_set_seed, randomize) is reported as an error.
extern bool Rollback_SeedLock;

// Set while a rollback game runs (from its creation or join until it is left). Managed instances
// then stay out of the collision trees and the collision pass tests them pair by pair instead.
extern bool Rollback_GameRunning;

// Checks of variable writes into instances of managed objects: the switch, the depth of the
// read-only phases the rollback layer is in, and its status text that the reports quote.
extern bool Rollback_ManagedCheckOn;
extern int Rollback_ReadOnlyDepth;
extern const char* Rollback_StatusText;

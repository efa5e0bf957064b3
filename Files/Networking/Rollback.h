// Rollback: the rollback multiplayer layer's state that the rest of the engine reads.
//
// LEAST FORM that later work extends: only the random seed lock. Creating or joining a rollback
// game sets it, and the frame step holds it while it re-runs simulated frames, so that scripts
// cannot reseed the generator that every peer must draw from alike.
// Threads: main thread only.
#pragma once

// While set, script seeding (random_set_seed, randomize) is reported as an error.
extern bool Rollback_SeedLock;

// PrepareGame: the two start-up steps around the game data that the loader leaves to the shell:
// starting the display on the game window, and preparing the loaded game to run.
//
// LEAST FORM that the graphics, audio, timeline and sequence subsystems extend: the steps that
// exist so far run, the others are marked seams.
// Threads: main thread, during start-up.
#pragma once

// Starts the display on the game window with the header's size and flags; false when it fails.
bool InitGraphics();
// Prepares scripts (and later audio, timelines and sequences) in their order; on failure shows the
// step's message in the error message box and answers false.
bool PrepareGame();

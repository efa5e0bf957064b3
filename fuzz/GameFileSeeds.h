// GameFileSeeds: the seed corpus of the game-file fuzz target: small valid game files, built with
// the game-file writer, that between them hold every chunk kind the loader reads, each with the
// inner records its reader walks (both bytecode layouts and occurrence chains, objects, rooms,
// scripts, texture pages, options, languages, sounds, skeleton sprites, sequences and curves,
// particle assets, shaders, extensions, fonts, paths, timelines, UI layers and the rest).
//
// Owns: nothing beyond the call. The files are only written by fuzz_gamefile_seeds; the tests load
// them to show that each one is read through to its inner records, and the restart test plays some
// of them to their end (ui.win among them: a game with a UI layer that starts and plays).
// Threads: none.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Each seed's file name and bytes.
std::vector<std::pair<std::string, std::vector<uint8_t>>> GameFileSeeds_All();

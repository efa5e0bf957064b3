// Sprite_Load: the SPRT chunk's checker and reader (see Sprite_Load.cpp).
// Threads: main thread, during start-up.
#pragma once

#include <cstdint>
#include <string>

#include "Files/Run/GameFile.h"

// Vouches for every entry of the chunk; refuses the file on the first damaged one.
bool Sprite_CheckChunk(const GameFileView& file, const GameFileChunk& chunk, std::string* why);
// Fills the sprite table from a chunk its checker passed.
void Sprite_LoadChunk(uint8_t* payload, uint32_t size, uint8_t* image);
void Sprite_RegisterChunkReaders();

// NameChunks: the "FUNC" and "VARI" chunks, which list every function and variable name that the
// game's bytecode refers to with a chain of the places where it occurs; the readers write the
// runtime's id for the name into every place. The bytecode is patched in place in the image.
//
// Owns: the two checkers and readers and the occurrence-chain walk.
// Does not: keep names or ids (Code_Variable and the function registry do), or run code.
// Threads: main thread, during start-up (VARI in pass 1, FUNC in pass 2).
//
// The layout follows the header's bytecode version (15 and later, or older). Every occurrence lies
// in the bytecode of the CODE chunk (its instruction word and the word patched): a chain that
// leaves it would patch records that were checked before loading began. The checkers walk every
// chain before any reader runs; the readers walk each chain again over the image as it stands
// before writing to it, as an earlier chain's patches may have rewritten a word that a later chain
// reads its distance from. A chain that leaves the bytecode then ends the process with exit code
// 1 ("Error on load\nOccurrence chain of %s leaves the bytecode\n"); it is never followed.
#pragma once

#include <cstdint>
#include <string>

#include "Files/Run/ChunkDispatch.h"

constexpr uint32_t kFuncEntryBytes = 12;
constexpr uint32_t kVariNewHeaderBytes = 12;
constexpr uint32_t kVariNewEntryBytes = 20;
constexpr uint32_t kVariOldEntryBytes = 12;
constexpr uint32_t kVariMinimumBytes = 32;
constexpr uint32_t kFuncSpecialCallMark = 0xFFF5;      // low half of the word before a call operand
constexpr uint32_t kFuncSpecialCallBits = 0x5000000;
constexpr int32_t kVariAnyKind = -6;

bool Function_CheckFUNC(const GameFileView& file, const GameFileChunk& chunk, std::string* why);
bool Variable_CheckVARI(const GameFileView& file, const GameFileChunk& chunk, std::string* why);

// Pass 2. An unknown function name is reported ("Error on load\nUnable to find function %s\n")
// and ends the process with exit code 1. Nothing is patched when the game's code is compiled
// ahead of time (the link record has script rows): its bytecode is not run.
bool Function_LoadFUNC(uint8_t* payload, uint32_t size, uint8_t* image);
// Pass 1. False for a payload under 32 bytes (the name tables are then sized empty). The checker
// refuses a global count larger than the number of entries the chunk can hold.
bool Variable_LoadVARI(uint8_t* payload, uint32_t size, uint8_t* image);

void NameChunks_RegisterChunkReaders();

// DebugSymbols: the optional debug symbol file beside the game file (its extension swapped for
// ".qndebug"), in the game file's container format.
//
// Owns: the debug image and its three tables: DBGI (code entry -> debug record), SCPT (code entry
// -> source text) and INST (index -> text). Other tags of the debug file are ignored.
// Does not: interpret a debug record's contents (the script machine does) or report a damaged
// debug file as an error: without usable symbols the game runs as without the file.
// Threads: main thread; loaded during start-up, freed at unload.
//
// Invariant: every offset the tables hold has been checked against the debug image, so the
// lookups below hand out pointers that lie inside it (or null).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Replaces everything from the path's last '.' with ".qndebug"; a path without a '.' is returned
// unchanged (and so names no debug file).
std::string DebugSymbols_PathFor(const std::string& gamePath);

// Takes a whole debug file. A size that disagrees with its container size, or a damaged table,
// leaves the tables empty. Returns whether the tables were recorded.
bool DebugSymbols_Load(std::vector<uint8_t> image);

// The debug record of a code entry (a u32 word count followed by that many words), or null when
// there is no debug file, the index or its mapped record is out of range, or the record's offset
// is 0.
const uint8_t* DebugInfo_Get(int32_t codeIndex);

// The source text of code entry i from the SCPT table, or null.
const char* DebugSymbols_ScriptSource(uint32_t codeIndex);
// The text of entry k of the INST table, or null.
const char* DebugSymbols_InstText(uint32_t index);
uint32_t DebugSymbols_InstCount();

// The whole debug file as loaded (the debugger sends it unchanged), null when none is loaded.
const uint8_t* DebugSymbols_FileBytes(uint32_t* size);

// Frees the debug image and clears every table.
void DebugSymbols_Free();

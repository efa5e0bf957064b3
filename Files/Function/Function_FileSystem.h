// Function_FileSystem: the file built-ins that need no handle: whole-file copy, rename, delete and
// existence, folders, the file search with its attribute filter, and the file-name texts.
//
// Owns: the one file search of the process (its list of names, no duplicates).
// Does not: decide where names may lead (LoadSave resolves every name: reads from the save folder
// when the file is there, else from the bundle folder; writes into the save folder).
// Threads: main thread only; the search state takes no lock.
#pragma once

#include <cstdint>
#include <string>

// Attribute bits as scripts see them. System and archive are never set on this platform.
constexpr int32_t kFileAttrReadOnly = 1;
constexpr int32_t kFileAttrHidden = 2;
constexpr int32_t kFileAttrSystem = 4;
constexpr int32_t kFileAttrFolder = 16;
constexpr int32_t kFileAttrArchive = 32;

// Registers file_exists to file_attributes and the six filename built-ins, in the family's order.
void FileSystem_Register();
// Ends the search (between runs and tests).
void FileFind_Reset();

// The attribute bits of a full path (read-only: no write permission bit; hidden: a name starting
// with '.'; folder); -1 when it does not exist.
int32_t FileAttributes_OfPath(const std::string& path);
// Whether the name matches the mask, where '*' stands for any run of characters and '?' for one.
bool FileFind_MaskMatches(const char* mask, const char* name);

// Function_FileHandles: the numbered text and binary file handles that scripts read and write
// through (file_bin_*, file_text_*), each open handle a buffered file of LoadSaveFOpen.
//
// Owns: the two handle tables (31 usable slots each, slot 0 never handed out), the open files and
// their resolved paths.
// Does not: keep a system file open between calls (a written file reaches the disk when it is
// closed), or decide where a name may be read or written (LoadSave does).
// Threads: main thread only; the tables take no lock.
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t kFileHandleSlots = 32;

// Registers the 8 file_bin and then the 13 file_text built-ins, in the family's order.
void FileHandles_Register();
// Closes every binary handle (written back when open for writing); text handles stay as they
// are. Also forgets the request list's head, as the end of a run does.
void File_CloseAll();
// Frees both tables without writing anything back (between tests).
void FileHandles_Reset();

// The read rule shared by the file built-ins: the save path when the file is in the save folder,
// else the bundle path when it is in the bundle folder; empty when neither holds it.
std::string File_ReadPath(const char* name);
// The save path of the name; empty when refused.
std::string File_SavePath(const char* name);
// The bundle path of the name; empty when refused.
std::string File_BundlePath(const char* name);

// LoadSaveFOpen: the stream-level file calls of the file services: opening a stream by a UTF-8
// path, renaming, and reading a whole file into one engine-allocated block.
//
// Owns: nothing; every call opens and closes its own stream (except LoadSave_OpenFileUtf8, whose
// stream the caller closes).
// Does not: resolve or check paths; callers pass full paths that LoadSave has resolved.
// Threads: any thread.
#pragma once

#include <cstdint>
#include <cstdio>

// Opens with the C stream mode ("rb", "wb", ...). Null for a null or empty path, and for a path
// whose last component is a symbolic link: the paths that LoadSave resolves never end in one, so
// a link found there was put in after the sandbox looked.
FILE* LoadSave_OpenFileUtf8(const char* path, const char* mode);

// 0 on success.
int32_t File_RenameUtf8(const char* from, const char* to);

// Reads the whole file into a block of size + 1 bytes whose last byte is 0 (MemoryManager_Alloc;
// the caller frees it). Null when the file cannot be opened or read, or is larger than 32 bits can
// count; size is then left untouched. Size may be null.
uint8_t* LoadSave_ReadWholeFile(const char* path, uint32_t* size);

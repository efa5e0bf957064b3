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
#include <string>
#include <vector>

// Opens with the C stream mode ("rb", "wb", ...). Null for a null or empty path, and for a path
// whose last component is a symbolic link: the paths that LoadSave resolves never end in one, so
// a link found there was put in after the sandbox looked.
FILE* LoadSave_OpenFileUtf8(const char* path, const char* mode);

// 0 on success.
int32_t File_RenameUtf8(const char* from, const char* to);

// Replaces the file at the path in one step with the bytes, or with what the stream reads to its
// end: a failure part way (a full disk, a size limit) leaves the old file whole. False on any
// failure.
bool LoadSave_ReplaceFile(const char* path, const void* bytes, size_t length);
bool LoadSave_ReplaceFileFromStream(const char* path, FILE* source);

// Reads the whole file into a block of size + 1 bytes whose last byte is 0 (MemoryManager_Alloc;
// the caller frees it). Null when the file cannot be opened or read, or is larger than 32 bits can
// count; size is then left untouched. Size may be null.
uint8_t* LoadSave_ReadWholeFile(const char* path, uint32_t* size);

// ---- buffered file objects --------------------------------------------------------------------
// A script's file never stays open in the system between calls: LoadSave_fopen reads the whole
// file into memory, every read, write and seek works on those bytes, and a file opened for
// writing reaches the disk in one piece when it is closed. The position may lie past the end
// after a seek; a write there fills the gap with zeros. One thread at a time; no lock.

struct HTTP_REQ_CONTEXT;

struct LoadSaveFile {
  std::vector<uint8_t> bytes;  // its size is the end that the end-of-file tests use
  int32_t used = 0;           // what is written back (never above the size)
  int32_t position = 0;
  bool text = false;          // the mode held 't'
  bool write = false;         // written back on close
  std::string writePath;      // the path given to the open when the mode allows writing
};

// Mode letters looked at: 't', 'r', 'w', 'a', '+'. Null when a reading mode finds the file in
// neither folder, for a mode with none of r/w/a/+, and for a null or empty path.
LoadSaveFile* LoadSave_fopen(const char* path, const char* mode);
// A file over a copy of the bytes, with no write-back path (a text file made from a string).
LoadSaveFile* LoadSave_fopenMemory(const void* bytes, int32_t length);
// Writes back (write mode) and frees; answers whether the write-back happened and worked.
bool LoadSave_fclose(LoadSaveFile* file);
int32_t LoadSave_fgetc(LoadSaveFile* file);  // 0..255, or -1 at the end
int32_t LoadSave_fread(void* memory, int32_t elementSize, int32_t count, LoadSaveFile* file);
int32_t LoadSave_fwrite(const void* memory, int32_t elementSize, int32_t count, LoadSaveFile* file);
// Writes the text with every '\n' not preceded by '\r' written as "\r\n"; bytes written.
int32_t LoadSave_fputs(LoadSaveFile* file, const char* text);
// Skips white space, then reads a number as strtod does ("C" locale) without looking past the
// end; 0 and no move when no number is there. Answers the bytes consumed.
int32_t LoadSave_ReadReal(LoadSaveFile* file, double* value);
int32_t LoadSave_fseek(LoadSaveFile* file, int32_t offset, int32_t origin);
int32_t LoadSave_ftell(LoadSaveFile* file);
bool LoadSave_feof(LoadSaveFile* file);
bool LoadSave_feoln(LoadSaveFile* file);
// Splits the header text (changed in place) at runs of CR/LF and adds each "name: value" line to
// the request's response-headers map (the first of a repeated name stays). Any thread.
void LoadSave_ParseHeaders(HTTP_REQ_CONTEXT* request, char* headers);

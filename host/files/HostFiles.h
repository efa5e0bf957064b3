// HostFiles: the file-system calls that the engine's file sandbox and whole-file saves need beyond
// C streams: finding where a path really leads once symbolic links are followed, opening a file
// without following a link at its last component, and replacing a file's content in one step.
//
// Owns: nothing beyond the descriptors of one call, which it closes before returning.
// Deliberately does not: decide which folders a path may use (LoadSave does), create folders, or
// turn '\' into '/' (paths reach it in the engine's normalised form).
// Threads: any thread; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// A chain of links longer than this is taken for a loop, as the kernel does.
inline constexpr int kHostFilesMaxLinkHops = 40;

// Where the path leads: absolute, normalised, every symbolic link on the way followed, so that no
// component of the result is a link (as far as the file system shows now). A relative path is
// taken against the current folder. The first component that does not exist, and everything after
// it, is kept as text, so a file or folder about to be made resolves to where it would appear,
// also when a dangling link would carry it elsewhere. With followLast false a link as the last
// component is kept as it is (for removing the link itself). False when a link cannot be read, a
// folder on the way cannot be searched, or links nest deeper than kHostFilesMaxLinkHops.
bool HostFiles_Resolve(const char* path, bool followLast, std::string* resolved);

// Opens with a C stream mode ("rb", "wb", "a+", ...). A symbolic link as the last component is
// refused (null, errno ELOOP), so a path that was checked after resolving cannot be turned into
// a link between the check and the open. Null for a null or empty path or an unknown mode.
FILE* HostFiles_OpenStream(const char* path, const char* mode);

// Replaces the file's content in one step: the bytes go to a new file in the same folder, are
// flushed to the disk, and the new file is renamed over the old one, so a failure or a crash part
// way through leaves the old content whole. An existing file keeps its permission bits; one that
// may not be written is left alone (false). A link at the path is replaced, never written
// through. False, with no temporary file left behind, when any step fails.
bool HostFiles_WriteWhole(const char* path, const void* bytes, size_t length);
// Supplies the content of a replacement a block at a time: the bytes put into block (at most
// capacity), 0 at the end, -1 on a failure.
using HostFiles_Source = int64_t (*)(void* user, uint8_t* block, size_t capacity);
// HostFiles_WriteWhole with the content taken from the source block by block, so content of any
// size costs one block of memory; a failure of the source fails the replacement too.
bool HostFiles_WriteFrom(const char* path, HostFiles_Source read, void* user);

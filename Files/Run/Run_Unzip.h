// Run_Unzip: extracting a zip archive into a folder, at once (Command_Unzip) or in the background
// with one Save/Load event at the end (Command_UnzipAsync).
//
// Every entry lands inside the destination: an entry whose path would leave it (a ".." component
// with either separator, or a path that no longer starts with the destination exactly) is logged
// and skipped. Entry sizes declared in the archive are not trusted: each entry inflates block by
// block straight into a new file beside its destination, which replaces it once whole, up to a
// limit (a setting); memory holds one block, whatever the entries' sizes and number.
//
// An archive is refused whole, before anything is written, when two of its entries share
// compressed bytes (the zip library would inflate the same data once per record) or when the
// sizes its accepted entries declare add up past the total limit (a second setting). Declared sizes
// may lie, so the total is enforced while writing too; an archive refused part way has the files
// this unzip wrote removed again. A refused archive gives the result of one that cannot be opened.
// Owns: the background requests from the call to their event.
// Threads: the calls run on the main thread; the background extraction and writing on a job
// worker, the event on the main-thread worker (or all at once, without a job manager). An
// extraction that ends once the job manager has begun to shut down posts no event; one that read
// its archive logs that the job to write its files could not be started.
#pragma once

#include <cstdint>
#include <string>

struct UnzipSettings {
  // An entry that inflates to more than this is not written (the archive may lie about sizes).
  int64_t maxEntryBytes = int64_t{256} * 1024 * 1024;
  // What one unzip may write over all its entries. Four entries at the per-entry limit: room for
  // any archive a game ships or downloads, while one small archive cannot fill the disk.
  int64_t maxTotalBytes = int64_t{1024} * 1024 * 1024;
};
extern UnzipSettings g_UnzipSettings;

// Whether destination + "/" + entry name stays inside the destination (the full path given).
bool Zip_IsSafeEntryPath(const std::string& destination, const std::string& fullPath);

// Extracts every accepted entry of non-zero size and answers the number of entries in the archive
// (accepted or not); 0 when the archive cannot be opened or is refused. With names, the full path of accepted
// entry i < capacity is written at names + i * stride (at most stride - 1 bytes and a zero).
int32_t Command_Unzip(const char* zipPath, const char* destination, int32_t capacity = 0, int32_t stride = 0,
                      char* names = nullptr);
// Starts the background form; the request id that the event carries, or -1 (inside a buffer
// group, with a report). The event's status is -1 for an archive that cannot be opened, is
// refused, or has a file that cannot be written.
int32_t Command_UnzipAsync(const char* zipPath, const char* destination);

// The most entry bytes that extraction has held in memory at once since the last reset, over
// every extraction (the memory check of the tests and benchmarks).
int64_t Unzip_PeakHeldBytes();
void Unzip_ResetPeakHeldBytes();

// LoadSave: where files live and whether an operation may touch them. Every file name that a
// script or the engine hands to a file operation goes through LoadSave_BundlePath (reads: the
// folder of the game data file) or LoadSave_SavePath (writes: the game's save folder), and then
// through the whole-file and folder services here.
//
// Owns: the sandbox (the working directory, the two allow lists, the sandbox switch), the
// temporary folder (made with mkdtemp at start-up, removed at exit) and the cache folder
// (under $XDG_CACHE_HOME, made on first use, kept).
// Does not: open streams or read whole files (LoadSaveFOpen does), or compute the game and save
// folders (GameFolders does).
// Threads: the resolutions, tests and whole-file operations run on any thread and take no lock.
// The folder texts are fixed on the main thread before workers use them; the allow lists only
// grow, at their head, from the main thread, so a reader on another thread sees a whole list.
//
// Sandbox invariants: every path is made absolute and normalised ("." and ".." resolved by text)
// before it is placed; a path is inside a folder only when it equals the folder or continues it
// after a whole path component ("/save/game2" is not inside "/save/game"). A placed path is then
// resolved through the file system (host/files), and kept only when where it really leads is
// still inside the folder that placed it, so no symbolic link planted in the game, save or an
// allowed folder carries a file operation out of it. The resolutions give that link-free form,
// and the opens refuse a link as the last component, so what is opened is what was checked.
// Backslashes in names are taken as separators, as games written for other platforms use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---- paths ------------------------------------------------------------------------------------

// Resolves "." and "..", collapses repeated separators and turns '\' into '/'. A ".." at the root
// stays at the root. A relative path stays relative (its leading ".." parts are kept).
std::string Path_Normalise(const std::string& path);
// Normalised absolute form: a relative path is taken against the current folder.
std::string Path_Absolute(const std::string& path);
// The text with exactly one trailing '/'.
std::string Path_AsFolder(const std::string& path);
// Whether a normalised absolute path is the folder or lies below it (whole components).
bool Path_IsInside(const std::string& path, const std::string& folder);
// Copies a path into out whole or not at all: a cut path names another file (".../keep.dat.new" cut
// is ".../keep.dat"), which a write would then destroy. False, with out empty, when it does not fit
// in outSize - 1 bytes and a NUL.
bool Path_CopyOut(char* out, size_t outSize, const std::string& path);

// ---- the sandbox ------------------------------------------------------------------------------

enum FileAllowList : int32_t { kFileAllowRead = 0, kFileAllowWrite = 1 };

struct FileAllowEntry {
  FileAllowEntry* next;
  char* text;      // private normalised copy; folders end with '/'
  bool isFolder;
};

// Puts a new entry at the head of the list; answers the stored copy. Entries are removed only all
// at once, by LoadSave_AllowListsClear.
const char* LoadSave_AllowListAdd(FileAllowList list, const char* text, bool isFolder);
// Drops every entry of both lists: each is a grant to the game that ran (its folders, the files its
// player picked), never to the next one. Only while no reader runs: after the job workers are joined.
void LoadSave_AllowListsClear();
int32_t LoadSave_AllowListLength(FileAllowList list);
// Some folder entry of the list holds the path (file entries are not looked at).
bool LoadSave_AllowListHasFolder(FileAllowList list, const char* path);
// Some entry holds the path: a folder entry the path or anything below it, a file entry exactly it.
bool LoadSave_AllowListMatches(FileAllowList list, const char* path);
// The allow-list widening that scripts can ask for (a folder for save-area writes): accepted only
// for a folder inside the save folder or the temporary folder, so no script option opens the rest
// of the file system. Answers whether the folder was added (or was already allowed).
bool LoadSave_AllowScriptWriteFolder(const char* folder);

// The game options' sandbox switch and live-wallpaper mode (which keeps the sandbox on).
void LoadSave_SetSandboxOff(bool off);
void LoadSave_SetLiveWallpaper(bool wallpaper);
bool LoadSave_SandboxOn();

// The working directory: the game data file's path as first given, up to and including its last
// separator; empty when it has none or that separator is its first character. Set once when the
// game file is loaded (a later call replaces it).
void LoadSave_SetWorkingDirectory(const char* gamePath);
const std::string& LoadSave_WorkingDirectory();

// ---- resolution ---------------------------------------------------------------------------------

// Full path for reading, of any length; empty when name is null or the path is refused.
std::string LoadSave_BundlePathOf(const char* name);
// Full path for writing, of any length; empty when name is null or empty or the path is refused.
// Both resolutions follow symbolic links: the path names the place itself, with no link in it.
std::string LoadSave_SavePathOf(const char* name);
// The same into out, whole or not at all: a path that does not fit in outSize - 1 bytes and a
// NUL is refused (out empty), never cut, since a cut path names another file.
// Bundle: -1 when name is null (out empty); else 0, out empty when refused.
int32_t LoadSave_BundlePath(char* out, int32_t outSize, const char* name);
// Save: -1 with out empty when name is null or empty or the path is refused.
int32_t LoadSave_SavePath(char* out, int32_t outSize, const char* name);

bool LoadSave_PathIsFile(const char* path);
bool Folder_Exists(const char* path);
bool LoadSave_FileExists(const char* name);
bool LoadSave_SaveFileExists(const char* name);

// ---- whole files ------------------------------------------------------------------------------

// A block of size + 1 bytes from the engine allocator, the last 0, owned by the caller
// (MemoryManager_Free); null when the file cannot be read or was refused.
uint8_t* LoadSave_ReadBundleFile(const char* name, uint32_t* size);
uint8_t* LoadSave_ReadSaveFile(const char* name, uint32_t* size);

using LoadSaveReadCallback = void (*)(uint8_t* block, int32_t size, void* user);
// Resolves the bundle path now and reads it on a job worker, which calls back with the block
// (owned by the callback) or null. False when name or callback is null or no job was queued.
bool LoadSave_ReadBundleFileAsync(const char* name, LoadSaveReadCallback callback, void* user);

// Writes the bytes to the save path, creating its folders. The file is replaced in one step (a new
// file beside it renamed over it), so a failed or interrupted write keeps the old content. False
// when refused or not written whole.
bool LoadSave_WriteSaveFile(const char* name, const void* bytes, int32_t length);
// LoadSave_WriteSaveFile with the content supplied block by block: read puts up to capacity bytes
// into block and answers their count, 0 at the end, -1 to fail the write (the old file stays).
using LoadSaveBlockSource = int64_t (*)(void* user, uint8_t* block, size_t capacity);
bool LoadSave_WriteSaveFileFrom(const char* name, LoadSaveBlockSource read, void* user);
// Deletes the file at the save path; a symbolic link there is removed itself, not what it names.
bool LoadSave_DeleteSaveFile(const char* name);

// ---- folders ----------------------------------------------------------------------------------

// Creates the folder and any missing parents; an existing folder succeeds.
bool Folder_Create(const char* path);
bool Folder_CreateOne(const char* path);
// Creates the folder part of a file path (nothing when it has no separator).
void EnsureFolderForFile(const char* path);
// Deletes the folder with everything in it; symbolic links inside are removed, never followed.
// Null is ignored. A failure leaves what could not be deleted in place.
void Folder_DeleteTree(const char* path);
// The current folder (caller frees with MemoryManager_Free).
char* GetCurrentFolderUtf8();

// The system's temporary folder: $TMPDIR when it is an absolute path, else /tmp.
std::string LoadSave_TempBase();
// The per-run temporary folder: made once at start-up with mkdtemp under LoadSave_TempBase(),
// named after the game, added to both allow lists, and removed with its contents at exit.
void TempFolder_Create();
const char* TempFolder_Get();   // null when it was not made
void TempFolder_Remove();
// The per-game cache folder under $XDG_CACHE_HOME (else ~/.cache); made on first use; null with
// no game name or when it cannot be made (the next call tries again). Never deleted.
const char* CacheFolder_Get();

// Forgets the sandbox state (working directory, switches, cache folder) between runs and tests.
// The allow lists keep their entries, as they do for the whole process.
void LoadSave_Reset();

class IniFile;
// Platform hook called by the game loader after options.ini is read; nothing to do on this platform.
void LoadSave_OptionsLoaded(IniFile* options);

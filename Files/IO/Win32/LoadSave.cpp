// LoadSave: path resolution under the sandbox, whole-file services, folders, the temporary and
// cache folders (see the header).
#include "Files/IO/Win32/LoadSave.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Run/GameFolders.h"
#include "Files/Run/GameHeader.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "host/files/HostFiles.h"

namespace {

constexpr size_t kMaxPathBytes = PATH_MAX;   // a longer combined save path is refused

std::atomic<FileAllowEntry*> g_allowLists[2] = {nullptr, nullptr};
std::atomic<bool> g_sandboxOff{false};
std::atomic<bool> g_liveWallpaper{false};
std::string g_workingDirectory;        // as the built-in variable reads it
std::string g_workingFolder;           // its absolute normalised form, for comparisons
std::string g_tempFolder;
bool g_tempFolderMade = false;
bool g_tempRemoveRegistered = false;
std::string g_cacheFolder;
bool g_cacheFolderMade = false;

std::string LoadSave_CurrentFolder() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return std::string();
  return Path_AsFolder(Path_Normalise(buffer));
}

// The part of path after folder (path is inside folder), without a leading separator.
std::string LoadSave_Rest(const std::string& path, const std::string& folder) {
  if (path.size() <= folder.size()) return std::string();
  return path.substr(folder.size());
}

// The engine's own folder (temporary or cache) that holds the path, or null.
const std::string* LoadSave_EngineFolderOf(const std::string& path) {
  if (g_tempFolderMade && Path_IsInside(path, g_tempFolder)) return &g_tempFolder;
  if (g_cacheFolderMade && Path_IsInside(path, g_cacheFolder)) return &g_cacheFolder;
  return nullptr;
}

const FileAllowEntry* LoadSave_AllowListFirst(FileAllowList list) {
  if (list != kFileAllowRead && list != kFileAllowWrite) return nullptr;
  return g_allowLists[list].load(std::memory_order_acquire);
}

bool LoadSave_EntryMatches(const FileAllowEntry* entry, const std::string& full) {
  // File names are case-sensitive here: a file entry names exactly one file.
  return entry->isFolder ? Path_IsInside(full, entry->text) : full == entry->text;
}

// Where a placed path really leads, kept only while that stays inside the folder that placed it:
// a symbolic link planted in the folder must not carry a read or a write out of it, while a link
// that stays inside still works. The result has no link in it, so what is opened afterwards is
// what was checked. Empty when it leaves the folder or cannot be resolved.
std::string LoadSave_Confine(const std::string& path, const std::string& folder, bool followLast) {
  std::string real;
  std::string realFolder;
  if (!HostFiles_Resolve(path.c_str(), followLast, &real) || !HostFiles_Resolve(folder.c_str(), true, &realFolder))
    return std::string();
  return Path_IsInside(real, Path_AsFolder(realFolder)) ? real : std::string();
}

// The game data file, which the user named when starting the game: it is read where it leads, as
// it was to start the game, also when it is a link to a file kept elsewhere.
bool LoadSave_IsGameDataFile(const std::string& placed) {
  const std::string& gamePath = GameFolders_GamePath();
  const size_t cut = gamePath.find_last_of("/\\");
  const std::string name = cut == std::string::npos ? gamePath : gamePath.substr(cut + 1);
  return !name.empty() && placed == Path_Normalise(GetGameFolder() + name);
}

// A path that no folder placed (sandbox off, or named by a file entry of an allow list).
std::string LoadSave_Unconfined(const std::string& path, bool followLast) {
  std::string real;
  return HostFiles_Resolve(path.c_str(), followLast, &real) ? real : std::string();
}

// A path that an allow list admits: a file entry names the very file, so it is used as named; a
// folder entry admits it only while it stays inside that folder.
std::string LoadSave_ConfineToAllowList(FileAllowList list, const std::string& full, bool followLast) {
  std::string inside;
  for (const FileAllowEntry* e = LoadSave_AllowListFirst(list); e != nullptr; e = e->next) {
    if (!LoadSave_EntryMatches(e, full)) continue;
    if (!e->isFolder) return LoadSave_Unconfined(full, followLast);
    if (inside.empty()) inside = LoadSave_Confine(full, e->text, followLast);
  }
  return inside;
}

std::string LoadSave_XdgFolder(const char* variable, const char* homeRelative) {
  const char* xdg = getenv(variable);
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/" + homeRelative;
  return std::string();
}

// The save rule; empty when refused. followLast false keeps a link as the last component
// (removing a file removes the link, not what it points at).
std::string LoadSave_ResolveSave(const char* name, bool followLast) {
  if (name == nullptr || name[0] == '\0') return std::string();
  const std::string& save = GetSavePrePend();
  const bool absolute = name[0] == '/' || name[0] == '\\';
  std::string combined;
  if (absolute) combined = Path_Normalise(name);
  else if (!save.empty()) combined = Path_Normalise(save + name);
  if (combined.size() >= kMaxPathBytes) combined.clear();
  const bool allowed = !combined.empty() && LoadSave_AllowListMatches(kFileAllowWrite, combined.c_str());

  std::string result;
  if (!combined.empty() && LoadSave_SandboxOn()) {
    const std::string current = LoadSave_CurrentFolder();
    const std::string* engine = LoadSave_EngineFolderOf(combined);
    std::string placed;
    const std::string* folder = &save;   // the folder that placed it, which it must stay inside
    // The save folder is looked at first: it may lie inside the current folder, and a path
    // already in it must not be moved a second time. The engine's own folders are used as
    // they are, wherever the current folder is.
    if (!save.empty() && Path_IsInside(combined, save)) {
      placed = combined;
    } else if (engine != nullptr) {
      placed = combined;
      folder = engine;
    } else if (!save.empty() && !current.empty() && Path_IsInside(combined, current)) {
      placed = save + LoadSave_Rest(combined, current);
    } else if (!save.empty() && !g_workingFolder.empty() && Path_IsInside(combined, g_workingFolder)) {
      placed = save + LoadSave_Rest(combined, g_workingFolder);
    }
    if (!placed.empty()) {
      result = LoadSave_Confine(placed, *folder, followLast);
      if (!result.empty() && allowed && placed != combined)
        g_ReleaseConsole->Output("Warning! Save location - redirected to: '%s'\n", result.c_str());
    } else if (allowed) {
      result = LoadSave_ConfineToAllowList(kFileAllowWrite, combined, followLast);
    }
  } else if (!combined.empty()) {
    result = LoadSave_Unconfined(combined, followLast);
  }
  if (result.empty()) {
    g_ReleaseConsole->Output("Error! not allowing file operation with filename '%s'.\n",
                             combined.empty() ? name : combined.c_str());
  }
  return result;
}

struct AsyncReadJob {
  char* path;
  LoadSaveReadCallback callback;
  void* user;
};

void LoadSave_AsyncReadRun(void* argument) {
  AsyncReadJob* job = static_cast<AsyncReadJob*>(argument);
  uint32_t size = 0;
  uint8_t* block = LoadSave_ReadWholeFile(job->path, &size);
  job->callback(block, block != nullptr ? static_cast<int32_t>(size) : 0, job->user);
  VL_FREE(job->path);
  delete job;
}

}  // namespace

// ---- paths ----------------------------------------------------------------------------------

std::string Path_Normalise(const std::string& path) {
  if (path.empty()) return std::string();
  const bool absolute = path[0] == '/' || path[0] == '\\';
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find_first_of("/\\", at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    if (part.empty() || part == ".") {
      // nothing: repeated separators and "." name the same place
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back(part);   // a ".." at the root stays at the root
    } else {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string Path_Absolute(const std::string& path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return Path_Normalise(path);
  return Path_Normalise(LoadSave_CurrentFolder() + path);
}

std::string Path_AsFolder(const std::string& path) {
  std::string out = path;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

bool Path_CopyOut(char* out, size_t outSize, const std::string& path) {
  if (out == nullptr || outSize == 0) return false;
  if (path.size() >= outSize) {
    out[0] = '\0';
    return false;
  }
  memcpy(out, path.data(), path.size());
  out[path.size()] = '\0';
  return true;
}

bool Path_IsInside(const std::string& path, const std::string& folder) {
  if (folder.empty() || folder.back() != '/') return false;
  if (path.size() + 1 == folder.size() && folder.compare(0, path.size(), path) == 0) return true;
  return path.compare(0, folder.size(), folder) == 0;
}

// ---- the sandbox ------------------------------------------------------------------------------

const char* LoadSave_AllowListAdd(FileAllowList list, const char* text, bool isFolder) {
  if (text == nullptr || (list != kFileAllowRead && list != kFileAllowWrite)) return nullptr;
  const std::string absolute = Path_Absolute(text);
  const std::string stored = isFolder ? Path_AsFolder(absolute) : absolute;
  char* copy = MemoryManager_Required(VL_STRDUP(stored.c_str()));
  FileAllowEntry* entry = nullptr;
  try {
    entry = new FileAllowEntry{nullptr, copy, isFolder};
  } catch (const std::bad_alloc&) {
    VL_FREE(copy);
    throw;
  }
  entry->next = g_allowLists[list].load(std::memory_order_relaxed);
  g_allowLists[list].store(entry, std::memory_order_release);
  return entry->text;
}

void LoadSave_AllowListsClear() {
  for (std::atomic<FileAllowEntry*>& head : g_allowLists) {
    FileAllowEntry* e = head.exchange(nullptr, std::memory_order_acq_rel);
    while (e != nullptr) {
      FileAllowEntry* next = e->next;
      MemoryManager_Free(e->text);
      delete e;
      e = next;
    }
  }
}

int32_t LoadSave_AllowListLength(FileAllowList list) {
  int32_t n = 0;
  for (const FileAllowEntry* e = LoadSave_AllowListFirst(list); e != nullptr; e = e->next) ++n;
  return n;
}

bool LoadSave_AllowListHasFolder(FileAllowList list, const char* path) {
  if (path == nullptr || (list != kFileAllowRead && list != kFileAllowWrite)) return false;
  const std::string full = Path_Absolute(path);
  for (FileAllowEntry* e = g_allowLists[list].load(std::memory_order_acquire); e != nullptr; e = e->next)
    if (e->isFolder && Path_IsInside(full, e->text)) return true;
  return false;
}

bool LoadSave_AllowListMatches(FileAllowList list, const char* path) {
  if (path == nullptr) return false;
  const std::string full = Path_Absolute(path);
  for (const FileAllowEntry* e = LoadSave_AllowListFirst(list); e != nullptr; e = e->next)
    if (LoadSave_EntryMatches(e, full)) return true;
  return false;
}

bool LoadSave_AllowScriptWriteFolder(const char* folder) {
  if (folder == nullptr || folder[0] == '\0') return false;
  // A relative folder is one inside the save area, as a relative save name is.
  const std::string save = GetSavePrePend();
  const bool absolute = folder[0] == '/' || folder[0] == '\\';
  if (!absolute && save.empty()) return false;
  const std::string full = Path_AsFolder(absolute ? Path_Normalise(folder) : Path_Normalise(save + folder));
  const bool inSave = !save.empty() && Path_IsInside(full, save);
  const bool inTemp = g_tempFolderMade && Path_IsInside(full, g_tempFolder);
  if (!inSave && !inTemp) {
    g_ReleaseConsole->Output("Error! not allowing file operation with filename '%s'.\n", full.c_str());
    return false;
  }
  if (!LoadSave_AllowListHasFolder(kFileAllowWrite, full.c_str()))
    LoadSave_AllowListAdd(kFileAllowWrite, full.c_str(), true);
  return true;
}

void LoadSave_SetSandboxOff(bool off) { g_sandboxOff.store(off); }
void LoadSave_SetLiveWallpaper(bool wallpaper) { g_liveWallpaper.store(wallpaper); }
bool LoadSave_SandboxOn() { return g_liveWallpaper.load() || !g_sandboxOff.load(); }

void LoadSave_SetWorkingDirectory(const char* gamePath) {
  g_workingDirectory.clear();
  g_workingFolder.clear();
  if (gamePath == nullptr) return;
  const std::string path = gamePath;
  const size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos || cut == 0) return;
  g_workingDirectory = path.substr(0, cut + 1);
  g_workingFolder = Path_AsFolder(Path_Absolute(g_workingDirectory));
}

const std::string& LoadSave_WorkingDirectory() { return g_workingDirectory; }

// ---- resolution -----------------------------------------------------------------------------

std::string LoadSave_BundlePathOf(const char* name) {
  if (name == nullptr) return std::string();
  const std::string full = Path_Absolute(name);
  const std::string current = LoadSave_CurrentFolder();
  const std::string& bundle = GetGameFolder();
  std::string placed;
  if (!current.empty() && Path_IsInside(full, current)) {
    placed = Path_IsInside(full, bundle) ? full : bundle + LoadSave_Rest(full, current);
  } else if (!g_workingFolder.empty() && Path_IsInside(full, g_workingFolder)) {
    placed = bundle + LoadSave_Rest(full, g_workingFolder);
  }
  std::string result;
  if (!LoadSave_SandboxOn()) result = LoadSave_Unconfined(placed.empty() ? full : placed, true);
  else if (!placed.empty() && LoadSave_IsGameDataFile(placed)) result = LoadSave_Unconfined(placed, true);
  else if (!placed.empty()) result = LoadSave_Confine(placed, bundle, true);
  else result = LoadSave_ConfineToAllowList(kFileAllowRead, full, true);
  // Refused reads are silent: the caller gets the empty path, which no open accepts.
  return result;
}

std::string LoadSave_SavePathOf(const char* name) { return LoadSave_ResolveSave(name, true); }

int32_t LoadSave_BundlePath(char* out, int32_t outSize, const char* name) {
  Path_CopyOut(out, outSize > 0 ? static_cast<size_t>(outSize) : 0, LoadSave_BundlePathOf(name));
  return name == nullptr ? -1 : 0;
}

int32_t LoadSave_SavePath(char* out, int32_t outSize, const char* name) {
  const std::string path = LoadSave_SavePathOf(name);
  return Path_CopyOut(out, outSize > 0 ? static_cast<size_t>(outSize) : 0, path) && !path.empty() ? 0 : -1;
}

bool LoadSave_PathIsFile(const char* path) {
  struct stat info;
  return path != nullptr && path[0] != '\0' && stat(path, &info) == 0 && !S_ISDIR(info.st_mode);
}

bool Folder_Exists(const char* path) {
  struct stat info;
  return path != nullptr && path[0] != '\0' && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool LoadSave_FileExists(const char* name) { return LoadSave_PathIsFile(LoadSave_BundlePathOf(name).c_str()); }

bool LoadSave_SaveFileExists(const char* name) { return LoadSave_PathIsFile(LoadSave_SavePathOf(name).c_str()); }

// ---- whole files ------------------------------------------------------------------------------

uint8_t* LoadSave_ReadBundleFile(const char* name, uint32_t* size) {
  return LoadSave_ReadWholeFile(LoadSave_BundlePathOf(name).c_str(), size);
}

uint8_t* LoadSave_ReadSaveFile(const char* name, uint32_t* size) {
  const std::string path = LoadSave_SavePathOf(name);
  return path.empty() ? nullptr : LoadSave_ReadWholeFile(path.c_str(), size);
}

bool LoadSave_ReadBundleFileAsync(const char* name, LoadSaveReadCallback callback, void* user) {
  if (name == nullptr || callback == nullptr || g_JobManager == nullptr) return false;
  char* path = VL_STRDUP(LoadSave_BundlePathOf(name).c_str());
  if (path == nullptr) return false;  // refused and reported: no read is started
  AsyncReadJob* job = new (std::nothrow) AsyncReadJob{path, callback, user};
  // A job that is not queued (refused, or the manager is stopping) is freed with its path here.
  if (job == nullptr || g_JobManager->AddJob(LoadSave_AsyncReadRun, 0, job, -1, nullptr, 0, false) < 0) {
    VL_FREE(path);
    delete job;
    return false;
  }
  return true;
}

bool LoadSave_WriteSaveFile(const char* name, const void* bytes, int32_t length) {
  const std::string path = LoadSave_SavePathOf(name);
  if (path.empty() || length < 0) return false;
  EnsureFolderForFile(path.c_str());
  // Replaced in one step, never truncated in place: a failed or interrupted save keeps the old file.
  return HostFiles_WriteWhole(path.c_str(), bytes, static_cast<size_t>(length));
}

bool LoadSave_WriteSaveFileFrom(const char* name, LoadSaveBlockSource read, void* user) {
  const std::string path = LoadSave_SavePathOf(name);
  if (path.empty() || read == nullptr) return false;
  EnsureFolderForFile(path.c_str());
  return HostFiles_WriteFrom(path.c_str(), read, user);
}

bool LoadSave_DeleteSaveFile(const char* name) {
  const std::string path = LoadSave_ResolveSave(name, false);
  return !path.empty() && unlink(path.c_str()) == 0;
}

// ---- folders ----------------------------------------------------------------------------------

bool Folder_CreateOne(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  return mkdir(path, 0777) == 0 || (errno == EEXIST && Folder_Exists(path));
}

bool Folder_Create(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  if (Folder_Exists(path)) return true;
  std::string self = path;
  while (self.size() > 1 && self.back() == '/') self.pop_back();
  const size_t cut = self.find_last_of('/');
  const std::string parent = cut == std::string::npos || cut == 0 ? std::string() : self.substr(0, cut);
  if (!parent.empty() && !Folder_Create(parent.c_str())) return false;
  if (Folder_Exists(self.c_str()) || Folder_CreateOne(self.c_str())) return true;
  g_ReleaseConsole->Output("Error creating directory %s (error code %u)\n", self.c_str(), static_cast<unsigned>(errno));
  return false;
}

void EnsureFolderForFile(const char* path) {
  if (path == nullptr) return;
  const std::string text = path;
  const size_t cut = text.find_last_of("/\\");
  if (cut == std::string::npos || cut == 0) return;
  Folder_Create(text.substr(0, cut).c_str());
}

void Folder_DeleteTree(const char* path) {
  if (path == nullptr || path[0] == '\0') return;
  std::error_code error;
  // remove_all removes symbolic links themselves and never walks through them.
  std::filesystem::remove_all(std::filesystem::path(path), error);
}

char* GetCurrentFolderUtf8() {
  char buffer[PATH_MAX];
  return VL_STRDUP(getcwd(buffer, sizeof buffer) != nullptr ? buffer : "");
}

std::string LoadSave_TempBase() {
  const char* tmp = getenv("TMPDIR");
  return tmp != nullptr && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp");
}

void TempFolder_Create() {
  if (g_tempFolderMade) return;
  const std::string name = GameFolders_SafeName(g_GameHeader.projectName);
  std::string pattern = LoadSave_TempBase() + "/" + name + ".XXXXXX";
  std::vector<char> text(pattern.begin(), pattern.end());
  text.push_back('\0');
  // mkdtemp picks a fresh name and makes the folder readable by this user only, in one step.
  if (mkdtemp(text.data()) == nullptr) {
    g_ReleaseConsole->Output("Unable to create temporary directory %s (%u)\n", pattern.c_str(), static_cast<unsigned>(errno));
    return;
  }
  g_tempFolder = Path_AsFolder(Path_Normalise(text.data()));
  g_tempFolderMade = true;
  LoadSave_AllowListAdd(kFileAllowRead, g_tempFolder.c_str(), true);
  LoadSave_AllowListAdd(kFileAllowWrite, g_tempFolder.c_str(), true);
  if (!g_tempRemoveRegistered) {
    g_tempRemoveRegistered = true;
    atexit(TempFolder_Remove);
  }
}

const char* TempFolder_Get() { return g_tempFolderMade ? g_tempFolder.c_str() : nullptr; }

void TempFolder_Remove() {
  if (!g_tempFolderMade) return;
  Folder_DeleteTree(g_tempFolder.c_str());
  g_tempFolderMade = false;
}

const char* CacheFolder_Get() {
  if (g_cacheFolderMade) return g_cacheFolder.c_str();
  if (g_GameHeader.projectName.empty()) return nullptr;
  const std::string base = LoadSave_XdgFolder("XDG_CACHE_HOME", ".cache");
  if (base.empty()) {
    g_ReleaseConsole->Output("Unable to create cache directory - no cache home\n");
    return nullptr;
  }
  const std::string folder = Path_AsFolder(Path_Normalise(base + "/" + GameFolders_SafeName(g_GameHeader.projectName)));
  if (!Folder_Create(folder.c_str())) {
    g_ReleaseConsole->Output("Unable to create cache directory %s (%u)\n", folder.c_str(), static_cast<unsigned>(errno));
    return nullptr;
  }
  g_cacheFolder = folder;
  g_cacheFolderMade = true;
  LoadSave_AllowListAdd(kFileAllowRead, g_cacheFolder.c_str(), true);
  LoadSave_AllowListAdd(kFileAllowWrite, g_cacheFolder.c_str(), true);
  return g_cacheFolder.c_str();
}

void LoadSave_Reset() {
  g_workingDirectory.clear();
  g_workingFolder.clear();
  g_sandboxOff.store(false);
  g_liveWallpaper.store(false);
  g_cacheFolder.clear();
  g_cacheFolderMade = false;
}

void LoadSave_OptionsLoaded(IniFile*) {}

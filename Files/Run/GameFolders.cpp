// GameFolders: the game, save and executable folder texts (see the header).
#include "Files/Run/GameFolders.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "Files/Code/Code_Console.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Run/GameHeader.h"

namespace {

std::string g_gamePath;
std::string g_gameFolder;
std::string g_savePrePend;
std::string g_saveFallback;
std::string g_executablePath;

// The user's data home: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::string GameFolders_DataHome() {
  const char* xdg = getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share";
  return std::string();
}

}  // namespace

void GameFolders_SetGamePath(const char* gamePath) {
  g_gamePath = gamePath != nullptr ? gamePath : "";
  g_gameFolder.clear();
  // Taken against the current folder now: a later change of folder must not move the game.
  if (!g_gamePath.empty()) {
    std::string folder = g_gamePath;
    const size_t slash = folder.rfind('/');
    const size_t cut = slash != std::string::npos ? slash : folder.rfind('\\');
    folder = cut == std::string::npos ? std::string(".") : folder.substr(0, cut + 1);
    g_gameFolder = Path_AsFolder(Path_Absolute(folder));
  }
}

const std::string& GameFolders_GamePath() { return g_gamePath; }

const std::string& GetGameFolder() {
  if (g_gameFolder.empty()) g_gameFolder = Path_AsFolder(Path_Absolute("."));
  return g_gameFolder;
}

std::string GameFolders_SafeName(const std::string& name) {
  std::string safe;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    safe.push_back(c == '/' || c == '\\' || u < 0x20 || u == 0x7F ? '_' : c);
  }
  if (safe.empty() || safe == "." || safe == "..") return kGameFolderFallbackName;
  return safe;
}

const std::string& GetSavePrePend() {
  if (!g_savePrePend.empty()) return g_savePrePend;
  const std::string home = GameFolders_DataHome();
  // Without a data home there is no save area; LoadSave refuses every write then.
  if (home.empty()) return g_savePrePend;
  // The roaming choice of the header (info flag 0x2000) has no separate place on this platform:
  // both kinds of data live under the data home.
  if (g_GameHeader.projectName.empty()) {
    g_saveFallback = Path_AsFolder(Path_Normalise(home + "/" + kGameFolderFallbackName));
    return g_saveFallback;
  }
  g_savePrePend = Path_AsFolder(Path_Normalise(home + "/" + GameFolders_SafeName(g_GameHeader.projectName)));
  g_StartupConsole->Output("SavePrePend = %s\n", g_savePrePend.c_str());
  return g_savePrePend;
}

const std::string& GetExecutablePath() {
  if (!g_executablePath.empty()) return g_executablePath;
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  // readlink cuts silently: a path that fills the buffer may have been cut, and is not used.
  if (length > 0 && static_cast<size_t>(length) < sizeof path) {
    g_executablePath.assign(path, static_cast<size_t>(length));
  }
  return g_executablePath;
}

void GameFolders_Reset() {
  g_savePrePend.clear();
  g_saveFallback.clear();
  g_gameFolder.clear();
  g_gamePath.clear();
}

// GameFolders: the folder texts that the rest of the runtime builds paths from: the folder of the
// game data file (reads of the game's own files), the save-area prefix (writes and saved games)
// and the executable's path.
//
// Owns: the cached game path, game folder, save-area prefix and executable path.
// Does not: decide whether a path may be used (LoadSave does) or create any folder.
// Threads: computed on the main thread during start-up; read-only afterwards, so workers may read.
//
// On this platform the save area lies under the user's data home ($XDG_DATA_HOME, else
// ~/.local/share), in a folder named after the game. Every folder text is absolute, normalised and
// ends with '/', so that "inside this folder" is a comparison of whole path components.
#pragma once

#include <string>

// The name used for the save and temporary folders of a game whose header carries no usable name.
constexpr const char* kGameFolderFallbackName = "Vorlane";

// Records the game data file's path as the loader was given it (relative paths are taken against
// the current folder at this moment). Forgets the game folder computed for an earlier path.
void GameFolders_SetGamePath(const char* gamePath);
const std::string& GameFolders_GamePath();

// The folder of the game data file, absolute and ending with '/'. A path without any folder part
// gives the current folder.
const std::string& GetGameFolder();

// The save-area prefix: the data home, '/', the game's name, '/'. While the game has no usable
// name, the fallback name stands in for it and nothing is cached, so the real name is used once
// the header is read.
const std::string& GetSavePrePend();

// The running program's path ("/proc/self/exe" resolved), computed once per process.
const std::string& GetExecutablePath();

// The game's name made safe to stand as one folder name: separators and control characters become
// '_', and a name of "", "." or ".." gives the fallback name.
std::string GameFolders_SafeName(const std::string& name);

// Empties the cached save-area prefix and game folder (restart, and tests).
void GameFolders_Reset();

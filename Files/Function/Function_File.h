// Function_File: the file family of built-ins and its registration routine, which adds the whole
// family in its fixed order: file handles (Function_FileHandles), files, folders, search and names
// (Function_FileSystem), parameters and environment, the ini built-ins (here, over the one current
// ini file they share), HTTP (Function_Http), JSON (Function_Json), zip archives (Function_Zip) and
// load_csv.
// Threads: main thread only.
#pragma once

class IniFile;

// Registers the family's built-ins.
void File_InitFunctions();

// The ini file the ini built-ins work on, null when none is open.
IniFile* Ini_Current();
// Saves (when changed) and closes the current ini file, if any (game end, tests).
void Ini_CloseCurrent();

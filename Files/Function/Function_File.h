// Function_File: the file family of built-ins.
//
// LEAST FORM that later work extends: only the ini built-ins (ini_open, ini_open_from_string,
// ini_close, ini_read_string, ini_read_real, ini_write_string, ini_write_real, ini_key_exists,
// ini_section_exists, ini_key_delete, ini_section_delete) and the one current ini file they share,
// and load_csv (the last of the family).
// Text and binary file handles, file-system and file-name built-ins, JSON and zip archives extend
// this file and its registration routine.
// Threads: main thread only.
#pragma once

class IniFile;

// Registers the family's built-ins.
void File_InitFunctions();

// The ini file the ini built-ins work on, null when none is open.
IniFile* Ini_Current();
// Saves (when changed) and closes the current ini file, if any (game end, tests).
void Ini_CloseCurrent();

// Run_InitFunctions: start-up's registration of every family of built-ins.
//
// LEAST FORM. InitVLSFunctions runs the registration routines that exist so far (the core
// built-ins); each family's registration routine joins the list as the family is built.
// Threads: main thread, during start-up before any script runs.
#pragma once

// Registers the built-ins once. A second call does nothing until the registry has been freed, so
// that reading a second header chunk does not register every name twice.
void InitVLSFunctions();

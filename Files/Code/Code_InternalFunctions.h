// Code_InternalFunctions: registration of the internal built-ins that compiled code calls for
// struct literals, new, typeof, instanceof, try/catch and the test hooks (names wrapped in "@@",
// "$PRINT" and kin).
//
// Owns: the registration order only; the bodies live with the property model, constructors,
// exceptions and method values.
// Threads: start-up, main thread.
#pragma once

// Adds the internal built-ins to the built-in registry; the compiled game reaches them by index.
void Code_RegisterInternalFunctions();

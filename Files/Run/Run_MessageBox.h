// Run_MessageBox: the error message box of the game shell.
//
// LEAST FORM. Only ShowErrorMessageBox, through the host window layer's message box (which writes
// to stderr when nobody could see a box). The shell's dialogs, the top-most placement and the
// headless switch that turns boxes off extend this file.
// Threads: main thread.
#pragma once

// Shows UTF-8 text in a message box captioned with the game title.
void ShowErrorMessageBox(const char* text);

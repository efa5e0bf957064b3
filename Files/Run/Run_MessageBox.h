// Run_MessageBox: the shell's simple message box for one UTF-8 text (show_message, the loader's
// and start-up's failure messages).
//
// Owns: nothing but the rule of where the text goes. Does not: offer choices (the error dialog
// does).
// Threads: main thread.
#pragma once

// Shows the text in a modal box with only an OK button, above all windows, captioned with the
// window caption. Under -headless, or without a display, nobody could answer a box: the text goes
// to standard error instead, so that nothing is lost and nothing waits.
void ShowErrorMessageBox(const char* text);

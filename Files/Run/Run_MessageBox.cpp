// Run_MessageBox: the shell's message box (see the header).
#include "Files/Run/Run_MessageBox.h"

#include <cstdio>

#include "Files/Run/CommandLine.h"
#include "Files/Run/GameHeader.h"
#include "host/window/HostWindow.h"

// Routes the text by the headless flag alone, captioned alike either way.
void ShowErrorMessageBox(const char* text) {
  if (g_CommandLine.headless) {
    // Null must not reach %s, so it prints as empty text.
    fprintf(stderr, "%s: %s\n", GameHeader_Caption(), text != nullptr ? text : "");
    fflush(stderr);
    return;
  }
  HostWindow_MessageBox(GameHeader_Caption(), text);
}

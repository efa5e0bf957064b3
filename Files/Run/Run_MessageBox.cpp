// Run_MessageBox: least form of the shell's error message box (see the header).
#include "Files/Run/Run_MessageBox.h"

#include "Files/Run/GameHeader.h"
#include "host/window/HostWindow.h"

void ShowErrorMessageBox(const char* text) { HostWindow_MessageBox(GameHeader_Caption(), text); }

// PrepareGame: display start and game preparation (see the header).
#include "Files/Run/PrepareGame.h"

#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/IO/Gamepad_Backends.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/Run_MessageBox.h"
#include "Files/Run/Run_Room.h"
#include "Files/Script/Script_Table.h"
#include "Files/Time/TimeLine.h"
#include "Win32/VorlaneM.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sequence/SequenceManager.h"

bool InitGraphics() {
  g_StartupConsole->Output("GR_D3D_Init()\n");
  if (!GR_D3D_Init(Window_GetHandle(), g_GameHeader.windowWidth, g_GameHeader.windowHeight, g_GameHeader.infoFlags))
    return false;
  // The tile sets and sprites are read by the second pass, after graphics start: their tables are
  // empty here, and their readers draw from the texture pages as they read them.
  g_StartupConsole->Output("Tileset_InitTextures()\n");
  g_StartupConsole->Output("Sprite_InitTextures()\n");
  return true;
}

bool PrepareGame() {
  g_ReleaseConsole->Output("Audio_Init()\n");
  Audio_Init();
  Gamepad_SetOptions(g_CommandLine.noDirectInput, GameHeader_UsesGamepads());
  Gamepad_Init();
  g_ReleaseConsole->Output("Game_Prepare()\n");
  Run_PrepareGameStart();
  // The game starts drawing in its start colour; the draw alpha stays as it is.
  Draw_SetColour(g_DrawState.startColour);
  g_ReleaseConsole->Output("Script_Prepare() \n");
  if (!Script_Prepare()) {
    ShowErrorMessageBox("Failed to compile the scripts.");
    return false;
  }
  g_ReleaseConsole->Output("TimeLine_Prepare() \n");
  if (!TimeLine_Prepare()) {
    ShowErrorMessageBox("Failed to compile the actions in the time lines.");
    return false;
  }
  g_ReleaseConsole->Output("Object_Prepare() \n");
  g_ReleaseConsole->Output("Room_Prepare() \n");
  if (!Sequence_Prepare()) {
    ShowErrorMessageBox("Failed to prepare Sequences");
    return false;
  }
  // The base entry of the state stack: every game start and end returns to it.
  g_RenderStateManager.PushStates();
  g_ReleaseConsole->Output("Finished PrepareGame() \n");
  return true;
}

// Run_InitFunctions: least form of the start-up registration of built-ins (see the header).
#include "Files/Run/Run_InitFunctions.h"

#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_InternalFunctions.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Function/Function_Camera.h"
#include "Files/Function/Function_Core.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Gpu.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Particle.h"
#include "Files/Function/Function_Physics.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Sound.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Quenta_Functions.h"
#include "Files/Graphics_API/DirectX11/ShaderM.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Time/TimeSource.h"
#include "multiplayer/rollback_functions.h"
#include "wallpaper/wallpaper_functions.h"

namespace {

// Whether the registry already holds the built-ins: the first core row with a body is the first
// name registration enters.
bool Builtins_AlreadyRegistered() {
  const CoreFunctionRow* rows = Core_FunctionRows();
  for (int32_t i = 0; i < kCoreFunctionRowCount; ++i)
    if (rows[i].function != nullptr) return Function_FindBuiltIn(rows[i].name) >= 0;
  return false;
}

}  // namespace

void InitVLSFunctions() {
  if (Builtins_AlreadyRegistered()) return;
  // Each family registers under its label as it is built, in this order: "Game..", "Math..",
  // "Graphic..", "File..", "Resource..", "Interaction..", "3D..", "Particle..", "Misc..",
  // "Time..", "DS..", "Sound..", "Physics..", "Gamepad..", "Buffers..", "Networking..",
  // "Shaders..", "Quenta..", "Multiplayer..".
  // The camera family comes first: early start-up registers it before the other families.
  Camera_RegisterBuiltins();
  g_StartupConsole->Output("Game..");
  Game_RegisterFunctions();
  // The instance commands' built-ins whose game-family rows carry no body yet.
  Instance_RegisterFunctions();
  g_StartupConsole->Output("Math..");
  Math_RegisterFunctions();
  // The internal built-ins that compiled code reaches for literals, new, typeof and try/catch.
  Code_RegisterInternalFunctions();
  g_StartupConsole->Output("Graphic..");
  Function_Graphics_Init();
  g_StartupConsole->Output("File..");
  File_InitFunctions();
  g_StartupConsole->Output("Resource..");
  Function_Resource_Init();
  g_StartupConsole->Output("Interaction..");
  Interaction_RegisterFunctions();
  g_StartupConsole->Output("3D..");
  Gpu_RegisterBuiltins();
  g_StartupConsole->Output("Particle..");
  Particle_RegisterBuiltins();
  g_StartupConsole->Output("Misc..");
  Misc_RegisterFunctions();
  g_StartupConsole->Output("Time..");
  TimeSource_RegisterBuiltins();
  g_StartupConsole->Output("DS..");
  DS_InitFunctions();
  g_StartupConsole->Output("Sound..");
  Sound_RegisterFunctions();
  g_StartupConsole->Output("Physics..");
  Function_Physics_Register();
  g_StartupConsole->Output("Gamepad..");
  Gamepad_RegisterFunctions();
  g_StartupConsole->Output("Buffers..");
  Buffer_InitFunctions();
  VertexBuffer_InitFunctions();
  g_StartupConsole->Output("Networking..");
  Network_Init();
  g_StartupConsole->Output("Shaders..");
  Shader_InitFunctions();
  VertexFormat_InitFunctions();
  g_StartupConsole->Output("Quenta..");
  Platform_RegisterFunctions();
  Win8Uwp_RegisterStubs();
  Layer_RegisterBuiltins();
  g_StartupConsole->Output("Multiplayer..");
  Rollback_RegisterFunctions();
  Wallpaper_RegisterFunctions();
  g_StartupConsole->Output("Fini\n");
}

// Shared fixture of the shell's tests: the misc kit's built-in calls (instances, events, the
// asynchronous pass), with the graphics and interaction families registered, and optionally the
// game window (off screen) with a display on the recording null device, so that the next frame's
// display reset can be run as the main loop runs it.
#pragma once

#include <cstdlib>
#include <string>

#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Function/Quenta_Functions.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Option/Option.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/Run_Dialogs.h"
#include "gpu/GpuTestSupport.h"
#include "Files/Run/Run_Window.h"
#include "Files/Support/DS_Map.h"
#include "OffscreenMainWindow.h"
#include "Platform/Timing.h"
#include "Win32/VorlaneM.h"
#include "misc/MiscTestKit.h"

namespace shell_test {

class ShellTest : public misc_test::MiscTest {
 protected:
  static void SetUpTestSuite() {
    MiscTest::SetUpTestSuite();
    if (Function_FindBuiltIn("window_get_x") < 0) Function_Graphics_Init();
    if (Function_FindBuiltIn("get_login_async") < 0) Interaction_RegisterFunctions();
    if (Function_FindBuiltIn("clipboard_has_text") < 0) Misc_RegisterFunctions();
    if (Function_FindBuiltIn("md5_string_utf8") < 0) Platform_RegisterFunctions();
  }
  void SetUp() override {
    MiscTest::SetUp();
    Window_ResetCommands();
    Dialog_SetBackend(nullptr);
  }
  void TearDown() override {
    Dialog_SetBackend(nullptr);
    if (windowMade_) {
      GR_D3D_Shutdown();
      GR_D3D_UseNullDevice(false);
      OffscreenMainWindow_Destroy();
    }
    g_Display = DisplayState();
    Window_ResetCommands();
    g_FrameState.timingMethod = 1;
    SleepMargin = 10;
    MiscTest::TearDown();
  }

  // The game window, hidden and off screen, with a display that records instead of drawing.
  void MakeWindow(int32_t width, int32_t height) {
    ASSERT_TRUE(OffscreenMainWindow_Create(width, height));
    windowMade_ = true;
    GR_D3D_UseNullDevice(true);
    ASSERT_TRUE(GR_D3D_Init(Window_GetHandle(), width, height, 0));
  }

  double CallReal(const char* name, std::initializer_list<double> args = {}) {
    BuiltinCall c;
    for (const double a : args) c.Real(a);
    return Real(Call(c, name));
  }
  std::string CallString(const char* name, const char* text = nullptr) {
    BuiltinCall c;
    if (text != nullptr) c.Text(text);
    const RValue& v = Call(c, name);
    return RValue_Kind(&v) == VALUE_STRING ? RValue_StringOrEmpty(&v) : "<not text>";
  }

  static double MapReal(int32_t map, const char* key) {
    RValue v;
    RValue_InitUndefined(&v);
    const double d = DsMapFindValue(map, key, &v) ? RValue_ToReal(&v) : -999;
    RValue_Free(&v);
    return d;
  }
  static std::string MapText(int32_t map, const char* key) {
    RValue v;
    RValue_InitUndefined(&v);
    std::string text = "<absent>";
    if (DsMapFindValue(map, key, &v)) text = RValue_Kind(&v) == VALUE_STRING ? RValue_StringOrEmpty(&v) : "<not text>";
    RValue_Free(&v);
    return text;
  }

  bool windowMade_ = false;
};

}  // namespace shell_test

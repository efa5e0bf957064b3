// Shared fixtures of the debug overlay's tests: the overlay, its references and views, and the
// switches it reads, back to the start around each test; a display size without a device for
// the GUI's layout, and overlay frames run as the graphics layer runs them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ConsoleCapture.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_Log.h"
#include "Files/Debug/DebugOverlay_Ref.h"
#include "Files/Debug/DebugOverlay_Views.h"
#include "Files/Debug/DebugOverlay_Windows.h"
#include "Files/Function/Function_DebugOverlay.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_StepAndDraw.h"
#include "builtins/BuiltinTestKit.h"

inline void Overlay_ResetAll() {
  DebugOverlay_Reset();
  DebugOverlay_RefReset();
  DebugOverlay_ResetFunctionCounter();
  Misc_Reset();
  Run_DrawEnabled = true;
}

class OverlayTest : public ::testing::Test {
 protected:
  // The families the console and the button built-ins find by name, registered once.
  static void SetUpTestSuite() {
    if (Function_FindBuiltIn("show_debug_message") < 0) Misc_RegisterFunctions();
    if (Function_FindBuiltIn("dbg_view") < 0) Function_Graphics_Init();
  }
  void SetUp() override {
    Overlay_ResetAll();
    IO_Reset();
    Error_ClearLast();
    savedDebug_ = g_DebugConsole;
    savedRelease_ = g_ReleaseConsole;
    g_DebugConsole = &debug;
    g_ReleaseConsole = &release;
    g_Display.currentWidth = 640;
    g_Display.currentHeight = 360;
    if (g_GlobalObject == nullptr) {
      g_GlobalObject = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
      GC_AddRoot(g_GlobalObject);
      ownsGlobal_ = true;
    }
  }
  void TearDown() override {
    Overlay_ResetAll();
    g_Display = DisplayState();
    IO_Reset();
    g_DebugConsole = savedDebug_;
    g_ReleaseConsole = savedRelease_;
    if (ownsGlobal_) {
      GC_RemoveRoot(g_GlobalObject);
      g_GlobalObject = nullptr;
    }
  }
  // One scene as the graphics layer brackets it.
  static void Frame() {
    DebugOverlay_NewFrame();
    DebugOverlay_EndFrame();
  }
  static constexpr int32_t kKeyTab = 9;
  static constexpr int32_t kKeyEnter = 13;
  // Typed into the focused input line as a player would: characters, then a key held for a frame.
  static void TypeLine(const char* text, int32_t key) {
    for (const char* c = text; *c != 0; ++c) DebugOverlay_AddInputCharacter(static_cast<uint8_t>(*c));
    Frame();
    g_Input.keyDown[key] = 1;
    Frame();
    g_Input.keyDown[key] = 0;
    Frame();
  }
  static void ShowOverlay(uint32_t windows) { g_Misc.debugOverlayFlags = kOverlayBitShown | windows; }

  // A struct with a number in the variable.
  static QnObjectBase* NewStructWith(const char* variable, double value) {
    RValue v;
    RValue_InitUndefined(&v);
    JS_NewStructObject(&v);
    QnObjectBase* object = v.pObj;
    SetReal(object, variable, value);
    return object;
  }
  static void SetReal(QnObjectBase* object, const char* variable, double value) {
    RValue r;
    RValue_InitReal(&r, value);
    Variable_SetValue(object, Variable_GetIdForName(variable), kWholeValueIndex, &r);
  }
  static double GetReal(QnObjectBase* object, const char* variable) {
    RValue r;
    RValue_InitUnset(&r);
    Variable_GetValue(object, Variable_GetIdForName(variable), kWholeValueIndex, &r, false, false);
    const double d = RValue_Kind(&r) == VALUE_UNSET ? -999.0 : RValue_RealOf(&r);
    RValue_Free(&r);
    return d;
  }
  static void SetDbgRef(RValue* v, int32_t index) {
    v->v64 = RefValue_Make(kRefTypeDbgRef, index);
    v->kind = VALUE_REF;
    v->flags = 0;
  }

  TestConsoleCapture debug;
  TestConsoleCapture release;

 private:
  tagIConsole* savedDebug_ = nullptr;
  tagIConsole* savedRelease_ = nullptr;
  bool ownsGlobal_ = false;
};

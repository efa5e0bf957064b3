// Function_Misc: the miscellaneous family of built-ins and its registration: debug output and
// debug events, the debug-overlay switches, game speed, events, alarms, the collector's controls,
// and the extension and external-function entries.
//
// Owns: the family's registration table (registered whole and in order), the switches that
// debug_event and the overlay built-ins set (MiscState), and which not-yet-built built-ins have
// said so.
// Does not: keep struct or variable state (Function_Variable), copy values (Function_VariableClone)
// or hold dates (Function_Date); it registers their built-ins.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"

// Debug-overlay bits of DebugOverlayFlags and DebugOverlayCollapsed.
constexpr uint32_t kOverlayShown = 0x40000000u;
constexpr uint32_t kOverlayFpsWindow = 0x2u;
constexpr uint32_t kOverlayLogWindow = 0x4u;
constexpr uint32_t kOverlayAudioWindow = 0x10u;
constexpr uint32_t kOverlayTextureGroupsWindow = 0x80u;

// The switches of this family, gathered so a reset clears them in one call. The overlay, the
// swap chain and the script machine read them.
struct MiscState {
  uint32_t debugOverlayFlags = 0;
  uint32_t debugOverlayCollapsed = 0;
  float overlayScale = 1.0f;
  float overlayAlpha = 0.8f;
  bool overlayGamepad = true;
  int32_t overlayGamepadIndex = -1;  // -1: the first connected pad
  bool vmTrace = false;
  bool vmBadRefsIgnore = false;
  bool debugActivation = false;
  bool winAllowTearing = true;  // starts on; the GL present has no tearing flag, so a change only rebuilds
  bool winRecreateSwapChain = false;  // asked for at the next frame
  bool winPresentRestart = false;
  bool winPresentDoNotWait = false;
};
extern MiscState g_Misc;

// Back to the start state (tests, game restart).
void Misc_Reset();

// Registers the family in its order ("Misc.." of the start-up registration).
void Misc_RegisterFunctions();

// Prints the text of a value as one release-console line (cut into 1023-character pieces when
// longer than 1024 characters).
void DebugMessage_Output(const RValue* value);


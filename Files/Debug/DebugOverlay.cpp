// DebugOverlay: the overlay's frame, timing marks, menu bar, window list and renderer (see the
// header).
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_Ref.h"

#include <imgui.h>
#include <imgui_freetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Code/Code_Console.h"
#include "Files/Debug/DebugOverlay_Log.h"
#include "Files/Debug/DebugOverlay_Views.h"
#include "Files/Debug/DebugOverlay_Windows.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_EventPass.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Option/Option.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_StepAndDraw.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include "host/window/HostDisplay.h"

// Runs an ImGui overlay inside the engine's frame and times that frame. DebugOverlay_NewFrame
// resets the marks and counters, makes the GUI context on first use and, while the overlay is
// shown, feeds input and begins a library frame. DebugOverlay_EndFrame closes the total mark,
// draws the menu bar and open windows, and passes the draw lists to DebugOverlay_RenderDrawData,
// which expands them into engine vertex batches. Everything shares g_DebugOverlay, while the open,
// collapsed and scale settings are read from and written back to g_Misc. DebugOverlay_Reset must
// run while the graphics device still exists if the font texture is to be freed.
DebugOverlayState g_DebugOverlay;

namespace {

// The order matters: savedStates[i] holds the value of the state at index i here, for both saving
// and restoring. The saved array has four slots, so a fifth id needs a larger array and new loop
// bounds.
constexpr int kOverlaySavedStateIds[4] = {kRS_ZEnable, kRS_CullMode, kRS_Lighting, kRS_FogEnable};
constexpr float kOverlayViewDepth = 16000.0f;
constexpr float kOverlayNear = 1.0f;
constexpr float kOverlayFar = 32000.0f;
constexpr int32_t kOverlayChunkVerts = 3 * 4096;  // whole triangles per batch request
constexpr float kOverlayStickDeadZone = 0.1f;
constexpr float kOverlayVersionOffset = 400.0f;
constexpr int32_t kOverlayRuntimeVersion[4] = {2026, 0, 0, 23};

// Gamepad constants of the engine that drive the GUI's navigation inputs.
constexpr int32_t kPadFaceDown = 32769, kPadFaceRight = 32770, kPadFaceLeft = 32771, kPadFaceUp = 32772;
constexpr int32_t kPadL1 = 32773, kPadR1 = 32774, kPadL2 = 32775, kPadR2 = 32776;
constexpr int32_t kPadDpadUp = 32781, kPadDpadDown = 32782, kPadDpadLeft = 32783, kPadDpadRight = 32784;
constexpr int32_t kPadAxisLH = 32785, kPadAxisLV = 32786;

const char* Overlay_GetClipboard(void*) {
  // The library receives a bare pointer, so the text is kept in the overlay record; a local string
  // would be gone before the library reads it.
  g_DebugOverlay.clipboard = HostWindow_GetClipboardText();
  return g_DebugOverlay.clipboard.c_str();
}

void Overlay_SetClipboard(void*, const char* text) { HostWindow_PutClipboardText(text != nullptr ? text : ""); }

// The device's own white texture: it lives and dies with the device, so the overlay never owns
// or frees one.
D3DTexture* Overlay_WhiteTexture() {
  DebugOverlayState& o = g_DebugOverlay;
  // Fetched on first use and cached. Without a device this stays null and the next call tries
  // again; DebugOverlay_GraphicsRelease clears the cache so that a new device supplies its own
  // texture.
  if (o.whiteTexture == nullptr && GR_D3D_Device() != nullptr) o.whiteTexture = GR_D3D_GetWhiteTexture();
  return o.whiteTexture;
}

bool Overlay_Shown() { return (g_Misc.debugOverlayFlags & kOverlayBitShown) != 0; }

void Overlay_SetupRenderState() {
  int32_t w = 0, h = 0;
  GR_D3D_GetDisplaySize(&w, &h);
  // Both sizes are divisors below, so a display reported as 0 by 0 is treated as 1 by 1.
  if (w <= 0 || h <= 0) w = std::max(w, 1), h = std::max(h, 1);
  float world[16], view[16], projection[16];
  Matrix_Identity(world);
  Matrix_Identity(view);
  // Moves the origin from the centre of the projection to the top left corner: at a width of 1280
  // the shift is -640 and a further 1/1280. Together with the negated height in the projection, y
  // then grows downwards as the GUI expects.
  view[12] = -static_cast<float>(w / 2) - 1.0f / static_cast<float>(w);
  view[13] = -static_cast<float>(h / 2) + 1.0f / static_cast<float>(h);
  // Overlay vertices have z 0, so this shift puts them at depth 16000, well inside the near and
  // far planes at 1 and 32000.
  view[14] = kOverlayViewDepth;
  Matrix_BuildOrtho(projection, static_cast<float>(w), -static_cast<float>(h), kOverlayNear, kOverlayFar);
  Graphics_SetMatrices(world, view, projection);
  g_RenderStateManager.SetRenderState(kRS_CullMode, 0);
  g_RenderStateManager.SetRenderState(kRS_ZEnable, 0);
  g_RenderStateManager.SetRenderState(kRS_Lighting, 0);
  g_RenderStateManager.SetRenderState(kRS_FogEnable, 0);
  g_RenderStateManager.SetRenderState(kRS_AlphaBlendEnable, 1);
}

// Taken once per bracket: a reset-render-state callback sets the overlay's matrices up again, and
// must not make them the ones restored at the end.
void Overlay_SaveStates() {
  DebugOverlayState& o = g_DebugOverlay;
  for (int i = 0; i < 4; ++i) o.savedStates[i] = g_RenderStateManager.GetRenderState(kOverlaySavedStateIds[i]);
  Graphics_GetMatrix(kMatrixView, o.savedView);
  Graphics_GetMatrix(kMatrixProjection, o.savedProjection);
}

void Overlay_RestoreStates() {
  // Puts back the four states by index, then both matrices. The world matrix is not among the
  // saved ones, which is why null stands in its place.
  for (int i = 0; i < 4; ++i) g_RenderStateManager.SetRenderState(kOverlaySavedStateIds[i], g_DebugOverlay.savedStates[i]);
  g_RenderStateManager.SetRenderState(kRS_AlphaBlendEnable, 1);
  Graphics_SetMatrices(nullptr, g_DebugOverlay.savedView, g_DebugOverlay.savedProjection);
}

// The library's glyph ranges of a set (Greek, set 0, is ours: see below).
const ImWchar* Overlay_GlyphRanges(int32_t set) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  switch (set) {
    case 1: return atlas->GetGlyphRangesKorean();
    case 2: return atlas->GetGlyphRangesJapanese();
    case 3: return atlas->GetGlyphRangesChineseFull();
    case 4: return atlas->GetGlyphRangesChineseSimplifiedCommon();
    case 5: return atlas->GetGlyphRangesCyrillic();
    case 6: return atlas->GetGlyphRangesThai();
    case 7: return atlas->GetGlyphRangesVietnamese();
    default: return atlas->GetGlyphRangesDefault();
  }
}

// Basic Latin and Latin-1 with Greek and Coptic: the library version we build on has no table
// of its own for it.
constexpr ImWchar kOverlayGreekRanges[] = {0x0020, 0x00FF, 0x0370, 0x03FF, 0};

void Overlay_MergePendingFonts() {
  DebugOverlayState& o = g_DebugOverlay;
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  // Takes entries from the front of the list, each unlinked before it is used. This has to run
  // before ImGui::NewFrame, because the library locks the atlas against new fonts while a frame is
  // open.
  while (o.fontMerges != nullptr) {
    DebugOverlayFontMerge* entry = o.fontMerges;
    o.fontMerges = entry->next;
    // Merge mode adds glyphs to the font before it in the atlas, so an empty atlas needs a base
    // font first.
    if (atlas->Fonts.empty()) atlas->AddFontDefault();
    ImFontConfig config;
    config.MergeMode = true;
    // The atlas builds again whenever a later font merges, so it must keep its own copy of the
    // data: the engine block is freed right here.
    config.FontDataOwnedByAtlas = true;
    // The atlas frees this block with the library's own allocator, so it has to come from IM_ALLOC
    // and not from the engine's.
    void* copy = IM_ALLOC(static_cast<size_t>(entry->size));
    memcpy(copy, entry->data, static_cast<size_t>(entry->size));
    // Set 0 is Greek and 1 to 7 pick a library table; any other number falls back to the default
    // Latin range.
    const ImWchar* ranges = entry->glyphRange == 0 ? kOverlayGreekRanges : Overlay_GlyphRanges(entry->glyphRange);
    atlas->AddFontFromMemoryTTF(copy, entry->size, static_cast<float>(entry->pixelSize), &config, ranges);
    atlas->Build();
    // The rebuilt atlas has new pixels and perhaps a new size, so the old texture is dropped
    // before another is made. The atlas id is cleared first so that it never points at a freed
    // texture.
    if (o.fontTexture != nullptr) {
      atlas->SetTexID(nullptr);
      if (D3DTexture_IsLive(o.fontTexture)) FreeD3DTexture(o.fontTexture);
      o.fontTexture = nullptr;
    }
    DebugOverlay_CreateFontTexture();
    MemoryManager_Free(entry->data);
    delete entry;
  }
}

void Overlay_Create() {
  DebugOverlayState& o = g_DebugOverlay;
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::StyleColorsDark();
  ImGuiIO& io = ImGui::GetIO();
  io.BackendPlatformName = "imgui_impl_VL";
  io.BackendRendererName = "imgui_impl_vl_gfx";
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_RendererHasVtxOffset;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
  // Window layout is saved in the game's save folder, never in whatever folder the game was
  // started from; without a save folder nothing is saved.
  o.iniPath = LoadSave_SavePathOf("imgui.ini");
  io.IniFilename = !o.iniPath.empty() ? o.iniPath.c_str() : nullptr;
  io.GetClipboardTextFn = Overlay_GetClipboard;
  io.SetClipboardTextFn = Overlay_SetClipboard;
  // FreeType refuses bad faces where the default builder would assert.
  io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  // Despite its name, vk counts library keys here. All are first marked as unmapped with -1; the
  // next loop then fills in those that have a virtual key. For example, code 13 maps to
  // ImGuiKey_Enter, so KeyMap[ImGuiKey_Enter] becomes 13, the index at which
  // DebugOverlay_FeedInput stores that key's state.
  for (int32_t vk = 0; vk < ImGuiKey_COUNT; ++vk) io.KeyMap[vk] = -1;
  for (int32_t vk = 0; vk < 256; ++vk) {
    const int32_t key = DebugOverlay_MapVirtualKey(vk);
    if (key >= 0) io.KeyMap[key] = vk;
  }
  o.contextCreated = true;
  Console_SetLogHook(DebugOverlay_CaptureLogText);
  // The windows may already exist, since DebugOverlay_LogWindow and DebugOverlay_ViewControl can
  // make them before the context.
  if (o.windows == nullptr) DebugOverlay_CreateWindows();
}

void Overlay_PushMark(uint32_t colour, const char* name) {
  DebugOverlayState& o = g_DebugOverlay;
  // The stack grows only together with markCount, and both start each frame at 0, so this one test
  // keeps both arrays within their 1024 entries. The stack holds pointers into marks, which stay
  // valid because that array never moves.
  if (o.markCount >= kOverlayMaxMarks) return;
  TimingMark& m = o.marks[o.markCount++];
  o.markStack[o.markTop++] = &m;
  m.start = Timing_Time();
  // A mark that is never popped keeps a length of zero rather than an end time from an earlier
  // frame.
  m.end = m.start;
  m.colour = colour;
  m.name = name;
}

void Overlay_MenuBar() {
  DebugOverlayState& o = g_DebugOverlay;
  if (!ImGui::BeginMainMenuBar()) return;
  if (ImGui::BeginMenu("Debug")) {
    for (VLDebugWindowBase* w = o.windows; w != nullptr; w = w->next) {
      // Only the window's own open field changes here. DebugOverlay_EndFrame draws the windows
      // after the menu, so the change shows in the same frame, and StoreOpen then writes it to the
      // flag word.
      if (ImGui::MenuItem(w->name, nullptr, w->open)) w->open = !w->open;
    }
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu("Views")) {
    DebugOverlay_ViewsMenu();
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu("System")) {
    float& scale = g_Misc.overlayScale;
    float& alpha = g_Misc.overlayAlpha;
    if (ImGui::BeginMenu("Scale")) {
      static const struct { const char* label; float value; } kScales[] = {
          {"x0.5", 0.5f}, {"x1", 1.0f}, {"x2", 2.0f}, {"x3", 3.0f}, {"x4", 4.0f}};
      for (const auto& s : kScales) {
        // The smallest entry also stands for everything below it: a scale of 0.25 ticks x0.5,
        // while 1.5 ticks nothing. The other entries need an exact match, which holds for values
        // set from this menu because they come from the same constants. The alpha menu works the
        // same way.
        const bool checked = s.value == 0.5f ? scale <= 0.5f : scale == s.value;
        if (ImGui::MenuItem(s.label, nullptr, checked)) scale = s.value;
      }
      ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Alpha")) {
      static const struct { const char* label; float value; } kAlphas[] = {{"0.5", 0.5f}, {"0.8", 0.8f}, {"1.0", 1.0f}};
      for (const auto& a : kAlphas) {
        const bool checked = a.value == 0.5f ? alpha <= 0.5f : alpha == a.value;
        if (ImGui::MenuItem(a.label, nullptr, checked)) alpha = a.value;
      }
      ImGui::EndMenu();
    }
    ImGui::EndMenu();
  }
  // Places the version text 400 units from the right edge of the bar, measured in GUI units before
  // scaling.
  ImGui::SameLine(ImGui::GetWindowWidth() - kOverlayVersionOffset);
  ImGui::Text("Vorlane v%d.%d.%d.%d", kOverlayRuntimeVersion[0], kOverlayRuntimeVersion[1], kOverlayRuntimeVersion[2],
              kOverlayRuntimeVersion[3]);
  if (g_GameHeader.header != nullptr) {
    ImGui::SameLine();
    ImGui::Text(" - v%d.%d.%d.%d %s", g_Options.versionMajor, g_Options.versionMinor, g_Options.versionRevision,
                g_Options.versionBuild, g_GameHeader.displayName.empty() ? g_GameHeader.projectName.c_str()
                                                                          : g_GameHeader.displayName.c_str());
  }
  ImGui::EndMainMenuBar();
}

void Overlay_FeedGamepad(ImGuiIO& io) {
  if (Gamepad_Count() <= 0 || !g_Misc.overlayGamepad) return;
  CGamepad* pad = nullptr;
  int32_t slot = -1;
  for (int32_t s = 0; s < Gamepad_Count(); ++s) {
    // An index of -1 accepts the first connected pad; any other value accepts that slot alone,
    // even when it is empty and another pad is connected.
    if (g_Misc.overlayGamepadIndex != -1 && s != g_Misc.overlayGamepadIndex) continue;
    CGamepad* candidate = Gamepad_Get(s);
    if (candidate == nullptr || !candidate->connected) continue;
    pad = candidate;
    slot = s;
    break;
  }
  if (pad == nullptr) {
    io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
    return;
  }
  io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
  auto button = [&](int nav, int32_t constant) {
    // Only presses are written. The library sets NavInputs back to zero at the end of its own
    // frame, so a released button needs no write here.
    if (pad->IsInputDown(Gamepad_TranslateButton(slot, constant))) io.NavInputs[nav] = 1.0f;
  };
  button(ImGuiNavInput_Activate, kPadFaceDown);
  button(ImGuiNavInput_Cancel, kPadFaceRight);
  button(ImGuiNavInput_Input, kPadFaceUp);
  button(ImGuiNavInput_Menu, kPadFaceLeft);
  button(ImGuiNavInput_DpadLeft, kPadDpadLeft);
  button(ImGuiNavInput_DpadRight, kPadDpadRight);
  button(ImGuiNavInput_DpadUp, kPadDpadUp);
  button(ImGuiNavInput_DpadDown, kPadDpadDown);
  button(ImGuiNavInput_FocusPrev, kPadL1);
  button(ImGuiNavInput_FocusNext, kPadR1);
  button(ImGuiNavInput_TweakSlow, kPadL2);
  button(ImGuiNavInput_TweakFast, kPadR2);
  auto axis = [&](int negative, int positive, int32_t constant) {
    float v = pad->GetInputValue(Gamepad_TranslateAxis(slot, constant));
    // The stick acts as a switch: 0.05 counts as rest, while -0.3 and -1.0 both give the negative
    // direction its full 1.0.
    if (v >= -kOverlayStickDeadZone && v <= kOverlayStickDeadZone) v = 0.0f;
    if (v < 0) io.NavInputs[negative] = 1.0f;
    if (v > 0) io.NavInputs[positive] = 1.0f;
  };
  axis(ImGuiNavInput_LStickLeft, ImGuiNavInput_LStickRight, kPadAxisLH);
  axis(ImGuiNavInput_LStickUp, ImGuiNavInput_LStickDown, kPadAxisLV);
}

}  // namespace

// ---- Window base ---------------------------------------------------------------------------------

VLDebugWindowBase::VLDebugWindowBase(const char* windowName, uint32_t windowBit) : name(MemoryManager_Required(strdup(windowName))), bit(windowBit) {}

// The name was made with strdup, so it goes back through free and not through the engine's
// allocator.
VLDebugWindowBase::~VLDebugWindowBase() { free(name); }

void VLDebugWindowBase::SyncOpen() {
  // A window with bit 0 has no place in the flag word and keeps its own open field. For others the
  // flag word decides: 0x40000002 opens the window with bit 2 and leaves the one with bit 4
  // closed. The shown bit is masked out so that it never counts as a window.
  if (bit != 0) open = (g_Misc.debugOverlayFlags & bit & ~kOverlayBitShown) != 0;
}

void VLDebugWindowBase::PrepareWindow() {
  // The stored bit is forced on the library every time, so a collapse made by the user lasts only
  // if StoreCollapsed has copied it into the flag word.
  ImGui::SetNextWindowCollapsed((g_Misc.debugOverlayCollapsed & bit & ~kOverlayBitShown) != 0, ImGuiCond_Always);
  ImGui::SetNextWindowBgAlpha(g_Misc.overlayAlpha);
}

void VLDebugWindowBase::StoreCollapsed() {
  const uint32_t b = bit & ~kOverlayBitShown;
  // The library answers for the window being built, so this belongs between that window's Begin
  // and End.
  if (ImGui::IsWindowCollapsed()) g_Misc.debugOverlayCollapsed |= b;
  else g_Misc.debugOverlayCollapsed &= ~b;
}

void VLDebugWindowBase::StoreOpen() {
  if (bit == 0) return;
  const uint32_t b = bit & ~kOverlayBitShown;
  if (open) g_Misc.debugOverlayFlags |= b;
  else g_Misc.debugOverlayFlags &= ~b;
}

VLDebugWindowBase* DebugOverlay_FindWindow(uint32_t bit) {
  for (VLDebugWindowBase* w = g_DebugOverlay.windows; w != nullptr; w = w->next) {
    // Compares for equality, so a mask of several bits, such as 6 for 2 and 4, does not find
    // either window.
    if (w->bit == bit) return w;
  }
  return nullptr;
}

// ---- Frame ------------------------------------------------------------------------------------

void DebugOverlay_GraphicsInit() {
  DebugOverlayState& o = g_DebugOverlay;
  o.barScale = kOverlayBarScale;
  o.markTop = 0;
  o.frameBegun = false;
}

void DebugOverlay_GraphicsRelease() {
  // The font texture goes with the device (the GUI makes it again with the next device); the
  // white texture is the device's own.
  DebugOverlayState& o = g_DebugOverlay;
  // The live check guards against a texture that has already been freed elsewhere. A null
  // fontTexture afterwards is what makes DebugOverlay_NewFrame create it again.
  if (o.fontTexture != nullptr && D3DTexture_IsLive(o.fontTexture)) FreeD3DTexture(o.fontTexture);
  o.whiteTexture = nullptr;
  o.fontTexture = nullptr;
  if (o.contextCreated) ImGui::GetIO().Fonts->SetTexID(nullptr);
}

void DebugOverlay_NewFrame() {
  DebugOverlayState& o = g_DebugOverlay;
  // Marks and counters restart even when the overlay is hidden, so timing works without any GUI
  // frame.
  o.markTop = 0;
  o.frameBegun = true;
  o.frameStart = Timing_Time();
  o.markCount = 0;
  o.textureSwaps = o.vertexBatches = o.batchRequests = 0;
  // The engine's counters keep running; these starting values let DebugOverlay_EndFrame report the
  // frame's share as a difference.
  o.swapsAtStart = GR_D3D_TextureSwapCount();
  o.batchesAtStart = g_VertexBuilderStats.batches;
  o.requestsAtStart = g_VertexBuilderStats.requests;
  if (!o.contextCreated) Overlay_Create();
  // A library frame begins only while the overlay can be drawn: a hidden overlay makes no
  // device texture and takes no input, and the first frame shown starts from fresh input.
  if (o.contextCreated && o.guiFramesStarted == 0 && Overlay_Shown() && Run_DrawEnabled) {
    Overlay_MergePendingFonts();
    DebugOverlay_FeedInput();
    if (o.fontTexture == nullptr) DebugOverlay_CreateFontTexture();
    ImGui::NewFrame();
    ++o.guiFramesStarted;
  }
  // Since markCount was set to 0 above, this mark lands in marks[0], where DebugOverlay_EndFrame
  // looks for the length of the frame.
  Overlay_PushMark(kOverlayTotalColour, "Total");
}

void DebugOverlay_EndFrame() {
  DebugOverlayState& o = g_DebugOverlay;
  if (!o.frameBegun) DebugOverlay_NewFrame();
  // Closes the total mark, provided that every other pushed mark has been popped. This happens
  // before the GUI is drawn, so the overlay's own drawing is not in the measured time.
  if (o.markTop > 0) o.markStack[--o.markTop]->end = Timing_Time();
  const int64_t total = o.markCount > 0 ? o.marks[0].end - o.marks[0].start : 0;
  // Times are in microseconds: a total of 16667 gives about 60 frames per second. A zero total
  // gives 0 instead of a division by zero.
  const float candidate = total > 0 ? 1000000.0f / static_cast<float>(total) : 0.0f;
  o.markTop = 0;
  ++o.frameCounter;
  o.textureSwaps = static_cast<int32_t>(GR_D3D_TextureSwapCount() - o.swapsAtStart);
  o.vertexBatches = static_cast<int32_t>(g_VertexBuilderStats.batches - o.batchesAtStart);
  o.batchRequests = static_cast<int32_t>(g_VertexBuilderStats.requests - o.requestsAtStart);
  // The shown bit may have changed since the frame began, so a started library frame is required
  // too. One left open by hiding the overlay stays counted, and DebugOverlay_NewFrame does not
  // begin a second one on top of it.
  if (o.contextCreated && Overlay_Shown() && Run_DrawEnabled && o.guiFramesStarted > 0) {
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(g_Misc.overlayScale, g_Misc.overlayScale);
    // The flag word is read before the menu and windows can change open, and StoreOpen writes the
    // result back after drawing. Syncing later would undo a click in the menu.
    for (VLDebugWindowBase* w = o.windows; w != nullptr; w = w->next) w->SyncOpen();
    Overlay_MenuBar();
    for (VLDebugWindowBase* w = o.windows; w != nullptr; w = w->next) {
      if (!w->open) continue;
      w->PrepareWindow();
      w->Draw();
      w->FinishWindow();
    }
    ImGui::Render();
    DebugOverlay_RenderDrawData(ImGui::GetDrawData());
    o.guiFramesStarted = 0;
    for (VLDebugWindowBase* w = o.windows; w != nullptr; w = w->next) w->StoreOpen();
  }
  // Set after the windows are drawn, so a window that reads it while drawing sees the previous
  // frame's rate.
  o.lastFrameRate = candidate;
  o.frameBegun = false;
}

void DebugOverlay_PushTimingMark(uint32_t colour, const char* name) {
  // A mark pushed outside a frame begins one, so that its entry is not wiped by a later reset and
  // marks[0] is still the total.
  if (!g_DebugOverlay.frameBegun) DebugOverlay_NewFrame();
  Overlay_PushMark(colour, name);
}

void DebugOverlay_PopTimingMark() {
  DebugOverlayState& o = g_DebugOverlay;
  if (o.markTop > 0) o.markStack[--o.markTop]->end = Timing_Time();
}

bool DebugOverlay_WantsKeyboard() {
  // The context test comes first because the library cannot be asked for its IO without one. The
  // shown test keeps a capture flag left from the last visible frame from swallowing the game's
  // input.
  return g_DebugOverlay.contextCreated && Overlay_Shown() && ImGui::GetIO().WantCaptureKeyboard;
}

bool DebugOverlay_WantsMouse() { return g_DebugOverlay.contextCreated && Overlay_Shown() && ImGui::GetIO().WantCaptureMouse; }

void DebugOverlay_AddInputCharacter(uint32_t code) {
  if (g_DebugOverlay.contextCreated) ImGui::GetIO().AddInputCharacter(code);
}

// ---- Input ---------------------------------------------------------------------------------------

int32_t DebugOverlay_MapVirtualKey(int32_t code) {
  switch (code) {
    case 8: return ImGuiKey_Backspace;
    case 9: return ImGuiKey_Tab;
    case 13: return ImGuiKey_Enter;
    case 27: return ImGuiKey_Escape;
    case 32: return ImGuiKey_Space;
    case 33: return ImGuiKey_PageUp;
    case 34: return ImGuiKey_PageDown;
    case 35: return ImGuiKey_End;
    case 36: return ImGuiKey_Home;
    case 37: return ImGuiKey_LeftArrow;
    case 38: return ImGuiKey_UpArrow;
    case 39: return ImGuiKey_RightArrow;
    case 40: return ImGuiKey_DownArrow;
    case 45: return ImGuiKey_Insert;
    case 46: return ImGuiKey_Delete;
    case 'A': return ImGuiKey_A;
    case 'C': return ImGuiKey_C;
    case 'V': return ImGuiKey_V;
    case 'X': return ImGuiKey_X;
    case 'Y': return ImGuiKey_Y;
    case 'Z': return ImGuiKey_Z;
    default: return -1;
  }
}

void DebugOverlay_FeedInput() {
  ImGuiIO& io = ImGui::GetIO();
  // A scale of zero or less would break the divisions below, so it counts as 1.
  const float scale = g_Misc.overlayScale > 0.0f ? g_Misc.overlayScale : 1.0f;
  int32_t w = 0, h = 0;
  GR_D3D_GetDisplaySize(&w, &h);
  // The GUI lays itself out in unscaled units: 1920 by 1080 at scale 2 becomes 960 by 540, and the
  // renderer multiplies positions back up. The mouse is divided by the same scale, so that it hits
  // what is drawn under it.
  io.DisplaySize = ImVec2(std::max(w, 0) / scale, std::max(h, 0) / scale);
  // The library refuses a zero step after its first frame.
  io.DeltaTime = std::max(static_cast<float>(g_FrameState.deltaTime) / 1000000.0f, 1.0e-6f);
  io.MousePos = ImVec2(static_cast<float>(g_Input.mouseX) / scale, static_cast<float>(g_Input.mouseY) / scale);
  // The engine numbers mouse buttons from 1, the library from 0.
  for (int b = 0; b < 3; ++b) io.MouseDown[b] = IO_ButtonDown(b + 1, 0);
  io.MouseWheelH = IO_WheelDeltaX(0);
  io.MouseWheel = IO_WheelDeltaY(0);
  // Windows without a measured wheel amount still report a notch up or down.
  if (io.MouseWheel == 0.0f) io.MouseWheel = IO_WheelUp(0) ? 1.0f : IO_WheelDown(0) ? -1.0f : 0.0f;
  // Indexed by virtual-key code, matching the KeyMap set up in Overlay_Create.
  for (int32_t vk = 0; vk < 256; ++vk) io.KeysDown[vk] = IO_KeyDown(vk);
  io.KeyCtrl = IO_KeyDown(17);
  io.KeyShift = IO_KeyDown(16);
  io.KeyAlt = IO_KeyDown(18);
  io.KeySuper = IO_KeyDown(91) || IO_KeyDown(92);
  Overlay_FeedGamepad(io);
}

// ---- Renderer ------------------------------------------------------------------------------------

bool DebugOverlay_CreateFontTexture() {
  DebugOverlayState& o = g_DebugOverlay;
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  // The pixels belong to the atlas, which builds itself here if it has not been built yet.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  // The result is true with or without a device, so it does not tell whether a texture exists.
  // Without one fontTexture is left as it was, and DebugOverlay_NewFrame tries again while it is
  // null.
  if (GR_D3D_Device() == nullptr || pixels == nullptr) return true;
  D3DTextureSize size;
  o.fontTexture = GR_D3D_CreateTextureFromPixels(pixels, width * height * 4, width, height, &size, kSurfaceFormatRGBA8, 0);
  io.Fonts->SetTexID(o.fontTexture);
  return true;
}

void DebugOverlay_RenderDrawData(ImDrawData* data) {
  if (data == nullptr) return;
  const int fbWidth = static_cast<int>(data->DisplaySize.x * data->FramebufferScale.x);
  const int fbHeight = static_cast<int>(data->DisplaySize.y * data->FramebufferScale.y);
  if (fbWidth <= 0 || fbHeight <= 0 || GR_D3D_Device() == nullptr) return;
  g_RenderStateManager.PushStates();
  Overlay_SaveStates();
  Overlay_SetupRenderState();
  const ImVec2 pos = data->DisplayPos, scale = data->FramebufferScale;
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    const ImDrawVert* vertices = list->VtxBuffer.Data;
    const ImDrawIdx* indices = list->IdxBuffer.Data;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback != nullptr) {
        // This callback value is a marker of the library and not a function that can be called, so
        // it has to be caught before the call below.
        if (cmd.UserCallback == ImDrawCallback_ResetRenderState) Overlay_SetupRenderState();
        else cmd.UserCallback(list, &cmd);
        continue;
      }
      // Clip rectangles are in GUI units: at scale 2 and a display position of 0, x from 10 to 110
      // becomes 20 to 220, a scissor 200 pixels wide.
      const float left = (cmd.ClipRect.x - pos.x) * scale.x, top = (cmd.ClipRect.y - pos.y) * scale.y;
      const float right = (cmd.ClipRect.z - pos.x) * scale.x, bottom = (cmd.ClipRect.w - pos.y) * scale.y;
      if (right <= left || bottom <= top) continue;
      // Vertices still waiting belong to the previous command and must be drawn before the scissor
      // changes, or they would be clipped by the wrong rectangle.
      VertexBuilder_Flush();
      GR_D3D_SetScissor(static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
                        static_cast<int32_t>(bottom - top));
      D3DTexture* texture = static_cast<D3DTexture*>(cmd.TextureId);
      if (texture == nullptr) texture = Overlay_WhiteTexture();
      for (uint32_t done = 0; done < cmd.ElemCount;) {
        // A command of 30000 indices goes out as 12288, 12288 and 5424 vertices. The chunk size is
        // a multiple of three, so no triangle is split between two requests.
        const int32_t n3 = static_cast<int32_t>(std::min<uint32_t>(cmd.ElemCount - done, kOverlayChunkVerts));
        float* out = static_cast<float*>(VertexBuilder_AllocVerts(kPrimTriangleList, texture, kVertexFormatTextured, n3));
        for (int32_t k = 0; k < n3; ++k, out += 6) {
          // The batches carry no indices, so each index is resolved to a full vertex. Adding
          // VtxOffset is what the RendererHasVtxOffset flag set in Overlay_Create promises the
          // library.
          const ImDrawVert& v = vertices[cmd.VtxOffset + indices[cmd.IdxOffset + done + k]];
          out[0] = v.uv.x;
          out[1] = v.uv.y;
          // The packed colour is copied bit for bit into a float slot; converting it as a number
          // would change it. A vertex is six such slots: two for the texture position, one for
          // colour and three for the position.
          memcpy(&out[2], &v.col, sizeof(uint32_t));
          out[3] = v.pos.x * scale.x;
          out[4] = v.pos.y * scale.y;
          out[5] = 0.0f;
        }
        done += static_cast<uint32_t>(n3);
      }
    }
  }
  Overlay_RestoreStates();
  g_RenderStateManager.PopStates(true);
  // The last command's vertices have to go out before the scissor is opened to the whole display
  // again.
  VertexBuilder_Flush();
  int32_t w = 0, h = 0;
  GR_D3D_GetDisplaySize(&w, &h);
  GR_D3D_SetScissor(0, 0, w, h);
}

void DebugOverlay_BeginScreenDraw() {
  g_RenderStateManager.PushStates();
  // There is a single set of saved values, so this bracket must not be nested, nor may
  // DebugOverlay_RenderDrawData run inside it: the inner save would replace the game's matrices
  // with the overlay's.
  Overlay_SaveStates();
  g_GraphicsFrame.orthographic = true;
  Overlay_SetupRenderState();
  GR_D3D_SetTexture(0, Overlay_WhiteTexture());
}

void DebugOverlay_EndScreenDraw() {
  GR_D3D_SetTexture(0, nullptr);
  Overlay_RestoreStates();
  g_RenderStateManager.PopStates(true);
}

// ---- Start-up and tests ---------------------------------------------------------------------------

namespace {
constexpr int32_t kCharLowHalfFirst = 0xDC00;
constexpr int32_t kCharHalvesEnd = 0xE000;

bool Overlay_HookWantsKeyboard() { return DebugOverlay_WantsKeyboard(); }
bool Overlay_HookWantsMouse() { return DebugOverlay_WantsMouse(); }
// Character messages carry UTF-16 units: the library joins a surrogate pair itself, where a half
// taken as a character of its own would put text that is not UTF-8 into the input line. A second
// half without its first encodes nothing and is dropped (the library would keep it).
void Overlay_HookChar(int32_t unit) {
  if (!g_DebugOverlay.contextCreated) return;
  ImGuiIO& io = ImGui::GetIO();
  // A first half such as 0xD83D lies below this range and is passed on, and the library remembers
  // it in InputQueueSurrogate. A following 0xDE00 is then let through because that field is no
  // longer zero.
  if (unit >= kCharLowHalfFirst && unit < kCharHalvesEnd && io.InputQueueSurrogate == 0) return;
  io.AddInputCharacterUTF16(static_cast<ImWchar16>(unit));
}
}  // namespace

void DebugOverlay_InstallHooks() {
  g_EventPassHooks.overlayWantsKeyboard = Overlay_HookWantsKeyboard;
  g_EventPassHooks.overlayWantsMouse = Overlay_HookWantsMouse;
  g_IOHooks.overlayChar = Overlay_HookChar;
}

void DebugOverlay_ApplyStartFlags(uint32_t commandLineMask, uint32_t commandLineCollapsed, bool optionsDebug) {
  // The options switch wins over the command line: a mask of 0x40000010 with optionsDebug set ends
  // as 0x40000002, the shown bit and the frame-rate window only. The collapsed word is replaced
  // only by a non-zero value.
  g_Misc.debugOverlayFlags = commandLineMask;
  if (commandLineCollapsed != 0) g_Misc.debugOverlayCollapsed = commandLineCollapsed;
  if (optionsDebug) g_Misc.debugOverlayFlags = kOverlayBitShown | kOverlayBitFps;
}

void DebugOverlay_Reset() {
  DebugOverlayState& o = g_DebugOverlay;
  while (o.fontMerges != nullptr) {
    DebugOverlayFontMerge* entry = o.fontMerges;
    o.fontMerges = entry->next;
    MemoryManager_Free(entry->data);
    delete entry;
  }
  if (o.contextCreated) {
    // The hook comes off before the context and windows go, so console text no longer reaches the
    // overlay while it is being taken down.
    Console_SetLogHook(nullptr);
    ImGui::GetIO().IniFilename = nullptr;  // tests leave no settings file behind
    ImGui::DestroyContext();
  }
  if (o.fontTexture != nullptr && GR_D3D_Device() != nullptr && D3DTexture_IsLive(o.fontTexture)) FreeD3DTexture(o.fontTexture);
  DebugOverlay_DestroyWindows();
  DebugOverlay_RefReset();
  DebugOverlay_LogReset();
  Plot_ResetForTests();
  DebugOverlay_StatsReset();
  // Comes last because the steps above still need the old pointers, and iniPath must outlive the
  // context. The switches in g_Misc are not part of this record and keep their values.
  o = DebugOverlayState();
}

// ---- Window list ---------------------------------------------------------------------------------

void DebugOverlay_CreateWindows() {
  DebugOverlayState& o = g_DebugOverlay;
  if (o.windows != nullptr) return;
  VLDebugWindowBase* list[] = {new VLFPSWindow(),       new VLLogWindow(),     new VLAudioWindow(),
                               new VLMemoryView(),      new VLTextureGroupView(), new VLTextureView(),
                               new VLFlexPanelView(),   new VLDebugViewControl()};
  // Links each window to the one after it; the last keeps its null next, which ends every walk
  // over the list.
  for (size_t i = 0; i + 1 < sizeof list / sizeof list[0]; ++i) list[i]->next = list[i + 1];
  o.windows = list[0];
}

void DebugOverlay_DestroyWindows() {
  DebugOverlayState& o = g_DebugOverlay;
  for (VLDebugWindowBase* w = o.windows; w != nullptr;) {
    // The next pointer is read before the window that holds it is deleted.
    VLDebugWindowBase* next = w->next;
    delete w;
    w = next;
  }
  o.windows = nullptr;
}

VLLogWindow* DebugOverlay_LogWindow() {
  // Makes the list when there is none yet, so callers need not wait for the first frame. The cast
  // below is unchecked and relies on the log bit belonging to the VLLogWindow.
  DebugOverlay_CreateWindows();
  return static_cast<VLLogWindow*>(DebugOverlay_FindWindow(kOverlayBitLog));
}

VLDebugViewControl* DebugOverlay_ViewControl() {
  DebugOverlay_CreateWindows();
  return static_cast<VLDebugViewControl*>(DebugOverlay_FindWindow(kOverlayBitDebugView));
}

// The overlay's frame, timing marks, start flags, input feed and window flags, without a device.
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>

#include "Files/Function/Function_Texture.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_EventPass.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Run/CommandLine.h"
#include "OverlayTestKit.h"

namespace {

using OverlayFrame = OverlayTest;

TEST_F(OverlayFrame, CounterRisesOncePerSceneEvenHidden) {
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(g_DebugOverlay.frameCounter, 3);
  EXPECT_TRUE(g_DebugOverlay.contextCreated);
  // Hidden: no library frame was begun, so nothing waits to be rendered.
  EXPECT_EQ(g_DebugOverlay.guiFramesStarted, 0);
  // Shown, but with no window of its own: the bare overlay still begins and renders a library
  // frame.
  ShowOverlay(0);
  Frame();
  EXPECT_EQ(g_DebugOverlay.frameCounter, 4);
  EXPECT_EQ(g_DebugOverlay.guiFramesStarted, 0);  // begun and rendered
}

TEST_F(OverlayFrame, KeepsTheFirst1024MarksOfAFrame) {
  // Opens the "Total" mark, which takes the first of the 1024 places.
  DebugOverlay_NewFrame();
  for (int i = 0; i < 1100; ++i) {
    // With "Total" at index 0, push i lands at index i + 1. So i = 1022 fills index 1023, the
    // last, and the 77 pushes after it are not kept.
    DebugOverlay_PushTimingMark(0xFF00FF00u, i == 1022 ? "last kept" : "mark");
    DebugOverlay_PopTimingMark();
  }
  EXPECT_EQ(g_DebugOverlay.markCount, kOverlayMaxMarks);
  EXPECT_STREQ(g_DebugOverlay.marks[0].name, "Total");
  EXPECT_STREQ(g_DebugOverlay.marks[kOverlayMaxMarks - 1].name, "last kept");
  // The extra pops still popped; the frame's end closes "Total" and counts the frame.
  DebugOverlay_EndFrame();
  EXPECT_EQ(g_DebugOverlay.markTop, 0);
  EXPECT_GE(g_DebugOverlay.marks[0].end, g_DebugOverlay.marks[0].start);
}

TEST_F(OverlayFrame, MarkPushedOutsideAFrameStartsOne) {
  DebugOverlay_PushTimingMark(0xFF0000FFu, "Update");
  EXPECT_TRUE(g_DebugOverlay.frameBegun);
  // Two marks, because the frame started by the push opens "Total" before it adds "Update".
  ASSERT_EQ(g_DebugOverlay.markCount, 2);
  EXPECT_STREQ(g_DebugOverlay.marks[1].name, "Update");
  DebugOverlay_PopTimingMark();
  DebugOverlay_EndFrame();
  EXPECT_FALSE(g_DebugOverlay.frameBegun);
}

// Sets the frame's marks to the durations (microseconds), "Total" first.
void SetMarks(std::initializer_list<int64_t> durations) {
  // Marks are laid end to end from an arbitrary start, so only their lengths mean anything. Unlike
  // in a real frame, "Total" does not enclose the others; its length is passed in like theirs.
  DebugOverlayState& o = g_DebugOverlay;
  o.markCount = 0;
  int64_t t = 1000;
  for (int64_t d : durations) {
    TimingMark& m = o.marks[o.markCount++];
    m.start = t;
    m.end = t + d;
    m.colour = 0xFF00FF00u;
    m.name = "m";
    t += d;
  }
}

// The axis follows the sum of the marks after "Total", in seconds. 4 ms fits under 0.01, 20 ms
// passes it and moves the top to 0.1, and 50 ms, beyond a thirtieth of a second, leaves it there.
TEST_F(OverlayFrame, FrameTimeAxisGrowsByDecadesBelowAThirtiethOfASecond) {
  ShowOverlay(kOverlayBitFps);
  Frame();  // the GUI exists now
  auto* fps = static_cast<VLFPSWindow*>(DebugOverlay_FindWindow(kOverlayBitFps));
  ASSERT_NE(fps, nullptr);
  SetMarks({5000, 1000, 3000});  // marks 1..n-1 sum to 4 ms
  fps->UpdateHistories();
  EXPECT_DOUBLE_EQ(fps->yMaximum, 0.01);
  SetMarks({21000, 20000, 0});
  fps->UpdateHistories();
  EXPECT_DOUBLE_EQ(fps->yMaximum, 0.1);
  SetMarks({51000, 50000, 0});
  fps->UpdateHistories();
  EXPECT_DOUBLE_EQ(fps->yMaximum, 0.1);
  // Two marks where there were three. The updates before this one had added points, so a count of
  // 1 shows that the old ones were dropped.
  SetMarks({1000, 1000});  // a different number of marks starts the histories again
  fps->UpdateHistories();
  EXPECT_EQ(fps->histories.size(), 2u);
  EXPECT_EQ(fps->histories[1].Count(), 1);
}

TEST_F(OverlayFrame, RingKeepsTheNewestPoints) {
  TimeSeriesRing ring;
  ring.maxSize = 3;
  // Five points into three places: 0 and 1 are overwritten, leaving 2, 3 and 4. Index 1 is then
  // the point at x = 3, whose y is 30.
  for (int i = 0; i < 5; ++i) ring.AddPoint(static_cast<float>(i), static_cast<float>(i * 10));
  ASSERT_EQ(ring.Count(), 3);
  EXPECT_EQ(ring.X(0), 2.0f);  // oldest first
  EXPECT_EQ(ring.X(2), 4.0f);
  EXPECT_EQ(ring.Y(1), 30.0f);
}

// 0x40000002 is the shown bit together with the FPS window's bit. The same value in the collapsed
// mask makes the window start folded.
TEST_F(OverlayFrame, DebugCommandLineShowsTheCollapsedFpsWindow) {
  ParseCommandLine("vorlane -debug -game game.win");
  DebugOverlay_ApplyStartFlags(g_CommandLine.debugOverlayMask, g_CommandLine.debugOverlayOpenMask, false);
  EXPECT_EQ(g_Misc.debugOverlayFlags, 0x40000002u);
  EXPECT_EQ(g_Misc.debugOverlayCollapsed, 0x40000002u);
  ParseCommandLine("vorlane -game game.win");
  DebugOverlay_ApplyStartFlags(g_CommandLine.debugOverlayMask, g_CommandLine.debugOverlayOpenMask, true);
  EXPECT_EQ(g_Misc.debugOverlayFlags, 0x40000002u);  // the options file's Debug key
  ParseCommandLine("vorlane -game game.win");
  // Without the switch or the options key the flags return to 0, so the start flags replace what
  // was there and are not added to it.
  DebugOverlay_ApplyStartFlags(g_CommandLine.debugOverlayMask, g_CommandLine.debugOverlayOpenMask, false);
  EXPECT_EQ(g_Misc.debugOverlayFlags, 0u);
}

TEST_F(OverlayFrame, TextureGroupDebugModeShowsItsWindow) {
  // The mode belongs to the texture manager and outlives the overlay, so it is saved here and put
  // back at the end. The checks between are non-fatal, so the last line is reached even when one
  // fails.
  const bool implicit = TextureLoadManager_IsImplicit();
  const bool debug = TextureLoadManager_IsDebug();
  BuiltinCall on;
  // The script function takes "explicit" first, the opposite of what the manager reports, hence
  // the negation.
  on.Bool(!implicit).Bool(true).Run(F_TextureGroupSetMode);
  EXPECT_EQ(g_Misc.debugOverlayFlags, 0x40000080u);
  BuiltinCall off;
  off.Bool(!implicit).Bool(false).Run(F_TextureGroupSetMode);
  // Turning debug off clears only the window's bit, 0x80; the overlay itself stays shown.
  EXPECT_EQ(g_Misc.debugOverlayFlags, 0x40000000u);
  TextureLoadManager_SetMode(!implicit, debug, TextureLoadManager_PlaceholderSprite());
}

TEST_F(OverlayFrame, ScaledInputReachesTheGuiInItsUnits) {
  g_Display.currentWidth = 1280;
  g_Display.currentHeight = 720;
  // At scale 2 the GUI works in units of two pixels: 1280 by 720 becomes 640 by 360, and the mouse
  // at (100, 50) becomes (50, 25).
  g_Misc.overlayScale = 2.0f;
  ShowOverlay(0);
  Frame();
  g_Input.mouseX = 100;
  g_Input.mouseY = 50;
  // Windows key codes: 13 is Enter, 17 is Control. Control must also show up as the library's
  // modifier flag.
  g_Input.keyDown[13] = 1;
  g_Input.keyDown[17] = 1;
  DebugOverlay_FeedInput();
  const ImGuiIO& io = ImGui::GetIO();
  EXPECT_EQ(io.DisplaySize.x, 640.0f);
  EXPECT_EQ(io.DisplaySize.y, 360.0f);
  EXPECT_EQ(io.MousePos.x, 50.0f);
  EXPECT_EQ(io.MousePos.y, 25.0f);
  EXPECT_TRUE(io.KeysDown[13]);
  EXPECT_TRUE(io.KeyCtrl);
  EXPECT_FALSE(io.KeyShift);
  EXPECT_EQ(io.KeyMap[ImGuiKey_Enter], 13);
  EXPECT_EQ(io.KeyMap[ImGuiKey_Tab], 9);
  EXPECT_EQ(io.KeyMap[ImGuiKey_Z], 'Z');
}

TEST_F(OverlayFrame, FocusedTextFieldTakesTheKeyboardFromTheGame) {
  // Puts the overlay's functions into global hook tables, so the test has to take them out again
  // at its end.
  DebugOverlay_InstallHooks();
  ShowOverlay(kOverlayBitLog);
  EXPECT_FALSE(DebugOverlay_WantsKeyboard());
  // The Log window puts the keyboard focus on its input line when it appears.
  for (int i = 0; i < 4; ++i) Frame();
  EXPECT_TRUE(DebugOverlay_WantsKeyboard());
  ASSERT_NE(g_EventPassHooks.overlayWantsKeyboard, nullptr);
  EXPECT_TRUE(g_EventPassHooks.overlayWantsKeyboard());
  BuiltinCall call;
  EXPECT_TRUE(RValue_TruthOf(&call.Run(F_IsKeyboardUsedDebugOverlay)));
  // Hidden, the overlay takes nothing.
  g_Misc.debugOverlayFlags &= ~kOverlayBitShown;
  EXPECT_FALSE(DebugOverlay_WantsKeyboard());
  // Later tests share these tables and must not call into this test's overlay.
  g_EventPassHooks = EventPassHooks();
  g_IOHooks.overlayChar = nullptr;
}

TEST_F(OverlayFrame, MouseOverTheMenuBarIsTheOverlays) {
  ShowOverlay(0);
  g_Input.mouseX = 5;
  g_Input.mouseY = 5;
  // The library decides whose the mouse is from the windows laid out in the frame before, so a new
  // position needs a second frame to count.
  for (int i = 0; i < 2; ++i) Frame();
  EXPECT_TRUE(DebugOverlay_WantsMouse());
  BuiltinCall call;
  EXPECT_TRUE(RValue_TruthOf(&call.Run(F_IsMouseOverDebugOverlay)));
  g_Input.mouseY = 300;  // over the game
  for (int i = 0; i < 2; ++i) Frame();
  EXPECT_FALSE(DebugOverlay_WantsMouse());
}

TEST_F(OverlayFrame, FirstConnectedPadDrivesTheGuiNavigation) {
  ShowOverlay(0);
  Frame();
  Gamepad_CreateTable(0);
  CGamepad* pad = Gamepad_Get(1);
  ASSERT_NE(pad, nullptr);
  pad->SetConnected(true);
  // Sized from the pad's own counts, as Update gets bare pointers with no lengths.
  std::vector<float> buttons(static_cast<size_t>(pad->GetButtonCount())), axes(static_cast<size_t>(pad->GetAxisCount()));
  ASSERT_FALSE(buttons.empty());
  // The script's button constant is translated to the pad's own index before it is used as a
  // position.
  buttons[static_cast<size_t>(Gamepad_TranslateButton(1, 32769))] = 1.0f;  // face down
  ASSERT_GE(axes.size(), 2u);
  axes[0] = -0.5f;  // the left stick's raw axes: left,
  axes[1] = 0.05f;  // and inside the dead band vertically
  pad->Update(buttons.data(), axes.data());
  DebugOverlay_FeedInput();
  const ImGuiIO& io = ImGui::GetIO();
  EXPECT_NE(io.BackendFlags & ImGuiBackendFlags_HasGamepad, 0);
  EXPECT_EQ(io.NavInputs[ImGuiNavInput_Activate], 1.0f);
  EXPECT_EQ(io.NavInputs[ImGuiNavInput_Cancel], 0.0f);
  // The stick acts as a switch: half way left reads as a full 1, and each direction has an input
  // of its own.
  EXPECT_EQ(io.NavInputs[ImGuiNavInput_LStickLeft], 1.0f);
  EXPECT_EQ(io.NavInputs[ImGuiNavInput_LStickRight], 0.0f);
  EXPECT_EQ(io.NavInputs[ImGuiNavInput_LStickUp], 0.0f);
  EXPECT_EQ(io.NavInputs[ImGuiNavInput_LStickDown], 0.0f);
  // Another pad chosen: none qualifies, and the library hears of no gamepad.
  g_Misc.overlayGamepadIndex = 2;
  Frame();
  DebugOverlay_FeedInput();
  EXPECT_EQ(ImGui::GetIO().BackendFlags & ImGuiBackendFlags_HasGamepad, 0);
  // The pad table is global; left as it is, the connected pad would drive the GUI in later tests.
  Gamepad_ResetTable();
}

TEST_F(OverlayFrame, TypedCharactersWaitForTheNextShownFrame) {
  // The overlay is hidden, so this creates the library's context without beginning a library
  // frame. With no frame to consume it, the typed character stays in the queue.
  Frame();
  DebugOverlay_AddInputCharacter('a');
  EXPECT_EQ(ImGui::GetIO().InputQueueCharacters.Size, 1);
  DebugOverlay_AddInputCharacter(0);  // ignored by the library
  EXPECT_EQ(ImGui::GetIO().InputQueueCharacters.Size, 1);
}

TEST_F(OverlayFrame, ClosingTheFpsWindowClearsItsBit) {
  ShowOverlay(kOverlayBitFps);
  g_Misc.debugOverlayCollapsed = 0x40000002u;
  for (int i = 0; i < 8; ++i) Frame();  // the window waits five frames before it draws
  EXPECT_EQ(g_Misc.debugOverlayFlags, 0x40000002u);
  // The library identifies a window by the part from "###" on, so this name finds it whatever
  // title is displayed before it.
  ImGuiWindow* window = ImGui::FindWindowByName("###FPS");
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->Collapsed);
  // Press and release the mouse over the close button at the title bar's right end.
  const ImRect title = window->TitleBarRect();
  // The close button is a square one frame height wide, set in from the right edge by the frame
  // padding; half its size back from there is its centre.
  const float size = ImGui::GetFrameHeight();
  g_Input.mouseX = static_cast<int32_t>(title.Max.x - ImGui::GetStyle().FramePadding.x - size / 2);
  g_Input.mouseY = static_cast<int32_t>(title.Min.y + size / 2);
  // Hover, press and release each get a frame of their own, because the library counts a click
  // when the button is released over the item it was pressed on.
  Frame();
  g_Input.buttonDown[0][0] = 1;
  Frame();
  g_Input.buttonDown[0][0] = 0;
  Frame();
  EXPECT_EQ(g_Misc.debugOverlayFlags, 0x40000000u);
}

TEST_F(OverlayFrame, MenuTogglesWindowsThroughTheirBits) {
  ShowOverlay(kOverlayBitLog);
  Frame();
  VLDebugWindowBase* memory = DebugOverlay_FindWindow(kOverlayBitMemory);
  ASSERT_NE(memory, nullptr);
  EXPECT_FALSE(memory->open);
  memory->open = true;  // as the "Debug" menu item does
  // The open flag alone does not change the mask; this call carries it over to the window's bit.
  memory->StoreOpen();
  EXPECT_EQ(g_Misc.debugOverlayFlags, kOverlayBitShown | kOverlayBitLog | kOverlayBitMemory);
  Frame();
  EXPECT_TRUE(memory->open);
  // The window list is the menu's order.
  const char* expected[] = {"FPS", "Log", "Audio", "Memory", "Texture Groups", "Texture", "FlexPanel", "DebugView"};
  int i = 0;
  for (VLDebugWindowBase* w = g_DebugOverlay.windows; w != nullptr; w = w->next, ++i) EXPECT_STREQ(w->name, expected[i]);
  // Also catches a list that ends too soon, which the loop alone would let pass.
  EXPECT_EQ(i, 8);
}

TEST_F(OverlayFrame, SettingsFileNeverLandsInTheWorkingFolder) {
  const std::filesystem::path here = std::filesystem::current_path() / "imgui.ini";
  // A file left by an earlier run would otherwise make the last check fail.
  std::filesystem::remove(here);
  ShowOverlay(kOverlayBitLog);
  Frame();
  const char* ini = ImGui::GetIO().IniFilename;
  // A null name is accepted as well: the library then keeps its settings in memory only.
  if (ini != nullptr) {
    char expected[1024];
    ASSERT_GE(LoadSave_SavePath(expected, sizeof expected, "imgui.ini"), 0);
    EXPECT_STREQ(ini, expected);
    EXPECT_NE(std::filesystem::path(ini), here);
  }
  ImGui::SaveIniSettingsToDisk(ini);  // a null name writes nothing
  EXPECT_FALSE(std::filesystem::exists(here));
  // The save above wrote a real file to the save folder, which is removed so that the test leaves
  // nothing behind.
  if (ini != nullptr) std::filesystem::remove(ini);
}

}  // namespace

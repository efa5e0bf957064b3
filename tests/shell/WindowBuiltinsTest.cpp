// The window and display built-ins: what they store and answer, which changes wait for the next
// frame's display reset, and the monitor arithmetic that keeps a window on screen.
#include "ShellTestKit.h"

#include "host/window/HostDisplay.h"
#include "host/window/HostWindow.h"

namespace shell_test {
namespace {

using WindowBuiltins = ShellTest;

TEST_F(WindowBuiltins, TimingMethodKeepsItsValueForMethodsOutsideZeroToThree) {
  struct Case {
    double method;
    double expected;
    uint8_t frameSleep;
  };
  // 4 and -1 lie outside the range and leave the preset method 1 in place. Of the accepted methods
  // tried here, 2 clears frameSleep, while 0 and 3 end with it at 1.
  const Case cases[] = {{4, 1, 1}, {-1, 1, 1}, {2, 2, 0}, {0, 0, 1}, {3, 3, 1}};
  for (const Case& c : cases) {
    // Both are preset in every round, so that an expected value cannot be left over from the case
    // before.
    g_FrameState.timingMethod = 1;
    g_WindowCommands.frameSleep.store(1);
    CallReal("display_set_timing_method", {c.method});
    EXPECT_EQ(CallReal("display_get_timing_method"), c.expected) << c.method;
    EXPECT_EQ(g_WindowCommands.frameSleep.load(), c.frameSleep) << c.method;
  }
  CallReal("display_set_sleep_margin", {3});
  EXPECT_EQ(CallReal("display_get_sleep_margin"), 3);
}

TEST_F(WindowBuiltins, StoredValuesAndFixedAnswers) {
  CallReal("window_set_visible", {0});
  // The answer stays 1 although 0 was just set.
  EXPECT_EQ(CallReal("window_get_visible"), 1);
  // The number is stored as given, whether or not an image belongs to it: -20, for one, leaves the
  // shown cursor unchanged.
  for (const double kind : {-20.0, 5.0, -12.0}) {
    CallReal("window_set_cursor", {kind});
    EXPECT_EQ(CallReal("window_get_cursor"), kind);
  }
  // Only the low 24 bits are kept: 0x12345678 reads back as 0x345678, under either spelling of the
  // name, and the option holds it with the top byte set to FF.
  CallReal("window_set_colour", {static_cast<double>(0x12345678)});
  EXPECT_EQ(CallReal("window_get_color"), 0x345678);
  EXPECT_EQ(g_Options.windowColour, 0xFF345678u);  // what the room draw clears with
  for (const char* name : {"window_get_showicons", "window_get_sizeable", "window_get_stayontop",
                           "display_get_orientation", "display_set_ui_visibility"}) {
    EXPECT_EQ(CallReal(name, {1}), 0) << name;
  }
  // A view that does not exist or is not set up maps to 0 rather than to nothing.
  for (const double view : {-1.0, 32.0, 40.0, 3.0}) {
    EXPECT_EQ(CallReal("window_view_mouse_get_x", {view}), 0) << view;
    EXPECT_EQ(CallReal("window_view_mouse_get_y", {view}), 0) << view;
  }
  EXPECT_EQ(CallString("window_get_caption"), GameHeader_Caption());
  // An empty caption counts as set: it reads back empty instead of falling back to the header's
  // caption.
  CallString("window_set_caption", "");
  EXPECT_EQ(CallString("window_get_caption"), "");
}

TEST_F(WindowBuiltins, CursorKindsShowTheirImageExceptTheUnchangedOnes) {
  // Several kinds share an image, as 0 and -2 do. For -20, -23 and the positive 1 the result is
  // the marker for an unchanged cursor, which differs from hiding it as -1 does.
  const std::pair<int32_t, int32_t> kinds[] = {
      {0, kHostCursorArrow},  {-2, kHostCursorArrow},   {-1, kHostCursorNone},    {-5, kHostCursorNone},
      {-10, kHostCursorUpArrow}, {-13, kHostCursorNo},  {-18, kHostCursorNo},     {-21, kHostCursorHand},
      {-22, kHostCursorSizeAll}, {-20, kWindowCursorUnchanged}, {-23, kWindowCursorUnchanged},
      {1, kWindowCursorUnchanged}};
  for (const auto& [kind, image] : kinds) EXPECT_EQ(Window_CursorImageOf(kind), image) << kind;
}

TEST_F(WindowBuiltins, UnsupportedAntialiasingIsStoredAsZeroAndTheResetRequested) {
  // A mask of the supported levels: 8 has no bit in 2 | 4 and becomes 0, while 260 is cut to its
  // low byte 4, which is in the mask.
  g_Display.supportedAA = 2 | 4;
  CallReal("display_reset", {8, 1});
  EXPECT_EQ(g_Display.antialias, 0);
  EXPECT_TRUE(g_Display.sync);
  EXPECT_TRUE(g_Display.resetRequested);
  CallReal("display_reset", {256 + 4, 0});  // only the low 8 bits count
  EXPECT_EQ(g_Display.antialias, 4);
}

TEST_F(WindowBuiltins, SizeChangesWaitForTheFrameAndAPositionSetMeanwhileIsKept) {
  MakeWindow(320, 240);
  // Cleared so that the check below sees only requests made by the size calls: the current size,
  // and sizes with a 0 in them, ask for nothing.
  g_Display.resetRequested = false;
  CallReal("window_set_size", {320, 240});
  CallReal("window_set_size", {800, 0});
  CallReal("window_set_size", {0, 600});
  EXPECT_FALSE(g_Display.resetRequested);

  CallReal("window_set_position", {50, 60});
  EXPECT_EQ(CallReal("window_get_x"), 50);  // no reset pending: it moves at once
  // From here a reset is pending, so the next position is held back: x still answers 50 and the
  // width 320 until the reset is applied.
  CallReal("window_set_size", {800, 600});
  EXPECT_TRUE(g_Display.resetRequested);
  CallReal("window_set_position", {10, 20});
  EXPECT_EQ(CallReal("window_get_x"), 50);
  EXPECT_EQ(CallReal("window_get_width"), 320);
  // One reset applies both the new size and the position that waited.
  Window_ApplyDisplayReset();
  EXPECT_FALSE(g_Display.resetRequested);
  EXPECT_EQ(CallReal("window_get_x"), 10);
  EXPECT_EQ(CallReal("window_get_y"), 20);
  EXPECT_EQ(CallReal("window_get_width"), 800);
  EXPECT_EQ(CallReal("window_get_height"), 600);
}

TEST_F(WindowBuiltins, FullscreenWithoutBorderlessOnlyAsksForTheReset) {
  MakeWindow(320, 240);
  g_Display.resetRequested = false;
  CallReal("window_set_fullscreen", {1});
  // The getter answers what was asked for, before any reset has run.
  EXPECT_EQ(CallReal("window_get_fullscreen"), 1);
  EXPECT_TRUE(g_Display.resetRequested);
  EXPECT_TRUE(g_Display.fullscreenWanted);
  EXPECT_FALSE(g_Display.borderless);
  // In fullscreen the window stays where it is.
  CallReal("window_set_position", {5, 5});
  EXPECT_FALSE(g_WindowCommands.positionPending);
  // Cleared by hand, since this test applies no reset; a request made by the repeated call would
  // show.
  g_Display.resetRequested = false;
  CallReal("window_set_fullscreen", {1});
  EXPECT_FALSE(g_Display.resetRequested);  // unchanged: nothing to do
}

TEST_F(WindowBuiltins, AGameThatStartsFullscreenSaysSo) {
  const uint32_t saved = g_GameHeader.infoFlags;
  // The flag must be set before MakeWindow, where the starting state is taken. It is put back
  // before the question, so the answer comes from the stored state and not from the header.
  g_GameHeader.infoFlags |= kInfoFlagFullscreen;
  MakeWindow(320, 240);
  g_GameHeader.infoFlags = saved;
  EXPECT_EQ(CallReal("window_get_fullscreen"), 1);
}

TEST_F(WindowBuiltins, BorderlessFullscreenTakesTheBorderlessStyleAtOnceKeepingTheClientInPlace) {
  MakeWindow(320, 240);
  CallReal("window_set_position", {30, 40});
  g_Display.resetRequested = false;
  // Enabled before fullscreen is asked for, since that call then sets g_Display.borderless;
  // without this step it stays false, as the plain fullscreen test shows.
  CallReal("window_enable_borderless_fullscreen", {1});
  EXPECT_EQ(CallReal("window_get_borderless_fullscreen"), 1);
  CallReal("window_set_fullscreen", {1});
  EXPECT_TRUE(g_Display.resetRequested);
  EXPECT_TRUE(g_Display.borderless);
  // No reset is applied in this test, so the client area must have stayed at 30, 40 through the
  // change of style itself.
  EXPECT_EQ(CallReal("window_get_x"), 30);
  EXPECT_EQ(CallReal("window_get_y"), 40);
  EXPECT_EQ(CallReal("window_get_showborder"), 1);  // the windowed style is kept for the way back
}

TEST_F(WindowBuiltins, CentringWhileAResetIsPendingCentresTheResizedWindow) {
  MakeWindow(320, 240);
  // Read from the host, since the expected place depends on the display's bounds.
  HostRect display;
  ASSERT_TRUE(HostWindow_GetDisplayBounds(0, &display));
  g_Display.resetRequested = true;  // a reset already pending: the position waits too
  CallReal("window_set_position", {0, 0});
  CallReal("window_set_size", {400, 300});
  CallReal("window_center");  // asked for later than the position: the centring wins
  Window_ApplyDisplayReset();
  EXPECT_EQ(CallReal("window_get_width"), 400);
  // Centred with the new size: on a display 1920 wide starting at 0, x is (1920 - 400) / 2 = 760,
  // where the old width of 320 would give 800.
  EXPECT_EQ(CallReal("window_get_x"), display.left + (display.right - display.left - 400) / 2);
  EXPECT_EQ(CallReal("window_get_y"), display.top + (display.bottom - display.top - 300) / 2);
}

TEST_F(WindowBuiltins, AltEnterSwitchesFullscreenOnlyWhenTheGameAllowsIt) {
  MakeWindow(320, 240);
  // SC_KEYMENU with 13, the character code of Enter, is the system command form of Alt+Enter.
  const auto altEnter = [] { HostWindow_SendMessage(Window_GetHandle(), WM_SYSCOMMAND, SC_KEYMENU, 13); };
  altEnter();
  EXPECT_EQ(CallReal("window_get_fullscreen"), 1);
  altEnter();
  EXPECT_EQ(CallReal("window_get_fullscreen"), 0);
  // With the option off the same message changes nothing. It is switched on again at once, so that
  // the last message below is obeyed.
  g_Options.altEnterTogglesFullscreen = false;
  altEnter();
  g_Options.altEnterTogglesFullscreen = true;
  EXPECT_EQ(CallReal("window_get_fullscreen"), 0);
  // The system character of Alt+Enter, as the window layer delivers it, takes the same way.
  HostWindow_SendMessage(Window_GetHandle(), WM_SYSCHAR, 13, kKeyLParamAltDown | 1);
  EXPECT_EQ(CallReal("window_get_fullscreen"), 1);
}

TEST_F(WindowBuiltins, BorderToggleIsStoredAndIgnoredWhenUnchanged) {
  MakeWindow(320, 240);
  g_Display.resetRequested = false;
  EXPECT_EQ(CallReal("window_get_showborder"), 1);
  // The border is already on, so asking for it again requests no reset; switching it off does, and
  // the getter follows at once.
  CallReal("window_set_showborder", {1});
  EXPECT_FALSE(g_Display.resetRequested);
  CallReal("window_set_showborder", {0});
  EXPECT_EQ(CallReal("window_get_showborder"), 0);
  EXPECT_TRUE(g_Display.resetRequested);
}

TEST_F(WindowBuiltins, VisibleRectsGiveEightNumbersPerMonitor) {
  MakeWindow(64, 64);
  HostRect monitor;
  ASSERT_TRUE(HostWindow_GetDisplayBounds(0, &monitor));
  const int32_t count = HostWindow_GetDisplayCount();
  // Each monitor gives the visible part and then its own bounds, four numbers each. A rectangle
  // that touches no monitor has the part 0, 0, 0, 0.
  const std::vector<int32_t> away = Window_GetVisibleRects(-5000, -5000, -4000, -4000);
  // Asserted before the first eight are taken, as a shorter list would be read past its end.
  ASSERT_EQ(away.size(), static_cast<size_t>(8 * count));
  EXPECT_EQ(std::vector<int32_t>(away.begin(), away.begin() + 8),
            (std::vector<int32_t>{0, 0, 0, 0, monitor.left, monitor.top, monitor.right, monitor.bottom}));
  // Starts 10 to the left of the monitor, so the part is cut at its left edge: with the monitor's
  // corner at 0, 0 the rectangle -10, 5, 30, 40 gives 0, 5, 30, 40.
  const std::vector<int32_t> part = Window_GetVisibleRects(monitor.left - 10, monitor.top + 5, monitor.left + 30, monitor.top + 40);
  EXPECT_EQ(std::vector<int32_t>(part.begin(), part.begin() + 4),
            (std::vector<int32_t>{monitor.left, monitor.top + 5, monitor.left + 30, monitor.top + 40}));

  BuiltinCall c;
  c.Real(0).Real(0).Real(10).Real(10);
  const RValue& array = Call(c, "window_get_visible_rects");
  ASSERT_EQ(RValue_Kind(&array), VALUE_ARRAY);
  EXPECT_EQ(array.pRefArray->length, 8 * count);
}

TEST_F(WindowBuiltins, MonitorChoiceAndKeepingTheWindowOnScreen) {
  // Two side-by-side monitors.
  const std::vector<HostRect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}};
  // overlapChoice is the monitor sharing the most area with the window, or -1 for none;
  // nearestChoice falls back to the closest monitor when nothing overlaps. x and y are compared
  // only where moves is true.
  struct Case {
    HostRect window;
    int32_t overlapChoice;
    int32_t nearestChoice;
    bool moves;
    int32_t x, y;
  };
  // The first window, 1800 to 2200, has 120 columns on the first monitor and 280 on the second;
  // the next has 100 on each. A moved window keeps its size and shifts only as far as needed: 3840
  // - 400 = 3440 for the one on the right, 1080 - 300 = 780 for the one below, whose x of 100 is
  // kept.
  const Case cases[] = {
      {{1800, 100, 2200, 400}, 1, 1, false, 0, 0},      // more of it on the second
      {{1820, 100, 2020, 400}, 0, 0, false, 0, 0},      // an even split goes to the first
      {{4000, 100, 4400, 400}, -1, 1, true, 3440, 100}, // right of everything: onto the right edge
      {{-900, -900, -500, -600}, -1, 0, true, 0, 0},    // above and left: to the corner
      {{100, 1200, 500, 1500}, -1, 0, true, 100, 780},  // below the first: up to its bottom
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Monitor_Choose(c.window, monitors, false), c.overlapChoice) << c.window.left;
    EXPECT_EQ(Monitor_Choose(c.window, monitors, true), c.nearestChoice) << c.window.left;
    int32_t x = 0;
    int32_t y = 0;
    EXPECT_EQ(Window_KeepOnScreenPosition(c.window, monitors, &x, &y), c.moves) << c.window.left;
    if (c.moves) {
      EXPECT_EQ(x, c.x) << c.window.left;
      EXPECT_EQ(y, c.y) << c.window.left;
    }
  }
  int32_t x = 0;
  int32_t y = 0;
  // Without monitors there is nothing to keep the window on, so no move is reported.
  EXPECT_FALSE(Window_KeepOnScreenPosition({0, 0, 10, 10}, {}, &x, &y));
}

}  // namespace
}  // namespace shell_test

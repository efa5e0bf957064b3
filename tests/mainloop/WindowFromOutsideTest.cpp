// The game window sized from outside while frames run (the player's drag, a window manager's
// maximise or clamp, seen here as the window layer's own resize), and the application surface
// resized before it exists: what the next frames draw and map, read back from the GL device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Files/Function/Function_Surface.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/IO/IO_Host.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Option/Option.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/View_Mapping.h"
#include "Files/Run/GameFolders.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/Run_InitFunctions.h"
#include "Files/Run/Run_Window.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_Table.h"
#include "OffscreenMainWindow.h"
#include "Win32/VorlaneM.h"
#include "builtins/BuiltinTestKit.h"
#include "gpu/GpuTestSupport.h"
#include "host/window/HostWindow.h"
#include "mainloop/MainLoopTestKit.h"

namespace mainloop_test {
namespace {

using gamefile::ObjtEvent;

constexpr uint32_t kHeaderSizeable = 0x40;
constexpr uint32_t kHeaderKeepAspect = 0x10;
constexpr int32_t kGameWidth = 640;
constexpr int32_t kGameHeight = 360;

// The size of the PNG file of that name written anywhere below the folder; false when none is.
bool WindowTest_SavedImageSize(const std::filesystem::path& dir, const std::string& name, int32_t* w, int32_t* h) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (entry.path().filename() != name) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint8_t* texels = PNG_DecodeToBlock(reinterpret_cast<const uint8_t*>(bytes.data()),
                                        static_cast<uint32_t>(bytes.size()), w, h, false);
    if (texels == nullptr) return false;
    free(texels);
    return true;
  }
  return false;
}

// The game's window made off screen with the display on GL, as start-up makes them, and the
// engine's window hooks installed.
class WindowFromOutside : public MainLoopTest {
 protected:
  void SetUp() override {
    MainLoopTest::SetUp();
    InitVLSFunctions();
    savedFlags_ = g_GameHeader.infoFlags;
    savedHooks_ = g_IOHooks;
    savedWindowColour_ = g_Options.windowColour;
    Timing_Init();
    GpuTest_ResetGlobals();
    Room_DrawReset();
  }
  void TearDown() override {
    Run_MainLoopRunning = false;
    Room_DrawReset();
    GpuTest_ResetGlobals();
    if (Window_GetHandle() != nullptr) OffscreenMainWindow_Destroy();
    Window_ResetCommands();
    g_IOHooks = savedHooks_;
    g_Options.windowColour = savedWindowColour_;
    View_SetWindowSizeSource(nullptr);
    g_GameHeader.infoFlags = savedFlags_;
    g_ApplicationSurface = ApplicationSurfaceState{};
    MainLoopTest::TearDown();
  }

  void OpenWindow(uint32_t headerFlags) {
    headerFlags_ = headerFlags;
    g_GameHeader.infoFlags = headerFlags;
    Window_ResetCommands();
    ASSERT_TRUE(OffscreenMainWindow_Create(kGameWidth, kGameHeight));
    ASSERT_TRUE(GR_D3D_Init(Window_GetHandle(), kGameWidth, kGameHeight, 0)) << HostGpu_GetLastError();
    IO_InstallHostHooks();
    g_ApplicationSurface.width = kGameWidth;
    g_ApplicationSurface.height = kGameHeight;
  }

  // The game file's header names the window's size, which the application surface is first made
  // at; the test games' headers keep the writer's default, so the window's size stands in for it.
  void StartWindowGame(const instances_test::ObjectList& objects) {
    StartGame(objects);
    g_ApplicationSurface.width = kGameWidth;
    g_ApplicationSurface.height = kGameHeight;
  }

  // A white 32 x 32 square at the GUI's origin, drawn in every Draw GUI event.
  void StartGuiSquareGame() {
    const int32_t gui = Code([](CInstance* self, QnObjectBase*) { CallAs(self, "draw_rectangle", {0, 0, 31, 31, 0}); });
    StartWindowGame({Obj("oGuiSquare", -1, {ObjtEvent{kEventDraw, kDrawGui, gui}})});
    AddRoom({0});
  }

  // The game's start, with the header it was made with (loading the objects cleared it).
  void StartRun() {
    g_GameHeader.infoFlags = headerFlags_;
    Run_Start();
  }

  // Frames as the runner runs them: the window's messages first, then the frame.
  void Frames(int n) {
    // The frames' audio runs without a device and says so each frame: not this test's subject.
    testing::internal::CaptureStdout();
    for (int i = 0; i < n; ++i) {
      ProcessMessages();
      Run_Frame();
    }
    testing::internal::GetCapturedStdout();
  }

  static bool Lit(int32_t x, int32_t y) {
    int32_t format = 0;
    uint8_t* pixel = Graphics_ReadFrameTarget(x, y, 1, 1, &format);
    if (pixel == nullptr) return false;
    const bool lit = pixel[0] > 128 && pixel[1] > 128 && pixel[2] > 128;
    free(pixel);
    return lit;
  }

  static void BackBufferSize(int32_t* w, int32_t* h) {
    int chainW = 0;
    int chainH = 0;
    HostGpu_GetSwapChainSize(GR_D3D_SwapChain(), &chainW, &chainH);
    int32_t graphicsW = 0;
    int32_t graphicsH = 0;
    Graphics_GetSize(&graphicsW, &graphicsH);
    EXPECT_EQ(chainW, graphicsW);
    EXPECT_EQ(chainH, graphicsH);
    *w = chainW;
    *h = chainH;
  }

  uint32_t savedFlags_ = 0;
  uint32_t headerFlags_ = 0;
  uint32_t savedWindowColour_ = 0;
  IOHooks savedHooks_;
};

// Resized by the window layer, not by window_set_size: the next frame resets the display to the
// window's new client size, so that the GUI, the mouse's mapping into it, the letterbox and what
// screen_save writes all agree with the window again.
TEST_F(WindowFromOutside, AWindowSizedFromOutsideGetsItsBackBufferAtTheNextFrame) {
  struct Case {
    const char* what;
    uint32_t flags;
    int32_t top;  // of the application surface in the window
    int32_t shotHeight;
  };
  const Case cases[] = {
      {"stretched", kHeaderSizeable, 0, 600},
      {"keeping the aspect ratio", kHeaderSizeable | kHeaderKeepAspect, 75, 450},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenWindow(c.flags);
    StartGuiSquareGame();
    const OwnGameFolders area("data");  // screen_save's file goes to the save area
    StartRun();
    Call("window_set_colour", {0});  // black bars
    Frames(1);
    HostWindow_SetClientSize(Window_GetHandle(), 800, 600);
    HostWindow_SendMessage(Window_GetHandle(), WM_MOUSEMOVE, 0, HostMsg_MakeLParam(400, 300));
    Frames(2);

    int32_t w = 0;
    int32_t h = 0;
    BackBufferSize(&w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    EXPECT_EQ(Call("window_get_width"), 800);
    EXPECT_EQ(Call("window_get_fullscreen"), 0);
    // The window's centre is the GUI's centre, bars or not.
    EXPECT_EQ(Call("device_mouse_x_to_gui", {0}), kGameWidth / 2);
    EXPECT_EQ(Call("device_mouse_y_to_gui", {0}), kGameHeight / 2);
    // The 32-unit square, 1.25 window pixels a GUI unit across; down the window, the same with
    // the bars and 600 / 360 without.
    const int32_t squareBottom = c.top + (c.top > 0 ? 40 : 53);
    EXPECT_TRUE(Lit(20, c.top + 10));
    EXPECT_TRUE(Lit(38, squareBottom - 2));
    EXPECT_FALSE(Lit(43, c.top + 10));
    EXPECT_FALSE(Lit(20, squareBottom + 3));
    if (c.top > 0) { EXPECT_FALSE(Lit(20, c.top - 5)); }  // the bar above the picture

    BuiltinCall shot;
    shot.Text("shot.png");
    F_ScreenSave(shot.result, nullptr, nullptr, 1, shot.Args());
    int32_t shotW = 0;
    int32_t shotH = 0;
    ASSERT_TRUE(WindowTest_SavedImageSize(area.dir(), "shot.png", &shotW, &shotH));
    EXPECT_EQ(shotW, 800);
    EXPECT_EQ(shotH, c.shotHeight);

    Run_EndGame();
    TearDown();
    SetUp();
  }
}

// The window system keeps the window from a size (its size limits here): the back buffer takes
// the size the window has, not the one asked for.
TEST_F(WindowFromOutside, ASizeTheWindowSystemRefusesLeavesTheBackBufferAtTheWindowsSize) {
  OpenWindow(kHeaderSizeable);
  StartGuiSquareGame();
  StartRun();
  Call("window_set_min_width", {500});
  Call("window_set_min_height", {300});
  Call("window_set_size", {400, 250});
  Frames(2);
  int32_t w = 0;
  int32_t h = 0;
  BackBufferSize(&w, &h);
  EXPECT_EQ(Call("window_get_width"), 500);
  EXPECT_EQ(Call("window_get_height"), 300);
  EXPECT_EQ(w, 500);
  EXPECT_EQ(h, 300);
}

// A window whose size is fixed keeps its back buffer; a reset the display made itself comes back
// from the window system as a size request and asks for no second reset (which would free every
// surface the game made meanwhile).
TEST_F(WindowFromOutside, OnlyASizeableWindowFollowsAndTheDisplaysOwnResizeAsksForNothing) {
  OpenWindow(0);
  StartGuiSquareGame();
  StartRun();
  HostWindow_SetClientSize(Window_GetHandle(), 800, 600);
  Frames(1);
  int32_t w = 0;
  int32_t h = 0;
  BackBufferSize(&w, &h);
  EXPECT_EQ(w, kGameWidth);
  EXPECT_FALSE(g_Display.resetRequested);

  g_GameHeader.infoFlags = kHeaderSizeable;
  Call("window_set_size", {700, 400});
  Frames(1);
  const double surface = Call("surface_create", {16, 16});
  Frames(2);
  EXPECT_EQ(Call("surface_exists", {surface}), 1);
  BackBufferSize(&w, &h);
  EXPECT_EQ(w, 700);
  EXPECT_EQ(h, 400);
}

// At room start the graphics size follows the room's enabled view ports within the window, unless
// they ask for the window size recorded when the application surface was made.
TEST_F(WindowFromOutside, AtRoomStartTheGraphicsSizeFollowsTheRoomsViewPorts) {
  OpenWindow(kHeaderSizeable);
  StartWindowGame({Obj("oNothing")});
  AddRoom({0});
  const auto viewRoom = [this](int32_t portW, int32_t portH) {
    CRoom* room = Room_Get(AddRoom({}));
    room->viewsEnabled = true;
    room->views[0].visible = true;
    room->views[0].wport = portW;
    room->views[0].hport = portH;
    room->views[1].visible = true;  // a second port further in counts by its far corner
    room->views[1].xport = 4;
    room->views[1].yport = 2;
    room->views[1].wport = 100;
    room->views[1].hport = 100;
  };
  viewRoom(320, 180);
  viewRoom(kGameWidth, kGameHeight);
  viewRoom(2000, 2000);
  StartRun();
  Frames(1);
  const auto size = [] {
    int32_t w = 0;
    int32_t h = 0;
    Graphics_GetSize(&w, &h);
    return std::vector<int32_t>{w, h};
  };
  EXPECT_EQ(size(), (std::vector<int32_t>{kGameWidth, kGameHeight}));  // the first room's 640 x 480 within the window
  Call("room_goto", {1});
  Frames(1);
  EXPECT_EQ(size(), (std::vector<int32_t>{320, 180}));
  Call("room_goto", {3});
  Frames(1);
  EXPECT_EQ(size(), (std::vector<int32_t>{kGameWidth, kGameHeight}));  // cut to the window

  // A window the player made larger keeps its graphics size in a room whose ports are the
  // recorded size.
  HostWindow_SetClientSize(Window_GetHandle(), 800, 600);
  Frames(1);
  Call("room_goto", {2});
  Frames(1);
  EXPECT_EQ(size(), (std::vector<int32_t>{800, 600}));
}

// What application_surface reads in an event, as compiled code reads it.
int32_t WindowTest_ApplicationSurface(CInstance* self) {
  if (Variable_BuiltIn_Find("application_surface") < 0) Variable_BuiltIn_Init();
  RValue app;
  EXPECT_TRUE(Variable_GetBuiltIn(self, Variable_BuiltIn_Find("application_surface"), -1, &app));
  EXPECT_EQ(RValue_Kind(&app), VALUE_REF);
  return static_cast<int32_t>(app.v64);
}

double WindowTest_ResizeApplicationSurface(CInstance* self, double w, double h) {
  BuiltinCall resize;
  resize.Ref(kRefTypeSurface, WindowTest_ApplicationSurface(self)).Real(w).Real(h);
  return resize.Run(F_SurfaceResize).val;
}

// surface_resize of the application surface before any draw made it (the first Create event) and
// in the step after a display reset freed it (window_set_size): the size waits for the pass that
// makes the surface, and the frames after keep it.
TEST_F(WindowFromOutside, TheApplicationSurfaceResizedBeforeItExistsIsMadeAtThatSize) {
  OpenWindow(kHeaderSizeable);
  const int32_t create = Code([](CInstance* self, QnObjectBase*) {
    EXPECT_FALSE(GR_Surface_Exists(WindowTest_ApplicationSurface(self)));
    EXPECT_EQ(WindowTest_ResizeApplicationSurface(self, 320, 180), 1.0);
  });
  bool resizeInStep = false;
  bool surfaceWasMissing = false;
  const int32_t step = Code([&](CInstance* self, QnObjectBase*) {
    if (!resizeInStep) return;
    resizeInStep = false;
    surfaceWasMissing = !GR_Surface_Exists(WindowTest_ApplicationSurface(self));
    EXPECT_EQ(WindowTest_ResizeApplicationSurface(self, 200, 100), 1.0);
  });
  StartWindowGame({Obj("oPixelLook", -1, {ObjtEvent{kEventCreate, 0, create}, ObjtEvent{kEventStep, kStepNormal, step}})});
  AddRoom({0});
  Error_ClearLast();
  StartRun();
  Frames(2);
  EXPECT_EQ(Error_LastMessage(), "");
  const auto appSize = [](int32_t* w, int32_t* h) {
    const double app = static_cast<double>(g_ApplicationSurface.id);
    *w = static_cast<int32_t>(Call("surface_get_width", {app}));
    *h = static_cast<int32_t>(Call("surface_get_height", {app}));
    EXPECT_TRUE(GR_Surface_Exists(g_ApplicationSurface.id));
  };
  int32_t w = 0;
  int32_t h = 0;
  appSize(&w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 180);

  Call("window_set_size", {800, 450});
  resizeInStep = true;
  Frames(3);
  EXPECT_TRUE(surfaceWasMissing);
  EXPECT_EQ(Error_LastMessage(), "");
  appSize(&w, &h);
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 100);
}

}  // namespace
}  // namespace mainloop_test

// Window points into the room: letterboxing when the aspect ratio is kept, the view whose port
// holds the point (higher views first), views that draw to surfaces left out, cameras applied,
// and the application surface's rectangle in the window.
#include "ShellTestKit.h"

#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/View_Mapping.h"

namespace shell_test {
namespace {

int32_t g_mappingWindowW = 0;
int32_t g_mappingWindowH = 0;

bool MappingWindowSize(int32_t* w, int32_t* h) {
  *w = g_mappingWindowW;
  *h = g_mappingWindowH;
  return true;
}

class ViewMapping : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    savedFlags_ = g_GameHeader.infoFlags;
    savedSurface_ = g_ApplicationSurface;
    ViewPorts_Init();
    Room_DrawReset();
    View_SetWindowSizeSource(MappingWindowSize);
  }
  void TearDown() override {
    View_SetWindowSizeSource(nullptr);
    ViewPorts_Init();
    Room_DrawReset();
    g_GameHeader.infoFlags = savedFlags_;
    g_ApplicationSurface = savedSurface_;
    CCameraManager::Reset();
    ShellTest::TearDown();
  }
  // A room with the surface, the window and the mouse of device 0.
  void Setup(int32_t surfaceW, int32_t surfaceH, int32_t windowW, int32_t windowH, bool keepAspect) {
    g_ApplicationSurface.width = surfaceW;
    g_ApplicationSurface.height = surfaceH;
    g_mappingWindowW = windowW;
    g_mappingWindowH = windowH;
    if (keepAspect) g_GameHeader.infoFlags |= 0x10;
    else g_GameHeader.infoFlags &= ~0x10u;
  }
  static void Mouse(int32_t x, int32_t y) {
    g_Input.deviceX[0] = x;
    g_Input.deviceY[0] = y;
  }
  CView& View(int32_t v, int32_t x, int32_t y, int32_t w, int32_t h) {
    Room()->viewsEnabled = true;
    CView& view = Room()->views[v];
    view.visible = true;
    view.xport = x;
    view.yport = y;
    view.wport = w;
    view.hport = h;
    return view;
  }
  uint32_t savedFlags_ = 0;
  ApplicationSurfaceState savedSurface_;
};

TEST_F(ViewMapping, KeptAspectRatioLetterboxesTheSurfaceInTheWindow) {
  Room()->width = 640;
  Room()->height = 480;
  Setup(640, 480, 1000, 480, true);
  const std::pair<int32_t, double> points[] = {{180, 0}, {500, 320}, {819, 639}};
  for (const auto& [windowX, roomX] : points) {
    Mouse(windowX, 240);
    EXPECT_EQ(CallReal("window_views_mouse_get_x"), roomX) << windowX;
    EXPECT_EQ(ViewsMouseGetY(0), 240) << windowX;
  }
  int32_t l = 0, t = 0, r = 0, b = 0;
  GetAppSurfaceRect(&l, &t, &r, &b);
  EXPECT_EQ(std::vector<int32_t>({l, t, r, b}), (std::vector<int32_t>{180, 0, 820, 480}));

  Setup(640, 480, 640, 1000, true);  // a tall window gets bars above and below
  GetAppSurfaceRect(&l, &t, &r, &b);
  EXPECT_EQ(std::vector<int32_t>({l, t, r, b}), (std::vector<int32_t>{0, 260, 640, 740}));
  Setup(640, 480, 1000, 480, false);  // without the flag the surface fills the window
  GetAppSurfaceRect(&l, &t, &r, &b);
  EXPECT_EQ(std::vector<int32_t>({l, t, r, b}), (std::vector<int32_t>{0, 0, 1000, 480}));
  Mouse(500, 0);
  EXPECT_EQ(ViewsMouseGetX(0), 320);
}

TEST_F(ViewMapping, TheHighestViewHoldingThePointWinsAndSurfaceViewsAreLeftOut) {
  Room()->width = Room()->height = 1000;
  Setup(200, 100, 200, 100, false);
  View(0, 0, 0, 100, 100);
  View(1, 50, 0, 100, 100);
  View(2, 0, 0, 100, 100).surfaceId = 3;  // draws to a surface, not the window
  Room_UpdateViews();  // the ports span 150 x 100 of the 200 x 100 surface
  Room_SetViewPorts();
  EXPECT_EQ(FindViewAtPoint(10, 10), 0);
  EXPECT_EQ(FindViewAtPoint(60, 10), 0);   // port x 45
  EXPECT_EQ(FindViewAtPoint(80, 10), 1);   // port x 60: both hold it, the higher one wins
  EXPECT_EQ(FindViewAtPoint(199, 99), 1);  // port x 149
  EXPECT_EQ(FindViewAtPoint(10, 150), -1);
  // Without cameras the room point is the point in the port.
  float x = -1, y = -1;
  EXPECT_TRUE(View_WindowToRoom(1, 80, 30, &x, &y, true));
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 30);
  for (const int32_t missing : {3, 31, 32, -1}) {
    x = y = -1;
    EXPECT_FALSE(View_WindowToRoom(missing, 60, 30, &x, &y, true)) << missing;
    EXPECT_EQ(x, -1) << missing;
  }

  // With only a surface view, the mouse maps by the room size over the window size.
  Room()->views[0].visible = Room()->views[1].visible = false;
  Room_SetViewPorts();
  EXPECT_EQ(FindViewAtPoint(10, 10), -1);
  Mouse(100, 50);
  EXPECT_EQ(ViewsMouseGetX(0), 500);
  EXPECT_EQ(ViewsMouseGetY(0), 500);
  EXPECT_EQ(ViewsMouseGetX(10), 0);
}

TEST_F(ViewMapping, TheViewsCameraTakesThePortPointIntoTheRoom) {
  Room()->width = Room()->height = 2000;
  Setup(320, 240, 640, 480, false);
  CCamera* camera = CCameraManager::CreateCamera();
  camera->viewX = 100;
  camera->viewY = 50;
  camera->viewWidth = 320;
  camera->viewHeight = 240;
  camera->RebuildView();
  View(0, 0, 0, 320, 240).camera = camera->id;
  Room_SetViewPorts();
  const struct {
    int32_t wx, wy;
    double rx, ry;
  } cases[] = {{320, 240, 260, 170}, {0, 0, 100, 50}, {640, 240, 420, 170}};
  for (const auto& c : cases) {
    Mouse(c.wx, c.wy);
    EXPECT_EQ(CallReal("window_view_mouse_get_x", {0}), c.rx) << c.wx << "," << c.wy;
    EXPECT_EQ(CallReal("window_view_mouse_get_y", {0}), c.ry) << c.wx << "," << c.wy;
  }
  int32_t px = 0, py = 0;
  RoomToWindowPixel(0, 260, 170, &px, &py);
  EXPECT_EQ(px, 160);
  EXPECT_EQ(py, 120);
  RoomToWindowPixel(5, 10.5f, 11.5f, &px, &py);  // no such view: the rounded point, ties to even
  EXPECT_EQ(px, 10);
  EXPECT_EQ(py, 12);
}

}  // namespace
}  // namespace shell_test

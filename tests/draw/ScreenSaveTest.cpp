// screen_save and screen_save_part: the PNG holds what the frame shows, made opaque, and a part
// reaching off the window's left edge is cut there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Function/Function_Surface.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/View_Mapping.h"
#include "Files/Run/GameHeader.h"
#include "builtins/BuiltinTestKit.h"
#include "files/FilesTestKit.h"
#include "gpu/GpuTestSupport.h"

namespace {

bool ScreenSave_WindowSize(int32_t* w, int32_t* h) {
  Graphics_GetSize(w, h);
  return true;
}

// The files fixture's save area, held by a render fixture.
struct ScreenSaveArea : files_test::FilesTest {
  void Open() { SetUp(); }
  void Close() { TearDown(); }
  std::string Read(const std::string& name) const { return ReadFile(save() + name); }
  void TestBody() override {}
};

class ScreenSave : public GpuRenderFixture {
 protected:
  void SetUp() override {
    GpuRenderFixture::SetUp();
    area.Open();
    // The window and the application surface as a running game has them.
    View_SetWindowSizeSource(ScreenSave_WindowSize);
    Room_DrawReset();
    g_ApplicationSurface.width = g_ApplicationSurface.height = kSize;
    savedFlags = g_GameHeader.infoFlags;
  }
  void TearDown() override {
    g_GameHeader.infoFlags = savedFlags;
    g_ApplicationSurface.width = g_ApplicationSurface.height = 0;
    Room_DrawReset();
    View_SetWindowSizeSource(nullptr);
    area.Close();
    GpuRenderFixture::TearDown();
  }
  std::vector<uint8_t> Decode(const std::string& name, int32_t* w, int32_t* h) {
    const std::string bytes = area.Read(name);
    uint8_t* texels = PNG_DecodeToBlock(reinterpret_cast<const uint8_t*>(bytes.data()),
                                        static_cast<uint32_t>(bytes.size()), w, h, false);
    if (texels == nullptr) return {};
    std::vector<uint8_t> out(texels, texels + static_cast<size_t>(*w) * *h * 4);
    free(texels);
    return out;
  }
  // screen_save(file) of the frame drawn so far; the file's texels, as Decode gives them.
  std::vector<uint8_t> SaveScreen(const char* file, int32_t* w, int32_t* h) {
    BuiltinCall call;
    call.Text(file);
    F_ScreenSave(call.result, nullptr, nullptr, 1, call.Args());
    return Decode(file, w, h);
  }
  ScreenSaveArea area;
  uint32_t savedFlags = 0;
};

TEST_F(ScreenSave, WholeFrameIsWrittenOpaque) {
  GpuTest_ColourQuad(0, 0, 32, 64, 0.5f, 0x800000FFu);
  VertexBuilder_Flush();
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> png = SaveScreen("shot.png", &w, &h);
  ASSERT_EQ(w, kSize);
  ASSERT_EQ(h, kSize);
  uint8_t* frame = Graphics_ReadFrameTarget(0, 0, kSize, kSize, nullptr);
  ASSERT_NE(frame, nullptr);
  for (size_t i = 0; i < png.size(); i += 4) {
    ASSERT_EQ(png[i], frame[i]) << i;
    ASSERT_EQ(png[i + 1], frame[i + 1]) << i;
    ASSERT_EQ(png[i + 2], frame[i + 2]) << i;
    ASSERT_EQ(png[i + 3], 255) << i;
  }
  free(frame);
}

// A 2:1 surface kept at its aspect in the square window: the file is the picture between the bands.
TEST_F(ScreenSave, LetterboxedWindowSavesTheApplicationSurfacesRectangle) {
  g_GameHeader.infoFlags |= 0x10;
  g_ApplicationSurface.width = 32;
  g_ApplicationSurface.height = 16;
  GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
  GpuTest_ColourQuad(0, 16, 64, 1, 0.5f, 0xFF00FF00u);
  VertexBuilder_Flush();
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> png = SaveScreen("boxed.png", &w, &h);
  EXPECT_EQ(w, kSize);
  EXPECT_EQ(h, 32);
  ASSERT_GE(png.size(), 4u);
  EXPECT_EQ(std::vector<int>(png.begin(), png.begin() + 4), (std::vector<int>{0, 255, 0, 255})) << "the picture's top row";
}

TEST_F(ScreenSave, PartOffTheLeftEdgeIsCut) {
  BuiltinCall call;
  call.Text("part.png").Real(-10).Real(0).Real(30).Real(100);
  F_ScreenSavePart(call.result, nullptr, nullptr, 5, call.Args());
  int32_t w = 0, h = 0;
  Decode("part.png", &w, &h);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(h, kSize);
}

}  // namespace

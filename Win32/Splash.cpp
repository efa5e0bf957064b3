// Splash: the start-up splash screen (see the header).
#include "Win32/Splash.h"

#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Run/CommandLine.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include "Win32/VorlaneM.h"

namespace {

constexpr char kSplashFile[] = "splash.png";
constexpr int32_t kSplashFrames = 5;
constexpr int64_t kSplashWaitMicros = 500000;
constexpr uint32_t kSplashClearColour = 0xFF000000u;
constexpr uint32_t kSplashClearColourFlag = 1;
constexpr uint32_t kSplashWhite = 0xFFFFFFFFu;
constexpr int32_t kSplashPathBytes = 4096;

// Shared by the splash frames and cleared as a whole by Splash_Draw(-1). The bytes must outlive
// the texture, so the texture is always freed first.
struct SplashState {
  uint8_t* blob = nullptr;  // the file's bytes, which the texture reads until it is freed
  uint32_t size = 0;
  D3DTexture* texture = nullptr;
  D3DTextureSize picture;
  int32_t framesDrawn = 0;
};
SplashState g_Splash;

bool Splash_Load() {
  // Later frames reuse the first frame's texture, so a picture that loaded is read once per show.
  if (g_Splash.texture != nullptr) return true;
  g_Splash.blob = LoadSave_ReadBundleFile(kSplashFile, &g_Splash.size);
  if (g_Splash.blob == nullptr) return false;
  g_Splash.texture = GR_Texture_CreateFromImageData(g_Splash.blob, g_Splash.size, &g_Splash.picture, false);
  // A picture without width or height counts as a failure, because Splash_Draw divides by its
  // height and by its proportions.
  if (g_Splash.texture != nullptr && g_Splash.picture.width > 0 && g_Splash.picture.height > 0) return true;
  if (g_Splash.texture != nullptr) FreeD3DTexture(g_Splash.texture);
  g_Splash.texture = nullptr;
  MemoryManager_Free(g_Splash.blob);
  g_Splash.blob = nullptr;
  // Nothing is kept after a failure, so the next splash frame tries the file again.
  return false;
}

}  // namespace

bool Splash_IsEnabled() {
  char path[kSplashPathBytes];
  return LoadSave_BundlePath(path, sizeof path, kSplashFile) >= 0 && LoadSave_PathIsFile(path);
}

void Splash_Draw(int32_t frame) {
  if (frame == -1) {
    if (g_Splash.texture != nullptr) FreeD3DTexture(g_Splash.texture);
    MemoryManager_Free(g_Splash.blob);
    // The reset also sets framesDrawn back to zero, so a later show starts without a wait.
    g_Splash = SplashState{};
    return;
  }
  if (!Splash_IsEnabled() || !Splash_Load()) return;
  int32_t w = 0, h = 0;
  Graphics_GetSize(&w, &h);
  // A window without an area is skipped before its height is used as a divisor.
  if (w <= 0 || h <= 0) return;
  // The picture keeps its proportions: full height with side margins, or full width with margins
  // above and below.
  const float r = static_cast<float>(w) / static_cast<float>(h);
  const float q = static_cast<float>(g_Splash.picture.width) / static_cast<float>(g_Splash.picture.height);
  float left = 0.0f, top = 0.0f, right = static_cast<float>(w), bottom = static_cast<float>(h);
  if (r > q) {
    // A window of 1600 by 900 and a picture of 800 by 600 give r = 1.78 and q = 1.33: left is (1 -
    // 0.75) / 2 * 1600 = 200 and right is 1400, so the picture is 1200 wide.
    left = (1.0f - q / r) / 2.0f * static_cast<float>(w);
    right = static_cast<float>(w) - left;
  } else if (r < q) {
    // A square window of 800 and a picture twice as wide as high give top = (1 - 0.5) / 2 * 800 =
    // 200 and bottom = 600. Equal proportions skip both branches and fill the window.
    top = (1.0f - r / q) / 2.0f * static_cast<float>(h);
    bottom = static_cast<float>(h) - top;
  }
  Graphics_SetView(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h), 0.0f);
  const float xs[4] = {left, right, right, left};
  const float ys[4] = {top, top, bottom, bottom};
  const uint32_t colours[4] = {kSplashWhite, kSplashWhite, kSplashWhite, kSplashWhite};
  GR_Texture_EmitQuad(g_Splash.texture, xs, ys, 0.0f, 0.0f, 1.0f, 1.0f, colours);
  // The wait comes before this frame is presented, so it holds the previous one on screen. It
  // depends on the frames really drawn, not on the frame number: a picture that fails to load
  // never gets here and does not delay start-up.
  if (g_Splash.framesDrawn > 0) Timing_Sleep(kSplashWaitMicros, false);
  ++g_Splash.framesDrawn;
}

void Splash_Show() {
  if (g_CommandLine.headless || !Splash_IsEnabled()) return;
  // Remembered because the splash forces filtering on, and the game's own setting has to be back
  // afterwards.
  const bool filtering = Graphics_IsInterpolating();
  GR_D3D_ResetSamplerStates(true);
  for (int32_t frame = 0; frame < kSplashFrames; ++frame) {
    Graphics_BeginFrame();
    GR_D3D_Clear(kSplashClearColour, 1.0f, 0, kSplashClearColourFlag);
    Splash_Draw(frame);
    Graphics_EndFrame(true);
    // Messages are served between frames. A quit taken here does not cut the splash short: it is
    // recorded in g_QuitReceived, which WinMain_StartRun checks after start-up.
    ProcessMessages();
    VertexBuilder_Flush();
  }
  GR_D3D_ResetSamplerStates(filtering);
  // Frees the picture even when some frames drew nothing.
  Splash_Draw(-1);
}

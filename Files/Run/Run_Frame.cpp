// Run_Frame: least form, the frame counter, frame timing and game speed only.
#include "Files/Run/Run_Frame.h"

namespace {
constexpr double kDefaultGameSpeed = 30.0;
}  // namespace

int64_t Run_FrameCount = 0;
RunFrameTiming Run_FrameTiming = {0, false, -1};
bool Run_MainLoopRunning = false;

double GameSpeed_GetFPS() { return kDefaultGameSpeed; }

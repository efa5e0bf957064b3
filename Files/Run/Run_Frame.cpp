// Run_Frame: least form, the frame counter only.
#include "Files/Run/Run_Frame.h"

int64_t Run_FrameCount = 0;

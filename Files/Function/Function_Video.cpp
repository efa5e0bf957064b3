// Function_Video: the video built-ins (see the header).
#include "Files/Function/Function_Video.h"

#include <climits>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VideoPlayerM.h"
#include "Files/IO/Win32/LoadSave.h"

namespace {

// Puts the video player behind script calls. Most built-ins set a real result and forward to one
// player function; F_VideoDraw does more. It polls the player, keeps the surface and buffer in
// g_handOver at the video's size, lets the player fill the buffer, copies that to the surface and
// answers an array with the status and the surface. The hand-over lives on between draws, until
// the player reports -1, the size changes or Video_ResetHandOver runs.
constexpr int32_t kVideoBufferFixed = 0;

// video_draw's hand-over: surface S, buffer B, frame size W x H (-1 when none).
struct VideoHandOver {
  int32_t surface = -1;
  int32_t buffer = -1;
  int32_t width = -1;
  int32_t height = -1;
};
VideoHandOver g_handOver;

// Frees the old value first, because the init call overwrites it without releasing it.
void Video_SetReal(RValue& result, double v) {
  RValue_Free(&result);
  RValue_InitReal(&result, v);
}

// The reference type sits in the upper 32 bits and the id in the lower. The cast to uint32_t stops
// sign extension: id -1 becomes 0xFFFFFFFF in the low half and leaves the type bits intact.
void Video_SurfaceRef(RValue* v, int32_t id) {
  v->v64 = static_cast<int64_t>((static_cast<uint64_t>(kRefTypeSurface) << 32) | static_cast<uint32_t>(id));
  v->flags = 0;
  v->kind = VALUE_REF;
}

// Builds the array answer of video_draw: status, surface reference, and a third element that is
// always the surface reference -1.
void Video_Result(RValue& result, double status, int32_t surface) {
  RValue_Free(&result);
  RValue_InitUndefined(&result);
  RValue item;
  RValue_InitReal(&item, status);
  Array_SetElement(&result, &item, nullptr, 0);
  RValue first;
  Video_SurfaceRef(&first, surface);
  Array_SetElement(&result, &first, nullptr, 1);
  RValue second;
  Video_SurfaceRef(&second, -1);
  Array_SetElement(&result, &second, nullptr, 2);
}

// The id is reset after the release, so a second call does nothing.
void Video_DropBuffer() {
  if (g_handOver.buffer >= 0) FreeBuffer(g_handOver.buffer);
  g_handOver.buffer = -1;
}

void Video_DropSurface() {
  // The surface was handed to the script, which may have freed it already, so its existence is
  // checked first.
  if (g_handOver.surface >= 0 && GR_Surface_Exists(g_handOver.surface)) GR_Surface_Free(g_handOver.surface, true);
  g_handOver.surface = -1;
}

// A new surface of the size without a depth buffer, and a fixed buffer of its pixels.
void Video_MakeHandOver(int32_t width, int32_t height) {
  // The depth setting is global; it is saved and put back so that surfaces created later are not
  // affected.
  const bool depth = GR_Surface_DepthEnabled();
  GR_Surface_SetDepthEnabled(false);
  g_handOver.surface = GR_Surface_Create(width, height, -1, kSurfaceFormatRGBA8);
  GR_Surface_SetDepthEnabled(depth);
  // Four bytes a pixel, computed in 64 bits: 1920 x 1080 gives 8294400. A size of 32768 x 32768
  // gives 4294967296, which is over INT32_MAX, so no buffer is made and the id stays -1.
  const int64_t bytes = static_cast<int64_t>(width) * height * 4;
  g_handOver.buffer = bytes <= INT32_MAX ? CreateBuffer(static_cast<int32_t>(bytes), kVideoBufferFixed, 1) : -1;
  g_handOver.width = width;
  g_handOver.height = height;
}

}  // namespace

void Video_ResetHandOver() {
  Video_DropSurface();
  Video_DropBuffer();
  g_handOver = VideoHandOver{};
  VideoPlayer_Shutdown();
}

// The calls that only act answer the real 0: the registry hands every built-in an undefined result.
void F_VideoOpen(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  Video_SetReal(result, 0.0);
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  const char* name = QnGetString(args, 0);
  // The bundle is tried before the save area, so a bundled file wins over a saved one of the same
  // name.
  const std::string bundle = LoadSave_BundlePathOf(name);
  if (LoadSave_PathIsFile(bundle.c_str())) {
    VideoPlayer_Open(bundle.c_str());
    return;
  }
  const std::string save = LoadSave_SavePathOf(name);
  if (LoadSave_PathIsFile(save.c_str())) {
    VideoPlayer_Open(save.c_str());
    return;
  }
  g_ReleaseConsole->Output("Unable to find file in bundle or save area, passing to video open as-is (%s)\n", name);
  // A name found nowhere still goes through the file sandbox: only a place the game may read opens.
  if (!bundle.empty()) VideoPlayer_Open(bundle.c_str());
}

void F_VideoClose(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  Video_SetReal(result, 0.0);
  VideoPlayer_Close();
}
void F_VideoPause(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  Video_SetReal(result, 0.0);
  VideoPlayer_Pause();
}
void F_VideoResume(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  Video_SetReal(result, 0.0);
  VideoPlayer_Resume();
}

void F_VideoSetVolume(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  Video_SetReal(result, 0.0);
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  VideoPlayer_SetVolume(QnGetReal(args, 0));
}

void F_VideoEnableLoop(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  Video_SetReal(result, 0.0);
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  // The flag is read as a real, so 1 turns looping on while 0.5 and below turn it off.
  VideoPlayer_SetLoop(QnGetReal(args, 0) > 0.5);
}

void F_VideoSeekTo(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  Video_SetReal(result, 0.0);
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  VideoPlayer_Seek(QnGetReal(args, 0));
}

void F_VideoGetDuration(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  Video_SetReal(result, VideoPlayer_GetDuration());
}
void F_VideoGetPosition(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  Video_SetReal(result, VideoPlayer_GetPosition());
}
void F_VideoGetStatus(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  Video_SetReal(result, VideoPlayer_GetStatus());
}
void F_VideoGetFormat(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  Video_SetReal(result, VideoPlayer_GetFormat());
}
void F_VideoIsLooping(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  Video_SetReal(result, VideoPlayer_IsLooping() ? 1.0 : 0.0);
}
void F_VideoGetVolume(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  Video_SetReal(result, VideoPlayer_GetVolume());
}

void F_VideoDraw(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  Video_SetReal(result, 0.0);
  // Polled before the status is read; this value is also the status given to the script when a
  // frame is delivered.
  const int32_t check = VideoPlayer_CheckState();
  // In this status no frame is fetched; the surface of the last draw is answered again if it still
  // exists.
  if (VideoPlayer_GetStatus() == 3) {
    Video_Result(result, check, GR_Surface_Exists(g_handOver.surface) ? g_handOver.surface : -1);
    return;
  }
  if (check == -1) {
    Video_DropSurface();
    Video_DropBuffer();
    g_handOver = VideoHandOver{};
    Video_Result(result, -1, -1);
    return;
  }
  if (!GR_Surface_Exists(g_handOver.surface)) {
    // The buffer goes too, since Video_MakeHandOver overwrites its id and the old one would be
    // lost. The 1 x 1 pair stands in until the player knows its size.
    Video_DropBuffer();
    Video_MakeHandOver(1, 1);
  }
  const int32_t w = VideoPlayer_GetWidth(), h = VideoPlayer_GetHeight();
  // A zero size keeps the current pair. Going from 1 x 1 to 1280 x 720 rebuilds both, and later
  // draws at that size reuse them.
  if (w != 0 && h != 0 && (w != g_handOver.width || h != g_handOver.height)) {
    Video_DropSurface();
    Video_DropBuffer();
    Video_MakeHandOver(w, h);
  }
  IBuffer* buffer = GetBuffer(g_handOver.buffer);
  // Either creation can have failed, so both are checked before the player writes into the
  // buffer's memory.
  if (buffer == nullptr || !GR_Surface_Exists(g_handOver.surface)) {
    Video_Result(result, -1, -1);
    return;
  }
  const int32_t got = VideoPlayer_GetFrame(buffer->data, g_handOver.width, g_handOver.height);
  if (got == 0) {
    Video_Result(result, -1, -1);
    return;
  }
  // Only an answer of 1 copies the buffer to the surface. Other nonzero answers leave the surface
  // with its earlier picture, which is still handed out.
  if (got == 1) buffer->SetSurface(g_handOver.surface, 0);
  Video_Result(result, check, g_handOver.surface);
}

// HostX11: the display connection's errors (see the header).
//
// Built outside the unity batches: Xlib's headers define short macros (None, Bool, Status, ...)
// that must not reach the other window files.
//
// Invariant: the handlers read and write nothing but the atomics of g_X11.windows, the
// lostAny flag and the child's exit code, and write to standard error; they may run on any
// thread and while the main thread is inside Xlib.
#include "host/window/HostX11.h"

#include <fcntl.h>
#include <unistd.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>

// Constants -----------------------------------------------------------------------------------------

namespace {

constexpr int kX11WatchedMax = 8;  // the game's window, with room for the few a game change overlaps
constexpr int kX11ErrorTextBytes = 160;

}  // namespace

// Types ---------------------------------------------------------------------------------------------

namespace {

struct X11WatchedWindow {
  std::atomic<uint64_t> xid{0};
  std::atomic<bool> lost{false};
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the error handler needs lock-free words");

struct X11ErrorState {
  int installCount = 0;
  XErrorHandler previousError = nullptr;
  XIOErrorHandler previousIOError = nullptr;
  X11WatchedWindow windows[kX11WatchedMax];
  std::atomic<bool> lostAny{false};
  int childExitCode = kHostX11FailureExitCode;
};

}  // namespace

// File-local state ----------------------------------------------------------------------------------

namespace {

X11ErrorState g_X11;

// File-local helpers --------------------------------------------------------------------------------

int X11_ErrorHandler(Display* display, XErrorEvent* event) {
  char text[kX11ErrorTextBytes] = "";
  XGetErrorText(display, event->error_code, text, sizeof text);
  HostX11_OnRequestFailed(event->resourceid, event->error_code, event->request_code, event->minor_code, text);
  return 0;
}

int X11_IOErrorHandler(Display*) { HostX11_OnDisplayLost(); }

// A forked child that shows a box has nothing of the parent's to save: any failure of the shared
// connection only ends it.
int X11_ChildErrorHandler(Display*, XErrorEvent*) { return 0; }
int X11_ChildIOErrorHandler(Display*) { _exit(g_X11.childExitCode); }

X11WatchedWindow* X11_FindWatched(uint64_t xid) {
  if (xid == 0) return nullptr;
  for (X11WatchedWindow& w : g_X11.windows) {
    if (w.xid.load(std::memory_order_acquire) == xid) return &w;
  }
  return nullptr;
}

}  // namespace

// Public functions ------------------------------------------------------------------------------------

void HostX11_InstallErrorHandlers() {
  if (g_X11.installCount++ > 0) return;
  g_X11.previousError = XSetErrorHandler(X11_ErrorHandler);
  g_X11.previousIOError = XSetIOErrorHandler(X11_IOErrorHandler);
}

void HostX11_RestoreErrorHandlers() {
  if (g_X11.installCount == 0 || --g_X11.installCount > 0) return;
  XSetErrorHandler(g_X11.previousError);
  XSetIOErrorHandler(g_X11.previousIOError);
  g_X11.lostAny.store(false, std::memory_order_relaxed);
}

uint64_t HostX11_WindowOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return info.info.x11.window;
}

void HostX11_WatchWindow(uint64_t xid) {
  if (xid == 0 || X11_FindWatched(xid) != nullptr) return;
  for (X11WatchedWindow& w : g_X11.windows) {
    if (w.xid.load(std::memory_order_relaxed) != 0) continue;
    w.lost.store(false, std::memory_order_relaxed);
    w.xid.store(xid, std::memory_order_release);
    return;
  }
  // More windows than the table holds: this one's loss shows as failed requests, which are
  // survived, but not as a lost window.
}

void HostX11_UnwatchWindow(uint64_t xid) {
  X11WatchedWindow* w = X11_FindWatched(xid);
  if (w != nullptr) w->xid.store(0, std::memory_order_release);
}

bool HostX11_TakeWindowLost(uint64_t xid) {
  X11WatchedWindow* w = X11_FindWatched(xid);
  return w != nullptr && w->lost.exchange(false, std::memory_order_acq_rel);
}

void HostX11_OnRequestFailed(uint64_t resource, int errorCode, int requestCode, int minorCode,
                             const char* errorText) {
  if (errorCode == BadWindow || errorCode == BadDrawable) {
    X11WatchedWindow* w = X11_FindWatched(resource);
    if (w != nullptr) {
      w->lost.store(true, std::memory_order_release);
      g_X11.lostAny.store(true, std::memory_order_relaxed);
    }
    return;
  }
  if (g_X11.lostAny.load(std::memory_order_relaxed)) return;
  fflush(stdout);
  fprintf(stderr, "The display refused a request of the game (%s, request %d.%d, resource 0x%llx): the game ends.\n",
          errorText != nullptr && *errorText != '\0' ? errorText : "unknown error", requestCode, minorCode,
          static_cast<unsigned long long>(resource));
  fflush(stderr);
  _exit(kHostX11FailureExitCode);
}

void HostX11_OnDisplayLost() {
  fflush(stdout);
  fputs("The connection to the display was lost: the game ends.\n", stderr);
  fflush(stderr);
  _exit(kHostX11FailureExitCode);
}

void HostX11_DetachInChild(SDL_Window* window, int exitCode) {
  g_X11.childExitCode = exitCode;
  XSetErrorHandler(X11_ChildErrorHandler);
  XSetIOErrorHandler(X11_ChildIOErrorHandler);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  const int connection = ConnectionNumber(info.info.x11.display);
  const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nothing < 0) return;
  dup2(nothing, connection);
  close(nothing);
}

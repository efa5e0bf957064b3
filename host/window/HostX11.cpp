// HostX11: the display connection's errors (see the header).
//
// Built outside the unity batches: Xlib's headers define short macros (None, Bool, Status, ...)
// that must not reach the other window files.
//
// Invariant: the handlers read and write nothing but the atomics of g_X11.windows, the
// lostAny flag and the child's exit code, write to standard error, and make requests on the
// waker's connection alone, never on the display whose error they handle; they may run on any
// thread and while the main thread is inside Xlib.
#include "host/window/HostX11.h"

#include <fcntl.h>
#include <unistd.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

// Constants -----------------------------------------------------------------------------------------

namespace {

constexpr int kX11WatchedMax = 8;  // the game's window, with room for the few a game change overlaps
constexpr int kX11ErrorTextBytes = 160;
constexpr long kX11StateAtomsMax = 64;  // a window's state names a handful of atoms

}  // namespace

// Types ---------------------------------------------------------------------------------------------

namespace {

struct X11WatchedWindow {
  std::atomic<uint64_t> xid{0};
  std::atomic<bool> lost{false};
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the error handler needs lock-free words");

// What ends SDL's blocking waits about a window that another program destroyed. SDL waits for the
// window's MapNotify when it shows it and its UnmapNotify when it hides it (destroying a shown
// window hides it first), reading its display until one comes; for a window that is gone none
// ever comes, and no signal ends the read. The waker sends both, naming the lost window, from a
// connection of its own to a window that SDL's connection made: an event sent with no mask goes
// to the client that made its destination, so SDL's wait reads it and returns.
struct X11Waker {
  Display* sdlDisplay = nullptr;  // SDL's connection, whose waits are ended
  Display* connection = nullptr;  // the waker's own connection
  Window target = 0;              // made on SDL's connection, never mapped
};

struct X11ErrorState {
  int installCount = 0;
  X11Waker waker;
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

// Ends any wait of SDL's for the lost window's map or unmap. Events that nothing waits for are
// read later as events of a window SDL no longer knows, and dropped.
void X11_WakeWaitsFor(uint64_t xid) {
  const X11Waker& waker = g_X11.waker;
  if (waker.connection == nullptr) return;
  for (const int type : {MapNotify, UnmapNotify}) {
    XEvent event = {};
    event.type = type;
    if (type == MapNotify) {
      event.xmap.event = xid;
      event.xmap.window = xid;
    } else {
      event.xunmap.event = xid;
      event.xunmap.window = xid;
    }
    XSendEvent(waker.connection, waker.target, False, NoEventMask, &event);
  }
  XFlush(waker.connection);
}

// Whether a failed request says that its window or drawable no longer exists: the core errors,
// and the GL extension's own for the same (its requests, a buffer swap above all, fail with these
// once another program has destroyed the window). Extension errors have no fixed codes; their
// names, which Xlib's text lookup gives without asking the server, are the protocol's.
bool X11_IsDrawableGone(int errorCode, const char* errorText) {
  if (errorCode == BadWindow || errorCode == BadDrawable) return true;
  if (errorText == nullptr) return false;
  for (const char* name : {"GLXBadDrawable", "GLXBadWindow", "GLXBadCurrentWindow", "GLXBadCurrentDrawable"}) {
    if (strcmp(errorText, name) == 0) return true;
  }
  return false;
}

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

bool HostX11_WindowGone(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  const uint64_t xid = info.info.x11.window;
  const X11WatchedWindow* w = X11_FindWatched(xid);
  if (w != nullptr && w->lost.load(std::memory_order_acquire)) return true;
  XWindowAttributes attributes;
  return XGetWindowAttributes(info.info.x11.display, xid, &attributes) == 0;
}

namespace {

// The 32-bit items of a window's property of the given type (AnyPropertyType: of any); none when
// it is unset or of another type.
std::vector<unsigned long> X11_AtomProperty(Display* display, Window window, Atom property, Atom wanted) {
  std::vector<unsigned long> items;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, kX11StateAtomsMax, False, wanted, &type, &format, &count,
                         &after, &data) != Success) {
    return items;
  }
  if (data != nullptr && (wanted == AnyPropertyType || type == wanted) && format == 32) {
    // Xlib hands 32-bit items over as longs.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.assign(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return items;
}

}  // namespace

int HostX11_ManagerFullscreen(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return -1;
  Display* display = info.info.x11.display;
  // A manager that keeps the desktop's window states says so on the root window.
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  const Atom state = XInternAtom(display, "_NET_WM_STATE", True);
  const Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", True);
  if (check == 0 || state == 0 || fullscreen == 0) return -1;
  if (X11_AtomProperty(display, DefaultRootWindow(display), check, AnyPropertyType).empty()) return -1;
  for (const unsigned long atom : X11_AtomProperty(display, info.info.x11.window, state, XA_ATOM)) {
    if (atom == fullscreen) return 1;
  }
  return 0;
}

void HostX11_OnRequestFailed(uint64_t resource, int errorCode, int requestCode, int minorCode,
                             const char* errorText) {
  if (X11_IsDrawableGone(errorCode, errorText)) {
    X11WatchedWindow* w = X11_FindWatched(resource);
    if (w != nullptr) {
      w->lost.store(true, std::memory_order_release);
      g_X11.lostAny.store(true, std::memory_order_relaxed);
      X11_WakeWaitsFor(resource);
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

void HostX11_ArmWaker(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  X11Waker& waker = g_X11.waker;
  Display* display = info.info.x11.display;
  if (waker.sdlDisplay == display) return;
  HostX11_DisarmWaker();
  Display* connection = XOpenDisplay(DisplayString(display));
  if (connection == nullptr) return;  // no waker: a window lost in a wait of SDL's still hangs it
  XSetWindowAttributes attributes = {};
  waker.target = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, CopyFromParent, InputOnly,
                               CopyFromParent, 0, &attributes);
  // The target must exist on the server before the first event is sent to it.
  XSync(display, False);
  waker.sdlDisplay = display;
  waker.connection = connection;
}

void HostX11_DisarmWaker() {
  X11Waker& waker = g_X11.waker;
  if (waker.connection == nullptr) return;
  XDestroyWindow(waker.sdlDisplay, waker.target);
  XCloseDisplay(waker.connection);
  waker = X11Waker{};
}

void HostX11_OnSystemEvent(const SDL_SysWMmsg* message) {
  if (message == nullptr || message->subsystem != SDL_SYSWM_X11 || message->msg.x11.event.type != DestroyNotify) return;
  X11WatchedWindow* w = X11_FindWatched(message->msg.x11.event.xdestroywindow.window);
  if (w == nullptr) return;
  w->lost.store(true, std::memory_order_release);
  g_X11.lostAny.store(true, std::memory_order_relaxed);
}

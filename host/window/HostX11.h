// HostX11: the X Window System underneath SDL's video driver, where the window layer must deal
// with it itself: the errors of the display connection. Xlib's own handlers print and call exit(),
// which runs the program's static destructors while its threads still run and ends in an abort.
// Here a window destroyed by another program is marked lost (the window layer tells its procedure,
// and the game ends the usual way) and SDL's waits for its map or unmap are ended, and a display
// that went away ends the process at once with the failure exit code, since Xlib allows no return
// from that.
//
// Owns: the process's Xlib error and I/O error handlers while installed (those found are put back),
// the table of watched X windows with their lost marks, and the waker (a display connection of its
// own and one unmapped window).
// Deliberately does not: decide how the game ends when a window is lost, or draw anything.
// Threads: install, restore, watch and unwatch on the main thread. Xlib calls the handlers on
// whatever thread met the error; they touch only the table's atomics and standard error.
#pragma once

#include <cstdint>

struct SDL_Window;
struct SDL_SysWMmsg;

inline constexpr int kHostX11FailureExitCode = 1;

// Installs the handlers before SDL opens the display, so that SDL's own handler (which restores
// the desktop's display mode) still runs first and hands over to ours. Counted: the last restore
// puts back the handlers found at the first install.
void HostX11_InstallErrorHandlers();
void HostX11_RestoreErrorHandlers();

// The X window behind an SDL window, 0 when the window is not on X.
uint64_t HostX11_WindowOf(SDL_Window* window);
// Errors about a watched window mark it lost; Take answers a mark once.
void HostX11_WatchWindow(uint64_t xid);
void HostX11_UnwatchWindow(uint64_t xid);
bool HostX11_TakeWindowLost(uint64_t xid);
// Whether the X window behind an SDL window is gone: already marked lost, or a request about it
// fails now (which marks a watched one lost, for the pump to report). False off X.
bool HostX11_WindowGone(SDL_Window* window);
// Whether the window manager holds the X window behind an SDL window fullscreen (its state names
// _NET_WM_STATE_FULLSCREEN): 1 or 0, or -1 when no window manager that keeps that state runs (or
// the window is not on X). A fullscreen the manager made or ended of its own SDL does not report.
int HostX11_ManagerFullscreen(SDL_Window* window);

// Makes ready what ends SDL's waits for a watched window's map or unmap once the window is found
// lost (a failed request about it), on the display connection of window; once per connection.
// Disarm lets go of it before SDL closes that connection.
void HostX11_ArmWaker(SDL_Window* window);
void HostX11_DisarmWaker();
// A window destroyed while the game makes no request about it (hidden, or not drawn into) shows
// only as its DestroyNotify event: a watched window's marks it lost.
void HostX11_OnSystemEvent(const SDL_SysWMmsg* message);

// What the error handler decides for one failed request. A request about a window or drawable
// that no longer exists (BadWindow, BadDrawable, and the GL extension's GLXBadDrawable and its
// kin, told by errorText) is not fatal: it marks a watched window lost and
// returns. Once a window is lost, every further error is an echo of the loss and returns too.
// Any other error ends the process as Xlib would, but with _exit: it writes what failed to
// standard error and leaves with kHostX11FailureExitCode without running static destructors.
void HostX11_OnRequestFailed(uint64_t resource, int errorCode, int requestCode, int minorCode,
                             const char* errorText);
// The display connection is gone: says so on standard error and leaves at once with
// kHostX11FailureExitCode.
[[noreturn]] void HostX11_OnDisplayLost();

// In a child process forked while the display was open: the child shares the parent's connection,
// and anything it wrote there would reach the server as the parent's requests. Points the shared
// connection at nothing and makes its errors end the child quietly with exitCode. window is any
// window of the parent (none: nothing to detach).
void HostX11_DetachInChild(SDL_Window* window, int exitCode);

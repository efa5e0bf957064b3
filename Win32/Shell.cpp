// Shell: opening web addresses (see the header).
#include "Win32/Shell.h"

#include <strings.h>

#include <algorithm>

#include "Files/Code/Code_Console.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Room/View_Mapping.h"
#include "Win32/VorlaneM.h"
#include "host/shell/HostShell.h"

namespace {

constexpr float kShellCoordinateLimit = 16000.0f;
constexpr int32_t kShellLeftButton = 1;

// The button's state at the previous call, kept so that a press can be told from a button that is
// still down.
struct ShellPickState {
  bool leftHeld = false;
};
ShellPickState g_shellPick;

bool Shell_HasScheme(const std::string& address, const char* scheme) {
  const size_t n = std::char_traits<char>::length(scheme);
  return address.size() > n && strncasecmp(address.c_str(), scheme, n) == 0;
}

}  // namespace

std::string Shell_NormaliseAddress(const char* url) {
  std::string text = url != nullptr ? url : "";
  // Backslashes are turned first, so that the search for double slashes below sees them too.
  for (char& c : text)
    if (c == '\\') c = '/';
  size_t at = text.find("//");
  while (at != std::string::npos) {
    // Position 0 is tested first because there is no character before it to look at.
    if (at == 0 || text[at - 1] != ':') {
      text.erase(at, 1);
      // The search resumes at the same place, so a longer run keeps shrinking: "a///b" becomes
      // "a//b", then "a/b".
      at = text.find("//", at);
    } else {
      // The scheme's double slash stays; what follows it shrinks to nothing more.
      size_t end = at + 2;
      while (end < text.size() && text[end] == '/') ++end;
      text.erase(at + 2, end - (at + 2));
      // Resuming past the kept pair is what ends the loop; from `at` it would find the same pair
      // again.
      at = text.find("//", at + 2);
    }
  }
  return text;
}

int32_t OpenURL(const char* url) {
  // The schemes are tested on the normalised text, the same text the desktop receives. A null
  // address becomes empty and is refused.
  const std::string address = Shell_NormaliseAddress(url);
  if (!Shell_HasScheme(address, "http://") && !Shell_HasScheme(address, "https://") &&
      !Shell_HasScheme(address, "mailto:")) {
    g_DebugConsole->Output("OpenURL: only http, https and mailto addresses are opened.\n");
    return 1;
  }
  if (HostShell_OpenAddress(address.c_str()) != 0) {
    g_DebugConsole->Output("OpenURL: ShellExecute failed\n");
    return 1;
  }
  return 0;
}

// Values outside land on the nearer limit: 20000 gives 16000.
float ClampCoordinate(float x) { return std::clamp(x, -kShellCoordinateLimit, kShellCoordinateLimit); }

void Debug_PickInstanceUnderMouse() {
  const bool held = IO_ButtonDown(kShellLeftButton, 0);
  const bool pressed = held && !g_shellPick.leftHeld;
  // Stored before the early return, so a release is remembered and a button held over many frames
  // picks only once.
  g_shellPick.leftHeld = held;
  if (!pressed) return;
  float x = 0.0f;
  float y = 0.0f;
  WindowToRoom(g_Window.mouseX, g_Window.mouseY, &x, &y, true);
  // Cleared on each new press, before the room is looked at, so a press that hits nothing drops
  // the earlier pick.
  g_Debugger.pickedInstance = -1;
  if (CurrentRoom == nullptr) return;
  for (CInstance* i = CurrentRoom->activeFirst; i != nullptr; i = i->next_active) {
    if ((i->instFlags & (kInstanceDestroyed | kInstanceDeactivated)) != 0) continue;
    if (i->CollisionPoint(x, y, true)) {
      g_Debugger.pickedInstance = i->id;
      return;
    }
  }
}

// If the button is still down at the next call, that call counts as a new press.
void Debug_ResetPick() { g_shellPick = ShellPickState{}; }

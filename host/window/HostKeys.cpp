// HostKeys: keys of the system underneath (SDL scancodes and keycodes) as the virtual keys that
// window messages carry. Keys are mapped by position (a US layout's names), except letters, which
// follow the active layout as the desktop platform's virtual keys do; the keypad gives the digit keys
// with Num Lock on and the navigation keys without it, again as the platform does.
//
// Owns: the translation table and the characters synthesised keys type. No state; any thread may
// call it, though only the main thread does.
#include "host/window/HostWindow_SDL.h"

namespace {

struct HostKeyRow {
  SDL_Scancode scancode;
  int virtualKey;
  bool extended;
};

// Every key with a fixed virtual key. Letters and the keypad's digit block are handled in code.
constexpr HostKeyRow kHostKeyTable[] = {
    {SDL_SCANCODE_1, '1', false},
    {SDL_SCANCODE_2, '2', false},
    {SDL_SCANCODE_3, '3', false},
    {SDL_SCANCODE_4, '4', false},
    {SDL_SCANCODE_5, '5', false},
    {SDL_SCANCODE_6, '6', false},
    {SDL_SCANCODE_7, '7', false},
    {SDL_SCANCODE_8, '8', false},
    {SDL_SCANCODE_9, '9', false},
    {SDL_SCANCODE_0, '0', false},
    {SDL_SCANCODE_RETURN, VK_RETURN, false},
    {SDL_SCANCODE_ESCAPE, VK_ESCAPE, false},
    {SDL_SCANCODE_BACKSPACE, VK_BACK, false},
    {SDL_SCANCODE_TAB, VK_TAB, false},
    {SDL_SCANCODE_SPACE, VK_SPACE, false},
    {SDL_SCANCODE_MINUS, VK_OEM_MINUS, false},
    {SDL_SCANCODE_EQUALS, VK_OEM_PLUS, false},
    {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4, false},
    {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6, false},
    {SDL_SCANCODE_BACKSLASH, VK_OEM_5, false},
    {SDL_SCANCODE_NONUSHASH, VK_OEM_5, false},
    {SDL_SCANCODE_SEMICOLON, VK_OEM_1, false},
    {SDL_SCANCODE_APOSTROPHE, VK_OEM_7, false},
    {SDL_SCANCODE_GRAVE, VK_OEM_3, false},
    {SDL_SCANCODE_COMMA, VK_OEM_COMMA, false},
    {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD, false},
    {SDL_SCANCODE_SLASH, VK_OEM_2, false},
    {SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102, false},
    {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL, false},
    {SDL_SCANCODE_F1, VK_F1 + 0, false},
    {SDL_SCANCODE_F2, VK_F1 + 1, false},
    {SDL_SCANCODE_F3, VK_F1 + 2, false},
    {SDL_SCANCODE_F4, VK_F1 + 3, false},
    {SDL_SCANCODE_F5, VK_F1 + 4, false},
    {SDL_SCANCODE_F6, VK_F1 + 5, false},
    {SDL_SCANCODE_F7, VK_F1 + 6, false},
    {SDL_SCANCODE_F8, VK_F1 + 7, false},
    {SDL_SCANCODE_F9, VK_F1 + 8, false},
    {SDL_SCANCODE_F10, VK_F1 + 9, false},
    {SDL_SCANCODE_F11, VK_F1 + 10, false},
    {SDL_SCANCODE_F12, VK_F1 + 11, false},
    {SDL_SCANCODE_F13, VK_F1 + 12, false},
    {SDL_SCANCODE_F14, VK_F1 + 13, false},
    {SDL_SCANCODE_F15, VK_F1 + 14, false},
    {SDL_SCANCODE_F16, VK_F1 + 15, false},
    {SDL_SCANCODE_F17, VK_F1 + 16, false},
    {SDL_SCANCODE_F18, VK_F1 + 17, false},
    {SDL_SCANCODE_F19, VK_F1 + 18, false},
    {SDL_SCANCODE_F20, VK_F1 + 19, false},
    {SDL_SCANCODE_F21, VK_F1 + 20, false},
    {SDL_SCANCODE_F22, VK_F1 + 21, false},
    {SDL_SCANCODE_F23, VK_F1 + 22, false},
    {SDL_SCANCODE_F24, VK_F1 + 23, false},
    {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT, true},
    {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL, false},
    {SDL_SCANCODE_PAUSE, VK_PAUSE, false},
    {SDL_SCANCODE_INSERT, VK_INSERT, true},
    {SDL_SCANCODE_HOME, VK_HOME, true},
    {SDL_SCANCODE_PAGEUP, VK_PRIOR, true},
    {SDL_SCANCODE_DELETE, VK_DELETE, true},
    {SDL_SCANCODE_END, VK_END, true},
    {SDL_SCANCODE_PAGEDOWN, VK_NEXT, true},
    {SDL_SCANCODE_RIGHT, VK_RIGHT, true},
    {SDL_SCANCODE_LEFT, VK_LEFT, true},
    {SDL_SCANCODE_DOWN, VK_DOWN, true},
    {SDL_SCANCODE_UP, VK_UP, true},
    {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK, true},
    {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE, true},
    {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY, false},
    {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT, false},
    {SDL_SCANCODE_KP_PLUS, VK_ADD, false},
    {SDL_SCANCODE_KP_ENTER, VK_RETURN, true},
    {SDL_SCANCODE_KP_COMMA, VK_SEPARATOR, false},
    {SDL_SCANCODE_APPLICATION, VK_APPS, true},
    {SDL_SCANCODE_EXECUTE, VK_EXECUTE, false},
    {SDL_SCANCODE_HELP, VK_HELP, false},
    {SDL_SCANCODE_SELECT, VK_SELECT, false},
    {SDL_SCANCODE_SLEEP, VK_SLEEP, true},
    {SDL_SCANCODE_MUTE, VK_VOLUME_MUTE, true},
    {SDL_SCANCODE_VOLUMEUP, VK_VOLUME_UP, true},
    {SDL_SCANCODE_VOLUMEDOWN, VK_VOLUME_DOWN, true},
    {SDL_SCANCODE_AUDIONEXT, VK_MEDIA_NEXT_TRACK, true},
    {SDL_SCANCODE_AUDIOPREV, VK_MEDIA_PREV_TRACK, true},
    {SDL_SCANCODE_AUDIOSTOP, VK_MEDIA_STOP, true},
    {SDL_SCANCODE_AUDIOPLAY, VK_MEDIA_PLAY_PAUSE, true},
    {SDL_SCANCODE_MEDIASELECT, VK_LAUNCH_MEDIA_SELECT, true},
    {SDL_SCANCODE_MAIL, VK_LAUNCH_MAIL, true},
    {SDL_SCANCODE_AC_SEARCH, VK_BROWSER_SEARCH, true},
    {SDL_SCANCODE_AC_HOME, VK_BROWSER_HOME, true},
    {SDL_SCANCODE_AC_BACK, VK_BROWSER_BACK, true},
    {SDL_SCANCODE_AC_FORWARD, VK_BROWSER_FORWARD, true},
    {SDL_SCANCODE_AC_STOP, VK_BROWSER_STOP, true},
    {SDL_SCANCODE_AC_REFRESH, VK_BROWSER_REFRESH, true},
    {SDL_SCANCODE_AC_BOOKMARKS, VK_BROWSER_FAVORITES, true},
    // Modifiers: the messages carry the generic key; the right-hand Ctrl and Alt are told apart by
    // the extended bit, Shift is not split at all.
    {SDL_SCANCODE_LCTRL, VK_CONTROL, false},
    {SDL_SCANCODE_RCTRL, VK_CONTROL, true},
    {SDL_SCANCODE_LSHIFT, VK_SHIFT, false},
    {SDL_SCANCODE_RSHIFT, VK_SHIFT, false},
    {SDL_SCANCODE_LALT, VK_MENU, false},
    {SDL_SCANCODE_RALT, VK_MENU, true},
    {SDL_SCANCODE_LGUI, VK_LWIN, true},
    {SDL_SCANCODE_RGUI, VK_RWIN, true},
};

// The keypad's digit block: {scancode, key with Num Lock on, key with it off}.
struct HostKeypadRow {
  SDL_Scancode scancode;
  int numLockOn;
  int numLockOff;
};
constexpr HostKeypadRow kHostKeypadTable[] = {
    {SDL_SCANCODE_KP_0, VK_NUMPAD0 + 0, VK_INSERT}, {SDL_SCANCODE_KP_1, VK_NUMPAD0 + 1, VK_END},
    {SDL_SCANCODE_KP_2, VK_NUMPAD0 + 2, VK_DOWN},   {SDL_SCANCODE_KP_3, VK_NUMPAD0 + 3, VK_NEXT},
    {SDL_SCANCODE_KP_4, VK_NUMPAD0 + 4, VK_LEFT},   {SDL_SCANCODE_KP_5, VK_NUMPAD0 + 5, VK_CLEAR},
    {SDL_SCANCODE_KP_6, VK_NUMPAD0 + 6, VK_RIGHT},  {SDL_SCANCODE_KP_7, VK_NUMPAD0 + 7, VK_HOME},
    {SDL_SCANCODE_KP_8, VK_NUMPAD0 + 8, VK_UP},     {SDL_SCANCODE_KP_9, VK_NUMPAD0 + 9, VK_PRIOR},
    {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL, VK_DELETE},
};

// The characters the US layout's punctuation keys type: {key, plain, with Shift}.
struct HostTypedRow {
  int virtualKey;
  char plain;
  char shifted;
};
constexpr HostTypedRow kHostTypedTable[] = {
    {VK_SPACE, ' ', ' '},     {VK_OEM_1, ';', ':'},      {VK_OEM_PLUS, '=', '+'}, {VK_OEM_COMMA, ',', '<'},
    {VK_OEM_MINUS, '-', '_'}, {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},    {VK_OEM_3, '`', '~'},
    {VK_OEM_4, '[', '{'},     {VK_OEM_5, '\\', '|'},     {VK_OEM_6, ']', '}'},    {VK_OEM_7, '\'', '"'},
    {VK_MULTIPLY, '*', '*'},  {VK_ADD, '+', '+'},        {VK_SUBTRACT, '-', '-'}, {VK_DECIMAL, '.', '.'},
    {VK_DIVIDE, '/', '/'},
};
constexpr char kHostShiftedDigits[] = ")!@#$%^&*(";

}  // namespace

int HostKeys_TypedChar(int virtualKey, bool shift, bool capsLock) {
  if (virtualKey >= 'A' && virtualKey <= 'Z') return shift != capsLock ? virtualKey : virtualKey - 'A' + 'a';
  if (virtualKey >= '0' && virtualKey <= '9') return shift ? kHostShiftedDigits[virtualKey - '0'] : virtualKey;
  if (virtualKey >= VK_NUMPAD0 && virtualKey <= VK_NUMPAD0 + 9) return '0' + (virtualKey - VK_NUMPAD0);
  for (const HostTypedRow& row : kHostTypedTable) {
    if (row.virtualKey == virtualKey) return shift ? row.shifted : row.plain;
  }
  return 0;
}

HostKeyCode HostKeys_FromSDL(SDL_Scancode scancode, SDL_Keycode keycode, uint16_t modifiers) {
  if (keycode >= 'a' && keycode <= 'z') return {static_cast<int>(keycode - 'a' + 'A'), false};
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return {'A' + (scancode - SDL_SCANCODE_A), false};
  for (const HostKeypadRow& row : kHostKeypadTable) {
    if (row.scancode == scancode) return {(modifiers & KMOD_NUM) ? row.numLockOn : row.numLockOff, false};
  }
  for (const HostKeyRow& row : kHostKeyTable) {
    if (row.scancode == scancode) return {row.virtualKey, row.extended};
  }
  return {0, false};
}

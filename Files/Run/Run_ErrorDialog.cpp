// Run_ErrorDialog: error dialog and event names (see the header).
#include "Files/Run/Run_ErrorDialog.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Files/Object/Object.h"
#include "Platform/Process.h"
#include "Win32/VorlaneM.h"
#include "host/window/HostWindow.h"

namespace {

// Shows a modal error box with a row of buttons, and builds readable names for events and keys.
// ErrorDialog_Show repeats the box until an answer ends it, while Copy and Clear work on the
// caller's form in between. Event_GetName returns a fixed text or formats one into
// g_eventNameText, taking subtype names from the tables and key names from Event_GetKeyName, which
// formats into a buffer of its own.
constexpr const char* kErrorDialogCaption = "Code Error";
constexpr int32_t kEventNameBytes = 512;
constexpr int32_t kKeyNameBytes = 64;
constexpr useconds_t kDialogSettleMicros = 100000;
// Subtypes of the Other event from here on are looked up in kAsyncNames, lower ones in
// kOtherNames, whose highest entry is 58.
constexpr int32_t kAsyncSubtypeBase = 60;

enum : int32_t {
  kEvCreate = 0, kEvDestroy = 1, kEvAlarm = 2, kEvStep = 3, kEvCollision = 4, kEvKeyboard = 5, kEvMouse = 6,
  kEvOther = 7, kEvDraw = 8, kEvKeyPress = 9, kEvKeyRelease = 10, kEvPreCreate = 14,
};

// ErrorDialog_Show does not read this flag; callers ask for it through ErrorDialog_IsReady before
// they show the box.
bool g_errorDialogReady = false;
char g_eventNameText[kEventNameBytes];
char g_keyNameText[kKeyNameBytes];

struct SubtypeName {
  int32_t subtype;
  const char* name;
};

// The numbering has gaps, as at 12 to 15 and at 20; Names_Find answers those with its unknown
// text.
constexpr SubtypeName kMouseNames[] = {
    {0, "Left Button"}, {1, "Right Button"}, {2, "Middle Button"}, {3, "No Button"}, {4, "Left Pressed"},
    {5, "Right Pressed"}, {6, "Middle Pressed"}, {7, "Left Released"}, {8, "Right Released"},
    {9, "Middle Released"}, {10, "Mouse Enter"}, {11, "Mouse Leave"}, {16, "Joystick 1 Left"},
    {17, "Joystick 1 Right"}, {18, "Joystick 1 Up"}, {19, "Joystick 1 Down"}, {21, "Joystick 1 Button 1"},
    {22, "Joystick 1 Button 2"}, {23, "Joystick 1 Button 3"}, {24, "Joystick 1 Button 4"},
    {25, "Joystick 1 Button 5"}, {26, "Joystick 1 Button 6"}, {27, "Joystick 1 Button 7"},
    {28, "Joystick 1 Button 8"}, {31, "Joystick 2 Left"}, {32, "Joystick 2 Right"}, {33, "Joystick 2 Up"},
    {34, "Joystick 2 Down"}, {36, "Joystick 2 Button 1"}, {37, "Joystick 2 Button 2"},
    {38, "Joystick 2 Button 3"}, {39, "Joystick 2 Button 4"}, {40, "Joystick 2 Button 5"},
    {41, "Joystick 2 Button 6"}, {42, "Joystick 2 Button 7"}, {43, "Joystick 2 Button 8"},
    {50, "Glob Left Button"}, {51, "Glob Right Button"}, {52, "Glob Middle Button"}, {53, "Glob Left Pressed"},
    {54, "Glob Right Pressed"}, {55, "Glob Middle Pressed"}, {56, "Glob Left Released"},
    {57, "Glob Right Released"}, {58, "Glob Middle Released"}, {60, "Mouse Wheel Up"}, {61, "Mouse Wheel Down"},
};

constexpr SubtypeName kOtherNames[] = {
    {0, "Outside Room"}, {1, "Intersect Boundary"}, {2, "Game Start"}, {3, "Game End"}, {4, "Room Start"},
    {5, "Room End"}, {6, "No More Lives"}, {7, "Animation End"}, {8, "End Of Path"}, {9, "No More Health"},
    {10, "User Defined 0"}, {11, "User Defined 1"}, {12, "User Defined 2"}, {13, "User Defined 3"},
    {14, "User Defined 4"}, {15, "User Defined 5"}, {16, "User Defined 6"}, {17, "User Defined 7"},
    {18, "User Defined 8"}, {19, "User Defined 9"}, {20, "User Defined 10"}, {21, "User Defined 11"},
    {22, "User Defined 12"}, {23, "User Defined 13"}, {24, "User Defined 14"}, {25, "User Defined 15"},
    {30, "Close Button"}, {40, "Outside View 0"}, {41, "Outside View 1"}, {42, "Outside View 2"},
    {43, "Outside View 3"}, {44, "Outside View 4"}, {45, "Outside View 5"}, {46, "Outside View 6"},
    {47, "Outside View 7"}, {50, "Boundary View 0"}, {51, "Boundary View 1"}, {52, "Boundary View 2"},
    {53, "Boundary View 3"}, {54, "Boundary View 4"}, {55, "Boundary View 5"}, {56, "Boundary View 6"},
    {57, "Boundary View 7"}, {58, "Animation Update"},
};

constexpr SubtypeName kAsyncNames[] = {
    {60, "Image Loaded"}, {61, "Sound Loaded"}, {62, "HTTP"}, {63, "Dialog"}, {67, "Cloud"}, {68, "Networking"},
    {69, "Steam"}, {70, "Social"}, {71, "Push"}, {72, "Save-Load"}, {73, "Audio Recording"},
    {74, "Audio Playback"}, {75, "System Event"}, {80, "Audio Playback Ended"},
};

// Digits, letters, keypad digits and F1 to F12 are missing here because Event_GetKeyName handles
// them before it searches this table.
constexpr SubtypeName kKeyNames[] = {
    {0, "<no key>"}, {1, "<any key>"}, {8, "<Backspace>"}, {9, "<Tab>"}, {13, "<Enter>"}, {16, "<Shift>"},
    {17, "<Ctrl>"}, {18, "<Alt>"}, {27, "<Escape>"}, {32, "<Space>"}, {33, "<Page Up>"}, {34, "<Page Down>"},
    {35, "<End>"}, {36, "<Home>"}, {37, "<Left>"}, {38, "<Up>"}, {39, "<Right>"}, {40, "<Down>"},
    {45, "<Insert>"}, {46, "<Delete>"}, {106, "Keypad *"}, {107, "Keypad +"}, {109, "Keypad -"},
    {110, "Keypad ."}, {111, "Keypad /"},
};

// The array is taken by reference, so its length N comes with it and the loop covers exactly its
// rows. The answer is a string literal and, unlike a formatted name, stays valid.
template <size_t N>
const char* Names_Find(const SubtypeName (&table)[N], int32_t subtype) {
  for (const SubtypeName& row : table)
    if (row.subtype == subtype) return row.name;
  return "<unknown>";
}

// format must hold exactly one %s. snprintf stops at 511 characters and the ending zero, so a very
// long object name is cut.
const char* EventName_Format(const char* format, const char* text) {
  snprintf(g_eventNameText, sizeof g_eventNameText, format, text);
  return g_eventNameText;
}

// The key name is copied first: it may live in the key buffer, which the event name does not share.
const char* EventName_Key(const char* prefix, int32_t key) {
  // Key 65 with the keyboard prefix gives "Keyboard Event for A-key Key".
  snprintf(g_eventNameText, sizeof g_eventNameText, "%s%s Key", prefix, Event_GetKeyName(key));
  return g_eventNameText;
}

// Pauses 0.1 s and handles window messages, twice, so that messages arriving in either pause are
// dealt with before the modal box opens.
void ErrorDialog_Settle() {
  usleep(kDialogSettleMicros);
  ProcessMessages();
  usleep(kDialogSettleMicros);
  ProcessMessages();
}

}  // namespace

bool g_ErrorDialogBreakOnError = false;

void ErrorDialog_SetReady(bool ready) { g_errorDialogReady = ready; }
bool ErrorDialog_IsReady() { return g_errorDialogReady; }

int32_t ErrorDialog_Show(ErrorForm& form) {
  if (g_ErrorDialogBreakOnError) Process_BreakIntoDebugger();
  ErrorDialog_Settle();
  // choices runs parallel to labels because a button's index depends on allowIgnore: Copy is
  // button 2 when Ignore is shown and button 1 when it is not.
  enum Choice { kAbort, kIgnore, kCopy, kClear };
  const char* labels[4];
  Choice choices[4];
  int count = 0;
  labels[count] = "Abort";
  choices[count++] = kAbort;
  if (form.allowIgnore) {
    labels[count] = "Ignore";
    choices[count++] = kIgnore;
  }
  labels[count] = "Copy";
  choices[count++] = kCopy;
  labels[count] = "Clear";
  choices[count++] = kClear;
  // Only a return leaves this loop: after Copy or Clear the break ends just the switch, and the
  // box comes up again with the text worked out anew.
  for (;;) {
    // A cleared form shows a single space, as the emptied text box does.
    const char* text = form.text != nullptr ? form.text : " ";
    const int chosen = HostWindow_ChoiceBox(kErrorDialogCaption, text, labels, count);
    // A negative answer has to be caught before it is used as an index into choices.
    if (chosen < 0) return form.allowIgnore ? kErrorDialogIgnore : kErrorDialogAbort;
    switch (choices[chosen]) {
      case kAbort:
        return kErrorDialogAbort;
      case kIgnore:
        return kErrorDialogIgnore;
      case kCopy:
        if (form.text != nullptr) HostWindow_SetClipboardText(form.text);
        break;
      case kClear:
        // Drops the pointer without freeing the text. The change stays in the caller's form, and a
        // later Copy leaves the clipboard alone.
        form.text = nullptr;
        break;
    }
  }
}

const char* Event_GetName(int32_t eventType, int32_t eventSubtype) {
  switch (eventType) {
    case kEvCreate:
      return "Create Event";
    case kEvDestroy:
      return "Destroy Event";
    case kEvAlarm:
      snprintf(g_eventNameText, sizeof g_eventNameText, "Alarm Event for alarm %d", eventSubtype);
      return g_eventNameText;
    case kEvStep:
      snprintf(g_eventNameText, sizeof g_eventNameText, " Step Event%d", eventSubtype);
      return g_eventNameText;
    case kEvCollision:
      return EventName_Format("Collision Event with object %s", Object_GetName(eventSubtype));
    case kEvKeyboard:
      return EventName_Key("Keyboard Event for ", eventSubtype);
    case kEvMouse:
      return EventName_Format("Mouse Event for %s", Names_Find(kMouseNames, eventSubtype));
    case kEvOther:
      // Subtype 62 gives "Async Event: HTTP", and 25 gives "Other Event: User Defined 15".
      if (eventSubtype >= kAsyncSubtypeBase) return EventName_Format("Async Event: %s", Names_Find(kAsyncNames, eventSubtype));
      return EventName_Format("Other Event: %s", Names_Find(kOtherNames, eventSubtype));
    case kEvDraw:
      return "Draw Event";
    case kEvKeyPress:
      return EventName_Key("Key Press Event for ", eventSubtype);
    case kEvKeyRelease:
      return EventName_Key("Key Release Event for ", eventSubtype);
    case kEvPreCreate:
      return "PreCreate Event";
    default:
      return "<Unknown Event>";
  }
}

const char* Event_GetKeyName(int32_t key) {
  // Key codes of digits and capital letters equal their ASCII values, so key can be printed as a
  // character. Small letters do not work: 97, ASCII for a small a, is named Keypad-1 here, and 112
  // is F1.
  if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) {
    snprintf(g_keyNameText, sizeof g_keyNameText, "%c-key", static_cast<char>(key));
    return g_keyNameText;
  }
  if (key >= 96 && key <= 105) {
    snprintf(g_keyNameText, sizeof g_keyNameText, "Keypad-%d", key - 96);
    return g_keyNameText;
  }
  // 112 - 111 = 1 gives F1, and 123 gives F12.
  if (key >= 112 && key <= 123) {
    snprintf(g_keyNameText, sizeof g_keyNameText, "F%d", key - 111);
    return g_keyNameText;
  }
  return Names_Find(kKeyNames, key);
}

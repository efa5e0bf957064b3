// Function_Interaction: the interaction built-ins (see the header).
#include "Files/Function/Function_Interaction.h"

#include <unistd.h>

#include <cstdlib>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue_Text.h"
#include "Files/Debug/Debug_EventLog.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Record.h"
#include "Files/IO/IO_VirtualKey.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/HighScore.h"
#include "Files/Run/Run_Dialogs.h"
#include "Win32/VorlaneM.h"
#include "host/dialogs/HostDialogs.h"
#include "host/window/HostWindow.h"

namespace {

// Gives each body the common built-in signature. Self and other are unnamed, so a body cannot use
// them, and the unused marks keep bodies that ignore a parameter free of warnings.
#define INTERACTION_BUILTIN(name) \
  void name([[maybe_unused]] RValue& result, QnObjectBase*, QnObjectBase*, [[maybe_unused]] int argc, \
            [[maybe_unused]] RValue* args)

// Scripts can press and release codes 1 to 254; the limits also keep the index into scriptHeldKeys
// within the range that IO_ReleaseScriptKeys walks.
constexpr int32_t kScriptKeyFirst = 1;
constexpr int32_t kScriptKeyLast = 254;
// The direct check for any key starts here because the Windows codes 1 to 6 are mouse buttons,
// which must not count as keys.
constexpr int32_t kDirectAnyFirst = 8;
// 0 and 1 are questions about the whole keyboard in KeyTest, not keys of their own.
constexpr int32_t kKeyNoKey = 0;
constexpr int32_t kKeyAnyKey = 1;
// Buttons number these questions differently from keys: any is -1 here but 1 for keys.
constexpr int32_t kButtonAny = -1;
constexpr int32_t kButtonNone = 0;
// Includes the closing zero, so 259 bytes of name fit.
constexpr int32_t kFileNameBytes = 260;

struct InteractionState {
  // Indexed by key code: 1 while keyboard_key_press holds the key down, 0 once it is released.
  // IO_ReleaseScriptKeys uses it to find what is still held.
  uint8_t scriptHeldKeys[kIOKeyCount] = {};
  bool virtualKeyboardShown = true;
  bool imeDetached = false;
  // Set by the first hide and kept: the composition window can be placed from then on.
  bool imeContextSaved = false;
  bool mouseDoubleClickEnabled = true;
};
InteractionState g_interaction;

// These three readers turn a missing argument into 0, false or empty text, so the bodies below
// need no argc checks of their own.
int32_t Arg32(int argc, RValue* args, int n) { return argc > n ? QnGetInt32(args, n) : 0; }
bool ArgBool(int argc, RValue* args, int n) { return argc > n && QnGetBool(args, n); }
const char* ArgText(int argc, RValue* args, int n) { return argc > n ? QnGetString(args, n) : ""; }

void Interaction_SetReal(RValue& result, double d) { RValue_SetReal(&result, d); }

// The printed form of a value, as the dialogs show it.
std::string ValueText(int argc, RValue* args, int n) {
  if (argc <= n) return std::string();
  TextBuilderBlock text;
  text.AppendValue(&args[n]);
  return text.Text();
}

using KeyFlagFn = bool (*)(int32_t key);

// 0: no key has the flag; 1: any key has it; 2 to 255: that key; anything else 0.
bool KeyTest(int32_t key, KeyFlagFn flag) {
  if (key == kKeyNoKey || key == kKeyAnyKey) {
    bool any = false;
    // One scan answers both questions and stops at the first key with the flag; "no key" is simply
    // its opposite.
    for (int32_t k = 0; k < kIOKeyCount && !any; ++k) any = flag(k);
    return key == kKeyAnyKey ? any : !any;
  }
  return key > kKeyAnyKey && key < kIOKeyCount && flag(key);
}

using ButtonFlagFn = bool (*)(int32_t button, int32_t device);

// The mouse counterpart of KeyTest, writing 1 or 0 into the result. Buttons count from 1, and any
// number other than -1 and 0 goes to the flag function unchecked.
void ButtonTest(RValue& result, int32_t button, int32_t device, ButtonFlagFn flag) {
  bool answer = false;
  if (button == kButtonAny || button == kButtonNone) {
    bool any = false;
    for (int32_t b = 1; b <= kIOButtonCount && !any; ++b) any = flag(b, device);
    answer = button == kButtonAny ? any : !any;
  } else {
    answer = flag(button, device);
  }
  Interaction_SetReal(result, answer ? 1.0 : 0.0);
}

// Synthesised keys go through the system's input and come back like real ones: the system's key
// state, the lock keys and typed text follow them.
void PostKey(int32_t key, bool down) { HostWindow_SendKeyInput(Window_GetHandle(), key, down); }

// "desc|*.a;*.b|desc2|*.c" as description and pattern pairs.
std::vector<HostFileFilter> ParseFilter(const char* filter) {
  std::vector<HostFileFilter> out;
  std::vector<std::string> parts;
  std::string current;
  for (const char* p = filter; p != nullptr && *p != '\0'; ++p) {
    if (*p == '|') {
      // Empty parts are kept, so that descriptions and patterns stay in step.
      parts.push_back(current);
      current.clear();
    } else {
      current += *p;
    }
  }
  // The last part has no bar after it and is added here. Empty filter text adds nothing, so it
  // gives no filters at all.
  if (!current.empty() || !parts.empty()) parts.push_back(current);
  // Four parts as in "Text|*.txt|All|*.*" give two pairs; "Text|*.txt|All" gives one, as a
  // description without a pattern is dropped.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) out.push_back({parts[i], parts[i + 1]});
  return out;
}

// Both file dialogs: the default name is cut to the 260-byte name buffer, the current directory
// is kept across the dialog, and a chosen path is granted to scripts and cut to whole characters.
void FileDialog(RValue& result, bool save, int argc, RValue* args, bool extended) {
  char name[kFileNameBytes] = {};
  // The buffer starts zeroed and at most 259 bytes are copied, so the last byte stays zero;
  // strncpy alone does not close a name that is too long.
  strncpy(name, ArgText(argc, args, 1), sizeof name - 1);
  const char* folder = extended ? ArgText(argc, args, 2) : "";
  const char* title = extended ? ArgText(argc, args, 3) : "";
  char cwd[4096];
  // Saved because the dialog may move the working folder, which would change what relative paths
  // mean. If it cannot be read, nothing is restored.
  const bool haveCwd = getcwd(cwd, sizeof cwd) != nullptr;
  std::string chosen;
  const bool answered = HostDialog_File(save, title, folder, name, ParseFilter(ArgText(argc, args, 0)), &chosen);
  if (haveCwd && chdir(cwd) != 0) g_DebugConsole->Output("Unable to restore the working folder\n");
  // The user picked this very file, so the sandbox lets the file built-ins at it: an opened file
  // for reading, a saved one for writing. Only that file, never its folder.
  if (answered && !chosen.empty()) LoadSave_AllowListAdd(save ? kFileAllowWrite : kFileAllowRead, chosen.c_str(), false);
  // A cancelled dialog answers empty text, which is how scripts recognise it.
  RValue_SetStringCopy(&result, answered ? chosen.c_str() : "");
  // Input is cleared once the dialog is gone, so that keys or buttons from before or during it do
  // not act on the game.
  IO_Clear();
}

// ---- Dialogs ------------------------------------------------------------------------------------

// A modal dialog blocks the main thread: while the tool is connected, the keep-alive thread serves
// its link until the dialog has been answered (or left by an exception).
class DebuggerKeepAlive {
 public:
  // The connection is sampled once, here. The destructor goes by that stored answer, so it stops
  // the thread exactly when this constructor started it, even if the tool has disconnected since.
  // A null event starts the thread without a log line.
  explicit DebuggerKeepAlive(const char* event) : running_(Debug_IsConnected()) {
    if (!running_) return;
    if (event != nullptr && !g_GameHeader.debuggerOff) Debug_LogEvent(kDebugEventMessages, "%s", event);
    Debug_StartDebuggerThread();
  }
  ~DebuggerKeepAlive() {
    if (running_) Debug_StopDebuggerThread();
  }
  // A copy would stop the thread a second time, so copying is ruled out.
  DebuggerKeepAlive(const DebuggerKeepAlive&) = delete;
  DebuggerKeepAlive& operator=(const DebuggerKeepAlive&) = delete;

 private:
  bool running_;
};

// The inner block ends the keep-alive as soon as the dialog is answered, before input is cleared;
// the other blocking dialogs here do the same.
INTERACTION_BUILTIN(F_ShowMessage) {
  // Converted before the keep-alive begins, so that it covers the dialog alone.
  const std::string text = ValueText(argc, args, 0);
  {
    const DebuggerKeepAlive keepAlive("Show modal dialog");
    Dialog_ShowMessage(Dialog_GetCaption(), text.c_str());
  }
  IO_Clear();
}

INTERACTION_BUILTIN(F_ShowQuestion) {
  const std::string text = ValueText(argc, args, 0);
  int32_t answer = 0;
  {
    const DebuggerKeepAlive keepAlive("Show modal dialog");
    answer = Dialog_ShowQuestion(Dialog_GetCaption(), text.c_str());
  }
  Interaction_SetReal(result, answer);
  IO_Clear();
}

// Only places a request and answers its number, so no keep-alive is needed as for the blocking
// form.
INTERACTION_BUILTIN(F_ShowMessageAsync) {
  const std::string text = ValueText(argc, args, 0);
  Interaction_SetReal(result, Dialog_RequestMessage(Dialog_GetCaption(), text.c_str()));
  IO_Clear();
}

INTERACTION_BUILTIN(F_ShowQuestionAsync) {
  const std::string text = ValueText(argc, args, 0);
  Interaction_SetReal(result, Dialog_RequestQuestion(Dialog_GetCaption(), text.c_str()));
  IO_Clear();
}

// Reports the script's text as an error. The debug line is prepared first and queued by a local
// object's destructor, which runs on a normal return and while an exception unwinds alike.
INTERACTION_BUILTIN(F_ShowError) {
  const char* text = ArgText(argc, args, 0);
  (void)ArgBool(argc, args, 1);
  // The report may be thrown into the script: the line is made beforehand and queued however the
  // report ends.
  struct ShowErrorEvent {
    // Must stay declared before event: members are initialised in declaration order, and the
    // initialiser of event reads this flag.
    bool logged = !g_GameHeader.debuggerOff;
    DebugEvent event = logged ? Debug_PrepareEvent(kDebugEventMessages, "Show error") : DebugEvent{};
    ~ShowErrorEvent() {
      if (logged) Debug_QueueEvent(std::move(event));
    }
  } showErrorEvent;
  // The text goes through %s so that a percent sign in it is printed and not taken as a format.
  Error_Show("%s", text);
}

INTERACTION_BUILTIN(F_ShowInfo) {
  g_DebugConsole->Output("show_info(str) not supported\n");
  IO_Clear();
}

INTERACTION_BUILTIN(F_LoadInfo) {
  g_DebugConsole->Output("load_info(str) not supported\n");
  Interaction_SetReal(result, 0.0);
}

// Asks for a number in a blocking dialog, offering the second argument as the default.
INTERACTION_BUILTIN(F_GetInteger) {
  const std::string defaultText = ValueText(argc, args, 1);
  std::string answer;
  bool confirmed = false;
  {
    const DebuggerKeepAlive keepAlive(nullptr);
    confirmed = InputQuery(Dialog_GetCaption(), ArgText(argc, args, 0), defaultText.c_str(), &answer);
  }
  if (confirmed) {
    // Read with atof, so a fraction survives: "3.7" answers 3.7, and text that is no number
    // answers 0. When the dialog is cancelled the result stays as the caller prepared it.
    Interaction_SetReal(result, atof(answer.c_str()));
  }
  IO_Clear();
}

INTERACTION_BUILTIN(F_GetString) {
  const std::string defaultText = ValueText(argc, args, 1);
  std::string answer;
  bool confirmed = false;
  {
    const DebuggerKeepAlive keepAlive(nullptr);
    confirmed = InputQuery(Dialog_GetCaption(), ArgText(argc, args, 0), defaultText.c_str(), &answer);
  }
  // Cancelling and confirming an empty line look the same to the script: both give empty text.
  RValue_SetStringCopy(&result, confirmed ? answer.c_str() : "");
  IO_Clear();
}

// Serves get_integer_async and get_string_async alike; the request itself does not say which of
// the two was called.
INTERACTION_BUILTIN(F_GetInputAsync) {
  const std::string defaultText = ValueText(argc, args, 1);
  Interaction_SetReal(result, Dialog_RequestInput(Dialog_GetCaption(), ArgText(argc, args, 0), defaultText.c_str()));
}

INTERACTION_BUILTIN(F_GetLoginAsync) {
  // Copied before the second argument is fetched, so the name does not depend on the first pointer
  // staying valid.
  const std::string user = ArgText(argc, args, 0);
  Interaction_SetReal(result, Dialog_RequestLogin(user.c_str(), ArgText(argc, args, 1)));
}

// The plain forms take only filter and name; folder and title stay empty. The Ext forms below read
// those two from arguments 2 and 3.
INTERACTION_BUILTIN(F_GetOpenFilename) { FileDialog(result, false, argc, args, false); }
INTERACTION_BUILTIN(F_GetSaveFilename) { FileDialog(result, true, argc, args, false); }
INTERACTION_BUILTIN(F_GetOpenFilenameExt) { FileDialog(result, false, argc, args, true); }
INTERACTION_BUILTIN(F_GetSaveFilenameExt) { FileDialog(result, true, argc, args, true); }

// ---- High scores --------------------------------------------------------------------------------

// ---- System keyboard ------------------------------------------------------------------------------

INTERACTION_BUILTIN(F_KeyboardGetNumlock) { Interaction_SetReal(result, HostWindow_IsNumLockOn() ? 1.0 : 0.0); }

// The lock can only be toggled, so nothing is sent when it is already as wanted; otherwise one
// press and release flips it.
INTERACTION_BUILTIN(F_KeyboardSetNumlock) {
  if (ArgBool(argc, args, 0) == HostWindow_IsNumLockOn()) return;
  PostKey(VK_NUMLOCK, true);
  PostKey(VK_NUMLOCK, false);
}

INTERACTION_BUILTIN(F_KeyboardKeyPress) {
  const int32_t key = Arg32(argc, args, 0);
  // Outside 1 to 254 nothing is sent, and the index below stays within the range of keys that can
  // be released later.
  if (key < kScriptKeyFirst || key > kScriptKeyLast) return;
  PostKey(key, true);
  // Remembered so that IO_ReleaseScriptKeys can let the key go if the script does not.
  g_interaction.scriptHeldKeys[key] = 1;
}

INTERACTION_BUILTIN(F_KeyboardKeyRelease) {
  const int32_t key = Arg32(argc, args, 0);
  if (key < kScriptKeyFirst || key > kScriptKeyLast) return;
  // Sent whether or not a script pressed the key, so this can also release one the player is
  // holding.
  PostKey(key, false);
  g_interaction.scriptHeldKeys[key] = 0;
}

INTERACTION_BUILTIN(F_KeyboardSetMap) { IO_SetKeyMap(Arg32(argc, args, 0), Arg32(argc, args, 1)); }
INTERACTION_BUILTIN(F_KeyboardGetMap) { Interaction_SetReal(result, IO_MapKey(Arg32(argc, args, 0))); }
INTERACTION_BUILTIN(F_KeyboardUnsetMap) { IO_ResetKeyMap(); }

INTERACTION_BUILTIN(F_KeyboardCheck) { Interaction_SetReal(result, KeyTest(Arg32(argc, args, 0), IO_KeyDown) ? 1.0 : 0.0); }
INTERACTION_BUILTIN(F_KeyboardCheckPressed) {
  Interaction_SetReal(result, KeyTest(Arg32(argc, args, 0), IO_KeyPressed) ? 1.0 : 0.0);
}
INTERACTION_BUILTIN(F_KeyboardCheckReleased) {
  Interaction_SetReal(result, KeyTest(Arg32(argc, args, 0), IO_KeyReleased) ? 1.0 : 0.0);
}

// Asks the window host for the key's state at this moment instead of the flags that keyboard_check
// reads. Only "any key" is special here: 0 is passed on as an ordinary code and does not mean "no
// key".
INTERACTION_BUILTIN(F_KeyboardCheckDirect) {
  const int32_t key = Arg32(argc, args, 0);
  bool down = false;
  if (key == kKeyAnyKey) {
    for (int32_t k = kDirectAnyFirst; k <= kScriptKeyLast && !down; ++k) down = HostWindow_IsKeyDownNow(k);
  } else {
    down = HostWindow_IsKeyDownNow(key);
  }
  Interaction_SetReal(result, down ? 1.0 : 0.0);
}

// The plain mouse built-ins are the device forms fixed to device 0.
INTERACTION_BUILTIN(F_MouseCheckButton) { IO_MouseCheckButton(result, Arg32(argc, args, 0), 0); }
INTERACTION_BUILTIN(F_MouseCheckButtonPressed) { IO_MouseCheckButtonPressed(result, Arg32(argc, args, 0), 0); }
INTERACTION_BUILTIN(F_MouseCheckButtonReleased) { IO_MouseCheckButtonReleased(result, Arg32(argc, args, 0), 0); }
INTERACTION_BUILTIN(F_MouseWheelUp) { Interaction_SetReal(result, IO_WheelUp(0) ? 1.0 : 0.0); }
INTERACTION_BUILTIN(F_MouseWheelDown) { Interaction_SetReal(result, IO_WheelDown(0) ? 1.0 : 0.0); }

// The input method stands in for a virtual keyboard: hiding it stops composition, typed text
// keeps flowing either way.
INTERACTION_BUILTIN(F_KeyboardVirtualShow) {
  g_interaction.imeDetached = false;
  g_interaction.virtualKeyboardShown = true;
}

// Changes only the stored state. It also unlocks keyboard_virtual_set_position, which does nothing
// until a first hide.
INTERACTION_BUILTIN(F_KeyboardVirtualHide) {
  g_interaction.imeDetached = true;
  g_interaction.imeContextSaved = true;
  g_interaction.virtualKeyboardShown = false;
}

INTERACTION_BUILTIN(F_KeyboardVirtualStatus) { RValue_SetBool(&result, g_interaction.virtualKeyboardShown); }
INTERACTION_BUILTIN(F_KeyboardVirtualHeight) { Interaction_SetReal(result, 0.0); }

INTERACTION_BUILTIN(F_KeyboardVirtualSetPosition) {
  // A later show does not close this again, because the flag is lowered only by Interaction_Reset.
  if (!g_interaction.imeContextSaved) return;
  HostWindow_SetTextInputRect(Arg32(argc, args, 0), Arg32(argc, args, 1));
}

INTERACTION_BUILTIN(F_KeyboardClear) {
  // Waiting window messages are taken in first; otherwise a press already queued would arrive
  // after the clear and undo it.
  ProcessMessages();
  IO_ClearKey(Arg32(argc, args, 0));
}

INTERACTION_BUILTIN(F_MouseClear) {
  ProcessMessages();
  const int32_t button = Arg32(argc, args, 0);
  // -1 clears each button of device 0 in turn; another number is passed on as a single button.
  if (button == kButtonAny) {
    for (int32_t b = 1; b <= kIOButtonCount; ++b) IO_ClearMouseButton(b, 0);
  } else {
    IO_ClearMouseButton(button, 0);
  }
}

INTERACTION_BUILTIN(F_IoClear) {
  // Same order as in F_KeyboardClear, for the same reason.
  ProcessMessages();
  IO_Clear();
}

INTERACTION_BUILTIN(F_DeviceMouseDbclickEnable) { g_interaction.mouseDoubleClickEnabled = ArgBool(argc, args, 0); }
INTERACTION_BUILTIN(F_BrowserInputCapture) {}

// ---- Device mouse and debug recorder (registered with the platform family) -------------------------

INTERACTION_BUILTIN(F_DeviceMouseCheckButton) {
  // Scripts give the device first and then the button, while the shared function takes them the
  // other way round.
  IO_MouseCheckButton(result, Arg32(argc, args, 1), Arg32(argc, args, 0));
}
INTERACTION_BUILTIN(F_DeviceMouseCheckButtonPressed) {
  IO_MouseCheckButtonPressed(result, Arg32(argc, args, 1), Arg32(argc, args, 0));
}
INTERACTION_BUILTIN(F_DeviceMouseCheckButtonReleased) {
  IO_MouseCheckButtonReleased(result, Arg32(argc, args, 1), Arg32(argc, args, 0));
}
// Whole GUI units; a device outside the table leaves the result as the caller prepared it.
INTERACTION_BUILTIN(F_DeviceMouseXToGui) {
  const int32_t d = Arg32(argc, args, 0);
  if (d < 0 || d >= kIODeviceCount) return;
  // The conversion needs both window coordinates even for one axis. floor rounds towards minus
  // infinity, so -0.5 becomes -1 and not 0.
  Interaction_SetReal(result, std::floor(Input_WindowToGuiX(static_cast<float>(Input_GetDeviceMouseX(d)), static_cast<float>(Input_GetDeviceMouseY(d)))));
}
INTERACTION_BUILTIN(F_DeviceMouseYToGui) {
  const int32_t d = Arg32(argc, args, 0);
  if (d < 0 || d >= kIODeviceCount) return;
  Interaction_SetReal(result, std::floor(Input_WindowToGuiY(static_cast<float>(Input_GetDeviceMouseX(d)), static_cast<float>(Input_GetDeviceMouseY(d)))));
}

INTERACTION_BUILTIN(F_DebugInputRecord) { InputRecorder_StartRecording(Arg32(argc, args, 0)); }
INTERACTION_BUILTIN(F_DebugInputSave) { InputRecorder_SaveRecording(ArgText(argc, args, 0)); }
INTERACTION_BUILTIN(F_DebugInputPlayback) {
  // A damaged recording or one of another version is refused outright rather than played from
  // whatever bytes follow its header.
  if (InputRecorder_LoadPlayback(ArgText(argc, args, 0)) != PlaybackLoad::Refused) InputRecorder_StartPlayback();
}

// One built-in: script name, body and argument count. A null body is allowed and registers the
// name as not available.
struct InteractionRow {
  const char* name;
  BuiltinFunction function;
  int32_t argCount;
};

// Registered from top to bottom, so the order of the rows is the order in which the names enter
// the function table.
const InteractionRow kInteractionRows[] = {
    {"show_message", F_ShowMessage, 1},
    {"show_question", F_ShowQuestion, 1},
    {"show_message_async", F_ShowMessageAsync, 1},
    {"show_question_async", F_ShowQuestionAsync, 1},
    {"show_error", F_ShowError, 2},
    {"show_info", F_ShowInfo, 0},
    {"load_info", F_LoadInfo, 1},
    {"highscore_clear", F_HighscoreClear, 0},
    {"highscore_add", F_HighscoreAdd, 2},
    {"highscore_value", F_HighscoreValue, 1},
    {"highscore_name", F_HighscoreName, 1},
    {"draw_highscore", F_DrawHighscore, 4},
    {"get_integer", F_GetInteger, 2},
    {"get_integer_async", F_GetInputAsync, 2},
    {"get_string", F_GetString, 2},
    {"get_string_async", F_GetInputAsync, 2},
    {"get_login_async", F_GetLoginAsync, 2},
    {"get_open_filename", F_GetOpenFilename, 2},
    {"get_save_filename", F_GetSaveFilename, 2},
    {"get_open_filename_ext", F_GetOpenFilenameExt, 4},
    {"get_save_filename_ext", F_GetSaveFilenameExt, 4},
    {"keyboard_get_numlock", F_KeyboardGetNumlock, 0},
    {"keyboard_set_numlock", F_KeyboardSetNumlock, 1},
    {"keyboard_key_press", F_KeyboardKeyPress, 1},
    {"keyboard_key_release", F_KeyboardKeyRelease, 1},
    {"keyboard_set_map", F_KeyboardSetMap, 2},
    {"keyboard_get_map", F_KeyboardGetMap, 1},
    {"keyboard_unset_map", F_KeyboardUnsetMap, 0},
    {"keyboard_check", F_KeyboardCheck, 1},
    {"keyboard_check_pressed", F_KeyboardCheckPressed, 1},
    {"keyboard_check_released", F_KeyboardCheckReleased, 1},
    {"keyboard_check_direct", F_KeyboardCheckDirect, 1},
    {"mouse_check_button", F_MouseCheckButton, 1},
    {"mouse_check_button_pressed", F_MouseCheckButtonPressed, 1},
    {"mouse_check_button_released", F_MouseCheckButtonReleased, 1},
    {"mouse_wheel_up", F_MouseWheelUp, 0},
    {"mouse_wheel_down", F_MouseWheelDown, 0},
    {"keyboard_virtual_show", F_KeyboardVirtualShow, 4},
    {"keyboard_virtual_hide", F_KeyboardVirtualHide, 0},
    {"keyboard_virtual_status", F_KeyboardVirtualStatus, 0},
    {"keyboard_virtual_height", F_KeyboardVirtualHeight, 0},
    {"keyboard_virtual_set_position", F_KeyboardVirtualSetPosition, 2},
    {"keyboard_clear", F_KeyboardClear, 1},
    {"mouse_clear", F_MouseClear, 1},
    {"io_clear", F_IoClear, 0},
    {"device_mouse_dbclick_enable", F_DeviceMouseDbclickEnable, 0},
    {"browser_input_capture", F_BrowserInputCapture, 1},
};

// Interaction_RegisterFunctions does not add these rows; Interaction_PlatformBody hands out their
// bodies by name for the platform family to register.
const InteractionRow kInputPlatformRows[] = {
    {"device_mouse_check_button", F_DeviceMouseCheckButton, 2},
    {"device_mouse_check_button_pressed", F_DeviceMouseCheckButtonPressed, 2},
    {"device_mouse_check_button_released", F_DeviceMouseCheckButtonReleased, 2},
    {"device_mouse_x_to_gui", F_DeviceMouseXToGui, 1},
    {"device_mouse_y_to_gui", F_DeviceMouseYToGui, 1},
    {"debug_input_record", F_DebugInputRecord, 1},
    {"debug_input_save", F_DebugInputSave, 1},
    {"debug_input_playback", F_DebugInputPlayback, 1},
};

// Takes the count separately because an array passed as a pointer no longer knows its length.
void Interaction_AddRows(const InteractionRow* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (rows[i].function == nullptr) Function_AddNotAvailable(rows[i].name, rows[i].argCount);
    else Function_Add(rows[i].name, rows[i].function, rows[i].argCount, false);
  }
}

}  // namespace

void Interaction_RegisterFunctions() {
  Interaction_AddRows(kInteractionRows, sizeof kInteractionRows / sizeof kInteractionRows[0]);
  Gesture_RegisterBuiltins();
  // Lets the input code call IO_ReleaseScriptKeys through its hook table without depending on this
  // module.
  g_IOHooks.releaseScriptKeys = IO_ReleaseScriptKeys;
}

// Searches the platform rows by exact name; a name not found there is passed on to the virtual key
// bodies, whose answer is returned as it is.
BuiltinFunction Interaction_PlatformBody(const char* name) {
  for (const InteractionRow& row : kInputPlatformRows)
    if (std::strcmp(row.name, name) == 0) return row.function;
  return VirtualKey_Body(name);
}

// Follows the same rules as keyboard_check, including 0 for no key and 1 for any key.
bool IO_KeyboardCheck(int32_t key) { return KeyTest(key, IO_KeyDown); }

// Sends a release for each key a script still holds. Keys held only by the player are not marked
// and so are left alone, and a second call finds nothing to do.
void IO_ReleaseScriptKeys() {
  for (int32_t k = kScriptKeyFirst; k <= kScriptKeyLast; ++k) {
    if (!g_interaction.scriptHeldKeys[k]) continue;
    PostKey(k, false);
    g_interaction.scriptHeldKeys[k] = 0;
  }
}

// Forgets the held keys without sending their releases; call IO_ReleaseScriptKeys first if some
// may still be down, or the system goes on seeing them as pressed.
void Interaction_Reset() { g_interaction = InteractionState{}; }

// Shared by the plain and the device mouse built-ins; the three functions differ only in the flag
// they test.
void IO_MouseCheckButton(RValue& result, int32_t button, int32_t device) {
  ButtonTest(result, button, device, IO_ButtonDown);
}
void IO_MouseCheckButtonPressed(RValue& result, int32_t button, int32_t device) {
  ButtonTest(result, button, device, IO_ButtonPressed);
}
void IO_MouseCheckButtonReleased(RValue& result, int32_t button, int32_t device) {
  ButtonTest(result, button, device, IO_ButtonReleased);
}

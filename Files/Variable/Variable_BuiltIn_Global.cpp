// Variable_BuiltIn_Global: the global block of the built-in variable table (see
// Variable_BuiltIn_Table.h), the table's filling at start-up, the working directory and the write
// of compiled code by slot.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "Files/Sound/AudioBus_Struct.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_UTF8.h"
#include "Files/Code/Code_Utility.h"
#include "Files/Function/Function_Date.h"
#include "Files/Function/Quenta_Functions.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Object/Event.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/View_Mapping.h"
#include "Files/Run/GameFolders.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Script/Script_Table.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_Access.h"
#include "Files/Variable/Variable_BuiltIn_Table.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include "multiplayer/rollback_functions.h"
#include "wallpaper/wallpaper_functions.h"

using namespace builtin_vars;

namespace {

// Sets both how many numbered variables are registered (argument0 to argument15) and which indices
// SetArgument takes as they are, so the two stay in step when it changes.
constexpr int32_t kArgumentVariableCount = 16;
constexpr int32_t kDefaultFontPageSize = 1024;
constexpr int64_t kMicrosPerMilli = 1000;
constexpr int32_t kTmYearBase = 1900;
constexpr int32_t kWorkingDirectoryBannerWidth = 73;
constexpr const char* kDefaultHealthCaption = "Health: ";
// The bit pattern of a quiet NaN as an IEEE 754 double. GetNaN copies these bits, so scripts get
// this pattern on each read.
constexpr uint64_t kNaNBits = 0x7FF8000000000000ull;

// Shared by the script accessors below and by native code, which gets it by reference from
// Variable_LegacyScore. Variable_BuiltIn_ResetRunState puts it back to its defaults.
LegacyScoreState g_legacy;
std::string g_captionScore;
std::string g_captionLives;
std::string g_captionHealth = kDefaultHealthCaption;
bool g_hasCaptionScore = false;
bool g_hasCaptionLives = false;
bool g_hasCaptionHealth = true;
std::string g_workingDirectory;
// Tells "not set yet" from "set, but empty". While it is false GetWorkingDirectory asks the
// loader, and Variable_SetWorkingDirectory still accepts a path.
bool g_workingDirectorySet = false;
int32_t g_fontTexturePageSize = kDefaultFontPageSize;

int32_t g_cursorSprite = -1;

// Null reads as an empty string. Callers pass text that dies or is overwritten soon after, such as
// SetFolder's own parameter or the local buffer of GetKeyboardLastChar, so the value has to hold a
// copy and not the pointer.
bool SetString(RValue* out, const char* text) {
  RValue_InitStringCopy(out, text != nullptr ? text : "");
  return true;
}

// A folder as scripts see it: always ending in a separator.
bool SetFolder(RValue* out, std::string folder) {
  // Either separator counts as an ending, so "C:/save/" stays as it is while "C:\save" becomes
  // "C:\save\". The empty test must come first, because back() on an empty string is undefined. An
  // empty folder reads as a lone backslash.
  if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder.push_back('\\');
  return SetString(out, folder.c_str());
}

// ---- Arguments of the running script call ----

bool GetArgumentRelative(QnObjectBase*, int32_t, RValue* out) { return Real(out, ArgumentRelative ? 1.0 : 0.0); }

// Here the array index picks the argument: argument[2] is the third value passed. A read past the
// passed arguments shows an error and fails, whereas the numbered form in GetArgumentN answers
// undefined and succeeds.
bool GetArgument(QnObjectBase*, int32_t index, RValue* out) {
  if (index < 0 || index >= g_ScriptArgumentCount || g_ScriptArguments == nullptr) {
    Error_Show("illegal access of argument, argument is not provided to script");
    return false;
  }
  // Copies the argument, so the value handed to the script is separate from the slot in the
  // running call's list.
  RValue_CopyConstruct(out, &g_ScriptArguments[index]);
  return true;
}

// Writes only inside the running call's argument list: a slot past what was passed does not
// exist, so such a write is refused instead of landing past the list.
bool WriteArgument(int32_t argument, int32_t element, RValue* value) {
  // The null test covers the time when no script call is running. Returning false reaches the
  // caller of Variable_SetBuiltIn without an error text from here.
  if (argument < 0 || argument >= g_ScriptArgumentCount || g_ScriptArguments == nullptr) return false;
  Array_SetElement(&g_ScriptArguments[argument], value, nullptr, element);
  return true;
}

// An index outside 0 to 15 writes argument 0, while an index inside the range but past the passed
// count is refused by WriteArgument. With three arguments passed, argument[1] is written and
// argument[5] is refused.
bool SetArgument(QnObjectBase*, int32_t index, RValue* value) {
  const int32_t argument = index >= 0 && index < kArgumentVariableCount ? index : 0;
  return WriteArgument(argument, kWholeValueIndex, value);
}

// The accessor signature carries no variable id, so the argument number is built into the function
// as N, one instance for each of the sixteen names. The run-time index is then free to select an
// element: argument2[3] arrives as N = 2 with index 3.
template <int32_t N>
bool GetArgumentN(QnObjectBase* self, int32_t index, RValue* out) {
  // A missing argument is a normal case here: the read succeeds with undefined, so a script can
  // test an optional argument without raising an error.
  if (N >= g_ScriptArgumentCount || g_ScriptArguments == nullptr) {
    RValue_InitUndefined(out);
    return true;
  }
  return Array_GetElement(out, &g_ScriptArguments[N], self, index, false, false);
}

// The write side of the same scheme: N is the argument and index the element inside it.
// WriteArgument refuses it when fewer than N + 1 arguments were passed.
template <int32_t N>
bool SetArgumentN(QnObjectBase*, int32_t index, RValue* value) {
  return WriteArgument(N, index, value);
}

// Expands to one registration for each N. The comma fold runs left to right, so the names take
// consecutive slots in rising order. The built name is a temporary, which works because
// Variable_BuiltIn_Add duplicates the text.
template <int32_t... N>
void RegisterArgumentVariables(std::integer_sequence<int32_t, N...>) {
  (Variable_BuiltIn_Add(("argument" + std::to_string(N)).c_str(), GetArgumentN<N>, SetArgumentN<N>), ...);
}

bool GetArgumentCount(QnObjectBase*, int32_t, RValue* out) { return Real(out, g_ScriptArgumentCount); }

// ---- Constants and game information ----

bool GetDebugMode(QnObjectBase*, int32_t, RValue* out) { return Real(out, g_GameHeader.debuggerOff ? 0.0 : 1.0); }
// The payload is written straight into the 64-bit field, with every bit set, and the kind marks it
// as a pointer. GetPointerNull differs only in its payload of 0, so scripts can tell the two
// apart.
bool GetPointerInvalid(QnObjectBase*, int32_t, RValue* out) {
  out->v64 = -1;
  out->flags = 0;
  out->kind = VALUE_PTR;
  return true;
}
bool GetPointerNull(QnObjectBase*, int32_t, RValue* out) {
  out->v64 = 0;
  out->flags = 0;
  out->kind = VALUE_PTR;
  return true;
}
bool GetUndefined(QnObjectBase*, int32_t, RValue* out) {
  RValue_InitUndefined(out);
  return true;
}
// Copying the bytes turns the bit pattern into a double without reading an integer through a
// double pointer, which the language's aliasing rules forbid.
bool GetNaN(QnObjectBase*, int32_t, RValue* out) {
  double d;
  std::memcpy(&d, &kNaNBits, sizeof d);
  return Real(out, d);
}
bool GetInfinity(QnObjectBase*, int32_t, RValue* out) { return Real(out, std::numeric_limits<double>::infinity()); }

// ---- Room and transitions ----

bool GetRoom(QnObjectBase*, int32_t, RValue* out) {
  SetRef(out, kRefTypeRoom, Run_CurrentRoomIndex);
  return true;
}
// Does not store the index itself. The request goes to Command_RoomGoto, so code added here must
// not assume that Run_CurrentRoomIndex or CurrentRoom already names the new room.
bool SetRoom(QnObjectBase*, int32_t, RValue* value) {
  Command_RoomGoto(RValue_ToInt32(value));
  return true;
}
bool GetRoomFirst(QnObjectBase*, int32_t, RValue* out) {
  SetRef(out, kRefTypeRoom, RoomOrder_First());
  return true;
}
bool GetRoomLast(QnObjectBase*, int32_t, RValue* out) {
  SetRef(out, kRefTypeRoom, RoomOrder_Last());
  return true;
}
bool GetTransitionKind(QnObjectBase*, int32_t, RValue* out) { return Real(out, Run_TransitionKind); }
// Whatever is written, the kind ends at 0, so a script that reads the variable back gets 0. The
// console message is printed on each write, including a write of 0.
bool SetTransitionKind(QnObjectBase*, int32_t, RValue* value) {
  Run_TransitionKind = RoundEven(RealOf(value));
  g_DebugConsole->Output(
      "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn SV_TransitionKind() .\n");
  Run_TransitionKind = 0;
  return true;
}
bool GetTransitionSteps(QnObjectBase*, int32_t, RValue* out) { return Real(out, 0.0); }
// Accepts the write and drops it, so an assignment raises no error and the variable goes on
// reading 0.
bool SetTransitionSteps(QnObjectBase*, int32_t, RValue*) { return true; }

// ---- Legacy score display ----

bool GetScore(QnObjectBase*, int32_t, RValue* out) { return Real(out, g_legacy.score); }
bool SetScore(QnObjectBase*, int32_t, RValue* value) {
  g_legacy.score = RoundEven(RealOf(value));
  return true;
}
bool GetLives(QnObjectBase*, int32_t, RValue* out) { return Real(out, g_legacy.lives); }
// The event fires only on the step from above zero to zero or below: 3 to 0 fires, 0 to -1 does
// not, and neither does a write while lives are already spent. Because the value is rounded first,
// going from 1 to 0.5 stores 0 and fires too.
bool SetLives(QnObjectBase*, int32_t, RValue* value) {
  const int32_t before = g_legacy.lives;
  g_legacy.lives = RoundEven(RealOf(value));
  // Runs after the new value is stored, so the event code reads the new count. It may also write
  // lives again: setting them back to 3 there does not fire a second time, since the count before
  // that write is not positive.
  if (before > 0 && g_legacy.lives <= 0) PerformEventAll(kEventOther, kOtherNoMoreLives);
  return true;
}
bool GetHealth(QnObjectBase*, int32_t, RValue* out) { return Real(out, g_legacy.health); }
// Uses the same crossing test as SetLives, but health keeps its fraction: 100 to 0.4 fires
// nothing, and 0.4 to 0 does. NaN compares false both ways, so storing it fires nothing, and
// neither does the write that replaces it.
bool SetHealth(QnObjectBase*, int32_t, RValue* value) {
  const double before = g_legacy.health;
  g_legacy.health = RealOf(value);
  if (before > 0.0 && g_legacy.health <= 0.0) PerformEventAll(kEventOther, kOtherNoMoreHealth);
  return true;
}

// ---- Game identity and folders ----

bool GetGameId(QnObjectBase*, int32_t, RValue* out) { return Real(out, g_GameHeader.gameId); }
bool GetGameDisplayName(QnObjectBase*, int32_t, RValue* out) {
  // A header that has the field but holds an empty text counts as unnamed, so the default caption
  // answers instead of an empty string.
  const bool named = g_GameHeader.hasDisplayName && !g_GameHeader.displayName.empty();
  return SetString(out, named ? g_GameHeader.displayName.c_str() : kDefaultCaption);
}
bool GetGameProjectName(QnObjectBase*, int32_t, RValue* out) { return SetString(out, g_GameHeader.projectName.c_str()); }
bool GetGameSaveId(QnObjectBase*, int32_t, RValue* out) { return SetFolder(out, GetSavePrePend()); }
// Before the first Variable_SetWorkingDirectory of a run, the loader's own record of the game's
// folder answers.
bool GetWorkingDirectory(QnObjectBase*, int32_t, RValue* out) {
  return SetFolder(out, g_workingDirectorySet ? g_workingDirectory : LoadSave_WorkingDirectory());
}
// Undefined when there is no temporary folder. The text is passed on as TempFolder_Get gives it,
// without the separator that SetFolder would add; GetCacheDirectory treats the cache folder the
// same way.
bool GetTempDirectory(QnObjectBase*, int32_t, RValue* out) {
  const char* folder = TempFolder_Get();
  if (folder == nullptr) {
    RValue_InitUndefined(out);
    return true;
  }
  return SetString(out, folder);
}
bool GetCacheDirectory(QnObjectBase*, int32_t, RValue* out) {
  const char* folder = CacheFolder_Get();
  if (folder == nullptr) {
    RValue_InitUndefined(out);
    return true;
  }
  return SetString(out, folder);
}
// Path_GetDirectory hands back a buffer that this getter must free. The text is copied into a
// string first, since it is still needed after the free. A null result becomes an empty text,
// which SetFolder turns into a lone separator.
bool GetProgramDirectory(QnObjectBase*, int32_t, RValue* out) {
  char* folder = Path_GetDirectory(GetExecutablePath().c_str(), true);
  const std::string text = folder != nullptr ? folder : "";
  VL_FREE(folder);
  return SetFolder(out, text);
}

// ---- Instances and room properties ----

bool GetInstanceCount(QnObjectBase*, int32_t, RValue* out) {
  // With no current room the answer is -1, which a script can tell from an empty room's 0. The
  // room width and height getters follow the same rule.
  return Real(out, CurrentRoom != nullptr ? CurrentRoom->activeCount : -1);
}
// The index counts along the room's list of active instances, so an id's position can shift when
// that list changes. Without a room, or with an index outside the list, the answer is
// kNoOneInstance.
bool GetInstanceId(QnObjectBase*, int32_t index, RValue* out) {
  int32_t id = kNoOneInstance;
  if (CurrentRoom != nullptr && index >= 0 && index < CurrentRoom->activeCount) {
    CInstance* i = CurrentRoom->activeFirst;
    // Walks from the head on each read, so a script loop over n instances takes about n * n / 2
    // steps in total: 1000 instances need 499500. The null test stops the walk if the list ends
    // before the count says it should.
    for (int32_t n = 0; i != nullptr && n < index; ++n) i = i->next_active;
    if (i != nullptr) id = i->id;
  }
  SetRef(out, kRefTypeInstance, id);
  return true;
}
bool GetRoomWidth(QnObjectBase*, int32_t, RValue* out) { return Real(out, CurrentRoom != nullptr ? CurrentRoom->width : -1); }
// Without a room the write is dropped but still reported as done. Sizes are whole numbers with
// halves rounded to even, so 640.5 stores 640 and 641.5 stores 642.
bool SetRoomWidth(QnObjectBase*, int32_t, RValue* value) {
  if (CurrentRoom != nullptr) CurrentRoom->width = RoundEven(RealOf(value));
  return true;
}
bool GetRoomHeight(QnObjectBase*, int32_t, RValue* out) { return Real(out, CurrentRoom != nullptr ? CurrentRoom->height : -1); }
bool SetRoomHeight(QnObjectBase*, int32_t, RValue* value) {
  if (CurrentRoom != nullptr) CurrentRoom->height = RoundEven(RealOf(value));
  return true;
}
bool GetRoomCaption(QnObjectBase*, int32_t, RValue* out) {
  return SetString(out, CurrentRoom != nullptr && CurrentRoom->hasCaption ? CurrentRoom->caption.c_str() : "");
}
bool SetRoomCaption(QnObjectBase*, int32_t, RValue* value) {
  if (CurrentRoom == nullptr) return true;
  // A value that is not a string leaves the room without a caption.
  CurrentRoom->hasCaption = RValue_Kind(value) == VALUE_STRING;
  // The text is emptied together with the flag, so no earlier caption lingers behind hasCaption =
  // false.
  CurrentRoom->caption = CurrentRoom->hasCaption ? RValue_StringOrEmpty(value) : "";
  return true;
}
bool GetRoomSpeed(QnObjectBase*, int32_t, RValue* out) { return Real(out, GameSpeed_GetFPS()); }
// Rounding serves only the test; the rate is passed on with its fraction. So 0.5 rounds to 0 and
// is refused, while 0.6 rounds to 1 and sets 0.6 frames per second.
bool SetRoomSpeed(QnObjectBase*, int32_t, RValue* value) {
  const double fps = RealOf(value);
  if (RoundEven(fps) <= 0) {
    Error_Show("Trying to set the room speed to a value <= 0.");
    return false;
  }
  // An infinite rate would make every frame take no time at all (NaN was refused above, as 0).
  if (!std::isfinite(fps)) {
    // Positive infinity gets past the first test because RoundEven saturates it to the largest
    // 32-bit integer. Negative infinity saturates to the smallest one and was refused there.
    Error_Show("Trying to set the room speed to a value that is not a finite number.");
    return false;
  }
  GameSpeed_SetFPS(fps);
  return true;
}
bool GetRoomPersistent(QnObjectBase*, int32_t, RValue* out) {
  // Three answers: -1 without a room, otherwise 1 or 0. Code that reads this as a plain truth
  // value has to allow for the -1.
  return Real(out, CurrentRoom == nullptr ? -1.0 : CurrentRoom->persistent ? 1.0 : 0.0);
}
// The flag rule shared by the room, view and show_* setters: the value is rounded first and must
// then be above 0. So 0.5 is false (it rounds to 0), 0.6 is true, and negative numbers are false.
bool SetRoomPersistent(QnObjectBase*, int32_t, RValue* value) {
  if (CurrentRoom != nullptr) CurrentRoom->persistent = RoundEven(RealOf(value)) > 0;
  return true;
}

// ---- Views ----

CView* ViewOf(int32_t index) {
  if (CurrentRoom == nullptr) return nullptr;
  // An index outside the views means view 0, so view_xview[20] reads and writes the same field as
  // view_xview[0]. The pointer leads into the current room's own array, so use it at once and do
  // not keep it across a room change.
  return &CurrentRoom->views[index >= 0 && index < kRoomViewCount ? index : 0];
}

bool GetViewEnabled(QnObjectBase*, int32_t, RValue* out) {
  return Real(out, CurrentRoom == nullptr ? -1.0 : CurrentRoom->viewsEnabled ? 1.0 : 0.0);
}
bool SetViewEnabled(QnObjectBase*, int32_t, RValue* value) {
  if (CurrentRoom != nullptr) CurrentRoom->viewsEnabled = RoundEven(RealOf(value)) > 0;
  return true;
}
// The index comes from the state of the room draw, not from the room itself. The room is tested
// only to answer -1 when there is none.
bool GetViewCurrent(QnObjectBase*, int32_t, RValue* out) {
  return Real(out, CurrentRoom == nullptr ? -1.0 : static_cast<double>(g_RoomDraw.currentView));
}
bool GetViewVisible(QnObjectBase*, int32_t index, RValue* out) {
  const CView* v = ViewOf(index);
  return Real(out, v == nullptr ? -1.0 : v->visible ? 1.0 : 0.0);
}
bool SetViewVisible(QnObjectBase*, int32_t index, RValue* value) {
  if (CView* v = ViewOf(index)) v->visible = RoundEven(RealOf(value)) > 0;
  return true;
}
// Without a room this reads 0, unlike the other view variables here, which read -1.
bool GetViewCamera(QnObjectBase*, int32_t index, RValue* out) {
  const CView* v = ViewOf(index);
  return Real(out, v == nullptr ? 0.0 : v->camera);
}
bool SetViewCamera(QnObjectBase*, int32_t index, RValue* value) {
  if (CView* v = ViewOf(index)) v->camera = RoundEven(RealOf(value));
  return true;
}
// The view fields as arrays over the eight views: a float field is stored narrowed, an integer
// field rounded; every one reads -1 and writes nothing without a room.
template <float CView::*Field>
bool GetViewFloat(QnObjectBase*, int32_t index, RValue* out) {
  const CView* v = ViewOf(index);
  return Real(out, v == nullptr ? -1.0 : v->*Field);
}
// Narrowing to float means that a value may not read back exactly: writing 0.1 reads back as about
// 0.100000001. Scripts that compare a view position with the number they wrote can be caught by
// this.
template <float CView::*Field>
bool SetViewFloat(QnObjectBase*, int32_t index, RValue* value) {
  if (CView* v = ViewOf(index)) v->*Field = static_cast<float>(RealOf(value));
  return true;
}
// The member pointer is a template argument, so one body serves each integer field and
// registration picks the field. The int32_t in the parameter keeps float fields out: naming one
// here does not compile.
template <int32_t CView::*Field>
bool GetViewInt(QnObjectBase*, int32_t index, RValue* out) {
  const CView* v = ViewOf(index);
  return Real(out, v == nullptr ? -1.0 : v->*Field);
}
// Rounds halves to even before storing, so 2.5 stores 2 and 3.5 stores 4. A value beyond the
// 32-bit range is held at its nearest end, and NaN stores 0.
template <int32_t CView::*Field>
bool SetViewInt(QnObjectBase*, int32_t index, RValue* value) {
  if (CView* v = ViewOf(index)) v->*Field = RoundEven(RealOf(value));
  return true;
}
bool GetViewSurface(QnObjectBase*, int32_t index, RValue* out) {
  const CView* v = ViewOf(index);
  if (v == nullptr) return Real(out, -1.0);
  SetRef(out, kRefTypeSurface, v->surfaceId);
  return true;
}
// The id is taken from the value before the view is looked up, so the argument is read in the same
// way whether or not a room exists.
bool SetViewSurface(QnObjectBase*, int32_t index, RValue* value) {
  // Any surface id is taken; the draw checks it when it uses it.
  const int32_t id = QnGetRefChecked(value, 0, kRefTypeSurface, nullptr, true, false);
  if (CView* v = ViewOf(index)) v->surfaceId = id;
  return true;
}

// ---- Input ----

// Instances on UI layers live in GUI space, so their mouse is the window point through the
// window-to-GUI transform (not rounded); every other self sees the room point through the views.
bool MouseOnUiLayer(QnObjectBase* self) {
  // AsInstance gives null for a struct or a null self. These then count as being off the UI layers
  // and get the room position.
  const CInstance* inst = AsInstance(self);
  return inst != nullptr && (inst->instFlags & kInstanceSpace2) != 0;
}
bool GetMouseX(QnObjectBase* self, int32_t, RValue* out) {
  if (MouseOnUiLayer(self)) {
    // The transform takes the whole window point even though only x is wanted, so both coordinates
    // are read. GetMouseY does the same for y.
    return Real(out, Input_WindowToGuiX(static_cast<float>(Input_GetDeviceMouseX(0)),
                                        static_cast<float>(Input_GetDeviceMouseY(0))));
  }
  return Real(out, ViewsMouseGetX(0));
}
bool GetMouseY(QnObjectBase* self, int32_t, RValue* out) {
  if (MouseOnUiLayer(self)) {
    return Real(out, Input_WindowToGuiY(static_cast<float>(Input_GetDeviceMouseX(0)),
                                        static_cast<float>(Input_GetDeviceMouseY(0))));
  }
  return Real(out, ViewsMouseGetY(0));
}
bool GetMouseButton(QnObjectBase*, int32_t, RValue* out) { return Real(out, IO_GetMouseButton(0)); }
bool SetMouseButton(QnObjectBase*, int32_t, RValue* value) {
  IO_SetMouseButton(0, RoundEven(RealOf(value)));
  return true;
}
bool GetMouseLastButton(QnObjectBase*, int32_t, RValue* out) { return Real(out, IO_GetLastMouseButton(0)); }
bool SetMouseLastButton(QnObjectBase*, int32_t, RValue* value) {
  IO_SetLastMouseButton(0, RoundEven(RealOf(value)));
  return true;
}
bool GetKeyboardKey(QnObjectBase*, int32_t, RValue* out) { return Real(out, IO_GetKey()); }
bool SetKeyboardKey(QnObjectBase*, int32_t, RValue* value) {
  IO_SetKey(RoundEven(RealOf(value)));
  return true;
}
bool GetKeyboardLastKey(QnObjectBase*, int32_t, RValue* out) { return Real(out, IO_GetLastKey()); }
bool SetKeyboardLastKey(QnObjectBase*, int32_t, RValue* value) {
  IO_SetLastKey(RoundEven(RealOf(value)));
  return true;
}
bool GetKeyboardLastChar(QnObjectBase*, int32_t, RValue* out) {
  // The encoded character takes at most four bytes, so eight leave room for the end mark.
  // UTF8_EncodeChar's result is the position just after the character, where that mark goes. With
  // no character, a unit of 0 or less, the zeroed buffer reads as an empty string.
  char buffer[8] = {};
  const int32_t unit = IO_GetLastChar();
  if (unit > 0) buffer[UTF8_EncodeChar(buffer, static_cast<uint32_t>(unit))] = '\0';
  return SetString(out, buffer);
}
// Takes the first character of a string and ignores the rest. Other kinds leave the last character
// alone, whereas SetKeyboardString clears its text for them.
bool SetKeyboardLastChar(QnObjectBase*, int32_t, RValue* value) {
  if (RValue_Kind(value) == VALUE_STRING) {
    const char* text = RValue_StringOrEmpty(value);
    IO_SetLastChar(static_cast<int32_t>(UTF8_GetChar(&text)));
  }
  return true;
}
bool GetKeyboardString(QnObjectBase*, int32_t, RValue* out) {
  // One static buffer is overwritten by each read. This relies on SetString copying the text
  // before the next call, and on the main-thread rule of the built-in variables.
  static char utf8[kIOKeyStringUtf8Bytes];
  IO_GetKeyString(utf8, sizeof utf8);
  return SetString(out, utf8);
}
bool SetKeyboardString(QnObjectBase*, int32_t, RValue* value) {
  // A value that is not a string empties the typed text; the number 5 does not become "5".
  IO_SetKeyString(RValue_Kind(value) == VALUE_STRING ? RValue_StringOrEmpty(value) : "");
  return true;
}
bool GetCursorSprite(QnObjectBase*, int32_t, RValue* out) { return Real(out, g_cursorSprite); }
bool SetCursorSprite(QnObjectBase*, int32_t, RValue* value) {
  g_cursorSprite = RoundEven(RealOf(value));
  return true;
}

// ---- Score display flags and captions ----

bool GetShowScore(QnObjectBase*, int32_t, RValue* out) { return Real(out, g_legacy.showScore ? 1.0 : 0.0); }
bool SetShowScore(QnObjectBase*, int32_t, RValue* value) {
  g_legacy.showScore = RoundEven(RealOf(value)) > 0;
  // Set even when the script writes false: it records that the game made a choice, not which
  // choice it made.
  g_legacy.showScoreSetByGame = true;
  return true;
}
bool GetShowLives(QnObjectBase*, int32_t, RValue* out) { return Real(out, g_legacy.showLives ? 1.0 : 0.0); }
bool SetShowLives(QnObjectBase*, int32_t, RValue* value) {
  g_legacy.showLives = RoundEven(RealOf(value)) > 0;
  return true;
}
bool GetShowHealth(QnObjectBase*, int32_t, RValue* out) { return Real(out, g_legacy.showHealth ? 1.0 : 0.0); }
bool SetShowHealth(QnObjectBase*, int32_t, RValue* value) {
  g_legacy.showHealth = RoundEven(RealOf(value)) > 0;
  return true;
}

// A caption keeps the string it is given; other kinds leave it as it was.
bool SetCaption(std::string* caption, bool* has, RValue* value) {
  // Still answers true, so writing a number to a caption raises no error and simply changes
  // nothing.
  if (RValue_Kind(value) != VALUE_STRING) return true;
  *caption = RValue_StringOrEmpty(value);
  *has = true;
  return true;
}
bool GetCaptionScore(QnObjectBase*, int32_t, RValue* out) { return SetString(out, g_captionScore.c_str()); }
bool SetCaptionScore(QnObjectBase*, int32_t, RValue* value) { return SetCaption(&g_captionScore, &g_hasCaptionScore, value); }
bool GetCaptionLives(QnObjectBase*, int32_t, RValue* out) { return SetString(out, g_captionLives.c_str()); }
bool SetCaptionLives(QnObjectBase*, int32_t, RValue* value) { return SetCaption(&g_captionLives, &g_hasCaptionLives, value); }
bool GetCaptionHealth(QnObjectBase*, int32_t, RValue* out) { return SetString(out, g_captionHealth.c_str()); }
bool SetCaptionHealth(QnObjectBase*, int32_t, RValue* value) {
  return SetCaption(&g_captionHealth, &g_hasCaptionHealth, value);
}

// ---- Frame rate and time ----

bool GetFps(QnObjectBase*, int32_t, RValue* out) { return Real(out, g_FrameState.fps); }
// The rate the last frame's own work would allow, as a single-precision figure; 0 until a frame has
// been measured. A frame shorter than the clock's microsecond counts as one microsecond.
bool GetFpsReal(QnObjectBase*, int32_t, RValue* out) {
  const int64_t work = Run_FrameTiming.workTime;
  if (work < 0) return Real(out, 0.0);
  // The work time is in microseconds, so 2500 gives 1000000 / 2500 = 400 frames per second. The
  // lower bound of 1 keeps the division away from zero and caps the figure at 1000000.
  return Real(out, static_cast<double>(1000000.0f / static_cast<float>(std::max<int64_t>(work, 1))));
}
bool GetCurrentTime(QnObjectBase*, int32_t, RValue* out) {
  // An integer division, so part milliseconds are dropped before the conversion: 1234567
  // microseconds read as 1234.
  return Real(out, static_cast<double>(Timing_Time() / kMicrosPerMilli));
}

// One body for the seven current_* date variables; the number given at registration picks the
// part, and 6 falls to the default. The clock is read anew on each call, so a script that reads
// the hour and then the minute can straddle a change between them.
template <int Field>
bool GetDateField(QnObjectBase*, int32_t, RValue* out) {
  const struct tm now = Date_GetNowTm();
  switch (Field) {
    // struct tm counts years from 1900 and months from 0, so a stored 124 and 0 read as 2024 and
    // 1. The weekday is passed on unchanged and runs from 0 for Sunday to 6 for Saturday.
    case 0: return Real(out, now.tm_year + kTmYearBase);
    case 1: return Real(out, now.tm_mon + 1);
    case 2: return Real(out, now.tm_mday);
    case 3: return Real(out, now.tm_wday);
    case 4: return Real(out, now.tm_hour);
    case 5: return Real(out, now.tm_min);
    default: return Real(out, now.tm_sec);
  }
}

// ---- Event context ----

bool GetEventType(QnObjectBase*, int32_t, RValue* out) { return Real(out, CurrentEventType); }
bool GetEventNumber(QnObjectBase*, int32_t, RValue* out) { return Real(out, CurrentEventNumber); }
bool GetEventObject(QnObjectBase*, int32_t, RValue* out) {
  SetRef(out, kRefTypeObject, CurrentEventObject);
  return true;
}
// A constant 0, so scripts that name the variable still resolve it. It has no setter, so a write
// is refused.
bool GetEventAction(QnObjectBase*, int32_t, RValue* out) { return Real(out, 0.0); }

// ---- Errors, surfaces, fonts and audio ----

bool GetErrorOccurred(QnObjectBase*, int32_t, RValue* out) { return Real(out, g_ErrorOccurred ? 1.0 : 0.0); }
bool SetErrorOccurred(QnObjectBase*, int32_t, RValue* value) {
  // Reals and booleans carry a real payload; other kinds are read as a number instead of having
  // their bits taken for one.
  const uint32_t kind = RValue_Kind(value);
  // The threshold is 0.5 inclusive, so here 0.5 is true, while the flags that go through RoundEven
  // take 0.5 as false.
  const double d = kind == VALUE_REAL || kind == VALUE_BOOL ? value->val : RValue_ToReal(value);
  g_ErrorOccurred = d >= 0.5;
  return true;
}
bool GetErrorLast(QnObjectBase*, int32_t, RValue* out) {
  Error_GetLastText(out);
  return true;
}
bool SetErrorLast(QnObjectBase*, int32_t, RValue* value) {
  // Only a string replaces the stored text. Other kinds are accepted and dropped.
  if (RValue_Kind(value) == VALUE_STRING) Error_SetLastText(RValue_StringOrEmpty(value));
  return true;
}
// Before the first pass makes it (or while it is disabled) it names no surface.
bool GetApplicationSurface(QnObjectBase*, int32_t, RValue* out) {
  const int32_t id = g_ApplicationSurface.id;
  SetRef(out, kRefTypeSurface, id >= 0 ? id : kApplicationSurfaceFreed);
  return true;
}
// Reads as a 64-bit integer value, where score or room_width read as reals.
bool GetFontTexturePageSize(QnObjectBase*, int32_t, RValue* out) {
  RValue_InitInt64(out, g_fontTexturePageSize);
  return true;
}
bool SetFontTexturePageSize(QnObjectBase*, int32_t, RValue* value) {
  g_fontTexturePageSize = RValue_ToInt32(value);
  return true;
}
// The main audio bus struct; undefined while audio has not made it.
bool GetAudioBusMain(QnObjectBase*, int32_t, RValue* out) {
  if (AudioBusStruct* bus = AudioBus_GetMain())
    RValue_InitObject(out, bus);
  else
    RValue_InitUndefined(out);
  return true;
}

// The three names without a number here, argument_relative, argument and argument_count, sit
// around the sixteen numbered ones. A null setter makes Variable_BuiltIn_Add mark the slot
// read-only, and Variable_SetBuiltIn then refuses writes to it.
void RegisterArgumentsAndConstants() {
  Variable_BuiltIn_Add("argument_relative", GetArgumentRelative, nullptr);
  Variable_BuiltIn_Add("argument", GetArgument, SetArgument);
  RegisterArgumentVariables(std::make_integer_sequence<int32_t, kArgumentVariableCount>{});
  Variable_BuiltIn_Add("argument_count", GetArgumentCount, nullptr);
  Variable_BuiltIn_Add("debug_mode", GetDebugMode, nullptr);
  Variable_BuiltIn_Add("pointer_invalid", GetPointerInvalid, nullptr);
  Variable_BuiltIn_Add("pointer_null", GetPointerNull, nullptr);
  Variable_BuiltIn_Add("undefined", GetUndefined, nullptr);
  Variable_BuiltIn_Add("NaN", GetNaN, nullptr);
  Variable_BuiltIn_Add("infinity", GetInfinity, nullptr);
}

// Each registration takes the next free slot, so inserting a line shifts the id of the variables
// after it. Code that needs an id should ask Variable_BuiltIn_Find by name and not write the
// number down.
void RegisterRoomAndGame() {
  Variable_BuiltIn_Add("room", GetRoom, SetRoom);
  Variable_BuiltIn_Add("room_first", GetRoomFirst, nullptr);
  Variable_BuiltIn_Add("room_last", GetRoomLast, nullptr);
  Variable_BuiltIn_Add("transition_kind", GetTransitionKind, SetTransitionKind);
  Variable_BuiltIn_Add("transition_steps", GetTransitionSteps, SetTransitionSteps);
  Variable_BuiltIn_Add("score", GetScore, SetScore);
  Variable_BuiltIn_Add("lives", GetLives, SetLives);
  Variable_BuiltIn_Add("health", GetHealth, SetHealth);
  Variable_BuiltIn_Add("game_id", GetGameId, nullptr);
  Variable_BuiltIn_Add("game_display_name", GetGameDisplayName, nullptr);
  Variable_BuiltIn_Add("game_project_name", GetGameProjectName, nullptr);
  Variable_BuiltIn_Add("game_save_id", GetGameSaveId, nullptr);
  Variable_BuiltIn_Add("working_directory", GetWorkingDirectory, nullptr);
  Variable_BuiltIn_Add("temp_directory", GetTempDirectory, nullptr);
  Variable_BuiltIn_Add("cache_directory", GetCacheDirectory, nullptr);
  Variable_BuiltIn_Add("program_directory", GetProgramDirectory, nullptr);
  Variable_BuiltIn_Add("instance_count", GetInstanceCount, nullptr);
  Variable_BuiltIn_Add("instance_id", GetInstanceId, nullptr);
  Variable_BuiltIn_Add("room_width", GetRoomWidth, SetRoomWidth);
  Variable_BuiltIn_Add("room_height", GetRoomHeight, SetRoomHeight);
  Variable_BuiltIn_Add("room_caption", GetRoomCaption, SetRoomCaption);
  Variable_BuiltIn_Add("room_speed", GetRoomSpeed, SetRoomSpeed);
  Variable_BuiltIn_Add("room_persistent", GetRoomPersistent, SetRoomPersistent);
}

// The view fields name their member twice, once for the getter and once for the setter. Keep the
// two the same: a mismatch between fields of one type compiles and makes a write land in another
// field than the read shows.
void RegisterViewsAndInput() {
  Variable_BuiltIn_Add("view_enabled", GetViewEnabled, SetViewEnabled);
  Variable_BuiltIn_Add("view_current", GetViewCurrent, nullptr);
  Variable_BuiltIn_Add("view_visible", GetViewVisible, SetViewVisible);
  Variable_BuiltIn_Add("view_xview", GetViewFloat<&CView::xview>, SetViewFloat<&CView::xview>);
  Variable_BuiltIn_Add("view_yview", GetViewFloat<&CView::yview>, SetViewFloat<&CView::yview>);
  Variable_BuiltIn_Add("view_wview", GetViewFloat<&CView::wview>, SetViewFloat<&CView::wview>);
  Variable_BuiltIn_Add("view_hview", GetViewFloat<&CView::hview>, SetViewFloat<&CView::hview>);
  Variable_BuiltIn_Add("view_xport", GetViewInt<&CView::xport>, SetViewInt<&CView::xport>);
  Variable_BuiltIn_Add("view_yport", GetViewInt<&CView::yport>, SetViewInt<&CView::yport>);
  Variable_BuiltIn_Add("view_wport", GetViewInt<&CView::wport>, SetViewInt<&CView::wport>);
  Variable_BuiltIn_Add("view_hport", GetViewInt<&CView::hport>, SetViewInt<&CView::hport>);
  Variable_BuiltIn_Add("view_angle", GetViewFloat<&CView::angle>, SetViewFloat<&CView::angle>);
  Variable_BuiltIn_Add("view_hborder", GetViewInt<&CView::hborder>, SetViewInt<&CView::hborder>);
  Variable_BuiltIn_Add("view_vborder", GetViewInt<&CView::vborder>, SetViewInt<&CView::vborder>);
  Variable_BuiltIn_Add("view_hspeed", GetViewInt<&CView::hspeed>, SetViewInt<&CView::hspeed>);
  Variable_BuiltIn_Add("view_vspeed", GetViewInt<&CView::vspeed>, SetViewInt<&CView::vspeed>);
  Variable_BuiltIn_Add("view_object", GetViewInt<&CView::object>, SetViewInt<&CView::object>);
  Variable_BuiltIn_Add("view_surface_id", GetViewSurface, SetViewSurface);
  Variable_BuiltIn_Add("view_camera", GetViewCamera, SetViewCamera);
  Variable_BuiltIn_Add("mouse_x", GetMouseX, nullptr);
  Variable_BuiltIn_Add("mouse_y", GetMouseY, nullptr);
  Variable_BuiltIn_Add("mouse_button", GetMouseButton, SetMouseButton);
  Variable_BuiltIn_Add("mouse_lastbutton", GetMouseLastButton, SetMouseLastButton);
  Variable_BuiltIn_Add("keyboard_key", GetKeyboardKey, SetKeyboardKey);
  Variable_BuiltIn_Add("keyboard_lastkey", GetKeyboardLastKey, SetKeyboardLastKey);
  Variable_BuiltIn_Add("keyboard_lastchar", GetKeyboardLastChar, SetKeyboardLastChar);
  Variable_BuiltIn_Add("keyboard_string", GetKeyboardString, SetKeyboardString);
  Variable_BuiltIn_Add("cursor_sprite", GetCursorSprite, SetCursorSprite);
}

// The date variables are tied to GetDateField by bare numbers, so the numbers here and the cases
// of its switch must change together.
void RegisterDisplayTimeAndErrors() {
  Variable_BuiltIn_Add("show_score", GetShowScore, SetShowScore);
  Variable_BuiltIn_Add("show_lives", GetShowLives, SetShowLives);
  Variable_BuiltIn_Add("show_health", GetShowHealth, SetShowHealth);
  Variable_BuiltIn_Add("caption_score", GetCaptionScore, SetCaptionScore);
  Variable_BuiltIn_Add("caption_lives", GetCaptionLives, SetCaptionLives);
  Variable_BuiltIn_Add("caption_health", GetCaptionHealth, SetCaptionHealth);
  Variable_BuiltIn_Add("fps", GetFps, nullptr);
  Variable_BuiltIn_Add("fps_real", GetFpsReal, nullptr);
  Variable_BuiltIn_Add("current_time", GetCurrentTime, nullptr);
  Variable_BuiltIn_Add("current_year", GetDateField<0>, nullptr);
  Variable_BuiltIn_Add("current_month", GetDateField<1>, nullptr);
  Variable_BuiltIn_Add("current_day", GetDateField<2>, nullptr);
  Variable_BuiltIn_Add("current_weekday", GetDateField<3>, nullptr);
  Variable_BuiltIn_Add("current_hour", GetDateField<4>, nullptr);
  Variable_BuiltIn_Add("current_minute", GetDateField<5>, nullptr);
  Variable_BuiltIn_Add("current_second", GetDateField<6>, nullptr);
  Variable_BuiltIn_Add("event_type", GetEventType, nullptr);
  Variable_BuiltIn_Add("event_number", GetEventNumber, nullptr);
  Variable_BuiltIn_Add("event_object", GetEventObject, nullptr);
  Variable_BuiltIn_Add("event_action", GetEventAction, nullptr);
  Variable_BuiltIn_Add("error_occurred", GetErrorOccurred, SetErrorOccurred);
  Variable_BuiltIn_Add("error_last", GetErrorLast, SetErrorLast);
  Variable_BuiltIn_Add("application_surface", GetApplicationSurface, nullptr);
  Variable_BuiltIn_Add("font_texture_page_size", GetFontTexturePageSize, SetFontTexturePageSize);
  Variable_BuiltIn_Add("audio_bus_main", GetAudioBusMain, nullptr);
}

}  // namespace

// Hands out the state itself. A caller that lowers lives or health through this reference bypasses
// SetLives and SetHealth, so no event fires for that change.
LegacyScoreState& Variable_LegacyScore() { return g_legacy; }
int32_t Variable_FontTexturePageSize() { return g_fontTexturePageSize; }

// Values other than score and lives read the health caption. The pointer leads into the stored
// string and holds only until that caption is next changed or reset.
const char* Variable_LegacyCaption(LegacyCaption which) {
  switch (which) {
    case kLegacyCaptionScore: return g_captionScore.c_str();
    case kLegacyCaptionLives: return g_captionLives.c_str();
    default: return g_captionHealth.c_str();
  }
}

// The native way to set a caption. Null stores an empty text, whereas a script write of a
// non-string leaves the caption as it was.
void Variable_SetLegacyCaption(LegacyCaption which, const char* text) {
  const char* value = text != nullptr ? text : "";
  switch (which) {
    case kLegacyCaptionScore: g_captionScore = value; g_hasCaptionScore = true; return;
    case kLegacyCaptionLives: g_captionLives = value; g_hasCaptionLives = true; return;
    default: g_captionHealth = value; g_hasCaptionHealth = true; return;
  }
}

// A reference to the same variable that scripts reach as cursor_sprite, so a native write shows up
// in the next script read and the other way round. The value is -1 at start and after a reset.
int32_t& Variable_CursorSprite() { return g_cursorSprite; }

// The count must be taken before the first global is added, since it marks where instance
// variables end. If 100 instance variables came first, the mark is 100, argument_relative gets
// slot 100, argument 101, argument0 to argument15 get 102 to 117, and argument_count 118. The four
// routines of this block fill 101 of the 500 slots.
void Variable_BuiltIn_RegisterGlobals() {
  g_FirstGlobalBuiltInIndex = Variable_BuiltIn_Count();
  RegisterArgumentsAndConstants();
  RegisterRoomAndGame();
  RegisterViewsAndInput();
  RegisterDisplayTimeAndErrors();
  Platform_RegisterVariables();
  Rollback_RegisterVariables();
  Wallpaper_RegisterVariables();
}

// The table is emptied first so that a second start fills it from slot 0; without that, each name
// would be added again behind the old ones until the table was full. Instance variables must come
// before the globals, because the recorded first global index is the only border between them.
void Variable_BuiltIn_Init() {
  Variable_BuiltIn_Free();
  Variable_BuiltIn_RegisterInstance();
  Variable_BuiltIn_RegisterGlobals();
}

// The write counterpart of Variable_GetBuiltIn: the slot index selects the setter, and the
// setter's own answer is returned. A bad index gives a null entry and ends in the same error as a
// read-only variable, with the placeholder name in the text.
bool Variable_SetBuiltIn(QnObjectBase* self, int32_t index, int32_t arrayIndex, RValue* value) {
  const BuiltinVariableEntry* entry = Variable_BuiltIn_GetEntry(index);
  if (entry == nullptr || !entry->canSet || entry->setter == nullptr) {
    Error_Show("unable to set built in variable %s\n", Variable_BuiltIn_GetName(index));
    return false;
  }
  return entry->setter(self, arrayIndex, value);
}

void Variable_SetWorkingDirectory(const char* gameFilePath) {
  // The first path of a run wins and later calls do nothing until Variable_BuiltIn_ResetRunState
  // clears the flag. A null path returns before the flag is set, so it does not use up that one
  // chance.
  if (g_workingDirectorySet || gameFilePath == nullptr) return;
  g_workingDirectorySet = true;
  const std::string path = gameFilePath;
  // Forward slashes are looked for first, and backslashes only if there are none. A bare file name
  // has neither: the directory is then stored empty, still counts as set, and no banner is
  // printed.
  size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) cut = path.find_last_of('\\');
  if (cut == std::string::npos) {
    g_workingDirectory.clear();
    return;
  }
  // The separator is kept: "C:/games/demo/data.bin" has its last slash at position 13, so the
  // first 14 characters, "C:/games/demo/", are stored.
  g_workingDirectory = path.substr(0, cut + 1);
  const std::string banner(kWorkingDirectoryBannerWidth, '#');
  g_DebugConsole->Output("%s\n", banner.c_str());
  g_DebugConsole->Output("####!!!!$$$$$$ pwd - %s\n", g_workingDirectory.c_str());
  g_DebugConsole->Output("%s\n", banner.c_str());
}

// The stored text as it is: empty before the first set, with no fallback to the loader's record
// and no separator added, unlike what scripts read. The pointer holds until the directory is set
// or reset.
const char* Variable_WorkingDirectory() { return g_workingDirectory.c_str(); }

// Puts this block's run state back to the values its variables start with, so a new variable above
// needs a line here too, or its value leaks into the next run. The registered slots are left
// alone; Variable_BuiltIn_Free clears those.
void Variable_BuiltIn_ResetRunState() {
  g_workingDirectory.clear();
  g_workingDirectorySet = false;
  g_legacy = LegacyScoreState{};
  g_captionScore.clear();
  g_captionLives.clear();
  g_captionHealth = kDefaultHealthCaption;
  g_hasCaptionScore = g_hasCaptionLives = false;
  g_hasCaptionHealth = true;
  g_fontTexturePageSize = kDefaultFontPageSize;
  g_cursorSprite = -1;
}

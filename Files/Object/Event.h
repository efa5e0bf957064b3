// Event: the record of one event of an object (its code object and the object that defined it),
// the binding of an event to its code from the game file's action list, the numbering of event
// types and subtypes, and event dispatch: performing one object's event on one instance with the
// current-event state that running code reads, and the nesting limit.
//
// Owns: the current-event state (type, subtype and owning object of the running event, the
// nesting depth) and the flag behind `argument_relative` while an event runs.
// Does not: own code objects (they belong to the global list of code objects), decide which
// instances receive which events (EventPass), keep the per-event object lists (EventObjectList),
// or read anything it was not handed: the object reader's checker has vouched for every action
// list the binder follows.
// Threads: main thread only; every global here is unguarded.
//
// Invariant: every way out of a performance (normal return or a script exception unwinding it)
// puts the current-event state and the nesting depth back as they were when it began.
#pragma once

#include <cstdint>

class CCode;
class CInstance;
class QnObjectBase;

struct CEvent {
  CCode* code = nullptr;  // not owned; null when the event has no code
  int32_t owner = -1;     // the object that defined the event, also where a descendant inherits it
};

// ---- Event types -----------------------------------------------------------------------------------

constexpr int32_t kEventCreate = 0;
constexpr int32_t kEventDestroy = 1;
constexpr int32_t kEventAlarm = 2;
constexpr int32_t kEventStep = 3;
constexpr int32_t kEventCollision = 4;
constexpr int32_t kEventKeyboard = 5;
constexpr int32_t kEventMouse = 6;
constexpr int32_t kEventOther = 7;
constexpr int32_t kEventDraw = 8;
constexpr int32_t kEventKeyPress = 9;
constexpr int32_t kEventKeyRelease = 10;
constexpr int32_t kEventUnused = 11;  // no pass performs it; scripts may
constexpr int32_t kEventCleanUp = 12;
constexpr int32_t kEventGesture = 13;
constexpr int32_t kEventPreCreate = 14;
constexpr int32_t kEventTypeCount = 15;
// What `event_type` reads while a timeline moment runs.
constexpr int32_t kEventTypeTimeline = 100000;

// Step subtypes.
constexpr int32_t kStepNormal = 0;
constexpr int32_t kStepBegin = 1;
constexpr int32_t kStepEnd = 2;

constexpr int32_t kAlarmCount = 12;

// Keyboard, Key Press and Key Release subtypes besides the virtual key codes 8 to 255.
constexpr int32_t kKeyNone = 0;
constexpr int32_t kKeyAny = 1;

// Mouse subtypes.
constexpr int32_t kMouseLeftHeld = 0;
constexpr int32_t kMouseRightHeld = 1;
constexpr int32_t kMouseMiddleHeld = 2;
constexpr int32_t kMouseNoButton = 3;
constexpr int32_t kMouseLeftPressed = 4;
constexpr int32_t kMouseRightPressed = 5;
constexpr int32_t kMouseMiddlePressed = 6;
constexpr int32_t kMouseLeftReleased = 7;
constexpr int32_t kMouseRightReleased = 8;
constexpr int32_t kMouseMiddleReleased = 9;
constexpr int32_t kMouseEnter = 10;
constexpr int32_t kMouseLeave = 11;
constexpr int32_t kMouseJoystick1Left = 16;   // 16 to 19 left, right, up, down; 21 to 28 buttons
constexpr int32_t kMouseJoystick2Left = 31;   // 31 to 34 left, right, up, down; 36 to 43 buttons
constexpr int32_t kMouseGlobalLeftHeld = 50;  // 50 to 52 held, 53 to 55 pressed, 56 to 58 released
constexpr int32_t kMouseGlobalLeftPressed = 53;
constexpr int32_t kMouseGlobalLeftReleased = 56;
constexpr int32_t kMouseWheelUp = 60;
constexpr int32_t kMouseWheelDown = 61;

// Other subtypes.
constexpr int32_t kOtherOutsideRoom = 0;
constexpr int32_t kOtherIntersectBoundary = 1;
constexpr int32_t kOtherGameStart = 2;
constexpr int32_t kOtherGameEnd = 3;
constexpr int32_t kOtherRoomStart = 4;
constexpr int32_t kOtherRoomEnd = 5;
constexpr int32_t kOtherNoMoreLives = 6;
constexpr int32_t kOtherAnimationEnd = 7;
constexpr int32_t kOtherEndOfPath = 8;
constexpr int32_t kOtherNoMoreHealth = 9;
constexpr int32_t kOtherUser0 = 10;  // user events 0 to 15 are 10 to 25
constexpr int32_t kOtherUserCount = 16;
constexpr int32_t kOtherCloseButton = 30;
constexpr int32_t kOtherOutsideView0 = 40;    // 40 to 47
constexpr int32_t kOtherBoundaryView0 = 50;   // 50 to 57
constexpr int32_t kOtherAnimationUpdate = 58;
constexpr int32_t kOtherAnimationEvent = 59;
constexpr int32_t kOtherImageLoaded = 60;
constexpr int32_t kOtherSoundLoaded = 61;
constexpr int32_t kOtherHttp = 62;
constexpr int32_t kOtherDialog = 63;
constexpr int32_t kOtherCloud = 67;
constexpr int32_t kOtherNetworking = 68;
constexpr int32_t kOtherSteam = 69;
constexpr int32_t kOtherSocial = 70;
constexpr int32_t kOtherPushNotification = 71;
constexpr int32_t kOtherSaveLoad = 72;
constexpr int32_t kOtherAudioRecording = 73;
constexpr int32_t kOtherAudioPlayback = 74;
constexpr int32_t kOtherSystemEvent = 75;
constexpr int32_t kOtherBroadcastMessage = 76;
constexpr int32_t kOtherRollbackStarted = 77;
constexpr int32_t kOtherRollbackEvent = 78;
constexpr int32_t kOtherWallpaperConfig = 79;
constexpr int32_t kOtherAudioPlaybackEnded = 80;
constexpr int32_t kOtherWallpaperSubscription = 81;
constexpr int32_t kViewCount = 8;

// Draw subtypes.
constexpr int32_t kDrawNormal = 0;
constexpr int32_t kDrawGui = 64;
constexpr int32_t kDrawResize = 65;
constexpr int32_t kDrawBegin = 72;
constexpr int32_t kDrawEnd = 73;
constexpr int32_t kDrawGuiBegin = 74;
constexpr int32_t kDrawGuiEnd = 75;
constexpr int32_t kDrawPre = 76;
constexpr int32_t kDrawPost = 77;

// Deepest nesting of event performances that still runs; the next one is refused and reported.
constexpr int32_t kMaxEventDepth = 32;
constexpr const char* kEventRecursionMessage =
    "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting";
constexpr const char* kEventNonInstanceMessage = "Attempt to dispatch event on non-instance object";

// Byte offset of the code id in an action record.
constexpr uint32_t kActionCodeIdOffset = 32;
constexpr uint32_t kActionRecordBytes = 36;

// ---- Current-event state -------------------------------------------------------------------------
// Read by `event_type`, `event_number`, `event_object` and by error reports, which name the event
// and the object whose code was running.

extern int32_t CurrentEventType;    // 0 at start; kEventTypeTimeline while a timeline moment runs
extern int32_t CurrentEventNumber;  // the subtype; a timeline moment's step
extern int32_t CurrentEventObject;  // the event's owner (may be an ancestor of the instance's
                                    // object); a timeline's index; -1 at start
extern int32_t EventNestingDepth;   // performances in progress
// The flag behind the built-in variable `argument_relative`; clear while an event's code runs.
extern bool ArgumentRelative;

// ---- Binding ---------------------------------------------------------------------------------------

// Gives the event the code of the first action of the action list that starts at `list` inside
// the game image (a u32 count, then u32 file offsets of action records); later actions are
// ignored. The code object is made when the game has code (a code chunk, or scripts compiled into
// the program) and joins the global list of code objects, which owns it. Always true.
bool CEvent_Bind(CEvent* event, const uint8_t* image, uint32_t list);

// The code id that binding an action list would use: -1 when the list is empty, its first offset
// is 0 or its first action names no code.
int32_t CEvent_ActionCodeId(const uint8_t* image, uint32_t list);

// ---- Dispatch --------------------------------------------------------------------------------------

// Runs the event's code for self and other with `argument_relative` clear; errors are reported
// by the code runner. Script exceptions propagate.
void CEvent_Execute(CEvent* event, QnObjectBase* self, QnObjectBase* other);

// Performs the event (type, subtype) of the object on the instance. False when refused: not an
// instance (reported), no current room, a Clean Up while an error is pending or before Create,
// or (unless forced, or the instance stands on a non-room layer) a pending room change that
// removes the instance or whose type is not Create, Destroy, Alarm, Other or Pre Create. True
// otherwise, also when the object or its event does not exist and when the nesting limit refused
// the event (reported). Script exceptions propagate.
bool PerformEvent(QnObjectBase* instance, QnObjectBase* other, int32_t objectIndex, int32_t type, int32_t subtype,
                  bool force);
// The entry of passes, commands and built-ins: PerformEvent with the instance's own object. A
// script exception that nothing caught ends the program through the uncaught-exception report.
// False for a null instance.
bool PerformEventCatching(QnObjectBase* instance, QnObjectBase* other, int32_t type, int32_t subtype);
// Create on an instance being made or copied with events, through PerformEventCatching. The
// created mark is set just before the event runs, so that a Clean Up inside it is performed, and
// it stays when a pending room change refuses the Create: the instance has reached its Create, and
// its destruction owes the Clean Up that frees what the game gave it meanwhile.
// Answers whether the Create was performed.
bool PerformCreateEvent(CInstance* instance);
// Every live instance of the current room's active list, in list order (the next one read after
// the event ran); nothing without a room or while a room change is pending.
void PerformEventAll(int32_t type, int32_t subtype);
// The object's event without PerformEvent's room, kind and room-change checks, with the same
// nesting limit and current-event handling; the asynchronous events use it.
void PerformEventObject(QnObjectBase* instance, QnObjectBase* other, int32_t objectIndex, int32_t type,
                        int32_t subtype);

// Signed 64-bit count of event passes; each pass raises it at its start, and new instances copy
// it so that a pass running while they are made leaves them for the next one.
extern int64_t EventPassCounter;

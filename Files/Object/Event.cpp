// Event: event records, their binding to code, and event dispatch (see the header).
#include "Files/Object/Event.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room.h"
#include "Files/Run/GameFile.h"
#include "Files/Run/LoadGame.h"
#include "Files/Run/Run_Room.h"

namespace {

// Types that still run on a kept instance while a room change is pending: Create, Destroy, Alarm,
// Other and Pre Create (bit n for type n).
constexpr uint32_t kEventTypesDuringRoomChange = 0x4087;

// Counts one performance in and out and puts the current-event state back on every way out,
// also when a script exception unwinds the event.
class EventScope {
 public:
  EventScope(int32_t type, int32_t subtype, int32_t owner)
      : m_type(CurrentEventType), m_number(CurrentEventNumber), m_object(CurrentEventObject) {
    CurrentEventType = type;
    CurrentEventNumber = subtype;
    CurrentEventObject = owner;
  }
  EventScope(const EventScope&) = delete;
  EventScope& operator=(const EventScope&) = delete;
  ~EventScope() {
    --EventNestingDepth;
    CurrentEventType = m_type;
    CurrentEventNumber = m_number;
    CurrentEventObject = m_object;
  }

 private:
  int32_t m_type;
  int32_t m_number;
  int32_t m_object;
};

// Only the innermost performance is skipped: the report is delivered, never thrown, so that the
// events it is nested in run to their ends.
void Event_ReportRecursion() {
  if (g_ErrorsSuppressed) {
    g_ErrorPending = true;
    return;
  }
  Error_ReportScriptError(kEventRecursionMessage, true, true);
}

// Steps common to PerformEvent and PerformEventObject once the checks have passed: find the
// event, honour the nesting limit, run it with the current-event state set.
void Event_Run(QnObjectBase* instance, QnObjectBase* other, int32_t objectIndex, int32_t type, int32_t subtype) {
  CObject* object = Object_Find(objectIndex);
  if (object == nullptr) return;
  CEvent* event = object->GetEvent(type, subtype);
  if (event == nullptr) return;
  if (++EventNestingDepth > kMaxEventDepth) {
    --EventNestingDepth;
    Event_ReportRecursion();
    return;
  }
  EventScope scope(type, subtype, event->owner);
  if (event->code != nullptr) CEvent_Execute(event, instance, other);
}

bool Event_IsInstance(const QnObjectBase* object) {
  return object != nullptr && object->objectKind == OBJECT_KIND_INSTANCE;
}

}  // namespace

int64_t EventPassCounter = 0;
int32_t CurrentEventType = 0;
int32_t CurrentEventNumber = 0;
int32_t CurrentEventObject = -1;
int32_t EventNestingDepth = 0;
bool ArgumentRelative = false;

// ---- Binding ----------------------------------------------------------------------------------------

int32_t CEvent_ActionCodeId(const uint8_t* image, uint32_t list) {
  if (GameFile_U32(image + list) == 0) return -1;
  const uint32_t action = GameFile_U32(image + list + 4);
  if (action == 0) return -1;
  return GameFile_I32(image + action + kActionCodeIdOffset);
}

bool CEvent_Bind(CEvent* event, const uint8_t* image, uint32_t list) {
  const int32_t id = CEvent_ActionCodeId(image, list);
  if (id != -1 && (LoadGame_State().hasCode || CompiledLink_ScriptRowCount() > 0)) event->code = new CCode(id, 0);
  return true;
}

// ---- Dispatch ----------------------------------------------------------------------------------------

void CEvent_Execute(CEvent* event, QnObjectBase* self, QnObjectBase* other) {
  ScopedRestore<bool> relative(ArgumentRelative, false);
  if (event->code == nullptr) return;
  RValue result;
  RValue_InitUnset(&result);
  struct ResultRelease {
    RValue* value;
    ~ResultRelease() { RValue_FreeNoExcept(value); }
  } release{&result};
  Code_ExecuteOrReport(self, other, event->code, &result, 1);
}

bool PerformEvent(QnObjectBase* instance, QnObjectBase* other, int32_t objectIndex, int32_t type, int32_t subtype,
                  bool force) {
  if (!Event_IsInstance(instance)) {
    Error_Show("%s", kEventNonInstanceMessage);
    return false;
  }
  if (CurrentRoom == nullptr) return false;
  const uint32_t flags = static_cast<CInstance*>(instance)->instFlags;
  if (type == kEventCleanUp) {
    if (g_ErrorPending || (flags & kInstanceCreated) == 0) return false;
  } else {
    if ((flags & kInstanceSpace1) != 0) force = true;
    if (!force && Run_RoomChangePending()) {
      if ((flags & kInstancePersistent) == 0 && !CurrentRoom->persistent) return false;
      if (type < 0 || type >= kEventTypeCount || ((kEventTypesDuringRoomChange >> type) & 1u) == 0) return false;
    }
  }
  Event_Run(instance, other, objectIndex, type, subtype);
  return true;
}

bool PerformEventCatching(QnObjectBase* instance, QnObjectBase* other, int32_t type, int32_t subtype) {
  if (instance == nullptr) return false;
  const int32_t objectIndex =
      Event_IsInstance(instance) ? static_cast<CInstance*>(instance)->object_index : -1;
  try {
    // The event pass's door: an allocation refused in the engine's part of the event ends it with
    // its report (the event's own code has its door too).
    bool performed = false;
    Error_RunAtDoor([&] { performed = PerformEvent(instance, other, objectIndex, type, subtype, false); });
    return performed;
  } catch (const QnVLSException& exception) {
    // Nothing caught it: the game cannot go on. The report decides the exit code and ends the
    // process after the runner's shutdown.
    Exception_EndGameUncaught(exception.Value());
  }
}

bool PerformCreateEvent(CInstance* instance) {
  instance->instFlags |= kInstanceCreated;
  return PerformEventCatching(instance, instance, kEventCreate, 0);
}

void PerformEventAll(int32_t type, int32_t subtype) {
  if (Run_RoomChangePending() || CurrentRoom == nullptr) return;
  CInstance* next = nullptr;
  for (CInstance* instance = CurrentRoom->activeFirst; instance != nullptr; instance = next) {
    if ((instance->instFlags & kInstanceNotLive) != 0) {
      next = instance->next_active;
      continue;
    }
    PerformEvent(instance, instance, instance->object_index, type, subtype, false);
    // Read after the event: it may have created instances (appended) or unlinked its successor.
    next = instance->next_active;
  }
}

void PerformEventObject(QnObjectBase* instance, QnObjectBase* other, int32_t objectIndex, int32_t type,
                        int32_t subtype) {
  Event_Run(instance, other, objectIndex, type, subtype);
}

// Event_Context: least form (see the header).
#include "Files/Object/Event_Context.h"

#include "Files/Object/Event.h"

namespace {
constexpr const char* kEventContextUnnamed = "<undefined>";
EventContextNameHook g_eventTimeLineNameHook = nullptr;
EventContextNameHook g_eventRoomNameHook = nullptr;

const char* EventContext_NameOrUnnamed(EventContextNameHook hook, int32_t index) {
  const char* name = hook != nullptr ? hook(index) : nullptr;
  return name != nullptr ? name : kEventContextUnnamed;
}
}  // namespace

EventContext g_EventContext;

EventContextScope::EventContextScope(int32_t eventType, int32_t eventSubtype, int32_t objectIndex)
    : m_type(CurrentEventType), m_subtype(CurrentEventNumber), m_object(CurrentEventObject) {
  CurrentEventType = eventType;
  CurrentEventNumber = eventSubtype;
  CurrentEventObject = objectIndex;
}

EventContextScope::~EventContextScope() {
  CurrentEventType = m_type;
  CurrentEventNumber = m_subtype;
  CurrentEventObject = m_object;
}

void EventContext_SetTimeLineNameHook(EventContextNameHook hook) { g_eventTimeLineNameHook = hook; }
void EventContext_SetRoomNameHook(EventContextNameHook hook) { g_eventRoomNameHook = hook; }

const char* EventContext_TimeLineName(int32_t index) {
  return EventContext_NameOrUnnamed(g_eventTimeLineNameHook, index);
}

const char* EventContext_RoomName(int32_t index) { return EventContext_NameOrUnnamed(g_eventRoomNameHook, index); }

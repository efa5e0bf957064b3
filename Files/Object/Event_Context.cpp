// Event_Context: least form (see the header).
#include "Files/Object/Event_Context.h"

#include "Files/Object/Event.h"

namespace {
// Keeps the record of where running code is, for error reports: scopes save the current-event
// globals, overwrite them and put them back on destruction. Scopes must end in the reverse order
// of their creation, because each restores what it found. Names come from installable hooks with a
// fixed fallback text.
constexpr const char* kEventContextUnnamed = "<undefined>";
EventContextNameHook g_eventTimeLineNameHook = nullptr;
EventContextNameHook g_eventRoomNameHook = nullptr;

// A missing hook and a hook that returns null give the same text, so callers never receive null.
const char* EventContext_NameOrUnnamed(EventContextNameHook hook, int32_t index) {
  const char* name = hook != nullptr ? hook(index) : nullptr;
  return name != nullptr ? name : kEventContextUnnamed;
}
}  // namespace

EventContext g_EventContext;

// The initialiser list saves the old values before the body overwrites them.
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

// Copies the whole context but saves only the event type, since the subtype and object stay
// untouched.
EventShaderReportScope::EventShaderReportScope(EventShaderKind kind, const char* shaderName)
    : m_context(g_EventContext), m_type(CurrentEventType) {
  CurrentEventType = kEventContextShader;
  g_EventContext.shaderKind = kind;
  g_EventContext.shaderName = shaderName;
}

EventShaderReportScope::~EventShaderReportScope() {
  CurrentEventType = m_type;
  g_EventContext = m_context;
}

void EventContext_ResetRun() {
  g_EventContext = EventContext{};
  CurrentEventType = 0;
  CurrentEventNumber = 0;
  CurrentEventObject = -1;
  EventNestingDepth = 0;
}

// Each differing field sets its own bit: a shader name (1) and a leftover object (64) give 65.
// Comparing with a default-constructed context keeps this in step with the header's initial
// values.
int64_t EventContext_RunStateReading() {
  const EventContext& c = g_EventContext;
  const EventContext first;
  return (c.shaderName != nullptr ? 1 : 0) | (c.shaderKind != first.shaderKind ? 2 : 0) |
         (c.roomIndex != first.roomIndex ? 4 : 0) | (c.actionIndex != first.actionIndex ? 8 : 0) |
         (CurrentEventType != 0 ? 16 : 0) | (CurrentEventNumber != 0 ? 32 : 0) | (CurrentEventObject != -1 ? 64 : 0) |
         (EventNestingDepth != 0 ? 128 : 0);
}

void EventContext_SetTimeLineNameHook(EventContextNameHook hook) { g_eventTimeLineNameHook = hook; }
void EventContext_SetRoomNameHook(EventContextNameHook hook) { g_eventRoomNameHook = hook; }

const char* EventContext_TimeLineName(int32_t index) {
  return EventContext_NameOrUnnamed(g_eventTimeLineNameHook, index);
}

const char* EventContext_RoomName(int32_t index) { return EventContext_NameOrUnnamed(g_eventRoomNameHook, index); }

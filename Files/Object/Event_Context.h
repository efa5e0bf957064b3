// Event_Context: where the running code is, for error reports, beyond the dispatcher's current
// event (CurrentEventType, CurrentEventNumber and CurrentEventObject of Event.h): the room whose
// creation code runs, the shader being compiled, the action index, and the names of rooms and
// timelines that a report quotes.
//
// LEAST FORM that the room start, the shader compiler, the rooms and the timelines extend: they
// write the fields below before running code (and put them back afterwards, through a scope that
// also does so when a report throws) and install the name hooks. Room creation code sets the
// current event type to kEventContextRoomCreation, shader compilation to kEventContextShader; a
// timeline moment is kEventTypeTimeline. Outside them every field reads as at a first start, so
// that a report made outside an event is headed by no earlier one's context.
// Threads: main thread; reports from other threads read it without a lock (a stale name at worst).
#pragma once

#include <cstdint>

constexpr int32_t kEventContextRoomCreation = -2;
constexpr int32_t kEventContextShader = -1;

enum class EventShaderKind : uint8_t { kVertex, kFragment };

struct EventContext {
  int32_t roomIndex = -1;
  EventShaderKind shaderKind = EventShaderKind::kVertex;
  const char* shaderName = nullptr;  // not owned; valid while the shader compiles
  int32_t actionIndex = 0;           // never written: compiled events are one action
};

extern EventContext g_EventContext;

// Sets the current event (type, subtype or timeline step, object or timeline) and puts the
// earlier one back on destruction, also when a script exception unwinds the code.
class EventContextScope {
 public:
  EventContextScope(int32_t eventType, int32_t eventSubtype, int32_t objectIndex);
  EventContextScope(const EventContextScope&) = delete;
  EventContextScope& operator=(const EventContextScope&) = delete;
  ~EventContextScope();

 private:
  int32_t m_type;
  int32_t m_subtype;
  int32_t m_object;
};

// Sets the context of a shader's compile report and puts the earlier context and current event
// back on destruction, also when the report throws: the shader's name lives in the game image.
class EventShaderReportScope {
 public:
  EventShaderReportScope(EventShaderKind kind, const char* shaderName);
  EventShaderReportScope(const EventShaderReportScope&) = delete;
  EventShaderReportScope& operator=(const EventShaderReportScope&) = delete;
  ~EventShaderReportScope();

 private:
  EventContext m_context;
  int32_t m_type;
};

// The end of a run: the context and the current event (type, number, object, nesting) as at a
// first start, whatever a report or an unwound event left.
void EventContext_ResetRun();
// Non-zero while any of that differs from a first start's.
int64_t EventContext_RunStateReading();

using EventContextNameHook = const char* (*)(int32_t index);
// Installed by the timelines and the rooms; without one (or for an index the hook does not know)
// the name is "<undefined>".
void EventContext_SetTimeLineNameHook(EventContextNameHook hook);
void EventContext_SetRoomNameHook(EventContextNameHook hook);
const char* EventContext_TimeLineName(int32_t index);
const char* EventContext_RoomName(int32_t index);

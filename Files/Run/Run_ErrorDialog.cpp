// Run_ErrorDialog: least form (see the header).
#include "Files/Run/Run_ErrorDialog.h"

#include <cstdio>

#include "Files/Object/Event.h"
#include "host/window/HostWindow.h"

namespace {
constexpr const char* kErrorDialogCaption = "Code Error";
constexpr int32_t kEventNameBytes = 512;
bool g_errorDialogReady = false;
EventNameHook g_eventNameHook = nullptr;
char g_eventNameText[kEventNameBytes];
}  // namespace

void ErrorDialog_SetReady(bool ready) { g_errorDialogReady = ready; }
bool ErrorDialog_IsReady() { return g_errorDialogReady; }

int32_t ErrorDialog_Show(const ErrorForm& form) {
  static const char* const kButtons[] = {"Abort", "Ignore"};
  const int count = form.allowIgnore ? 2 : 1;
  const int chosen = HostWindow_ChoiceBox(kErrorDialogCaption, form.text != nullptr ? form.text : "", kButtons, count);
  // A box that could not be shown leaves the choice to the report's own rule: abort only when
  // ignoring was not offered.
  if (chosen < 0) return form.allowIgnore ? kErrorDialogIgnore : kErrorDialogAbort;
  return chosen == 0 ? kErrorDialogAbort : kErrorDialogIgnore;
}

void Event_SetNameHook(EventNameHook hook) { g_eventNameHook = hook; }

const char* Event_GetName(int32_t eventType, int32_t eventSubtype) {
  if (g_eventNameHook != nullptr) return g_eventNameHook(eventType, eventSubtype);
  switch (eventType) {
    case kEventCreate:
      return "Create Event";
    case kEventDestroy:
      return "Destroy Event";
    case kEventAlarm:
      snprintf(g_eventNameText, sizeof g_eventNameText, "Alarm Event for alarm %d", eventSubtype);
      return g_eventNameText;
    case kEventStep:
      snprintf(g_eventNameText, sizeof g_eventNameText, " Step Event%d", eventSubtype);
      return g_eventNameText;
    case kEventDraw:
      return "Draw Event";
    case kEventPreCreate:
      return "PreCreate Event";
    default:
      return "<Unknown Event>";
  }
}

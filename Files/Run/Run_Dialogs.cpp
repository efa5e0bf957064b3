// Run_Dialogs: least form of the dialogs (see the header).
#include "Files/Run/Run_Dialogs.h"

#include <cstdlib>

#include "Files/Networking/HttpRequest.h"
#include "Files/Run/GameHeader.h"
#include "Files/Support/DS_Map.h"
#include "host/dialogs/HostDialogs.h"
#include "host/window/HostWindow.h"

namespace {

constexpr int32_t kAsyncDialogEvent = 63;
constexpr double kStatusConfirmed = 1.0;
constexpr double kStatusCancelled = 0.0;

struct DialogState {
  std::string caption;
  bool captionSet = false;  // until set, the game's caption
  int32_t nextId = 1;
};
DialogState g_dialogs;

int32_t Dialog_TakeId() { return g_dialogs.nextId++; }

std::string Dialog_Text(const char* text) { return text != nullptr ? text : ""; }

void Dialog_PostAnswer(int32_t id, const std::string& result, double status, bool withValue) {
  if (withValue) {
    const int32_t map = CreateDsMap({{"id", static_cast<double>(id), nullptr},
                                     {"result", 0.0, result.c_str()},
                                     {"value", atof(result.c_str()), nullptr},
                                     {"status", status, nullptr}});
    AsyncEvent_Post(map, kAsyncDialogEvent);
  } else {
    const int32_t map = CreateDsMap({{"id", static_cast<double>(id), nullptr}, {"status", status, nullptr}});
    AsyncEvent_Post(map, kAsyncDialogEvent);
  }
}

}  // namespace

void Dialog_SetCaption(const char* caption) {
  g_dialogs.caption = Dialog_Text(caption);
  g_dialogs.captionSet = true;
}
const char* Dialog_GetCaption() {
  return g_dialogs.captionSet ? g_dialogs.caption.c_str() : GameHeader_Caption();
}

bool InputQuery(const char* caption, const char* prompt, const char* defaultText, std::string* out) {
  std::string answer;
  if (!HostDialog_Input(caption, prompt, defaultText, &answer)) return false;
  *out = answer;
  return true;
}

int32_t Dialog_ShowQuestion(const char* caption, const char* text) {
  return HostDialog_Question(caption, text) == 1 ? 1 : 0;
}

void Dialog_ShowMessage(const char* caption, const char* text) { HostWindow_MessageBox(caption, text); }

int32_t Dialog_QueueInput(const char* caption, const char* prompt, const char* defaultText) {
  const int32_t id = Dialog_TakeId();
  std::string answer;
  const bool confirmed = HostDialog_Input(caption, prompt, defaultText, &answer);
  Dialog_PostAnswer(id, confirmed ? answer : std::string(), confirmed ? kStatusConfirmed : kStatusCancelled, true);
  return id;
}

int32_t Dialog_QueueQuestion(const char* caption, const char* text) {
  const int32_t id = Dialog_TakeId();
  const bool yes = HostDialog_Question(caption, text) == 1;
  Dialog_PostAnswer(id, yes ? "1" : "", yes ? kStatusConfirmed : kStatusCancelled, true);
  return id;
}

int32_t Dialog_QueueMessage(const char* caption, const char* text) {
  const int32_t id = Dialog_TakeId();
  HostWindow_MessageBox(caption, text);
  Dialog_PostAnswer(id, "OK", kStatusConfirmed, false);
  return id;
}

int32_t Dialog_QueueLogin(const char* user, const char* password) {
  const int32_t id = Dialog_TakeId();
  std::string name;
  std::string secret;
  const bool confirmed = HostDialog_Login(Dialog_GetCaption(), user, password, &name, &secret);
  if (!confirmed) name.clear(), secret.clear();
  const double status = confirmed && !name.empty() ? static_cast<double>(name.size() + 1) : static_cast<double>(name.size());
  const int32_t map = CreateDsMap({{"id", static_cast<double>(id), nullptr},
                                   {"username", 0.0, name.c_str()},
                                   {"password", 0.0, secret.c_str()},
                                   {"status", status, nullptr}});
  AsyncEvent_Post(map, kAsyncDialogEvent);
  return id;
}

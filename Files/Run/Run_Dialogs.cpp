// Run_Dialogs: the dialogs of the interaction built-ins (see the header).
#include "Files/Run/Run_Dialogs.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "Files/Networking/HttpRequest.h"
#include "Files/Run/Run_Window.h"
#include "Files/Support/DS_Map.h"
#include "host/window/HostWindow.h"

namespace {

// Shows dialogs in two ways. The modal calls run a HostDialogRequest through the current back end
// and return its reply directly. The asynchronous ones put the request in g_dialogs.queue and
// return an id; Dialog_ShowFront starts the front request, and repeated calls of Dialog_Poll
// collect its reply, post it as an async event and start the next. frontShown tells whether the
// front request has a dialog to poll or abandon. Plain messages and the file chooser go straight
// to the host, past the back end and the queue.
constexpr int32_t kDialogAsyncEvent = 63;
constexpr double kDialogConfirmed = 1.0;
constexpr double kDialogCancelled = 0.0;
constexpr const char* kDialogLoginCaption = "Login";

// The id is the one its caller was given; the answer's map carries it so that a script can match
// the two.
struct DialogRequest {
  int32_t id = 0;
  HostDialogRequest request;
};

struct DialogState {
  const DialogBackend* backend = nullptr;  // null: the desktop's
  std::deque<DialogRequest> queue;         // oldest first; the front one is on screen when shown
  bool frontShown = false;
  HostDialogTask* task = nullptr;  // the desktop back end's dialog on screen
};
DialogState g_dialogs;

// The bytes are overwritten before clear(), which need only reset the length. explicit_bzero is
// used because a compiler may drop a plain memset of memory that is not read again.
void Dialog_Wipe(std::string* secret) {
  if (!secret->empty()) explicit_bzero(secret->data(), secret->size());
  secret->clear();
}

// ---- the desktop's back end: the host's dialog children -------------------------------------------

bool DialogDesktop_Begin(const HostDialogRequest& request) {
  g_dialogs.task = HostDialog_Begin(request);
  return g_dialogs.task != nullptr;
}
bool DialogDesktop_Poll(HostDialogReply* reply) {
  // The false asks without waiting. Once a reply has come the task pointer is dropped, so it is
  // not polled again.
  if (!HostDialog_Poll(g_dialogs.task, false, reply)) return false;
  g_dialogs.task = nullptr;
  return true;
}
void DialogDesktop_Abandon() {
  HostDialog_Abandon(g_dialogs.task);
  g_dialogs.task = nullptr;
}
// Keeps its task in a local, because g_dialogs.task may belong to an asynchronous dialog that is
// still open. If no dialog starts, the reply goes back with its default values.
HostDialogReply DialogDesktop_Modal(const HostDialogRequest& request) {
  HostDialogReply reply;
  if (HostDialogTask* task = HostDialog_Begin(request)) HostDialog_Poll(task, true, &reply);
  return reply;
}
const DialogBackend kDialogDesktop = {DialogDesktop_Begin, DialogDesktop_Poll, DialogDesktop_Abandon,
                                      DialogDesktop_Modal};

const DialogBackend& Dialog_Backend() { return g_dialogs.backend != nullptr ? *g_dialogs.backend : kDialogDesktop; }

std::string Dialog_Text(const char* text) { return text != nullptr ? text : ""; }

// A modal dialog: shown and waited for; unanswerable dialogs count as cancelled.
HostDialogReply Dialog_RunModal(const HostDialogRequest& request) { return Dialog_Backend().modal(request); }

// A question becomes the text 1 or nothing, so both kinds share the conversion below. Typing 12abc
// gives value 12, and abc gives 0. An empty confirmed input and a cancelled one have the same
// result and value; only status tells them apart.
void Dialog_PostInputAnswer(int32_t id, const HostDialogReply& reply, bool question) {
  std::string text = question ? (reply.confirmed ? "1" : "") : (reply.confirmed ? reply.text : "");
  if (text.size() > kDialogAnswerBytes) text.resize(kDialogAnswerBytes);
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) value = 0.0;
  const int32_t map = CreateDsMap({{"id", static_cast<double>(id), nullptr},
                                   {"result", 0.0, text.c_str()},
                                   {"value", value, nullptr},
                                   {"status", reply.confirmed ? kDialogConfirmed : kDialogCancelled, nullptr}});
  AsyncEvent_Post(map, kDialogAsyncEvent);
}

// The login answer travels as the user name, a separator and the password in one buffer: the
// status is the user name's length plus one (0 for an empty name), and the password is everything
// after the separator, whatever it holds (a password may itself contain the separator).
void Dialog_PostLoginAnswer(int32_t id, HostDialogReply* reply) {
  std::string buffer;
  size_t n = 0;
  if (reply->confirmed) {
    buffer = reply->text + "#" + reply->password;
    if (buffer.size() > kDialogAnswerBytes) buffer.resize(kDialogAnswerBytes);
    // If the cut fell inside the user name, n stops at the buffer's end and the password comes out
    // empty.
    n = std::min(reply->text.size(), buffer.size());
  }
  const std::string user = buffer.substr(0, n);
  // For user ann and password x#y the buffer is ann#x#y and n is 3, so the password is read from
  // index 4 and status is 4. An empty user name still passes its password on, but with status 0,
  // as for a cancelled form.
  std::string password = buffer.size() > n + 1 ? buffer.substr(n + 1) : std::string();
  const double status = n != 0 ? static_cast<double>(n + 1) : 0.0;
  const int32_t map = CreateDsMap({{"id", static_cast<double>(id), nullptr},
                                   {"username", 0.0, user.c_str()},
                                   {"password", 0.0, password.c_str()},
                                   {"status", status, nullptr}});
  AsyncEvent_Post(map, kDialogAsyncEvent);
  // Wiped only after the map has been built, since CreateDsMap is given a pointer into password.
  Dialog_Wipe(&password);
  Dialog_Wipe(&buffer);
  Dialog_Wipe(&reply->password);
}

// A message gets status 1 whatever the reply says. The reply comes by pointer because the login
// case wipes the password in it.
void Dialog_PostAnswer(int32_t id, int kind, HostDialogReply* reply) {
  switch (kind) {
    case kHostDialogMessage: {
      const int32_t map = CreateDsMap({{"id", static_cast<double>(id), nullptr}, {"status", kDialogConfirmed, nullptr}});
      AsyncEvent_Post(map, kDialogAsyncEvent);
      break;
    }
    case kHostDialogLogin: Dialog_PostLoginAnswer(id, reply); break;
    default: Dialog_PostInputAnswer(id, *reply, kind == kHostDialogQuestion); break;
  }
}

// Shows the oldest request; one that cannot be shown is answered as cancelled (a message as
// read) at once, and the next is tried.
void Dialog_ShowFront() {
  while (!g_dialogs.queue.empty() && !g_dialogs.frontShown) {
    DialogRequest& front = g_dialogs.queue.front();
    if (Dialog_Backend().begin(front.request)) {
      g_dialogs.frontShown = true;
      return;
    }
    HostDialogReply cancelled;
    Dialog_PostAnswer(front.id, front.request.kind, &cancelled);
    // Removed only after the answer is posted, as front is a reference into the queue.
    g_dialogs.queue.pop_front();
  }
}

int32_t Dialog_Enqueue(HostDialogRequest request) {
  const int32_t id = AsyncRequest_TakeId();
  g_dialogs.queue.push_back(DialogRequest{id, std::move(request)});
  // With more than one queued, the front is already on screen and Dialog_Poll will get to this
  // one. A lone request that cannot be shown has been answered and removed by the time the id is
  // returned.
  if (g_dialogs.queue.size() == 1) Dialog_ShowFront();
  return id;
}

}  // namespace

void Dialog_SetBackend(const DialogBackend* backend) {
  // The reset comes first so that the dialog on screen is abandoned by the back end that opened
  // it.
  Dialog_Reset();
  g_dialogs.backend = backend;
}

void Dialog_Reset() {
  if (g_dialogs.frontShown) Dialog_Backend().abandon();
  g_dialogs.queue.clear();
  g_dialogs.frontShown = false;
}

const char* Dialog_GetCaption() { return Window_GetCaption(); }

bool InputQuery(const char* caption, const char* prompt, const char* defaultText, std::string* out) {
  HostDialogRequest request;
  request.kind = kHostDialogInput;
  request.title = Dialog_Text(caption);
  request.text = Dialog_Text(prompt);
  request.defaultText = Dialog_Text(defaultText);
  if (request.defaultText.size() > kDialogAnswerBytes) request.defaultText.resize(kDialogAnswerBytes);
  HostDialogReply reply = Dialog_RunModal(request);
  if (!reply.confirmed) return false;
  if (reply.text.size() > kDialogAnswerBytes) reply.text.resize(kDialogAnswerBytes);
  *out = reply.text;
  return true;
}

int32_t Dialog_ShowQuestion(const char* caption, const char* text) {
  HostDialogRequest request;
  request.kind = kHostDialogQuestion;
  request.title = Dialog_Text(caption);
  request.text = Dialog_Text(text);
  return Dialog_RunModal(request).confirmed ? 1 : 0;
}

void Dialog_ShowMessage(const char* caption, const char* text) { HostWindow_MessageBox(caption, text); }

int32_t Dialog_RequestInput(const char* caption, const char* prompt, const char* defaultText) {
  HostDialogRequest request;
  request.kind = kHostDialogInput;
  request.title = Dialog_Text(caption);
  request.text = Dialog_Text(prompt);
  request.defaultText = Dialog_Text(defaultText);
  if (request.defaultText.size() > kDialogAnswerBytes) request.defaultText.resize(kDialogAnswerBytes);
  return Dialog_Enqueue(std::move(request));
}

int32_t Dialog_RequestQuestion(const char* caption, const char* text) {
  HostDialogRequest request;
  request.kind = kHostDialogQuestion;
  request.title = Dialog_Text(caption);
  request.text = Dialog_Text(text);
  return Dialog_Enqueue(std::move(request));
}

int32_t Dialog_RequestMessage(const char* caption, const char* text) {
  HostDialogRequest request;
  request.kind = kHostDialogMessage;
  request.title = Dialog_Text(caption);
  request.text = Dialog_Text(text);
  return Dialog_Enqueue(std::move(request));
}

int32_t Dialog_RequestLogin(const char* user, const char* password) {
  // The default password is not carried: no dialog could show it without exposing it.
  (void)password;
  HostDialogRequest request;
  request.kind = kHostDialogLogin;
  request.title = kDialogLoginCaption;
  request.defaultText = Dialog_Text(user);
  if (request.defaultText.size() > kDialogAnswerBytes) request.defaultText.resize(kDialogAnswerBytes);
  return Dialog_Enqueue(std::move(request));
}

void Dialog_Poll() {
  if (g_dialogs.queue.empty() || !g_dialogs.frontShown) return;
  HostDialogReply reply;
  if (!Dialog_Backend().poll(&reply)) return;
  // Copied, because pop_front destroys the element. The next dialog starts only after this answer
  // is posted, so answers are posted in the order of the requests.
  const DialogRequest front = g_dialogs.queue.front();
  g_dialogs.queue.pop_front();
  g_dialogs.frontShown = false;
  Dialog_PostAnswer(front.id, front.request.kind, &reply);
  Dialog_Wipe(&reply.password);
  Dialog_ShowFront();
}

int32_t Dialog_PendingCount() { return static_cast<int32_t>(g_dialogs.queue.size()); }

bool ChooseGameFile(std::string* path) {
  const std::vector<HostFileFilter> everything = {{"All Files (*.*)", "*.*"}};
  std::string chosen;
  // An empty path counts as cancelled, and *path is left as it was.
  if (!HostDialog_File(false, nullptr, "", "", everything, &chosen) || chosen.empty()) return false;
  *path = chosen;
  return true;
}

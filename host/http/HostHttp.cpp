// HostHttp: transfers over libcurl (see the header).
#include "host/http/HostHttp.h"

#include <curl/curl.h>

#include <strings.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr const char* kAllowedProtocols = "http,https";
constexpr const char* kContentTypeName = "Content-Type:";

std::once_flag g_curlInit;

// The cookie jar every transfer shares, so a session cookie set by one request goes with the
// next, as a browser would keep it; it is never written out.
std::mutex g_cookieLock;
CURLSH* g_cookieShare = nullptr;

void Http_LockShare(CURL*, curl_lock_data, curl_lock_access, void*) { g_cookieLock.lock(); }
void Http_UnlockShare(CURL*, curl_lock_data, void*) { g_cookieLock.unlock(); }

CURLSH* Http_MakeCookieShare() {
  CURLSH* share = curl_share_init();
  if (share != nullptr) {
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, Http_LockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, Http_UnlockShare);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  return share;
}

void Http_InitLibrary() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  g_cookieShare = Http_MakeCookieShare();
}

using Clock = std::chrono::steady_clock;

struct Transfer {
  const HostHttpRequest* request;
  HostHttpResponse* response;
  CURL* curl = nullptr;
  curl_off_t contentLength = -1;   // of the final response, once its headers are in
  int64_t announcedLength = -1;    // of the response whose headers are arriving
  bool redirected = false;         // that response names a place to go on to
  bool tooLarge = false;
  bool headersIn = false;          // the final response's headers have all arrived
  // A peer that goes quiet would otherwise hold the transfer for good: any byte that moves, in
  // either direction, restarts the wait, so only silence ends it, never a slow pace.
  Clock::time_point lastActivity = Clock::now();
  curl_off_t uploaded = 0;
  bool stalled = false;
};

void Http_NoteActivity(Transfer* t) { t->lastActivity = Clock::now(); }

// The value of a "Content-Length" line, -1 when the line is another header, and INT64_MAX when
// the value is not a plain decimal count or does not fit.
int64_t Http_ContentLengthOf(const char* line, size_t bytes) {
  constexpr char kName[] = "Content-Length:";
  constexpr size_t kNameLength = sizeof kName - 1;
  if (bytes < kNameLength || strncasecmp(line, kName, kNameLength) != 0) return -1;
  size_t i = kNameLength;
  while (i < bytes && (line[i] == ' ' || line[i] == '\t')) ++i;
  int64_t value = 0;
  bool digits = false;
  for (; i < bytes && line[i] >= '0' && line[i] <= '9'; ++i) {
    if (value > (INT64_MAX - 9) / 10) return INT64_MAX;
    value = value * 10 + (line[i] - '0');
    digits = true;
  }
  while (i < bytes && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
  return digits && i == bytes ? value : INT64_MAX;
}

// Whether the header line is a "Location" with a value: a 3xx that has one is followed.
bool Http_IsLocation(const char* line, size_t bytes) {
  constexpr char kName[] = "Location:";
  constexpr size_t kNameLength = sizeof kName - 1;
  if (bytes < kNameLength || strncasecmp(line, kName, kNameLength) != 0) return false;
  for (size_t i = kNameLength; i < bytes; ++i) {
    if (line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n') return true;
  }
  return false;
}

size_t Http_OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  const int64_t limit = t->request->maxResponseBytes;
  if (limit > 0 && static_cast<int64_t>(t->response->body.size() + bytes) > limit) {
    t->tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  Http_NoteActivity(t);
  t->response->body.append(data, bytes);
  if (t->request->progress) {
    t->request->progress(static_cast<int64_t>(t->response->body.size()), static_cast<int64_t>(t->contentLength));
  }
  return bytes;
}

size_t Http_OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  Http_NoteActivity(t);
  // A status line starts a new response (after a redirect): only the last one's headers stay.
  if (bytes >= 5 && std::string(data, 5) == "HTTP/") {
    t->response->headers.clear();
    t->announcedLength = -1;
    t->redirected = false;
  }
  const int64_t length = Http_ContentLengthOf(data, bytes);
  if (length >= 0) t->announcedLength = length;
  if (Http_IsLocation(data, bytes)) t->redirected = true;
  t->response->headers.append(data, bytes);
  const bool blank = (bytes == 2 && data[0] == '\r' && data[1] == '\n') || (bytes == 1 && data[0] == '\n');
  if (!blank) return bytes;
  long code = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200) return bytes;  // an interim response: the real one follows
  // The library follows every 3xx that names a place (it reports no such place while it follows
  // itself, hence the header's own check); it drops that reply's body without handing it on, so
  // only the final reply's length counts against the limit.
  if (code >= 300 && code < 400 && t->redirected) return bytes;
  // The announced length is checked before any of the body is taken, and it has to fit the
  // counters the request reports progress with.
  const int64_t limit = t->request->maxResponseBytes;
  if (t->announcedLength > INT32_MAX || (limit > 0 && t->announcedLength > limit)) {
    t->tooLarge = true;
    return 0;
  }
  t->contentLength = t->announcedLength;
  t->headersIn = true;
  if (t->request->headersDone) t->request->headersDone(t->announcedLength);
  return bytes;
}

// libcurl calls this while the transfer runs, about once a second even when nothing moves.
int Http_OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->abort != nullptr && t->request->abort->load()) return 1;
  if (uploaded != t->uploaded) {  // a redirect starts the count again, so any change is progress
    t->uploaded = uploaded;
    Http_NoteActivity(t);
  }
  const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t->lastActivity);
  if (quiet.count() < t->request->connectTimeoutMs) return 0;
  t->stalled = true;
  return 1;
}

// The request's header lines as the library takes them. A body makes the library add a form
// Content-Type of its own; the request sends only the headers it was given (a POST names the form
// type itself), so without one of them an empty value takes the library's out.
curl_slist* Http_HeaderList(const HostHttpRequest& request) {
  curl_slist* headers = nullptr;
  bool namesContentType = false;
  size_t start = 0;
  while (start < request.headers.size()) {
    size_t end = request.headers.find("\r\n", start);
    if (end == std::string::npos) end = request.headers.size();
    if (end > start) {
      const std::string line = request.headers.substr(start, end - start);
      namesContentType = namesContentType || strncasecmp(line.c_str(), kContentTypeName, strlen(kContentTypeName)) == 0;
      headers = curl_slist_append(headers, line.c_str());
    }
    start = end + 2;
  }
  if (request.body != nullptr && request.method != "HEAD" && !namesContentType)
    headers = curl_slist_append(headers, kContentTypeName);
  return headers;
}

void Http_Fail(HostHttpResponse* response, const char* function, const char* message) {
  response->ok = false;
  response->error = std::string(function) + ": " + message + "\n";
}

}  // namespace

bool HostHttp_SchemeAllowed(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

void HostHttp_ForgetCookies() {
  // Before the library's first use there is no jar yet, and nothing in it.
  if (g_cookieShare == nullptr) return;
  curl_share_cleanup(g_cookieShare);
  g_cookieShare = Http_MakeCookieShare();
}

void HostHttp_Perform(const HostHttpRequest& request, HostHttpResponse* response) {
  std::call_once(g_curlInit, Http_InitLibrary);
  if (!HostHttp_SchemeAllowed(request.url)) {
    Http_Fail(response, "HttpOpenRequest", "the URL scheme is not http or https");
    return;
  }
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (curl == nullptr) {
    Http_Fail(response, "InternetOpen", curl_easy_strerror(CURLE_FAILED_INIT));
    return;
  }
  Transfer transfer{&request, response, curl.get()};
  curl_slist* headers = Http_HeaderList(request);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kHostHttpMaxRedirects);
  curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
  if (!request.noCookies && g_cookieShare != nullptr) {
    curl_easy_setopt(c, CURLOPT_SHARE, g_cookieShare);
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // the engine on, reading no file
  }
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kHostHttpUserAgent);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  // The reply to a HEAD announces a body that never comes: waiting for it would hold the request
  // until the server closes or the time-out, whatever the request itself carried.
  if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.body != nullptr) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bodyLength));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Http_OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, Http_OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Http_OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  const CURLcode code = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  response->status = static_cast<int32_t>(status);
  curl_slist_free_all(headers);
  if (transfer.tooLarge) {
    Http_Fail(response, "InternetReadFile", "the response body is larger than the allowed size");
  } else if (transfer.stalled) {
    const std::string reason =
        "the operation timed out: nothing was received for " + std::to_string(request.connectTimeoutMs) + " ms";
    Http_Fail(response, transfer.headersIn ? "InternetReadFile" : "HttpSendRequest", reason.c_str());
  } else if (code != CURLE_OK) {
    Http_Fail(response, "HttpSendRequest", curl_easy_strerror(code));
  } else {
    response->ok = true;
  }
}

// Function_Http: HTTP built-ins (see the header).
#include "Files/Function/Function_Http.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Text.h"
#include "Files/Function/Function_FileHandles.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Networking/HttpTransport.h"
#include "Files/Run/CommandLine.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Tables.h"
#include "host/http/HostHttp.h"

namespace {

// Upper bound that F_HttpSetConnectTimeout clamps to; in milliseconds it is ten minutes.
constexpr int32_t kHttpTimeoutMaxMs = 600000;
// Stored in place of a time-out of zero or below.
constexpr int32_t kHttpTimeoutMinMs = 1;

// Settings shared by the built-ins below. Each request reads connectTimeoutMs at the moment it
// starts, so changing it affects later requests and not those already running.
struct HttpState {
  int32_t connectTimeoutMs = 60000;
  // Raised by Http_Begin and lowered again only by Http_ResetSettings; the end of a request does
  // not lower it.
  bool inUse = false;
};

HttpState g_Http;

// What a buffer completion writes into: the buffer's index.
struct HttpBufferTarget {
  // The index is kept, not the pointer: Http_BufferCompletion looks the buffer up again when the
  // reply is in.
  int32_t buffer;
};

// The printed form of argument n, so a number can serve as a method or a body; a missing argument
// gives empty text.
std::string Http_Text(RValue* args, int argc, int n) {
  if (n >= argc) return std::string();
  TextBuilderBlock text;
  text.AppendValue(&args[n]);
  return text.Text();
}

// The common start of the request built-ins; false when the url may not be requested.
bool Http_Begin(const char* builtin, RValue& result, RValue* args, int argc, std::string* url) {
  if (g_CommandLine.wallpaper) Error_Show("Error :: %s invalid in a Live Wallpaper\n", builtin);
  // Raised before the url is looked at, so a call that is then refused still counts as use.
  g_Http.inUse = true;
  // The default answer is -1. Callers that return early leave it in place, and those that start a
  // request overwrite it with the request's id.
  RValue_SetReal(&result, -1.0);
  // A url has to be a string already; other kinds are refused, not converted to text.
  if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING) return false;
  *url = RValue_StringOrEmpty(&args[0]);
  return HostHttp_SchemeAllowed(*url);
}

// The keys every completion map starts with; the received header lines fill the headers map first.
int32_t Http_MapStart(HttpTransferRecord* request) {
  // This fills the map that request->responseMap names, so the completions add "response_headers"
  // only after calling Http_MapStart.
  if (!request->responseHeaders.empty()) {
    LoadSave_ParseHeaders(request, request->responseHeaders.data());
    // Emptied so that the same lines cannot be parsed into the map a second time.
    request->responseHeaders.clear();
  }
  const int32_t map = CreateDsMap();
  DsMapAddDouble(map, "id", request->id);
  DsMapAddString(map, "url", request->url != nullptr ? request->url : "");
  return map;
}

// Completion for replies handed to the script as text. The requests that use it pass null as user
// data, so there is nothing to free here. The finished map goes out through asyncLoad and the
// return value names the kind of event.
int32_t Http_TextCompletion(HTTP_REQ_CONTEXT* base, void*, int32_t* asyncLoad) {
  auto* request = static_cast<HttpTransferRecord*>(base);
  const int32_t map = Http_MapStart(request);
  DsMapAddString(map, "result", request->body.c_str());
  DsMapAddDouble(map, "http_status", request->httpStatus);
  DsMapAddDouble(map, "response_headers", request->responseMap);
  // "status" follows the transfer alone and "http_status" carries the server's code, so scripts
  // need both to tell a broken transfer from an error page.
  DsMapAddDouble(map, "status", request->succeeded ? 0 : -1);
  *asyncLoad = map;
  return kAsyncKindHttp;
}

// Only a reply that arrived whole replaces the file, whatever its HTTP status: what a failed
// transfer brought (nothing, a cut-off body, a body stopped at the size limit) would destroy a good
// file in its place. The replacement is made beside the file and renamed over it, so a crash
// part way leaves the old file or the new one, never a mix.
bool Http_WriteDownload(const HttpTransferRecord* request, const std::string& path) {
  if (!request->succeeded) {
    g_DebugConsole->Output("http_get_file: %s was left as it was: %s", path.c_str(),
                           request->errorText.empty() ? "the transfer failed\n" : request->errorText.c_str());
    return false;
  }
  // The writer takes a 32-bit length. A body above 2147483647 bytes would change its size in the
  // cast below, so it is refused and the old file stays.
  if (request->body.size() > static_cast<size_t>(INT32_MAX)) return false;
  return LoadSave_WriteSaveFile(path.c_str(), request->body.data(), static_cast<int32_t>(request->body.size()));
}

// Completion of http_get_file. The user pointer is the heap string made by F_HttpGetFile, and this
// function owns it from here on.
int32_t Http_FileCompletion(HTTP_REQ_CONTEXT* base, void* user, int32_t* asyncLoad) {
  auto* request = static_cast<HttpTransferRecord*>(base);
  auto* path = static_cast<std::string*>(user);
  // Written before the map is built, because "status" has to tell whether the file was really
  // replaced.
  const bool written = Http_WriteDownload(request, *path);
  const int32_t map = Http_MapStart(request);
  DsMapAddString(map, "result", path->c_str());
  DsMapAddDouble(map, "http_status", request->httpStatus);
  DsMapAddDouble(map, "response_headers", request->responseMap);
  // -1 covers a failed transfer as well as a failed write; "result" names the path in both cases.
  DsMapAddDouble(map, "status", written ? 0 : -1);
  // Freed after its last use above, and the record's pointer is cleared so that it does not
  // dangle.
  delete path;
  request->userData = nullptr;
  *asyncLoad = map;
  return kAsyncKindHttp;
}

// Completion for http_request with an empty buffer as its body: the reply is written into that
// buffer. It gives back the reference F_HttpRequest took and frees the target.
int32_t Http_BufferCompletion(HTTP_REQ_CONTEXT* base, void* user, int32_t* asyncLoad) {
  auto* request = static_cast<HttpTransferRecord*>(base);
  auto* target = static_cast<HttpBufferTarget*>(user);
  IBuffer* buffer = GetBuffer(target->buffer);
  int32_t position = 0;
  if (buffer != nullptr) {
    // Whatever body arrived is written, even after a failed transfer; the script has to look at
    // "status" to know.
    buffer->WriteData(request->body.data(), static_cast<int32_t>(request->body.size()), 1);
    position = buffer->position;
  }
  // A buffer freed meanwhile is held until this release.
  Buffer_ReleaseLoadUse(target->buffer);
  const int32_t map = Http_MapStart(request);
  // "result" is the buffer's position after the write, or 0 when the buffer could not be found.
  DsMapAddDouble(map, "result", position);
  DsMapAddDouble(map, "http_status", request->httpStatus);
  DsMapAddDouble(map, "response_headers", request->responseMap);
  // Both sizes are the number of bytes received; the server's own Content-Length is not consulted
  // here.
  DsMapAddDouble(map, "contentLength", static_cast<double>(request->body.size()));
  DsMapAddDouble(map, "sizeDownloaded", static_cast<double>(request->body.size()));
  DsMapAddDouble(map, "status", request->succeeded ? 0 : -1);
  delete target;
  request->userData = nullptr;
  *asyncLoad = map;
  return kAsyncKindHttp;
}

// Answers the request id at once. The reply comes later in a map whose "id" holds the same number,
// which is how a script pairs the two.
void F_HttpGet(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  std::string url;
  if (!Http_Begin("http_get", result, args, argc, &url)) return;
  RValue_SetReal(&result, LoadSave_HttpGet(url.c_str(), Http_TextCompletion, nullptr, g_Http.connectTimeoutMs)->id);
}

void F_HttpGetFile(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  std::string url;
  if (!Http_Begin("http_get_file", result, args, argc, &url)) return;
  const std::string path = File_SavePath(argc > 1 ? QnGetString(args, 1) : nullptr);
  // Without a usable path no request is started and the answer stays -1.
  if (path.empty()) return;
  EnsureFolderForFile(path.c_str());
  // The completion runs after this call has returned, so the path must live on the heap;
  // Http_FileCompletion deletes it.
  auto* user = new std::string(path);
  RValue_SetReal(&result, LoadSave_HttpGet(url.c_str(), Http_FileCompletion, user, g_Http.connectTimeoutMs)->id);
}

void F_HttpPostString(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  std::string url;
  if (!Http_Begin("http_post_string", result, args, argc, &url)) return;
  const std::string body = Http_Text(args, argc, 1);
  RValue_SetReal(&result,
                 LoadSave_HttpPost(url.c_str(), body.c_str(), Http_TextCompletion, nullptr, g_Http.connectTimeoutMs)->id);
}

}  // namespace

// Works in two passes over the map. The first settles *length and *cookie, the second writes the
// lines. One pass would not do, since a "content-length" entry in other letter case may come after
// the exact key and still lower the number written for it. The lock is held across both, so they
// see the same entries.
std::string HttpHeadersFromMap(int32_t index, int32_t* length, bool* cookie, bool* lineBreak) {
  DsLock lock;
  CDS_Map* map = GetDsMap(index);
  std::string text;
  // With no map the out parameters keep the values the caller gave them.
  if (map == nullptr) return text;
  map->ForEach([&](DsMapEntry* entry) {
    // Keys that are not strings cannot name either header; the second pass still writes them in
    // printed form.
    if (RValue_Kind(&entry->key) != VALUE_STRING) return;
    const char* key = RValue_StringOrEmpty(&entry->key);
    if (strcasecmp(key, "Content-Length") == 0 && length != nullptr) {
      // A numeric value loses its fraction on the way, so 12.9 counts as 12; text that does not
      // start with a number counts as 0.
      const int32_t given = atoi(RValue_Kind(&entry->value) == VALUE_STRING ? RValue_StringOrEmpty(&entry->value)
                                                                         : std::to_string(static_cast<int64_t>(
                                                                               RValue_RealOf(&entry->value))).c_str());
      // With 100 bytes in the buffer an entry of 40 gives 40 and one of 250 leaves 100. Starting
      // from -1, an entry of 250 gives 250.
      if (*length < 0 || given < *length) *length = given;
    }
    if (strcasecmp(key, "Cookie") == 0 && cookie != nullptr) *cookie = true;
  });
  map->ForEach([&](DsMapEntry* entry) {
    RValue* pair[2] = {&entry->key, &entry->value};
    std::string parts[2];
    for (int i = 0; i < 2; ++i) {
      TextBuilderBlock part;
      part.AppendValue(pair[i]);
      parts[i] = part.Text();
    }
    // Only the offending entry is dropped and the rest are still written; it is F_HttpRequest that
    // gives up the whole request on the flag.
    if (parts[0].find_first_of("\r\n") != std::string::npos || parts[1].find_first_of("\r\n") != std::string::npos) {
      if (lineBreak != nullptr) *lineBreak = true;
      return;
    }
    // Only the exact spelling gets the settled number; a key in other letter case keeps the text
    // it was given.
    if (parts[0] == "Content-Length" && length != nullptr) parts[1] = std::to_string(*length);
    text += parts[0] + ": " + parts[1] + "\r\n";
  });
  return text;
}

namespace {

// Arguments are url, method, header map and body. The body decides the path: a string is sent as
// text, a buffer with data is sent as bytes, an empty buffer receives the reply, and anything else
// sends no body.
void F_HttpRequest(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // The buffer a body names (a buffer reference or number), or null.
  IBuffer* buffer = nullptr;
  int32_t bufferIndex = -1;
  // A plain number is read as a buffer index, so it is not sent as text; when no buffer has that
  // index the request goes out without a body.
  if (argc > 3 && (RValue_Kind(&args[3]) == VALUE_REF || RValue_Kind(&args[3]) == VALUE_REAL)) {
    bufferIndex = static_cast<int32_t>(QnGetRefValue(args, 3, kRefTypeBuffer, true));
    buffer = GetBuffer(bufferIndex);
  }
  // Starting from the bytes in use means a Content-Length entry can shorten what is sent but not
  // reach past the data; -1 lets the entry set the length freely.
  int32_t length = buffer != nullptr && buffer->used != 0 ? buffer->used : -1;
  bool cookie = false;
  bool lineBreak = false;
  const std::string headers = HttpHeadersFromMap(argc > 2 ? QnGetInt32(args, 2) : -1, &length, &cookie, &lineBreak);
  std::string url;
  if (!Http_Begin("http_request", result, args, argc, &url)) return;
  // A header text with a line break in it would smuggle lines of its own into the request.
  if (lineBreak) {
    g_DebugConsole->Output("http_request: a header name or value holds a line break; the request is not sent\n");
    return;
  }
  const std::string method = Http_Text(args, argc, 1);
  HttpTransferRecord* record = nullptr;
  if (argc > 3 && RValue_Kind(&args[3]) == VALUE_STRING) {
    const char* body = RValue_StringOrEmpty(&args[3]);
    record = LoadSave_HttpRequest(url.c_str(), method.c_str(), headers.c_str(), body, -1, Http_TextCompletion,
                                  nullptr, g_Http.connectTimeoutMs, cookie);
  } else if (buffer != nullptr && buffer->used > 0) {
    // The bytes sent follow the settled length: with 100 used, a Content-Length of 40 sends 40,
    // and a negative one sends all 100.
    const int64_t sent = length >= 0 && length < buffer->used ? length : buffer->used;
    record = LoadSave_HttpRequest(url.c_str(), method.c_str(), headers.c_str(), buffer->data, sent,
                                  Http_TextCompletion, nullptr, g_Http.connectTimeoutMs, cookie);
  } else if (buffer != nullptr) {
    // Holds the buffer while the transfer runs; Buffer_ReleaseLoadUse in Http_BufferCompletion is
    // the other half of this pair.
    ++buffer->refCount;
    record = LoadSave_HttpRequest(url.c_str(), method.c_str(), headers.c_str(), nullptr, 0, Http_BufferCompletion,
                                  new HttpBufferTarget{bufferIndex}, g_Http.connectTimeoutMs, cookie);
  } else {
    record = LoadSave_HttpRequest(url.c_str(), method.c_str(), headers.c_str(), nullptr, 0, Http_TextCompletion,
                                  nullptr, g_Http.connectTimeoutMs, cookie);
  }
  RValue_SetReal(&result, record->id);
}

void F_HttpGetConnectTimeout(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  if (g_CommandLine.wallpaper) Error_Show("Error :: %s invalid in a Live Wallpaper\n", "http_get_connect_timeout");
  // Answers the stored value after clamping, which can differ from the number the script set.
  RValue_SetReal(&result, g_Http.connectTimeoutMs);
}

void F_HttpSetConnectTimeout(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (g_CommandLine.wallpaper) Error_Show("Error :: %s invalid in a Live Wallpaper\n", "http_set_connect_timeout");
  const double ms = argc > 0 ? QnGetReal(args, 0) : 0.0;
  // For example 700000 stores 600000, 2500.7 stores 2500, and -5 or a missing argument stores 1.
  g_Http.connectTimeoutMs = ms > kHttpTimeoutMaxMs ? kHttpTimeoutMaxMs
                            : ms <= 0              ? kHttpTimeoutMinMs
                                                   : static_cast<int32_t>(ms);
}

void F_HttpGetRequestCrossorigin(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  if (g_CommandLine.wallpaper) Error_Show("Error :: %s invalid in a Live Wallpaper\n", "http_get_request_crossorigin");
  RValue_SetStringCopy(&result, "");
}

// Nothing is stored: the argument is ignored and the getter answers the same text whatever was
// set.
void F_HttpSetRequestCrossorigin(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) {
  if (g_CommandLine.wallpaper) Error_Show("Error :: %s invalid in a Live Wallpaper\n", "http_set_request_crossorigin");
}

}  // namespace

bool Http_InUse() { return g_Http.inUse; }

// Only the settings go back; requests already started are not touched here.
void Http_ResetSettings() { g_Http = HttpState(); }

void Http_RegisterFunctions() {
  Function_Add("http_get", F_HttpGet, 1);
  Function_Add("http_get_file", F_HttpGetFile, 2);
  Function_Add("http_post_string", F_HttpPostString, 2);
  Function_Add("http_request", F_HttpRequest, 4);
  Function_Add("http_get_connect_timeout", F_HttpGetConnectTimeout, 0);
  Function_Add("http_set_connect_timeout", F_HttpSetConnectTimeout, 1);
  Function_Add("http_get_request_crossorigin", F_HttpGetRequestCrossorigin, 0);
  Function_Add("http_set_request_crossorigin", F_HttpSetRequestCrossorigin, 1);
}

int32_t Http_ConnectTimeoutMs() { return g_Http.connectTimeoutMs; }

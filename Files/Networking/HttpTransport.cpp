// HttpTransport: HTTP request records and their worker threads (see the header).
#include "Files/Networking/HttpTransport.h"

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Platform/Mutex.h"
#include "host/http/HostHttp.h"

HttpSettings g_HttpSettings;

namespace {

struct HttpWorkerEntry {
  std::thread thread;
  HttpTransferRecord* record;
};

// Main thread only, apart from the abort flag that running transfers poll.
struct HttpWorkers {
  std::vector<HttpWorkerEntry> table;
  std::atomic<bool> abort{false};
  bool used = false;  // a request was started: ended requests' errors go to the debug console
};

HttpWorkers& Http_Workers() {
  static HttpWorkers* workers = new HttpWorkers();  // never freed: joined, not destroyed, at exit
  return *workers;
}

void Http_Work(HttpTransferRecord* record) {
  HttpWorkers& workers = Http_Workers();
  HostHttpRequest request;
  request.url = record->url != nullptr ? record->url : "";
  request.method = record->method;
  request.headers = record->requestHeaders;
  if (record->hasBody) {
    request.body = record->requestBody.data();
    request.bodyLength = static_cast<int64_t>(record->requestBody.size());
  }
  request.connectTimeoutMs = record->connectTimeoutMs;
  request.maxResponseBytes = g_HttpSettings.maxBodyBytes;
  request.noCookies = record->noCookies;
  request.abort = &workers.abort;
  request.headersDone = [record](int64_t length) {
    // Lengths past the body cap never get here, so they fit the record's counters.
    record->contentLength = static_cast<int32_t>(length);
    record->state = kHttpStateReceiving;
  };
  request.progress = [record](int64_t received, int64_t) {
    record->downloaded = static_cast<int32_t>(received);
  };
  if (record->kind == HttpRequestKind::General) {
    if (record->method == "POST") record->state = kHttpStateSendingPost;
    if (record->method == "GET") record->state = kHttpStateSending;
  } else {
    record->state = kHttpStateSending;
  }
  HostHttpResponse response;
  if (!workers.abort.load()) {
    HostHttp_Perform(request, &response);
  } else {
    response.error = "HttpSendRequest: the transfer was stopped\n";
  }
  record->body = std::move(response.body);
  record->dataSize = static_cast<int32_t>(record->body.size());
  record->downloaded = static_cast<int32_t>(record->body.size());
  record->httpStatus = response.status;
  record->complete = response.ok ? 1 : 0;
  record->succeeded = response.ok;
  record->errorText = response.error;
  // The header lines become map entries on the main thread, in the completion: script strings
  // may only be shared and released there.
  record->responseHeaders = std::move(response.headers);
  // The last write to the record: from here on the main thread may join, finish and delete it.
  record->workerEnded.store(true, std::memory_order_release);
}

int32_t Http_QueuedState(HttpRequestKind kind) {
  switch (kind) {
    case HttpRequestKind::Get: return kHttpStateQueuedGet;
    case HttpRequestKind::Post: return kHttpStateQueuedPost;
    case HttpRequestKind::General: break;
  }
  return kHttpStateQueuedRequest;
}

bool Http_IsQueued(int32_t state) {
  return state == kHttpStateQueuedGet || state == kHttpStateQueuedPost || state == kHttpStateQueuedRequest;
}

void Http_FinishFailed(HttpTransferRecord* record, const std::string& error) {
  record->complete = 0;
  record->succeeded = false;
  record->errorText = error;
  record->httpStatus = 0;
  record->state = kHttpStateFinished;
}

// The queued request that waited longest: requests enter at the head, so the last one listed.
HttpTransferRecord* Http_OldestQueued() {
  HttpTransferRecord* oldest = nullptr;
  HttpMutex().Lock();
  for (HTTP_REQ_CONTEXT* r = g_HttpRequestList; r != nullptr; r = r->next) {
    if (r->active == 0 || !Http_IsQueued(r->state)) continue;
    if (auto* record = dynamic_cast<HttpTransferRecord*>(r)) oldest = record;
  }
  HttpMutex().Unlock();
  return oldest;
}

HttpTransferRecord* Http_Start(HttpTransferRecord* record, HttpRequestKind kind) {
  record->kind = kind;
  Http_Workers().used = true;
  Http_Workers().abort = false;
  // A refusal while the worker is set up fails the call: no worker knows the record yet, and it
  // leaves the list with its destruction.
  try {
    if (!LoadSave_StartHttpThread(record)) record->state = Http_QueuedState(kind);
  } catch (...) {
    delete record;
    throw;
  }
  return record;
}

}  // namespace

HttpTransferRecord::HttpTransferRecord(const char* address, HttpResultCallback completion, void* user)
    : HTTP_REQ_CONTEXT(address, 0, completion, nullptr, user, false) {}

bool LoadSave_StartHttpThread(HttpTransferRecord* request) {
  HttpWorkers& workers = Http_Workers();
  if (static_cast<int32_t>(workers.table.size()) >= kHttpMaxRunning) return false;
  request->state = kHttpStateNew;
  // The entry's room first: a running thread's handle refused its place would end the process.
  workers.table.reserve(workers.table.size() + 1);
  try {
    workers.table.push_back({std::thread(Http_Work, request), request});
  } catch (const std::system_error& e) {
    // Dropping the request would leave its caller waiting for an event that never comes.
    Http_FinishFailed(request, std::string("Create Http Thread: ") + e.what() + "\n");
  }
  return true;
}

void LoadSave_ReapHttpThreads() {
  HttpWorkers& workers = Http_Workers();
  for (size_t i = 0; i < workers.table.size();) {
    HttpTransferRecord* record = workers.table[i].record;
    if (!record->workerEnded.load(std::memory_order_acquire)) {
      ++i;
      continue;
    }
    workers.table[i].thread.join();
    if (!record->errorText.empty() && workers.used && g_DebugConsole != nullptr) {
      g_DebugConsole->Output("HttpError:%s\n", record->errorText.c_str());
    }
    record->state = kHttpStateFinished;
    workers.table[i] = std::move(workers.table.back());
    workers.table.pop_back();
  }
  // Every free slot takes a waiting request, not only the one just freed: a queued request whose
  // thread could not be made frees its slot without a worker, and the rest must not wait forever.
  while (static_cast<int32_t>(workers.table.size()) < kHttpMaxRunning) {
    HttpTransferRecord* next = Http_OldestQueued();
    if (next == nullptr) break;
    LoadSave_StartHttpThread(next);
  }
}

int32_t HttpTransport_RunningCount() { return static_cast<int32_t>(Http_Workers().table.size()); }

HttpTransferRecord* LoadSave_HttpGet(const char* url, HttpResultCallback completion, void* user, int32_t timeoutMs) {
  auto* record = new HttpTransferRecord(url, completion, user);
  record->method = "GET";
  record->connectTimeoutMs = timeoutMs;
  return Http_Start(record, HttpRequestKind::Get);
}

HttpTransferRecord* LoadSave_HttpPost(const char* url, const char* body, HttpResultCallback completion, void* user,
                                      int32_t timeoutMs) {
  auto* record = new HttpTransferRecord(url, completion, user);
  record->method = "POST";
  record->requestHeaders = "Content-Type: application/x-www-form-urlencoded\r\n";
  record->requestBody = body != nullptr ? body : "";
  record->hasBody = true;
  record->connectTimeoutMs = timeoutMs;
  return Http_Start(record, HttpRequestKind::Post);
}

HttpTransferRecord* LoadSave_HttpRequest(const char* url, const char* method, const char* headers, const void* body,
                                         int64_t bodyLength, HttpResultCallback completion, void* user,
                                         int32_t timeoutMs, bool noCookies) {
  auto* record = new HttpTransferRecord(url, completion, user);
  record->method = method != nullptr && method[0] != 0 ? method : "GET";
  record->requestHeaders = headers != nullptr ? headers : "";
  if (body != nullptr) {
    const char* bytes = static_cast<const char*>(body);
    record->requestBody = bodyLength < 0 ? std::string(bytes) : std::string(bytes, static_cast<size_t>(bodyLength));
    record->hasBody = true;
  }
  record->noCookies = noCookies;
  record->connectTimeoutMs = timeoutMs;
  return Http_Start(record, HttpRequestKind::General);
}

void HttpTransport_Stop() {
  HttpWorkers& workers = Http_Workers();
  workers.abort = true;
  for (HttpWorkerEntry& entry : workers.table) {
    entry.thread.join();
    entry.record->state = kHttpStateFinished;
  }
  workers.table.clear();
  // Requests still waiting for a slot would otherwise never be delivered.
  HttpMutex().Lock();
  for (HTTP_REQ_CONTEXT* r = g_HttpRequestList; r != nullptr; r = r->next) {
    if (!Http_IsQueued(r->state)) continue;
    if (auto* record = dynamic_cast<HttpTransferRecord*>(r)) {
      Http_FinishFailed(record, "HttpSendRequest: the transfer was stopped\n");
    }
  }
  HttpMutex().Unlock();
  workers.abort = false;
}

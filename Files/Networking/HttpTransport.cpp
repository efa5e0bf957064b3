// HttpTransport: HTTP request records and their worker threads (see the header).
#include "Files/Networking/HttpTransport.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/http/HostHttp.h"

HttpSettings g_HttpSettings;

namespace {

struct HttpWorker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

struct HttpWorkers {
  std::mutex lock;
  std::condition_variable slotFreed;
  int32_t running = 0;
  std::vector<HttpWorker> threads;
  std::atomic<bool> abort{false};
};

HttpWorkers& Http_Workers() {
  static HttpWorkers* workers = new HttpWorkers();  // never freed: joined, not destroyed, at exit
  return *workers;
}

void Http_Work(HttpTransferRecord* record, std::shared_ptr<std::atomic<bool>> done) {
  HttpWorkers& workers = Http_Workers();
  {
    std::unique_lock<std::mutex> guard(workers.lock);
    workers.slotFreed.wait(guard, [&] { return workers.running < kHttpMaxRunning || workers.abort.load(); });
    ++workers.running;
  }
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
  request.abort = &workers.abort;
  request.progress = [record](int64_t received, int64_t length) {
    record->state = kHttpStateReceiving;
    record->downloaded = static_cast<int32_t>(received);
    record->contentLength = static_cast<int32_t>(length);
  };
  HostHttpResponse response;
  if (!workers.abort.load()) HostHttp_Perform(request, &response);
  record->body = std::move(response.body);
  record->dataSize = static_cast<int32_t>(record->body.size());
  record->downloaded = static_cast<int32_t>(record->body.size());
  record->httpStatus = response.status;
  record->succeeded = response.ok;
  record->errorText = response.error;
  // The header lines become map entries on the main thread, in the completion: script strings
  // may only be shared and released there.
  record->responseHeaders = std::move(response.headers);
  {
    std::lock_guard<std::mutex> guard(workers.lock);
    --workers.running;
  }
  workers.slotFreed.notify_one();
  // The last write to the record: from here on the main thread may finish and delete it.
  record->state = kHttpStateFinished;
  done->store(true);
}

HttpTransferRecord* Http_Start(HttpTransferRecord* record) {
  HttpWorkers& workers = Http_Workers();
  std::lock_guard<std::mutex> guard(workers.lock);
  // Finished workers are joined as new ones start, so the list holds only live transfers.
  for (size_t i = 0; i < workers.threads.size();) {
    if (workers.threads[i].done->load()) {
      workers.threads[i].thread.join();
      workers.threads.erase(workers.threads.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers.threads.push_back({std::thread(Http_Work, record, done), done});
  return record;
}

}  // namespace

HttpTransferRecord::HttpTransferRecord(const char* address, HttpResultCallback completion, void* user)
    : HTTP_REQ_CONTEXT(address, 0, completion, nullptr, user, false) {}

HttpTransferRecord* LoadSave_HttpGet(const char* url, HttpResultCallback completion, void* user, int32_t timeoutMs) {
  return LoadSave_HttpRequest(url, "GET", "", nullptr, -1, completion, user, timeoutMs);
}

HttpTransferRecord* LoadSave_HttpPost(const char* url, const char* body, HttpResultCallback completion, void* user,
                                      int32_t timeoutMs) {
  return LoadSave_HttpRequest(url, "POST", "Content-Type: application/x-www-form-urlencoded\r\n", body, -1,
                              completion, user, timeoutMs);
}

HttpTransferRecord* LoadSave_HttpRequest(const char* url, const char* method, const char* headers, const void* body,
                                         int64_t bodyLength, HttpResultCallback completion, void* user,
                                         int32_t timeoutMs) {
  auto* record = new HttpTransferRecord(url, completion, user);
  record->method = method != nullptr && method[0] != 0 ? method : "GET";
  record->requestHeaders = headers != nullptr ? headers : "";
  if (body != nullptr) {
    const char* bytes = static_cast<const char*>(body);
    record->requestBody = bodyLength < 0 ? std::string(bytes) : std::string(bytes, static_cast<size_t>(bodyLength));
    record->hasBody = true;
  }
  record->connectTimeoutMs = timeoutMs;
  Http_Workers().abort = false;
  return Http_Start(record);
}

void HttpTransport_Stop() {
  HttpWorkers& workers = Http_Workers();
  std::vector<HttpWorker> threads;
  {
    std::lock_guard<std::mutex> guard(workers.lock);
    workers.abort = true;
    threads.swap(workers.threads);
  }
  workers.slotFreed.notify_all();
  for (HttpWorker& worker : threads) {
    if (worker.thread.joinable()) worker.thread.join();
  }
  workers.abort = false;
}

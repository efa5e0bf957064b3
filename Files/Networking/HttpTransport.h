// HttpTransport: HTTP requests as asynchronous request records. Each started request runs on a
// worker thread of its own, at most kHttpMaxRunning at once; later ones wait in the request list
// with a queued state and start, longest waiting first, as the reaper frees a slot. The reaper,
// at the start of each asynchronous pass, joins ended workers and marks their records finished,
// and the pass hands the finished record to its completion routine on the main thread.
//
// Owns: the thread table (joined by the reaper or HttpTransport_Stop) and the transfer settings.
// Does not: speak HTTP itself (host/http does), or build result maps (the completions of the
// HTTP built-ins do).
// Threads: starting, reaping and stopping run on the main thread; a worker touches only its own
// record, writing its received state before it raises its ended flag, and nothing after.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Files/Networking/HttpRequest.h"

constexpr int32_t kHttpMaxRunning = 8;

struct HttpSettings {
  // A response body longer than this (announced or received) ends the request as failed rather
  // than filling memory.
  int64_t maxBodyBytes = int64_t{64} * 1024 * 1024;
};
extern HttpSettings g_HttpSettings;

// Which start operation made a record: the state it waits in when no slot is free.
enum class HttpRequestKind : int32_t { Get, Post, General };

// The record of one HTTP request; the received body and headers stay in it for the completion.
struct HttpTransferRecord : HTTP_REQ_CONTEXT {
  HttpTransferRecord(const char* url, HttpResultCallback completion, void* user);
  HttpRequestKind kind = HttpRequestKind::General;
  std::string method;
  std::string requestHeaders;
  std::string requestBody;
  bool hasBody = false;
  bool noCookies = false;   // the caller sends its own Cookie header: the shared jar stays out
  int32_t connectTimeoutMs = 60000;
  std::string body;         // what was received
  std::string responseHeaders;  // the header lines received, parsed into the headers map once
  bool succeeded = false;   // the transfer ended normally
  std::string errorText;    // "<function>: <message>\n" when it did not
  std::atomic<bool> workerEnded{false};  // the worker's last write; the reaper joins after it
};

// Start a request (the record is listed at once; the id it took is the request id). A request
// that cannot get a thread is still delivered, as failed.
HttpTransferRecord* LoadSave_HttpGet(const char* url, HttpResultCallback completion, void* user, int32_t timeoutMs);
HttpTransferRecord* LoadSave_HttpPost(const char* url, const char* body, HttpResultCallback completion, void* user,
                                      int32_t timeoutMs);
HttpTransferRecord* LoadSave_HttpRequest(const char* url, const char* method, const char* headers, const void* body,
                                         int64_t bodyLength, HttpResultCallback completion, void* user,
                                         int32_t timeoutMs, bool noCookies = false);
// False when every slot is taken (the caller queues the request); true when the request now runs
// or, having failed to get a thread, is finished as failed.
bool LoadSave_StartHttpThread(HttpTransferRecord* request);
// The number of workers in the table (ended but not yet reaped ones included).
int32_t HttpTransport_RunningCount();
// Ends every transfer (their records then finish as failed, queued ones too) and joins the
// workers; the records stay listed for whoever frees them. Before any records are freed.
void HttpTransport_Stop();

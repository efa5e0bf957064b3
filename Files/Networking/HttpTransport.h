// HttpTransport: HTTP requests as asynchronous request records: each request runs on a worker
// thread of its own (at most kHttpMaxRunning transfers at once; later ones wait for a slot) that
// fills its record and marks it finished, and the asynchronous pass hands the finished record to
// its completion routine on the main thread.
//
// Owns: the worker threads (joined by HttpTransport_Stop) and the transfer settings.
// Does not: speak HTTP itself (host/http does), or build result maps (the completions of the
// HTTP built-ins do).
// Threads: starting requests and stopping run on the main thread; a worker touches only its own
// record, writing its received state before it sets the finished state, and nothing after.
#pragma once

#include <cstdint>
#include <string>

#include "Files/Networking/HttpRequest.h"

constexpr int32_t kHttpMaxRunning = 8;

struct HttpSettings {
  // A response body longer than this ends the request as failed rather than filling memory.
  int64_t maxBodyBytes = int64_t{64} * 1024 * 1024;
};
extern HttpSettings g_HttpSettings;

// The record of one HTTP request; the received body and headers stay in it for the completion.
struct HttpTransferRecord : HTTP_REQ_CONTEXT {
  HttpTransferRecord(const char* url, HttpResultCallback completion, void* user);
  std::string method;
  std::string requestHeaders;
  std::string requestBody;
  bool hasBody = false;
  int32_t connectTimeoutMs = 60000;
  std::string body;         // what was received
  std::string responseHeaders;  // the header lines received, parsed into the headers map once
  bool succeeded = false;   // the transfer ended normally
  std::string errorText;    // "<function>: <message>\n" when it did not
};

// Start a request (the record is listed at once; the id it took is the request id).
HttpTransferRecord* LoadSave_HttpGet(const char* url, HttpResultCallback completion, void* user, int32_t timeoutMs);
HttpTransferRecord* LoadSave_HttpPost(const char* url, const char* body, HttpResultCallback completion, void* user,
                                      int32_t timeoutMs);
HttpTransferRecord* LoadSave_HttpRequest(const char* url, const char* method, const char* headers, const void* body,
                                         int64_t bodyLength, HttpResultCallback completion, void* user,
                                         int32_t timeoutMs);
// Ends every transfer (their records then finish as failed) and joins the workers; the records
// stay listed for whoever frees them. Before any records are freed at shutdown.
void HttpTransport_Stop();

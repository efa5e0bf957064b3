// HttpRequest: the base record of asynchronous requests (HTTP, file, dialog) and the global list
// in which they wait for the asynchronous event pass.
//
// LEAST FORM that later work extends. Only the record's fields that the asynchronous pass reads,
// the list with its lock "HttpMutex" and the reaper hook; starting requests, their threads and the
// HTTP layer extend this header. Until then the reaper has no threads to close.
// Threads: producers link requests in under HttpMutex from any thread; the asynchronous pass
// holds it for its whole walk on the main thread. The lock is re-entrant.
#pragma once

#include <cstdint>

class Mutex;

// Request states.
constexpr int32_t kHttpStateNew = 1;
constexpr int32_t kHttpStateReceiving = 3;
constexpr int32_t kHttpStateFinished = 7;

struct HTTP_REQ_CONTEXT;
// Called with the finished request, its user data and the `async_load` slot (where it may store a
// map index); answers the event kind (60 or more raises an event).
using HttpResultCallback = int32_t (*)(HTTP_REQ_CONTEXT* request, void* userData, int32_t* asyncLoad);
using HttpRequestCallback = void (*)(HTTP_REQ_CONTEXT* request);

struct HTTP_REQ_CONTEXT {
  HTTP_REQ_CONTEXT* next = nullptr;
  void* userData = nullptr;
  char* url = nullptr;
  HttpResultCallback resultCallback = nullptr;
  HttpRequestCallback cleanupCallback = nullptr;
  HttpRequestCallback progressCallback = nullptr;
  uint8_t active = 1;
  int32_t state = kHttpStateNew;
  int32_t id = 0;
  int32_t httpStatus = 200;
  int32_t downloaded = 0;
  int32_t contentLength = -1;

  // Takes the next request id and links the request at the head of the list under HttpMutex.
  HTTP_REQ_CONTEXT(HttpResultCallback result, HttpRequestCallback cleanup, void* data);
  HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
  HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;
  virtual ~HTTP_REQ_CONTEXT();
};

// Head of the request list; read and changed only under HttpMutex.
extern HTTP_REQ_CONTEXT* g_HttpRequestList;
// The id that the next request takes.
extern int32_t AsyncRequest_NextId;

// The lock "HttpMutex", made on first use.
Mutex& HttpMutex();
// Takes a request out of the list (under HttpMutex); true when it was there.
bool LoadSave_RemoveRequest(HTTP_REQ_CONTEXT* request);
// Closes finished request threads and starts queued requests; nothing to do in this form.
void LoadSave_ReapHttpThreads();

// HttpRequest: least form of the asynchronous request list (see the header).
#include "Files/Networking/HttpRequest.h"

#include "Platform/Mutex.h"

HTTP_REQ_CONTEXT* g_HttpRequestList = nullptr;
int32_t AsyncRequest_NextId = 0;

Mutex& HttpMutex() {
  static Mutex* mutex = new Mutex("HttpMutex");  // never freed: request threads may outlive exit
  return *mutex;
}

HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(HttpResultCallback result, HttpRequestCallback cleanup, void* data)
    : userData(data), resultCallback(result), cleanupCallback(cleanup) {
  HttpMutex().Lock();
  id = AsyncRequest_NextId++;
  next = g_HttpRequestList;
  g_HttpRequestList = this;
  HttpMutex().Unlock();
}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT() { LoadSave_RemoveRequest(this); }

bool LoadSave_RemoveRequest(HTTP_REQ_CONTEXT* request) {
  HttpMutex().Lock();
  bool found = false;
  for (HTTP_REQ_CONTEXT** link = &g_HttpRequestList; *link != nullptr; link = &(*link)->next) {
    if (*link == request) {
      *link = request->next;
      request->next = nullptr;
      found = true;
      break;
    }
  }
  HttpMutex().Unlock();
  return found;
}

void LoadSave_ReapHttpThreads() {}

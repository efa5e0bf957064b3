// HttpRequest: the asynchronous request records and posted events (see the header).
#include "Files/Networking/HttpRequest.h"

#include <cstring>

#include "Files/Code/RValue.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Tables.h"
#include "Platform/MemoryManager.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Platform/Mutex.h"

HTTP_REQ_CONTEXT* g_HttpRequestList = nullptr;
int32_t AsyncRequest_NextId = 0;
void (*g_AsyncFreeBuffer)(int32_t index) = &FreeBuffer;

namespace {

constexpr uint8_t kRequestDataFill = 0xFF;

// The last record of the list, or null when it is empty. Every link and unlink here keeps it, so
// appending (one posted event per received network message) does not walk the list; a tail that
// does not end the list is not trusted and the list is walked instead.
HTTP_REQ_CONTEXT* g_HttpRequestTail = nullptr;

// Links a record under HttpMutex (held by the caller): at the tail with append, else the head.
void Request_Link(HTTP_REQ_CONTEXT* request, bool append) {
  if (g_HttpRequestList == nullptr) g_HttpRequestTail = nullptr;
  if (append && g_HttpRequestList != nullptr) {
    HTTP_REQ_CONTEXT* last = g_HttpRequestTail;
    if (last == nullptr || last->next != nullptr) {
      last = g_HttpRequestList;
      while (last->next != nullptr) last = last->next;
    }
    last->next = request;
    g_HttpRequestTail = request;
  } else {
    request->next = g_HttpRequestList;
    g_HttpRequestList = request;
    if (request->next == nullptr) g_HttpRequestTail = request;
  }
}

}  // namespace

Mutex& HttpMutex() {
  static Mutex* mutex = new Mutex("HttpMutex");  // never freed: request threads may outlive exit
  return *mutex;
}

HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(HttpResultCallback result, HttpRequestCallback cleanup, void* data)
    : userData(data), resultCallback(result), cleanupCallback(cleanup) {
  HttpMutex().Lock();
  id = AsyncRequest_NextId++;
  Request_Link(this, false);
  HttpMutex().Unlock();
}

HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(const char* address, int32_t size, HttpResultCallback result,
                                   HttpRequestCallback cleanup, void* data, bool append)
    : userData(data), resultCallback(result), cleanupCallback(cleanup) {
  HttpMutex().Lock();
  DsMutex_Lock();
  // The record is listed only once whole: a refusal while its parts are made (the constructor
  // then ends without the destructor) frees them, holds no lock and lists nothing.
  try {
    if (size > 0) {
      this->data = static_cast<uint8_t*>(VL_ALLOC(static_cast<size_t>(size)));
      if (this->data != nullptr) memset(this->data, kRequestDataFill, static_cast<size_t>(size));
    }
    dataSize = this->data != nullptr ? size : 0;
    url = address != nullptr ? String_Duplicate(address) : nullptr;
    responseMap = CreateDsMap();
    responseMapSerial = DsEventMap_Of(responseMap).serial;
  } catch (...) {
    VL_FREE(this->data);
    VL_FREE(url);
    DsMutex_Unlock();
    HttpMutex().Unlock();
    throw;
  }
  Request_Link(this, append);
  id = AsyncRequest_NextId++;
  DsMutex_Unlock();
  HttpMutex().Unlock();
}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT() {
  LoadSave_RemoveRequest(this);
  HttpMutex().Lock();
  VL_FREE(data);
  data = nullptr;
  VL_FREE(url);
  url = nullptr;
  if (responseMap != -1) {
    DsEventMap_Release(DsEventMap{responseMap, responseMapSerial}, true);
    responseMap = -1;
  }
  HttpMutex().Unlock();
}

bool LoadSave_RemoveRequest(HTTP_REQ_CONTEXT* request) {
  HttpMutex().Lock();
  bool found = false;
  // Unlinked records have no successor and are not the tail: nothing to look for.
  const bool maybeListed = request->next != nullptr || request == g_HttpRequestTail || g_HttpRequestTail == nullptr;
  HTTP_REQ_CONTEXT* previous = nullptr;
  for (HTTP_REQ_CONTEXT** link = &g_HttpRequestList; maybeListed && *link != nullptr; link = &(*link)->next) {
    if (*link == request) {
      *link = request->next;
      if (g_HttpRequestTail == request) g_HttpRequestTail = previous;
      request->next = nullptr;
      found = true;
      break;
    }
    previous = *link;
  }
  if (g_HttpRequestList == nullptr) g_HttpRequestTail = nullptr;
  HttpMutex().Unlock();
  return found;
}

void LoadSave_FreeAllRequests() {
  HttpMutex().Lock();
  while (g_HttpRequestList != nullptr) {
    HTTP_REQ_CONTEXT* request = g_HttpRequestList;
    g_HttpRequestList = request->next;
    request->next = nullptr;
    // A posted record's map was handed over with it; nothing else will destroy it.
    if (request->resultCallback == &AsyncEvent_GetResult) {
      int32_t map = -1;
      AsyncEvent_GetResult(request, request->userData, &map);
      if (map >= 0) DsMap_DestroyAt(map);
    }
    if (request->cleanupCallback != nullptr) request->cleanupCallback(request);
    delete request;
  }
  g_HttpRequestTail = nullptr;
  HttpMutex().Unlock();
}

// ---- Posted events ------------------------------------------------------------------------------

// The event owns its map and buffer from here: a refused record or request frees them as a
// delivered event's end would, and the refusal leaves the call.
void AsyncEvent_PostWithBuffer(int32_t map, int32_t buffer, int32_t kind) {
  AsyncEventRecord* record = nullptr;
  HTTP_REQ_CONTEXT* request = nullptr;
  try {
    record = new AsyncEventRecord{map, kind, buffer};
    request = new HTTP_REQ_CONTEXT(nullptr, 0, &AsyncEvent_GetResult, &AsyncEvent_Cleanup, record, true);
  } catch (...) {
    delete record;
    if (map >= 0) DsMap_DestroyAt(map);
    if (buffer >= 0 && g_AsyncFreeBuffer != nullptr) g_AsyncFreeBuffer(buffer);
    throw;
  }
  // After construction released the lock: a pass that still sees state 1 delivers it next time.
  request->state = kHttpStateFinished;
}

void AsyncEvent_Post(int32_t map, int32_t kind) { AsyncEvent_PostWithBuffer(map, -1, kind); }

int32_t AsyncEvent_GetResult(HTTP_REQ_CONTEXT*, void* user, int32_t* asyncLoad) {
  const auto* record = static_cast<const AsyncEventRecord*>(user);
  if (record == nullptr) return 0;
  *asyncLoad = record->map;
  return record->kind;
}

void AsyncEvent_Cleanup(HTTP_REQ_CONTEXT* request) {
  auto* record = static_cast<AsyncEventRecord*>(request->userData);
  if (record == nullptr) return;
  if (record->buffer >= 0 && g_AsyncFreeBuffer != nullptr) g_AsyncFreeBuffer(record->buffer);
  delete record;
  request->userData = nullptr;
}

int32_t AsyncRequest_TakeId() {
  Mutex& lock = HttpMutex();
  lock.Lock();
  const int32_t id = AsyncRequest_NextId++;
  lock.Unlock();
  return id;
}

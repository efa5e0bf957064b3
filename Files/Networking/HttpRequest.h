// HttpRequest: the base record of asynchronous requests (HTTP, buffer save and load, dialogs,
// posted events) and the global list in which they wait for the asynchronous event pass, with the
// two posting operations that turn an already finished result into such a record.
//
// Owns: the list with its lock "HttpMutex", the request counter, each record's data buffer,
// address copy and response map.
// Does not: start HTTP transfers or threads (the HTTP layer extends this header), or deliver
// records (the asynchronous pass in EventPass walks the list).
// Threads: producers link requests in under HttpMutex from any thread, and AsyncEvent_Post may be
// called from any thread; the asynchronous pass holds HttpMutex for its whole walk on the main
// thread. The lock is re-entrant. Lock order: "HttpMutex" before "DsMutex".
// A worker owning a record writes its state and sizes without the lock while the pass reads
// them, so those fields are atomic.
#pragma once

#include <atomic>
#include <cstdint>

class Mutex;

// Request states.
constexpr int32_t kHttpStateNew = 1;
constexpr int32_t kHttpStateReceiving = 3;
constexpr int32_t kHttpStateSending = 5;
constexpr int32_t kHttpStateSendingPost = 6;
constexpr int32_t kHttpStateFinished = 7;
constexpr int32_t kHttpStateQueuedPost = 8;
constexpr int32_t kHttpStateQueuedGet = 9;
constexpr int32_t kHttpStateQueuedRequest = 10;

// Asynchronous event kinds: the Other event a delivery performs. Below kAsyncKindImage nothing is
// performed.
constexpr int32_t kAsyncKindImage = 60;
constexpr int32_t kAsyncKindHttp = 62;
constexpr int32_t kAsyncKindNetworking = 68;
constexpr int32_t kAsyncKindVideo = 70;
constexpr int32_t kAsyncKindSaveLoad = 72;
constexpr int32_t kAsyncKindAudioRecording = 73;
constexpr int32_t kAsyncKindAudioQueue = 74;
constexpr int32_t kAsyncKindSystem = 75;
constexpr int32_t kAsyncKindAudioPlaybackEnded = 80;

struct HTTP_REQ_CONTEXT;
// Called with the finished request, its user data and the `async_load` slot (where it may store a
// map index); answers the event kind (60 or more raises an event).
using HttpResultCallback = int32_t (*)(HTTP_REQ_CONTEXT* request, void* userData, int32_t* asyncLoad);
using HttpRequestCallback = void (*)(HTTP_REQ_CONTEXT* request);

struct HTTP_REQ_CONTEXT {
  HTTP_REQ_CONTEXT* next = nullptr;
  uint8_t* data = nullptr;  // owned; every byte 0xFF when made; null when the size was 0
  void* userData = nullptr;
  char* url = nullptr;      // owned copy, null when none was given
  HttpResultCallback resultCallback = nullptr;
  HttpRequestCallback cleanupCallback = nullptr;
  // Called on every asynchronous pass while the record is listed (the per-frame callback).
  HttpRequestCallback progressCallback = nullptr;
  uint8_t active = 1;       // the pass skips the record while clear
  std::atomic<int32_t> state{kHttpStateNew};
  int32_t id = 0;
  std::atomic<uint8_t> complete{0};
  std::atomic<int32_t> httpStatus{200};
  int32_t responseMap = -1;  // ds_map made empty with the record; -1 once released
  // The serial of that map: the completion event hands it to scripts, which may destroy it and
  // make another in its slot before the record is deleted.
  uint64_t responseMapSerial = 0;
  std::atomic<int32_t> dataSize{0};
  std::atomic<int32_t> downloaded{0};
  std::atomic<int32_t> contentLength{-1};

  // Takes the next request id and links the request at the head of the list under HttpMutex,
  // with no data buffer, address or response map.
  HTTP_REQ_CONTEXT(HttpResultCallback result, HttpRequestCallback cleanup, void* data);
  // The full record: a copy of the address (null stays null), a data buffer of dataSize bytes set
  // to 0xFF, an empty response map; at the tail of the list with append, else at the head.
  HTTP_REQ_CONTEXT(const char* address, int32_t dataSize, HttpResultCallback result, HttpRequestCallback cleanup,
                   void* data, bool append);
  HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
  HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;
  // Unlinks the record when it is still listed, then releases the buffer, the address copy and the
  // response map.
  virtual ~HTTP_REQ_CONTEXT();
};

// The user record of a posted event.
struct AsyncEventRecord {
  int32_t map;     // ds_map exposed as async_load
  int32_t kind;
  int32_t buffer;  // buffer freed after the event, -1 for none
};

// Head of the request list; read and changed only under HttpMutex.
extern HTTP_REQ_CONTEXT* g_HttpRequestList;
// The id that the next request takes (one counter for every class of request).
extern int32_t AsyncRequest_NextId;
// Frees a buffer-table entry after an event posted with its buffer: the buffer table's FreeBuffer,
// unless a test watches the calls; null leaves the buffer with the table.
extern void (*g_AsyncFreeBuffer)(int32_t index);

// Takes the next request id under HttpMutex, for requests that report through posted events
// rather than a record of their own.
int32_t AsyncRequest_TakeId();
// The lock "HttpMutex", made on first use.
Mutex& HttpMutex();
// Takes a request out of the list (under HttpMutex); true when it was there.
bool LoadSave_RemoveRequest(HTTP_REQ_CONTEXT* request);
// Joins ended HTTP workers, marks their records finished and starts queued requests in the freed
// slots (HttpTransport); main thread, at the start of every asynchronous pass.
void LoadSave_ReapHttpThreads();
// Deletes every listed record without delivering it (shutdown, and between tests).
void LoadSave_FreeAllRequests();

// A finished record that delivers the map as async_load with the event kind; the map is destroyed
// after its event. Records posted one after the other are delivered in posting order. Any thread.
void AsyncEvent_Post(int32_t map, int32_t kind);
// The same, and the buffer is freed after the event, even when the kind performs none.
void AsyncEvent_PostWithBuffer(int32_t map, int32_t buffer, int32_t kind);
// The result and clean-up callbacks of posted records.
int32_t AsyncEvent_GetResult(HTTP_REQ_CONTEXT* request, void* user, int32_t* asyncLoad);
void AsyncEvent_Cleanup(HTTP_REQ_CONTEXT* request);

// Buffer_Async: asynchronous buffer save and load: scripts save a buffer's bytes to a file, or
// load a file into a buffer, without waiting, and learn the outcome from an Async Save/Load event
// whose `async_load` map holds the request id and its status. Saves and loads can be collected
// into a named group, which becomes one request and, for saves, one folder in the save area.
//
// Owns: the request kind ASYNC_SAVE_LOAD_REQ_CONTEXT with its file entries, the open group and its
// pending lists, and the group options.
// Does not: run anything on another thread: a request's work runs in the asynchronous pass of the
// next step, on the main thread, under HttpMutex.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Networking/HttpRequest.h"

// Event kind of the Async Save/Load event.
constexpr int32_t kAsyncSaveLoadEvent = 72;

// One file of a request.
struct AsyncFileEntry {
  AsyncFileEntry* next = nullptr;
  int32_t bufferIndex = -1;
  char* name = nullptr;       // engine copy of the name as the script gave it
  uint8_t* bytes = nullptr;   // saves: the copied bytes; loads: none
  int32_t size = 0;           // saves: bytes to write; loads: bytes to take, -1 for all
  int32_t offset = 0;         // saves: first byte taken; loads: destination offset
  void* userData = nullptr;
  bool skip = false;
};

struct ASYNC_SAVE_LOAD_REQ_CONTEXT : HTTP_REQ_CONTEXT {
  AsyncFileEntry* entries = nullptr;
  char* groupName = nullptr;  // "default" for single requests of the built-ins
  bool isSave = false;
  int32_t status = 1;         // 0 once any file failed
  int32_t error = 0;
  bool grouped = false;
  bool noFolder = false;      // the group name is empty: names are used without a folder
  void* options = nullptr;

  ASYNC_SAVE_LOAD_REQ_CONTEXT(HttpResultCallback result, void* data);
  ~ASYNC_SAVE_LOAD_REQ_CONTEXT() override;
};

int32_t Buffer_SaveAsyncRequest(int32_t bufferIndex, const char* name, int32_t offset, int32_t size,
                                HttpResultCallback callback, void* userData, void* options, bool inGroup,
                                const char* groupName);
int32_t Buffer_LoadAsyncRequest(int32_t bufferIndex, const char* name, int32_t offset, int32_t size,
                                HttpResultCallback callback, void* userData, void* options, bool inGroup,
                                const char* groupName);
// True while a group is open.
bool BufferGroupIsOpen();

// The built-ins' bodies (registered with the buffer family).
void Buffer_AsyncGroupBegin(const char* name);
int32_t Buffer_AsyncGroupEnd();
// Answers the built-in's result: 1 for the text options and "showdialog", else 0.
int32_t Buffer_AsyncGroupOption(const char* option, const char* text, double value);
// buffer_load_async: checks the mixing rule even outside a group.
int32_t Buffer_LoadAsyncBuiltin(int32_t bufferIndex, const char* name, int32_t offset, int32_t size);

// Forgets the open group, its pending entries and the options (between runs and tests).
void Buffer_AsyncReset();

// QnRunnerInterface: the table of engine services that a native extension library receives once,
// when the engine calls its initialise entry point:
//
//   void QnExtensionInitialise(const QnRunnerInterface* table, size_t size);   // size is 800
//
// This header is for library authors and stands alone: it includes no engine header. The table is
// valid only during that call, so a library copies it. Entries are plain function pointers with
// the platform's C calling convention; two entries are data pointers. The layout is fixed: new
// engines keep every entry where it is.
//
// Values are the engine's 16-byte script values, opaque here: libraries pass them back to the
// entries below. `args` is the argument array a function with the built-in signature receives:
//
//   void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
//
// Maps, lists and buffers are the integer indices scripts use. Entries that read or build values,
// structs and arrays are for the thread that called the library; the map, list and buffer entries
// that say they lock may be called from a library's own threads.
#pragma once

#include <cstddef>
#include <cstdint>

struct RValue;
class CInstance;

// Called with the finished request, the user record and an out map index; returns the async kind.
using QnHttpResultCallback = int32_t (*)(void* request, void* user, int32_t* map);
using QnHttpCleanupCallback = void (*)(void* request);

struct QnRunnerInterface {
  // Consoles and errors (texts are printf formats).
  void (*debugConsoleOutput)(const char* format, ...);                    // 0
  void (*releaseConsoleOutput)(const char* format, ...);                  // 1
  void (*showMessage)(const char* text);                                  // 2
  void (*errorShow)(const char* format, ...);                             // 3
  // Memory of the engine's allocator.
  void* (*alloc)(size_t size);                                            // 4
  void* (*realloc)(void* block, size_t size);                             // 5
  void (*free)(void* block);                                              // 6
  const char* (*stringDuplicate)(const char* text);                       // 7
  // Arguments of a built-in-signature call, by index.
  bool (*argBool)(RValue* args, int index);                               // 8
  float (*argFloat)(RValue* args, int index);                             // 9
  double (*argReal)(RValue* args, int index);                             // 10
  int32_t (*argInt32)(RValue* args, int index);                           // 11
  uint32_t (*argUint32)(RValue* args, int index);                         // 12
  int64_t (*argInt64)(RValue* args, int index);                           // 13
  void* (*argPointer)(RValue* args, int index);                           // 14
  intptr_t (*argPointerOrInt)(RValue* args, int index);                   // 15
  const char* (*argString)(RValue* args, int index);                      // 16
  // Values.
  bool (*valueBool)(const RValue* value);                                 // 17
  double (*valueReal)(const RValue* value);                               // 18
  void* (*valuePointer)(const RValue* value);                             // 19
  int64_t (*valueInt64)(const RValue* value);                             // 20
  int32_t (*valueInt32)(const RValue* value);                             // 21
  int32_t (*valueHash)(const RValue* value);                              // 22
  void (*arraySetElement)(RValue* array, RValue* value, void* owner, int index);                      // 23
  bool (*arrayGetElement)(RValue* out, RValue* array, void* owner, int index, bool create, bool write);  // 24
  void (*valueCopy)(RValue* destination, const RValue* source);           // 25
  int32_t (*valueKind)(const RValue* value);                              // 26
  void (*valueFree)(RValue* value);                                       // 27
  void (*valueSetString)(RValue* value, const char* text);                // 28
  void (*valueSetRealArray)(RValue* value, int count, const double* reals);  // 29
  // Scripts and functions.
  int32_t (*scriptFind)(const char* name);                                // 30
  bool (*scriptCall)(int32_t script, void* self, void* other, int argc, RValue* result, RValue* args);  // 31
  bool (*functionFind)(const char* name, int32_t* index);                 // 32
  // HTTP requests and asynchronous sprite loads.
  void (*httpGet)(const char* url, QnHttpResultCallback result, QnHttpCleanupCallback cleanup, void* user);  // 33
  void (*httpPost)(const char* url, const char* body, QnHttpResultCallback result, QnHttpCleanupCallback cleanup,
                   void* user);                                           // 34
  void (*httpRequest)(const char* url, const char* method, const char* headers, const void* body,
                      QnHttpResultCallback result, QnHttpCleanupCallback cleanup, void* user, int bodyLength);  // 35
  int32_t (*spriteAddResult)(void* request, void* user, int32_t* map);   // 36
  void (*spriteAddCleanup)(void* request);                               // 37
  void* (*spriteAddPrepare)(int32_t* sprite, int xOrigin, int yOrigin, int images, int flags);  // 38
  // Time and locks.
  int64_t (*timeMicroseconds)();                                          // 39
  void (*sleepMicroseconds)(int64_t microseconds, bool precise);          // 40
  void* (*mutexCreate)(const char* name);                                 // 41
  void (*mutexDestroy)(void* mutex);                                      // 42
  void (*mutexLock)(void* mutex);                                         // 43
  void (*mutexUnlock)(void* mutex);                                       // 44
  // Asynchronous events and data structures.
  void (*asyncPostMap)(int32_t map, int32_t kind);                        // 45
  void (*asyncPostMapBuffer)(int32_t map, int32_t buffer, int32_t kind);  // 46
  // Triples of (const char* key, double real, const char* text); the text wins when not null.
  int32_t (*mapCreate)(int32_t count, ...);                               // 47
  bool (*mapAddReal)(int32_t map, const char* key, double value);         // 48
  bool (*mapAddString)(int32_t map, const char* key, const char* value);  // 49
  bool (*mapAddInt64)(int32_t map, const char* key, int64_t value);       // 50, locks
  // A copy from the engine's allocator (free it with `free`); false when there is no such buffer.
  bool (*bufferGetContent)(int32_t buffer, void** data, int32_t* size);   // 51, locks
  int32_t (*bufferWriteContent)(int32_t buffer, int32_t offset, const void* source, int32_t size, bool grow,
                                bool wrap);                               // 52, locks
  int32_t (*bufferCreate)(int32_t size, int32_t type, int32_t alignment); // 53
  volatile bool* liveConnection;                                          // 54, always false
  int32_t* nextRequestId;                                                 // 55
  int32_t (*listCreate)();                                                // 56
  void (*mapAddList)(int32_t map, const char* key, int32_t list);         // 57
  void (*listAddMap)(int32_t list, int32_t map);                          // 58, locks
  void (*mapClear)(int32_t map);                                          // 59, locks
  void (*listClear)(int32_t list);                                        // 60, locks
  // Files and the file-access allow lists.
  bool (*bundleFileExists)(const char* name);                             // 61
  bool (*bundlePath)(char* out, int size, const char* name);              // 62
  bool (*saveFileExists)(const char* name);                               // 63
  bool (*savePath)(char* out, int size, const char* name);                // 64
  bool (*base64Encode)(const void* input, size_t length, char* output, size_t outputSize);  // 65
  void (*listAddInt64)(int32_t list, int64_t value);                      // 66
  void (*allowBundleFolder)(const char* path);                            // 67
  void (*allowBundleFile)(const char* path);                              // 68
  void (*allowSaveFolder)(const char* path);                              // 69
  void (*allowSaveFile)(const char* path);                                // 70
  const char* (*valueKindName)(const RValue* value);                      // 71
  bool (*mapAddBool)(int32_t map, const char* key, int value);            // 72, locks
  void (*mapAddValue)(int32_t map, const char* key, RValue* value);       // 73, locks
  void (*mapDestroy)(int32_t map);                                        // 74, locks
  // Structs (a struct value is a value holding a struct).
  void (*structCreate)(RValue* value);                                    // 75
  void (*structAddBool)(RValue* object, const char* name, bool value);    // 76
  void (*structAddReal)(RValue* object, const char* name, double value);  // 77
  void (*structAddInt)(RValue* object, const char* name, int value);      // 78
  void (*structAddValue)(RValue* object, const char* name, RValue* value);  // 79
  void (*structAddString)(RValue* object, const char* name, const char* value);  // 80
  bool (*bundleAllowsFolder)(const char* path);                           // 81
  bool (*saveAllows)(const char* path);                                   // 82
  void (*bundleAllow)(const char* path, bool isFolder);                   // 83
  bool (*folderExists)(const char* path);                                 // 84
  void* (*bufferObject)(int32_t buffer);                                  // 85
  int32_t (*bufferPosition)(void* buffer);                                // 86
  unsigned char* (*bufferData)(void* buffer);                             // 87
  const char* (*savePrefix)();                                            // 88
  void (*structAddInt32)(RValue* object, const char* name, int32_t value);  // 89
  void (*structAddInt64)(RValue* object, const char* name, int64_t value);  // 90
  RValue* (*structMember)(RValue* object, const char* name);              // 91
  // Writes up to *count names (capacity in, written out; count may be null); returns the members.
  int32_t (*structMemberNames)(RValue* object, const char** names, int* count);  // 92
  RValue* (*argStruct)(RValue* args, int index);                          // 93
  // Extension package options and versions.
  void (*optionValue)(RValue* out, const char* package, const char* option);      // 94
  const char* (*optionText)(const char* package, const char* option);             // 95
  double (*optionReal)(const char* package, const char* option);                  // 96
  bool (*startedFromTool)();                                              // 97
  int32_t (*arrayLength)(RValue* value);                                  // 98, -1 for a non-array
  const char* (*packageVersion)(const char* package);                     // 99
};

static_assert(sizeof(QnRunnerInterface) == 800, "the runner interface is 100 pointer-sized entries");

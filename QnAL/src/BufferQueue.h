// BufferQueue: the two-chunk queue through which a decoding task feeds a voice's device source;
// the BufferChunk that carries PCM with its format and position markers; the store that recycles
// queues; and the DebugSignalPair through which the mixer publishes its last block.
//
// Owns: each queue owns one 32768-byte block split into two chunks and their two AL buffers.
// The store owns every queue. PCM bytes never move inside a queue: only chunk pointers do.
// Threads: the decoding task (a decoder worker) and the source side (the mixer thread and the
// library tick) meet here; every queue operation on chunks and flags holds the queue's recursive
// lock. Lock order (the library's one order, see DeviceContext::lock): the context's lock, then a
// queue's, then the store's. The mixer reaches a queue with the context's lock held and SetFlags
// takes the store's inside the queue's, so nothing here calls into the device layer while it
// holds a queue's or the store's lock, and the store never takes a queue's lock inside its own.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "QnAL/src/AudioBuffer.h"
#include "QnAL/src/Audio_Platform.h"

constexpr int32_t kBufferQueueEnded = 1;           // the stream reached its end
constexpr int32_t kBufferQueueTaskReleased = 2;    // the decoding task let go of the queue
constexpr int32_t kBufferQueueSourceReleased = 4;  // the device source let go of the queue
constexpr int64_t kBufferChunkBytes = 16384;
constexpr int32_t kBufferQueueStoreSize = 64;

struct BufferMarker {
  int64_t frameOffset;  // from this frame of the chunk on ...
  int64_t position;     // ... the samples continue the stream at this frame
};

class BufferChunk {
 public:
  void Init(uint8_t* data, int64_t capacity, int32_t bufferId);
  uint8_t* Data() const { return m_data; }
  int64_t Capacity() const { return m_capacity; }
  int64_t Used() const { return m_used; }
  int64_t FreeBytes() const { return m_capacity - m_used; }
  uint8_t* WritePosition() const { return m_data + m_used; }
  const std::vector<BufferMarker>& Markers() const { return m_markers; }
  int32_t BufferId() const { return m_bufferId; }
  int32_t Frequency() const { return m_frequency; }
  int32_t Format() const { return m_format; }
  void Advance(int64_t n) { m_used += n; }
  void PushMarker(int64_t frameOffset, int64_t position) { m_markers.push_back({frameOffset, position}); }
  void Clear();
  void SetFormat(int32_t frequency, int32_t channels, int32_t bytesPerSample);

 private:
  uint8_t* m_data = nullptr;
  int64_t m_capacity = 0;
  int64_t m_used = 0;
  std::vector<BufferMarker> m_markers;
  int32_t m_bufferId = -1;
  int32_t m_frequency = 0;
  int32_t m_format = -1;
};

class BufferQueueStore;
struct AudioAsset;

class BufferQueue {
 public:
  explicit BufferQueue(BufferQueueStore* store);
  ~BufferQueue();
  BufferQueue(const BufferQueue&) = delete;
  BufferQueue& operator=(const BufferQueue&) = delete;

  BufferChunk* PopFree();
  void PushFilled(BufferChunk* chunk);
  void PushFree(BufferChunk* chunk);
  BufferChunk* PopFilled();
  void ReturnChunk(int32_t bufferId);
  // Drops what was filled (a seek). Also ours: each rewind is numbered, and until the producer has
  // made the seek that answers the latest one (Sought), what it reads and its end mark are from
  // before that seek: the queue hands it no chunk, takes none, and its end means nothing.
  void Rewind();
  // The producer has sought for the rewind numbered `rewind` (0: a seek that answers none, such as
  // a play's start position). Only the answer to the latest rewind lets filling go on, so a seek
  // overtaken by a later one lets no chunk from its place through.
  void Sought(uint32_t rewind);
  // False once the producer can deliver nothing more: nothing filled waits, and it let the queue go
  // or its stream ended (an end read before a pending rewind does not count).
  bool MayDeliver();
  int32_t GetFlags();
  void ClearEnded();
  void SetFlags(int32_t bits);
  void Reset();
  // Names the two AL buffers; takes no queue lock (their ids never change once the queue is made).
  void NameBuffers(const char* name);
  BufferChunk& Chunk(int i) { return m_chunks[i]; }

 private:
  BufferQueueStore* m_store;
  uint8_t* m_storage = nullptr;
  std::deque<BufferChunk*> m_free;
  std::deque<BufferChunk*> m_filled;
  BufferChunk m_chunks[2];
  AudioMutex m_lock;  // after the context's lock, before the store's
  int32_t m_flags = 0;  // the three kBufferQueue flags
  uint32_t m_rewinds = 0;  // rewinds so far; both counts go back to 0 with the queue
  uint32_t m_sought = 0;   // the latest rewind the producer has answered
};

class BufferQueueStore {
 public:
  BufferQueueStore();
  ~BufferQueueStore();
  BufferQueue* Acquire();
  // Makes or unmakes queues to hold n in all; main thread, while no decoder worker runs.
  void Resize(int32_t n);
  void Release(BufferQueue* queue);
  int32_t Count();
  int32_t AvailableCount();

 private:
  std::deque<BufferQueue*> m_available;
  std::vector<BufferQueue*> m_all;
  AudioMutex m_lock;  // the innermost of the library's locks
};

class DebugSignalPair {
 public:
  void Write(const AudioBuffer& block);
  AudioBuffer* AcquireFront();
  void Release();

 private:
  AudioBuffer m_buffers[2];
  AudioMutex m_lock;
  int32_t m_readIndex = -1;
  int32_t m_writeIndex = 0;
};

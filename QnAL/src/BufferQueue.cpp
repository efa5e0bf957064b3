// BufferQueue: chunks, queues, the queue store and the debug-signal pair (see the header).
#include "QnAL/src/BufferQueue.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "QnAL/src/Audio_Main.h"
#include "QnAL/src/QnOpenAL/AL.h"

namespace {

constexpr int32_t kChunkFormats[][4] = {
    // channels: 1 byte, 2 bytes, 4 bytes, 8 bytes
    {AL_FORMAT_MONO8, AL_FORMAT_MONO16, AL_FORMAT_MONO_FLOAT32, AL_FORMAT_MONO_DOUBLE_EXT},
    {AL_FORMAT_STEREO8, AL_FORMAT_STEREO16, AL_FORMAT_STEREO_FLOAT32, AL_FORMAT_STEREO_DOUBLE_EXT},
    {AL_FORMAT_QUAD8, AL_FORMAT_QUAD16, AL_FORMAT_QUAD32, -1},
    {AL_FORMAT_51CHN8, AL_FORMAT_51CHN16, AL_FORMAT_51CHN32, -1},
    {AL_FORMAT_61CHN8, AL_FORMAT_61CHN16, AL_FORMAT_61CHN32, -1},
    {AL_FORMAT_71CHN8, AL_FORMAT_71CHN16, AL_FORMAT_71CHN32, -1},
};

int ChunkFormatRow(int32_t channels) {
  switch (channels) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 6: return 3;
    case 7: return 4;
    case 8: return 5;
    default: return -1;
  }
}

int ChunkFormatColumn(int32_t bytes) {
  switch (bytes) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return -1;
  }
}

}  // namespace

// ---- BufferChunk ---------------------------------------------------------------------------------

void BufferChunk::Init(uint8_t* data, int64_t capacity, int32_t bufferId) {
  m_data = data;
  m_capacity = capacity;
  m_used = 0;
  m_markers.clear();
  m_bufferId = bufferId;
  m_frequency = 0;
  m_format = -1;
}

void BufferChunk::Clear() {
  m_markers.clear();
  m_used = 0;
}

void BufferChunk::SetFormat(int32_t frequency, int32_t channels, int32_t bytesPerSample) {
  m_frequency = frequency;
  const int row = ChunkFormatRow(channels), column = ChunkFormatColumn(bytesPerSample);
  m_format = row < 0 || column < 0 ? -1 : kChunkFormats[row][column];
  if (m_format == -1) AudioLog(kQnALLogError, "Error: Failed to set buffer format\n");
}

// ---- BufferQueue ---------------------------------------------------------------------------------

BufferQueue::BufferQueue(BufferQueueStore* store) : m_store(store) {
  m_storage = static_cast<uint8_t*>(Audio_Alloc(2 * kBufferChunkBytes));
  int32_t ids[2] = {0, 0};
  qnalGenBuffers(2, ids);
  Audio_CheckAL("Generating buffers", "QnAL/src/BufferQueue", "BufferQueue", __LINE__);
  for (int i = 0; i < 2; ++i) {
    m_chunks[i].Init(m_storage + i * kBufferChunkBytes, kBufferChunkBytes, ids[i] ? ids[i] : -1);
    m_free.push_back(&m_chunks[i]);
  }
}

BufferQueue::~BufferQueue() {
  AudioLogNoThrow noThrow;
  int32_t ids[2] = {m_chunks[0].BufferId(), m_chunks[1].BufferId()};
  qnalDeleteBuffers(2, ids);
  Audio_CheckAL("Deleting buffers", "QnAL/src/BufferQueue", "~BufferQueue", __LINE__);
  Audio_Free(m_storage);
}

BufferChunk* BufferQueue::PopFree() {
  AudioLock lock(m_lock);
  if (m_flags & (kBufferQueueTaskReleased | kBufferQueueSourceReleased)) return nullptr;
  if (m_sought != m_rewinds) return nullptr;
  if (m_free.empty()) return nullptr;
  BufferChunk* chunk = m_free.front();
  m_free.pop_front();
  return chunk;
}

void BufferQueue::PushFilled(BufferChunk* chunk) {
  AudioLock lock(m_lock);
  // A chunk read before the latest rewind was answered holds sound from before that seek.
  if ((m_flags & (kBufferQueueTaskReleased | kBufferQueueSourceReleased)) || m_sought != m_rewinds) {
    chunk->Clear();
    m_free.push_back(chunk);
    return;
  }
  m_filled.push_back(chunk);
}

void BufferQueue::PushFree(BufferChunk* chunk) {
  chunk->Clear();
  AudioLock lock(m_lock);
  m_free.push_back(chunk);
}

BufferChunk* BufferQueue::PopFilled() {
  AudioLock lock(m_lock);
  if (m_filled.empty()) return nullptr;
  BufferChunk* chunk = m_filled.front();
  m_filled.pop_front();
  return chunk;
}

void BufferQueue::ReturnChunk(int32_t bufferId) {
  AudioLock lock(m_lock);
  for (BufferChunk& chunk : m_chunks) {
    if (chunk.BufferId() != bufferId) continue;
    chunk.Clear();
    m_free.push_back(&chunk);
    return;
  }
}

void BufferQueue::Rewind() {
  AudioLock lock(m_lock);
  while (!m_filled.empty()) {
    BufferChunk* chunk = m_filled.front();
    m_filled.pop_front();
    chunk->Clear();
    m_free.push_back(chunk);
  }
  ++m_rewinds;
}

void BufferQueue::Sought(uint32_t rewind) {
  AudioLock lock(m_lock);
  if (rewind != m_rewinds) return;
  m_sought = rewind;
  m_flags &= ~kBufferQueueEnded;
}

bool BufferQueue::MayDeliver() {
  AudioLock lock(m_lock);
  // A chunk the producer filled just before it marked the end is still to be played.
  if (!m_filled.empty()) return true;
  if (m_flags & kBufferQueueTaskReleased) return false;
  return !(m_flags & kBufferQueueEnded) || m_sought != m_rewinds;
}

int32_t BufferQueue::GetFlags() {
  AudioLock lock(m_lock);
  return m_flags;
}

void BufferQueue::ClearEnded() {
  AudioLock lock(m_lock);
  m_flags &= ~kBufferQueueEnded;
}

void BufferQueue::SetFlags(int32_t bits) {
  AudioLock lock(m_lock);
  m_flags |= bits;
  const int32_t both = kBufferQueueTaskReleased | kBufferQueueSourceReleased;
  if ((m_flags & both) == both) {
    Reset();
    if (m_store) m_store->Release(this);
  }
}

void BufferQueue::Reset() {
  AudioLock lock(m_lock);
  m_free.clear();
  m_filled.clear();
  for (BufferChunk& chunk : m_chunks) {
    chunk.Clear();
    m_free.push_back(&chunk);
  }
  m_flags = 0;
  m_rewinds = m_sought = 0;
}

void BufferQueue::NameBuffers(const char* name) {
  // Under the queue's lock this would take the context's inside it, against the mixer's order.
  for (const BufferChunk& chunk : m_chunks) qnalBufferSetName(chunk.BufferId(), name);
}

// ---- Store ---------------------------------------------------------------------------------------

BufferQueueStore::BufferQueueStore() {
  for (int32_t i = 0; i < kBufferQueueStoreSize; ++i) {
    auto* queue = new BufferQueue(this);
    m_all.push_back(queue);
    m_available.push_back(queue);
  }
}

BufferQueueStore::~BufferQueueStore() {
  for (BufferQueue* queue : m_all) delete queue;
}

BufferQueue* BufferQueueStore::Acquire() {
  BufferQueue* pooled = nullptr;
  {
    AudioLock lock(m_lock);
    if (!m_available.empty()) {
      pooled = m_available.front();
      m_available.pop_front();
    }
  }
  if (pooled) {
    // Handed out fresh whatever its last user left: a resize makes every queue available again,
    // even one whose task was dropped with the workers while its source had let it go. Reset
    // outside the store's lock, which nests inside a queue's.
    pooled->Reset();
    return pooled;
  }
  // Owned until listed: a refused allocation leaves no queue made and none listed.
  auto queue = std::make_unique<BufferQueue>(this);
  AudioLock lock(m_lock);
  m_all.push_back(queue.get());
  return queue.release();
}

void BufferQueueStore::Resize(int32_t n) {
  // A queue's buffers are made and deleted through the device layer, whose lock comes before the
  // store's: queues are made before the lock is taken and deleted after it is let go. A refused
  // allocation leaves the store as it was: the new queues are owned until they are handed over,
  // and the lists have their room before the first of them changes.
  const int32_t have = Count();
  std::vector<std::unique_ptr<BufferQueue>> made;
  if (n > have) made.reserve(static_cast<size_t>(n - have));
  for (int32_t i = have; i < n; ++i) made.push_back(std::make_unique<BufferQueue>(this));
  std::vector<BufferQueue*> unmade;
  {
    AudioLock lock(m_lock);
    const size_t total = m_all.size() + made.size();
    const size_t keep = std::min(total, static_cast<size_t>(std::max(n, 0)));
    m_all.reserve(total);
    unmade.reserve(m_all.size());
    std::deque<BufferQueue*> available;
    for (size_t i = 0; i < keep; ++i) available.push_back(i < m_all.size() ? m_all[i] : made[i - m_all.size()].get());
    for (std::unique_ptr<BufferQueue>& queue : made) m_all.push_back(queue.release());
    while (m_all.size() > keep) {
      unmade.push_back(m_all.back());
      m_all.pop_back();
    }
    m_available.swap(available);
  }
  for (BufferQueue* queue : unmade) delete queue;
}

void BufferQueueStore::Release(BufferQueue* queue) {
  AudioLock lock(m_lock);
  if (std::find(m_available.begin(), m_available.end(), queue) == m_available.end()) m_available.push_back(queue);
}

int32_t BufferQueueStore::Count() {
  AudioLock lock(m_lock);
  return static_cast<int32_t>(m_all.size());
}

int32_t BufferQueueStore::AvailableCount() {
  AudioLock lock(m_lock);
  return static_cast<int32_t>(m_available.size());
}

// ---- Debug signal --------------------------------------------------------------------------------

void DebugSignalPair::Write(const AudioBuffer& block) {
  AudioBuffer& back = m_buffers[m_writeIndex];
  back.Resize(block.Channels(), block.Frames());
  memcpy(back.Data(), block.Data(), sizeof(float) * static_cast<size_t>(block.Channels()) * block.Frames());
  AudioLock lock(m_lock);
  if (m_readIndex == -1) m_writeIndex ^= 1;
}

AudioBuffer* DebugSignalPair::AcquireFront() {
  AudioLock lock(m_lock);
  m_readIndex = m_writeIndex ^ 1;
  return &m_buffers[m_readIndex];
}

void DebugSignalPair::Release() {
  AudioLock lock(m_lock);
  m_readIndex = -1;
}

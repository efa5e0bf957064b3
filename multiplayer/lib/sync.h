// sync: the rollback core's ring of saved game states (the last 22 frames, each with its
// Fletcher-32 checksum), the session listener interface through which the core saves, loads and
// frees states and delivers events, the rollback log and the fatal assertion.
//
// Owns: the states in the ring (made and freed through the listener) and their id lists.
// Does not: make or read states itself (the listener does).
// Threads: main thread only, except the log's one-time set-up, which is thread safe.
#pragma once

#include <cstdint>
#include <cstring>

// Session events the back ends raise and the listener turns into script events.
constexpr int32_t kRollbackEventConnected = 1000;
constexpr int32_t kRollbackEventSynchronizing = 1001;
constexpr int32_t kRollbackEventSynchronized = 1002;
constexpr int32_t kRollbackEventRunning = 1003;
constexpr int32_t kRollbackEventDisconnected = 1004;
constexpr int32_t kRollbackEventTimesync = 1005;
constexpr int32_t kRollbackEventInterrupted = 1006;
constexpr int32_t kRollbackEventResumed = 1007;
constexpr int32_t kRollbackEventGameFull = 1008;
constexpr int32_t kRollbackEventServerAssignment = 1009;
constexpr int32_t kRollbackEventClientVersion = 1010;
constexpr int32_t kRollbackEventProtocolVersion = 1011;
constexpr int32_t kRollbackEventGameEnded = 1012;
constexpr int32_t kRollbackEventChat = 1013;
constexpr int32_t kRollbackEventPreferences = 1014;
constexpr int32_t kRollbackEventLatency = 1015;
constexpr int32_t kRollbackEventPlayerJoined = 1016;

constexpr int32_t kRollbackEventDataBytes = 800;
constexpr int32_t kRollbackMaxInputBytes = 30;
constexpr int32_t kRollbackSavedFrames = 22;

// One event as the back ends fill it: the code, two int32 fields, then a third int32 or data.
struct RollbackEvent {
  int32_t code = 0;
  int32_t a = 0;
  int32_t b = 0;
  union {
    int32_t c;
    uint8_t data[kRollbackEventDataBytes + 4];
  };
  RollbackEvent() { memset(data, 0, sizeof data); }
};

class SessionListener {
 public:
  virtual ~SessionListener() = default;
  virtual bool WriteState(uint8_t** state, int32_t* size, int32_t** ids, int32_t* idsSize) = 0;
  virtual bool CompressState(const uint8_t* state, int32_t size, uint8_t** out, int32_t* outSize) = 0;
  virtual bool ReadState(const uint8_t* state, int32_t size, const int32_t* ids, int32_t idsSize) = 0;
  virtual bool DecompressState(const uint8_t* bytes, int32_t size, uint8_t** out, int32_t* outSize) = 0;
  virtual bool DumpState(const char* name, const uint8_t* state, int32_t size) = 0;
  virtual bool DiffGameStates(const uint8_t* a, int32_t aSize, const uint8_t* b, int32_t bSize) = 0;
  virtual void* AllocStateBuffer(int32_t size) = 0;
  virtual void FreeStateBuffer(void* memory) = 0;
  virtual bool RunFrame() = 0;
  virtual bool HandleEvent(const RollbackEvent& event) = 0;
  virtual bool ArePlayersReady() = 0;
};

// One input record: only the 30 bytes of bits are used by the back ends.
struct GameInput {
  int32_t frame = -1;
  int32_t second = -1;
  int32_t size = 0;
  uint8_t bits[kRollbackMaxInputBytes] = {};
  // A size of 0 or above 30 ends the process through RollbackAssert.
  void Init(const uint8_t* source, int32_t newSize);
};

class Sync {
 public:
  struct SavedFrame {
    uint8_t* state = nullptr;
    int32_t size = 0;
    int32_t* ids = nullptr;
    int32_t idsSize = 0;
    int32_t frame = -1;
    uint32_t checksum = 0;
  };

  Sync() = default;
  ~Sync();
  Sync(const Sync&) = delete;
  Sync& operator=(const Sync&) = delete;

  void Init(SessionListener* listener, int32_t players, int32_t inputSize);
  void SaveFrame();
  void NextFrame();
  void RestoreFrame(int32_t frame);
  const SavedFrame& LastSavedEntry() const;
  int32_t FrameCount() const { return m_frameCount; }
  int32_t LastSavedFrame() const { return m_lastSaved; }

 private:
  SavedFrame& Entry(int32_t frame) { return m_frames[frame % kRollbackSavedFrames]; }
  void FreeEntry(SavedFrame& entry);

  SessionListener* m_listener = nullptr;
  SavedFrame m_frames[kRollbackSavedFrames];
  int32_t m_lastSaved = -1;
  int32_t m_players = 0;
  int32_t m_inputSize = 0;
  int32_t m_frameCount = 0;
};

uint32_t Rollback_Checksum(const uint8_t* bytes, int32_t size);
void RollbackLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void RollbackAssert(const char* expression, const char* file, int32_t line);

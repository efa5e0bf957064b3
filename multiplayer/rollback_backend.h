// rollback_backend: the back ends of a rollback session. A back end owns the players, merges the
// local input, hands out every player's synchronised input for a frame, ends frames and raises
// session events to the listener. SinglePlayerBackend runs one local player without rollback;
// SyncTestBackend re-simulates every frame from the previous saved state and compares the two
// results, to prove the game deterministic.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "multiplayer/lib/sync.h"

// Result codes.
constexpr int32_t kRollbackOk = 0;
constexpr int32_t kRollbackNoBackend = 1;
// A player number outside the session's range at registration, or a bad handle when merging.
constexpr int32_t kRollbackInvalidPlayer = 3;
// What the base class answers for calls that a back end does not override.
constexpr int32_t kRollbackNotSupported = 5;
// Input was merged before the session raised its running event.
constexpr int32_t kRollbackNotRunning = 6;
// Preferences were given to a session that doesn't use them or already runs, or a start was asked
// for before they were set.
constexpr int32_t kRollbackNotAllowed = 11;
// Preferences longer than the 800 data bytes of an event.
constexpr int32_t kRollbackDataTooLong = 14;

struct RollbackPlayer {
  // Neither local back end reads this field.
  int32_t remote = 0;
  int32_t player = 0;  // from 1
};

// Optional calls have default answers here, so a back end overrides what it supports. Within a
// frame the order is MergeLocalInput, CollectInputs, EndFrame.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual int32_t Service() { return kRollbackOk; }
  virtual int32_t RegisterPlayer(const RollbackPlayer& player, int32_t* handle) = 0;
  virtual int32_t MergeLocalInput(int32_t handle, const uint8_t* bytes, int32_t length) = 0;
  virtual int32_t CollectInputs(uint8_t* out, int32_t length, int32_t* disconnectFlags) = 0;
  virtual int32_t EndFrame() { return kRollbackOk; }
  virtual int32_t SetInputFrameDelay(int32_t) { return kRollbackNotSupported; }
  virtual int32_t SetRandomInput(bool) { return kRollbackNotSupported; }
  virtual int32_t SyncOnFrame(int32_t) { return kRollbackNotSupported; }
  virtual int32_t StartGame() { return kRollbackNotSupported; }
  virtual int32_t SendChat(const char*, int32_t) { return kRollbackNotSupported; }
  virtual int32_t SetPlayerPrefsFor(const uint8_t*, int32_t, int32_t) { return kRollbackNotSupported; }
  virtual int32_t SetPlayerPrefs(const uint8_t*, int32_t) { return kRollbackNotSupported; }
  virtual int32_t SetExtraNetworkLatency(int32_t) { return kRollbackNotSupported; }
  // The default of -1 means that no frame is confirmed.
  virtual int32_t GetConfirmedFrame() { return -1; }
};

// What both local back ends share: the start rule, chat and preferences.
class LocalBackend : public Backend {
 public:
  // The listener is kept as a plain pointer and not freed here, so it must outlive the back end.
  LocalBackend(SessionListener* listener, bool manualStart, bool usePrefs)
      : m_listener(listener), m_manualStart(manualStart), m_usePrefs(usePrefs) {}
  int32_t Service() override;
  int32_t StartGame() override;
  int32_t SendChat(const char* text, int32_t recipient) override;
  int32_t SetPlayerPrefs(const uint8_t* bytes, int32_t length) override;
  bool Running() const { return m_running; }

 protected:
  // Shared by both preference calls; player goes into the event without a range check.
  int32_t PrefsFor(const uint8_t* bytes, int32_t length, int32_t player);

  SessionListener* m_listener;
  bool m_running = false;
  bool m_manualStart;
  bool m_usePrefs;
  // Set by the first accepted preferences, whichever player they are for, and not reset.
  bool m_prefsSet = false;
  bool m_startRequested = false;
};

// There is no replay and no saved state here; the merged bits of one player are handed back as
// they are.
class SinglePlayerBackend : public LocalBackend {
 public:
  SinglePlayerBackend(SessionListener* listener, bool manualStart, bool usePrefs)
      : LocalBackend(listener, manualStart, usePrefs) {}
  int32_t RegisterPlayer(const RollbackPlayer& player, int32_t* handle) override;
  int32_t MergeLocalInput(int32_t handle, const uint8_t* bytes, int32_t length) override;
  int32_t CollectInputs(uint8_t* out, int32_t length, int32_t* disconnectFlags) override;
  int32_t EndFrame() override;
  // Accepted without effect, since there is no replay to hold back.
  int32_t SyncOnFrame(int32_t) override { return kRollbackOk; }
  int32_t GetConfirmedFrame() override { return m_frame; }

 private:
  // Number of the last ended frame: -1 before the first EndFrame, 0 after it.
  int32_t m_frame = -1;
  uint8_t m_input[kRollbackMaxInputBytes] = {};
};

class SyncTestBackend : public LocalBackend {
 public:
  SyncTestBackend(SessionListener* listener, int32_t players, int32_t inputSize, bool manualStart, bool usePrefs);
  int32_t RegisterPlayer(const RollbackPlayer& player, int32_t* handle) override;
  int32_t MergeLocalInput(int32_t handle, const uint8_t* bytes, int32_t length) override;
  int32_t CollectInputs(uint8_t* out, int32_t length, int32_t* disconnectFlags) override;
  int32_t EndFrame() override;
  int32_t SetPlayerPrefsFor(const uint8_t* bytes, int32_t length, int32_t player) override;
  int32_t SetRandomInput(bool on) override {
    m_randomInput = on;
    return kRollbackOk;
  }
  // The argument is ignored; the mark is the ring's current frame, and EndFrame skips the replay
  // for that frame and the next.
  int32_t SyncOnFrame(int32_t) override {
    m_syncMark = m_sync.FrameCount();
    return kRollbackOk;
  }
  int32_t GetConfirmedFrame() override;
  // Gives access to the live ring; saving or restoring through it moves the frame count that
  // EndFrame relies on.
  Sync& Ring() { return m_sync; }

 private:
  Sync m_sync;
  int32_t m_players;
  int32_t m_inputSize;
  // Frame the next replay restores. RunFrame replays a single frame, so this must trail the
  // checked frame by one.
  int32_t m_lastVerified = 0;
  int32_t m_syncMark = -1;
  bool m_rollingBack = false;
  bool m_randomInput = true;
  // Input being merged for the coming frame, the input last handed out, and the copy a replay is
  // fed.
  std::vector<GameInput> m_current, m_frameInputs, m_repeatInputs;
  int32_t m_checkedFrame = 0;
  uint32_t m_checksum = 0;
  // Copy of the first run's state, kept for the dump and the comparison.
  std::vector<uint8_t> m_firstResult;
};

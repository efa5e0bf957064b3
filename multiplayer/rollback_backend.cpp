// rollback_backend: the single-player and sync-test back ends (see the header).
#include "multiplayer/rollback_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

// Runs a session with no network: one player whose input is passed straight through, or a test
// that plays a frame twice and compares the two saved states. The first Service call allowed by
// the start rule marks the session running and raises the event; until then merged input is
// refused. A frame then goes merge, collect, end. In the sync test, ending a frame restores the
// previous state and has the listener run the frame again, which comes back into collect and end
// with m_rollingBack set.
constexpr int32_t kChatTextBytes = 128;

// The sync test's random inputs come from a generator of their own: the engine's streams are part
// of the saved state and must not move.
std::minstd_rand& Backend_InputRandom() {
  // The fixed seed gives the same sequence in every run of the program, so a mismatch found with
  // random input can be produced again.
  static std::minstd_rand generator(0x5EED);
  return generator;
}

}  // namespace

// ---- Shared -----------------------------------------------------------------------------------------

int32_t LocalBackend::Service() {
  if (m_running) return kRollbackOk;
  // With manual start or preferences the session waits for StartGame; with neither, the first
  // Service call starts it.
  if ((m_manualStart || m_usePrefs) && !m_startRequested) return kRollbackOk;
  RollbackEvent event;
  event.code = kRollbackEventRunning;
  // Set before the event goes out, so a listener that calls back from its handler already finds
  // the session running and no second event is raised.
  m_running = true;
  m_listener->HandleEvent(event);
  return kRollbackOk;
}

// Records the request without raising anything; the next Service call does the start.
int32_t LocalBackend::StartGame() {
  if (m_usePrefs && !m_prefsSet) return kRollbackNotAllowed;
  m_startRequested = true;
  return kRollbackOk;
}

int32_t LocalBackend::SendChat(const char* text, int32_t recipient) {
  RollbackEvent event;
  event.code = kRollbackEventChat;
  event.a = 0;
  event.b = recipient;
  if (text != nullptr) {
    // The event's data is zeroed and larger than the limit, so the text stays terminated: 200
    // bytes arrive as 128 followed by zeros. A null text sends an empty message.
    const size_t n = std::min(strlen(text), static_cast<size_t>(kChatTextBytes));
    memcpy(event.data, text, n);
  }
  m_listener->HandleEvent(event);
  return kRollbackOk;
}

int32_t LocalBackend::PrefsFor(const uint8_t* bytes, int32_t length, int32_t player) {
  if (!m_usePrefs || m_running) return kRollbackNotAllowed;
  if (length > kRollbackEventDataBytes) return kRollbackDataTooLong;
  RollbackEvent event;
  event.code = kRollbackEventPreferences;
  event.a = player;
  // A negative length counts as no data, giving an event with length 0.
  event.b = std::max(length, 0);
  if (length > 0 && bytes != nullptr) memcpy(event.data, bytes, static_cast<size_t>(length));
  // Set before the event, so a listener may call StartGame from its handler and be accepted.
  m_prefsSet = true;
  m_listener->HandleEvent(event);
  return kRollbackOk;
}

int32_t LocalBackend::SetPlayerPrefs(const uint8_t* bytes, int32_t length) { return PrefsFor(bytes, length, 0); }

// ---- Single player ---------------------------------------------------------------------------------

int32_t SinglePlayerBackend::RegisterPlayer(const RollbackPlayer& player, int32_t* handle) {
  if (player.player != 1) return kRollbackInvalidPlayer;
  *handle = 0;
  return kRollbackOk;
}

int32_t SinglePlayerBackend::MergeLocalInput(int32_t, const uint8_t* bytes, int32_t length) {
  if (!m_running) return kRollbackNotRunning;
  // Input is OR-ed in, so several merges in a frame add up: 0x01 then 0x04 gives 0x05. EndFrame
  // clears the bits.
  for (int32_t i = 0; i < std::min(length, kRollbackMaxInputBytes); ++i) m_input[i] |= bytes[i];
  return kRollbackOk;
}

int32_t SinglePlayerBackend::CollectInputs(uint8_t* out, int32_t length, int32_t* disconnectFlags) {
  // Collecting leaves m_input alone, so a second call in the same frame gives the same bytes.
  // Bytes of out past the 30th are not written.
  memcpy(out, m_input, static_cast<size_t>(std::clamp(length, 0, kRollbackMaxInputBytes)));
  *disconnectFlags = 0;
  return kRollbackOk;
}

int32_t SinglePlayerBackend::EndFrame() {
  ++m_frame;
  memset(m_input, 0, sizeof m_input);
  return kRollbackOk;
}

// ---- Sync test ----------------------------------------------------------------------------------------

SyncTestBackend::SyncTestBackend(SessionListener* listener, int32_t players, int32_t inputSize, bool manualStart,
                                 bool usePrefs)
    : LocalBackend(listener, manualStart, usePrefs),
      m_players(std::max(players, 0)),
      m_inputSize(std::clamp(inputSize, 0, kRollbackMaxInputBytes)) {
  // Takes the clamped input size, not the argument. The inputs themselves live in the three
  // vectors below, one entry per player.
  m_sync.Init(listener, 0, m_inputSize);
  m_current.resize(static_cast<size_t>(m_players));
  m_frameInputs.resize(static_cast<size_t>(m_players));
  m_repeatInputs.resize(static_cast<size_t>(m_players));
}

int32_t SyncTestBackend::RegisterPlayer(const RollbackPlayer& player, int32_t* handle) {
  if (player.player < 1 || player.player > m_players) return kRollbackInvalidPlayer;
  *handle = player.player - 1;
  return kRollbackOk;
}

int32_t SyncTestBackend::MergeLocalInput(int32_t handle, const uint8_t* bytes, int32_t length) {
  if (!m_running) return kRollbackNotRunning;
  if (handle < 0 || handle >= m_players) return kRollbackInvalidPlayer;
  uint8_t* bits = m_current[static_cast<size_t>(handle)].bits;
  for (int32_t i = 0; i < std::min(length, kRollbackMaxInputBytes); ++i) bits[i] |= bytes[i];
  return kRollbackOk;
}

int32_t SyncTestBackend::CollectInputs(uint8_t* out, int32_t length, int32_t* disconnectFlags) {
  // A replay is fed the bytes of the first run, whatever was merged meanwhile.
  const std::vector<GameInput>* source = &m_repeatInputs;
  if (!m_rollingBack) {
    // The first frame needs a state from before it ran, since EndFrame restores frame 0 to replay
    // it.
    if (m_sync.FrameCount() == 0) m_sync.SaveFrame();
    if (m_randomInput && m_players > 1) {
      // Player 0 keeps its real input; the bytes of the others are overwritten, merged input
      // included.
      for (int32_t p = 1; p < m_players; ++p)
        for (int32_t i = 0; i < m_inputSize; ++i)
          m_current[static_cast<size_t>(p)].bits[i] = static_cast<uint8_t>(Backend_InputRandom()() & 0xFF);
    }
    source = &m_current;
  }
  // Remembers exactly what was handed out, random bytes too, for EndFrame to keep for the replay.
  m_frameInputs = *source;
  for (int32_t p = 0; p < m_players; ++p) {
    const int32_t at = p * m_inputSize;
    // A player whose bytes don't fit whole is left out: with 3 players of 4 bytes and length 10,
    // offsets 0 and 4 are written, 8 is not.
    if (at + m_inputSize > length) break;
    memcpy(out + at, m_frameInputs[static_cast<size_t>(p)].bits, static_cast<size_t>(m_inputSize));
  }
  *disconnectFlags = 0;
  return kRollbackOk;
}

int32_t SyncTestBackend::EndFrame() {
  const int32_t f = m_sync.FrameCount();
  m_sync.NextFrame();
  // Also done at the end of a replay, so input merged during it doesn't leak into the next frame.
  for (GameInput& input : m_current) memset(input.bits, 0, sizeof input.bits);
  if (m_rollingBack) return kRollbackOk;
  m_checkedFrame = f + 1;
  m_repeatInputs = m_frameInputs;
  const Sync::SavedFrame& saved = m_sync.LastSavedEntry();
  // Copied out of the ring, because the replay saves the same frame again.
  m_firstResult.assign(saved.state, saved.state + saved.size);
  m_checksum = saved.checksum;
  // After SyncOnFrame at frame 10, frames 10 and 11 are accepted without a replay, and frame 12 is
  // the next to be replayed.
  if (f == m_syncMark || f == m_syncMark + 1) {
    m_lastVerified = f + 1;
    return kRollbackOk;
  }
  if (m_lastVerified >= f + 1) return kRollbackOk;
  m_sync.RestoreFrame(m_lastVerified);
  // Must be set before RunFrame: the nested CollectInputs then repeats the old input, and the
  // nested EndFrame returns early instead of starting another replay.
  m_rollingBack = true;
  m_listener->RunFrame();
  if (m_sync.FrameCount() != m_checkedFrame)
    fprintf(stderr, "Frame number %d does not match saved frame number %d\n", m_checkedFrame, m_sync.FrameCount());
  const Sync::SavedFrame& again = m_sync.LastSavedEntry();
  if (again.checksum != m_checksum) {
    m_listener->DumpState("state-original.log", m_firstResult.data(), static_cast<int32_t>(m_firstResult.size()));
    m_listener->DumpState("state-rollback.log", again.state, again.size);
    m_listener->DiffGameStates(m_firstResult.data(), static_cast<int32_t>(m_firstResult.size()), again.state, again.size);
    fprintf(stderr, "Checksum for frame %d does not match saved (%d != %d)\n", f + 1, static_cast<int32_t>(again.checksum),
            static_cast<int32_t>(m_checksum));
  }
  // A mismatch is reported but doesn't end the session; the next frame is compared from here.
  m_lastVerified = f + 1;
  m_rollingBack = false;
  return kRollbackOk;
}

int32_t SyncTestBackend::SetPlayerPrefsFor(const uint8_t* bytes, int32_t length, int32_t player) {
  return PrefsFor(bytes, length, player);
}

int32_t SyncTestBackend::GetConfirmedFrame() {
  // With a frame count of 5 the answer is 4 in normal play and 5 during a replay; at count 0 it is
  // 0.
  const int32_t frames = m_sync.FrameCount() - (m_rollingBack ? 0 : 1);
  return std::max(frames, 0);
}

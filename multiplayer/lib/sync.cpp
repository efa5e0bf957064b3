// sync: the saved-state ring, checksum, log and assertion (see the header).
#include "multiplayer/lib/sync.h"

#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "Platform/Timing.h"
#include "host/window/HostWindow.h"

namespace {

// Saves game states in a ring by frame number and brings them back for a rollback. Sync asks its
// listener to write, read and free the state buffers, and keeps a checksum with each. A save
// stamps its slot with the frame, and a restore checks that stamp, since later frames reuse the
// slots. Failed checks go to RollbackAssert, which ends the process, so the code after a check
// relies on it having held.
constexpr int32_t kChecksumBlockWords = 360;
constexpr size_t kAssertTextBytes = 1024;

struct RollbackLogState {
  std::once_flag once;
  bool on = false;
  bool toFile = false;
  FILE* file = nullptr;
  int64_t start = 0;
  bool started = false;
};
RollbackLogState g_rollbackLog;

// On when the variable exists and is a non-zero number or "true" in any case.
bool RollbackLog_Switch(const char* name) {
  const char* text = getenv(name);
  if (text == nullptr) return false;
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (lower == "true") return true;
  return strtol(text, nullptr, 10) != 0;
}

}  // namespace

// Takes sizes from 1 to kRollbackMaxInputBytes. Bytes not filled from source, or all of them when
// it is null, are zero.
void GameInput::Init(const uint8_t* source, int32_t newSize) {
  if (newSize == 0) RollbackAssert("new_size", __FILE__, __LINE__);
  if (newSize < 0 || newSize > kRollbackMaxInputBytes)
    RollbackAssert("new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS", __FILE__, __LINE__);
  frame = -1;
  second = -1;
  size = newSize;
  memset(bits, 0, sizeof bits);
  if (source != nullptr) memcpy(bits, source, static_cast<size_t>(newSize));
}

// Gives the buffers back through the listener, which must therefore outlive this object.
Sync::~Sync() {
  for (SavedFrame& entry : m_frames) FreeEntry(entry);
}

// Must come before the first save or restore, which use the listener without a null check.
void Sync::Init(SessionListener* listener, int32_t players, int32_t inputSize) {
  m_listener = listener;
  m_players = players;
  m_inputSize = inputSize;
  m_frameCount = 0;
}

// The buffers belong to the listener's allocator. Clearing the pointers afterwards keeps a second
// call from freeing them again.
void Sync::FreeEntry(SavedFrame& entry) {
  if (m_listener != nullptr) {
    if (entry.state != nullptr) m_listener->FreeStateBuffer(entry.state);
    if (entry.ids != nullptr) m_listener->FreeStateBuffer(entry.ids);
  }
  entry.state = nullptr;
  entry.ids = nullptr;
  entry.size = entry.idsSize = 0;
}

void Sync::SaveFrame() {
  SavedFrame& entry = Entry(m_frameCount);
  // The slot may still hold the buffers of an older frame, whose pointers WriteState is about to
  // replace; without this they would leak.
  FreeEntry(entry);
  entry.frame = m_frameCount;
  m_listener->WriteState(&entry.state, &entry.size, &entry.ids, &entry.idsSize);
  entry.checksum = Rollback_Checksum(entry.state, entry.size);
  RollbackLog("=== Saved frame info %d (size: %d  checksum: %08x).\n", entry.frame, entry.size, entry.checksum);
  m_lastSaved = m_frameCount;
}

// Counts up first, so the state reached by the frame just ended is filed under the next frame's
// number.
void Sync::NextFrame() {
  ++m_frameCount;
  SaveFrame();
}

void Sync::RestoreFrame(int32_t frame) {
  SavedFrame* state = &Entry(frame);
  // Fails when the wanted frame is so old that a newer save has taken its slot.
  if (state->frame != frame) RollbackAssert("state->frame == frame", __FILE__, __LINE__);
  RollbackLog("=== Loading frame info %d (size: %d  checksum: %08x).\n", frame, state->size, state->checksum);
  if (state->state == nullptr || state->size == 0)
    RollbackAssert("state->state && state->state_size", __FILE__, __LINE__);
  m_listener->ReadState(state->state, state->size, state->ids, state->idsSize);
  // Play goes on from here, so the following saves overwrite the frames that were undone.
  m_frameCount = frame;
  m_lastSaved = frame;
}

const Sync::SavedFrame& Sync::LastSavedEntry() const {
  // A negative m_lastSaved answers slot 0 instead of indexing before the array.
  return m_frames[(m_lastSaved < 0 ? 0 : m_lastSaved) % kRollbackSavedFrames];
}

// The sums wrap as two's-complement 32-bit words and each fold shifts arithmetically: peers and
// saved checksums hold figures made that way. Unsigned words give the same bits without the
// overflow that a long run of large words brings to a signed sum.
namespace {
// Adds the high half to the low one: 0x12345 becomes 0x2346. The high half keeps its sign, so
// 0xFFFFFFFF becomes 0xFFFE.
uint32_t Rollback_ChecksumFold(uint32_t sum) {
  return (sum & 0xFFFF) + static_cast<uint32_t>(static_cast<int32_t>(sum) >> 16);
}
}  // namespace

// Two running sums, the second adding up the first so that word order counts. The bytes 01 00 give
// 0x00010001; size 0 gives 0xFFFFFFFF without reading bytes.
uint32_t Rollback_Checksum(const uint8_t* bytes, int32_t size) {
  uint32_t a = 0xFFFF, b = 0xFFFF;
  int32_t words = size / 2;
  const uint8_t* p = bytes;
  while (words > 0) {
    // The block length is part of the result, because the folds fall at its ends: another length
    // can give other figures.
    const int32_t block = words < kChecksumBlockWords ? words : kChecksumBlockWords;
    words -= block;
    for (int32_t i = 0; i < block; ++i, p += 2) {
      // Put together low byte first whatever the host's byte order, then sign-extended: FF FF
      // counts as -1.
      const auto w = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
      a += static_cast<uint32_t>(static_cast<int32_t>(w));
      b += a;
    }
    a = Rollback_ChecksumFold(a);
    b = Rollback_ChecksumFold(b);
  }
  if ((size & 1) != 0) {
    a += p[0];
    b += a;
  }
  return (Rollback_ChecksumFold(b) << 16) | Rollback_ChecksumFold(a);
}

void RollbackLog(const char* format, ...) {
  RollbackLogState& log = g_rollbackLog;
  // The environment is read at the first call only, and the file switch counts only when logging
  // is on.
  std::call_once(log.once, [&] {
    log.on = RollbackLog_Switch("tarn_log");
    log.toFile = log.on && RollbackLog_Switch("tarn_log_file");
  });
  if (!log.on) return;
  if (log.toFile && log.file == nullptr) {
    char name[64];
    snprintf(name, sizeof name, "log-%d.log", static_cast<int>(getpid()));
    // If the file can't be opened, lines go to stdout and the next call tries again.
    log.file = fopen(name, "w");
  }
  const int64_t now = Timing_Time() / 1000;
  if (!log.started) {
    log.started = true;
    log.start = now;
  }
  const int64_t elapsed = now - log.start;
  FILE* out = log.file != nullptr ? log.file : stdout;
  // Seconds and milliseconds since the first logged line: 2345 prints as 2.345.
  fprintf(out, "%d.%03d : ", static_cast<int>(elapsed / 1000), static_cast<int>(elapsed % 1000));
  va_list args;
  va_start(args, format);
  vfprintf(out, format, args);
  va_end(args);
  // Flushed per line, so the log is complete up to a crash.
  fflush(out);
}

void RollbackAssert(const char* expression, const char* file, int32_t line) {
  char text[kAssertTextBytes];
  snprintf(text, sizeof text, "Assertion: %s @ %s:%d (pid:%d)", expression, file, line, static_cast<int>(getpid()));
  // The log may be off, so the text goes to standard error as well.
  RollbackLog("%s\n\n\n\n", text);
  fprintf(stderr, "%s\n", text);
  HostWindow_MessageBox("TARN Assertion Failed", text);
  exit(1);  // a broken rollback ring is a failure: whoever started the run must not read success
}

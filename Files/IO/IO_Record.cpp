// IO_Record: input recording and playback (see the header).
#include "Files/IO/IO_Record.h"

#include <bit>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Code/Code_Console.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Support/DS_Map.h"
#include "Platform/MemoryManager.h"
#include "Platform/Random.h"

static_assert(std::endian::native == std::endian::little, "recordings are little-endian byte images");

namespace {

constexpr int32_t kAsyncSystemEvent = 75;
constexpr int32_t kRecordBufferInitialBytes = 1024;
// A playback ends when fewer bytes than this remain after the read position.
constexpr int32_t kPlaybackTailBytes = 16;
// Must match what Rec_WriteFrame puts out for one device: two coordinates, last and current
// button, three words per button and two wheel words. With five buttons that is 4 + 15 + 2 = 21.
constexpr int32_t kValuesPerDevice = 21;
// Written for an empty name, so a recording made without one reads back with the one-character
// name of byte 4.
constexpr uint32_t kMissingNameChar = 4;

struct RecordFileState {
  bool record = false;
  bool playback = false;
  std::string name;
  FILE* file = nullptr;
};
RecordFileState g_recordFile;

// State of the debug recorder. Recording and playback have separate buffers but share flags and
// frameCount: starting a recording sets both, and loading a playback replaces them. playing and
// recording are not set together, since each start function refuses while the other runs.
struct InputRecorderState {
  std::string name;
  int32_t reserved = 0;
  std::vector<uint8_t> record;  // the recording in progress
  // Stays set after a save that could not compress, so the data is kept and a new recording is
  // refused until it is saved or reset.
  bool hasRecord = false;
  std::vector<uint8_t> play;    // the loaded (inflated) playback
  bool hasPlay = false;
  size_t playPosition = 0;
  int32_t frameCount = 0;
  size_t frameCountOffset = 0;
  int32_t flags = 0;
  int32_t framesThisRun = 0;
  int32_t lastKeyStringLength = 0;
  bool playing = false;
  bool recording = false;
};
InputRecorderState g_recorder;

// ---- Raw frames -----------------------------------------------------------------------------------

// The fields of one raw frame in file order; each entry is the address and byte size of a field
// of the visible state, so writing, reading and the layout's flag ranges walk the same list.
// A flag field holds one byte per key, button or wheel, each 0 or 1.
struct RawField {
  void* address;
  size_t bytes;
  bool flags;
};

// The order here is the file format: moving an entry changes the meaning of recordings already
// made. The sizes must add up to kInputFrameRecordBytes, because IO_RecordFileFrame and
// IO_PlaybackFileFrame copy the fields through an array of exactly that size without a check of
// their own.
int32_t RawFields(RawField out[16]) {
  InputState& v = g_Input;
  int32_t n = 0;
  out[n++] = {&v.lastChar, sizeof v.lastChar, false};
  out[n++] = {v.keyString, sizeof v.keyString, false};
  out[n++] = {&v.lastKey, sizeof v.lastKey, false};
  out[n++] = {&v.currentKey, sizeof v.currentKey, false};
  out[n++] = {v.keyDown, sizeof v.keyDown, true};
  out[n++] = {v.keyReleased, sizeof v.keyReleased, true};
  out[n++] = {v.keyPressed, sizeof v.keyPressed, true};
  out[n++] = {v.lastButton, sizeof v.lastButton, false};
  out[n++] = {v.currentButton, sizeof v.currentButton, false};
  out[n++] = {v.buttonDown, sizeof v.buttonDown, true};
  out[n++] = {v.buttonReleased, sizeof v.buttonReleased, true};
  out[n++] = {v.buttonPressed, sizeof v.buttonPressed, true};
  out[n++] = {v.wheelUp, sizeof v.wheelUp, true};
  out[n++] = {v.wheelDown, sizeof v.wheelDown, true};
  out[n++] = {&v.mouseX, sizeof v.mouseX, false};
  out[n++] = {&v.mouseY, sizeof v.mouseY, false};
  return n;
}

// ---- Debug recorder: writing ------------------------------------------------------------------

void Rec_Put32(std::vector<uint8_t>& out, uint32_t v) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                            static_cast<uint8_t>(v >> 24)};
  out.insert(out.end(), bytes, bytes + 4);
}
void Rec_PutS32(std::vector<uint8_t>& out, int32_t v) { Rec_Put32(out, static_cast<uint32_t>(v)); }

// Lays down the header in the order InputRecorder_LoadPlayback reads it. The random state is taken
// as the recording starts, so a replay can draw the same numbers. r.flags must be set before the
// call, and the frame count is a 0 that InputRecorder_SaveRecording fills in through
// frameCountOffset.
void Rec_WriteHeader(InputRecorderState& r) {
  RandomState random;
  Random_GetState(&random);
  Rec_PutS32(r.record, kInputRecordingVersion);
  Rec_Put32(r.record, random.seed);
  Rec_Put32(r.record, static_cast<uint32_t>(random.index));
  for (uint32_t word : random.s) Rec_Put32(r.record, word);
  Rec_PutS32(r.record, r.reserved);
  r.frameCountOffset = r.record.size();
  Rec_PutS32(r.record, 0);
  Rec_PutS32(r.record, r.flags);
  if (r.name.empty()) {
    r.record.push_back(static_cast<uint8_t>(kMissingNameChar));
  } else {
    r.record.insert(r.record.end(), r.name.begin(), r.name.end());
  }
  r.record.push_back(0);
}

// The all-devices bit is tested first, so flags 3 gives all devices, 1 gives one, and 4, the
// keyboard alone, gives none.
int32_t Rec_DeviceCount(int32_t flags) {
  if (flags & kRecordAllDevices) return kIODeviceCount;
  return (flags & kRecordDevice0) ? 1 : 0;
}

// Appends the chosen devices, then the keyboard part if asked for, with each flag widened to a
// 32-bit word. Rec_ReadDevices, Rec_ReadKeyboard and Rec_FixedFrameBytes mirror this order and
// size, so a value added here has to be added there too.
void Rec_WriteFrame(InputRecorderState& r) {
  const InputState& v = g_Input;
  const int32_t devices = Rec_DeviceCount(r.flags);
  for (int32_t j = 0; j < devices; ++j) {
    Rec_PutS32(r.record, v.deviceX[j]);
    Rec_PutS32(r.record, v.deviceY[j]);
    Rec_PutS32(r.record, v.lastButton[j]);
    Rec_PutS32(r.record, v.currentButton[j]);
    for (int32_t b = 0; b < kIOButtonCount; ++b) {
      Rec_PutS32(r.record, v.buttonDown[j][b]);
      Rec_PutS32(r.record, v.buttonReleased[j][b]);
      Rec_PutS32(r.record, v.buttonPressed[j][b]);
    }
    Rec_PutS32(r.record, v.wheelUp[j]);
    Rec_PutS32(r.record, v.wheelDown[j]);
  }
  if ((r.flags & kRecordKeyboard) == 0) return;
  Rec_PutS32(r.record, v.lastKey);
  Rec_PutS32(r.record, v.currentKey);
  Rec_Put32(r.record, static_cast<uint32_t>(v.lastChar));
  // The string is stored as a change in length. Going from 3 to 5 characters gives c = 2 and
  // writes the characters at 3 and 4; going from 5 to 4 gives -1 and writes none.
  const int32_t c = v.keyStringLength - r.lastKeyStringLength;
  Rec_PutS32(r.record, c);
  for (int32_t i = v.keyStringLength - (c > 0 ? c : 0); c > 0 && i < v.keyStringLength; ++i) {
    Rec_Put32(r.record, v.keyString[i]);
  }
  r.lastKeyStringLength = v.keyStringLength;
  for (int32_t k = 0; k < kIOKeyCount; ++k) {
    Rec_PutS32(r.record, v.keyDown[k]);
    Rec_PutS32(r.record, v.keyReleased[k]);
    Rec_PutS32(r.record, v.keyPressed[k]);
  }
  Rec_PutS32(r.record, v.anyKeyPressed);
  Rec_PutS32(r.record, v.anyKeyReleased);
  Rec_PutS32(r.record, v.anyKeyDown);
}

// ---- Debug recorder: reading ------------------------------------------------------------------

// A bounded reader over the loaded playback: every read checks what is left first.
struct RecReader {
  const std::vector<uint8_t>& bytes;
  size_t position;
  bool Get32(uint32_t* out) {
    // If position were past the end, the subtraction would wrap to a huge value; the second test
    // catches that case. A failed read leaves both *out and position as they were.
    if (bytes.size() - position < 4 || position > bytes.size()) return false;
    const uint8_t* p = bytes.data() + position;
    *out = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
    position += 4;
    return true;
  }
  bool GetS32(int32_t* out) {
    uint32_t u = 0;
    if (!Get32(&u)) return false;
    *out = static_cast<int32_t>(u);
    return true;
  }
};

// The bytes one frame needs beyond its key-string characters, for the fit check made before any
// of it reaches the input state.
size_t Rec_FixedFrameBytes(int32_t flags) {
  // One device takes 21 * 4 = 84 bytes, ten take 840.
  size_t n = static_cast<size_t>(Rec_DeviceCount(flags)) * kValuesPerDevice * 4;
  if (flags & kRecordKeyboard) n += 4 * 4 + kIOKeyCount * 3 * 4 + 3 * 4;
  return n;
}

void Rec_EndPlayback(InputRecorderState& r) {
  g_DebugConsole->Output("Ending playback as we have reached the end of the buffer %d\n", static_cast<int32_t>(r.play.size()));
  r.playing = false;
  const int32_t map = CreateDsMap({{"event_type", 0.0, "debug_input_playback_stopped"}});
  AsyncEvent_Post(map, kAsyncSystemEvent);
}

// The results of the reads are not looked at, because Rec_PlayFrame has already made sure that the
// fixed part of the frame is there. Flag words are reduced to 0 or 1, so a stored 7 becomes 1;
// coordinates and button numbers go in as stored.
void Rec_ReadDevices(RecReader& in, int32_t devices) {
  InputState& v = g_Input;
  for (int32_t j = 0; j < devices; ++j) {
    int32_t word = 0;
    in.GetS32(&v.deviceX[j]);
    in.GetS32(&v.deviceY[j]);
    in.GetS32(&v.lastButton[j]);
    in.GetS32(&v.currentButton[j]);
    for (int32_t b = 0; b < kIOButtonCount; ++b) {
      in.GetS32(&word);
      v.buttonDown[j][b] = word != 0;
      in.GetS32(&word);
      v.buttonReleased[j][b] = word != 0;
      in.GetS32(&word);
      v.buttonPressed[j][b] = word != 0;
    }
    in.GetS32(&word);
    v.wheelUp[j] = word != 0;
    in.GetS32(&word);
    v.wheelDown[j] = word != 0;
  }
}

// Characters added since the previous frame join the pending string, so the visible one shows
// them after the next update; the count is clamped so the length stays inside the string.
void Rec_ApplyKeyString(RecReader& in, int32_t c) {
  InputState& v = g_Input;
  int32_t length = v.keyStringLength;
  if (c < 0) {
    // A shrink larger than the string stops at empty: length 3 with c = -5 gives 0, with c = -1
    // gives 2.
    length = length + c < 0 ? 0 : length + c;
  } else {
    for (int32_t i = 0; i < c; ++i) {
      uint32_t ch = 0;
      in.Get32(&ch);
      // Characters beyond the limit are still read, so that the key flags after them are taken
      // from the right place.
      if (length < kIOKeyStringMax) g_PendingInput.keyString[length++] = ch;
    }
  }
  v.keyStringLength = length;
  g_PendingInput.keyString[length] = 0;
}

// frameEnd is where the frame would end with no characters. Rec_PlayFrame has checked that it lies
// inside the buffer, so the subtraction below cannot wrap. With c = 3, at least 12 bytes must
// follow frameEnd; dividing what is left by 4 avoids overflow from multiplying a huge count. False
// tells the caller to end the playback.
bool Rec_ReadKeyboard(RecReader& in, size_t frameEnd) {
  InputState& v = g_Input;
  uint32_t lastChar = 0;
  int32_t c = 0;
  in.GetS32(&v.lastKey);
  in.GetS32(&v.currentKey);
  in.Get32(&lastChar);
  v.lastChar = static_cast<int32_t>(lastChar);
  in.GetS32(&c);
  // The characters must fit before the fixed rest of the frame does.
  if (c > 0 && (static_cast<size_t>(c) > (in.bytes.size() - frameEnd) / 4)) return false;
  Rec_ApplyKeyString(in, c);
  for (int32_t k = 0; k < kIOKeyCount; ++k) {
    int32_t word = 0;
    in.GetS32(&word);
    v.keyDown[k] = word != 0;
    in.GetS32(&word);
    v.keyReleased[k] = word != 0;
    in.GetS32(&word);
    v.keyPressed[k] = word != 0;
  }
  int32_t word = 0;
  in.GetS32(&word);
  v.anyKeyPressed = word != 0;
  in.GetS32(&word);
  v.anyKeyReleased = word != 0;
  in.GetS32(&word);
  v.anyKeyDown = word != 0;
  return true;
}

// The fixed size is checked once for the whole frame, the characters separately once their count
// is known. playPosition moves on only after the frame has been read in full.
void Rec_PlayFrame(InputRecorderState& r) {
  if (!r.hasPlay) {
    g_DebugConsole->Output("Unable to find PlayBuffer, can't playback frame\n");
    return;
  }
  const size_t size = r.play.size();
  const size_t fixed = Rec_FixedFrameBytes(r.flags);
  // With size 1000, position 984 already ends the playback, as 984 + 16 reaches 1000. One device's
  // frame is 84 bytes, well over the tail, so no whole frame is dropped. The first test also keeps
  // the position below size for the subtraction.
  if (r.playPosition + kPlaybackTailBytes >= size || size - r.playPosition < fixed) {
    Rec_EndPlayback(r);
    return;
  }
  ++r.framesThisRun;
  RecReader in{r.play, r.playPosition};
  Rec_ReadDevices(in, Rec_DeviceCount(r.flags));
  if ((r.flags & kRecordKeyboard) != 0 && !Rec_ReadKeyboard(in, r.playPosition + fixed)) {
    Rec_EndPlayback(r);
    return;
  }
  r.playPosition = in.position;
}

// Inflates a saved recording; empty when it is no zlib stream.
std::vector<uint8_t> Rec_Inflate(const uint8_t* bytes, uint32_t length) {
  std::vector<uint8_t> out;
  if (length > static_cast<uint32_t>(INT32_MAX)) return out;
  std::unique_ptr<IBuffer> source(IBuffer::FromBytes(bytes, static_cast<int32_t>(length), 1));
  if (!source) return out;
  int32_t inflatedLength = 0;
  uint8_t* inflated = source->Decompress(&inflatedLength);
  if (inflated == nullptr) return out;
  out.assign(inflated, inflated + (inflatedLength > 0 ? inflatedLength : 0));
  MemoryManager_Free(inflated);
  return out;
}

}  // namespace

// ---- Raw file mode ------------------------------------------------------------------------------

void IO_SetRecordOptions(bool record, bool playback, const char* fileName) {
  g_recordFile.record = record;
  g_recordFile.playback = playback;
  g_recordFile.name = fileName != nullptr ? fileName : "";
}

void IO_OpenRecordFile() {
  RecordFileState& f = g_recordFile;
  if ((!f.record && !f.playback) || f.name.empty()) return;
  IO_CloseRecordFile();
  // Without this, IO_RecordFileFrame would write into the file opened for reading.
  if (f.playback) f.record = false;
  f.file = LoadSave_OpenFileUtf8(f.name.c_str(), f.playback ? "rb" : "w+b");
  if (f.file != nullptr) setvbuf(f.file, nullptr, _IONBF, 0);
}

void IO_CloseRecordFile() {
  if (g_recordFile.file == nullptr) return;
  fclose(g_recordFile.file);
  g_recordFile.file = nullptr;
}

bool IO_PlaybackFileFrame() {
  RecordFileState& f = g_recordFile;
  if (!f.playback) return false;
  // True without a file as well: asking for playback shuts out the live input even if nothing
  // could be opened.
  if (f.file == nullptr) return true;
  uint8_t frame[kInputFrameRecordBytes];
  // The frame goes into a local array first, so a cut-off last frame changes nothing and the state
  // keeps the last whole one.
  if (fread(frame, 1, sizeof frame, f.file) != sizeof frame) return true;  // at the end: frozen
  RawField fields[16];
  const int32_t n = RawFields(fields);
  size_t offset = 0;
  for (int32_t i = 0; i < n; ++i) {
    memcpy(fields[i].address, frame + offset, fields[i].bytes);
    offset += fields[i].bytes;
  }
  // A stored string may fill the whole array; the last element is forced to 0 so that readers of
  // it stop.
  g_Input.keyString[kIOKeyStringMax] = 0;
  return true;
}

void IO_RecordFileFrame() {
  RecordFileState& f = g_recordFile;
  if (!f.record || f.file == nullptr) return;
  uint8_t frame[kInputFrameRecordBytes];
  RawField fields[16];
  const int32_t n = RawFields(fields);
  size_t offset = 0;
  for (int32_t i = 0; i < n; ++i) {
    memcpy(frame + offset, fields[i].address, fields[i].bytes);
    offset += fields[i].bytes;
  }
  fwrite(frame, 1, sizeof frame, f.file);
  fflush(f.file);
}

// Adds up the field sizes to find each field's offset. The three key arrays follow one another and
// merge into the first range; lastButton and currentButton break the run; the button and wheel
// arrays merge into the second.
int32_t IO_RawFrameFlagRanges(RawFrameRange out[kRawFrameFlagRangesMax]) {
  RawField fields[16];
  const int32_t n = RawFields(fields);
  int32_t ranges = 0;
  uint32_t offset = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t end = offset + static_cast<uint32_t>(fields[i].bytes);
    if (fields[i].flags) {
      // Neighbouring flag fields make one range.
      if (ranges > 0 && out[ranges - 1].to == offset) {
        out[ranges - 1].to = end;
      } else {
        assert(ranges < kRawFrameFlagRangesMax);
        if (ranges < kRawFrameFlagRangesMax) out[ranges++] = {offset, end};
      }
    }
    offset = end;
  }
  assert(offset == static_cast<uint32_t>(kInputFrameRecordBytes));
  return ranges;
}

// ---- Debug recorder -----------------------------------------------------------------------------

void InputRecorder_StartRecording(int32_t flags) {
  InputRecorderState& r = g_recorder;
  if (r.playing) {
    g_DebugConsole->Output("Input already playing back, can't record\n");
    return;
  }
  if (r.recording) {
    g_DebugConsole->Output("Input already recording, can't record\n");
    return;
  }
  if (r.hasRecord) {
    g_DebugConsole->Output("Record buffer already set, can't record\n");
    return;
  }
  r.record.clear();
  r.record.reserve(kRecordBufferInitialBytes);
  r.hasRecord = true;
  r.recording = true;
  r.flags = flags;
  r.frameCount = 0;
  Rec_WriteHeader(r);
  r.framesThisRun = 0;
  // Text typed before the recording is not part of it: with 8 characters present now and 9 at the
  // first frame, that frame stores a change of 1.
  r.lastKeyStringLength = g_Input.keyStringLength;
}

void InputRecorder_SaveRecording(const char* fileName) {
  InputRecorderState& r = g_recorder;
  r.recording = false;
  if (!r.hasRecord) {
    g_DebugConsole->Output("Unable to find RecordBuffer, can't save recording\n");
    return;
  }
  const uint32_t count = static_cast<uint32_t>(r.frameCount);
  // Fills the placeholder left by Rec_WriteHeader, lowest byte first: 300 frames give 2C 01 00 00.
  for (int32_t i = 0; i < 4; ++i) r.record[r.frameCountOffset + i] = static_cast<uint8_t>(count >> (8 * i));
  std::unique_ptr<IBuffer> buffer(IBuffer::FromBytes(r.record.data(), static_cast<int32_t>(r.record.size()), 1));
  int32_t compressedLength = 0;
  uint8_t* compressed = buffer ? buffer->Compress(0, static_cast<int32_t>(r.record.size()), &compressedLength) : nullptr;
  if (compressed == nullptr || compressedLength <= 0) {
    if (compressed != nullptr) MemoryManager_Free(compressed);
    g_DebugConsole->Output("Unable to Compress buffer\n");
    // The recording is kept here, so the save can be tried again.
    return;
  }
  LoadSave_WriteSaveFile(fileName != nullptr ? fileName : "", compressed, compressedLength);
  MemoryManager_Free(compressed);
  r.record.clear();
  r.hasRecord = false;
}

// Parses into locals and changes the recorder only when the whole header has been read, so a
// refused file leaves an earlier playback in place.
PlaybackLoad InputRecorder_LoadPlayback(const char* fileName) {
  InputRecorderState& r = g_recorder;
  const char* name = fileName != nullptr ? fileName : "";
  uint32_t length = 0;
  uint8_t* bytes = LoadSave_ReadBundleFile(name, &length);
  if (bytes == nullptr) bytes = LoadSave_ReadSaveFile(name, &length);
  if (bytes == nullptr) {
    g_DebugConsole->Output("Unable to load file unable to playback input %s\n", name);
    return PlaybackLoad::Missing;
  }
  std::vector<uint8_t> inflated = Rec_Inflate(bytes, length);
  MemoryManager_Free(bytes);
  RecReader in{inflated, 0};
  int32_t version = 0;
  // Data that did not inflate arrives as an empty vector, fails the read and is reported as
  // version 0.
  if (!in.GetS32(&version) || version != kInputRecordingVersion) {
    g_DebugConsole->Output("Version mismatch in input playback %d to %d \n", version, kInputRecordingVersion);
    return PlaybackLoad::Refused;
  }
  RandomState random;
  uint32_t index = 0;
  int32_t reserved = 0;
  int32_t frameCount = 0;
  int32_t flags = 0;
  bool ok = in.Get32(&random.seed) && in.Get32(&index);
  for (uint32_t& word : random.s) ok = ok && in.Get32(&word);
  ok = ok && in.GetS32(&reserved) && in.GetS32(&frameCount) && in.GetS32(&flags);
  const uint8_t* nameStart = inflated.data() + in.position;
  const void* nameEnd = ok ? memchr(nameStart, 0, inflated.size() - in.position) : nullptr;
  if (nameEnd == nullptr) {
    g_DebugConsole->Output("Unable to load file unable to playback input %s\n", name);
    return PlaybackLoad::Refused;
  }
  random.index = static_cast<int32_t>(index);
  // The generator is set at load time, not when playback starts, so numbers drawn in between move
  // its sequence on.
  Random_SetState(&random);
  r.name.assign(reinterpret_cast<const char*>(nameStart), static_cast<const uint8_t*>(nameEnd) - nameStart);
  r.frameCount = frameCount;
  r.flags = flags;
  // Moving a vector keeps its storage, so nameEnd still points into r.play on the next line. The
  // reader refers to inflated and must not be used from here on.
  r.play = std::move(inflated);
  r.playPosition = static_cast<size_t>(static_cast<const uint8_t*>(nameEnd) - r.play.data()) + 1;
  r.hasPlay = true;
  r.framesThisRun = 0;
  g_DebugConsole->Output("Found input playback of %d frames \n", frameCount);
  return PlaybackLoad::Loaded;
}

// Sets the flag only: the position was set by InputRecorder_LoadPlayback, and the first frame is
// applied by the next InputRecorder_Frame.
void InputRecorder_StartPlayback() {
  InputRecorderState& r = g_recorder;
  if (r.playing) {
    g_DebugConsole->Output("Input already playing back\n");
  } else if (r.recording) {
    g_DebugConsole->Output("Input already recording, can't playback\n");
  } else {
    r.playing = true;
  }
}

void InputRecorder_Frame() {
  InputRecorderState& r = g_recorder;
  if (r.recording) {
    if (!r.hasRecord) {
      g_DebugConsole->Output("Unable to find RecordBuffer, can't record frame\n");
      return;
    }
    ++r.frameCount;
    ++r.framesThisRun;
    Rec_WriteFrame(r);
  } else if (r.playing) {
    Rec_PlayFrame(r);
  }
}

bool InputRecorder_IsRecording() { return g_recorder.recording; }
bool InputRecorder_IsPlaying() { return g_recorder.playing; }

// Drops an unsaved recording too, and leaves the raw file mode alone, whose state is separate.
void InputRecorder_Reset() { g_recorder = InputRecorderState{}; }

// IO_Record: input recording and playback, frame by frame, in two independent forms.
//
// The raw file form (-record / -playback on the command line) writes or reads the whole visible
// keyboard and mouse state of every frame as one 5138-byte record; playback replaces the live
// input for the rest of the run. The debug recorder (debug_input_record / _save / _playback)
// records chosen devices into memory, saves them zlib-compressed with the random generator's
// state, and plays them back over the live input, announcing the end with an asynchronous event.
//
// Owns: the open raw file and the recorder's buffers. Does not: decide where in the frame it runs
// (IO_Update calls it) or parse the command line (the parser sets the options read here).
// Threads: main thread only.
//
// Recordings are outside input: every read is bounded by the bytes present, a raw frame's key
// string is terminated inside the array, and a debug frame that does not fit ends the playback.
#pragma once

#include <cstdint>

constexpr int32_t kInputFrameRecordBytes = 5138;
constexpr int32_t kInputRecordingVersion = 20833;
// Recorder flag bits: device 0, all ten devices (wins over bit 0), the keyboard.
constexpr int32_t kRecordDevice0 = 1;
constexpr int32_t kRecordAllDevices = 2;
constexpr int32_t kRecordKeyboard = 4;

// A byte range [from, to) of a raw frame.
struct RawFrameRange {
  uint32_t from, to;
};
constexpr int32_t kRawFrameFlagRangesMax = 2;
// The ranges of a raw frame that hold flags (the key and button arrays, the wheel), in frame
// order: every byte there is 0 or 1 in a recording, and rarely so in anything else. Fills out and
// answers how many.
int32_t IO_RawFrameFlagRanges(RawFrameRange out[kRawFrameFlagRangesMax]);

// The raw file mode, fixed for the run by the command line: record and/or playback and the name
// that the later of the two options gave. Playback wins over recording.
void IO_SetRecordOptions(bool record, bool playback, const char* fileName);
void IO_OpenRecordFile();
void IO_CloseRecordFile();
// When playback from a file is on: reads one frame into the visible state (nothing at the end of
// the file) and answers true, which makes IO_Update skip the live input. False otherwise.
bool IO_PlaybackFileFrame();
// When recording to a file: writes the visible state as one frame and flushes.
void IO_RecordFileFrame();

// The debug recorder.
void InputRecorder_StartRecording(int32_t flags);
void InputRecorder_SaveRecording(const char* fileName);
// Loads a playback. A missing file leaves the recorder as it was; a damaged file or one of another
// version is refused, and debug_input_playback then starts nothing.
enum class PlaybackLoad { Loaded, Missing, Refused };
PlaybackLoad InputRecorder_LoadPlayback(const char* fileName);
void InputRecorder_StartPlayback();
// IO_Update's step: records a frame while recording, else plays one while playing.
void InputRecorder_Frame();
bool InputRecorder_IsRecording();
bool InputRecorder_IsPlaying();
// Forgets recordings and playbacks (tests and the end of a run).
void InputRecorder_Reset();

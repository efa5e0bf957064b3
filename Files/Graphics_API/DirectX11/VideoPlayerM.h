// VideoPlayerM: one video at a time played from a file: frames decoded and handed out as RGBA
// pixels when the game asks for the current one, its sound fed into an audio play queue, start and
// end reported to scripts as video events (kind 70, "video_start" / "video_end"), advanced once per
// main-loop step. The video_* built-ins are thin wrappers over these operations.
//
// Owns: the one player (made at the first open, kept after a video ends, deleted when an open
// fails) and its audio queue record with 16 byte buffers.
// Threads: main thread only; the state word changes by atomic exchange.
#pragma once

#include <cstdint>

// Player states.
constexpr int32_t kVideoStateMade = 0;
constexpr int32_t kVideoStateReady = 1;
constexpr int32_t kVideoStatePlaying = 2;
constexpr int32_t kVideoStatePaused = 5;
constexpr int32_t kVideoStateEnding = 8;
constexpr int32_t kVideoStateClosed = 9;

// One draw's reading: at most this many video frames, and it stops early once their pixels reach
// the pixel budget (a frame larger than that is still read, alone); at most this many samples of
// either stream; no further sample once this many packets have been read (one sample's read may
// take up to the reader's own limit). A game that fell behind, a seek's way from its key frame and
// a file of frames nanoseconds apart all go on at the next draw.
constexpr int32_t kVideoFramesPerDraw = 16;
constexpr int64_t kVideoPixelsPerDraw = int64_t{32} << 20;
constexpr int32_t kVideoSamplesPerDraw = 256;
constexpr int32_t kVideoPacketsPerDraw = 1024;

void VideoPlayer_Open(const char* path);
// 0 failed, 1 a frame written into the width x height RGBA destination, 2 keep the previous frame.
int32_t VideoPlayer_GetFrame(uint8_t* destination, int32_t width, int32_t height);
void VideoPlayer_Update();
int32_t VideoPlayer_GetStatus();
// -1 without a player or with a closed one, else 0.
int32_t VideoPlayer_CheckState();
int32_t VideoPlayer_GetWidth();
int32_t VideoPlayer_GetHeight();
void VideoPlayer_SetLoop(bool loop);
bool VideoPlayer_IsLooping();
double VideoPlayer_GetDuration();
double VideoPlayer_GetPosition();
int32_t VideoPlayer_GetFormat();
void VideoPlayer_Seek(double milliseconds);
void VideoPlayer_SetVolume(double volume);
double VideoPlayer_GetVolume();
// The built-ins' direct state changes: pause 2 -> 5, resume 5 -> 2, close any but 9 -> 8.
void VideoPlayer_Pause();
void VideoPlayer_Resume();
void VideoPlayer_Close();
bool VideoPlayer_Exists();
// Frees the player and its queue at once (end of the run, test fixtures).
void VideoPlayer_Shutdown();

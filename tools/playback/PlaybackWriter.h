// PlaybackWriter: writes raw input recordings that the runner plays with -playback: one 5138-byte
// frame per step, made from per-frame lists of held keys and mouse buttons. The press and release
// edges come from the change between two frames, as live input would give them.
//
// Owns: nothing after a call; the input module is reset before and after the writing.
// Does not: record gamepads or mouse positions (the raw frames hold neither).
// Threads: main thread only (it drives the engine's input module).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PlaybackFrame {
  std::vector<int32_t> keys;     // virtual key codes held in this frame ('W', 32 space, 16 shift)
  std::vector<int32_t> buttons;  // mouse buttons held (1 left, 2 right, 3 middle)
};

// Writes the frames to path; false when the file cannot be made.
bool Playback_Write(const std::string& path, const std::vector<PlaybackFrame>& frames);

// Parses the text form: one line per frame, "[count*] token token ...", a token being a letter or
// digit key, "space", "shift", "ctrl", "enter", "escape", "left", "right", "up", "down", "mouse1",
// "mouse2" or "mouse3"; an empty line is a frame with nothing held, "#" starts a comment line.
// False (with the line in *error) on a token it does not know.
bool Playback_Parse(const std::string& text, std::vector<PlaybackFrame>* frames, std::string* error);

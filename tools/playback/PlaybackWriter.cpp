// PlaybackWriter: raw input recordings from lists of held keys, through the engine's own recorder.
#include "tools/playback/PlaybackWriter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Record.h"
#include "Files/IO/IO_VirtualKey.h"

namespace {

// Turns text lines into frames of held keys, and frames into a recording, by feeding press and
// release events to the engine's input module while its recorder is on. Parsing touches no shared
// state; writing drives the global input module and resets it before and after. While a frame is
// written, a hook answers key-state queries from it through the pointer in g_PlaybackWriter.
constexpr int32_t kPlaybackMaxRepeat = 1000000;

struct PlaybackWriterState {
  const PlaybackFrame* current = nullptr;  // the frame being written, for the shift-key hook
};
PlaybackWriterState g_PlaybackWriter;

bool Playback_SystemKeyDown(int32_t key) {
  const PlaybackFrame* f = g_PlaybackWriter.current;
  return f != nullptr && std::find(f->keys.begin(), f->keys.end(), key) != f->keys.end();
}

// Recording stops and its file is closed before the state is wiped, so the final update has no
// recording to add to. Hooks set earlier are dropped, and only the key-state hook is put back;
// with no current frame it reports each key as up.
void Playback_ResetInput() {
  IO_SetRecordOptions(false, false, nullptr);
  IO_CloseRecordFile();
  InputRecorder_Reset();
  IO_Reset();
  g_IOHooks = IOHooks{};
  g_IOHooks.systemKeyDown = Playback_SystemKeyDown;
  VirtualKey_CreateTable();
  IO_Update();
}

bool Playback_Held(const std::vector<int32_t>& list, int32_t code) {
  return std::find(list.begin(), list.end(), code) != list.end();
}

// One of the two codes is set and the other is 0, which is how Playback_AddToken picks the list to
// add to.
struct PlaybackToken {
  const char* name;
  int32_t key;     // 0 for a mouse button
  int32_t button;  // 0 for a key
};
const PlaybackToken kPlaybackTokens[] = {
    {"space", 32, 0}, {"shift", 16, 0}, {"ctrl", 17, 0},   {"enter", 13, 0},  {"escape", 27, 0},
    {"left", 37, 0},  {"up", 38, 0},    {"right", 39, 0},  {"down", 40, 0},   {"mouse1", 0, 1},
    {"mouse2", 0, 2}, {"mouse3", 0, 3},
};

bool Playback_AddToken(const std::string& token, PlaybackFrame* frame) {
  if (token.size() == 1 && std::isalnum(static_cast<unsigned char>(token[0]))) {
    // Virtual key codes of letters and digits equal their upper-case ASCII codes, so "w" gives 87
    // and "7" gives 55.
    frame->keys.push_back(std::toupper(static_cast<unsigned char>(token[0])));
    return true;
  }
  for (const PlaybackToken& t : kPlaybackTokens) {
    if (token != t.name) continue;
    if (t.key != 0) frame->keys.push_back(t.key);
    if (t.button != 0) frame->buttons.push_back(t.button);
    return true;
  }
  return false;
}

}  // namespace

bool Playback_Write(const std::string& path, const std::vector<PlaybackFrame>& frames) {
  // Tries the path before the input module is disturbed, so a failure returns with that module
  // untouched. It also empties an existing file.
  FILE* probe = std::fopen(path.c_str(), "wb");
  if (probe == nullptr) return false;
  std::fclose(probe);
  Playback_ResetInput();
  IO_SetRecordOptions(true, false, path.c_str());
  IO_OpenRecordFile();
  // Starts with nothing held, so keys of the first frame count as fresh presses. The frames {W},
  // {W, space}, {space} give W down, then space down, then W up. Keys still held in the last frame
  // get no release event.
  PlaybackFrame previous;
  for (const PlaybackFrame& frame : frames) {
    g_PlaybackWriter.current = &frame;
    for (int32_t key : previous.keys)
      if (!Playback_Held(frame.keys, key)) IO_OnKeyUp(key);
    for (int32_t key : frame.keys)
      if (!Playback_Held(previous.keys, key)) IO_OnKeyDown(key);
    for (int32_t b : previous.buttons)
      if (!Playback_Held(frame.buttons, b)) IO_OnMouseUp(b, 0, 0);
    for (int32_t b : frame.buttons)
      if (!Playback_Held(previous.buttons, b)) IO_OnMouseDown(b, 0, 0);
    IO_Update();  // makes the frame visible and writes it
    previous = frame;
  }
  // The pointer leads into the caller's vector, so it must not outlive this call; the reset below
  // runs an update that may query the hook.
  g_PlaybackWriter.current = nullptr;
  IO_CloseRecordFile();
  Playback_ResetInput();
  IO_SetRecordOptions(false, false, nullptr);
  return true;
}

bool Playback_Parse(const std::string& text, std::vector<PlaybackFrame>* frames, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Only a "#" in the first column makes a comment; after a space it is read as a token and
    // refused.
    if (!line.empty() && line[0] == '#') continue;
    long repeat = 1;
    const size_t star = line.find('*');
    if (star != std::string::npos) {
      // The count is digits alone: "abc*" or "-2*" is a mistake, not zero frames.
      std::string count = line.substr(0, star);
      count.erase(0, count.find_first_not_of(" \t"));
      count.erase(count.find_last_not_of(" \t\r") + 1);
      // Nine digits at most keep strtol in range even where long has 32 bits. "3* w" gives three
      // frames; "0* w" is accepted and gives none, though its tokens are still checked.
      const bool digits = !count.empty() && count.size() <= 9 &&
                          std::all_of(count.begin(), count.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
      repeat = digits ? std::strtol(count.c_str(), nullptr, 10) : -1;
      if (repeat < 0 || repeat > kPlaybackMaxRepeat) {
        *error = count;
        return false;
      }
      line = line.substr(star + 1);
    }
    PlaybackFrame frame;
    std::istringstream tokens(line);
    std::string token;
    // Extraction skips any white space, including the carriage return of a Windows line end.
    while (tokens >> token) {
      std::transform(token.begin(), token.end(), token.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (!Playback_AddToken(token, &frame)) {
        *error = token;
        return false;
      }
    }
    // Frames are appended and never cleared here, so after a failure the list still holds those of
    // the lines before it.
    for (long i = 0; i < repeat; ++i) frames->push_back(frame);
  }
  return true;
}

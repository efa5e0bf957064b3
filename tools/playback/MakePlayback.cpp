// vorlane_playback: writes a -playback input file from a text list of held keys per frame.
//   vorlane_playback <frames.txt> <out.rec>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/playback/PlaybackWriter.h"

// Reads the whole text list into memory, parses it into frames and hands them to the recorder. The
// output is not touched until parsing has succeeded, so a bad token leaves an earlier recording
// intact. Exit code 2 means wrong usage, 1 a failed read, parse or write.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vorlane_playback <frames.txt> <out.rec>\n");
    return 2;
  }
  std::error_code ec;
  // On Linux a folder can open as a stream and then yield nothing, which would pass for an empty
  // list.
  if (std::filesystem::is_directory(argv[1], ec)) {
    std::fprintf(stderr, "cannot read %s: it is a folder\n", argv[1]);
    return 1;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::vector<PlaybackFrame> frames;
  std::string error;
  if (!Playback_Parse(text.str(), &frames, &error)) {
    std::fprintf(stderr, "unknown key or count: %s\n", error.c_str());
    return 1;
  }
  if (!Playback_Write(argv[2], frames)) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%zu frames\n", frames.size());
  return 0;
}

// vorlane_datawin: writes the game data file that `make run` starts the runner with.
//
// Until the game's own data build exists this is the smallest playable file: the header and one
// empty room, so the runner opens its window and runs the paced main loop until it is closed.
// Usage: vorlane_datawin OUTPUT
#include <cstdio>
#include <vector>

#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/RoomWriter.h"

namespace {
constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 480;
constexpr int kRoomSpeed = 60;
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  gamefile::GameFileWriter writer;
  gamefile::Gen8Header header;
  header.fileName = std::string("vorlane");
  header.projectName = std::string("Vorlane");
  header.displayName = std::string("Vorlane");
  header.windowWidth = kWindowWidth;
  header.windowHeight = kWindowHeight;
  header.rooms = {0};
  gamefile::WriteGEN8(writer, header);
  gamefile::RoomEntry room;
  room.name = "room_start";
  room.width = kWindowWidth;
  room.height = kWindowHeight;
  room.speed = kRoomSpeed;
  gamefile::WriteROOM(writer, {room});
  writer.AddStringChunk();
  const std::vector<uint8_t> image = writer.Build();

  FILE* out = fopen(argv[1], "wb");
  if (out == nullptr) {
    perror(argv[1]);
    return 1;
  }
  const bool written = fwrite(image.data(), 1, image.size(), out) == image.size();
  if (fclose(out) != 0 || !written) {
    fprintf(stderr, "%s: write failed\n", argv[1]);
    return 1;
  }
  return 0;
}

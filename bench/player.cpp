// Soak of the game on recorded input: writes N minutes (default 10) of random held keys and mouse
// buttons at the game's 60 frames a second, plays them through the playthrough driver with SDL's
// offscreen video (as fast as the frames run, so they take less than N minutes), and samples the
// driver's resident memory every five seconds. Prints the samples in MiB and the growth from the
// end of the soak's first minute to the end (goal: flat after the first minute).
//   bench_player [minutes]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/runner/ChildProcess.h"
#include "tools/datawin/DataWinBuilder.h"
#include "tools/playback/PlaybackWriter.h"

namespace {

constexpr int kSoakFramesPerSecond = 60;
constexpr int kSoakSegmentFrames = 30;
constexpr int kSoakSampleSeconds = 5;

double Soak_ResidentMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kib = 0;
      status >> kib;
      return kib / 1024.0;
    }
    std::string rest;
    std::getline(status, rest);
  }
  return -1;
}

std::vector<PlaybackFrame> Soak_RandomInput(int frames, uint32_t seed) {
  const int32_t keys[] = {'W', 'A', 'S', 'D', 32, 16, 'E'};
  std::mt19937 random(seed);
  std::vector<PlaybackFrame> out;
  while (static_cast<int>(out.size()) < frames) {
    PlaybackFrame f;
    for (int32_t k : keys)
      if (random() % 4 == 0) f.keys.push_back(k);
    if (random() % 5 == 0) f.buttons.push_back(1);
    if (random() % 9 == 0) f.buttons.push_back(2);
    for (int i = 0; i < kSoakSegmentFrames; ++i) out.push_back(f);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int frames = static_cast<int>(minutes * 60 * kSoakFramesPerSecond);
  char pattern[] = "/tmp/vorlane_soak_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  childprocess::WriteBytes(dir / "data.win", datawin::DataWin_Build());
  if (!Playback_Write((dir / "input.rec").string(), Soak_RandomInput(frames, 12345))) return 1;
  std::vector<std::string> env = childprocess::ChildEnvironment(
      dir, {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "HOME=", "XDG_DATA_HOME="});
  env.push_back("SDL_VIDEODRIVER=offscreen");
  const pid_t pid = childprocess::Spawn(VORLANE_PLAYTHROUGH_EXE, dir, {"data.win", "input.rec"}, env,
                                        dir / "stdout.txt", fs::path());
  if (pid < 0) return 1;
  std::printf("soak: %d frames (%.1f minutes) of random input; resident memory of the driver in MiB\n", frames,
              minutes);
  const auto start = std::chrono::steady_clock::now();
  double atOneMinute = -1, last = -1;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    std::this_thread::sleep_for(std::chrono::seconds(kSoakSampleSeconds));
    const double mib = Soak_ResidentMiB(pid);
    if (mib < 0) continue;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%7.0f s  %8.1f MiB\n", seconds, mib);
    std::fflush(stdout);
    if (atOneMinute < 0 && seconds >= 60) atOneMinute = mib;
    last = mib;
  }
  if (atOneMinute >= 0) std::printf("growth after the first minute: %.1f MiB\n", last - atOneMinute);
  fs::remove_all(dir);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

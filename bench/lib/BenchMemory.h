// What the benchmarks read of the process's own memory, for the figures they print beside times.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

// A line of /proc/self/status ("VmRSS", "VmHWM") in bytes; 0 when it cannot be read.
inline double BenchStatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.compare(0, key.size(), key) == 0) return std::strtod(line.c_str() + key.size(), nullptr) * 1024.0;
  return 0.0;
}

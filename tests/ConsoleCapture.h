// ConsoleCapture: a console that keeps what the engine writes to it, for tests that assert on
// debug and release lines. Safe to write from several threads (worker reports, the collector).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "Files/Code/Code_Console.h"

struct TestConsoleCapture : tagIConsole {
  std::mutex lock;
  std::string text;
  int calls = 0;
  bool Available() override { return true; }
  char* Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    Keep(buffer);
    return nullptr;
  }
  void Keep(const char* line) {
    std::lock_guard<std::mutex> guard(lock);
    text += line;
    ++calls;
  }
  // What was written since the last call, and forget it.
  std::string Take() {
    std::lock_guard<std::mutex> guard(lock);
    std::string out;
    out.swap(text);
    return out;
  }
};

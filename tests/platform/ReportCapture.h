// Installs a platform report sink that keeps every text per route, from any thread, and puts the
// standard-error default back when it goes.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Platform/Report.h"

class ReportCapture {
 public:
  ReportCapture() {
    Texts().clear();
    const PlatformReportSink sink = {&TakeError, &TakeDebug, &TakeRelease};
    PlatformReport_SetSink(&sink);
  }
  ~ReportCapture() { PlatformReport_SetSink(nullptr); }
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  // Every text of a route ('e' error, 'd' debug, 'r' release) in order, one after another.
  std::string Of(char route) const {
    std::lock_guard<std::mutex> guard(Lock());
    std::string out;
    for (const auto& [r, text] : Texts())
      if (r == route) out += text;
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(Lock());
    Texts().clear();
  }

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<std::pair<char, std::string>>& Texts() {
    static std::vector<std::pair<char, std::string>> texts;
    return texts;
  }
  static void Take(char route, const char* text) {
    std::lock_guard<std::mutex> guard(Lock());
    Texts().emplace_back(route, text);
  }
  static void TakeError(const char* text) { Take('e', text); }
  static void TakeDebug(const char* text) { Take('d', text); }
  static void TakeRelease(const char* text) { Take('r', text); }
};

// HostHttp: one HTTP transfer, start to end, on the calling thread: the engine's stand-in for the
// internet session calls. Only http and https are spoken, also when a redirect points elsewhere;
// TLS certificates are verified; at most kHostHttpMaxRedirects redirects are followed, and
// credentials are not sent on to another host. A transfer that goes silent for the connect
// time-out fails, at whatever point it stalls; a slow one that keeps moving is never cut. Cookies
// live in one jar in memory, never on disk.
//
// Owns: the library's global set-up (made once, on first use) and each transfer's handle.
// Does not: make threads or request records (the transport in Files/Networking does), or log
// anything: a URL may carry a user name and password.
// Threads: any thread; transfers share only the cookie jar, which HostHttp_ForgetCookies replaces
// while none runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

struct HostHttpRequest {
  std::string url;
  std::string method = "GET";
  std::string headers;          // "Name: value\r\n" lines
  const void* body = nullptr;   // sent when not null (never with HEAD, whose reply has no body either)
  int64_t bodyLength = 0;
  int32_t connectTimeoutMs = 60000;  // also the longest the transfer may go with no byte moving
  int64_t maxResponseBytes = 0;  // the body is refused past this many bytes
  bool noCookies = false;        // keeps the process-wide in-memory cookie jar out of this transfer
  const std::atomic<bool>* abort = nullptr;  // polled; a set flag ends the transfer
  // Called once the final response's headers are in (content length or -1); redirects and
  // interim responses do not count.
  std::function<void(int64_t)> headersDone;
  // Called as the body arrives (bytes so far, content length or -1).
  std::function<void(int64_t, int64_t)> progress;
};

struct HostHttpResponse {
  int32_t status = 0;      // the server's code, 0 when none came
  std::string headers;     // the last response's header lines
  std::string body;
  bool ok = false;         // the transfer ended normally
  std::string error;       // "<function>: <message>\n" when it did not
};

// The user agent every request announces.
inline constexpr const char* kHostHttpUserAgent = "Vorlane HTTP";
inline constexpr long kHostHttpMaxRedirects = 10;

// Whether the URL starts exactly (case included) with "http://" or "https://".
bool HostHttp_SchemeAllowed(const std::string& url);
// Runs the transfer to its end.
void HostHttp_Perform(const HostHttpRequest& request, HostHttpResponse* response);
// Empties the cookie jar, as a new process starts with (the end of a run: cookies are what the
// game's servers set). Only while no transfer runs.
void HostHttp_ForgetCookies();

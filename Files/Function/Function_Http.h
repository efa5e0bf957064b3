// Function_Http: the HTTP built-ins of the file family (requests, connect time-out, cross-origin),
// the request header text built from a ds_map, and the completions that turn a finished request
// into the async_load map of an HTTP event (Other 62).
// Threads: main thread; the transfers run on the transport's workers.
#pragma once

#include <cstdint>
#include <string>

// Registers the eight http built-ins in the family's order.
void Http_RegisterFunctions();
// "Key: value\r\n" for each entry of the map (empty for no map). A "Content-Length" entry (any
// case) lowers *length (or sets it when negative); the exact key is written with *length. A
// "Cookie" entry (any case) sets *cookie. An entry whose key or value text holds a line break
// (CR or LF) would add header lines of its own: it is left out and sets *lineBreak.
std::string HttpHeadersFromMap(int32_t index, int32_t* length, bool* cookie, bool* lineBreak = nullptr);
// The connect time-out requests are started with, in milliseconds (http_get_connect_timeout).
int32_t Http_ConnectTimeoutMs();
// Whether a request built-in has run (the per-frame reaper waits for it).
bool Http_InUse();
// The time-out and the in-use flag back to their start (between runs and tests).
void Http_ResetSettings();

// Shell: the shell's opening of web addresses for url_open and its relatives.
//
// Owns nothing. Does not: decide what scripts may ask for (url_open refuses file and script
// addresses before it gets here).
// Threads: main thread.
#pragma once

#include <cstdint>
#include <string>

// Backslashes become slashes and runs of slashes shrink to one, except that a colon keeps two
// after it ("http://a//b" is "http://a/b").
std::string Shell_NormaliseAddress(const char* url);

// Hands the address to the desktop's browser. 0 when the browser was started, 1 on failure
// (reported on the debug console). Only http, https and mailto addresses are opened: anything else
// could make the desktop run a file.
int32_t OpenURL(const char* url);

// Debug_Link: the development tool's debugger link, as the error reports and consoles meet it.
//
// The connected flag, the console log buffer that travels with the next packet, the hand-off of an
// error report to the tool, and the switch with which the tool turns the error dialog off. The
// link itself (server, packets, commands, breakpoints) is Debug_Server and Debug_NetworkInterface;
// the flag is set while a tool is connected to it.
// Threads: the log buffer and the two flags may be used from any thread (console lines of job
// workers and audio threads land in the log while the main thread takes it); the log has a lock of
// its own, a leaf. The hand-off and the dialog switch are main-thread only.
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t kDebugLogBytes = 32768;
constexpr int32_t kDebugLogLimit = kDebugLogBytes - 2;  // a line taking the log past this is dropped

bool Debug_IsConnected();
void Debug_SetConnected(bool connected);
// While set, console output goes to the log sent to the tool even before a tool has connected.
bool Debug_IsOutputForwarding();
void Debug_SetOutputForwarding(bool on);
// Appends a console line to the log sent with the next packet; drops a line that would not fit.
void Debug_Log(const char* text);
// What the log holds and hands over (emptying it), as the next packet would.
std::string Debug_TakeLog();
// With a debugger connected the laid-out error text goes to the tool instead of the dialog.
void Debug_ErrorHandOff(const char* text);
// The last text handed off (for the link, and for tests).
const std::string& Debug_LastHandOff();
void Debug_ForgetHandOff();
// Set while the tool has switched the error dialog off.
extern bool g_DebugErrorDialogsOff;

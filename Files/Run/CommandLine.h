// CommandLine: the options of the program's command line and the parameter list behind
// parameter_count and parameter_string.
//
// Owns: the token splitter, the parameter list (the first 100 tokens), the option flags, texts
// and numbers, and the version banner that every parse prints.
// Does not: act on the options (each subsystem reads the flags it needs), or read the command
// line from the system (the process entry hands it over as one UTF-8 text).
// Threads: parsed on the main thread once per run, before anything reads the flags; read-only
// afterwards.
//
// Options are matched exactly and case-sensitively; tokens that match none are ignored but still
// counted as parameters. Most option effects are not reset by a second parse (a restart): only the
// flags that ParseCommandLine_ResetPerRun names start each run cleared.
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t kCommandLineMaxParameters = 100;
constexpr int32_t kMonitorMain = 0;
constexpr int32_t kMonitorNumbered = 1;
constexpr int32_t kMonitorSpan = 2;

struct CommandLineFlags {
  // Reset at the start of every parse.
  bool runCode = true;            // cleared by -oldexec: compiled event and script code is not run
  bool debug = false;             // -debug (only while no game file is known yet)
  bool noExtensionCalls = false;  // -ext
  bool recordInput = false;       // -record
  bool playbackInput = false;     // -playback
  bool noAudio = false;           // -noaudio
  bool inAWindow = false;         // -inawindow
  uint32_t debugOverlayMask = 0;  // shown windows of the debug overlay (-debug, -audiodebug)
  uint32_t debugOverlayOpenMask = 0;

  // Kept across restarts once set.
  bool headless = false;          // no main loop, no dialogs, no splash, no file chooser
  bool noErrors = false;          // -noerrors: no runtime error dialog
  bool jsonErrors = false;        // -jsonErrors: JSON report of an uncaught exception
  bool trace = false;             // -trace
  bool crashDumps = false;        // -minidump, -fullminidump, -headless
  bool fullCrashDumps = false;    // -fullminidump
  bool outputDebugString = false;
  bool steam = false;
  bool networkDebug = false;
  bool wallpaper = false;
  bool normalPriority = false;    // -normalprocesspriority
  bool noDirectInput = false;
  bool sleepMarginGiven = false;  // -sleepmargin: options.ini's margin no longer applies
  bool vertexBufferMethodGiven = false;  // -multivb, -novb
  bool alternateSyncGiven = false;       // -manualvsync
  int32_t sleepMargin = 10;
  int32_t profileSeconds = 0;  // -profiledump: seconds between reports (0: only at game end)
  int32_t monitorMode = kMonitorMain;
  int32_t monitorNumber = -1;

  // Texts; empty when the option was not given (an option given with an empty value is also
  // empty: the two are the same to every reader).
  std::string gameFile;           // -game
  bool gameFileGiven = false;
  std::string miniDumpDir;
  std::string exitGame;           // -exit
  std::string directory;          // -dir
  std::string debugSymbolPath;    // -qndebugpath
  std::string recordFile;         // -record and -playback share it
  std::string outputFile;         // -output
  std::string debugOutputFile;    // -debugoutput
  bool debugOutputGiven = false;
  bool outputGiven = false;
  std::string profileFile;        // -profiledump
  // -debugserver PORT: the debugger's server listens on that port of the loopback addresses;
  // -debugwait: the game's start waits until the tool has connected.
  bool debugServerGiven = false;
  int32_t debugServerPort = 0;
  std::string debugServerPortText;  // the port as given, for a report that names what was wrong
  bool debugWait = false;
};

extern CommandLineFlags g_CommandLine;

// Debug-overlay mask bits set by -debug and -audiodebug.
constexpr uint32_t kDebugOverlayShown = 1u << 30;
constexpr uint32_t kDebugOverlayFrameRate = 1u << 1;
constexpr uint32_t kDebugOverlayAudio = 1u << 4;

// The runtime's version, printed in the banner.
constexpr int32_t kVersionMajor = 0;
constexpr int32_t kVersionMinor = 1;
constexpr int32_t kVersionBuild = 0;
constexpr int32_t kVersionRevision = 0;

// Prints the banner, resets the per-run flags and, for a non-null command line, parses it.
// gameKnown tells -debug whether a game file beside the executable was already found.
void ParseCommandLine(const char* commandLine, bool gameKnown = false);

// Reads the token starting at or after index `start` into *token (empty when none is left) and
// answers the index after it; a token found is also appended to the parameter list.
int32_t NextToken(int32_t start, const char* text, std::string* token);

// The parameter list: tokens of the last parse, the program path first.
int32_t CommandLine_ParameterCount();
const char* CommandLine_Parameter(int32_t index);  // null when out of range

// The command line of a process started with these arguments, as one text the parser splits back
// into the same tokens: arguments holding separators (or empty ones) are put in double quotes.
std::string CommandLine_Join(int argc, const char* const* argv);

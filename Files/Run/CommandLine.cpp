// CommandLine: splitting and reading the command line (see the header).
#include "Files/Run/CommandLine.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Platform/Timing.h"

// Turns the command line into the global option record and a list of plain tokens that can be
// queried by index. Parsing resets part of the record, then cuts one token at a time, offers it
// first to the options without a value and then to those that consume more tokens, and finally
// hands the output settings to the consoles. The tokenizer itself fills the parameter list, so
// option values are listed as well as option names. Joining goes the other way, building a line
// from an argument array that the tokenizer can split again.
CommandLineFlags g_CommandLine;

namespace {

// Tokens in line order with their quotes removed. A parse of a non-null line empties the list
// first.
std::vector<std::string> g_cmdParameters;

// Zero is left out so that loops skipping separators stop at the terminator. Taking an unsigned
// char keeps bytes of 128 and up, as in UTF-8 text, from looking like small or negative values.
inline bool CmdLine_IsSeparator(unsigned char c) { return c >= 1 && c <= 32; }

// Decimal value of an option's text, as atoi reads it (0 when it holds no number).
int32_t CmdLine_Decimal(const std::string& text) { return static_cast<int32_t>(strtol(text.c_str(), nullptr, 10)); }

// Only these fields return to their defaults. The rest, such as trace, headless and the file
// names, keep what an earlier parse set.
void CmdLine_ResetPerRun(CommandLineFlags& f) {
  f.runCode = true;
  f.debug = false;
  f.noExtensionCalls = false;
  f.recordInput = false;
  f.playbackInput = false;
  f.noAudio = false;
  f.inAWindow = false;
  f.debugOverlayMask = 0;
  f.debugOverlayOpenMask = 0;
}

// The value of an option: the next token, whatever it looks like; empty at the end of the line.
int32_t CmdLine_Value(int32_t at, const char* text, std::string* value) { return NextToken(at, text, value); }

// Applies an option without a value; false when the token is none of them.
bool CmdLine_ApplyFlag(const std::string& t, bool gameKnown) {
  CommandLineFlags& f = g_CommandLine;
  if (t == "-debug") {
    // Order matters: -debug counts before -game but is ignored after it, or when the caller
    // already knows the game. The token is still accepted, so it is not tried as a valued option.
    if (!gameKnown && !f.gameFileGiven) {
      f.debug = true;
      f.debugOverlayMask = kDebugOverlayShown | kDebugOverlayFrameRate;
      f.debugOverlayOpenMask = kDebugOverlayShown | kDebugOverlayFrameRate;
    }
  } else if (t == "-trace") {
    f.trace = true;
  } else if (t == "-vmtrace" || t == "-software" || t == "-intel" || t == "-vanillaGFX" || t == "-compresstextures" ||
             t == "-runTest" || t == "-nosteamrestart") {
    // Accepted for the tools that still pass them; nothing reads them.
  } else if (t == "-ext") {
    f.noExtensionCalls = true;
  } else if (t == "-noerrors") {
    f.noErrors = true;
  } else if (t == "-oldexec") {
    f.runCode = false;
  } else if (t == "-noaudio") {
    f.noAudio = true;
  } else if (t == "-inawindow") {
    f.inAWindow = true;
  } else if (t == "-minidump") {
    f.crashDumps = true;
  } else if (t == "-fullminidump") {
    f.crashDumps = true;
    f.fullCrashDumps = true;
  } else if (t == "-outputdebugstring") {
    f.outputDebugString = true;
  } else if (t == "-steam") {
    f.steam = true;
  } else if (t == "-audiodebug") {
    // Adds its bits, so those set by an earlier -debug stay; the open mask is not touched.
    f.debugOverlayMask |= kDebugOverlayShown | kDebugOverlayAudio;
  } else if (t == "-networkdebug") {
    f.networkDebug = true;
  } else if (t == "-headless") {
    f.headless = true;
    f.crashDumps = true;
  } else if (t == "-multivb" || t == "-novb") {
    f.vertexBufferMethodGiven = true;
  } else if (t == "-manualvsync") {
    f.alternateSyncGiven = true;
  } else if (t == "-nodirectinput") {
    f.noDirectInput = true;
  } else if (t == "-wallpaper") {
    f.wallpaper = true;
  } else if (t == "-jsonErrors") {
    f.jsonErrors = true;
  } else if (t == "-normalprocesspriority") {
    f.normalPriority = true;
  } else if (t == "-debugwait") {
    f.debugWait = true;
  } else {
    return false;
  }
  return true;
}

// Applies an option that takes a value; answers the index after its value, or -1 when the token
// is none of them.
int32_t CmdLine_ApplyValued(const std::string& t, int32_t at, const char* text) {
  CommandLineFlags& f = g_CommandLine;
  std::string value;
  std::string* into = nullptr;
  // Tokens that match nothing must be turned away before a value is read, or an unknown word would
  // swallow the token after it. The three options named last leave the target null because their
  // value is interpreted further down.
  if (t == "-minidumpdir") into = &f.miniDumpDir;
  else if (t == "-game") into = &f.gameFile;
  else if (t == "-exit") into = &f.exitGame;
  else if (t == "-dir") into = &f.directory;
  else if (t == "-qndebugpath") into = &f.debugSymbolPath;
  else if (t == "-record" || t == "-playback") into = &f.recordFile;
  else if (t == "-output") into = &f.outputFile;
  else if (t == "-debugoutput") into = &f.debugOutputFile;
  else if (t == "-profiledump") into = &f.profileFile;
  else if (t != "-sleepmargin" && t != "-monitor" && t != "-debugserver") return -1;

  // At the end of the line the value is empty, yet the option still counts as given. In "-game
  // -debug" the file name becomes "-debug" and no debug flag is set.
  at = CmdLine_Value(at, text, &value);
  if (into != nullptr) *into = value;
  if (t == "-game") f.gameFileGiven = true;
  else if (t == "-record") f.recordInput = true;
  else if (t == "-playback") f.playbackInput = true;
  else if (t == "-output") f.outputGiven = true;
  else if (t == "-debugoutput") f.debugOutputGiven = true;
  else if (t == "-profiledump") {
    // The one option with two values: "-profiledump out.txt 30" stores the name, then 30, and
    // continues after both.
    std::string seconds;
    at = CmdLine_Value(at, text, &seconds);
    f.profileSeconds = CmdLine_Decimal(seconds);
  } else if (t == "-sleepmargin") {
    f.sleepMargin = CmdLine_Decimal(value);
    f.sleepMarginGiven = true;
    // Also copied into the timing global, so the margin applies as soon as the option is parsed.
    SleepMargin = f.sleepMargin;
  } else if (t == "-debugserver") {
    f.debugServerGiven = true;
    f.debugServerPort = CmdLine_Decimal(value);
    f.debugServerPortText = value;
  } else if (t == "-monitor") {
    if (value == "span") {
      f.monitorMode = kMonitorSpan;
    } else if (value == "main") {
      f.monitorMode = kMonitorMain;
    } else {
      // Any other text counts as a number: "-monitor 2" selects 2, and a word without digits
      // selects 0.
      f.monitorMode = kMonitorNumbered;
      f.monitorNumber = CmdLine_Decimal(value);
    }
  }
  return at;
}

void CmdLine_ConfigureConsoles() {
  const CommandLineFlags& f = g_CommandLine;
  ConsoleOutputConfig config;
  // Null tells "not given" apart from an empty name. The pointers lead into the strings of
  // g_CommandLine and hold only while those stay unchanged.
  config.outputFile = f.outputGiven ? f.outputFile.c_str() : nullptr;
  config.debugOutputFile = f.debugOutputGiven ? f.debugOutputFile.c_str() : nullptr;
  config.outputDebugString = f.outputDebugString;
  Console_Configure(config);
}

}  // namespace

// Returns the index just past the token, where the next call continues. For two spaces, then "my
// game" in quotes, then more text, the token is my game and the result is 11. Quotes may open in
// mid-token and are dropped; an unclosed one runs to the end of the text.
int32_t NextToken(int32_t start, const char* text, std::string* token) {
  token->clear();
  if (text == nullptr || text[start] == '\0') return start;
  int32_t at = start;
  while (CmdLine_IsSeparator(static_cast<unsigned char>(text[at]))) ++at;
  // Trailing separators yield no token, so nothing is added to the parameter list.
  if (text[at] == '\0') return at;
  bool quoting = false;
  for (; text[at] != '\0'; ++at) {
    const char c = text[at];
    if (c == '"') {
      quoting = !quoting;
      continue;
    }
    if (!quoting && CmdLine_IsSeparator(static_cast<unsigned char>(c))) break;
    token->push_back(c);
  }
  // The parameter built-ins only need the first tokens; later ones are parsed but not listed.
  if (static_cast<int32_t>(g_cmdParameters.size()) < kCommandLineMaxParameters) g_cmdParameters.push_back(*token);
  return at;
}

void ParseCommandLine(const char* commandLine, bool gameKnown) {
  g_ReleaseConsole->Output("\n***************************************\n *     Vorlane v%d.%d.%d.%d    *\n***************************************\n",
                           kVersionMajor, kVersionMinor, kVersionBuild, kVersionRevision);
  // Done before the null test, so a null line still resets the per-run flags, while the parameter
  // list and consoles stay as they were.
  CmdLine_ResetPerRun(g_CommandLine);
  if (commandLine == nullptr) return;
  g_cmdParameters.clear();
  int32_t at = 0;
  std::string token;
  while (commandLine[at] != '\0') {
    at = NextToken(at, commandLine, &token);
    // Empty after trailing separators or a bare pair of quotes. The index has moved on in both
    // cases, so the loop still ends.
    if (token.empty()) continue;
    if (CmdLine_ApplyFlag(token, gameKnown)) continue;
    const int32_t after = CmdLine_ApplyValued(token, at, commandLine);
    // An unrecognised token is passed over, though it stays visible in the parameter list.
    if (after >= 0) at = after;
  }
  CmdLine_ConfigureConsoles();
}

int32_t CommandLine_ParameterCount() { return static_cast<int32_t>(g_cmdParameters.size()); }

const char* CommandLine_Parameter(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(g_cmdParameters.size())) return nullptr;
  // The pointer belongs to the list and goes stale when the next parse clears it.
  return g_cmdParameters[static_cast<size_t>(index)].c_str();
}

std::string CommandLine_Join(int argc, const char* const* argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i] != nullptr ? argv[i] : "";
    // An empty argument is quoted so that it keeps its place. Otherwise an empty value after -game
    // would vanish and the following option would be taken as the file name.
    bool quote = arg[0] == '\0';
    for (const char* p = arg; *p != '\0' && !quote; ++p) quote = CmdLine_IsSeparator(static_cast<unsigned char>(*p));
    if (i > 0) line.push_back(' ');
    if (quote) line.push_back('"');
    line += arg;
    if (quote) line.push_back('"');
  }
  return line;
}

// What a process reads before any of its games has run, and at the start of the first game in it:
// the restart tests compare later games against these. A test environment takes both before the
// binary's first test, whatever order the tests then run in.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Files/Runner/Runner_RunState.h"

// A script's view of the engine: (what was read, the canonical text of what it answered), in
// reading order.
using ScriptReading = std::vector<std::pair<std::string, std::string>>;

struct FirstStart {
  std::vector<RunStateReading> runState;  // before any game
  ScriptReading script;                   // at the start of the first game (the game's data file)
};
const FirstStart& FirstStart_Get();

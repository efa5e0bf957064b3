// The runner's entry: hands the command line, as one UTF-8 text, to the shell's run cycle and
// returns its exit code.
#include "Files/Run/CommandLine.h"
#include "Win32/VorlaneM.h"

int main(int argc, char** argv) {
  const std::string commandLine = CommandLine_Join(argc, argv);
  return WinMain(commandLine.c_str());
}

// ExtnWriter: writes the extension packages chunk ("EXTN"): the package list (empty slots write
// offset 0), each package's texts and its file and option lists, each file's texts and function
// list, each function's record with its argument types.
//
// Owns: the package description below and its layout; nothing else. Option values are written as
// given: the caller stores them as the loader expects them (Base64 text).
// Threads: none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/gamefile/GameFileWriter.h"

namespace gamefile {

// Empty texts write offset 0 ("none").
struct ExtnFunction {
  std::string name;
  std::string external;
  int32_t id = 0;
  std::vector<int32_t> args;    // 1 string, 2 real
  int32_t result = 2;
  int32_t kind = 12;
};

struct ExtnFile {
  std::string name;
  int32_t kind = 1;
  std::string init;
  std::string final;
  std::vector<ExtnFunction> functions;
};

struct ExtnOption {
  std::string name;
  std::string value;
  int32_t kind = 2;
};

struct ExtnPackage {
  std::string name;
  std::string tag = "pkg";
  std::string version = "1.0.0";
  std::vector<ExtnFile> files;
  std::vector<ExtnOption> options;
};

Chunk& WriteEXTN(GameFileWriter& writer, const std::vector<std::optional<ExtnPackage>>& packages);

}  // namespace gamefile

// The sweep game's extension package and native library: a package "sweep_ext" with an option of
// each kind in its game file (no file of its own, so starting the game loads nothing native), and
// the test library copied into each family's folder, the only place the external built-ins load
// a library from.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "tools/gamefile/ExtnWriter.h"
#include "tools/gamefile/GameFileWriter.h"

namespace registry_sweep_last {

inline constexpr const char* kPackage = "sweep_ext";
inline constexpr const char* kLibrary = "testext.so";

inline void AddExtensionChunk(gamefile::GameFileWriter& w) {
  gamefile::ExtnPackage package;
  package.name = kPackage;
  package.version = "1.2.3";
  // Values as the game file holds them, in Base64: "True", "2.5" and "sweep value".
  package.options = {{"sweep_flag", "VHJ1ZQ==", 0}, {"sweep_ratio", "Mi41", 1}, {"sweep_label", "c3dlZXAgdmFsdWU=", 2}};
  gamefile::WriteEXTN(w, {std::optional<gamefile::ExtnPackage>(package)});
}

// The build puts the test library's path in VORLANE_SWEEP_EXT_LIBRARY; without it the external
// rows find no library and fail, which names the cause.
inline void CopyLibrary(const std::filesystem::path& folder) {
#ifdef VORLANE_SWEEP_EXT_LIBRARY
  std::error_code ec;
  std::filesystem::copy_file(VORLANE_SWEEP_EXT_LIBRARY, folder / kLibrary,
                             std::filesystem::copy_options::overwrite_existing, ec);
#else
  (void)folder;
#endif
}

}  // namespace registry_sweep_last

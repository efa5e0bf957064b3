// Shared fixture of the extension tests: the miscellaneous family registered (its extension and
// external built-ins are called by name), a game folder holding the test libraries that the build
// puts there, an "EXTN" chunk writer, and the package store and bound libraries emptied around
// every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Files/Extension/Extension_Class.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Extension/Extension_Table.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/GameFolders.h"
#include "Files/Run/LoadGame.h"
#include "Files/Support/Support_Base64.h"
#include "Files/Support/Support_FunctionFind.h"
#include "misc/MiscTestKit.h"
#include "tools/gamefile/ExtnWriter.h"
#include "tools/gamefile/GameFileWriter.h"
#include "tools/gamefile/Gen8Writer.h"

namespace extension_test {

// The folder the build fills with test libraries: testext.so, and copies of it named
// libfoo_x64.dll, twin.so, life.so and pre.so (each copy is a library of its own to the loader).
inline std::string GameDir() { return VORLANE_EXT_GAME_DIR "/"; }

using FunctionDesc = gamefile::ExtnFunction;
using FileDesc = gamefile::ExtnFile;
using OptionDesc = gamefile::ExtnOption;   // the value in plain text; BuildGame stores it as Base64
using PackageDesc = gamefile::ExtnPackage;

inline std::string Base64(const std::string& text) {
  std::vector<char> out(4 * (text.size() / 3 + 1) + 1);
  Base64Encode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out.data(), out.size());
  return out.data();
}

// A game file with a header and an "EXTN" chunk of these packages; an empty name leaves the slot
// empty.
inline std::vector<uint8_t> BuildGame(const std::vector<PackageDesc>& packages) {
  gamefile::GameFileWriter w;
  gamefile::Gen8Header header;
  gamefile::WriteGEN8(w, header);
  std::vector<std::optional<PackageDesc>> slots;
  for (const PackageDesc& p : packages) {
    if (p.name.empty()) {
      slots.emplace_back();
      continue;
    }
    PackageDesc stored = p;
    for (OptionDesc& o : stored.options) o.value = Base64(o.value);
    slots.emplace_back(std::move(stored));
  }
  gamefile::WriteEXTN(w, slots);
  return w.Build();
}

// The arguments of one call, as many as a test needs (external calls take up to seventeen).
class ArgCall {
 public:
  ArgCall() {
    RValue_InitUndefined(&result);
    result.flags = 0;
  }
  ~ArgCall() {
    for (int i = 0; i < count_; ++i) RValue_Free(&args_[i]);
    RValue_Free(&result);
  }
  ArgCall(const ArgCall&) = delete;
  ArgCall& operator=(const ArgCall&) = delete;

  ArgCall& Real(double d) {
    RValue v;
    RValue_InitReal(&v, d);
    v.flags = 0;
    return Push(v);
  }
  ArgCall& Text(const char* s) {
    RValue v;
    RValue_InitStringCopy(&v, s);
    v.flags = 0;
    return Push(v);
  }
  RValue* Args() { return args_; }
  int Count() const { return count_; }

  RValue result;

 private:
  static constexpr int kSlots = 24;
  ArgCall& Push(const RValue& v) {
    EXPECT_LT(count_, kSlots);
    if (count_ < kSlots) RValue_CopyBits(&args_[count_++], &v);
    return *this;
  }
  RValue args_[kSlots];
  int count_ = 0;
};

class ExtensionTest : public misc_test::MiscTest {
 protected:
  void SetUp() override {
    MiscTest::SetUp();
    GameFolders_SetGamePath((GameDir() + "data.win").c_str());
    ResetExtensions();
  }
  void TearDown() override {
    ResetExtensions();
    RunnerUnloadGame();
    GameFolders_Reset();
    MiscTest::TearDown();
  }

  static void ResetExtensions() {
    Extension_ResetLibraries();
    Extension_ResetStore();
    g_CommandLine.noExtensionCalls = false;
    g_CommandLine.wallpaper = false;
  }

  // Both the chunk and the library pass, as the first pass over a game file runs them.
  void Load(const std::vector<PackageDesc>& packages) {
    image_ = BuildGame(packages);
    Code_Load(image_.data(), static_cast<uint32_t>(image_.size()));
  }

  // Runs the built-in registered under the name, as compiled code calls it.
  using MiscTest::Call;
  static RValue& Call(ArgCall& c, const char* name) {
    const int32_t index = Function_FindBuiltIn(name);
    EXPECT_GE(index, 0) << name;
    std::vector<RValue*> pointers;
    for (int i = 0; i < c.Count(); ++i) pointers.push_back(&c.Args()[i]);
    RValue_Free(&c.result);
    RValue_InitUndefined(&c.result);
    c.result.flags = 0;
    return Function_CallByIndex(nullptr, other_, c.result, c.Count(), index, pointers.data());
  }

  // Calls an extension function by name as compiled code does, through its id.
  RValue& CallExtension(ArgCall& c, const char* name, bool* called = nullptr) {
    RValue_Free(&c.result);
    RValue_InitUndefined(&c.result);
    const int32_t id = Extension_FindFunction(name);
    const bool made = Extension_Call(nullptr, nullptr, id, c.Count(), c.Args(), &c.result);
    if (called != nullptr) *called = made;
    return c.result;
  }

  // external_define(library, entry, call type, result type, count, types...) by name.
  static double Define(const char* entry, int32_t result, std::vector<int32_t> types, const char* library = "testext.so") {
    ArgCall c;
    c.Text(library).Text(entry).Real(0).Real(result).Real(static_cast<double>(types.size()));
    for (int32_t t : types) c.Real(t);
    return Real(Call(c, "external_define"));
  }

  static std::string Text(const RValue& v) { return RValue_Kind(&v) == VALUE_STRING ? RValue_StringOrEmpty(&v) : "<not a string>"; }

  std::vector<uint8_t> image_;
};

// A file written for one test and removed after it.
class ScratchFile {
 public:
  ScratchFile(const std::string& path, const std::vector<uint8_t>& bytes) : path_(path) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~ScratchFile() { std::remove(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace extension_test

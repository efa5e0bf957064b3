// Shared fixture of the file tests: a private folder tree per test, with the user's data home,
// cache home and temporary base pointed into it and the current folder set to its game folder, so
// no test touches the real home. Folder state of the file services and the built-in registry are
// reset around every test.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Option/Option.h"
#include "Files/Run/GameFolders.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/LoadGame.h"
#include "Platform/MemoryManager.h"

namespace files_test {

namespace fs = std::filesystem;

// While alive, the process may not grow any file past a few bytes, so a write fails part way as on
// a full disk. Keep it around the one call that should fail: test output written meanwhile to a
// redirected file could fail too.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previousSignal_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    active_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    signal(SIGXFSZ, previousSignal_);
  }
  bool active() const { return active_; }

 private:
  rlimit previous_{};
  void (*previousSignal_)(int) = nullptr;
  bool active_ = false;
};

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorlane_files_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The sandbox compares where paths really lead: the tree must be named by its link-free form.
    root_ = fs::canonical(pattern).string();
    game_ = root_ + "/game/";
    data_ = root_ + "/data/";
    fs::create_directories(game_);
    fs::create_directories(data_);
    fs::create_directories(root_ + "/cache");
    fs::create_directories(root_ + "/tmp");
    oldCwd_ = fs::current_path().string();
    fs::current_path(game_);
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ + "/cache").c_str(), 1);
    setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
    ResetAll();
    SetGameName("Quest");
    GameFolders_SetGamePath((game_ + "data.win").c_str());
    LoadSave_SetWorkingDirectory((game_ + "data.win").c_str());
  }

  void TearDown() override {
    ResetAll();
    fs::current_path(oldCwd_);
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }

  // The registry starts empty: a test that registers one family and leaves it would make the next
  // game load register every family over it and report each of that family's names twice, so the
  // outcome of a later test would depend on the shuffled order.
  static void ResetAll() {
    RunnerUnloadGame();
    Function_FreeTable();
    TempFolder_Remove();
    GameFolders_Reset();
    LoadSave_Reset();
    Option_Reset();
    Option_RestoreArraySharing();
    g_GameHeader.projectName.clear();
    Error_ClearLast();
  }

  static void SetGameName(const std::string& name) {
    g_GameHeader.projectName = name;
    GameFolders_Reset();
  }

  static void WriteFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static std::string SavePath(const char* name, int32_t* result = nullptr) {
    char out[4096];
    const int32_t r = LoadSave_SavePath(out, sizeof out, name);
    if (result != nullptr) *result = r;
    return out;
  }

  static std::string BundlePath(const char* name, int32_t* result = nullptr) {
    char out[4096];
    const int32_t r = LoadSave_BundlePath(out, sizeof out, name);
    if (result != nullptr) *result = r;
    return out;
  }

  std::string save() const { return data_ + "Quest/"; }

  // A name under the save area, of folders at most 200 bytes each and then leaf, whose save path
  // is exactly pathBytes long: past the length where a fixed buffer would cut it.
  std::string LongSaveName(size_t pathBytes, const std::string& leaf) const {
    size_t folders = pathBytes - save().size() - leaf.size() - 1;
    std::string name;
    for (; folders > 201; folders -= 201) name += std::string(200, 'd') + "/";
    return name + std::string(folders, 'e') + "/" + leaf;
  }

  // The names in a folder, sorted; empty when it does not exist.
  static std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string root_;
  std::string game_;
  std::string data_;
  std::string oldCwd_;
};

}  // namespace files_test

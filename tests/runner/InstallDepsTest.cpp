// The set-up script that installs the system packages, run on a stand-in system: package queries,
// apt-get and sudo are small scripts of the test's own, and the search path holds only them and
// the few real tools the script needs, so that what it would install can be read back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/runner/ChildProcess.h"

namespace {

namespace fs = std::filesystem;

class InstallDepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorlane_deps_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    bin_ = dir_ / "bin";
    fs::create_directory(bin_);
    // Every package counts as installed except those named in not-installed.txt.
    Script("dpkg-query", "grep -qx \"$3\" \"" + (dir_ / "not-installed.txt").string() +
                             "\" 2>/dev/null || printf 'install ok installed'");
    Script("apt-get", "echo \"$*\" >> \"" + (dir_ / "apt.log").string() + "\"");
    Script("sudo", "exec \"$@\"");
    for (const char* tool : {"grep", "id"}) {
      for (const char* folder : {"/usr/bin/", "/bin/"}) {
        if (fs::exists(std::string(folder) + tool)) {
          fs::create_symlink(std::string(folder) + tool, bin_ / tool);
          break;
        }
      }
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Script(const char* name, const std::string& body) {
    const fs::path path = bin_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
  }

  // Runs the script; answers its exit code, with what it gave apt-get in *apt.
  int Install(std::string* apt) {
    const fs::path out = dir_ / "out.txt";
    const int code = childprocess::SpawnAndWait(
        "/bin/bash", dir_, {std::string(VORLANE_SOURCE_DIR) + "/tools/install-deps.sh"},
        {"PATH=" + bin_.string(), "HOME=" + dir_.string()}, out, fs::path());
    *apt = childprocess::ReadText(dir_ / "apt.log");
    return code;
  }

  fs::path dir_;
  fs::path bin_;
};

// The first configure fetches the layout library with npm: a machine without one gets Debian's
// package, and an npm already on the search path is left as it is.
TEST_F(InstallDepsTest, NpmIsInstalledOnlyWhenNoneIsOnThePath) {
  std::ofstream(dir_ / "not-installed.txt") << "npm\n";
  std::string apt;
  ASSERT_EQ(Install(&apt), 0) << childprocess::ReadText(dir_ / "out.txt");
  EXPECT_NE(apt.find("install -y -qq --no-install-recommends npm\n"), std::string::npos) << apt;

  fs::remove(dir_ / "apt.log");
  Script("npm", "exit 0");
  ASSERT_EQ(Install(&apt), 0) << childprocess::ReadText(dir_ / "out.txt");
  EXPECT_EQ(apt, "") << "an npm on the path needs nothing installed";
}

}  // namespace

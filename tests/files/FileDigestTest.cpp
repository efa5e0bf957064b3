// md5_file and sha1_file: a copy in the save area wins over the bundle's, a name in neither gives
// no text.
#include "FilesTestKit.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Quenta_Functions.h"

namespace files_test {
namespace {

// Runs the digest built-ins by name on files in the game and save folders. Digest wraps one call:
// it makes the argument, copies the result out and frees both values, and it marks a result that
// is not text so that it cannot pass for an empty one.
class FileDigest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    Platform_RegisterFunctions();
  }
  static std::string Digest(const char* builtin, const char* name) {
    RValue argument;
    RValue_InitStringCopy(&argument, name);
    RValue* args[] = {&argument};
    RValue result;
    RValue_InitUndefined(&result);
    Function_CallByIndex(nullptr, nullptr, result, 1, Function_FindBuiltIn(builtin), args);
    std::string text = RValue_Kind(&result) == VALUE_STRING ? RValue_StringOrEmpty(&result) : "<not text>";
    RValue_Free(&result);
    RValue_Free(&argument);
    return text;
  }
};

TEST_F(FileDigest, SaveCopyWinsOverTheBundleAndAMissingFileGivesNoText) {
  WriteFile(game_ + "level.txt", "abc");
  EXPECT_EQ(Digest("md5_file", "level.txt"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Digest("sha1_file", "level.txt"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // The save copy is empty on purpose: the MD5 of no bytes is a digest of its own, distinct both
  // from that of "abc" and from no text.
  WriteFile(save() + "level.txt", "");
  EXPECT_EQ(Digest("md5_file", "level.txt"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Digest("md5_file", "absent.txt"), "");
  EXPECT_EQ(Digest("sha1_file", "../outside.txt"), "");
}

}  // namespace
}  // namespace files_test

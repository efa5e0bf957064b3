// Native libraries: where names are looked for, alternative file names, reuse, the diagnosis of a
// file that does not load, and unloading.
#include "extension/ExtensionTestKit.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace extension_test {
namespace {

using LibraryLoading = ExtensionTest;

// A PE-shaped file: DOS signature, the PE offset at byte 60, "PE\0\0" and the machine there.
std::vector<uint8_t> PeFile(uint32_t size, uint32_t peOffset, uint32_t peSignature, uint16_t machine) {
  std::vector<uint8_t> bytes(size, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  GameFile_PutU32(bytes.data() + 60, peOffset);
  if (static_cast<uint64_t>(peOffset) + 6 <= size) {
    GameFile_PutU32(bytes.data() + peOffset, peSignature);
    bytes[peOffset + 4] = static_cast<uint8_t>(machine);
    bytes[peOffset + 5] = static_cast<uint8_t>(machine >> 8);
  }
  return bytes;
}

std::vector<uint8_t> Prefixed(std::vector<uint8_t> head, size_t size) {
  head.resize(size, 0);
  return head;
}

TEST_F(LibraryLoading, ValidationDiagnosesCraftedFiles) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "The file is empty."},
      {"64 bytes", std::vector<uint8_t>(64, 0), "The file is too small to be a valid DLL."},
      {"ELF", Prefixed({0x7F, 'E', 'L', 'F'}, 200),
       "The file is not a valid DLL (expected a 0x5a4d signature, got 0x457f). Looks like a Mac/Linux binary (ELF)."},
      {"Mach-O", Prefixed({0xCF, 0xFA, 0xED, 0xFE}, 200),
       "The file is not a valid DLL (expected a 0x5a4d signature, got 0xfacf). Looks like a Mac binary (DyLib)."},
      {"text", Prefixed({'h', 'i'}, 200), "The file is not a valid DLL (expected a 0x5a4d signature, got 0x6968)."},
      {"PE offset past the end", PeFile(100, 200, 0x4550, 0x8664),
       "The file is not a valid DLL (file size of 100B is too small to fit a PE header at reported offset 200)."},
      {"PE offset that would wrap", PeFile(100, 0xFFFFFFF0u, 0x4550, 0x8664),
       "The file is not a valid DLL (file size of 100B is too small to fit a PE header at reported offset 4294967280)."},
      {"no PE signature", PeFile(200, 80, 0x1234, 0x8664),
       "The file is not a valid DLL (expected PE header at offset 80 to start with 0x00004550, got 0x00001234)."},
      {"x86", PeFile(200, 80, 0x4550, 0x014C),
       "Machine type mismatch - DLL is type 332 (x86/I386), game is type 34404 (x64/AMD64)."},
      {"ARM", PeFile(200, 80, 0x4550, 0x01C0),
       "Possible machine type mismatch - DLL is type 448 (ARM), game is type 34404 (x64/AMD64)."},
      {"unknown machine", PeFile(200, 80, 0x4550, 0x1234),
       "Possible machine type mismatch - DLL is type 4660 (Unknown), game is type 34404 (x64/AMD64)."},
      {"x64", PeFile(200, 80, 0x4550, 0x8664), ""},
  };
  const std::string path = ::testing::TempDir() + "vorlane_ext_validate.dll";
  for (const Case& c : cases) {
    ScratchFile file(path, c.bytes);
    FILE* handle = nullptr;
    EXPECT_EQ(ExternalLibrary_Validate(path.c_str(), &handle), c.text) << c.what;
    EXPECT_NE(handle, nullptr) << c.what;
    if (handle != nullptr) fclose(handle);
  }
  EXPECT_EQ(ExternalLibrary_Validate((path + ".missing").c_str(), nullptr), "File doesn't exist.");
  EXPECT_EQ(ExternalLibrary_Validate(::testing::TempDir().c_str(), nullptr), "Path points to a directory, not a file.");
}

TEST_F(LibraryLoading, AnAlternativeFileNameLoadsAndKeepsThePathAskedFor) {
  char path[kExternalPathBytes];
  void* module = ExternalLibrary_Load("foo.dll", path, sizeof path);
  ASSERT_NE(module, nullptr) << release_.text;
  EXPECT_EQ(std::string(path), GameDir() + "foo.dll");
  EXPECT_EQ(g_ExtensionLibraries.opens, 1);
  EXPECT_EQ(release_.text, "");
}

TEST_F(LibraryLoading, ANameWithoutADotTriesNoAlternative) {
  char path[kExternalPathBytes];
  EXPECT_EQ(ExternalLibrary_Load("foo", path, sizeof path), nullptr);
  EXPECT_EQ(g_ExtensionLibraries.opens, 0);
}

TEST_F(LibraryLoading, AMissingLibraryIsDiagnosedOnceAndItsLineSaysSo) {
  char path[kExternalPathBytes];
  EXPECT_EQ(ExternalLibrary_Load("absent", path, sizeof path), nullptr);
  EXPECT_EQ(ExternalLibrary_Load("absent", path, sizeof path), nullptr);
  EXPECT_EQ(g_ExtensionLibraries.validations, 1);
  const std::string line = "LoadLibraryW(\"" + GameDir() + "absent\") failed with error code 2 (\"";
  ASSERT_EQ(release_.text.find(line), 0u) << release_.text;
  const std::string end = ". File doesn't exist.\n";
  EXPECT_EQ(release_.text.compare(release_.text.size() - end.size(), end.size(), end), 0) << release_.text;
  EXPECT_EQ(release_.text.find(line, 1), release_.text.size() / 2);
}

TEST_F(LibraryLoading, OnlyPlainNamesInsideTheGameFolderLoad) {
  const std::string saveOnly = "saveonly_ext.so";
  const std::string savePath = GetSavePrePend() + saveOnly;
  std::filesystem::create_directories(GetSavePrePend());
  std::filesystem::copy_file(GameDir() + "testext.so", savePath, std::filesystem::copy_options::overwrite_existing);
  const char* refused[] = {"../testext.so", "/usr/lib/x86_64-linux-gnu/libc.so.6", "sub\\testext.so", "", "libc.so.6",
                           saveOnly.c_str()};
  for (const char* name : refused) {
    char path[kExternalPathBytes];
    EXPECT_EQ(ExternalLibrary_Load(name, path, sizeof path), nullptr) << name;
  }
  std::filesystem::remove(savePath);
  EXPECT_EQ(g_ExtensionLibraries.opens, 0);
  char path[kExternalPathBytes];
  EXPECT_FALSE(ExternalLibrary_ResolvePath("a/../testext.so", path, sizeof path));
  EXPECT_STREQ(path, "");
  EXPECT_TRUE(ExternalLibrary_ResolvePath("testext.so", path, sizeof path));
  EXPECT_EQ(std::string(path), GameDir() + "testext.so");
  // A path that does not fit is refused, not cut: cut, it would name another file.
  char small[8];
  EXPECT_FALSE(ExternalLibrary_ResolvePath("testext.so", small, sizeof small));
  EXPECT_STREQ(small, "");
}

TEST_F(LibraryLoading, InLiveWallpaperModeNothingLoads) {
  g_CommandLine.wallpaper = true;
  char path[kExternalPathBytes];
  EXPECT_EQ(ExternalLibrary_Load("testext.so", path, sizeof path), nullptr);
  EXPECT_EQ(release_.text, "Unable to load DLL testext.so in Live Wallpaper\n");
}

TEST_F(LibraryLoading, TwoFilesNamingOneLibraryLoadItOnce) {
  PackageDesc p;
  p.name = "twice";
  p.files = {{"testext.so", 12, "", "", {{"answer", "answer", 0, {}}}},
             {"testext.so", 12, "", "", {{"add2", "add2", 1, {2, 2}}}}};
  Load({p});
  EXPECT_EQ(g_ExtensionLibraries.opens, 1);
  ASSERT_EQ(ExternalFunction_Count(), 2);   // the two functions; the initialise entry is not bound
  EXPECT_EQ(ExternalFunction_Get(0)->module, ExternalFunction_Get(1)->module);
}

TEST_F(LibraryLoading, FreeingUnloadsOnceAndClearsEveryRecord) {
  const int32_t reals[2] = {0, 0};
  const int32_t a = ExternalFunction_Define("twin.so", "answer", 0, 0, reals, false);
  const int32_t b = ExternalFunction_Define("twin.so", "add2", 0, 2, reals, false);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ArgCall name;
  name.Text("twin.so");
  Call(name, "external_free");
  EXPECT_EQ(ExternalFunction_Get(a)->module, nullptr);
  EXPECT_EQ(ExternalFunction_Get(b)->module, nullptr);
  ArgCall call;
  call.Real(a);
  EXPECT_EQ(Real(Call(call, "external_call")), 0);
  // Defined again, the record binds in the library loaded anew and calls again.
  EXPECT_EQ(ExternalFunction_Define("twin.so", "answer", 0, 0, reals, false), a);
  ArgCall again;
  again.Real(a);
  EXPECT_EQ(Real(Call(again, "external_call")), 42);
}

#if defined(__SANITIZE_ADDRESS__)
// A library's thread-local block is allocated by the C library when a thread first touches it. The
// toolchain's leak checker, told of such blocks, guesses the bounds of one that starts 16 bytes into
// a page from the words before it, which belong to the allocator, and reads far outside; the check
// then dies instead of reporting. The tests' leak-check settings leave such blocks untracked.
TEST(LibraryThreadState, LeakCheckRunsWhileAThreadHoldsBlocksAtAnyAddress) {
  EXPECT_EXIT(
      {
        void* library = dlopen((GameDir() + "testext.so").c_str(), RTLD_NOW);
        if (library == nullptr) std::_Exit(2);
        auto* state = reinterpret_cast<char* (*)()>(dlsym(library, "thread_state"));
        if (state == nullptr) std::_Exit(3);
        // Threads touch the block one after another until one gets it at that place; that one
        // stays, so that the check meets it.
        static std::atomic<uintptr_t> block{0};
        static std::atomic<int> verdict{0};  // 1: end now, 2: stay until the check is done
        static std::atomic<bool> checked{false};
        std::thread holder;
        for (int i = 0; i < 4096 && !holder.joinable(); ++i) {
          block = 0;
          verdict = 0;
          std::thread t([state] {
            block = reinterpret_cast<uintptr_t>(state());
            while (verdict == 0) std::this_thread::yield();
            while (verdict == 2 && !checked) std::this_thread::yield();
          });
          while (block == 0) std::this_thread::yield();
          const bool stays = block % 4096 == 16;
          verdict = stays ? 2 : 1;
          if (stays) holder = std::move(t);
          else t.join();
        }
        if (!holder.joinable()) std::_Exit(4);
        __lsan_do_recoverable_leak_check();
        checked = true;
        holder.join();
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace extension_test

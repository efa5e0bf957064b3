// The sanitizer build's leak check: the OpenGL stack's one-time state stays reachable however SDL
// loads and unloads it, and what the check excuses is that stack's own and nothing of ours: not a
// module of ours however it is named, not a block of the engine's pools. This group is a program of
// its own, so that the first load of the stack in the process is the test's.
#include <SDL.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gnu/libc-version.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Platform/MemoryManager.h"
#include "host/leakcheck/HostLeakCheck.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

namespace fs = std::filesystem;

// A folder of the test's own below the temporary folder, removed with the object.
struct TempFolder {
  fs::path path;
  TempFolder() {
    char pattern[] = "/tmp/vorlane_leakcheck_XXXXXX";
    if (mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

// The folder that the C library was loaded from: where the system keeps its libraries.
fs::path SystemLibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &info) == 0 || info.dli_fname == nullptr) return {};
  return fs::path(info.dli_fname).parent_path();
}

// The graphics stack is told by its names in the system's library folder; a module of ours is
// never part of it, whatever it is named: else it would outlive its unload in every build once a
// graphics device exists, and in the sanitizer build from its first load on.
TEST(LeakCheckModules, OnlyTheSystemsGraphicsLibrariesCountAsTheGraphicsStack) {
  const fs::path system = SystemLibraryFolder();
  ASSERT_FALSE(system.empty());
  TempFolder ours;
  ASSERT_FALSE(ours.path.empty());
  struct Case {
    fs::path path;
    bool graphics;
  };
  const Case cases[] = {
      {system / "libGL.so.1", true},
      {system / "libEGL_mesa.so.0", true},
      {system / "libc.so.6", false},
      {ours.path / "libGLvorlane.so", false},
      {ours.path / "vorlane_dri.so", false},
      {ours.path / "libgallium-vorlane.so", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HostLeakCheck_IsGraphicsModule(c.path.c_str()), c.graphics) << c.path;
}

#if defined(__SANITIZE_ADDRESS__)

std::set<std::string> LoadedModules() {
  std::set<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name != nullptr && *info->dlpi_name != '\0') static_cast<std::set<std::string>*>(out)->insert(info->dlpi_name);
        return 0;
      },
      &names);
  return names;
}

// Runs the leak check now, with its report kept off the test's output; true when it found leaks.
bool LeakCheckFindsLeaks() {
  fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDERR_FILENO);
  const bool found = __lsan_do_recoverable_leak_check() != 0;
  dup2(saved, STDERR_FILENO);
  close(null);
  close(saved);
  return found;
}

// The block's address is kept only in a scrambled form, and it is made on a thread that has ended
// by the time the check runs, so no stack or register still names it: to the check it is leaked.
uintptr_t g_hiddenBlock = 0;
constexpr uintptr_t kHideMask = 0x5a5a5a5a5a5a5a5aull;

void LeakFromThread(const std::function<void*()>& allocate) {
  std::thread([&] { g_hiddenBlock = reinterpret_cast<uintptr_t>(allocate()) ^ kHideMask; }).join();
}

void* TakeHiddenBlock() {
  void* block = reinterpret_cast<void*>(g_hiddenBlock ^ kHideMask);
  g_hiddenBlock = 0;
  return block;
}

// SDL brings the OpenGL stack in with the first OpenGL window and lets it go with the last, and
// the driver's loader opens and closes modules of its own while it starts. Their one-time state is
// named only from their globals; unmapped, it reads as leaks of no module, which nothing may excuse.
TEST(LeakCheckGraphicsStack, LoadedAndUnloadedBeforeAnyDeviceLeavesNothingToReport) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_Window* window = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_GLContext context = SDL_GL_CreateContext(window);
  ASSERT_NE(context, nullptr) << SDL_GetError();
  const std::set<std::string> withContext = LoadedModules();
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_GL_UnloadLibrary();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);

  const std::set<std::string> after = LoadedModules();
  for (const std::string& name : withContext) EXPECT_TRUE(after.count(name)) << name << " was unmapped";
  EXPECT_FALSE(LeakCheckFindsLeaks());
}

// What the check excuses is named by module; a leak of ours must still be reported, also one whose
// block the C++ runtime allocated for us and whose quick stack ends inside that runtime, and a small
// block of the engine's allocator once the game has turned its pools on (a pool chunk is one block
// that stays reachable, so an element lost inside it would never be).
TEST(LeakCheckGraphicsStack, OurOwnLeaksAreStillReported) {
  struct Case {
    const char* name;
    std::function<void*()> allocate;
    void (*release)(void*);
  };
  constexpr size_t kSmallBlockBytes = 24;
  const Case cases[] = {
      {"a block of ours", [] { return malloc(128); }, free},
      {"a name the C++ runtime demangled for us",
       [] {
         int status = 0;
         return static_cast<void*>(abi::__cxa_demangle("_ZN7vorlane9LeakCheck5ProbeEv", nullptr, nullptr, &status));
       },
       free},
      {"a small block of the engine's allocator, pools on",
       [] { return MemoryManager_Alloc(kSmallBlockBytes, __FILE__, __LINE__, false); },
       [](void* block) { MemoryManager_Free(block); }},
  };
  MemoryManager_EnablePools();  // as the game does at start-up
  ASSERT_FALSE(LeakCheckFindsLeaks()) << "a leak before the cases";
  for (const Case& c : cases) {
    LeakFromThread(c.allocate);
    EXPECT_TRUE(LeakCheckFindsLeaks()) << c.name;
    c.release(TakeHiddenBlock());
  }
  EXPECT_FALSE(LeakCheckFindsLeaks());
}

// A module of ours named like a part of the graphics stack is unloaded as any other: what its
// globals held is then leaked, and reported.
TEST(LeakCheckModules, OurModuleNamedLikeTheGraphicsStackIsUnloadedAndItsLeakReported) {
  TempFolder folder;
  ASSERT_FALSE(folder.path.empty());
  ASSERT_FALSE(LeakCheckFindsLeaks()) << "a leak before the cases";
  for (const char* name : {"libGLvorlane.so", "vorlane_dri.so"}) {
    SCOPED_TRACE(name);
    const fs::path path = folder.path / name;
    fs::copy_file(VORLANE_LEAKCHECK_MODULE, path);
    bool closed = false;
    LeakFromThread([&]() -> void* {
      void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (module == nullptr) return nullptr;
      auto keep = reinterpret_cast<void* (*)()>(dlsym(module, "LeakCheckModule_Keep"));
      void* block = keep != nullptr ? keep() : nullptr;
      closed = dlclose(module) == 0;
      return block;
    });
    ASSERT_NE(g_hiddenBlock ^ kHideMask, 0u) << "the module did not load: " << dlerror();
    EXPECT_TRUE(closed);
    EXPECT_EQ(LoadedModules().count(path.string()), 0u) << "still mapped after its only close";
    EXPECT_TRUE(LeakCheckFindsLeaks()) << "the block that its global held";
    free(TakeHiddenBlock());
  }
}

// The leak check's dlclose stands in front of the C library's for every module: a handle whose
// module is gone gets the C library's answer, an error, never a fault of its own.
TEST(LeakCheckModules, StaleHandleGetsTheCLibrarysError) {
  TempFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const fs::path path = folder.path / "leakcheck_stale.so";
  fs::copy_file(VORLANE_LEAKCHECK_MODULE, path);
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  ASSERT_EQ(dlclose(module), 0) << dlerror();
  ASSERT_EQ(LoadedModules().count(path.string()), 0u) << "unloaded by its only close";
  dlerror();
  EXPECT_NE(dlclose(module), 0);
  EXPECT_NE(dlerror(), nullptr);
}

#else

TEST(LeakCheckGraphicsStack, OnlyTheSanitizerBuildChecksLeaks) { GTEST_SKIP() << "no leak checker in this build"; }

#endif

}  // namespace

// The sanitizer build's leak check: the OpenGL stack's one-time state stays reachable however SDL
// loads and unloads it, and what the check excuses is that stack's own and nothing of ours. This
// group is a program of its own, so that the first load of the stack in the process is the test's.
#include <SDL.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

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

void FreeHiddenBlock() {
  free(reinterpret_cast<void*>(g_hiddenBlock ^ kHideMask));
  g_hiddenBlock = 0;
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
// block the C++ runtime allocated for us and whose quick stack ends inside that runtime.
TEST(LeakCheckGraphicsStack, OurOwnLeaksAreStillReported) {
  struct Case {
    const char* name;
    std::function<void*()> allocate;
  };
  const Case cases[] = {
      {"a block of ours", [] { return malloc(128); }},
      {"a name the C++ runtime demangled for us",
       [] {
         int status = 0;
         return static_cast<void*>(abi::__cxa_demangle("_ZN7vorlane9LeakCheck5ProbeEv", nullptr, nullptr, &status));
       }},
  };
  ASSERT_FALSE(LeakCheckFindsLeaks()) << "a leak before the cases";
  for (const Case& c : cases) {
    LeakFromThread(c.allocate);
    EXPECT_TRUE(LeakCheckFindsLeaks()) << c.name;
    FreeHiddenBlock();
  }
  EXPECT_FALSE(LeakCheckFindsLeaks());
}

#else

TEST(LeakCheckGraphicsStack, OnlyTheSanitizerBuildChecksLeaks) { GTEST_SKIP() << "no leak checker in this build"; }

#endif

}  // namespace

// RunnerBlock: the 136-byte block of memory that a runner shares with the game it starts (game
// change): the parent writes its window state there and waits on the present counter, which the
// child raises at its first present. Every process has one: inherited through the environment
// variable VORLANE_RUNNER_BLOCK_HANDLE (a descriptor number in upper-case hexadecimal), else made
// fresh; when no shared block can be made, a built-in default block that cannot be handed over.
// The descriptor is closed on exec: only the child of a game change is given it.
//
// Owns: the block (mapped for the whole process, never unmapped) and its descriptor.
// Threads: main thread; across processes only the hand-over touches one field from both sides
// (the child raises the present counter once, the parent only reads it).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* kRunnerBlockEnv = "VORLANE_RUNNER_BLOCK_HANDLE";

#pragma pack(push, 1)
struct SharedRunnerBlock {
  int32_t clientWidth;        // 0
  int32_t clientHeight;       // 4
  int32_t windowWidth;        // 8
  int32_t windowHeight;       // 12
  int32_t windowX;            // 16
  int32_t windowY;            // 20
  int32_t savedWidth;         // 24
  int32_t savedHeight;        // 28
  uint32_t style;             // 32
  uint32_t windowedStyle;     // 36
  uint32_t borderlessStyle;   // 40
  uint32_t framedStyle;       // 44
  int32_t minWidth;           // 48
  int32_t maxWidth;           // 52
  int32_t minHeight;          // 56
  int32_t maxHeight;          // 60
  uint8_t hasFocus;           // 64
  uint8_t fullscreenWanted;   // 65
  uint8_t displayFullscreen;  // 66
  uint8_t fullscreenBorderless;  // 67
  uint8_t reserved68[4];      // 68
  uint64_t windowHandle;      // 72
  uint32_t childThreadId;     // 80
  uint8_t reserved84[4];      // 84
  int32_t presentCounter;     // 88
  uint8_t placement[44];      // 92: the parent window's placement record
};
#pragma pack(pop)
static_assert(sizeof(SharedRunnerBlock) == 136, "the block is shared with other builds of the runner");
static_assert(offsetof(SharedRunnerBlock, presentCounter) == 88, "present counter offset");

// The parent window's placement as the block carries it: how it was shown and its rectangle on the
// screen (the client area's, as positions are kept everywhere else).
struct RunnerBlockPlacement {
  uint32_t length;       // 44
  uint32_t flags;
  uint32_t showCommand;  // kPlacementShow*
  int32_t minX, minY;
  int32_t maxX, maxY;
  int32_t left, top, right, bottom;
};
static_assert(sizeof(RunnerBlockPlacement) == 44, "the placement fills its 44 bytes of the block");
constexpr uint32_t kPlacementShowNormal = 1;
constexpr uint32_t kPlacementShowMinimised = 2;
constexpr uint32_t kPlacementShowMaximised = 3;

// The style words of the block are the window layer's style bits (kHostWindow*), without the
// hidden bit.

// The present counter for atomic access. The block is mapped on a page boundary (the default block
// is aligned as well) and the counter's offset is a multiple of 4, so it is aligned although the
// packed layout does not say so: saying it lets the compiler use plain lock-free instructions,
// which the two processes need, instead of a library call.
inline int32_t* RunnerBlock_PresentCounter(SharedRunnerBlock* block) {
  static_assert(offsetof(SharedRunnerBlock, presentCounter) % alignof(int32_t) == 0, "the counter is aligned");
  return static_cast<int32_t*>(
      __builtin_assume_aligned(reinterpret_cast<uint8_t*>(block) + offsetof(SharedRunnerBlock, presentCounter), alignof(int32_t)));
}

// Opens the inherited block or makes a new one (early start-up). An inherited block that cannot
// be mapped ends the process with exit code 1.
void RunnerBlock_Open();
SharedRunnerBlock* RunnerBlock_Get();
// Whether the block can be handed to a child.
bool RunnerBlock_Shareable();
// The block's descriptor, which a child started for a game change must keep; -1 when the block
// cannot be handed over.
int RunnerBlock_Descriptor();
// Whether this process made its own block (no parent handed one over).
bool RunnerBlock_FreshProcess();
// Sets (or removes) the environment variable that hands the block to a child.
void RunnerBlock_ExportHandle();
void RunnerBlock_ClearEnv();
// Called at every present: the first one raises the present counter, telling a waiting parent
// that this game is on screen.
void RunnerBlock_NotePresent();
// Back to a fresh default block (tests).
void RunnerBlock_ResetForTests();

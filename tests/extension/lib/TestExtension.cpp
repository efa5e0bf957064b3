// A small extension library for the extension tests: numeric and text functions of every shape
// the engine calls, a function with the built-in signature, package start and end functions, the
// initialise entry, a callback registration and the pre-graphics entry. It records what it was
// given so the tests can ask.
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Extension/QnRunnerInterface.h"

// The engine's value layout, which libraries share.
struct RValue {
  double val;
  uint32_t flags;
  uint32_t kind;
};

namespace {

size_t g_initialiseSize = 0;
QnRunnerInterface g_table = {};
int g_started = 0;
int g_ended = 0;
int g_callbacks = 0;
std::string g_preArgument;
std::string g_text;

}  // namespace

// State of each thread of its own, as extensions keep it: the C library allocates the block when a
// thread first touches it.
__thread char t_threadState[40];

extern "C" {

double add2(double a, double b) { return a + b; }
double add5(double a, double b, double c, double d, double e) { return a + b + c + d + e; }
double sum16(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8,
             double a9, double a10, double a11, double a12, double a13, double a14, double a15) {
  return a0 + a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 + a11 + a12 + a13 + a14 + a15;
}
double answer() { return 42; }
// Texts and reals mixed: the lengths of the texts and the real, as a number a test can read.
double mix(const char* a, double b, const char* c) {
  return 1000.0 * static_cast<double>(a != nullptr ? strlen(a) : 99) + b + 0.001 * static_cast<double>(c != nullptr ? strlen(c) : 99);
}
const char* greet(const char* name) {
  g_text = std::string("hello ") + (name != nullptr ? name : "(null)");
  return g_text.c_str();
}
const char* nothing() { return nullptr; }
double initialise_size() { return static_cast<double>(g_initialiseSize); }
double table_release_output() { return g_table.releaseConsoleOutput != nullptr ? 1 : 0; }
double ext_start() { return ++g_started; }
double ext_end() { return ++g_ended; }
double started_count() { return g_started; }
double ended_count() { return g_ended; }
double callbacks_seen() { return g_callbacks; }
const char* pre_argument() { return g_preArgument.c_str(); }

void RegisterCallbacks(void* post, void* createMap, void* addDouble, void* addString) {
  if (post != nullptr && createMap != nullptr && addDouble != nullptr && addString != nullptr) ++g_callbacks;
}

void PreGraphicsInitialisation(const char* argument) { g_preArgument = argument != nullptr ? argument : "(null)"; }

char* thread_state() { return t_threadState; }

}  // extern "C"

// The built-in signature: the sum of the arguments read through the runner interface.
void builtin_sum(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  double total = 0;
  for (int i = 0; i < argc; ++i) total += g_table.argReal != nullptr ? g_table.argReal(args, i) : 0;
  result.val = total;
  result.kind = 0;
}

// The built-in signature, written carelessly: it notes how many of the slots past its arguments
// (as far as the engine promises them) read as the number 0, then writes 99 into every slot of its
// list and of those past it. The count of its arguments is its result.
constexpr int kSlotsPastPromised = 32;
double g_scribbleZeroPast = -1;
void builtin_scribble(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  int zero = 0;
  for (int i = argc; i < argc + kSlotsPastPromised; ++i) zero += args[i].kind == 0 && args[i].val == 0 ? 1 : 0;
  g_scribbleZeroPast = zero;
  for (int i = 0; i < argc + kSlotsPastPromised; ++i) {
    args[i].val = 99;
    args[i].flags = 0;
    args[i].kind = 0;
  }
  result.val = argc;
  result.kind = 0;
}
extern "C" double scribble_zero_past() { return g_scribbleZeroPast; }

void QnExtensionInitialise(const QnRunnerInterface* table, size_t size) {
  g_initialiseSize = size;
  if (table != nullptr && size >= sizeof g_table) memcpy(&g_table, table, sizeof g_table);
}

// StoreSite: where in the source a store was made (file, line, function), taken at the caller's
// side through a defaulted argument, so that the heap check's store check can name the site of a
// store that named the wrong holder.
//
// Owns: nothing; the compiler's constant record of the site, or three pointers to static text.
// Does not: format the site (the store check does).
// Threads: any.
//
// Every engine store takes a site, checked or not, so a site must cost what one pointer costs. Where
// the compiler makes one constant record per call site (std::source_location, on
// __builtin_source_location), a site is a pointer to that record, passed in a register. A record of
// the three fields passed by value would go through memory at every store instead (more than two
// words), and the store's first read of it would wait on the copy just written.
//
// clang 14 has neither that built-in nor std::source_location with Debian 12's libstdc++; there, and
// only there (the fuzz build and the parse check), the site is the three fields read by the
// compiler's __builtin_FILE / __builtin_LINE / __builtin_FUNCTION, at that per-store cost.
#pragma once

#if __has_include(<source_location>)
#include <source_location>
#endif

#if defined(__cpp_lib_source_location)

using StoreSite = std::source_location;
static_assert(sizeof(StoreSite) == sizeof(void*), "a store site is one pointer to a constant record per call site");

#else

struct StoreSite {
  const char* file = "";
  unsigned lineNumber = 0;
  const char* function = "";

  // As a defaulted argument, the built-ins are read at the call that takes the default.
  static constexpr StoreSite current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                     const char* function = __builtin_FUNCTION()) noexcept {
    return StoreSite{file, line, function};
  }
  constexpr const char* file_name() const noexcept { return file; }
  constexpr unsigned line() const noexcept { return lineNumber; }
  constexpr const char* function_name() const noexcept { return function; }
};

#endif

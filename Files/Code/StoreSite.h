// StoreSite: where in the source a store was made (file, line, function), taken at the caller's
// side through a defaulted argument, so that the heap check's store check can name the site of a
// store that named the wrong holder.
//
// Owns: nothing; three pointers to static text.
// Does not: format the site (the store check does).
// Threads: any.
//
// Built on the compiler's own __builtin_FILE / __builtin_LINE / __builtin_FUNCTION rather than
// std::source_location: clang 14 (the fuzz build's compiler) has no std::source_location with
// Debian 12's libstdc++, while both compilers have the built-ins.
#pragma once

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

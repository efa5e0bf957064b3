#!/usr/bin/env bash
# Parses every source of a configured build folder that is not a test's with clang 14, using the
# folder's own compile commands (compile_commands.json) with -fsyntax-only in place of the output:
# the engine's unity batches as the fuzz build compiles them, the game, the tools, the benchmarks
# and the fuzz targets. Left out: the tests, which start from g++'s precompiled header and which
# the fuzz build does not compile, and the layout library, which is not ours. Exits non-zero when
# any source fails to parse.
# Usage: clang-check.sh BUILD_DIR [JOBS]
set -euo pipefail
build=$(cd "${1:?usage: clang-check.sh BUILD_DIR [JOBS]}" && pwd)
jobs=${2:-$(nproc)}
clang=${CLANG_CXX:-clang++-14}
list=$(mktemp)
trap 'rm -f "$list"' EXIT

# CMake writes each entry's directory and command on lines of their own, in that order. A command
# is JSON text: undo its escapes (\\ and \") to get the shell command back.
directory=""
while IFS= read -r line; do
  case "$line" in
    '  "directory": "'*) directory=${line#  \"directory\": \"}; directory=${directory%\",} ;;
    '  "command": "'*)
      command=${line#  \"command\": \"}; command=${command%\",}
      command=$(printf '%s' "$command" | sed 's/\\\\/\x01/g; s/\\"/"/g; s/\x01/\\/g')
      case "$command" in *" -o tests/"*|*" -o CMakeFiles/vorlane_yoga.dir/"*) continue ;; esac
      # The compiler is the command's first word; the output goes, the source stays.
      command="$clang ${command#* }"
      command=$(printf '%s' "$command" | sed 's/ -o [^ ]* -c / -fsyntax-only /')
      printf 'cd %q && %s\n' "$directory" "$command" >>"$list"
      ;;
  esac
done <"$build/compile_commands.json"

count=$(wc -l <"$list")
echo "clang-check: $count sources with $clang"
# Each line is one shell command; xargs stops with a non-zero status if any of them failed.
xargs -P "$jobs" -d "\n" -n 1 sh -c <"$list"

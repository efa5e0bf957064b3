#!/usr/bin/env bash
# Counts, with callgrind, the instructions that each call of a hot function takes inside its
# benchmark, and fails when one is past its bound in bench/instruction-bounds.txt. A count, not a
# time: the same build gives the same figure on a busy machine. Usage: bench-instructions.sh BUILD_DIR
set -euo pipefail

build_dir=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
bounds="$here/bench/instruction-bounds.txt"
if ! command -v valgrind >/dev/null 2>&1 || ! command -v callgrind_annotate >/dev/null 2>&1; then
  echo "bench-instructions: valgrind is not installed (./tools/install-deps.sh bench)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
while read -r binary name function bound; do
  case "$binary" in '' | '#'*) continue ;; esac
  out="$work/callgrind.out"
  # A short run: the count per call does not depend on how many calls the benchmark makes.
  valgrind --tool=callgrind --callgrind-out-file="$out" "$build_dir/bench/$binary" \
    --benchmark_filter="^${name}\$" --benchmark_min_time=0.05 >/dev/null 2>&1
  # The caller tree gives the function's inclusive cost and its call count on the line of each
  # caller ("COST (...)  < caller (CALLSx)"); every caller's line is added up.
  read -r cost calls < <(callgrind_annotate --inclusive=yes --tree=caller "$out" 2>/dev/null | awk -v f="$function" '
    / < / {
      c = $1; gsub(",", "", c)
      if (match($0, /\([0-9,]+x\)/)) { k = substr($0, RSTART + 1, RLENGTH - 3); gsub(",", "", k) } else { k = 0 }
      pending_cost[++n] = c; pending_calls[n] = k; next
    }
    / \*  / { if (index($0, ":" f "(") > 0) { for (i = 1; i <= n; ++i) { cost += pending_cost[i]; calls += pending_calls[i] } } n = 0; next }
    /^$/ { n = 0 }
    END { printf "%d %d\n", cost, calls }')
  rm -f "$out"
  if [ "$calls" -eq 0 ]; then
    echo "bench-instructions: $binary $name made no call of $function" >&2
    failed=1
    continue
  fi
  per=$(( (cost + calls / 2) / calls ))
  verdict=ok
  if [ "$per" -gt "$bound" ]; then verdict="PAST ITS BOUND"; failed=1; fi
  printf '%-12s %-28s %-22s %5d instructions per call (bound %d) %s\n' "$binary" "$name" "$function" "$per" "$bound" "$verdict"
done < "$bounds"
exit $failed

#!/usr/bin/env bash
# Prints how long the public headers take to parse, as a ratio to the
# standard headers that every stream needs anyway (<memory>, <optional>,
# <vector>, <string>, <utility>).
#
# Each header is parsed on its own in a one-line program,
#   #include <pellam/X.hpp>
#   int main() {}
# with `$CXX -std=c++20 -fsyntax-only -I include`, and timed as the compiler's
# CPU time (user + system), best of $RUNS runs (CPU time rather than wall time,
# so that a busy machine skews it less). A header's row is marked when its
# ratio is above its bound: the core stream header 1.25, each module header
# 1.6, pellam.hpp 2.5; the exit status is 1 when a row is marked.
#
#   bench/compile/ratios.sh                 every module header
#   RUNS=9 bench/compile/ratios.sh Parse    only pellam/Parse.hpp
set -euo pipefail
cd "$(dirname "$0")/../.."
CXX=${CXX:-g++}
RUNS=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Best CPU time in seconds of $RUNS parses of the file $1.
best_time() {
  local best="" t
  local TIMEFORMAT='%3U %3S'
  for ((i = 0; i < RUNS; i++)); do
    t=$( { time "$CXX" -std=c++20 -fsyntax-only -I include "$1" >/dev/null 2>"$work/err"; } 2>&1) ||
      { cat "$work/err" >&2; exit 2; }
    t=$(awk '{ printf "%.3f", $1 + $2 }' <<<"$t")
    if [[ -z $best ]] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

printf '#include <memory>\n#include <optional>\n#include <vector>\n#include <string>\n#include <utility>\nint main() {}\n' \
  >"$work/base.cpp"
base=$(best_time "$work/base.cpp")

if (($#)); then
  names=("$@")
else
  names=(Internal/Stream)
  for h in include/pellam/*.hpp; do
    h=${h#include/pellam/}
    names+=("${h%.hpp}")
  done
fi

printf '%-30s %8s %7s %6s\n' header seconds ratio bound
printf '%-30s %8s %7s %6s\n' "(standard headers)" "$base" 1.00 ""
status=0
for name in "${names[@]}"; do
  case $name in
    Internal/Stream) bound=1.25 ;;
    pellam) bound=2.5 ;;
    *) bound=1.6 ;;
  esac
  printf '#include <pellam/%s.hpp>\nint main() {}\n' "$name" >"$work/one.cpp"
  t=$(best_time "$work/one.cpp")
  ratio=$(awk -v t="$t" -v b="$base" 'BEGIN { printf "%.2f", t / b }')
  mark=""
  if awk -v r="$ratio" -v b="$bound" 'BEGIN { exit !(r > b) }'; then mark="  over"; status=1; fi
  printf '%-30s %8s %7s %6s%s\n' "$name.hpp" "$t" "$ratio" "$bound" "$mark"
done
exit $status

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS seconds
# (default 20) on its corpus in fuzz/corpus/<target>. Give target names to run
# only those. New inputs the fuzzer finds go to build/fuzz/corpus/<target>, so
# the committed corpus stays small (fuzz/make-corpus.sh writes it); crashes
# land in build/fuzz/artifacts. A target given a file runs just that input:
#   build/fuzz/fuzz/GunzipFuzzer build/fuzz/artifacts/GunzipFuzzer-crash-...
# Run longer with e.g. SECONDS_PER_TARGET=600 scripts/fuzz.sh Utf8Fuzzer.
# FUZZ_SEED=N starts every target from that seed instead of a random one, so
# that a run can be repeated (scripts/test.sh does this).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${SECONDS_PER_TARGET:-20}
seed=()
if [[ -n ${FUZZ_SEED:-} ]]; then seed=(-seed="$FUZZ_SEED"); fi
./scripts/install-deps.sh clang-14 libfuzzer-14-dev libclang-rt-14-dev
# -g1: line tables only, enough for the file:line of every frame in a crash
# report, and much cheaper to build than full debug information.
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DPELLAM_BUILD_FUZZERS=ON -DPELLAM_BUILD_TESTS=OFF -DPELLAM_BUILD_BENCHMARKS=OFF \
  -DPELLAM_BUILD_EXAMPLES=OFF -DPELLAM_BUILD_TOOLS=OFF -DPELLAM_WERROR=ON \
  -DPELLAM_SANITIZE=address,undefined >/dev/null
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/*Fuzzer.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
cmake --build build/fuzz -j "$(nproc)" --target "${targets[@]}"
mkdir -p build/fuzz/artifacts
# The targets run side by side, as many at a time as there are cores, so the
# step takes about SECONDS x targets / cores.
fuzzOne() {
  local t=$1
  mkdir -p "build/fuzz/corpus/$t" "fuzz/corpus/$t"
  "build/fuzz/fuzz/$t" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -timeout=60 \
    -print_final_stats=0 "${seed[@]}" -artifact_prefix="build/fuzz/artifacts/$t-" \
    "build/fuzz/corpus/$t" "fuzz/corpus/$t" 2>"build/fuzz/$t.log" ||
    { tail -40 "build/fuzz/$t.log"; echo "fuzz target $t failed" >&2; return 1; }
  echo "fuzzed $t for ${seconds}s"
}
parallel=$(nproc)
running=0
failed=0
for t in "${targets[@]}"; do
  fuzzOne "$t" &
  running=$((running + 1))
  if ((running >= parallel)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
((failed == 0)) || { echo "fuzzing failed" >&2; exit 1; }
echo "fuzzing passed"

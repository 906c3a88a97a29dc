#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every
# test, as CI does:
#   0. the format check (scripts/check-format.sh), the layer check
#      (scripts/check-layers.sh, with its self-test), and the API reference
#      (docs/Doxyfile, into build/docs/html), which fails on an undocumented
#      public declaration;
#   1. the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer,
#      then clang-tidy over src/ with that build's compile commands;
#   2. the whole suite again at -O2 without sanitizers (the benchmarks are
#      built too), for faults that only optimisation shows; the first build
#      inflates with zlib, this one with ISA-L, so every decompression test
#      runs on both backends. This build is build/release with -Werror
#      (preset ci-release), so the package step reuses its library and tool;
#   3. the concurrency, locking, process, socket and handle tests, the
#      parallel compressor's and the threaded decompressors' under
#      ThreadSanitizer;
#   4. every fuzz target for a short fixed time (clang, libFuzzer), as many
#      side by side as there are cores;
#   5. the package: the README's install and build commands run as written
#      (build/release, as scripts/demo.sh makes it), consumers built against
#      static and shared installs, the DEB package built with cpack and
#      unpacked, and add_subdirectory.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)
# Each step's heading says when it starts, so that a slow step shows.
step() { printf '\n== %s (at %dm%02ds)\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }

step "format and layers"
./scripts/check-format.sh
./scripts/check-layers.sh
./scripts/check-layers.sh --self-test

step "API reference"
# Fails on a public declaration without a doc comment (docs/Doxyfile).
mkdir -p build/docs  # doxygen makes only the last folder of its output path
doxygen docs/Doxyfile

step "ASan + UBSan"
cmake --preset ci -DPELLAM_WITH_ISAL=OFF >/dev/null
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs" --no-tests=error

step "clang-tidy"
# The library's sources and the public headers they include, with the checks
# of .clang-tidy, over the ci build's compile commands; any finding fails.
run-clang-tidy-14 -p build/ci -j "$jobs" -quiet "$PWD/src/" >build/ci/clang-tidy.log 2>&1 ||
  {
    grep -E 'warning:|error:' -A3 build/ci/clang-tidy.log
    exit 1
  }

step "-O2 without sanitizers"
cmake --preset ci-release >/dev/null
cmake --build --preset ci-release -j "$jobs"
ctest --preset ci-release -j "$jobs" --no-tests=error

step "ThreadSanitizer"
tsan_modules=(Concurrent Internal Process Network Handle)
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target "${tsan_modules[@]/#/pellam_tests_}" pellam_tests_ZlibParallel \
  pellam_tests_ZlibSpeculative pellam_tests_ParallelDecode pellam_tests_CompressionParallel
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
ctest --preset tsan -j "$jobs" --no-tests=error -L "^($(IFS='|'; echo "${tsan_modules[*]}"))\$"
# Of the compression tests, only the parallel codecs' threads are ours;
# the rest would only slow the step down.
build/tsan/tests/pellam_tests_ZlibParallel --gtest_filter='Formats/Parallel.*' --gtest_brief=1
# A gzip member or zlib stream split into stretches on threads.
build/tsan/tests/pellam_tests_ZlibSpeculative --gtest_brief=1
# The codecs on threads: liblzma's threaded decoder, the gzip member
# inflater and the zstd and lz4 frame codecs, against one thread.
build/tsan/tests/pellam_tests_ParallelDecode --gtest_brief=1
# The parallel bzip2 codec and the ordered worker pool under it (the block
# decoder's own tables run on one thread: the ASan step has them).
build/tsan/tests/pellam_tests_CompressionParallel --gtest_filter='-Bzip2BlockDecoder.*' --gtest_brief=1
unset TSAN_OPTIONS

step "fuzzing"
# 20 s a target; 10 s on a machine of fewer than four cores, where the
# targets take turns. The seed is fixed, so this step checks that the known
# ground stays clean and fails only on a change; new ground is searched by
# longer runs with random seeds (README, "Building, testing, benchmarking").
if (($(nproc) >= 4)); then default_seconds=20; else default_seconds=10; fi
SECONDS_PER_TARGET=${SECONDS_PER_TARGET:-$default_seconds} FUZZ_SEED=${FUZZ_SEED:-1} ./scripts/fuzz.sh

step "package consumers"
tests/package/run.sh

echo
echo "all tests passed ($((SECONDS / 60))m$((SECONDS % 60))s)"

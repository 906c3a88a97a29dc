#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every
# test: the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer,
# then the concurrency tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)

cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"

# ThreadSanitizer: only the modules that start threads.
tsan_modules=(Concurrent)
targets=()
for m in "${tsan_modules[@]}"; do
  [ -d "tests/$m" ] && targets+=("pellam_tests_$m")
done
if ((${#targets[@]})); then
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j "$jobs" --target "${targets[@]}"
  TSAN_OPTIONS="halt_on_error=1" ctest --preset tsan -j "$jobs" -L "$(IFS='|'; echo "${tsan_modules[*]}")"
fi
echo "all tests passed"

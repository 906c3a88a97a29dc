#!/usr/bin/env bash
# Installs what is missing, builds the release configuration, and runs the
# pellam showcase on a generated sample: compress and decompress it, count
# its lines and words, search it and validate its UTF-8, with timings.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release -DPELLAM_BUILD_TESTS=OFF -DPELLAM_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build --preset release -j "$(nproc)"
./build/release/tools/pellam/pellam showcase "$@"
echo
echo "The tool is ./build/release/tools/pellam/pellam (try: pellam --help); the examples are in build/release/examples/."

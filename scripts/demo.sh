#!/usr/bin/env bash
# Installs what is missing, builds the release configuration, and runs the
# main job on a built-in sample.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release -DPELLAM_BUILD_TESTS=OFF -DPELLAM_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build --preset release -j "$(nproc)"
./build/release/examples/example_pipeline

#!/usr/bin/env bash
# Installs Pellam (static and shared) into a scratch prefix, builds the
# consumer project against each install and through add_subdirectory, checks
# pkg-config, and runs every consumer.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)
quiet() { "$@" >"$work/log" 2>&1 || { cat "$work/log"; return 1; }; }

for kind in static shared; do
  shared=OFF; [ $kind = shared ] && shared=ON
  quiet cmake -S "$root" -B "$work/build-$kind" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DBUILD_SHARED_LIBS=$shared -DPELLAM_BUILD_TESTS=OFF -DPELLAM_BUILD_BENCHMARKS=OFF \
    -DPELLAM_BUILD_EXAMPLES=OFF -DPELLAM_BUILD_TOOLS=OFF -DCMAKE_INSTALL_PREFIX="$work/prefix-$kind"
  quiet cmake --build "$work/build-$kind" -j "$jobs"
  quiet cmake --install "$work/build-$kind"
  quiet cmake -S "$root/tests/package/installed" -B "$work/consumer-$kind" -G Ninja \
    -DCMAKE_PREFIX_PATH="$work/prefix-$kind"
  quiet cmake --build "$work/consumer-$kind"
  LD_LIBRARY_PATH="$work/prefix-$kind/lib" "$work/consumer-$kind/consumer" >/dev/null
  echo "package ($kind): find_package consumer ok"
done

libdir=$(ls -d "$work"/prefix-static/lib*/pkgconfig)
PKG_CONFIG_PATH="$libdir" quiet c++ -o "$work/pc-consumer" "$root/tests/package/consumer.cpp" \
  $(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs --static pellam)
"$work/pc-consumer" >/dev/null
echo "package: pkg-config consumer ok"

quiet cmake -S "$root/tests/package/subdirectory" -B "$work/subdir" -G Ninja -DCMAKE_BUILD_TYPE=Debug
quiet cmake --build "$work/subdir" -j "$jobs"
"$work/subdir/consumer" >/dev/null
echo "package: add_subdirectory consumer ok"

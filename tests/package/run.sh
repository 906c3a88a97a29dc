#!/usr/bin/env bash
# The package as its users meet it:
#   1. the README's package commands, run as written (extracted from the
#      README) in a scratch directory holding the README's first example as
#      app.cpp: install build/release into a fresh prefix, build the example
#      with pkg-config and with CMake, run it;
#   2. the install moved elsewhere still builds (pellam.pc and the CMake
#      package are relocatable); find_package checks the version;
#   3. a shared build, installed, with find_package and pkg-config consumers;
#   4. the DEB package made by cpack from build/release, unpacked with
#      dpkg-deb -x into a scratch directory: its contents, its version, and
#      consumers (pkg-config and CMake) built against it; its pellam tool runs;
#   5. Pellam built inside another project through add_subdirectory.
# build/release is configured as scripts/demo.sh does it and only the
# installed targets are built, so a demo build is reused.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)
quiet() { "$@" >"$work/log" 2>&1 || { cat "$work/log"; return 1; }; }
fail() { echo "package: $*" >&2; exit 1; }
version=$(sed -n 's/^#define PELLAM_VERSION_STRING "\(.*\)"$/\1/p' "$root/include/pellam/Version.hpp")
[ -n "$version" ] || fail "no version in include/pellam/Version.hpp"

# The fenced block after the README line "<!-- package: NAME -->".
readmeBlock() {
  awk -v marker="<!-- package: $1 -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$root/README.md"
}

# A gzip log with 3 lines out of 5 matching ERROR.
printf 'ERROR one\nok\nERROR two\nok\nERROR three\n' | gzip >"$work/log.gz"
checkApp() {  # checkApp PROGRAM: the README's first example on log.gz
  [ "$("$1" "$work/log.gz" | grep -c '^ERROR')" = 3 ] || fail "$1 did not print the 3 ERROR lines"
}

# 1. The README's commands.
quiet cmake --preset release -S "$root" -DPELLAM_BUILD_TESTS=OFF -DPELLAM_BUILD_BENCHMARKS=OFF
quiet cmake --build "$root/build/release" -j "$jobs" --target pellam pellam_tool
app="$work/app"
mkdir -p "$app" "$work/home"
ln -s "$root/build" "$app/build"
readmeBlock app.cpp >"$app/app.cpp"
{
  echo 'cmake_minimum_required(VERSION 3.25)'
  echo 'project(App LANGUAGES CXX)'
  echo 'add_executable(app app.cpp)'
  readmeBlock CMakeLists.txt
} >"$app/CMakeLists.txt"
readmeBlock commands >"$work/commands.sh"
[ -s "$app/app.cpp" ] && [ -s "$work/commands.sh" ] || fail "README: package blocks not found"
cp "$work/log.gz" "$app/log.gz"
(cd "$app" && HOME="$work/home" quiet bash -euo pipefail "$work/commands.sh")
prefix="$work/home/pellam"
checkApp "$app/app"
checkApp "$app/app-build/app"
echo "package: the README's commands work as written"

# 2. Relocated.
mv "$prefix" "$work/moved"
pc="$work/moved/lib/pkgconfig"
[ "$(PKG_CONFIG_PATH="$pc" pkg-config --variable=prefix pellam)" -ef "$work/moved" ] || fail "pellam.pc does not follow its install"
quiet c++ -std=c++20 "$app/app.cpp" -o "$work/app-moved" $(PKG_CONFIG_PATH="$pc" pkg-config --cflags --libs pellam)
checkApp "$work/app-moved"
quiet cmake -S "$root/tests/package/installed" -B "$work/consumer-static" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/moved" -DPELLAM_EXPECTED_VERSION="$version"
quiet cmake --build "$work/consumer-static"
"$work/consumer-static/consumer" >/dev/null
[ "$("$work/consumer-static/consumer" --version)" = "$version" ] || fail "installed headers do not say $version"
echo "package: a moved install still builds (pkg-config, find_package $version)"

# 3. Shared.
quiet cmake -S "$root" -B "$work/build-shared" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DBUILD_SHARED_LIBS=ON -DPELLAM_BUILD_TESTS=OFF -DPELLAM_BUILD_BENCHMARKS=OFF \
  -DPELLAM_BUILD_EXAMPLES=OFF -DPELLAM_BUILD_TOOLS=OFF
quiet cmake --build "$work/build-shared" -j "$jobs"
quiet cmake --install "$work/build-shared" --prefix "$work/prefix-shared"
quiet cmake -S "$root/tests/package/installed" -B "$work/consumer-shared" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/prefix-shared" -DPELLAM_EXPECTED_VERSION="$version"
quiet cmake --build "$work/consumer-shared"
LD_LIBRARY_PATH="$work/prefix-shared/lib" "$work/consumer-shared/consumer" >/dev/null
pc="$work/prefix-shared/lib/pkgconfig"
quiet c++ -std=c++20 "$root/tests/package/consumer.cpp" -o "$work/pc-shared" $(PKG_CONFIG_PATH="$pc" pkg-config --cflags --libs pellam)
LD_LIBRARY_PATH="$work/prefix-shared/lib" "$work/pc-shared" >/dev/null
echo "package (shared): find_package and pkg-config consumers ok"

# 4. The DEB package.
(cd "$root/build/release" && quiet cpack -G DEB -B "$work/deb")
deb=$(ls "$work"/deb/*.deb)
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: version is not $version"
dpkg-deb -c "$deb" >"$work/contents"
for f in usr/bin/pellam usr/include/pellam/pellam.hpp usr/include/pellam/Version.hpp usr/lib/libpellam.a \
  usr/lib/cmake/Pellam/PellamConfig.cmake usr/lib/cmake/Pellam/PellamConfigVersion.cmake usr/lib/pkgconfig/pellam.pc; do
  grep -q " \./$f\$" "$work/contents" || fail "$deb lacks $f"
done
dpkg-deb -x "$deb" "$work/unpacked"
usr="$work/unpacked/usr"
quiet c++ -std=c++20 "$root/tests/package/consumer.cpp" -o "$work/deb-pc" $(PKG_CONFIG_PATH="$usr/lib/pkgconfig" pkg-config --cflags --libs pellam)
[ "$("$work/deb-pc" --version)" = "$version" ] || fail "the packaged headers do not say $version"
"$work/deb-pc" >/dev/null
quiet cmake -S "$root/tests/package/installed" -B "$work/consumer-deb" -G Ninja \
  -DCMAKE_PREFIX_PATH="$usr" -DPELLAM_EXPECTED_VERSION="$version"
quiet cmake --build "$work/consumer-deb"
"$work/consumer-deb/consumer" >/dev/null
[ "$(printf 'a\nb\n' | "$usr/bin/pellam" wc -l)" -eq 2 ] || fail "the packaged pellam tool does not run"
echo "package: $(basename "$deb") holds the library, headers, CMake package, pellam.pc and the tool; consumers build against it"

# 5. add_subdirectory.
quiet cmake -S "$root/tests/package/subdirectory" -B "$work/subdir" -G Ninja -DCMAKE_BUILD_TYPE=Debug
quiet cmake --build "$work/subdir" -j "$jobs"
"$work/subdir/consumer" >/dev/null
echo "package: add_subdirectory consumer ok"

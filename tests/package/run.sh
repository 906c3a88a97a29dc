#!/usr/bin/env bash
# The package as its users meet it:
#   1. the README's package commands, run as written (extracted from the
#      README) in a scratch directory holding the README's first example as
#      app.cpp: install build/release into a fresh prefix, build the example
#      with pkg-config and with CMake, run it;
#   2. the install moved elsewhere still builds (pellam.pc and the CMake
#      package are relocatable); find_package checks the version;
#   3. a shared build, installed with a library directory of its own
#      (lib/<multiarch>, where find_package looks too),
#      with find_package and pkg-config consumers; its pellam tool starts
#      from the install tree and after the tree is moved, with no
#      LD_LIBRARY_PATH; pellam.pc leaves the standard to the consumer (a
#      C++23 consumer stays C++23, a C++17 one meets the headers' #error);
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
jobs=${JOBS:-$(nproc)}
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
readmeBlock CMakeLists.txt >"$app/CMakeLists.txt"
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
libdir=lib/$(c++ -print-multiarch)
[ "$libdir" != lib/ ] || libdir=lib64
quiet cmake -S "$root" -B "$work/build-shared" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DBUILD_SHARED_LIBS=ON -DCMAKE_INSTALL_LIBDIR="$libdir" -DPELLAM_BUILD_TESTS=OFF \
  -DPELLAM_BUILD_BENCHMARKS=OFF -DPELLAM_BUILD_EXAMPLES=OFF -DPELLAM_BUILD_TOOLS=ON
quiet cmake --build "$work/build-shared" -j "$jobs"
quiet cmake --install "$work/build-shared" --prefix "$work/prefix-shared"
quiet cmake -S "$root/tests/package/installed" -B "$work/consumer-shared" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/prefix-shared" -DPELLAM_EXPECTED_VERSION="$version"
quiet cmake --build "$work/consumer-shared"
LD_LIBRARY_PATH="$work/prefix-shared/$libdir" "$work/consumer-shared/consumer" >/dev/null
pc="$work/prefix-shared/$libdir/pkgconfig"
quiet c++ -std=c++20 "$root/tests/package/consumer.cpp" -o "$work/pc-shared" $(PKG_CONFIG_PATH="$pc" pkg-config --cflags --libs pellam)
LD_LIBRARY_PATH="$work/prefix-shared/$libdir" "$work/pc-shared" >/dev/null
toolRuns() {  # toolRuns PELLAM: it starts, finds its library and counts
  [ "$(printf 'a\nb\n' | env -u LD_LIBRARY_PATH "$1" wc -l 2>&1)" = 2 ] ||
    fail "$1 does not start: $(env -u LD_LIBRARY_PATH "$1" --version 2>&1)"
}
toolRuns "$work/prefix-shared/bin/pellam"
mv "$work/prefix-shared" "$work/prefix-shared-moved"
toolRuns "$work/prefix-shared-moved/bin/pellam"
mv "$work/prefix-shared-moved" "$work/prefix-shared"
echo "package (shared): find_package and pkg-config consumers ok; the installed tool starts, moved too"

# The standard is the consumer's: pellam.pc names none, a C++23 consumer
# stays C++23, and one that is older than C++20 is stopped by the headers
# with a message that says so.
cflags=$(PKG_CONFIG_PATH="$pc" pkg-config --cflags pellam)
case "$cflags" in *-std=*) fail "pellam.pc sets the language standard: $cflags" ;; esac
printf '#include <pellam/pellam.hpp>\nstatic_assert(__cplusplus > 202002L, "downgraded");\nint main() {}\n' >"$work/cxx23.cpp"
quiet c++ -std=c++23 -c "$work/cxx23.cpp" -o "$work/cxx23.o" $cflags
printf '#include <pellam/pellam.hpp>\nint main() {}\n' >"$work/cxx17.cpp"
if c++ -std=c++17 -c "$work/cxx17.cpp" -o "$work/cxx17.o" $cflags >"$work/cxx17.log" 2>&1; then
  fail "the headers compiled as C++17"
fi
[ "$(grep -m1 'error' "$work/cxx17.log" | grep -c 'need C++20 or later')" = 1 ] ||
  fail "C++17: the first error is not the headers' own: $(grep -m1 error "$work/cxx17.log")"
echo "package: pellam.pc leaves the standard to the consumer (C++23 stays, C++17 is told why)"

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

#!/usr/bin/env bash
# Installs the Debian packages the build needs, and only those missing.
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
          libcli11-dev clang-14 clang-tidy-14 libfuzzer-14-dev libclang-rt-14-dev gzip pigz python3 time
          libconcurrentqueue-dev isal libisal-dev libdeflate-dev tabix libzstd-dev liblzma-dev libbz2-dev libdivsufsort-dev liblz4-dev zstd xz-utils bzip2 lbzip2 lz4
          doxygen)
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

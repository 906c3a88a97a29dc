#!/usr/bin/env bash
# Checks that every #include of the library and the tool stays inside the
# layers written in the README ("Layers"):
#
#   core    the stream types and primitives, lists, combinators, channels,
#           vectors, coroutines: the standard library only;
#   bytes   the byte string and what works on byte streams: core too;
#   codecs  builders, text, parsers, compression: bytes and the codec
#           libraries (zlib, zstd, ...), never the platform;
#   system  handles, files, sockets, processes, programs: bytes and the
#           platform's headers, never a codec;
#   tool    the pellam tool and the header with everything: anything.
#
# Every folder (or single file) below include/, src/ and tools/ is given a
# layer by the table; the longest entry that matches a path wins, and
# include/pellam/X.hpp goes with include/pellam/X/. A file under no entry
# fails the check, so a new module has to be placed before it builds here.
#
# Usage: scripts/check-layers.sh [ROOT]     check the tree at ROOT (default:
#                                           this repository)
#        scripts/check-layers.sh --self-test
#           checks that a copy of this tree passes and that each of a few
#           deliberately bad includes in the copy is caught.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

# path                              layer
read -r -d '' table <<'EOF' || true
include/pellam/Internal             core
include/pellam/List                 core
include/pellam/Combinators          core
include/pellam/Concurrent           core
include/pellam/Coroutine            core
include/pellam/Vector               core
include/pellam/Version.hpp          core
src/Internal                        core
include/pellam/ByteString           bytes
include/pellam/Internal/Search      bytes
include/pellam/Debug                bytes
include/pellam/Concurrent/WriteBehind.hpp bytes
src/Concurrent                      bytes
src/ByteString                      bytes
src/Internal/Search                 bytes
src/Debug                           bytes
include/pellam/Builder              codecs
include/pellam/Text                 codecs
include/pellam/Parse                codecs
include/pellam/Internal/Parse       codecs
include/pellam/Zlib                 codecs
include/pellam/Compression          codecs
src/Builder                         codecs
src/Text                            codecs
src/Parse                           codecs
src/Zlib                            codecs
src/Compression                     codecs
src/Codec                           codecs
include/pellam/Handle               system
include/pellam/Internal/Device      system
include/pellam/File                 system
include/pellam/Network              system
include/pellam/Internal/Network     system
include/pellam/Process              system
include/pellam/Program              system
include/pellam/IOStream             system
src/Handle                          system
src/Internal/Device                 system
src/Network                         system
src/Process                         system
src/Program                         system
src/IOStream                        system
src/Support                         system
include/pellam/pellam.hpp           tool
tools                               tool
EOF

# What each layer may include, besides itself. `platform` is every header
# outside the C++ standard library that is neither a codec library's nor the
# tool's command-line parser; `codec-lib` the codec libraries' headers.
declare -A may=(
  [core]="core"
  [bytes]="core bytes"
  [codecs]="core bytes codecs codec-lib"
  [system]="core bytes system platform"
  [tool]="core bytes codecs codec-lib system platform tool cli"
)

# Single includes the table would refuse, each with its reason. The locking
# wrappers' mutex asks glibc whether the process has one thread.
read -r -d '' allowed <<'EOF' || true
src/Internal/ThreadAwareMutex.cpp sys/single_threaded.h
EOF

# The table as two arrays, and the set of its entries.
entries=()
layers=()
declare -A isEntry=()
while read -r entry layer; do
  [[ -z $entry ]] && continue
  entries+=("$entry")
  layers+=("$layer")
  isEntry[$entry]=1
done <<<"$table"

# Sets REPLY to the layer of a path relative to the root, or to nothing.
layerOf() {
  local path=$1 bestLength=0 i
  REPLY=""
  if [[ $path =~ ^include/pellam/([A-Za-z]+)\.hpp$ && -z ${isEntry[$path]:-} ]]; then
    path="include/pellam/${BASH_REMATCH[1]}/"
  fi
  for i in "${!entries[@]}"; do
    if [[ $path == "${entries[i]}" || $path == "${entries[i]}"/* ]] && ((${#entries[i]} > bestLength)); then
      REPLY=${layers[i]}
      bestLength=${#entries[i]}
    fi
  done
}

# Sets REPLY to the layer of a header named in angle brackets.
outsideLayer() {
  case $1 in
    zlib.h | zconf.h | zstd.h | zstd_errors.h | lzma.h | lzma/* | bzlib.h | lz4*.h | isa-l.h | isa-l/* | igzip_lib.h | \
      libdeflate.h | divsufsort.h)
      REPLY=codec-lib ;;
    CLI/*) REPLY=cli ;;
    *intrin.h | cpuid.h) REPLY=core ;;  # the compiler's own
    */* | *.h) REPLY=platform ;;
    *) REPLY=core ;;  # a C++ standard header
  esac
}

check() {
  local root=$1 failures=0 file from target layer text
  cd "$root"
  while IFS= read -r file; do
    layerOf "$file"
    from=$REPLY
    if [[ -z $from ]]; then
      echo "$file (no layer): add its folder to the table in scripts/check-layers.sh"
      failures=$((failures + 1))
      continue
    fi
    while IFS= read -r text; do
      if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^>]+)\> ]]; then
        target=${BASH_REMATCH[1]}
        if [[ $target == pellam/* ]]; then
          layerOf "include/$target"
        else
          outsideLayer "$target"
        fi
      elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
        target=$(realpath -m --relative-to=. "$(dirname "$file")/${BASH_REMATCH[1]}")
        layerOf "$target"
      else
        continue
      fi
      layer=$REPLY
      [[ " ${may[$from]} " == *" ${layer:-?} "* ]] && continue
      grep -qxF "$file $target" <<<"$allowed" && continue
      echo "$file ($from) includes $target (${layer:-no layer})"
      failures=$((failures + 1))
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$file")
  done < <(find include src tools -type f \( -name '*.hpp' -o -name '*.cpp' -o -name '*.h' \) | sort)
  if ((failures > 0)); then
    echo "layers: $failures include(s) outside the table (README, \"Layers\")"
    return 1
  fi
  echo "layers: every include of include/, src/ and tools/ within its layer"
}

selfTest() {
  local copy failures=0 file line
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  copy=$scratch/tree
  mkdir "$copy"
  cp -r "$here/include" "$here/src" "$here/tools" "$copy"
  if ! (check "$copy" >"$scratch/out"); then
    cat "$scratch/out"
    echo "self-test: the unchanged copy fails"
    return 1
  fi
  # file in the copy | the line added to it: each must be caught.
  local cases=(
    'include/pellam/Internal/Stream.hpp|#include <pellam/Handle.hpp>'
    'include/pellam/Internal/Primitives.hpp|#include <pellam/ByteString/ByteString.hpp>'
    'include/pellam/ByteString/Sources.hpp|#include <pellam/File/FileStreams.hpp>'
    'include/pellam/Handle/Handle.hpp|#include <pellam/Zlib/Compression.hpp>'
    'src/Handle/Handle.cpp|#include "../Zlib/ZlibStream.hpp"'
    'src/Handle/Handle.cpp|#include <zlib.h>'
    'src/Zlib/Compressor.cpp|#include <unistd.h>'
    'include/pellam/Internal/Stream.hpp|  #  include <sys/types.h>'
    'include/pellam/Brandnew/Thing.hpp|#include <cstdint>'
  )
  for entry in "${cases[@]}"; do
    file=${entry%%|*}
    line=${entry#*|}
    mkdir -p "$(dirname "$copy/$file")"
    [[ -f $copy/$file ]] && cp "$copy/$file" "$scratch/saved"
    printf '%s\n' "$line" >>"$copy/$file"
    if (check "$copy" >"$scratch/out"); then
      echo "self-test: not caught: '$line' in $file"
      failures=$((failures + 1))
    elif ! grep -q "^$file " "$scratch/out"; then
      cat "$scratch/out"
      echo "self-test: '$line' in $file caught, but not named"
      failures=$((failures + 1))
    fi
    if [[ -f $scratch/saved ]]; then
      mv "$scratch/saved" "$copy/$file"
    else
      rm "$copy/$file"
    fi
  done
  if ((failures > 0)); then return 1; fi
  echo "layers self-test: ${#cases[@]} bad includes caught, the tree itself passes"
}

case ${1:-} in
  --self-test) selfTest ;;
  "") check "$here" ;;
  *) check "$(cd "$1" && pwd)" ;;
esac

#!/usr/bin/env bash
# libpellam is built with hidden visibility; every public header declares its
# contents with default visibility, so the shared library exports exactly the
# public interface. This adds the two pragmas to any header that lacks them.
set -euo pipefail
cd "$(dirname "$0")/.."
for h in $(find include/pellam -name '*.hpp'); do
  grep -q 'visibility push(default)' "$h" && continue
  grep -q '^#pragma once' "$h" || { echo "no #pragma once: $h" >&2; exit 1; }
  sed -i '0,/^#pragma once/s//#pragma once\n#pragma GCC visibility push(default)/' "$h"
  printf '\n#pragma GCC visibility pop\n' >> "$h"
done

#!/usr/bin/env bash
# Checks that every C++ file the repository tracks is formatted as
# .clang-format says (clang-format 14, the version Debian 12 ships). Give
# --fix to reformat them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh clang-format-14
mapfile -t files < <(git ls-files '*.hpp' '*.cpp')
if [ "${1:-}" = "--fix" ]; then
  clang-format-14 -i "${files[@]}"
  exit 0
fi
clang-format-14 --dry-run --Werror "${files[@]}" || {
  echo "format: run scripts/check-format.sh --fix" >&2
  exit 1
}
echo "format: ${#files[@]} files as .clang-format says"

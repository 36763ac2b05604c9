#!/usr/bin/env bash
# Fails when a C++ file differs from what the project's .clang-format makes of it; lists them.
# Usage: scripts/check-format.sh (scripts/check-format.sh fix rewrites them instead)
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cc' '*.h')
if [ "${1:-}" = fix ]; then
  clang-format-14 -i "${files[@]}"
  exit 0
fi
# One clang-format per file, as many at a time as there are cores; each prints its file when it
# differs.
mapfile -t bad < <(printf '%s\0' "${files[@]}" |
  xargs -0 -n 8 -P "$(nproc)" sh -c 'for f; do clang-format-14 --dry-run --Werror "$f" >/dev/null 2>&1 || echo "$f"; done' sh |
  LC_ALL=C sort)
if [ ${#bad[@]} -gt 0 ]; then
  echo "not formatted with .clang-format (bash scripts/check-format.sh fix):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "formatting: ${#files[@]} files as .clang-format says"

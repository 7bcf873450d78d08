#!/usr/bin/env bash
# Checks that every C++ source of the project is formatted by the root
# .clang-format (clang-format 14, Debian 12's). Prints the offending lines and
# fails when one is not; `clang-format -i FILE` mends it.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
FORMAT="$(command -v clang-format-14 || command -v clang-format || true)"
if [ -z "$FORMAT" ]; then
  echo "check-format: clang-format not found (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
version="$("$FORMAT" --version | sed -n 's/.*version \([0-9]*\).*/\1/p')"
if [ "$version" != "14" ]; then
  echo "check-format: note: $FORMAT is version ${version:-unknown}; the project is formatted by version 14" >&2
fi
mapfile -d '' files < <(find src tests bench -path tests/fixtures -prune -o -type f \
  \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' \) -print0 | sort -z)
if [ "${#files[@]}" -eq 0 ]; then
  echo "check-format: no sources found under src/, tests/, bench/" >&2
  exit 1
fi
if ! "$FORMAT" --dry-run --Werror "${files[@]}"; then
  echo "check-format: the files above differ from .clang-format; run clang-format -i on them" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"

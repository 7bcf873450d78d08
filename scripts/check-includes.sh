#!/usr/bin/env bash
# Checks the order of the island room's sub-rooms (src/island/README.md): a
# file of a sub-room includes only its own sub-room and the ones below it; the
# headers at the top of the room (the overlay and its neighbours' interfaces),
# which every sub-room may include, include only the lowest sub-room, so that
# no sub-room reaches a higher one through them. The overlay's own sources at
# the top include whatever they tie together.
# Usage: check-includes.sh [ISLAND_DIR]   (default: src/island of this tree)
# Prints each include against the order as FILE:LINE and fails when there is one.
set -euo pipefail

# Bottom to top.
SUBROOMS=(page window connection hosts controller)

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ISLAND="${1:-$ROOT/src/island}"
if [ ! -d "$ISLAND" ]; then
  echo "check-includes: no folder $ISLAND" >&2
  exit 2
fi
ISLAND="$(cd "$ISLAND" && pwd)"

# The position of each sub-room in SUBROOMS; a sub-room the order does not
# name has none.
declare -A RANK
for i in "${!SUBROOMS[@]}"; do RANK[${SUBROOMS[$i]}]=$i; done

order="$(printf '%s < ' "${SUBROOMS[@]}")the top"
errors=0
checked=0
report() {
  echo "check-includes: $1" >&2
  errors=$((errors + 1))
}

# Where a file sits: its sub-room, or "" at the top; a folder the order does
# not name is reported once per file and its includes are not judged.
declare -A PLACE
mapfile -t files < <(cd "$ISLAND" && find . -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.mm' \) | sed 's|^\./||' | sort)
for rel in "${files[@]}"; do
  if [[ "$rel" == */* ]]; then
    place="${rel%%/*}"
    if [ -z "${RANK[$place]:-}" ]; then
      report "island/$rel: the sub-room '$place' is not in the order ($order)"
      continue
    fi
    PLACE[$rel]="$place"
  else
    PLACE[$rel]=""
  fi
done

# One line per include of the room's own headers: FILE:LINE:TARGET.
while IFS=: read -r rel line target; do
  [ -n "${PLACE[$rel]+known}" ] || continue
  checked=$((checked + 1))
  place="${PLACE[$rel]}"
  shown="island/$rel:$line: includes island/$target"
  [[ "$target" == */* ]] || continue  # a header of the top: every sub-room may include it
  target_room="${target%%/*}"
  target_rank="${RANK[$target_room]:-}"
  if [ -z "$target_rank" ]; then
    report "$shown, of a sub-room not in the order ($order)"
  elif [ -n "$place" ] && [ "$target_rank" -gt "${RANK[$place]}" ]; then
    report "$shown: $place/ is below $target_room/ ($order)"
  elif [ -z "$place" ] && [[ "$rel" == *.h ]] && [ "$target_rank" -gt 0 ]; then
    report "$shown: every sub-room sees this header, so it includes only ${SUBROOMS[0]}/ ($order)"
  fi
done < <(cd "$ISLAND" && grep -rn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]island/' \
  --include='*.h' --include='*.cpp' --include='*.mm' . |
  sed -E 's|^\./([^:]*):([0-9]+):.*["<]island/([^">]*)[">].*|\1:\2:\3|')

if [ "$errors" -gt 0 ]; then
  echo "check-includes: $errors place(s) against the order of the island's sub-rooms ($order)" >&2
  exit 1
fi
echo "check-includes: ${#files[@]} files, $checked island includes, all in the order $order"

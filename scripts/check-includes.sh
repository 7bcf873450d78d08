#!/usr/bin/env bash
# Checks the order of the island room's sub-rooms (src/island/README.md): a
# file of a sub-room includes only its own sub-room and the ones below it; the
# headers at the top of the room (the overlay and its neighbours' interfaces),
# which every sub-room may include, include only the lowest sub-room, so that
# no sub-room reaches a higher one through them (the sealed sub-rooms below,
# which never include those headers, may be included too). The overlay's own
# sources at the top include whatever they tie together.
# A sub-room that has its own host interface (SEALED) must not reach above
# itself at run time either: none of its files includes the overlay's headers
# (TOP_HEADERS), names a type declared above it (in a higher sub-room or in
# those headers) or calls into the overlay's subsystems. What it must tell
# a higher sub-room it says by a signal that the higher one connects.
# Usage: check-includes.sh [ISLAND_DIR]   (default: src/island of this tree)
# Prints each place against the order as FILE:LINE and fails when there is one.
set -euo pipefail

# Bottom to top.
SUBROOMS=(page window connection hosts controller)
# The sub-rooms that reach the overlay only through their own host interface;
# ISLAND_SEALED (names separated by spaces) replaces the list.
SEALED=(page window connection hosts)
if [ -n "${ISLAND_SEALED+set}" ]; then read -r -a SEALED <<<"$ISLAND_SEALED"; fi
# The overlay's headers a sealed sub-room does not include.
TOP_HEADERS=(transparent_overlay.h overlay_subsystems.h overlay_parts.h)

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

# A header of the top reaches only below the lowest sub-room that may include
# it: one that is not sealed.
top_reach=${#SUBROOMS[@]}
for i in "${!SUBROOMS[@]}"; do
  room="${SUBROOMS[$i]}"
  sealed_room=0
  for s in "${SEALED[@]}"; do [ "$s" == "$room" ] && sealed_room=1; done
  if [ "$sealed_room" -eq 0 ] && [ "$i" -lt "$top_reach" ]; then top_reach=$i; fi
done
[ "$top_reach" -gt 0 ] || top_reach=1
top_allowed="$(printf '%s/ ' "${SUBROOMS[@]:0:$top_reach}")"
top_allowed="${top_allowed% }"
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
  elif [ -z "$place" ] && [[ "$rel" == *.h ]] && [ "$target_rank" -ge "$top_reach" ]; then
    report "$shown: every sub-room sees this header, so it includes only $top_allowed ($order)"
  fi
done < <(cd "$ISLAND" && grep -rn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]island/' \
  --include='*.h' --include='*.cpp' --include='*.mm' . |
  sed -E 's|^\./([^:]*):([0-9]+):.*["<]island/([^">]*)[">].*|\1:\2:\3|')

# The types each place declares: TYPE:PLACE, with PLACE "" for the top's headers.
declare -A TYPE_PLACE
for rel in "${files[@]}"; do
  [[ "$rel" == *.h ]] || continue
  [ -n "${PLACE[$rel]+known}" ] || continue
  place="${PLACE[$rel]}"
  if [ -z "$place" ]; then
    top=0
    for header in "${TOP_HEADERS[@]}"; do [ "$rel" == "$header" ] && top=1; done
    [ "$top" -eq 1 ] || continue
  fi
  while read -r name; do
    [ -n "$name" ] && TYPE_PLACE[$name]="$place"
  done < <(sed -nE 's/^(class|struct|enum class|enum struct)[[:space:]]+([A-Za-z_][A-Za-z0-9_]*)([[:space:]]+final)?[[:space:]]*[:{].*/\2/p' \
    "$ISLAND/$rel")
done

# Whether PLACE is above SEALED_PLACE ("" is the top, above every sub-room).
above() {
  [ -z "$1" ] || [ "${RANK[$1]}" -gt "${RANK[$2]}" ]
}

for sealed in "${SEALED[@]}"; do
  [ -n "${RANK[$sealed]:-}" ] || continue
  # The names above this sub-room, as one alternation.
  names=()
  for name in "${!TYPE_PLACE[@]}"; do
    if above "${TYPE_PLACE[$name]}" "$sealed"; then names+=("$name"); fi
  done
  pattern="$(IFS='|'; echo "${names[*]:-}")"
  for rel in "${files[@]}"; do
    [ "${PLACE[$rel]:-}" == "$sealed" ] || continue
    # Comments and string literals name nothing.
    code="$(sed -E -e 's|//.*$||' -e 's/"([^"\\]|\\.)*"/""/g' "$ISLAND/$rel")"
    while IFS=: read -r line target; do
      for header in "${TOP_HEADERS[@]}"; do
        [ "$target" == "$header" ] || continue
        report "island/$rel:$line: includes island/$target: $sealed/ reaches the overlay only through its host interface"
      done
    done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]island/' "$ISLAND/$rel" |
      sed -E 's|^([0-9]+):.*["<]island/([^">]*)[">].*|\1:\2|')
    while IFS=: read -r line _; do
      report "island/$rel:$line: calls into the overlay's subsystems: $sealed/ tells a higher sub-room by a signal"
    done < <(grep -n -E '(^|[^A-Za-z0-9_])subsystems(_|[[:space:]]*\()' <<<"$code" || true)
    [ -n "$pattern" ] || continue
    while IFS=: read -r line name; do
      where="${TYPE_PLACE[$name]}"
      report "island/$rel:$line: names $name of ${where:-the top}${where:+/}: $sealed/ is below it ($order)"
    done < <(grep -n -o -w -E "$pattern" <<<"$code" | sort -t: -k1,1n -k2,2 -u || true)
  done
done

if [ "$errors" -gt 0 ]; then
  echo "check-includes: $errors place(s) against the order of the island's sub-rooms ($order)" >&2
  exit 1
fi
echo "check-includes: ${#files[@]} files, $checked island includes, all in the order $order"

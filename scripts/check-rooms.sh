#!/usr/bin/env bash
# Checks the layers of src/ (CONTRIBUTING.md): a file includes its own room's
# headers and those of rooms in lower layers, never a room above it nor
# another room of its own layer, so that no two rooms include each other and
# each builds as a library of its own (src/CMakeLists.txt). A room owns its
# folder and the folders under it (island/window/ is the island's); the files
# at the top of src/ (main.cpp) are the program and may include any room.
# Usage: check-rooms.sh [SRC_DIR]   (default: src of this tree)
# Prints each include against the layers as FILE:LINE and fails when there is one.
set -euo pipefail

# Bottom to top; the rooms of one layer know nothing of each other.
LAYERS=(
  "base"
  "net platform"
  "app/config app/helpers app/cdp app/modules"
  "app/storage app/ui"
  "app/auth"
  "backend macos"
  "webwindows"
  "island"
  "shell"
)

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SRC="${1:-$ROOT/src}"
if [ ! -d "$SRC" ]; then
  echo "check-rooms: no folder $SRC" >&2
  exit 2
fi
SRC="$(cd "$SRC" && pwd)"

# The layer of each room, and the first folders of the rooms' paths: an
# include starting with one of those names a room's header.
declare -A LAYER
declare -A TOP
for i in "${!LAYERS[@]}"; do
  for room in ${LAYERS[$i]}; do
    LAYER[$room]=$i
    TOP[${room%%/*}]=1
  done
done
order=""
for layer in "${LAYERS[@]}"; do order+="${order:+ < }${layer// /, }"; done

errors=0
checked=0
report() {
  echo "check-rooms: $1" >&2
  errors=$((errors + 1))
}

# Sets ROOM to the room a path inside src/ lies in: the longest room that is
# a folder on its way, or "" when none is. Folders already seen are looked up.
declare -A ROOM_OF_FOLDER
room_of() {
  local folder="${1%/*}" room
  if [ -z "${ROOM_OF_FOLDER[$folder]+seen}" ]; then
    ROOM=""
    for room in "${!LAYER[@]}"; do
      if [[ "$folder/" == "$room/"* ]] && [ "${#room}" -gt "${#ROOM}" ]; then ROOM="$room"; fi
    done
    ROOM_OF_FOLDER[$folder]="$ROOM"
  fi
  ROOM="${ROOM_OF_FOLDER[$folder]}"
}

# Where each file sits: its room, or "" at the top of src/; a file in a folder
# that is no room is reported once and its includes are not judged.
declare -A PLACE
mapfile -t files < <(cd "$SRC" && find . -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.mm' \) | sed 's|^\./||' | sort)
for rel in "${files[@]}"; do
  if [[ "$rel" == */* ]]; then
    room_of "$rel"
    place="$ROOM"
    if [ -z "$place" ]; then
      report "$rel: the folder '${rel%/*}' is in no room of the layers"
      continue
    fi
    PLACE[$rel]="$place"
  else
    PLACE[$rel]=""
  fi
done

# One line per include: FILE:LINE:KIND:TARGET (KIND: the opening quote or <).
while IFS=: read -r rel line kind target; do
  [ -n "${PLACE[$rel]+known}" ] || continue
  place="${PLACE[$rel]}"
  # A path relative to the including file's folder names a file of src/ too.
  if [[ "$target" == ./* || "$target" == ../* ]]; then
    target="$(realpath -m --relative-to="$SRC" "$SRC/$(dirname "$rel")/$target")"
  fi
  [[ "$target" == */* ]] || continue  # a neighbour in the same folder, or a library's header
  [ -n "${TOP[${target%%/*}]:-}" ] || continue
  # <net/if.h> is the system's: a bracketed include is judged only when it
  # names a file of src/.
  if [ "$kind" = "<" ] && [ ! -e "$SRC/$target" ]; then continue; fi
  checked=$((checked + 1))
  [ -n "$place" ] || continue  # the program includes any room
  room_of "$target"
  target_room="$ROOM"
  shown="$rel:$line: includes $target"
  if [ -z "$target_room" ]; then
    report "$shown, of a folder in no room of the layers"
  elif [ "$target_room" = "$place" ]; then
    :
  elif [ "${LAYER[$target_room]}" -gt "${LAYER[$place]}" ]; then
    report "$shown: $place/ is below $target_room/"
  elif [ "${LAYER[$target_room]}" -eq "${LAYER[$place]}" ]; then
    report "$shown: $place/ and $target_room/ are rooms of one layer, neither includes the other"
  fi
done < <(cd "$SRC" && grep -rn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]+[">]' \
  --include='*.h' --include='*.cpp' --include='*.mm' . |
  sed -E 's|^\./([^:]*):([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*(["<])([^">]*)[">].*|\1:\2:\3:\4|')

if [ "$errors" -gt 0 ]; then
  echo "check-rooms: $errors place(s) against the layers ($order)" >&2
  exit 1
fi
echo "check-rooms: ${#files[@]} files, $checked includes of rooms, all in the layers $order"

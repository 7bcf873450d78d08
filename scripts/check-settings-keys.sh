#!/usr/bin/env bash
# Checks that each member name of the stored settings records is written out
# in one place only: src/app/helpers/settings_keys.h. Everything else reads and
# writes the records through the constants and accessors of app/helpers, so a
# member renamed or given a new default there cannot leave a reader behind
# with the old name or its own default.
# Usage: check-settings-keys.sh [SRC_DIR]   (default: src of this tree)
# Prints each stray occurrence as FILE:LINE and fails when there is one.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SRC="${1:-$ROOT/src}"
KEYS_FILE="app/helpers/settings_keys.h"
if [ ! -f "$SRC/$KEYS_FILE" ]; then
  echo "check-settings-keys: no $KEYS_FILE under $SRC" >&2
  exit 2
fi
SRC="$(cd "$SRC" && pwd)"

# "enabled" also names a member of records that are not stored by the
# program (the OBS relay and browser tool settings the web sends) and a field
# of page messages; it is not held to one place.
NOT_CHECKED=(enabled)
# Names that are also fields of the page messages and diagnostic reports the
# program builds: written as a field, {"name", value}, they are allowed.
MESSAGE_FIELDS=(appearance idleOpacity)
# Exact texts that carry a name as something else: the reason a panel
# reveal tells the chat page.
ALLOWED_TEXTS=('reveal("pinned")')

mapfile -t keys < <(sed -nE 's/.*inline constexpr const char\* [A-Z0-9_]+ = "([A-Za-z0-9_]+)";.*/\1/p' "$SRC/$KEYS_FILE")
if [ "${#keys[@]}" -eq 0 ]; then
  echo "check-settings-keys: no names found in $KEYS_FILE" >&2
  exit 2
fi

contains() {
  local needle="$1"
  shift
  local item
  for item in "$@"; do [ "$item" == "$needle" ] && return 0; done
  return 1
}

errors=0
declare -A seen
for key in "${keys[@]}"; do
  if [ -n "${seen[$key]:-}" ]; then
    echo "check-settings-keys: $KEYS_FILE names \"$key\" twice" >&2
    errors=$((errors + 1))
  fi
  seen[$key]=1
done

# FILE:LINE:TEXT of each line that holds any of the quoted names, read once.
mapfile -t hits < <(cd "$SRC" && grep -rnF --include='*.h' --include='*.cpp' --include='*.mm' \
  -f <(printf '"%s"\n' "${keys[@]}") . | sed 's|^\./||' | grep -v "^$KEYS_FILE:" || true)

for hit in "${hits[@]}"; do
  file="${hit%%:*}"
  rest="${hit#*:}"
  line="${rest%%:*}"
  text="${rest#*:}"
  code="${text%%//*}"
  for allowed in "${ALLOWED_TEXTS[@]}"; do code="${code//"$allowed"/}"; done
  for key in "${keys[@]}"; do
    [[ "$code" == *\"$key\"* ]] || continue
    contains "$key" "${NOT_CHECKED[@]}" && continue
    checked="$code"
    if contains "$key" "${MESSAGE_FIELDS[@]}"; then checked="${checked//\{\"$key\",/}"; fi
    # A quote escaped inside a longer text is not the name written as a text.
    if [[ "$checked" =~ (^|[^\\])\"$key\" ]]; then
      echo "check-settings-keys: $file:$line: \"$key\" written out of $KEYS_FILE" >&2
      errors=$((errors + 1))
    fi
  done
done

if [ "$errors" -gt 0 ]; then
  echo "check-settings-keys: $errors stray settings name(s)" >&2
  exit 1
fi
echo "check-settings-keys: ${#keys[@]} settings names, each written once"

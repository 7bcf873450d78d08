#!/usr/bin/env bash
# Names the tests of a CTest output that failed at a try and passed at a later
# one (--repeat until-pass:N): CTest's summary counts them as passed, and a
# flaky test should not pass unseen.
#   later-tries.sh <ctest output>
set -euo pipefail
log="${1:?usage: later-tries.sh <ctest output>}"
[ -f "$log" ] || exit 0
awk '
  # "12/199 Test  #7: name ....***Failed  3.2 sec", and the retries without the count.
  match($0, /Test +#[0-9]+: [^ ]+ /) {
    split(substr($0, RSTART, RLENGTH), f, " ")
    name = f[3]
    if ($0 ~ /\*\*\*/) failed[name]++
    else if ($0 ~ / Passed /) passed[name] = 1
  }
  END {
    n = 0
    for (name in failed) if (name in passed) later[++n] = name " (" failed[name] " failed " (failed[name] == 1 ? "try" : "tries") ")"
    if (n == 0) exit 0
    print ""
    print "Passed only at a later try (flaky: look at their first failures above):"
    for (i = 1; i <= n; ++i) print "  " later[i]
  }
' "$log"

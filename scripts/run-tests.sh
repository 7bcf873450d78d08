#!/usr/bin/env bash
# Runs the CTest suite of a build folder under one Xvfb server.
#
# The suite runs in a network namespace of its own (loopback only) with a /tmp
# of its own: a copy of the program running on the machine, or a second suite,
# can neither hold the fixed ports the tests listen on nor answer their second
# launches, and the X server's display number is the suite's alone. As root
# that is `unshare -n -m`; an ordinary user gets the same inside a user
# namespace of its own (`unshare -r`). Where neither is allowed the suite runs
# as it is, after a warning. Each test gets a /tmp of its own on top of that
# (tests/support/private_tmp.sh, the tests' launcher).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_ARG="${1:-build}"
case "$BUILD_ARG" in /*) BUILD_DIR="$BUILD_ARG" ;; *) BUILD_DIR="$ROOT/$BUILD_ARG" ;; esac
shift || true

warn() { echo "run-tests.sh: warning: $*" >&2; }

# The Node fixtures need their npm packages; without them nearly every test
# that talks to a peer fails, each with "no result line".
fixtures="$ROOT/tests/fixtures"
if [ -f "$fixtures/package.json" ] && [ ! -d "$fixtures/node_modules" ]; then
  echo "run-tests.sh: the test fixtures' npm packages are missing ($fixtures/node_modules);" \
    "run scripts/install-deps.sh --tests first" >&2
  exit 2
fi

# One suite at a time on a build folder: two would write the same CTest logs
# and the same screenshots under test-output/. A second suite at the same time
# needs a build folder of its own; it is refused here rather than left to
# overwrite the first one's results. The lock is held by flock itself, not by
# the suite's processes, so nothing a test leaves behind can keep it.
if [ "${STELVANE_SUITE_LOCK:-}" != held ]; then
  if [ ! -d "$BUILD_DIR" ]; then
    echo "run-tests.sh: no build folder $BUILD_DIR" >&2
    exit 2
  fi
  mkdir -p "$BUILD_DIR/Testing"
  status=0
  STELVANE_SUITE_LOCK=held flock --nonblock --close --conflict-exit-code 75 "$BUILD_DIR/Testing/suite.lock" \
    "$0" "$BUILD_ARG" "$@" || status=$?
  if [ "$status" -eq 75 ]; then
    echo "run-tests.sh: another suite is running on $BUILD_DIR; wait for it to end," \
      "or run this one on a build folder of its own" >&2
  fi
  exit "$status"
fi

# A /tmp of our own would hide the build or the sources if they lived there.
under_tmp() { case "$1/" in /tmp/*) return 0 ;; *) return 1 ;; esac; }
private_tmp=1
if under_tmp "$ROOT" || under_tmp "$BUILD_DIR"; then private_tmp=0; fi

if [ "${STELVANE_SUITE_NAMESPACE:-}" != inside ]; then
  if [ "$(id -u)" -eq 0 ]; then
    namespace=(unshare --net)
  else
    namespace=(unshare --map-root-user --net)
  fi
  [ "$private_tmp" -eq 1 ] && namespace+=(--mount --propagation private)
  if "${namespace[@]}" true 2>/dev/null; then
    STELVANE_SUITE_NAMESPACE=inside exec "${namespace[@]}" "$0" "$BUILD_ARG" "$@"
  fi
  warn "no network namespace of its own is allowed here (${namespace[*]} failed):" \
    "the suite shares ports and /tmp with everything on this machine"
else
  unset STELVANE_SUITE_NAMESPACE
  if ! ip link set lo up 2>/dev/null; then
    warn "could not bring loopback up in the suite's network namespace"
  fi
  if [ "$private_tmp" -eq 1 ] && ! mount -t tmpfs -o mode=1777 stelvane-suite-tmp /tmp; then
    warn "could not mount a /tmp of the suite's own"
  fi
fi

export QT_QPA_PLATFORM=xcb
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---no-sandbox}"
cd "$BUILD_DIR"
# The X authority file lives outside /tmp: every test sees a /tmp of its own
# and reaches the server through its abstract socket.
mkdir -p Testing
auth_file="$(mktemp "$BUILD_DIR/Testing/xauthority.XXXXXX")"
trap 'rm -f "$auth_file"' EXIT
unset STELVANE_SUITE_LOCK
# -noreset: without it the server resets whenever its last client goes, and a
# test connecting during the reset gets "could not connect to display" (two
# tests at once, one ending as the next starts, hit it now and then).
# CTest's output also goes to Testing/suite-output.log: a test that passed
# only at a later try (--repeat until-pass:N) is named again at the end, as
# the summary counts it as passed.
output_log="$BUILD_DIR/Testing/suite-output.log"
rm -f "$output_log"
status=0
xvfb-run -a -f "$auth_file" -s "-noreset -screen 0 1920x1080x24" \
  ctest --output-on-failure --output-log "$output_log" -j"$(nproc)" "$@" || status=$?
"$ROOT/scripts/later-tries.sh" "$output_log" || true
exit "$status"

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
# (tests/support/private_tmp.sh, the tests' launcher). The sources and the
# build folder stay visible in both when they lie under /tmp themselves.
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

if [ "${STELVANE_SUITE_NAMESPACE:-}" != inside ]; then
  if [ "$(id -u)" -eq 0 ]; then
    namespace=(unshare --net)
  else
    namespace=(unshare --map-root-user --net)
  fi
  namespace+=(--mount --propagation private)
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
  # The sources and the build folder stay where they are when they lie under /tmp.
  # shellcheck source=../tests/support/private_tmp_mount.sh
  . "$ROOT/tests/support/private_tmp_mount.sh"
  tmp_status=0
  mount_private_tmp stelvane-suite-tmp "$ROOT" "$BUILD_DIR" || tmp_status=$?
  case "$tmp_status" in
    0) ;;
    1) warn "could not mount a /tmp of the suite's own" ;;
    *) warn "the suite's own /tmp is missing the sources or the build folder" ;;
  esac
fi

export QT_QPA_PLATFORM=xcb
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---no-sandbox}"
cd "$BUILD_DIR"
# The X authority file lives in the build folder: every test sees a /tmp of
# its own (which keeps the build folder) and reaches the server through its
# abstract socket. xvfb-run hands the file's name to the server unquoted, so a
# build folder with a space in its path gets it in a folder under /tmp, which
# the tests' launcher keeps as well.
mkdir -p Testing
case "$BUILD_DIR" in
  *[[:space:]]*)
    auth_dir="$(mktemp -d /tmp/stelvane-suite-xauth.XXXXXX)"
    auth_file="$auth_dir/xauthority"
    : > "$auth_file"
    trap 'rm -rf "$auth_dir"' EXIT
    ;;
  *)
    auth_file="$(mktemp "$BUILD_DIR/Testing/xauthority.XXXXXX")"
    trap 'rm -f "$auth_file"' EXIT
    ;;
esac
unset STELVANE_SUITE_LOCK
# -noreset: without it the server resets whenever its last client goes, and a
# test connecting during the reset gets "could not connect to display" (two
# tests at once, one ending as the next starts, hit it now and then).
# CTest's output also goes to Testing/suite-output.log: a test that passed
# only at a later try (--repeat until-pass:N) is named again at the end, as
# the summary counts it as passed.
# Two tests more than cores: much of a test's time is spent waiting for a
# peer, a window or a timer, and the suite on two cores took a third as long
# again at one test a core. STELVANE_TEST_JOBS sets it (a later -j too).
jobs="${STELVANE_TEST_JOBS:-$(($(nproc) + 2))}"
case "$jobs" in
  '' | *[!0-9]* | 0) echo "run-tests.sh: STELVANE_TEST_JOBS must be a number of tests above 0, not '$jobs'" >&2; exit 2 ;;
esac
output_log="$BUILD_DIR/Testing/suite-output.log"
rm -f "$output_log"
status=0
xvfb-run -a -f "$auth_file" -s "-noreset -screen 0 1920x1080x24" \
  ctest --output-on-failure --output-log "$output_log" -j"$jobs" "$@" || status=$?
"$ROOT/scripts/later-tries.sh" "$output_log" || true
exit "$status"

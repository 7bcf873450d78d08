#!/bin/sh
# The launcher of every test: runs the test in a network namespace of its own
# (loopback only) and a mount namespace of its own with an empty /tmp (TMPDIR,
# HOME and XDG_RUNTIME_DIR point into it). The fixed ports a test listens on
# (the program's 8000 and 8085, the sign-in callback ports) and the program's
# single-instance folder /tmp/stelvane-<uid>, its lock and everything else a
# test leaves in /tmp belong to that test alone, so tests that use the same
# port run side by side, and two tests, or two suites, never answer each
# other's second launches. X clients reach the suite's X server through its
# socket file, which the new /tmp keeps (the abstract socket belongs to the
# suite's network namespace).
#
# Where no network namespace of its own is allowed, the test shares the
# suite's ports: it takes a lock file for each port it names in
# STELVANE_TEST_PORTS (names separated by spaces) in STELVANE_TEST_LOCK_DIR
# first, so that tests of the same port still run one at a time. Where no
# mount namespace is allowed either, the test runs with a TMPDIR of its own
# and shares /tmp, after a warning.
#
#   private_tmp.sh [--keep FOLDER]... COMMAND [ARGUMENT]...
#
# Each FOLDER (the checkout, the build folder) stays where it is when it lies
# under /tmp: the empty /tmp would hide it, and the test with it. So do the
# folder of the X server's authority file ($XAUTHORITY) and the X server's
# socket folder.
keep=""
while [ "$#" -gt 0 ] && [ "$1" = --keep ]; do
    [ "$#" -ge 2 ] || { echo "private_tmp.sh: --keep needs a folder" >&2; exit 2; }
    keep="$keep$2
"
    shift 2
done
[ "$#" -gt 0 ] || { echo "usage: private_tmp.sh [--keep FOLDER]... COMMAND [ARGUMENT]..." >&2; exit 2; }
support="$(cd "$(dirname "$0")" && pwd)"
# The X server's authority file, when the suite keeps it under /tmp.
case "${XAUTHORITY:-}" in /tmp/*) keep="$keep$(dirname "$XAUTHORITY")
" ;; esac
[ -d /tmp/.X11-unix ] && keep="$keep/tmp/.X11-unix
"

# Runs "$@" holding the lock of each port in STELVANE_TEST_PORTS: the test
# shares the suite's ports. The locks are taken in the order of their names,
# so two tests never wait for each other.
run_with_port_locks() {
    if [ -n "${STELVANE_TEST_PORTS:-}" ] && [ -n "${STELVANE_TEST_LOCK_DIR:-}" ]; then
        mkdir -p "$STELVANE_TEST_LOCK_DIR" 2>/dev/null
        # shellcheck disable=SC2086 # names separated by spaces
        for _port in $(printf '%s\n' $STELVANE_TEST_PORTS | sort -ru); do
            set -- flock "$STELVANE_TEST_LOCK_DIR/$_port.lock" "$@"
        done
    fi
    "$@"
}

# The inner script, run inside the new namespaces: loopback up when the test
# has a network of its own, the empty /tmp, then the test.
# shellcheck disable=SC2016 # expanded by the inner shell
inner='
    support="$1" keep="$2" own_net="$3"
    shift 3
    [ "$own_net" = no ] || ip link set lo up
    . "$support/private_tmp_mount.sh"
    IFS="
"
    set -f
    # shellcheck disable=SC2086 # one folder a line
    status=0
    mount_private_tmp stelvane-test-tmp $keep || status=$?
    if [ "$status" -eq 1 ]; then
        echo "private_tmp.sh: warning: no /tmp of the test'"'"'s own; it shares /tmp" >&2
    else
        # A home of its own too: tests that run side by side write the same
        # settings files and web profiles under it otherwise.
        TMPDIR=/tmp HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/runtime
        mkdir -p "$HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
        unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
        export TMPDIR HOME XDG_RUNTIME_DIR
    fi
    set +f
    unset IFS
    exec "$@"'

if unshare --net --mount --propagation private ip link set lo up 2>/dev/null; then
    exec unshare --net --mount --propagation private sh -c "$inner" private_tmp.sh "$support" "$keep" yes "$@"
fi
if unshare --mount --propagation private true 2>/dev/null; then
    status=0
    run_with_port_locks unshare --mount --propagation private sh -c "$inner" private_tmp.sh "$support" "$keep" no "$@" ||
        status=$?
    exit "$status"
fi

echo "private_tmp.sh: warning: no mount namespace allowed; the test shares /tmp (single-instance folder included)" >&2
if ! TMPDIR="$(mktemp -d "${TMPDIR:-/tmp}/stelvane-test.XXXXXX")"; then
    status=0
    run_with_port_locks "$@" || status=$?
    exit "$status"
fi
export TMPDIR
run_with_port_locks "$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
status=0
wait "$child" || status=$?
# A signal interrupts the first wait; the second collects the test's own status.
if kill -0 "$child" 2>/dev/null; then
    status=0
    wait "$child" || status=$?
fi
rm -rf "$TMPDIR"
exit "$status"

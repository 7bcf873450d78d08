#!/bin/sh
# The launcher of every test: runs the test in a mount namespace of its own
# with an empty /tmp (and TMPDIR pointing at it), so the program's
# single-instance folder /tmp/stelvane-<uid>, its lock and everything else a
# test leaves in /tmp belong to that test alone; two tests, or two suites,
# never answer each other's second launches. X clients still reach the
# suite's X server through its abstract socket (it follows the network
# namespace, not the mounts). Where a mount namespace is not allowed the test
# runs with a TMPDIR of its own and shares /tmp, after a warning.
#
#   private_tmp.sh [--keep FOLDER]... COMMAND [ARGUMENT]...
#
# Each FOLDER (the checkout, the build folder) stays where it is when it lies
# under /tmp: the empty /tmp would hide it, and the test with it. So does the
# folder of the X server's authority file ($XAUTHORITY).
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

if unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private sh -c '
        support="$1" keep="$2"
        shift 2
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
            TMPDIR=/tmp
            export TMPDIR
        fi
        set +f
        unset IFS
        exec "$@"' private_tmp.sh "$support" "$keep" "$@"
fi

echo "private_tmp.sh: warning: no mount namespace allowed; the test shares /tmp (single-instance folder included)" >&2
TMPDIR="$(mktemp -d "${TMPDIR:-/tmp}/stelvane-test.XXXXXX")" || exec "$@"
export TMPDIR
"$@" &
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

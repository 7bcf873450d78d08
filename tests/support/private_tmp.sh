#!/bin/sh
# The launcher of every test: runs the test in a mount namespace of its own
# with an empty /tmp (and TMPDIR pointing at it), so the program's
# single-instance folder /tmp/stelvane-<uid>, its lock and everything else a
# test leaves in /tmp belong to that test alone; two tests, or two suites,
# never answer each other's second launches. X clients still reach the
# suite's X server through its abstract socket (it follows the network
# namespace, not the mounts). Where a mount namespace is not allowed the test
# runs with a TMPDIR of its own and shares /tmp, after a warning.
if unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private sh -c '
        if mount -t tmpfs -o mode=1777 stelvane-test-tmp /tmp; then
            TMPDIR=/tmp
            export TMPDIR
        else
            echo "private_tmp.sh: warning: no /tmp of the test'"'"'s own; it shares /tmp" >&2
        fi
        exec "$@"' private_tmp.sh "$@"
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

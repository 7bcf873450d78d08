#!/usr/bin/env bash
# Shows the program working end to end without the real service: installs
# what is missing (what run.sh does, and Node.js with the npm packages of the
# stand-in), builds the program, starts a local
# stand-in of the service (tests/fixtures/demo/demo_service.js: the backend's
# API and realtime endpoint on a loopback port), signs the demo streamer in
# with a throw-away profile folder, and runs the program against it. The
# island opens signed in and shows the stand-in's scripted events. Everything
# the demo started is stopped when the program quits (Ctrl+C, or Quit in the
# island's menu); the profile folder is deleted.
#
#   STELVANE_DEMO_BUILD_DIR  an already configured build folder to use (default: build-app)
#   STELVANE_JOBS            parallel compile jobs (default: the number of cores)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"
scripts/install-deps.sh --demo

BUILD_DIR="${STELVANE_DEMO_BUILD_DIR:-build-app}"
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DSTELVANE_BUILD_TESTS=OFF -DSTELVANE_BUILD_BENCH=OFF >/dev/null
fi
JOBS="${STELVANE_JOBS:-$(nproc)}"
case "$JOBS" in
  '' | *[!0-9]* | 0) echo "demo.sh: STELVANE_JOBS must be a number of jobs above 0, not '$JOBS'" >&2; exit 2 ;;
esac
cmake --build "$BUILD_DIR" -j"$JOBS" --target StelvaneDesktop stelvane_demo_session

PROFILE="$(mktemp -d "${TMPDIR:-/tmp}/stelvane-demo.XXXXXX")"
SERVICE_PID=""
finish() {
  if [ -n "$SERVICE_PID" ]; then kill "$SERVICE_PID" 2>/dev/null || true; wait "$SERVICE_PID" 2>/dev/null || true; fi
  rm -rf "$PROFILE"
}
trap finish EXIT
trap 'exit 130' INT TERM

node tests/fixtures/demo/demo_service.js --stay --interval "${STELVANE_DEMO_INTERVAL_MS:-4000}" \
  < /dev/null > "$PROFILE/service.log" 2>&1 &
SERVICE_PID=$!
for _ in $(seq 1 100); do
  grep -q '"type":"listening"' "$PROFILE/service.log" 2>/dev/null && break
  kill -0 "$SERVICE_PID" 2>/dev/null || { cat "$PROFILE/service.log" >&2; exit 1; }
  sleep 0.2
done
read -r PORT TOKEN < <(python3 -c '
import json, sys
for line in open(sys.argv[1]):
    msg = json.loads(line)
    if msg.get("type") == "listening":
        print(msg["port"], msg["token"]); break
' "$PROFILE/service.log")
[ -n "${PORT:-}" ] || { echo "The demo service did not start:" >&2; cat "$PROFILE/service.log" >&2; exit 1; }
echo "Demo service on http://127.0.0.1:$PORT (log: $PROFILE/service.log)"

# A profile of its own: the session, settings and logs of the demo go there.
export APPDATA="$PROFILE/roaming" LOCALAPPDATA="$PROFILE/local"
export STELVANE_STORAGE_SECRET="demo-$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
export STELVANE_API_HOST="http://127.0.0.1:$PORT" STELVANE_SOCKET_HOST="http://127.0.0.1:$PORT"
export STELVANE_WEB_HOST="http://127.0.0.1:$PORT"
"$BUILD_DIR/src/stelvane_demo_session" "$TOKEN" >/dev/null

set +e
"$BUILD_DIR/src/StelvaneDesktop" --target local "$@"
status=$?
set -e
exit "$status"

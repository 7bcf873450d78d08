#!/usr/bin/env bash
# Configures and builds into the given folder (default: build), with
# STELVANE_JOBS parallel compile jobs (default: the number of cores).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${1:-build}"
shift || true
# A relative folder is taken from the top of the sources, an absolute one as it is.
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DSTELVANE_BUILD_TESTS="${STELVANE_BUILD_TESTS:-ON}" "$@" >/dev/null
JOBS="${STELVANE_JOBS:-$(nproc)}"
case "$JOBS" in
  '' | *[!0-9]* | 0) echo "build.sh: STELVANE_JOBS must be a number of jobs above 0, not '$JOBS'" >&2; exit 2 ;;
esac
cmake --build "$BUILD_DIR" -j"$JOBS"

#!/usr/bin/env bash
# Configures and builds into the given folder (default: build).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${1:-build}"
shift || true
# A relative folder is taken from the top of the sources, an absolute one as it is.
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DSTELVANE_BUILD_TESTS="${STELVANE_BUILD_TESTS:-ON}" "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"

#!/usr/bin/env bash
# Configures and builds into the given folder (default: build).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${1:-build}"
shift || true
cmake -S "$ROOT" -B "$ROOT/$BUILD_DIR" -G Ninja -DSTELVANE_BUILD_TESTS="${STELVANE_BUILD_TESTS:-ON}" "$@" >/dev/null
cmake --build "$ROOT/$BUILD_DIR" -j"$(nproc)"

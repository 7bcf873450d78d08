#!/usr/bin/env bash
# Builds the lower rooms the tested rooms link against (everything below the
# overlays and the shell except app/ui, which none of them needs) and the
# tests of base, net, backend, app/storage and app/auth with Clang,
# AddressSanitizer and UndefinedBehaviorSanitizer into the given folder
# (default: build-sanitize). The web engine stays out: Chromium's own
# allocator does not live under AddressSanitizer. Like the normal build it
# compiles in unity batches: file by file it took half as long again, which the
# whole run on two cores cannot afford. Line tables are all the sanitizers'
# reports need; full debug information took a third of this build's time.
set -euo pipefail
BUILD_DIR="${1:-build-sanitize}"
shift || true
CORE_ROOMS="base;net;platform;app/config;app/helpers;app/storage;app/auth;app/cdp;app/modules;backend"
TEST_ROOMS="base;net;backend;app/storage;app/auth"
exec "$(dirname "${BASH_SOURCE[0]}")/build.sh" "$BUILD_DIR" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
  -DSTELVANE_SANITIZE=ON -DSTELVANE_WERROR=ON \
  -DSTELVANE_CORE_ROOMS="$CORE_ROOMS" -DSTELVANE_TEST_ROOMS="$TEST_ROOMS" "$@"

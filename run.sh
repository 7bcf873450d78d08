#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. The program
# needs neither Node.js nor npm (./demo.sh and ./test.sh install those).
#   STELVANE_JOBS  parallel compile jobs (default: the number of cores)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
scripts/install-deps.sh
# The program alone: no tests, no benchmarks (also in a folder configured before).
STELVANE_BUILD_TESTS=OFF scripts/build.sh build-app -DSTELVANE_BUILD_BENCH=OFF
exec build-app/src/StelvaneDesktop "$@"

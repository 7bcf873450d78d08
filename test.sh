#!/usr/bin/env bash
# Installs what is missing, builds the program and its tests, and runs the whole suite.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
scripts/install-deps.sh
scripts/build.sh build
scripts/run-tests.sh build

#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
scripts/install-deps.sh
STELVANE_BUILD_TESTS=OFF scripts/build.sh build-app
exec build-app/src/StelvaneDesktop "$@"

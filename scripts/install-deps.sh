#!/usr/bin/env bash
# Installs the Debian and npm packages the program needs (no argument: for
# ./run.sh and ./demo.sh) or the program and its tests need (--tests).
# Idempotent: when everything is already there it does nothing and prints nothing.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# What the installed program needs to run: the libraries it links, the web
# engine's helper process and the X platform plugin, ffmpeg for the stream-audio
# capture, PulseAudio's tools for the microphone list and xdg-open for the
# system browser. The Debian package (cpack -G DEB) declares exactly this list.
RUN_PACKAGES=(
  libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6svg6 libqt6quick6
  libqt6webchannel6 libqt6webenginecore6 libqt6webenginecore6-bin libqt6webenginewidgets6
  qt6-qpa-plugins libcpp-httplib0.11 libicu72 libportaudio2 libssl3 libxcb1
  libstdc++6 libgcc-s1 libc6
  ffmpeg pulseaudio-utils xdg-utils
)

# What the program needs to build and run (./run.sh, ./demo.sh): the compiler
# and development libraries, what it needs to run, and Node.js with python3 for
# the demo's stand-in service.
PROGRAM_PACKAGES=(
  build-essential cmake pkg-config ninja-build git curl ca-certificates openssl
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools
  qt6-websockets-dev qt6-svg-dev qt6-webchannel-dev libqt6opengl6-dev
  libcpp-httplib-dev libboost1.81-dev nlohmann-json3-dev libssl-dev libicu-dev
  portaudio19-dev libwebrtc-audio-processing-dev
  libxcb1-dev
  nodejs python3
  "${RUN_PACKAGES[@]}"
)

# What only the tests need on top (./test.sh): the test framework, a private X
# server with a window manager and a tray host, input and screenshot tools,
# the sanitizer tool chain, the real peers (Chromium, a sound server, speech)
# and valgrind.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev googletest
  xvfb xauth x11-utils x11-xserver-utils valgrind openbox xdotool imagemagick trayer xcompmgr
  clang libclang-rt-14-dev clang-format lld
  python3-cryptography pulseaudio espeak-ng sox
  desktop-file-utils appstream
  chromium
)

usage() { echo "usage: $0 [--tests]" >&2; exit 2; }
DEB_PACKAGES=("${PROGRAM_PACKAGES[@]}")
case "${1:-}" in
  "") ;;
  --tests) DEB_PACKAGES+=("${TEST_PACKAGES[@]}") ;;
  *) usage ;;
esac

missing=()
for pkg in "${DEB_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm is only a package on machines whose Node.js does not ship it.
if ! command -v npm >/dev/null 2>&1; then
  echo "Installing npm"
  $SUDO apt-get install -y -qq --no-install-recommends npm >/dev/null
fi

# Node peers used by the demo's stand-in service and by the tests (pinned by
# tests/fixtures/package-lock.json).
FIXTURES="$ROOT/tests/fixtures"
if [ -f "$FIXTURES/package.json" ]; then
  stamp="$FIXTURES/node_modules/.install-stamp"
  if [ ! -f "$stamp" ] || [ "$FIXTURES/package-lock.json" -nt "$stamp" ] || [ "$FIXTURES/package.json" -nt "$stamp" ]; then
    echo "Installing npm packages for the test fixtures"
    if [ -f "$FIXTURES/package-lock.json" ]; then
      (cd "$FIXTURES" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    else
      (cd "$FIXTURES" && npm install --no-audit --no-fund --loglevel=error >/dev/null)
    fi
    touch "$stamp"
  fi
fi

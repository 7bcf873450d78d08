#!/usr/bin/env bash
# Installs the Debian and npm packages a task needs:
#   (no argument)  building and running the program (./run.sh): no Node.js, no npm
#   --demo         and the demo's stand-in of the service (./demo.sh): Node.js,
#                  python3 and the test fixtures' npm packages
#   --tests        the program, the demo's stand-in and the tests (./test.sh)
#   --print        (with any of the above) says what it would install and
#                  installs nothing
# Idempotent: when everything is already there it does nothing and prints nothing.
# apt shows its own progress while it works (a first install takes minutes).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# What the installed program needs to run: the libraries it links, the web
# engine's helper process and the X platform plugin, ffmpeg for the stream-audio
# capture, PulseAudio's tools for the microphone list and xdg-open for the
# system browser. The Debian package (cpack -G DEB) declares exactly this list.
RUN_PACKAGES=(
  libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6svg6 libqt6quick6
  libqt6webchannel6 libqt6webenginecore6 libqt6webenginecore6-bin libqt6webenginewidgets6
  qt6-qpa-plugins libcpp-httplib0.11 libicu72 libportaudio2 libssl3 libxcb1 libxcb-xinput0 libxcb-xfixes0 zlib1g
  libstdc++6 libgcc-s1 libc6
  ffmpeg pulseaudio-utils xdg-utils
)

# What the program needs to build and run (./run.sh): the compiler and
# development libraries and what it needs to run. Its own code uses no npm
# package and no Node.js.
PROGRAM_PACKAGES=(
  build-essential cmake pkg-config ninja-build git curl ca-certificates openssl
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools
  qt6-websockets-dev qt6-svg-dev qt6-webchannel-dev libqt6opengl6-dev
  libcpp-httplib-dev libboost1.81-dev nlohmann-json3-dev libssl-dev zlib1g-dev libicu-dev
  portaudio19-dev libwebrtc-audio-processing-dev
  libxcb1-dev libxcb-xinput-dev libxcb-xfixes0-dev
  "${RUN_PACKAGES[@]}"
)

# What the demo's stand-in of the service needs on top (./demo.sh): Node.js
# for tests/fixtures/demo/demo_service.js (with the fixtures' npm packages)
# and python3, which reads its first line.
DEMO_PACKAGES=(nodejs python3)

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

usage() { echo "usage: $0 [--demo | --tests] [--print]" >&2; exit 2; }
task=program
print_only=0
for arg in "$@"; do
  case "$arg" in
    --demo) [ "$task" = program ] || usage; task=demo ;;
    --tests) [ "$task" = program ] || usage; task=tests ;;
    --print) print_only=1 ;;
    *) usage ;;
  esac
done
DEB_PACKAGES=("${PROGRAM_PACKAGES[@]}")
case "$task" in
  demo) DEB_PACKAGES+=("${DEMO_PACKAGES[@]}") ;;
  tests) DEB_PACKAGES+=("${DEMO_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
esac

# One question to dpkg for the whole list (a package it does not know is
# left out of its answer).
declare -A INSTALLED=()
while IFS=$'\t' read -r pkg status; do
  [ "$status" = "install ok installed" ] && INSTALLED[$pkg]=1
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${DEB_PACKAGES[@]}" npm 2>/dev/null || true)
installed() { [ -n "${INSTALLED[$1]:-}" ]; }

missing=()
for pkg in "${DEB_PACKAGES[@]}"; do
  installed "$pkg" || missing+=("$pkg")
done

# The Node peers of the demo's stand-in and of the tests (pinned by
# tests/fixtures/package-lock.json), installed again when the lock changed.
FIXTURES="$ROOT/tests/fixtures"
stamp="$FIXTURES/node_modules/.install-stamp"
npm_needed=0
if [ "$task" != program ] && [ -f "$FIXTURES/package.json" ]; then
  if [ ! -f "$stamp" ] || [ "$FIXTURES/package-lock.json" -nt "$stamp" ] || [ "$FIXTURES/package.json" -nt "$stamp" ]; then
    npm_needed=1
  fi
fi
# npm itself is a Debian package of its own (Debian's nodejs does not ship
# it), needed only while the fixtures' packages are installed.
if [ "$npm_needed" -eq 1 ] && ! command -v npm >/dev/null 2>&1 && ! installed npm; then
  missing+=(npm)
fi

if [ "$print_only" -eq 1 ]; then
  echo "task: $task"
  echo "packages: ${DEB_PACKAGES[*]}"
  echo "missing: ${missing[*]}"
  if [ "$task" = program ]; then
    echo "npm: not needed"
  elif [ "$npm_needed" -eq 1 ]; then
    echo "npm: installs the packages of $FIXTURES"
  else
    echo "npm: the packages of $FIXTURES are installed"
  fi
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ "$npm_needed" -eq 1 ]; then
  echo "Installing npm packages for the test fixtures and the demo"
  if [ -f "$FIXTURES/package-lock.json" ]; then
    (cd "$FIXTURES" && npm ci --no-audit --no-fund --loglevel=error)
  else
    (cd "$FIXTURES" && npm install --no-audit --no-fund --loglevel=error)
  fi
  touch "$stamp"
fi

#!/usr/bin/env bash
# Installs what is missing, then: checks the format, builds the program and its
# tests with warnings as errors and runs the whole suite; then it builds the
# lower rooms with Clang, AddressSanitizer and UBSan and runs their tests once
# more. Every test gets one try. --no-sanitize leaves the sanitizer steps out,
# for a quicker run by hand.
#   STELVANE_JOBS  parallel compile jobs (default: the number of cores)
# Every step runs even when an earlier check failed (a build failure skips its
# own tests); the exit status is non-zero when any step failed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

sanitize=1
for arg in "$@"; do
  case "$arg" in
    --no-sanitize) sanitize=0 ;;
    *) echo "usage: $0 [--no-sanitize]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh --tests

# One try per test: a test that fails is a fault to mend, not to run again.

failed=()
times=()
step() {
  local name="$1"
  shift
  local start=$SECONDS status=0
  local TIMEFORMAT="==> $name: %0R s (cpu: %0U s user, %0S s sys)"
  echo "==> $name"
  time "$@" || status=$?
  times+=("$name: $((SECONDS - start)) s")
  if [ "$status" -ne 0 ]; then
    failed+=("$name")
    echo "==> $name FAILED (exit $status)"
  fi
  return "$status"
}

step "format check" scripts/check-format.sh || true
# Line tables are enough for a crash's stack and the sanitizers' reports; full
# debug information took a fifth of the program's compile time.
if step "build" scripts/build.sh build -DSTELVANE_WERROR=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"; then
  step "tests" scripts/run-tests.sh build || true
fi
if [ "$sanitize" -eq 1 ] && step "sanitizer build" scripts/build-sanitized.sh build-sanitize; then
  step "sanitizer tests" scripts/run-tests.sh build-sanitize || true
fi

printf '==> %s\n' "${times[@]}"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "==> failed: ${failed[*]}"
  exit 1
fi

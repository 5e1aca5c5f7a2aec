#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the host build, the
# same tests under AddressSanitizer + UndefinedBehaviorSanitizer, the
# libFuzzer targets for a bounded time, and (when
# the cross toolchain is present) the ARM builds under qemu-arm.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh

jobs=$(nproc)
# Twice as many tests as processors at once: many tests spend their time
# waiting on the programs they start, on signals or on throttled input (one
# per processor left a 2-core machine half idle).
run_preset() {
  echo "=== $1 build ==="
  cmake --preset "$1"
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1" -j "$((2 * jobs))"
}

run_preset default
echo "=== Debian package ==="
tools/check-package.sh build/default
run_preset asan
echo "=== fuzz targets (clang, bounded time) ==="
tools/run-fuzz.sh 20
if [ -x tools/run-arm-tests.sh ]; then
  tools/run-arm-tests.sh
fi
echo "All test suites passed."

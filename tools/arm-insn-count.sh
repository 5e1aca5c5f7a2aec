#!/usr/bin/env bash
# Instructions per sample of every kernel implementation of an ARM build
# with a NEON flavor (ARMv7-A or AArch64), counted under qemu: qemu
# translates one guest instruction per block (-singlestep) and logs every
# block it executes (-d exec,nochain), so the log has one line per executed
# instruction. Each kernel runs over a
# receiver-like block of SAMPLES samples once and three times; the difference
# over 2 x SAMPLES is its count per sample, free of start-up and table
# building. qemu's timing is not a board's; instruction counts are what it
# can tell (they ignore cache misses, which favour the NEON kernels over the
# 128 KiB to 32 MiB tables).
#   tools/arm-insn-count.sh [BUILD_DIR] [SAMPLES]   (default build/arm-armv7-neon, 4096)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/arm-armv7-neon}
samples=${2:-4096}
prog=$build/tests/neon/neon_insn_count
if [ ! -x "$prog" ]; then
  echo "arm-insn-count: $prog not found; build an ARM configuration with NEON first (tools/run-arm-tests.sh armv7-neon)" >&2
  exit 1
fi
case $(grep -m1 '^CMAKE_TOOLCHAIN_FILE' "$build/CMakeCache.txt" 2>/dev/null) in
  *aarch64*) qemu=(qemu-aarch64 -L /usr/aarch64-linux-gnu) ;;
  *) qemu=(qemu-arm -L /usr/arm-linux-gnueabihf) ;;
esac
count() {
  "${qemu[@]}" -singlestep -d exec,nochain -D /dev/stdout "$prog" "$@" | grep -c '^Trace'
}
# Every runnable entry of the registry, as the program lists them.
printf '%-20s %-16s %-18s %-8s %s\n' family implementation flavor form insn/sample
"${qemu[@]}" "$prog" --list | while read -r family impl flavor form; do
  one=$(count "$family" "$impl" "$flavor" "$form" "$samples" 1)
  three=$(count "$family" "$impl" "$flavor" "$form" "$samples" 3)
  printf '%-20s %-16s %-18s %-8s %s\n' "$family" "$impl" "$flavor" "$form" \
    "$(awk -v a="$one" -v b="$three" -v n="$samples" 'BEGIN { printf "%.2f", (b - a) / (2 * n) }')"
done

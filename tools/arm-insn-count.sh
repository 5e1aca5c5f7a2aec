#!/usr/bin/env bash
# Instructions per sample of every kernel implementation of the ARMv7-A
# NEON build, counted under qemu-arm: qemu translates one guest instruction
# per block (-singlestep) and logs every block it executes (-d exec,nochain),
# so the log has one line per executed instruction. Each kernel runs over a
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
  echo "arm-insn-count: $prog not found; build the armv7-neon configuration first (tools/run-arm-tests.sh armv7-neon)" >&2
  exit 1
fi
count() {
  qemu-arm -L /usr/arm-linux-gnueabihf -singlestep -d exec,nochain -D /dev/stdout "$prog" "$@" | grep -c '^Trace'
}
entries=(
  magnitude_uc8:lookup,lookup_unroll_4,exact,neon_vrsqrte
  magnitude_power_uc8:twopass,lookup,lookup_unroll_4,neon_vrsqrte
  magnitude_sc16:exact_u32,exact_float,neon_vrsqrte
  magnitude_sc16q11:exact_u32,exact_float,11bit_table,12bit_table,neon_vrsqrte
  mean_power_u16:float,u32,u64,neon_float
  count_above_u16:generic,neon
)
printf '%-20s %-16s %-18s %-8s %s\n' family implementation flavor form insn/sample
for line in "${entries[@]}"; do
  family=${line%%:*}
  IFS=, read -r -a impls <<<"${line#*:}"
  for impl in "${impls[@]}"; do
    for flavor in generic armv7a_neon_vfpv4; do
      case $impl in neon*) [ $flavor = generic ] && continue ;; esac
      for form in plain aligned; do
        [ $flavor = generic ] && [ $form = aligned ] && continue
        one=$(count "$family" "$impl" "$flavor" "$form" "$samples" 1)
        three=$(count "$family" "$impl" "$flavor" "$form" "$samples" 3)
        printf '%-20s %-16s %-18s %-8s %s\n' "$family" "$impl" "$flavor" "$form" \
          "$(awk -v a="$one" -v b="$three" -v n="$samples" 'BEGIN { printf "%.2f", (b - a) / (2 * n) }')"
      done
    done
  done
done

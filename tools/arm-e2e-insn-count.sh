#!/usr/bin/env bash
# Instructions per sample of the whole ARM skyloom decoding a busy-sky UC8
# recording, counted under qemu as tools/arm-insn-count.sh counts the
# kernels: qemu translates one guest instruction per block (-singlestep) and
# logs every block it executes (-d exec,nochain), so the log has one line
# per executed instruction. skyloom decodes the first SHORT seconds and the
# first LONG seconds of one recording; the difference over the extra
# samples is its count per sample, free of start-up (tables, option
# parsing, thread start) and of the end. Reading, conversion, demodulation,
# decoding, tracking and the output (raw, to /dev/null) are all counted.
#   tools/arm-e2e-insn-count.sh [BUILD_DIR] [SHORT] [LONG] [AIRCRAFT] [SKYLOOM OPTIONS...]
#   (default build/arm-armv7-neon, 0.1 and 0.3 s, 200 aircraft = about
#   1,000 replies a second)
# Pass --threads 1 for the work of one demodulation thread (a recording is
# otherwise decoded by one worker per processor, which adds their work).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/arm-armv7-neon}
short=${2:-0.1}
long=${3:-0.3}
aircraft=${4:-200}
shift $(($# < 4 ? $# : 4))
options=("$@")
skyloom=$build/receiver/skyloom
siggen=$build/tools/skyloom-siggen
for bin in "$skyloom" "$siggen"; do
  [ -x "$bin" ] || { echo "arm-e2e-insn-count: $bin not found; build it first (tools/run-arm-tests.sh)" >&2; exit 1; }
done
# The emulator follows the build's toolchain file.
case $(grep -m1 '^CMAKE_TOOLCHAIN_FILE' "$build/CMakeCache.txt" 2>/dev/null) in
  *aarch64*) qemu=(qemu-aarch64 -L /usr/aarch64-linux-gnu) ;;
  *armhf*) qemu=(qemu-arm -L /usr/arm-linux-gnueabihf) ;;
  *) echo "arm-e2e-insn-count: $build is not an ARM build" >&2; exit 1 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"${qemu[@]}" "$siggen" --busy-sky "$aircraft" --duration "$long" --seed 7 --format uc8 \
  --output "$work/long.bin" --truth "$work/truth.txt"
# 2.4 MS/s, two bytes a sample.
short_samples=$(awk -v s="$short" 'BEGIN { printf "%d", s * 2400000 }')
long_samples=$(($(stat -c %s "$work/long.bin") / 2))
head -c $((short_samples * 2)) "$work/long.bin" >"$work/short.bin"

count() {
  "${qemu[@]}" -singlestep -d exec,nochain -D /dev/stdout "$skyloom" --ifile "$1" --output raw "${options[@]}" 2>/dev/null |
    grep -c '^Trace' || true
}
one=$(count "$work/short.bin")
two=$(count "$work/long.bin")
"${qemu[@]}" "$skyloom" --ifile "$work/long.bin" --output raw "${options[@]}" >"$work/out.txt" 2>/dev/null
echo "build $build ${options[*]}: $(wc -l <"$work/out.txt") messages from $long_samples samples ($aircraft aircraft)"
awk -v a="$one" -v b="$two" -v n=$((long_samples - short_samples)) \
  'BEGIN { printf "instructions per sample, end to end: %.1f (%d instructions over %d samples)\n", (b - a) / n, b - a, n }'

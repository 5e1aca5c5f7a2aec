#!/usr/bin/env bash
# Parallel decode of a recording: wall time of `--threads N` against one
# thread on the same synthesized busy-sky UC8 recording, measured in one run
# (the two alternate, median of REPEATS each), and a check that both write
# the same messages, line for line. Also the processor time of the merging
# thread's work (polling excluded) per minute of signal: what stays serial,
# the limit of the speed-up, and much less noisy than wall time on a shared
# machine. And the speed-up the processor times allow (one thread's
# demodulation thread against the largest of the merging thread's work, the
# reader's time and the workers' time shared by the threads): what an
# otherwise idle machine would give, less the start and the end of the
# decode. Then the processors the rest of the machine left idle meanwhile,
# measured over the one-thread runs, and the time the hypervisor stole (from
# /proc/stat): on a shared machine the wall ratio follows them.
#   bench/e2e_threads.sh [BUILD_DIR] [THREADS] [SECONDS] [REPEATS] [DEMOD] [modeac]
# BUILD_DIR must hold receiver/skyloom and tools/skyloom-siggen (default
# build/release); THREADS defaults to 8, SECONDS to 60, REPEATS to 5, DEMOD to
# soft (the default demodulator; or standard). With `modeac` the sky has two
# Mode A/C radars too and both decodes run with --modeac.
set -euo pipefail
build=${1:-build/release}
threads=${2:-8}
seconds=${3:-60}
repeats=${4:-5}
demod=${5:-soft}
modeac=()
radars=()
if [ "${6:-}" = modeac ]; then
  modeac=(--modeac)
  radars=(--modeac-radars 2)
fi
skyloom=$build/receiver/skyloom
siggen=$build/tools/skyloom-siggen
for bin in "$skyloom" "$siggen"; do
  [ -x "$bin" ] || { echo "e2e_threads: $bin not found (build skyloom and skyloom-siggen first)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rec=$work/busy_sky_uc8_2400k_seed7.bin
"$siggen" --busy-sky 200 "${radars[@]}" --duration "$seconds" --seed 7 --format uc8 --output "$rec" > /dev/null
cat "$rec" > /dev/null  # the page cache holds it: decoding is measured, not the disk

# Seconds of decoding as the program reports them (start-up excluded).
decode() {  # threads output-file
  "$skyloom" --ifile "$rec" --demod "$demod" "${modeac[@]}" --output raw-ts --stats --threads "$1" > "$2" 2> "$work/err.txt"
  awk -F': *' '/^  wall time:/ {print $2 + 0}' "$work/err.txt"
}
# The merging thread's processor time less its polling, in seconds per
# minute of signal, from the last decode's statistics.
serial() {
  awk -v s="$seconds" '/merging thread [0-9]/ {t = $5; p = $7; sub(/^\(/, "", p); printf "%.4f\n", (t - p) * 60 / s}' "$work/err.txt"
}
# The processor time one thread's demodulation thread took; with several,
# the largest of the merging thread's work, the reader's time and the
# workers' time (polling excluded) divided by the threads.
cpu_one() {
  awk '/demodulation thread/ {print $5}' "$work/err.txt"
}
cpu_many() {
  awk -v n="$threads" '/merging thread [0-9]/ {t = $5; p = $7; sub(/^\(/, "", p)}
    / workers / {w = $2; q = $4; sub(/^\(/, "", q); r = $10}
    END {m = (w - q) / n; if (t - p > m) m = t - p; if (r > m) m = r; printf "%.4f\n", m}' "$work/err.txt"
}
# Idle and stolen processor time so far, in clock ticks, and the time (Linux).
ticks() {
  if [ -r /proc/stat ]; then awk '/^cpu / {print $5 + $6, $9}' /proc/stat; else echo "0 0"; fi
  date +%s.%N
}
idle=0
stolen=0
span=0
one=()
many=()
serial_cpu=()
cpu1=()
cpun=()
for ((i = 0; i < repeats; i++)); do
  before=($(ticks))
  one+=("$(decode 1 "$work/one.txt")")
  after=($(ticks))
  idle=$((idle + after[0] - before[0]))
  stolen=$((stolen + after[1] - before[1]))
  span=$(awk -v s="$span" -v a="${before[2]}" -v b="${after[2]}" 'BEGIN {print s + b - a}')
  cpu1+=("$(cpu_one)")
  many+=("$(decode "$threads" "$work/many.txt")")
  serial_cpu+=("$(serial)")
  cpun+=("$(cpu_many)")
  cmp -s "$work/one.txt" "$work/many.txt" || { echo "e2e_threads: --threads $threads wrote other messages than one thread" >&2; exit 1; }
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
t1=$(median "${one[@]}")
tn=$(median "${many[@]}")
lines=$(wc -l < "$work/one.txt")
echo "busy sky: 200 aircraft${radars:+, 2 Mode A/C radars}, $seconds s of UC8, --demod $demod ${modeac[*]}: $lines messages, identical with 1 and $threads threads"
sed -n '/parallel decode:/,/ workers /p' "$work/err.txt" | sed 's/^  */  /'
echo "one thread: $t1 s, $threads threads: $tn s (median of $repeats, alternated)"
echo "  each run, one thread: ${one[*]}; $threads threads: ${many[*]}"
awk -v i="$idle" -v st="$stolen" -v t="$span" -v hz="$(getconf CLK_TCK 2> /dev/null || echo 100)" -v n="$(nproc 2> /dev/null || echo 1)" \
  'BEGIN {if (t <= 0) t = 1; printf "  meanwhile (over the one-thread runs): %.1f of %d processors idle, %.2f stolen\n", i / hz / t, n, st / hz / t}'
echo "merging thread's work: $(median "${serial_cpu[@]}") s of processor time per minute of signal (median)"
awk -v a="$t1" -v b="$tn" -v n="$threads" -v s="$seconds" \
  'BEGIN {printf "speed-up with %d threads: %.2fx (%.0fx and %.0fx real time)\n", n, a / b, s / a, s / b}'
awk -v a="$(median "${cpu1[@]}")" -v b="$(median "${cpun[@]}")" -v n="$threads" \
  'BEGIN {printf "processor times: one thread %.3f s, %d threads %.3f s each: they allow %.2fx\n", a, n, b, a / b}'

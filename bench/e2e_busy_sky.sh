#!/usr/bin/env bash
# End-to-end speed and memory of skyloom on a synthesized busy-sky UC8
# recording: signal time / wall time, and peak resident memory.
#   bench/e2e_busy_sky.sh [BUILD_DIR] [AIRCRAFT] [SECONDS]
# BUILD_DIR must hold receiver/skyloom and tools/skyloom-siggen (default
# build/release). 200 aircraft send about 1,000 replies a second.
set -euo pipefail
build=${1:-build/release}
aircraft=${2:-200}
seconds=${3:-60}
skyloom=$build/receiver/skyloom
siggen=$build/tools/skyloom-siggen
for bin in "$skyloom" "$siggen"; do
  [ -x "$bin" ] || { echo "e2e_busy_sky: $bin not found (build skyloom and skyloom-siggen first)" >&2; exit 1; }
done
if [ ! -x /usr/bin/time ]; then
  echo "e2e_busy_sky: /usr/bin/time is needed (Debian package 'time')" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rec=$work/busy_sky_uc8_2400k_seed7.bin
"$siggen" --busy-sky "$aircraft" --duration "$seconds" --seed 7 --format uc8 --output "$rec" --truth "$work/truth.txt"
replies=$(grep -vc '^#' "$work/truth.txt")

# Warm the page cache so the run measures decoding, not the disk.
cat "$rec" > /dev/null
/usr/bin/time -v "$skyloom" --ifile "$rec" --output raw --stats > "$work/out.txt" 2> "$work/err.txt"

wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/err.txt")
rss_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/err.txt")
ratio=$(awk -F': *' '/ratio to real time/ {print $2}' "$work/err.txt")
decoded=$(wc -l < "$work/out.txt")
echo "busy sky: $aircraft aircraft, $seconds s of UC8 at 2.4 MS/s, $replies replies sent, $decoded decoded"
echo "wall time $wall; signal time / wall time: $ratio"
echo "peak resident memory: $((rss_kb / 1024)) MiB ($rss_kb kB)"

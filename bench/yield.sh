#!/usr/bin/env bash
# Mode S yield of skyloom's demodulators on synthesized recordings.
#   bench/yield.sh [BUILD_DIR] [OUT_DIR] [SEEDS] [REPLIES] [SKY_SECONDS] [NOISE_SECONDS]
# BUILD_DIR holds receiver/skyloom, tools/skyloom-siggen and tools/skyloom-yield
# (default build/release). Writes OUT_DIR/yield.csv, OUT_DIR/yield.svg (recall
# against SNR) and prints one table per demodulator and correction setting:
#   - sweeps: REPLIES replies per seed (default 20000, seeds 1..SEEDS, default 3)
#     with SNR uniform in 8..52 dB, plus 2000 overlapping pairs per seed, under
#     the front-end model (shaped pulses, carrier offsets to 150 kHz, DC offset,
#     I/Q imbalance; replies above 0 dBFS clip), with the known-start bounds;
#   - a busy sky (200 aircraft, a radar with interrogator code 37) of
#     SKY_SECONDS (default 60) and pure noise of NOISE_SECONDS (default 60):
#     false and mistimed reports, and the ratio to real time.
set -euo pipefail
build=${1:-build/release}
out=${2:-yield-out}
seeds=${3:-3}
replies=${4:-20000}
sky_seconds=${5:-60}
noise_seconds=${6:-60}
noise=-38
skyloom=$build/receiver/skyloom
siggen=$build/tools/skyloom-siggen
score=$build/tools/skyloom-yield
for bin in "$skyloom" "$siggen" "$score"; do
  [ -x "$bin" ] || { echo "yield: $bin not found (build skyloom, skyloom-siggen and skyloom-yield first)" >&2; exit 1; }
done
work=$out/work
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
csv=$out/yield.csv
echo "label,bin,sent,recall,bound0,bound1,bound2,false,mistimed" > "$csv"

# Demodulator and correction settings: the label, then the options.
settings=("soft:--demod soft" "soft-nofix:--demod soft --nfix-crc 0" "soft-fix2:--demod soft --nfix-crc 2"
          "standard:--demod standard" "standard-nofix:--demod standard --nfix-crc 0"
          "standard-fix2:--demod standard --nfix-crc 2")

# Sweeps: one recording per seed, all seeds scored together.
for s in $(seq 1 "$seeds"); do
  "$siggen" --sweep 8:52:"$replies" --overlap-pairs 2000 --model --noise $noise --seed "$s" \
    --output "$work/sweep$s.bin" --truth "$work/sweep$s.txt"
done
for entry in "${settings[@]}"; do
  label=${entry%%:*}; opts=${entry#*:}
  args=()
  for s in $(seq 1 "$seeds"); do
    # shellcheck disable=SC2086
    "$skyloom" --ifile "$work/sweep$s.bin" --output raw-ts $opts > "$work/sweep$s.$label.out" 2>/dev/null
    args+=(--truth "$work/sweep$s.txt" --decoded "$work/sweep$s.$label.out")
  done
  "$score" "${args[@]}" --noise $noise --label "sweep $label" --csv "$csv"
done
# The known-start bounds (they do not depend on the demodulator).
args=()
for s in $(seq 1 "$seeds"); do
  args+=(--truth "$work/sweep$s.txt" --decoded "$work/sweep$s.soft.out" --recording "$work/sweep$s.bin")
done
"$score" "${args[@]}" --noise $noise --label "bounds" --csv "$csv"

# Busy sky and pure noise: false and mistimed reports, throughput.
"$siggen" --busy-sky 200 --duration "$sky_seconds" --seed 7 --model --noise $noise --radar 37:4 \
  --output "$work/sky.bin" --truth "$work/sky.txt"
"$siggen" --duration "$noise_seconds" --seed 8 --model --noise $noise --output "$work/noise.bin" --truth "$work/noise.txt"
for entry in "${settings[@]}"; do
  label=${entry%%:*}; opts=${entry#*:}
  for rec in sky noise; do
    cat "$work/$rec.bin" > /dev/null
    # shellcheck disable=SC2086
    "$skyloom" --ifile "$work/$rec.bin" --output raw-ts --stats $opts > "$work/$rec.out" 2> "$work/$rec.err"
    ratio=$(awk -F': *' '/ratio to real time/ {print $2}' "$work/$rec.err")
    "$score" --truth "$work/$rec.txt" --decoded "$work/$rec.out" --noise $noise --label "$rec $label" | head -1 |
      sed "s/\$/, ratio to real time $ratio/"
  done
done

# Recall against SNR: one polyline per demodulator at its default correction,
# and the known-start bounds.
awk -F, -v out="$out/yield.svg" '
  NR == 1 { next }
  $2 ~ /^[0-9]/ && $3 >= 50 {
    split($2, b, "-"); x = (b[1] + b[2]) / 2
    if ($1 == "sweep soft" || $1 == "sweep standard") pts[$1] = pts[$1] sprintf(" %.1f,%.1f", 60 + x * 12, 40 + (1 - $4) * 300)
    if ($1 == "bounds") {
      b1 = b1 sprintf(" %.1f,%.1f", 60 + x * 12, 40 + (1 - $6) * 300)
      b2 = b2 sprintf(" %.1f,%.1f", 60 + x * 12, 40 + (1 - $7) * 300)
    }
  }
  END {
    printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"760\" height=\"400\" font-family=\"sans-serif\" font-size=\"12\">\n" > out
    printf "<rect width=\"760\" height=\"400\" fill=\"white\"/>\n" > out
    printf "<text x=\"60\" y=\"24\">Mode S recall against SNR (peak pulse power over noise power per sample)</text>\n" > out
    for (y = 0; y <= 10; y += 2) {
      yy = 40 + (1 - y / 10) * 300
      printf "<line x1=\"60\" y1=\"%d\" x2=\"690\" y2=\"%d\" stroke=\"#ddd\"/><text x=\"30\" y=\"%d\">%.1f</text>\n", yy, yy, yy + 4, y / 10 > out
    }
    for (x = 8; x <= 52; x += 4) {
      printf "<text x=\"%d\" y=\"360\">%d</text>\n", 60 + x * 12 - 6, x > out
    }
    printf "<text x=\"330\" y=\"385\">SNR, dB</text>\n" > out
    printf "<polyline fill=\"none\" stroke=\"#1565c0\" stroke-width=\"2\" points=\"%s\"/>\n", pts["sweep soft"] > out
    printf "<polyline fill=\"none\" stroke=\"#e65100\" stroke-width=\"2\" points=\"%s\"/>\n", pts["sweep standard"] > out
    printf "<polyline fill=\"none\" stroke=\"#888\" stroke-dasharray=\"4 3\" points=\"%s\"/>\n", b1 > out
    printf "<polyline fill=\"none\" stroke=\"#bbb\" stroke-dasharray=\"4 3\" points=\"%s\"/>\n", b2 > out
    printf "<text x=\"500\" y=\"300\" fill=\"#1565c0\">soft (default)</text>\n" > out
    printf "<text x=\"500\" y=\"316\" fill=\"#e65100\">standard</text>\n" > out
    printf "<text x=\"500\" y=\"332\" fill=\"#888\">known start, &lt;= 1 / &lt;= 2 bits wrong</text>\n" > out
    printf "</svg>\n" > out
  }' "$csv"
echo "wrote $csv and $out/yield.svg"

#!/usr/bin/env bash
# Mode A/C yield of skyloom on synthesized recordings with ground truth:
#   1. busy sky (Mode S aircraft that also answer rotating Mode A/C radars):
#      recall by SNR, codes reported that were never sent, duplicates, and
#      whether the Mode S output is the same with and without --modeac;
#   2. pure noise: Mode A/C codes reported.
#
#   bench/modeac_yield.sh [options] [-- extra skyloom options]
#     --build DIR        holds receiver/skyloom and tools/skyloom-siggen (build/release)
#     --aircraft N       busy-sky aircraft (200)       --radars N   Mode A/C radars (2)
#     --seconds S        busy-sky length (60)          --noise-seconds S  pure noise (60; 0 skips)
#     --seed N           (7)                           --noise DBFS noise power (-38)
#     --min-level DBFS --max-level DBFS  reply levels (noise + 10, noise + 36)
#     --model            shaped Mode S pulses, carrier offsets, DC offset and I/Q imbalance
#     --keep DIR         keep the recordings and outputs in DIR
# SNR is the reply's peak pulse power over the complex noise power per
# sample. A reply counts as found when a Mode A/C report with its code has
# its F2 time within 10 us of the true one; every report that matches no
# sent reply of that code is counted as invented. The bound is the share of
# replies read right by slicing their positions at the true time
# (bench/modeac_slice.cpp); "recall of the bound" counts the replies found
# among those.
set -euo pipefail
build=build/release aircraft=200 radars=2 seconds=60 noise_seconds=60 seed=7 noise=-38
min_level="" max_level="" keep="" model=()
extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --aircraft) aircraft=$2; shift 2 ;;
    --radars) radars=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --noise-seconds) noise_seconds=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --noise) noise=$2; shift 2 ;;
    --min-level) min_level=$2; shift 2 ;;
    --max-level) max_level=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --model) model=(--model); shift ;;
    --) shift; extra=("$@"); break ;;
    *) echo "modeac_yield: unknown option $1 (see the comment at the top of the script)" >&2; exit 2 ;;
  esac
done
skyloom=$build/receiver/skyloom
siggen=$build/tools/skyloom-siggen
slice=$build/bench/modeac_slice
for bin in "$skyloom" "$siggen" "$slice"; do
  [ -x "$bin" ] || { echo "modeac_yield: $bin not found (build skyloom, skyloom-siggen and modeac_slice first)" >&2; exit 1; }
done
[ -n "$min_level" ] || min_level=$(awk -v n="$noise" 'BEGIN { print n + 10 }')
[ -n "$max_level" ] || max_level=$(awk -v n="$noise" 'BEGIN { print n + 36 }')
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  work=$keep
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

"$siggen" --busy-sky "$aircraft" --modeac-radars "$radars" --duration "$seconds" --seed "$seed" --noise "$noise" \
  --min-level "$min_level" --max-level "$max_level" "${model[@]}" --output "$work/sky.bin" --truth "$work/sky.txt"
"$skyloom" --ifile "$work/sky.bin" --output json --modeac "${extra[@]}" > "$work/with.json" &
"$skyloom" --ifile "$work/sky.bin" --output json "${extra[@]}" > "$work/without.json" &
"$slice" "$work/sky.bin" "$work/sky.txt" > "$work/slice.txt" &
wait %1 && wait %2 && wait %3

echo "busy sky: $aircraft aircraft, $radars radars, $seconds s, noise $noise dBFS, seed $seed ${model[*]:-}," \
  "skyloom options: --modeac ${extra[*]:-}"
awk -v noise="$noise" -v seconds="$seconds" '
  function bin_of(snr) {
    if (snr < 10) return "<10"
    if (snr < 24) { lo = 2 * int(snr / 2); return lo "-" lo + 2 }
    return "24-36"
  }
  FNR == 1 { file++ }
  file == 1 && /kind=modeac/ {
    n++
    for (i = 1; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
    t_ticks[n] = f["ticks"] + 243.6   # F2 time
    t_code[n] = f["hex"]
    t_bin[n] = bin_of(f["level"] - noise)
    t_ovl[n] = f["overlap"]
    t_addr[n] = ("addr" in f) ? f["addr"] : ""
    key = int(t_ticks[n] / 120)
    bucket[key] = bucket[key] " " n
    sent[t_bin[n]]++
    if (f["overlap"] == 0) clean[t_bin[n]]++
    delete f
    next
  }
  file == 2 { slice_ok[FNR] = $1; next }
  file == 3 && /"df":"modeac"/ {
    match($0, /"ts":[0-9]+/); ts = substr($0, RSTART + 5, RLENGTH - 5) + 0
    match($0, /"hex":"[0-9A-F]+"/); code = substr($0, RSTART + 7, RLENGTH - 8)
    reports++
    addr = ""
    if ($0 ~ /"matched":true/) { matched++; match($0, /"addr":"[0-9a-f]+"/); addr = substr($0, RSTART + 8, RLENGTH - 9) }
    hit = 0
    for (k = int(ts / 120) - 1; k <= int(ts / 120) + 1 && !hit; k++) {
      cnt = split(bucket[k], ids, " ")
      for (j = 1; j <= cnt; j++) {
        id = ids[j]
        d = ts - t_ticks[id]; if (d < 0) d = -d
        if (d <= 120 && t_code[id] == code) {
          if (found_id[id]) dup++
          else { found_id[id] = 1; found[t_bin[id]]++; if (t_ovl[id] == 0) found_clean[t_bin[id]]++ }
          if (addr != "" && addr == t_addr[id]) matched_right++
          hit = 1; break
        }
      }
    }
    if (!hit) invented++
  }
  END {
    for (id = 1; id <= n; id++)
      if (slice_ok[id]) { bound[t_bin[id]]++; if (found_id[id]) found_bound[t_bin[id]]++ }
    nb = split("10-12 12-14 14-16 16-18 18-20 20-22 22-24 24-36", bins, " ")
    line1 = sprintf("%-26s", "SNR (dB)"); line2 = sprintf("%-26s", "replies sent")
    line3 = sprintf("%-26s", "recall"); line4 = sprintf("%-26s", "recall, not overlapped")
    line5 = sprintf("%-26s", "bound: sliced at true time"); line6 = sprintf("%-26s", "recall of the bound")
    for (b = 1; b <= nb; b++) {
      k = bins[b]
      line1 = line1 sprintf(" %7s", k); line2 = line2 sprintf(" %7d", sent[k])
      line3 = line3 sprintf(" %7.3f", sent[k] ? found[k] / sent[k] : 0)
      line4 = line4 sprintf(" %7.3f", clean[k] ? found_clean[k] / clean[k] : 0)
      line5 = line5 sprintf(" %7.3f", sent[k] ? bound[k] / sent[k] : 0)
      line6 = line6 sprintf(" %7.3f", bound[k] ? found_bound[k] / bound[k] : 0)
    }
    print line1; print line2; print line3; print line4; print line5; print line6
    printf "reports %d (matched to a Mode S aircraft %d, to the right one %d), duplicates %d,",
      reports, matched, matched_right, dup
    printf " invented %d (%.2f per 10 min)\n", invented, invented * 600 / seconds
  }' "$work/sky.txt" "$work/slice.txt" "$work/with.json"

# Mode S output with and without --modeac: the same lines, in the same order
# (sys_ms, the system time of reading, differs from run to run).
grep -v '"df":"modeac"' "$work/with.json" | sed 's/"sys_ms":[0-9]*,//' > "$work/with_modes.json" || true
sed -i 's/"sys_ms":[0-9]*,//' "$work/without.json"
if cmp -s "$work/with_modes.json" "$work/without.json"; then
  echo "Mode S output with --modeac: identical ($(wc -l < "$work/without.json") messages)"
else
  lost=$(comm -23 <(sort "$work/without.json") <(sort "$work/with_modes.json") | wc -l)
  added=$(comm -13 <(sort "$work/without.json") <(sort "$work/with_modes.json") | wc -l)
  echo "Mode S output with --modeac: DIFFERENT ($lost lost, $added added)"
fi

if [ "$noise_seconds" != 0 ]; then
  codes=$("$siggen" --duration "$noise_seconds" --noise "$noise" --seed "$((seed + 1000))" "${model[@]}" --output - |
    "$skyloom" --ifile - --output json --modeac "${extra[@]}" | grep -c '"df":"modeac"' || true)
  echo "pure noise: $noise_seconds s at $noise dBFS: $codes Mode A/C codes reported"
fi

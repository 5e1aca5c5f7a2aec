#!/usr/bin/env bash
# Builds the libFuzzer targets (preset 'fuzz': clang, ASan + UBSan, coverage
# on every module) and runs each for a bounded time from an empty corpus:
#   fuzz_decoder  Mode S scorer and decoder
#   fuzz_commb    Comm-B inference and register decoders
#   fuzz_demod    the demodulators on arbitrary magnitude buffers
#   fuzz_convert  the converters of the three sample formats, every kernel
# A crash, a sanitizer report or a broken invariant fails the run; libFuzzer
# leaves the input in the build directory (crash-*) to keep as a regression
# input.
#   tools/run-fuzz.sh [SECONDS per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
jobs=$(nproc)
targets=(fuzz_decoder fuzz_commb fuzz_demod fuzz_convert)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target "${targets[@]}"
dir=build/fuzz/tests/fuzz

# As many targets at once as there are processors (each is one process for
# its whole time, so every target gets the processor-seconds it would get
# run alone).
failed=()
for ((first = 0; first < ${#targets[@]}; first += jobs)); do
  batch=("${targets[@]:first:jobs}")
  pids=()
  for target in "${batch[@]}"; do
    echo "--- $target, $seconds s"
    mkdir -p "$dir/corpus-$target"
    (cd "$dir" && exec "./$target" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
       "corpus-$target" 2>"$target.log") &
    pids+=($!)
  done
  for i in "${!batch[@]}"; do
    target=${batch[$i]}
    if wait "${pids[$i]}"; then
      echo "--- $target: $(grep -E "^stat::number_of_executed_units" "$dir/$target.log" || true)"
    else
      failed+=("$target")
    fi
  done
done
for target in "${failed[@]}"; do
  echo "run-fuzz: $target failed:" >&2
  tail -n 40 "$dir/$target.log" >&2
done
[ ${#failed[@]} -eq 0 ] || exit 1
echo "Fuzz targets ran clean."

#!/usr/bin/env bash
# Builds skyloom and decodes a recording with it. With no argument it first
# synthesizes a short busy-sky UC8 recording to decode.
#   tools/demo.sh                    decode a synthesized recording
#   tools/demo.sh FILE [OPTIONS...]  decode FILE (UC8 unless --iformat is given)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh >&2

cmake --preset release >&2
cmake --build --preset release -j "$(nproc)" --target skyloom skyloom-siggen >&2
bin=build/release

if [ $# -eq 0 ]; then
  recording=build/release/demo_busy_sky_uc8.bin
  "$bin/tools/skyloom-siggen" --busy-sky 40 --duration 10 --seed 7 --format uc8 \
      --output "$recording" --truth build/release/demo_busy_sky_truth.txt
  set -- "$recording"
fi
file=$1
shift
exec "$bin/receiver/skyloom" --ifile "$file" --stats "$@"

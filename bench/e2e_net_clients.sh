#!/usr/bin/env bash
# What the network outputs cost a whole decode: skyloom on a synthesized
# busy-sky UC8 recording, without --net, with --net and no client, and with
# four Beast clients (the Python Beast client of the tests, parsing every
# frame) and one SBS client attached. Prints the ratio to real time of each
# (median of RUNS runs), the change against no network, and the peak
# resident memory.
#   bench/e2e_net_clients.sh [BUILD_DIR] [AIRCRAFT] [SECONDS] [RUNS]
# BUILD_DIR must hold receiver/skyloom and tools/skyloom-siggen (default
# build/release).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/release}
aircraft=${2:-200}
seconds=${3:-60}
runs=${4:-3}
skyloom=$build/receiver/skyloom
siggen=$build/tools/skyloom-siggen
follow=$here/../tests/net/beast_follow.py
for bin in "$skyloom" "$siggen"; do
  [ -x "$bin" ] || { echo "e2e_net_clients: $bin not found (build skyloom and skyloom-siggen first)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "e2e_net_clients: /usr/bin/time is needed (Debian package 'time')" >&2; exit 1; }
command -v python3 >/dev/null || { echo "e2e_net_clients: python3 is needed for the clients" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
rec=$work/busy_sky_uc8_2400k_seed7.bin
"$siggen" --busy-sky "$aircraft" --duration "$seconds" --seed 7 --format uc8 --output "$rec" --truth "$work/truth.txt"
cat "$rec" > /dev/null  # warm the page cache: measure decoding, not the disk

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# run NAME CLIENTS [skyloom options...]: one decode; appends "ratio rss_kb" to $work/NAME.
run() {
  local name=$1 clients=$2
  shift 2
  local err=$work/$name.err
  /usr/bin/time -v "$skyloom" --ifile "$rec" --output none --stats "$@" 2> "$err" &
  local sky=$!
  if [ "$clients" -gt 0 ]; then
    local i
    for i in 1 2 3 4; do
      python3 "$follow" --port "$beast" > "$work/beast$i.txt" &
      pids+=($!)
    done
    python3 -c "
import socket, sys, time
for _ in range(500):
    try:
        s = socket.create_connection(('127.0.0.1', $sbs)); break
    except OSError:
        time.sleep(0.01)
n = 0
while True:
    b = s.recv(65536)
    if not b: break
    n += b.count(b'\n')
open('$work/sbs.txt', 'w').write(str(n))
" &
    pids+=($!)
  fi
  wait "$sky"
  local p
  for p in "${pids[@]}"; do wait "$p" || true; done
  pids=()
  local ratio rss
  ratio=$(awk -F': *' '/ratio to real time/ {print $2}' "$err" | tr -d x)
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$err")
  echo "$ratio $rss" >> "$work/$name"
  if [ "$clients" -gt 0 ]; then
    local want got
    want=$(sed -n 's/.*beast output.*, \([0-9]*\) messages,.*/\1/p' "$err")
    for i in 1 2 3 4; do
      got=$(wc -l < "$work/beast$i.txt")
      [ "$got" = "$want" ] || echo "e2e_net_clients: Beast client $i got $got of $want messages" >&2
    done
  fi
}

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

for ((k = 0; k < runs; ++k)); do
  run plain 0
  beast=$(free_port); sbs=$(free_port)
  run net_idle 0 --net --http-port 0 --net-beast-port "$beast" --net-raw-port 0 --net-sbs-port "$sbs"
  beast=$(free_port); sbs=$(free_port)
  run net_clients 5 --net --http-port 0 --net-beast-port "$beast" --net-raw-port 0 --net-sbs-port "$sbs" \
    --net-wait-clients 5
done

echo "busy sky: $aircraft aircraft, $seconds s of UC8 at 2.4 MS/s; median of $runs runs each"
base=$(cut -d' ' -f1 "$work/plain" | median)
for name in plain net_idle net_clients; do
  r=$(cut -d' ' -f1 "$work/$name" | median)
  rss=$(cut -d' ' -f2 "$work/$name" | sort -n | tail -1)
  change=$(awk -v r="$r" -v b="$base" 'BEGIN {printf "%+.1f %%", (r / b - 1) * 100}')
  printf '  %-40s ratio to real time %7.1fx  (%s against no network)  peak memory %d MiB\n' \
    "$(case $name in plain) echo 'no --net';; net_idle) echo '--net, no client';; *) echo '--net, 4 Beast + 1 SBS clients';; esac)" \
    "$r" "$change" "$((rss / 1024))"
done

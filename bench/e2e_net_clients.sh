#!/usr/bin/env bash
# What the network outputs cost a whole decode: skyloom on a synthesized
# busy-sky UC8 recording, without --net, with --net and no client, and with
# four Beast clients and one SBS client attached (each keeps every byte; the
# Beast streams are then checked with the Python Beast client of the tests).
# Prints the ratio to real time of each (median of RUNS runs), the change
# against no network, and the peak resident memory.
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
    # Clients that take every byte and keep it; the Beast streams are parsed
    # after the run, so that the clients' own work does not compete with the
    # decode for the processor.
    local i port
    for i in 1 2 3 4 5; do
      port=$beast
      [ "$i" = 5 ] && port=$sbs
      python3 -c "
import socket, sys, time
for _ in range(500):
    try:
        s = socket.create_connection(('127.0.0.1', $port)); break
    except OSError:
        time.sleep(0.01)
with open('$work/client$i.bin', 'wb') as f:
    while True:
        b = s.recv(262144)
        if not b: break
        f.write(b)
" &
      pids+=($!)
    done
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
      got=$(python3 "$follow" --file "$work/client$i.bin" | wc -l)
      [ "$got" = "$want" ] || echo "e2e_net_clients: Beast client $i got $got of $want messages" >&2
    done
    got=$(tr -cd '\n' < "$work/client5.bin" | wc -c)
    [ "$got" -gt 0 ] || echo "e2e_net_clients: the SBS client got no line" >&2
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
  spread=$(cut -d' ' -f1 "$work/$name" | sort -n | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.1f-%.1f", lo, hi}')
  rss=$(cut -d' ' -f2 "$work/$name" | sort -n | tail -1)
  change=$(awk -v r="$r" -v b="$base" 'BEGIN {printf "%+.1f %%", (r / b - 1) * 100}')
  printf '  %-32s ratio to real time %6.1fx (runs %s)  %s against no network  peak memory %d MiB\n' \
    "$(case $name in plain) echo 'no --net';; net_idle) echo '--net, no client';; *) echo '--net, 4 Beast + 1 SBS clients';; esac)" \
    "$r" "$spread" "$change" "$((rss / 1024))"
done

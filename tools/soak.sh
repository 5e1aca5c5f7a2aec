#!/usr/bin/env bash
# Soak run (not part of CI): a synthesized busy sky streamed through standard
# input at full speed, with four network clients attached (Beast, raw, SBS,
# JSON lines) and the live view on. Every minute it prints skyloom's resident
# memory, the messages of that minute (counted by the raw client) and the
# aircraft the live view lists; at the end it says whether memory stayed flat.
#   tools/soak.sh [BUILD_DIR] [SECONDS] [AIRCRAFT] [SEED] [EVERY]
#   defaults:      build/release 7200    200        7      60
# (SECONDS of signal; EVERY: seconds of wall time between two rows.)
# Flat means: after the first tenth of the run (the tracker filling up),
# resident memory never grows by more than 10 % over what it was then.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
seconds=${2:-7200}
aircraft=${3:-200}
seed=${4:-7}
every=${5:-60}
skyloom=$build/receiver/skyloom
siggen=$build/tools/skyloom-siggen
for bin in "$skyloom" "$siggen"; do
  if [ ! -x "$bin" ]; then
    echo "soak: $bin not found (cmake --preset release && cmake --build --preset release)" >&2
    exit 2
  fi
done

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

# Five free loopback ports: four outputs and the live view.
read -r beast raw sbs json http < <(python3 - <<'EOF'
import socket
socks = [socket.socket() for _ in range(5)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])
EOF
)

mkfifo "$work/samples"
"$siggen" --busy-sky "$aircraft" --duration "$seconds" --seed "$seed" --format uc8 --output - >"$work/samples" &
"$skyloom" --ifile - --output none --stats --net --net-beast-port "$beast" --net-raw-port "$raw" \
  --net-sbs-port "$sbs" --net-json-port "$json" --http-port "$http" --net-wait-clients 4 \
  <"$work/samples" 2>"$work/skyloom.log" &
pid=$!

python3 - "$pid" "$beast" "$raw" "$sbs" "$json" "$http" "$every" <<'EOF'
import json, socket, sys, threading, time, urllib.request

pid, beast, raw, sbs, js, http, every = (int(a) for a in sys.argv[1:])
lock = threading.Lock()
counts = {"bytes": 0, "raw_lines": 0}

def connect(port):
    for _ in range(200):
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            time.sleep(0.05)
    sys.exit(f"soak: no listener on port {port}")

def reader(port, count_lines):
    s = connect(port)
    s.settimeout(None)
    while True:
        data = s.recv(1 << 16)
        if not data:
            return
        with lock:
            counts["bytes"] += len(data)
            if count_lines:
                counts["raw_lines"] += data.count(b"\n")

def rss_kib():
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None

def aircraft():
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{http}/data/aircraft.json", timeout=5) as r:
            return len(json.load(r)["aircraft"])
    except (OSError, ValueError, KeyError):
        return None

threads = [threading.Thread(target=reader, args=(p, p == raw), daemon=True) for p in (beast, raw, sbs, js)]
for t in threads:
    t.start()

print(f"{'row':>6} {'RSS MiB':>8} {'messages':>9} {'aircraft':>8} {'MiB sent':>9}", flush=True)
rows, last_lines, minute = [], 0, 0
while True:
    for _ in range(every):
        time.sleep(1)
        if rss_kib() is None:
            break
    rss = rss_kib()
    if rss is None:
        break
    minute += 1
    with lock:
        lines, sent = counts["raw_lines"], counts["bytes"]
    n = aircraft()
    print(f"{minute:>6} {rss / 1024:>8.1f} {lines - last_lines:>9} {n if n is not None else '-':>8} "
          f"{sent / 1048576:>9.1f}", flush=True)
    rows.append(rss)
    last_lines = lines

if len(rows) < 3:
    print("soak: the run ended before three minutes; nothing to judge")
    sys.exit(1)
settled = rows[max(1, len(rows) // 10) - 1]
peak = max(rows[len(rows) // 10:])
flat = peak <= settled * 1.10
print(f"messages: per row of {every} s of wall time; memory after the first tenth {settled / 1024:.1f} MiB, highest after it {peak / 1024:.1f} MiB: "
      + ("flat" if flat else "GROWING"))
sys.exit(0 if flat else 1)
EOF
status=$?
wait "$pid" || true
echo "--- skyloom's statistics"
tail -n 40 "$work/skyloom.log"
exit $status

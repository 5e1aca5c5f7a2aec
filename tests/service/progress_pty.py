#!/usr/bin/env python3
"""The progress line of skyloom, seen through a pseudo-terminal.

Usage: progress_pty.py SKYLOOM SIGGEN WORKDIR

Decoding a recording (at real time, --throttle) with standard error on a
terminal shows one line there, redrawn in place: signal time, ratio to real
time, messages, aircraft, message rate. With standard error on a pipe, or with
--quiet, there is no progress line at all.
"""
import os
import pty
import re
import subprocess
import sys

skyloom, siggen, work = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(work, exist_ok=True)
rec = os.path.join(work, "progress_sky.bin")
subprocess.run([siggen, "--busy-sky", "20", "--duration", "1.6", "--seed", "5", "--output", rec],
               check=True, stderr=subprocess.DEVNULL)

LINE = re.compile(rb"skyloom: (\d+\.\d) s of signal, (\d+\.\d)x real time, (\d+) messages, (\d+) aircraft, (\d+) msg/s")


def run_on_pty(extra):
    master, slave = pty.openpty()
    p = subprocess.Popen([skyloom, "--ifile", rec] + extra, stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    got = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the other side closed
            break
        if not chunk:
            break
        got += chunk
    os.close(master)
    return p.wait(), got


failures = []

status, err = run_on_pty(["--throttle"])
draws = err.split(b"\r")
lines = [LINE.search(d) for d in draws if LINE.search(d)]
if status != 0:
    failures.append("exit status %d" % status)
if len(lines) < 3:
    failures.append("expected at least 3 redraws of the line, got %d: %r" % (len(lines), err))
else:
    signal = [float(m.group(1)) for m in lines]
    messages = [int(m.group(3)) for m in lines]
    if signal != sorted(signal) or messages != sorted(messages):
        failures.append("signal time and messages must only grow: %r" % err)
    last = lines[-1]
    if abs(float(last.group(1)) - 1.6) > 0.06:
        failures.append("last line must show the whole 1.6 s: %r" % last.group(0))
    # Throttled to real time at most (a loaded machine may be slower).
    if not 0.0 < float(last.group(2)) < 1.5:
        failures.append("throttled decoding runs at real time at most: %r" % last.group(0))
    if int(last.group(3)) < 50 or int(last.group(4)) < 15:
        failures.append("messages and aircraft of a 20-aircraft sky: %r" % last.group(0))
    if int(last.group(5)) <= 0:
        failures.append("a message rate: %r" % last.group(0))
# Redrawn in place: each draw starts the line anew and clears the rest of it;
# the last one stays, closed by a newline. (Other messages on standard error,
# such as the file source's, may come between draws.)
complete = err.split(b"\n")
last_line = complete[-2].rstrip(b"\r").split(b"\r")[-1] if len(complete) >= 2 else b""
if complete[-1] != b"" or not LINE.match(last_line):
    failures.append("the last draw closed by a newline: %r" % err)
if not all(d.endswith(b"\x1b[K") for d in draws if LINE.match(d)):
    failures.append("every draw clears the rest of the line: %r" % err)

status, err = run_on_pty(["--quiet"])
if status != 0 or LINE.search(err):
    failures.append("--quiet shows no progress: %r" % err)

p = subprocess.run([skyloom, "--ifile", rec], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
if p.returncode != 0 or LINE.search(p.stderr) or b"\r" in p.stderr:
    failures.append("no progress on a pipe: %r" % p.stderr)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)

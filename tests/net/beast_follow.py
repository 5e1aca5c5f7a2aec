#!/usr/bin/env python3
"""A small Beast binary client, written from the public description of the
format and nothing of skyloom's: it connects to a Beast TCP stream, follows
it frame by frame and prints one line per frame,

    @TTTTTTTTTTTT<message hex>;

(the 48-bit 12 MHz timestamp in hex, then the message), until the server
closes the connection. Frames: 0x1a, a type byte ('1' Mode A/C with 2 data
bytes, '2' Mode S short with 7, '3' Mode S long with 14), 6 timestamp bytes,
1 signal byte, the data; inside a frame every 0x1a byte is sent twice.

    beast_follow.py --port 30005 [--host 127.0.0.1] [--signal]
    beast_follow.py --file saved.bin          # a stream saved earlier
"""
import argparse
import socket
import sys

DATA_LENGTH = {0x31: 2, 0x32: 7, 0x33: 14}


def frames(chunks):
    """Yields (type, timestamp, signal, data) from an iterable of byte chunks."""
    buf = bytearray()
    for chunk in chunks:
        buf += chunk
        i = 0
        while True:
            start = buf.find(b"\x1a", i)
            if start < 0 or start + 1 >= len(buf):
                i = start if start >= 0 else len(buf)
                break
            kind = buf[start + 1]
            if kind not in DATA_LENGTH:
                i = start + 1  # not a frame start: look further
                continue
            need = 6 + 1 + DATA_LENGTH[kind]
            body = bytearray()
            j = start + 2
            broken = False
            while len(body) < need and j < len(buf):
                b = buf[j]
                if b == 0x1a:
                    if j + 1 >= len(buf):
                        break  # the escape's second byte has not come yet
                    if buf[j + 1] != 0x1a:
                        broken = True  # a new frame began inside this one
                        break
                    j += 1
                body.append(b)
                j += 1
            if broken:
                sys.stderr.write("beast_follow: broken frame skipped\n")
                i = j
                continue
            if len(body) < need:
                i = start  # wait for the rest of the frame
                break
            ts = int.from_bytes(body[0:6], "big")
            yield kind, ts, body[6], bytes(body[7:])
            i = j
        del buf[:i]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=30005)
    ap.add_argument("--file", help="read a saved stream instead of connecting")
    ap.add_argument("--signal", action="store_true", help="add the signal byte to each line")
    args = ap.parse_args()

    if args.file:
        with open(args.file, "rb") as f:
            saved = f.read()

        def chunks():
            yield saved
    else:
        sock = socket.create_connection((args.host, args.port), timeout=30)

        def chunks():
            while True:
                data = sock.recv(65536)
                if not data:
                    return
                yield data

    out = sys.stdout
    for kind, ts, signal, data in frames(chunks()):
        line = "@%012X%s;" % (ts, data.hex().upper())
        if args.signal:
            line += " %d" % signal
        out.write(line + "\n")
    out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())

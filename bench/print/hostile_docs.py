#!/usr/bin/env python3
"""Peak memory of receipt-render on hostile print documents.

usage: hostile_docs.py build/tools/receipt-render/receipt-render

Each document is built here, rendered by a child process, and its peak resident size
(ru_maxrss) printed with the outcome. None of them should pass 512 MiB.
"""
import base64, json, os, struct, subprocess, sys, tempfile, zlib


def png(w, h):
    # A real PNG of w x h white pixels, compressed to a few hundred kilobytes.
    raw = zlib.compressobj(9)
    row = b"\x00" + b"\xff" * (w * 3)
    data = b"".join(raw.compress(row) for _ in range(h)) + raw.flush()
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def webp_header(w, h):
    bits = (w - 1) | ((h - 1) << 14)
    return b"RIFF\x1a\x00\x00\x00WEBPVP8L\x0d\x00\x00\x00\x2f" + struct.pack("<I", bits) + b"\x00" * 8


def image(b):
    return {"type": "image", "base64": base64.b64encode(b).decode(), "widthPct": 100}


def docs():
    yield "png 20000x20000", [image(png(20000, 20000))]
    yield "webp 16383x16383 header", [image(webp_header(16383, 16383))]
    yield "5 MB of QR data", [{"type": "qr", "data": "7" * 5_000_000}]
    yield "100000 space blocks", [{"type": "space", "dots": 400}] * 100_000
    yield "2 million newlines", [{"type": "text", "text": "\n" * 2_000_000}]


def main():
    tool = sys.argv[1]
    worst = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name, blocks in docs():
            path = os.path.join(tmp, "doc.json")
            with open(path, "w") as f:
                json.dump({"paperMm": 80, "blocks": blocks}, f)
            size = os.path.getsize(path)
            child = subprocess.Popen([tool, path, os.path.join(tmp, "out.bin")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            _, status, usage = os.wait4(child.pid, 0)
            err = child.stderr.read().decode().strip()
            peak = usage.ru_maxrss / 1024
            worst = max(worst, peak)
            outcome = "printed" if os.waitstatus_to_exitcode(status) == 0 else err[:90]
            print(f"{name:28} doc {size / 1e6:7.2f} MB  peak {peak:7.1f} MiB  {outcome}")
    print(f"worst peak {worst:.1f} MiB")
    return 0 if worst < 512 else 1


if __name__ == "__main__":
    sys.exit(main())

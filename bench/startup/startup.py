#!/usr/bin/env python3
"""Start-up time of the program: from process start to the page's first reply.

Runs the probe build of the program (the real start-up, with a start page that calls
get_device_info through the bridge and reports the moment the reply arrives) under a private
Xvfb, several times, each with a fresh HOME, and prints the times.

    bench/startup/startup.py [--runs N] [--program build/tests/gui/kavdron-pos-probe]
"""
import argparse
import http.server
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Collector(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.first_reply = threading.Event()
        self.arrived = None


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if self.path == "/first-reply" and not self.server.first_reply.is_set():
            self.server.arrived = time.monotonic()
            self.server.first_reply.set()
        self.send_response(200)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            sys.exit("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def one_run(program, display, timeout):
    collector = Collector()
    threading.Thread(target=collector.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % collector.server_address[1]
    home = tempfile.mkdtemp(prefix="kavdron-startup-")
    os.makedirs(os.path.join(home, "run"), mode=0o700)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "DISPLAY": display,
        "XDG_RUNTIME_DIR": os.path.join(home, "run"),
        "LANG": "C.UTF-8",
        "GDK_BACKEND": "x11",
        "NO_AT_BRIDGE": "1",
        "KAVDRON_RESOURCE_DIR": os.path.join(ROOT, "app"),
        "KAVDRON_TEST_CONNECT": base,
        # The forbidden host is never contacted; any closed port will do.
        "KAVDRON_TEST_QUERY": "?collector=%s&forbidden=http://127.0.0.1:9" % base,
    }
    started = time.monotonic()
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        if not collector.first_reply.wait(timeout):
            return None
        return (collector.arrived - started) * 1000.0
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        try:
            os.killpg(proc.pid, signal.SIGKILL)  # WebKit's helpers
        except ProcessLookupError:
            pass
        collector.shutdown()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "tests", "gui", "kavdron-pos-probe"))
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()
    if not os.access(args.program, os.X_OK):
        sys.exit("no program at %s (build the target kavdron-pos-probe)" % args.program)

    xvfb, display = start_xvfb()
    try:
        one_run(args.program, display, args.timeout)  # warm the file cache; not counted
        times = []
        for _ in range(args.runs):
            t = one_run(args.program, display, args.timeout)
            if t is None:
                sys.exit("the page did not reply within %.0f s" % args.timeout)
            times.append(t)
    finally:
        xvfb.terminate()
        xvfb.wait()
    print("process start -> first reply, %d runs: median %.0f ms, min %.0f ms, max %.0f ms"
          % (len(times), statistics.median(times), min(times), max(times)))


if __name__ == "__main__":
    main()

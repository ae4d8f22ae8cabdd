#!/usr/bin/env python3
"""Benchmark: a job through kestrup-app next to the same bytes through the
CUPS backend, in the same run, on the printer emulator at the line's real
rate (2400 bit/s, each byte echoed); and what the app costs in CPU while it
waits: idle, and holding a job during an XOFF the printer does not lift.

    python3 bench/app.py --build-dir DIR [--runs N] [--bytes N] [--smoke]

Uses the build tree's kestrup-app, backend, rig and emulator (configure
with the tests on); both senders run under the rig, which maps
/dev/ttyUSB0 onto the emulator's pty, and in real time (no scaled
seconds): the pause every 256 bytes and the one after the EOT are the
same in both. The job is sent raw (application/vnd.kestrup-morvane, the
printer's own text) so that both put the same bytes on the line. --smoke runs each once on a few bytes and
checks only that both printers got them. Nothing here asserts a time.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "app"))
sys.path.insert(0, os.path.join(REPO, "tests", "lib"))
from checks import wait_until  # noqa: E402
from printer import replace_link  # noqa: E402
from ipp_app import App, free_port  # noqa: E402


def log(text):
    print(text, file=sys.stderr, flush=True)


def cpu_seconds(pid):
    """The process's user and system time so far, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory_kib(pid):
    """The process's resident memory now and at its peak (VmRSS, VmHWM), in
    KiB. Under qemu-user (tests/arch/foreign_exec.py) the process is QEMU's,
    its translated code included: an upper bound on the app's own."""
    found = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                found[key] = int(value.split()[0])
    return found.get("VmRSS"), found.get("VmHWM")


class Emulator:
    def __init__(self, root, args, tag, *options):
        self.dir = os.path.join(root, tag)
        os.makedirs(self.dir)
        slave = os.path.join(self.dir, "slave")
        self.record = os.path.join(self.dir, "record")
        self.proc = subprocess.Popen([args.emulator, "--pty", slave, "--record", self.record, "--timeout", "600",
                                      *options], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(slave) and open(slave).read().strip():
                break
            time.sleep(0.05)
        self.slave = open(slave).read().strip()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)
        with open(self.record, "rb") as f:
            return f.read()


def through_backend(root, args, data, run):
    printer = Emulator(root, args, f"backend-{run}", "--echo", "0x2E", "--baud", "2400")
    path = os.path.join(root, f"job-{run}.bin")
    with open(path, "wb") as f:
        f.write(data)
    env = dict(os.environ, DEVICE_URI="kestrup:/dev/ttyUSB0")
    t0 = time.monotonic()
    r = subprocess.run([args.rig_run, "--map", f"/dev/ttyUSB0={printer.slave}", "--", args.backend,
                        "1", "bench", "job", "1", "", path], env=env, capture_output=True, timeout=600)
    took = time.monotonic() - t0
    got = printer.stop()
    if r.returncode != 0 or got != data + b"\x04":
        sys.exit(f"the backend's job did not arrive whole (status {r.returncode}): {r.stderr[-400:]!r}")
    return took


class BenchApp(App):
    """The tier's app, in real time: its rig scales no second."""

    def start(self):
        maps = ["--map", f"/dev/ttyUSB0={os.path.join(self.dev, 'ttyUSB0')}"]
        self.out = open(os.path.join(self.dir, "server.out"), "a")
        self.proc = subprocess.Popen(
            [self.args.rig_run, *maps, "--", self.args.app, "server", "-o", f"server-port={self.port}",
             "-o", "log-level=warn", "-o", f"log-file={self.log}"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.out)
        wait_until("the app to listen", self.listening, limit=20)
        # The rig's pid is the app's: rig-run execs it.
        self.pid = self.proc.pid


def through_app(app, root, args, data, run):
    printer = Emulator(root, args, f"app-{run}", "--echo", "0x2E", "--baud", "2400")
    replace_link(os.path.join(app.dev, "ttyUSB0"), printer.slave)
    path = os.path.join(root, f"job-{run}.bin")
    with open(path, "wb") as f:
        f.write(data)
    t0 = time.monotonic()
    job = app.submit("m1", path, "document-format=application/vnd.kestrup-morvane")
    app.wait_job("m1", job, limit=600)
    took = time.monotonic() - t0
    got = printer.stop()
    if got != data + b"\x04":
        sys.exit(f"the app's job did not arrive whole: {len(got)} bytes")
    return took


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--bytes", type=int, default=1024)
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    args.app = os.path.join(build, "app/kestrup-app")
    args.backend = os.path.join(build, "backend/cups/kestrup")
    args.rig_run = os.path.join(build, "tests/rig/rig-run")
    args.emulator = os.path.join(build, "tests/emulator/morvane-emu")
    if args.smoke:
        args.runs, args.bytes = 1, 40
    data = bytes((ord("a") + i % 26) if i % 64 != 63 else 0x0A for i in range(args.bytes))

    root = tempfile.mkdtemp(prefix="kestrup-bench-app-")
    app = BenchApp(root, args, free_port())
    try:
        app.start()
        app.add("m1", "/dev/ttyUSB0")
        backend, through = [], []
        for run in range(args.runs):
            backend.append(through_backend(root, args, data, run))
            through.append(through_app(app, root, args, data, run))
            log(f"run {run + 1}: backend {backend[-1]:.2f} s, app {through[-1]:.2f} s")
        if args.smoke:
            print("bench app smoke: both jobs arrived whole")
            return 0
        before = cpu_seconds(app.pid)
        time.sleep(10)
        idle = cpu_seconds(app.pid) - before
        resident, peak = memory_kib(app.pid)
        holding = Emulator(root, args, "xoff", "--script", "3=13")
        replace_link(os.path.join(app.dev, "ttyUSB0"), holding.slave)
        path = os.path.join(root, "xoff.bin")
        with open(path, "wb") as f:
            f.write(data)
        job = app.submit("m1", path, "document-format=application/vnd.kestrup-morvane")
        wait_until("media-empty", lambda: "media-empty" in app.reasons("m1"), limit=60)
        before = cpu_seconds(app.pid)
        time.sleep(10)
        held = cpu_seconds(app.pid) - before
        app.cli("cancel", "-d", "m1", "-j", str(job))
        holding.stop()
        print(f"| {args.bytes} bytes at 2400 bit/s | best of {args.runs} | median |")
        print("| --- | --- | --- |")
        for name, times in (("CUPS backend", backend), ("kestrup-app", through)):
            print(f"| {name} | {min(times):.2f} s | {sorted(times)[len(times) // 2]:.2f} s |")
        print(f"\nkestrup-app CPU: {idle:.2f} s in 10 s idle, {held:.2f} s in 10 s holding a job on an XOFF")
        print(f"kestrup-app memory after its jobs, idle: {resident} KiB resident, {peak} KiB at its peak")
    finally:
        app.stop()
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

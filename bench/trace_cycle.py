#!/usr/bin/env python3
"""Where one byte's cycle goes: kestrup (or the pyserial peer) on the
echoing printer, both ends under `perf record` with syscall tracepoints on
the monotonic clock, split into the four legs of each cycle:

  byte → emulator   client's write() of a byte to the emulator's read()
  emulator          emulator's read() to its write() of the reply (one
                    modelled byte time plus its own lateness)
  reply → client    emulator's write() to the client's read() that gets it
  client            that read() to the client's write() of the next byte

plus the length of the client's sleeps (clock_nanosleep, ppoll) and how many polls
it made per byte.

    python3 bench/trace_cycle.py [--bytes N] [--client kestrup|careful|pyserial]
                                 [--build-dir DIR] [--kestrup PATH]

Uses the binaries bench/run.py builds (run it once first, or give
--build-dir). Needs perf (Debian's linux-perf) and root or a permissive
perf_event_paranoid. It reads timings; it judges none.
"""
import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run as bench  # noqa: E402  (the bench's paths and safety checks)

EVENTS = ["syscalls:sys_enter_read", "syscalls:sys_exit_read", "syscalls:sys_enter_write",
          "syscalls:sys_enter_clock_nanosleep", "syscalls:sys_exit_clock_nanosleep",
          "syscalls:sys_enter_ppoll", "syscalls:sys_exit_ppoll"]

LINE = re.compile(r"^\s*(?P<comm>\S+)\s+(?P<tid>\d+)\s+(?P<time>[\d.]+):\s+syscalls:(?P<event>\w+):\s*(?P<args>.*)$")


def perf_command(output):
    cmd = ["perf", "record", "-q", "-k", "CLOCK_MONOTONIC", "-o", str(output)]
    for event in EVENTS:
        cmd += ["-e", event]
    return cmd + ["--"]


def events(data_file):
    text = subprocess.run(["perf", "script", "-i", str(data_file), "--ns", "-F",
                           "comm,tid,time,event,trace"], capture_output=True, text=True,
                          timeout=300).stdout
    for line in text.splitlines():
        found = LINE.match(line)
        if found:
            yield (float(found["time"]) * 1e6, found["comm"], int(found["tid"]), found["event"],
                   found["args"])


def field(args, name):
    """A syscall argument as perf prints it: "fd: 0x00000003", or, where its
    libtraceevent cannot parse the format, "fd=3"."""
    found = re.search(r"\b" + name + r"(?:: |=)(0x[0-9a-f]+|\d+)", args)
    return int(found.group(1), 0) if found else None


def port_io(trace, port_fd_guess):
    """(writes of one byte, reads that got bytes, sleeps in µs, empty polls)
    on the descriptor that received single-byte writes the most."""
    writes_by_fd = {}
    for t, _, _, event, args in trace:
        if event == "sys_enter_write" and field(args, "count") == 1:
            writes_by_fd.setdefault(field(args, "fd"), []).append(t)
    fd = port_fd_guess if port_fd_guess in writes_by_fd else max(writes_by_fd, key=lambda k: len(writes_by_fd[k]))
    reads, sleeps, empty = [], [], 0
    open_read, open_sleep = {}, {}
    for t, _, tid, event, args in trace:
        if event == "sys_enter_read":
            open_read[tid] = field(args, "fd")
        elif event == "sys_exit_read":
            read_fd = open_read.pop(tid, None)
            value = re.search(r"(0x[0-9a-f]+)\s*$", args)
            ret = int(value.group(1), 16) if value else 0
            if ret >= 1 << 63:
                ret -= 1 << 64
            if read_fd == fd:
                if ret > 0:
                    reads.append(t)
                else:
                    empty += 1
        elif event in ("sys_enter_clock_nanosleep", "sys_enter_ppoll"):
            open_sleep[tid] = t
        elif event in ("sys_exit_clock_nanosleep", "sys_exit_ppoll") and tid in open_sleep:
            sleeps.append(t - open_sleep.pop(tid))
    return writes_by_fd[fd], reads, sleeps, empty


def next_after(times, t, start):
    """Index of the first of `times` (sorted) at or after `t`, from `start`."""
    i = start
    while i < len(times) and times[i] < t:
        i += 1
    return i


def describe(name, values):
    if not values:
        return f"  {name:18s} —"
    ordered = sorted(values)
    pick = lambda q: ordered[min(len(ordered) - 1, int(q * len(ordered)))]  # noqa: E731
    return (f"  {name:18s} median {statistics.median(values):8.0f} µs   p90 {pick(0.9):8.0f}   "
            f"p99 {pick(0.99):8.0f}   mean {statistics.mean(values):8.0f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bytes", type=int, default=512)
    parser.add_argument("--client", choices=["kestrup", "careful", "pyserial"], default="kestrup")
    parser.add_argument("--build-dir", type=Path,
                        default=bench.default_build_dir())
    parser.add_argument("--kestrup", type=Path)
    args = parser.parse_args()
    if shutil.which("perf") is None:
        sys.exit("trace_cycle: perf is not installed (Debian: linux-perf)")

    tools = bench.find_tools(args.build_dir)
    if args.kestrup:
        tools.kestrup = args.kestrup.resolve()
    device = bench.pick_device()
    work = Path(tempfile.mkdtemp(prefix="kestrup-trace-"))
    try:
        data_file = work / "data.bin"
        data_file.write_bytes(random.Random(2400).randbytes(args.bytes))
        pty_file = work / "pty"
        emulator = subprocess.Popen(
            perf_command(work / "emu.data") +
            [str(tools.emulator), "--pty", str(pty_file), "--baud", str(bench.BAUD),
             "--echo", "0x2E", "--exit-after-eot", "200", "--timeout", "300"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            slave = bench.wait_for_pty(pty_file, emulator, time.monotonic() + 20)
            if not slave.startswith("/dev/pts/"):
                sys.exit(f"trace_cycle: the emulator gave no pty ({slave!r})")
            env = dict(os.environ, LD_PRELOAD=str(tools.rig_library),
                       KESTRUP_RIG_MAP=f"{device}={slave}")
            for name in ("KESTRUP_RIG_SLEEP_MS", "KESTRUP_RIG_FAIL"):
                env.pop(name, None)
            client = {"kestrup": [str(tools.kestrup), "-D", device, "-f", str(data_file)],
                      "careful": [str(tools.careful), device, str(data_file)],
                      "pyserial": [tools.python, str(bench.PEER), device, str(data_file)]}[args.client]
            subprocess.run(perf_command(work / "client.data") + client, env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=300)
        finally:
            bench.stop_process(emulator, 20)

        emu_trace = [e for e in events(work / "emu.data") if e[1] == "morvane-emu"]
        client_trace = [e for e in events(work / "client.data") if e[1] != "perf"]
        emu_writes, emu_reads, _, _ = port_io(emu_trace, None)
        sent, got, sleeps, empty = port_io(client_trace, None)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    legs = {"byte → emulator": [], "emulator": [], "reply → client": [], "client": []}
    cycles = []
    r = w = g = s = 0
    for k in range(len(sent) - 1):
        start = sent[k]
        r = next_after(emu_reads, start, r)
        w = next_after(emu_writes, emu_reads[r] if r < len(emu_reads) else start, w)
        if r >= len(emu_reads) or w >= len(emu_writes):
            break
        g = next_after(got, emu_writes[w], g)
        if g >= len(got):
            break
        s = next_after(sent, got[g], s)
        if s >= len(sent) or s != k + 1 or sent[s] - start > 500_000:
            continue  # the one-second pauses and anything unmatched
        legs["byte → emulator"].append(emu_reads[r] - start)
        legs["emulator"].append(emu_writes[w] - emu_reads[r])
        legs["reply → client"].append(got[g] - emu_writes[w])
        legs["client"].append(sent[s] - got[g])
        cycles.append(sent[s] - start)

    print(f"{args.client} on the echoing printer, {args.bytes} bytes, {len(cycles)} cycles "
          f"(line: {bench.CYCLE_US:.0f} µs per cycle, byte time {bench.BYTE_US:.0f} µs); "
          f"load average {os.getloadavg()[0]:.1f}")
    for name, values in legs.items():
        print(describe(name, values))
    print(describe("whole cycle", cycles))
    print(describe("one sleep", sleeps))
    if sent:
        print(f"  polls that found nothing: {empty / len(sent):.1f} per byte; "
              f"sleeps: {len(sleeps) / len(sent):.1f} per byte")
    return 0


if __name__ == "__main__":
    sys.exit(main())

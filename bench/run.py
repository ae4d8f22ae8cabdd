#!/usr/bin/env python3
"""Benchmark: kestrup on a virtual port against the printer emulator pacing
the line at 2400 bit/s 8N1, side by side with a careful C++ sender that
waits with poll(2), a pyserial peer and plain stty + cat, in one table; then
the CPU that a printer holding the line costs (an XOFF held, a printer
switched off under the CUPS backend), per minute, beside the careful
sender's; then kestrup's send rate on the emulated PC's 16550A and FTDI
lines beside the pty's, as a share of the protocol's bound.

    python3 bench/run.py [--bytes N] [--build-dir DIR] [--no-build] ...

Builds kestrup, morvane-emu and the rig in its own Release tree (default
build-bench, or $KESTRUP_BENCH_BUILD_DIR), then runs every client against
every printer one after the other and prints the table. Nothing here
asserts a time: the numbers are for reading. See bench/README.md.
"""
import argparse
import math
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
PEER = REPO / "bench" / "peer_pyserial.py"
sys.path.insert(0, str(REPO / "bench"))
import measured  # noqa: E402  bench-measure's figures

BAUD = 2400
BYTE_US = 10 * 1_000_000 / BAUD  # one 8N1 byte on the line, in microseconds
CYCLE_US = 2 * BYTE_US           # a byte and its one-byte reply
BURST = 256                      # bytes between the tool's one-second pauses
PAUSE_US = 1_000_000
RESPONSE_WAIT_S = 6.0            # the tool's reply wait (espera_resposta_ms)

# A printer slower than the line: it prints MODEL_RATE bytes/s, says XOFF at
# MODEL_HIGH bytes buffered and XON at MODEL_LOW. The tool gets 70 to 110 B/s
# across on this rig, so the buffer fills between its one-second pauses and a
# 2 KiB file sees XOFF/XON cycles in most of its 256-byte bursts. The drain
# from HIGH to LOW (0.32 s) stays inside the 0.6 s after which the tool
# calls a pause long, so the cycles measure XON, not time-outs.
MODEL_CAP, MODEL_RATE, MODEL_HIGH, MODEL_LOW = 64, 50, 48, 32

# Device paths the tool accepts whose open the rig maps onto the emulator's
# pty. One that exists on this machine is never used: if the preload failed
# to load, the tool would open the real device.
CANDIDATE_DEVICES = [f"/dev/ttyUSB{n}" for n in range(6)]

CLIENTS = ["kestrup", "careful", "pyserial", "cat"]
# The sender every figure is set against (×ref): the same protocol, each
# wait a poll(2) on the port.
REFERENCE = "careful"
PRINTERS = ["echo", "model", "silent"]
# Combinations that mean nothing: cat waits for no reply, so a printer that
# never replies tells nothing about it.
SKIP = {("silent", "cat")}


def cpu_times():
    """The machine's CPU time counters (user, ..., steal), or None."""
    try:
        with open("/proc/stat") as stat:
            return [int(x) for x in stat.readline().split()[1:]]
    except OSError:
        return None


def steal_share(before, after):
    """Share of the machine's CPU time the hypervisor gave to others: a
    virtual machine's latency tails grow with it."""
    if not before or not after or len(before) < 8:
        return None
    delta = [b - a for a, b in zip(before, after)]
    total = sum(delta[:8])
    return delta[7] / total if total > 0 else None


def log(text):
    print(text, file=sys.stderr, flush=True)


# --------------------------------------------------------------------------
# Building


def inside_other_tree(build_dir):
    """A CMake tree configured in a parent (./build itself, say) owns the
    subdirectories it generates: configuring a second tree there clobbers
    both."""
    for parent in build_dir.resolve().parents:
        if (parent / "CMakeCache.txt").exists():
            return parent
    return None


def default_build_dir():
    """The Release tree every benchmark builds and runs, unless --build-dir
    names another."""
    return Path(os.environ.get("KESTRUP_BENCH_BUILD_DIR", REPO / "build-bench"))


# What the line benchmark needs built.
LINE_TARGETS = ["kestrup", "kestrup_cups_backend", "morvane-emu", "kestrup_rig", "bench-measure",
                "careful-sender", "kestrup_static", "portctl"]


def build(build_dir, jobs, targets=LINE_TARGETS, logname="bench-build.log"):
    """Configures a Release tree in build_dir, apart from any tree the
    sources are configured in, and builds `targets`; a failure ends the
    bench with the log's name."""
    other = inside_other_tree(build_dir)
    if other is not None:
        sys.exit(f"bench: {build_dir} lies inside the CMake tree {other}; "
                 "pick another one with --build-dir or KESTRUP_BENCH_BUILD_DIR")
    build_dir.mkdir(parents=True, exist_ok=True)
    logfile = build_dir / logname
    with open(logfile, "w") as out:
        steps = [
            ["cmake", "-S", str(REPO), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
             "-DKESTRUP_TESTS=ON"],
            ["cmake", "--build", str(build_dir), "--parallel", str(jobs), "--target", *targets],
        ]
        for step in steps:
            log("bench: " + " ".join(step))
            if subprocess.run(step, stdout=out, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, timeout=900).returncode != 0:
                sys.exit(f"bench: build failed, see {logfile}")


@dataclass
class Tools:
    kestrup: Path
    emulator: Path
    rig_library: Path
    measure: Path
    careful: Path
    backend: Path
    python: str  # an interpreter that has pyserial, or "" when none does
    static_kestrup: Path  # the emulated PC's
    portctl: Path


def find_tools(build_dir):
    tools = Tools(
        kestrup=build_dir / "console" / "kestrup",
        emulator=build_dir / "tests" / "emulator" / "morvane-emu",
        rig_library=build_dir / "tests" / "rig" / "libkestrup_rig.so",
        measure=build_dir / "bench" / "bench-measure",
        careful=build_dir / "bench" / "careful-sender",
        backend=build_dir / "backend" / "cups" / "kestrup",
        python="",
        static_kestrup=build_dir / "tests" / "qemu" / "static" / "console" / "kestrup",
        portctl=build_dir / "tests" / "qemu" / "portctl",
    )
    for path in (tools.kestrup, tools.emulator, tools.rig_library, tools.measure, tools.careful, tools.backend):
        if not path.exists():
            sys.exit(f"bench: {path} is missing (build first, or drop --no-build)")
    # Debian's python3-serial belongs to /usr/bin/python3, which need not be
    # the python3 first on PATH.
    for candidate in dict.fromkeys([sys.executable, "/usr/bin/python3", shutil.which("python3")]):
        if candidate and subprocess.run([candidate, "-c", "import serial"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
                                        ).returncode == 0:
            tools.python = candidate
            break
    return tools


def pick_device():
    for device in CANDIDATE_DEVICES:
        if not os.path.lexists(device):
            return device
    sys.exit("bench: every candidate device path exists on this machine; refusing to run "
             "anything that might open a real serial port")


# --------------------------------------------------------------------------
# One run: the emulator on a pty, one client on its slave


@dataclass
class Run:
    printer: str
    client: str
    size: int                       # file bytes (the EOT comes on top)
    report: dict = field(default_factory=dict)
    arrivals: list = field(default_factory=list)   # µs, per received byte
    replies: list = field(default_factory=list)    # µs, -1 when no reply
    cpu_s: float = 0.0
    maxrss_kib: int = 0
    floor_kib: int = 0              # bench-measure's own size at the fork
    status: int = 0
    output: str = ""
    skipped: str = ""               # why it did not run
    notes: list = field(default_factory=list)


def printer_args(printer):
    if printer == "echo":
        return ["--echo", "0x2E"]
    if printer == "model":
        return ["--model", f"{MODEL_CAP},{MODEL_RATE},{MODEL_HIGH},{MODEL_LOW}"]
    return ["--silent"]


def wait_for_pty(path_file, emulator, deadline):
    while time.monotonic() < deadline:
        if path_file.exists():
            text = path_file.read_text()
            if text.endswith("\n"):
                return text.strip()
        if emulator.poll() is not None:
            return ""
        time.sleep(0.02)
    return ""


def stop_process(process, grace_s):
    try:
        process.wait(timeout=grace_s)
    except subprocess.TimeoutExpired:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def run_case(printer, client, data, work, tools, device, limit_s, emulator_args=None, command=None):
    """One client against one printer. `emulator_args` replaces the printer's
    own, `command` the client's ({device} and {file} filled in, run as the
    CUPS backend is, with DEVICE_URI); a run still going after `limit_s`
    gets SIGTERM from bench-measure."""
    run = Run(printer, client, len(data))
    case = work / f"{printer}-{client}"
    case.mkdir()
    data_file = case / "data.bin"
    data_file.write_bytes(data)
    eot_file = case / "eot.bin"
    eot_file.write_bytes(b"\x04")
    pty_file, report_file, timing_file = case / "pty", case / "report", case / "timing"

    emulator_cmd = [str(tools.emulator), "--pty", str(pty_file), "--baud", str(BAUD),
                    *(emulator_args or printer_args(printer)), "--expect", str(data_file),
                    "--report", str(report_file), "--timing", str(timing_file),
                    "--exit-after-eot", "200", "--timeout", str(int(limit_s) + 10)]
    with open(case / "emulator.log", "w") as emulator_log:
        emulator = subprocess.Popen(emulator_cmd, stdin=subprocess.DEVNULL,
                                    stdout=emulator_log, stderr=subprocess.STDOUT)
    try:
        slave = wait_for_pty(pty_file, emulator, time.monotonic() + 10)
        if not slave.startswith("/dev/pts/"):
            raise RuntimeError(f"the emulator gave no pty (got {slave!r}); see {case}/emulator.log")
        # The rig's variables are set here rather than through rig-run: an
        # exec keeps the peak resident size of the process image before it,
        # and rig-run's would hide the client's.
        env = dict(os.environ)
        if client != "cat":
            env["LD_PRELOAD"] = str(tools.rig_library)
            env["KESTRUP_RIG_MAP"] = f"{device}={slave}"
            for name in ("KESTRUP_RIG_SLEEP_MS", "KESTRUP_RIG_FAIL"):
                env.pop(name, None)  # real sleeps and no injected faults
        if command is not None:
            cmd = [part.replace("{device}", device).replace("{file}", str(data_file)) for part in command]
            env["DEVICE_URI"] = f"kestrup:{device}"
        elif client == "kestrup":
            cmd = [str(tools.kestrup), "-D", device, "-f", str(data_file)]
        elif client == "careful":
            cmd = [str(tools.careful), device, str(data_file)]
        elif client == "pyserial":
            cmd = [tools.python, str(PEER), device, str(data_file)]
        else:
            # No rig needed: the slave is a pty, not a device.
            cmd = ["sh", "-c", 'stty -F "$1" raw -echo 2400 && cat "$2" "$3" > "$1"', "sh",
                   slave, str(data_file), str(eot_file)]
        usage_file = case / "usage"
        with open(case / "client.out", "wb") as client_out:
            run.status = subprocess.run([str(tools.measure), str(usage_file), str(int(limit_s)),
                                         "--", *cmd], env=env, stdin=subprocess.DEVNULL, stdout=client_out,
                                        stderr=subprocess.STDOUT, timeout=limit_s + 30).returncode
        usage = measured.usage_of(usage_file)
        run.cpu_s = (int(usage["utime_us"]) + int(usage["stime_us"])) / 1e6
        run.maxrss_kib = int(usage["maxrss_kib"])
        run.floor_kib = int(usage["floor_kib"])
        if usage["killed"] == "yes":
            run.notes.append(f"killed after {int(limit_s)} s")
        run.output = (case / "client.out").read_text(errors="replace")
    finally:
        stop_process(emulator, 15)

    if report_file.exists():
        for line in report_file.read_text().splitlines():
            key, _, value = line.partition("=")
            run.report[key] = value
    if timing_file.exists():
        for line in timing_file.read_text().splitlines():
            _, arrival, reply = line.split()
            run.arrivals.append(int(arrival))
            run.replies.append(int(reply))
    return run


# --------------------------------------------------------------------------
# Figures


def pauses_in(size):
    """The tool pauses after its 256th, 512th, ... byte, the last file byte
    included, before the EOT."""
    return size // BURST


def protocol_bound_us(size):
    """From the first byte's arrival to the EOT's: one byte and its reply per
    file byte, except that the one-second pause swallows the reply (the
    reply comes while the tool sleeps), so a pause costs one second flat."""
    pauses = pauses_in(size)
    return (size - pauses) * CYCLE_US + pauses * PAUSE_US


def line_bound_us(size):
    """Bytes one after the other with no reply waited for: cat's bound."""
    return size * BYTE_US


def printer_bound_us(size):
    """A sender that honours XOFF keeps at most HIGH bytes buffered, so by
    the EOT the model must have printed all but HIGH of them."""
    return max(0.0, size - MODEL_HIGH) / MODEL_RATE * 1_000_000


def bound_us(run):
    if run.client == "cat":
        return line_bound_us(run.size)
    if run.printer == "model":
        return max(protocol_bound_us(run.size), printer_bound_us(run.size))
    if run.printer == "echo":
        return protocol_bound_us(run.size)
    return None  # silent: nothing to bound but the tool's own wait


def model_xoff_replies(arrivals):
    """Which received bytes the model answered with XOFF, replayed from the
    arrival times the way the emulator's buffer fills and prints."""
    per_byte = 1_000_000 / MODEL_RATE
    fill, printed_at, answers = 0, 0.0, []
    for arrival in arrivals:
        while fill > 0 and printed_at <= arrival:
            fill -= 1
            if fill > 0:
                printed_at += per_byte
        if fill < MODEL_CAP:
            if fill == 0:
                printed_at = arrival + per_byte
            fill += 1
        answers.append(fill >= MODEL_HIGH)
    return answers


def elapsed_us(run):
    if len(run.arrivals) < 2:
        return None
    return run.arrivals[-1] - run.arrivals[0]


def gated_pairs(run):
    """Indexes i whose reply the client waited for before sending byte i+1:
    a reply was written, no one-second pause came in between, and (for the
    model) the reply was not an XOFF, whose next byte waits for the XON
    instead. Second result: whether the XOFF replay agreed with the
    emulator's own count."""
    xoffs = [False] * len(run.arrivals)
    agreed = True
    if run.printer == "model":
        xoffs = model_xoff_replies(run.arrivals)
        agreed = sum(xoffs) == int(run.report.get("xoff_sent", "-1"))
    pairs = [i for i in range(len(run.arrivals) - 1)
             if run.replies[i] >= 0 and (i + 1) % BURST != 0 and not xoffs[i]]
    return pairs, agreed


def turnarounds_us(run):
    """Reply written → next byte read by the emulator: the client's share of
    each cycle (the emulator dates a byte's arrival one byte time after it
    read it, so that is taken off)."""
    pairs, agreed = gated_pairs(run)
    return [run.arrivals[i + 1] - BYTE_US - run.replies[i] for i in pairs], agreed


def lateness_us(run):
    """How late the emulator wrote each gating reply after the byte time it
    models for it: the rig's share of each cycle, not the client's."""
    pairs, _ = gated_pairs(run)
    return [run.replies[i] - run.arrivals[i] - BYTE_US for i in pairs]


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(fraction * len(ordered)) - 1)]


def counter(text, pattern):
    found = re.search(pattern, text)
    return int(found.group(1)) if found else None


def xon_timeouts(run):
    if run.client == "kestrup":
        return counter(run.output, r"XONs time outs :(\d+)")
    if run.client == "pyserial":
        return counter(run.output, r"xon_timeouts=(\d+)")
    return None


def fmt(value, digits=3):
    if value is None:
        return "—"
    return f"{value:.{digits}f}"


def ratio(value, reference, digits=2):
    if value is None or not reference:
        return "—"
    return f"{value / reference:.{digits}f}"


def figures(run):
    """The per-run numbers the table shows, as plain values."""
    f = {"bytes": run.size, "elapsed_s": None, "rate": None, "bound_rate": None,
         "vs_bound": None, "vs_bound_tool": None, "turn_med_ms": None, "turn_p99_ms": None,
         "cpu_per_kb": None, "rss_mib": None, "flow": "—", "wire": "—", "notes": []}
    if run.skipped:
        return f
    f["notes"] = [f"{run.printer}/{run.client}: {note}" for note in run.notes]
    f["cpu_per_kb"] = run.cpu_s / max(run.size, 1) * 1000
    f["rss_mib"] = run.maxrss_kib / 1024
    if run.maxrss_kib <= run.floor_kib:
        f["notes"].append(f"{run.printer}/{run.client}: maxrss is no more than bench-measure's "
                          f"own {run.floor_kib} KiB at the fork, so only an upper bound")
    received = run.report.get("received", "?")
    f["wire"] = "ok" if run.report.get("matches") == "yes" else f"BAD({received})"
    timeouts = xon_timeouts(run)
    f["flow"] = "{}/{}/{}/{}".format(run.report.get("xoff_sent", "?"), run.report.get("xon_sent", "?"),
                                     "—" if timeouts is None else timeouts,
                                     run.report.get("overflow", "?"))
    elapsed = elapsed_us(run)
    if elapsed is None or elapsed <= 0:
        return f
    f["elapsed_s"] = elapsed / 1e6
    f["rate"] = run.size / f["elapsed_s"]
    bound = bound_us(run)
    if bound:
        f["bound_rate"] = run.size / (bound / 1e6)
        f["vs_bound"] = bound / elapsed
    if run.printer == "silent":
        # One byte: its whole response wait is the gap to the EOT, less the
        # EOT's own time on the line.
        wait = run.arrivals[1] - run.arrivals[0] - BYTE_US
        f["turn_med_ms"] = f["turn_p99_ms"] = wait / 1000
        return f
    if run.client == "cat":
        return f
    turns, agreed = turnarounds_us(run)
    if not agreed:
        f["notes"].append(f"{run.printer}/{run.client}: XOFF replay disagrees with the "
                          "emulator's count; its turnaround may include XON waits")
    if turns:
        f["turn_med_ms"] = statistics.median(turns) / 1000
        f["turn_p99_ms"] = percentile(turns, 0.99) / 1000
    if run.printer == "echo" and bound:
        late = sum(lateness_us(run))
        f["vs_bound_tool"] = bound / (elapsed - late)
        f["late_med_us"] = statistics.median(lateness_us(run)) if turns else None
    return f


COLUMNS = [
    ("printer", 7), ("client", 8), ("bytes", 5), ("s 1st→EOT", 9), ("×ref", 5), ("B/s", 6),
    ("bound B/s", 9), ("×bound", 6), ("×bound*", 7), ("turn med ms", 11),
    ("×ref", 5), ("turn p99 ms", 11), ("×ref", 5), ("CPU s/1000B", 11), ("×ref", 5),
    ("maxrss MiB", 10), ("×ref", 5), ("XOFF/XON/to/ovf", 15), ("wire", 4),
]


def expected_status(run):
    """The tool ends a run the printer answered none of with status 3."""
    return 3 if (run.printer, run.client) == ("silent", "kestrup") else 0


def table(runs):
    by_key = {(r.printer, r.client): r for r in runs}
    lines = []
    header = "  ".join(name.rjust(width) if i > 1 else name.ljust(width)
                       for i, (name, width) in enumerate(COLUMNS))
    lines.append(header)
    lines.append("-" * len(header))
    notes = []
    for run in runs:
        f = figures(run)
        notes += f["notes"]
        peer_run = by_key.get((run.printer, REFERENCE))
        peer = figures(peer_run) if peer_run and not peer_run.skipped else {}
        if run.skipped:
            cells = [run.printer, run.client] + ["—"] * (len(COLUMNS) - 3) + ["skip"]
            notes.append(f"{run.printer}/{run.client}: {run.skipped}")
        else:
            cells = [
                run.printer, run.client, str(f["bytes"]), fmt(f["elapsed_s"], 2),
                ratio(f["elapsed_s"], peer.get("elapsed_s"), 3), fmt(f["rate"], 1),
                fmt(f["bound_rate"], 1), fmt(f["vs_bound"]), fmt(f["vs_bound_tool"]),
                fmt(f["turn_med_ms"]), ratio(f["turn_med_ms"], peer.get("turn_med_ms")),
                fmt(f["turn_p99_ms"]), ratio(f["turn_p99_ms"], peer.get("turn_p99_ms")),
                fmt(f["cpu_per_kb"], 4), ratio(f["cpu_per_kb"], peer.get("cpu_per_kb")),
                fmt(f["rss_mib"], 1), ratio(f["rss_mib"], peer.get("rss_mib")),
                f["flow"], f["wire"],
            ]
            if run.status != expected_status(run):
                notes.append(f"{run.printer}/{run.client}: exit status {run.status}")
        lines.append("  ".join(cell.rjust(width) if i > 1 else cell.ljust(width)
                               for i, (cell, (_, width)) in enumerate(zip(cells, COLUMNS))))
    return lines, notes


def details(runs):
    """A few derived figures under the table, each from this same run."""
    out = []
    for run in runs:
        if run.skipped or len(run.arrivals) < 2:
            continue
        if run.printer == "silent" and run.client == "kestrup":
            wait = run.arrivals[1] - run.arrivals[0] - BYTE_US
            out.append(f"silent/kestrup: one response wait = {wait / 1e6:.3f} s "
                       f"(stated: {RESPONSE_WAIT_S:.1f} s)")
        if run.printer == "echo" and run.client != "cat":
            late = lateness_us(run)
            if late:
                out.append(f"echo/{run.client}: emulator writes replies "
                           f"{statistics.median(late):.0f} µs (median) after their modelled time; "
                           f"cycle = {CYCLE_US:.0f} µs line + that + turnaround")
    return out


LEGEND = """\
Columns: s 1st→EOT and B/s from the emulator's arrival of the first byte to that
of the EOT; bound: the protocol (20 bit times per byte, 1 s per 256 bytes; the
reply of a pausing byte comes during the pause), for the model also its printing
rate, for cat the line alone (10 bit times per byte); ×bound = achieved/bound;
×bound* = the same with the emulator's own lateness in writing replies taken
out; turn = reply written → next byte read (pause and XOFF replies left out;
for silent: the whole response wait of the one byte); ×ref = this / the careful
sender's (bench/careful_sender.cpp: every wait a poll(2) on the port) in the
same run; CPU = user+sys of the client process (wait4), maxrss = its peak
resident memory; XOFF/XON from the emulator, to = the client's XON
time-outs, ovf = bytes the model's full buffer lost; wire ok = the emulator
received exactly the file and one EOT."""


# --------------------------------------------------------------------------
# A printer that holds the line: what waiting costs


# (name, printer's emulator arguments, file size, {client: command or None})
# None runs the client as the line table does. The XOFF comes as the reply
# to the first byte and no XON ever follows (out of paper); the switched-off
# printer answers nothing, and the CUPS backend, which waits for a printer's
# first answer, offers it the first byte again after each reply wait.
HELD = [
    ("XOFF held (out of paper), the tool", ["--echo", "0x2E", "--script", "0=13"], 16,
     {"kestrup": None, "careful": None}),
    ("switched off, the CUPS backend", ["--silent"], 16,
     {"kestrup": ["{backend}", "1", "bench", "job", "1", "", "{file}"],
      "careful": ["{careful}", "{device}", "{file}", "--wait-first"]}),
]


def held_runs(tools, work, device, hold_s):
    """Each client held by the printer for hold_s seconds, then stopped with
    SIGTERM as a user would: (name, client, Run)."""
    results = []
    for index, (name, emulator_args, size, clients) in enumerate(HELD):
        data = random.Random(2500 + index).randbytes(size)
        for client, command in clients.items():
            if command is not None:
                command = [part.replace("{backend}", str(tools.backend)).replace("{careful}", str(tools.careful))
                           for part in command]
            log(f"bench: {name}, {client}, {hold_s:g} s")
            run = run_case(f"held{index}", client, data, work, tools, device, hold_s,
                           emulator_args=emulator_args, command=command)
            results.append((name, client, run))
    return results


def held_table(results, hold_s):
    lines = [f"{'printer':<36}  {'client':<8}  {'held s':>6}  {'CPU s':>7}  {'CPU s/min':>9}  {'×ref':>6}  "
             f"{'bytes out':>9}", "-" * 96]
    per_minute = {(name, client): run.cpu_s / hold_s * 60 for name, client, run in results}
    for name, client, run in results:
        ref = per_minute.get((name, REFERENCE))
        out = run.report.get("received", "?")
        lines.append(f"{name:<36}  {client:<8}  {hold_s:>6g}  {run.cpu_s:>7.3f}  "
                     f"{per_minute[(name, client)]:>9.4f}  {ratio(per_minute[(name, client)], ref):>6}  {out:>9}")
    return lines


# --------------------------------------------------------------------------
# The emulated PC: the same tool on real kernel drivers


def per_byte_ms(size, elapsed_us):
    """The cycle of one byte, the one-second pauses taken out."""
    pauses = pauses_in(size)
    if size <= pauses:
        return None
    return (elapsed_us - pauses * PAUSE_US) / (size - pauses) / 1000


def emulated_pc_rows(tools, size, work, runs):
    """(label, size, elapsed µs or None, note) per line of the emulated PC,
    the pty's echo/kestrup run first; a note when it could not run."""
    import emulated_pc
    rows = []
    pty = next((r for r in runs if (r.printer, r.client) == ("echo", "kestrup") and not r.skipped), None)
    if pty is not None:
        rows.append(("pty (rig), echo printer", pty.size, elapsed_us(pty), ""))
    why = emulated_pc.available()
    for path in (tools.static_kestrup, tools.portctl):
        if not why and not path.exists():
            why = f"{path} is missing"
    if why:
        return rows, f"emulated PC not measured: {why}"
    results = emulated_pc.measure(tools.static_kestrup, tools.portctl, tools.emulator, size,
                                  work / "emulated-pc", log=log)
    for name, _, _, label in emulated_pc.RUNS:
        arrivals, status, found = results[name]
        complete = status == 0 and len(arrivals) == size + 1
        note = f"found {found}" + ("" if complete else f"; status {status}, {len(arrivals)} bytes")
        rows.append((f"emulated PC {label}", size,
                     arrivals[-1] - arrivals[0] if complete and len(arrivals) > 1 else None, note))
    return rows, ""


def rate_table(rows):
    lines = [f"{'line':<62}  {'bytes':>5}  {'s 1st→EOT':>9}  {'per byte ms':>11}  {'×bound':>6}  note",
             "-" * 112]
    for label, size, elapsed, note in rows:
        share = protocol_bound_us(size) / elapsed if elapsed else None
        per_byte = per_byte_ms(size, elapsed) if elapsed else None
        lines.append(f"{label:<62}  {size:>5}  {fmt(elapsed / 1e6 if elapsed else None, 2):>9}  "
                     f"{fmt(per_byte, 1):>11}  {fmt(share):>6}  {note}")
    return lines


# --------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bytes", type=int, default=2048,
                        help="file size for the echoing and model printers (default 2048)")
    parser.add_argument("--silent-bytes", type=int, default=1,
                        help="file size for the silent printer (default 1)")
    parser.add_argument("--build-dir", type=Path,
                        default=default_build_dir())
    parser.add_argument("--kestrup", type=Path,
                        help="measure this kestrup binary instead of the one built")
    parser.add_argument("--backend", type=Path,
                        help="measure this CUPS backend instead of the one built")
    parser.add_argument("--no-build", action="store_true",
                        help="use the binaries already in --build-dir")
    parser.add_argument("--printers", default=",".join(PRINTERS))
    parser.add_argument("--clients", default=",".join(CLIENTS))
    parser.add_argument("--keep", action="store_true", help="keep the run's files and say where")
    parser.add_argument("--smoke", action="store_true",
                        help="tiny sizes, echo printer only: checks that the bench works")
    parser.add_argument("--pc-bytes", type=int, default=600,
                        help="file size on the emulated PC's lines (default 600)")
    parser.add_argument("--no-emulated-pc", action="store_true",
                        help="leave out the emulated PC's lines")
    parser.add_argument("--hold-s", type=float, default=20,
                        help="how long the printer holds each waiting client (default 20 s)")
    parser.add_argument("--no-held", action="store_true",
                        help="leave out the held-line runs")
    args = parser.parse_args()

    if args.smoke:
        args.bytes, args.printers, args.pc_bytes, args.hold_s = 4, "echo", 4, 1
    printers = [p for p in args.printers.split(",") if p]
    clients = [c for c in args.clients.split(",") if c]
    for name in printers:
        if name not in PRINTERS:
            sys.exit(f"bench: unknown printer {name!r} (have {', '.join(PRINTERS)})")
    for name in clients:
        if name not in CLIENTS:
            sys.exit(f"bench: unknown client {name!r} (have {', '.join(CLIENTS)})")

    if not args.no_build:
        build(args.build_dir, os.cpu_count() or 2)
    tools = find_tools(args.build_dir)
    if args.kestrup:
        tools.kestrup = args.kestrup.resolve()
    if args.backend:
        tools.backend = args.backend.resolve()
    device = pick_device()

    # Bytes of every value, the flow-control ones included: the tool sends
    # them as data, and so must the peers.
    data = random.Random(2400).randbytes(args.bytes)
    silent_data = random.Random(2401).randbytes(args.silent_bytes)

    work = Path(tempfile.mkdtemp(prefix="kestrup-bench-"))
    # Other work on the machine shows in the latency tails: say how busy it was.
    load_before, cpu_before = os.getloadavg()[0], cpu_times()
    runs = []
    try:
        for printer in printers:
            payload = silent_data if printer == "silent" else data
            # Room for the tool's 6-s wait on a silent printer, and for the
            # transfers' pauses.
            limit = 120 + len(payload) / 40
            for client in clients:
                if (printer, client) in SKIP:
                    continue
                if client == "pyserial" and not tools.python:
                    run = Run(printer, client, len(payload))
                    run.skipped = "no python3 with pyserial (python3-serial)"
                    runs.append(run)
                    continue
                log(f"bench: {printer} printer, {client}, {len(payload)} bytes")
                runs.append(run_case(printer, client, payload, work, tools, device, limit))
        held = [] if args.no_held else held_runs(tools, work, device, args.hold_s)
        pc_rows, pc_skipped = [], "left out (--no-emulated-pc)"
        if not args.no_emulated_pc:
            pc_rows, pc_skipped = emulated_pc_rows(tools, args.pc_bytes, work, runs)
    finally:
        if args.keep:
            log(f"bench: files kept in {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)

    load_after, steal = os.getloadavg()[0], steal_share(cpu_before, cpu_times())
    lines, notes = table(runs)
    print(f"kestrup bench: {BAUD} bit/s 8N1, {args.bytes}-byte file "
          f"({args.silent_bytes} byte for the silent printer), model printer "
          f"{MODEL_CAP},{MODEL_RATE},{MODEL_HIGH},{MODEL_LOW} (cap,B/s,high,low); "
          f"{os.cpu_count()} CPUs, load average {load_before:.1f} before, {load_after:.1f} after, "
          f"steal {'—' if steal is None else f'{steal:.1%}'}")
    print("\n".join(lines))
    print()
    for line in details(runs) + notes:
        print(line)
    print()
    print(LEGEND)
    print()
    if held:
        print(f"CPU while the printer holds the line, {args.hold_s:g} s each, then SIGTERM "
              "(CPU s/min = CPU s per minute held; start-up included)")
        print("\n".join(held_table(held, args.hold_s)))
        print()
    print(f"Send rate against the protocol's bound, kestrup, echoing printer at {BAUD} bit/s "
          "(the emulated adapter has no latency timer: its row shows the driver's path only)")
    print("\n".join(rate_table(pc_rows)))
    if pc_skipped:
        print(pc_skipped)

    # A smoke run checks that every case ran and got the file across; it
    # judges no number.
    broken = [r for r in runs if not r.skipped and
              (r.status != expected_status(r) or r.report.get("matches") != "yes")]
    if broken:
        for r in broken:
            log(f"bench: {r.printer}/{r.client}: exit {r.status}, "
                f"emulator matches={r.report.get('matches')}")
        return 1
    if args.smoke and any(r.skipped for r in runs):
        return 1
    # Each held client must have sent its first byte and then waited.
    if any(run.report.get("received", "0") == "0" for _, _, run in held):
        log("bench: a held run sent nothing")
        return 1
    # The emulated PC's runs must have got their file across too; in the
    # smoke form only where it can run at all.
    if any(note.startswith("found") and ";" in note for _, _, _, note in pc_rows):
        log("bench: an emulated-PC run did not complete")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Bench: kestrup's send rate inside the emulated PC of the test tier, on the
kernel's 16550A driver at the receive trigger the kernel gives it (run as an
ordinary user, who may not change it) and tuned (as root), and on the FTDI
driver, each against the printer emulator pacing the line at 2400 bit/s.

    python3 bench/emulated_pc.py --kestrup STATIC --portctl STATIC \\
        --emulator MORVANE_EMU [--bytes N] [--workdir DIR]

run.py calls measure() and puts the rows beside the pty figures. The guest
and its lines are the test tier's (tests/qemu/emulated_pc_machine.py, which
tests/qemu/run_qemu_tier.py boots too): the same kernel, drivers and
initramfs, another /init (emulated-pc-init.sh).
"""
import argparse
import os
import random
import shutil
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "qemu"))
import emulated_pc_machine as pc  # noqa: E402

# name, guest device, user, what the row says
RUNS = [
    ("uart_default", "/dev/ttyS1", "1000", "16550A, trigger as the kernel left it (user run)"),
    ("uart_tuned", "/dev/ttyS1", "root", "16550A, tuned to 1 byte (root run)"),
    ("ftdi", "/dev/ttyUSB0", "root", "FTDI, low-latency flag (root run)"),
]


def available():
    """Why the emulated PC cannot run here, or "" when it can."""
    if shutil.which("qemu-system-x86_64") is None:
        return "no qemu-system-x86_64"
    if not any(os.path.isdir("/lib/modules/" + image[len("/boot/vmlinuz-"):])
               for image in map(str, Path("/boot").glob("vmlinuz-*"))):
        return "no /boot/vmlinuz-* with its modules"
    if not os.path.exists("/bin/busybox"):
        return "no /bin/busybox (busybox-static)"
    return ""


def measure(kestrup, portctl, emulator, size, workdir, log=lambda text: None):
    """Boots the emulated PC once and sends a `size`-byte file per run.
    Result: {name: (arrival times of that run's bytes in µs, status, found)};
    raises pc.Abort when the boot goes wrong."""
    pc.run_deadline = time.monotonic() + 120 + 3 * (size * 0.03 + 20)
    qemu_bin = shutil.which("qemu-system-x86_64")
    version, kernel = pc.pick_kernel()
    modules = pc.module_images(version)
    workdir = Path(workdir)
    workdir.mkdir(parents=True, exist_ok=True)
    data = random.Random(2400).randbytes(size)
    runs = "".join(f"{name} {device} {user}\n" for name, device, user, _ in RUNS).encode()
    initrd = workdir / "initramfs.cpio.gz"
    pc.build_initramfs(str(initrd), "/bin/busybox", str(kestrup), str(portctl), modules,
                          {"bench.bin": data, "runs": runs},
                          init=str(REPO / "bench" / "emulated-pc-init.sh"))

    sockets = tempfile.mkdtemp(prefix="kestrup-bench-pc-")
    sock = {name: os.path.join(sockets, name) for name in
            ("console", "qmp", "uart", "ftdi", "uart-tap", "ftdi-tap")}
    qemu_cmd = pc.machine_command(qemu_bin, kernel, str(initrd), sock)
    machine = pc.Machine(workdir, emulator)
    try:
        machine.boot(qemu_cmd, sock)
        for line, chardev in (("uart", "uart1"), ("ftdi", "ftdiline")):
            machine.tapped_printer(line, chardev, sock, ["--baud", "2400", "--echo", "0x2E"], ("timing", "report"))
        console = machine.console
        console.go("bench", 120)
        for name, *_ in RUNS:
            log(f"bench: emulated PC, {name}, {size} bytes")
            console.result(name, 60 + size * 0.1)
        console.wait("END", lambda: console.ended, 60)
        machine.qemu.wait(60)
    finally:
        machine.shut_down()
        shutil.rmtree(sockets, ignore_errors=True)

    # Each line's printer saw its runs one after the other: split by size.
    arrivals = {line: pc.read_timing(machine.out(line) + ".timing") for line in ("uart", "ftdi")}
    taken = {"uart": 0, "ftdi": 0}
    results = {}
    for name, device, _, _ in RUNS:
        line = "ftdi" if "USB" in device else "uart"
        mine = arrivals[line][taken[line]:taken[line] + size + 1]
        taken[line] += size + 1
        found = console.data.get(name, {}).get("found", b"").decode(errors="replace")
        results[name] = (mine, console.results.get(name), found)
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kestrup", type=Path, required=True)
    parser.add_argument("--portctl", type=Path, required=True)
    parser.add_argument("--emulator", type=Path, required=True)
    parser.add_argument("--bytes", type=int, default=600)
    parser.add_argument("--workdir", type=Path, default=Path(tempfile.mkdtemp(prefix="kestrup-bench-pc-")))
    args = parser.parse_args()
    why = available()
    if why:
        sys.exit(f"bench: emulated PC not available: {why}")
    for name, (arrivals, status, found) in measure(args.kestrup, args.portctl, args.emulator, args.bytes,
                                                  args.workdir, log=print).items():
        elapsed = (arrivals[-1] - arrivals[0]) / 1e6 if len(arrivals) > 1 else None
        print(f"{name}: status {status}, found {found}, {len(arrivals)} bytes, "
              f"first byte to EOT {elapsed} s")


if __name__ == "__main__":
    main()

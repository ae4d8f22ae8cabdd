#!/usr/bin/env python3
"""Bench: the send rate on the emulated arm64 board of the board tier, on
its PL011 (/dev/ttyAMA0, through the static arm64 CUPS backend: the tool's
-D does not name that port, and the backend's transfer is the tool's) and
on the FTDI adapter (ftdi_sio, through the static arm64 tool), each against
the printer emulator pacing the line at 2400 bit/s and echoing each byte;
with the CPU the guest's kernel counted for each run (busybox time).

    python3 bench/emulated_board.py --kestrup STATIC --backend STATIC \\
        --kestrup-armhf STATIC --emulator MORVANE_EMU [--bytes N] [--workdir DIR]

The board is the tier's (tests/board/run_board_tier.py: the same kernel,
drivers and command line), with another /init (emulated-board-init.sh).
The protocol's bound is bench/run.py's. Under TCG the guest's CPU is slower
than a board's, so the CPU figures are upper bounds. Nothing here asserts a
time.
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
sys.path.insert(0, str(REPO / "tests" / "board"))
sys.path.insert(0, str(REPO / "bench"))
import emulated_pc_machine as pc  # noqa: E402
import run_board_tier as board  # noqa: E402
from run import protocol_bound_us  # noqa: E402

# name, what the row says
RUNS = [("pl011", "PL011 /dev/ttyAMA0, arm64 backend"),
        ("ftdi", "FTDI /dev/ttyUSB0, arm64 tool"),
        ("ftdi_armhf", "FTDI /dev/ttyUSB0, armhf tool (compat)")]


def measure(args, size, workdir):
    """{name: (elapsed first byte to EOT in s or None, status, time's output)}."""
    pc.run_deadline = time.monotonic() + 200 + 3 * (size * 0.03 + 20)
    qemu_bin = shutil.which("qemu-system-aarch64")
    version, kernel, busybox = board.find_images(args.images)
    modules = pc.module_images(version, board.MODULES, os.path.join(args.images, "root"),
                               ("usb", "virtio", "char"))
    workdir.mkdir(parents=True, exist_ok=True)
    data = random.Random(2400).randbytes(size)
    initrd = workdir / "initramfs.cpio.gz"
    pc.build_initramfs(str(initrd), busybox, str(args.kestrup), None, modules, {"bench.bin": data},
                       init=str(REPO / "bench" / "emulated-board-init.sh"),
                       programs={"kestrup-backend": str(args.backend), "kestrup-armhf": str(args.kestrup_armhf)})
    sockets = tempfile.mkdtemp(prefix="kestrup-bench-board-")
    sock = {name: os.path.join(sockets, name) for name in
            ("console", "qmp", "uart", "ftdi", "uart-tap", "ftdi-tap")}
    machine = pc.Machine(workdir, args.emulator)
    try:
        machine.boot(board.board_command(qemu_bin, kernel, str(initrd), sock), sock)
        for line, chardev in (("uart", "uart"), ("ftdi", "ftdiline")):
            machine.tapped_printer(line, chardev, sock, ["--baud", "2400", "--echo", "0x2E"], ("timing",))
        console = machine.console
        console.go("bench", 150)
        for name, _ in RUNS:
            print(f"bench: emulated board, {name}, {size} bytes", file=sys.stderr)
            console.result(name, 60 + size * 0.1)
        console.wait("END", lambda: console.ended, 60)
        machine.qemu.wait(60)
    finally:
        machine.shut_down()
        shutil.rmtree(sockets, ignore_errors=True)

    arrivals = {line: pc.read_timing(machine.out(line) + ".timing") for line in ("uart", "ftdi")}
    results = {}
    for name, _ in RUNS:
        line, skip = ("uart", 0) if name == "pl011" else ("ftdi", 0 if name == "ftdi" else size + 1)
        mine = arrivals[line][skip:skip + size + 1]
        elapsed = (mine[-1] - mine[0]) / 1e6 if len(mine) == size + 1 else None
        cpu = console.data.get(name, {}).get("time", b"").decode(errors="replace").strip()
        results[name] = (elapsed, console.results.get(name), cpu)
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kestrup", type=Path, required=True)
    parser.add_argument("--backend", type=Path, required=True)
    parser.add_argument("--kestrup-armhf", type=Path, required=True)
    parser.add_argument("--emulator", type=Path, required=True)
    parser.add_argument("--images", default=os.environ.get("KESTRUP_BOARD_IMAGES", "/var/cache/kestrup/board"))
    parser.add_argument("--bytes", type=int, default=600)
    parser.add_argument("--workdir", type=Path, default=Path(tempfile.mkdtemp(prefix="kestrup-bench-board-")))
    args = parser.parse_args()
    if shutil.which("qemu-system-aarch64") is None:
        sys.exit("bench: emulated board not available: no qemu-system-aarch64")
    bound = protocol_bound_us(args.bytes) / 1e6
    print(f"| line | bytes | s first byte to EOT | × protocol bound ({bound:.2f} s) | guest CPU of the run |")
    print("| --- | --- | --- | --- | --- |")
    results = measure(args, args.bytes, args.workdir)
    for name, label in RUNS:
        elapsed, status, cpu = results[name]
        share = f"{bound / elapsed:.2f}" if elapsed else "-"
        shown = f"{elapsed:.2f}" if elapsed else f"status {status}"
        print(f"| {label} | {args.bytes} | {shown} | {share} | {cpu} |")


if __name__ == "__main__":
    main()

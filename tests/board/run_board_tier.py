#!/usr/bin/env python3
"""The emulated arm64 board: QEMU's virt machine (TCG) with Debian's arm64
kernel, its console on a virtio console so that the board's PL011
(/dev/ttyAMA0) is the printer's, and an FTDI adapter on qemu-xhci
(ftdi_sio). The statically linked arm64 CUPS backend sends a file through
the PL011 (kestrup:/dev/ttyAMA0: -D does not name that port), then the
arm64 tool and the armhf one (on the kernel's compat layer) send it through
the adapter, each to morvane-emu on the host: the file byte for byte and one
EOT, an XOFF held and released, the pause after every 256 bytes, the line's
settings put back.

The machine is the emulated PC's (tests/qemu/emulated_pc_machine.py: the
initramfs, the console and its markers, QMP, the relays); only the board's
command line, its drivers and its scenarios are here. The kernel and busybox
come unpacked from Debian's arm64 packages, which `tests/install-deps --arch
arm64` fetches into the images directory (--images). Without QEMU's
aarch64 machine or those images the tier is skipped (status 77) and says
what is missing; it opens no serial device of the host.
"""

import argparse
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "qemu"))

import emulated_pc_machine as pc  # noqa: E402
from emulated_pc_machine import EOT, XOFF, XON, Abort, build_initramfs, module_images, version_key  # noqa: E402
from run_qemu_tier import SUMMARY, Table, settings_detail  # noqa: E402

SKIP = 77
# The drivers the board loads: its console's, then the adapter's.
MODULES = ["virtio_mmio", "virtio_console", "usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial",
           "ftdi_sio"]
# The printer answers this byte of each run with XOFF and XON this much later.
XOFF_AT = 100
XOFF_MS = 300
# The tool pauses a second after every 256 bytes; well under that, TCG's
# slowest byte.
PAUSE_AT_LEAST_S = 0.8
BOOT_LIMIT_S = 150
STEP_LIMIT_S = 150
WHOLE_RUN_S = 400
ELF_MACHINES = {183: "aarch64", 40: "arm"}


def skip(reason):
    print(f"board tier: SKIPPED: {reason}")
    sys.exit(SKIP)


def elf_machine(path):
    """(static, machine) of an ELF executable, or None."""
    try:
        with open(path, "rb") as binary:
            head = binary.read(64)
            if head[:4] != b"\x7fELF":
                return None
            wide = head[4] == 2
            machine = int.from_bytes(head[18:20], "little")
            phoff = int.from_bytes(head[32:40] if wide else head[28:32], "little")
            phentsize = int.from_bytes(head[54:56] if wide else head[42:44], "little")
            phnum = int.from_bytes(head[56:58] if wide else head[44:46], "little")
            binary.seek(phoff)
            table = binary.read(phentsize * phnum)
    except OSError:
        return None
    interpreted = any(int.from_bytes(table[i * phentsize:i * phentsize + 4], "little") == 3
                      for i in range(phnum))
    return (not interpreted, ELF_MACHINES.get(machine, str(machine)))


def find_images(images):
    """The newest unpacked arm64 kernel with its modules, and busybox."""
    kernels = []
    for image in glob.glob(os.path.join(images, "root", "boot", "vmlinuz-*")):
        version = os.path.basename(image)[len("vmlinuz-"):]
        if os.path.isdir(os.path.join(images, "root", "lib", "modules", version)):
            kernels.append((version_key(version), version, image))
    busybox = os.path.join(images, "root", "bin", "busybox")
    if not kernels or not os.path.exists(busybox):
        skip(f"no arm64 kernel and busybox unpacked in {images} "
             "(as root: bash tests/install-deps --arch arm64 fetches them)")
    kernels.sort()
    _, version, kernel = kernels[-1]
    return version, kernel, busybox


def board_files():
    text = ("Morvane: relatório da placa, impressora na UART da própria placa.\n"
            "Açúcar, maçã, pão de queijo: acentos em UTF-8, bytes acima de 0x7f.\n") * 3
    # Every byte value (XON and XOFF too, which go out as data), then text:
    # more than two bursts of 256.
    return {"board.bin": bytes(range(256)) + text.encode() + bytes(range(255, -1, -1))}


def board_command(qemu_bin, kernel, initrd, sock):
    return [
        qemu_bin, "-M", "virt", "-cpu", "cortex-a57", "-accel", "tcg", "-nodefaults", "-display", "none",
        "-no-reboot", "-m", "256", "-smp", "1",
        "-kernel", kernel, "-initrd", initrd,
        "-append", "console=hvc0 panic=-1 loglevel=4",
        "-chardev", f"socket,id=console,path={sock['console']},server=on,wait=on",
        "-device", "virtio-serial-device", "-device", "virtconsole,chardev=console",
        # virt's one PL011: the board's own UART.
        "-chardev", f"socket,id=uart,path={sock['uart']},server=on,wait=off",
        "-serial", "chardev:uart",
        "-device", "qemu-xhci,id=xhci",
        "-chardev", f"socket,id=ftdiline,path={sock['ftdi']},server=on,wait=off",
        "-device", "usb-serial,id=ftdi,bus=xhci.0,chardev=ftdiline",
        "-qmp", f"unix:{sock['qmp']},server=on,wait=off",
    ]


def check_all(table, console, reports, records, timings, data):
    whole = data + bytes([EOT])

    def got(scenario, key):
        return console.data.get(scenario, {}).get(key, b"")

    machine = got("board", "machine").decode(errors="replace").strip()
    table.check("board", "arm64 kernel", machine == "aarch64", machine)
    drivers = got("board", "tty_drivers").decode(errors="replace")
    table.check("board", "PL011 and ftdi_sio drivers", "ttyAMA" in drivers and "ttyUSB" in drivers,
                " ".join(line.split()[0] for line in drivers.splitlines() if line.split()))

    for scenario in ("pl011", "ftdi", "ftdi_armhf"):
        status = console.results.get(scenario)
        table.check(scenario, "status 0", status == 0, f"status={status} err={got(scenario, 'err')[:200]!r}")
        before, after = got(scenario, "settings_before"), got(scenario, "settings_after")
        table.check(scenario, "settings restored", before and before == after, settings_detail(before, after))

    # The PL011: one run, through the backend.
    report = reports.get("uart", {})
    table.check("pl011", "file and one EOT", records.get("uart") == whole and report.get("matches") == "yes",
                f"received={report.get('received')} first_mismatch={report.get('first_mismatch')}")
    table.check("pl011", "XOFF held, then XON", report.get("xoff_sent") == "1" and report.get("xon_sent") == "1",
                f"xoff_sent={report.get('xoff_sent')} xon_sent={report.get('xon_sent')}")
    err = got("pl011", "err").decode(errors="replace")
    table.check("pl011", "backend sent it on ttyAMA0",
                "INFO: Enviando para /dev/ttyAMA0" in err and "INFO: Arquivo enviado" in err,
                err.replace("\n", " | ")[-200:])

    # The adapter: the arm64 run, then the armhf one, on one recording.
    report = reports.get("ftdi", {})
    record = records.get("ftdi", b"")
    table.check("ftdi", "file and one EOT, twice", record == whole + whole,
                f"received={len(record)} of {2 * len(whole)}")
    table.check("ftdi", "XOFF held, then XON, each run",
                report.get("xoff_sent") == "2" and report.get("xon_sent") == "2",
                f"xoff_sent={report.get('xoff_sent')} xon_sent={report.get('xon_sent')}")
    for scenario in ("ftdi", "ftdi_armhf"):
        summary = SUMMARY.search(got(scenario, "out"))
        counts = tuple(int(n) for n in summary.groups()) if summary else None
        table.check(scenario, "summary", counts == (len(whole), 1, 1, 0), f"{counts}")

    # The pause after every 256 bytes, on each line's first run.
    for scenario, line, base in (("pl011", "uart", 0), ("ftdi", "ftdi", 0), ("ftdi_armhf", "ftdi", len(whole))):
        arrivals = timings.get(line, [])
        gaps = []
        for burst_end in range(256, len(whole), 256):
            second = base + burst_end
            gaps.append(round((arrivals[second] - arrivals[second - 1]) / 1e6, 2)
                        if second < len(arrivals) else None)
        table.check(scenario, f"pause after each 256 bytes (>= {PAUSE_AT_LEAST_S} s)",
                    gaps and all(gap is not None and gap >= PAUSE_AT_LEAST_S for gap in gaps), f"gaps {gaps}")


def run(args):
    pc.run_deadline = time.monotonic() + WHOLE_RUN_S
    qemu_bin = shutil.which("qemu-system-aarch64")
    if qemu_bin is None:
        skip("qemu-system-aarch64 not found (install qemu-system-arm)")
    version, kernel, busybox = find_images(args.images)
    for what, path, machine in (("arm64 kestrup", args.kestrup, "aarch64"),
                                ("arm64 backend", args.backend, "aarch64"),
                                ("armhf kestrup", args.kestrup_armhf, "arm"),
                                ("busybox", busybox, "aarch64")):
        if elf_machine(path) != (True, machine):
            # The build's own programs, or the images' busybox: a fault, not
            # something this machine lacks.
            print(f"board tier: FAILED: {what}: {path} is not a statically linked {machine} executable",
                  file=sys.stderr)
            return 1
    modules = module_images(version, MODULES, os.path.join(args.images, "root"), ("usb", "virtio", "char"))
    files = board_files()

    pc.clear_workdir(args.workdir)
    initrd = os.path.join(args.workdir, "initramfs.cpio.gz")
    build_initramfs(initrd, busybox, args.kestrup, None, modules, files,
                    init=os.path.join(here, "board-init.sh"),
                    programs={"kestrup-backend": args.backend, "kestrup-armhf": args.kestrup_armhf})
    expect = os.path.join(args.workdir, "board.bin")
    with open(expect, "wb") as copy:
        copy.write(files["board.bin"])
    print(f"board tier: kernel {version}, workdir {args.workdir}")

    sockets = tempfile.mkdtemp(prefix="kestrup-board-")
    sock = {name: os.path.join(sockets, name) for name in
            ("console", "qmp", "uart", "ftdi", "uart-tap", "ftdi-tap")}
    length = len(files["board.bin"]) + 1
    script = f"{XOFF_AT}={XOFF:02x},+{XOFF_MS},{XON:02x}"
    printers = {
        "uart": ["--echo", "0x2E", "--script", script, "--expect", expect],
        # One printer for both adapter runs (QEMU detaches the adapter for
        # good when its line closes): an XOFF in each.
        "ftdi": ["--echo", "0x2E", "--script", f"{script};{length + XOFF_AT}={XOFF:02x},+{XOFF_MS},{XON:02x}"],
    }
    table = Table()
    reports, records, timings = {}, {}, {}
    machine = pc.Machine(args.workdir, args.emulator)
    started = time.monotonic()
    signal.signal(signal.SIGTERM, lambda number, _: (_ for _ in ()).throw(Abort(f"signal {number}")))
    try:
        machine.boot(board_command(qemu_bin, kernel, initrd, sock), sock, args.stream)
        for line, chardev in (("uart", "uart"), ("ftdi", "ftdiline")):
            machine.tapped_printer(line, chardev, sock, printers[line], ("record", "report", "timing"),
                                   WHOLE_RUN_S)
        console = machine.console
        console.go("pl011", BOOT_LIMIT_S)
        console.result("pl011", STEP_LIMIT_S)
        console.go("ftdi", STEP_LIMIT_S)
        console.result("ftdi", STEP_LIMIT_S)
        console.result("ftdi_armhf", STEP_LIMIT_S)
        console.wait("END", lambda: console.ended, 60)
        try:
            machine.qemu.wait(60)
        except subprocess.TimeoutExpired:
            raise Abort("the board did not power off") from None
    except Abort as problem:
        table.check("run", "boot went through", False, str(problem))
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        machine.shut_down()
        shutil.rmtree(sockets, ignore_errors=True)

    for line in machine.emulators:
        out = machine.out(line)
        reports[line] = pc.read_report(out + ".report")
        timings[line] = pc.read_timing(out + ".timing")
        record = pc.read_record(out + ".rec")
        if record is not None:
            records[line] = record
    console = machine.console
    if console is not None:
        check_all(table, console, reports, records, timings, files["board.bin"])
    table.print()
    print(f"board tier: {time.monotonic() - started:.0f} s; board console in "
          f"{os.path.join(args.workdir, 'console.log')}")
    return 1 if table.failed() else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kestrup", required=True, help="the statically linked arm64 kestrup")
    parser.add_argument("--backend", required=True, help="the statically linked arm64 CUPS backend")
    parser.add_argument("--kestrup-armhf", required=True, help="the statically linked armhf kestrup")
    parser.add_argument("--emulator", required=True, help="morvane-emu (the machine's)")
    parser.add_argument("--images", default=os.environ.get("KESTRUP_BOARD_IMAGES", "/var/cache/kestrup/board"),
                        help="where tests/install-deps --arch arm64 unpacked Debian's arm64 kernel and busybox")
    parser.add_argument("--workdir", required=True, help="where the initramfs, logs and recordings go")
    parser.add_argument("--stream", action="store_true", help="copy the board's console to standard output")
    sys.exit(run(parser.parse_args()))


if __name__ == "__main__":
    main()

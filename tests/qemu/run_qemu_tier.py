#!/usr/bin/env python3
"""Emulated-PC tier: the unmodified, statically linked kestrup inside QEMU, on
the kernel's own 16550A UART driver (/dev/ttyS1, /dev/ttyS2) and FTDI
USB-serial driver (/dev/ttyUSB0), with morvane-emu playing the printer on the
host end of each line.

One boot runs every scenario. The guest's init (guest-init.sh) gathers facts
and reports them on the console; this script serves the lines, pulls the USB
adapter out over QMP, and decides what passes. It fails, never skips, when
QEMU, a kernel with its modules, or busybox is missing.

Layout of one boot:
  ttyS0 (console)  <- Unix socket -> this script (markers in, "go" lines out)
  ttyS1 (16550A)   <- Unix socket -> tap -> morvane-emu
  ttyS2 (16550A)   <- pty (QEMU's "serial" backend on its slave) -> pty tap -> morvane-emu
  ttyUSB0 (FTDI on qemu-xhci) <- Unix socket -> tap -> morvane-emu
  QMP              <- Unix socket -> this script (chardev state, device_del)
The taps are plain relays that count what goes by: the printer only writes
its recording when it exits, and the unplug has to happen mid-transfer.
ttyS2's host end is a pty because QEMU's tty backend carries the guest's
line settings to it (so the speed each byte left at can be read there) and
because a pty whose output is stopped (TCOOFF) keeps QEMU from sending, so
bytes wait in the emulated UART as they would behind a slow line; on a
socket QEMU hands every byte over at once.

Usage:
  run_qemu_tier.py --kestrup STATIC_BIN --portctl STATIC_BIN \\
                   --emulator MORVANE_EMU --workdir DIR [--stream]
The guest console is kept in DIR/console.log; --stream also copies it to
standard output as it arrives.
"""

import argparse
import base64
import glob
import gzip
import json
import lzma
import os
import re
import shutil
import signal
import socket
import select
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

XON, XOFF, EOT = 0x11, 0x13, 0x04

# The console texts the checks look for, as the tool prints them.
LOCKED_ERR = b"Another process has locked the comport.: Resource temporarily unavailable"
NO_DEVICE_ERR = b"unable to open comport : No such file or directory"
PORT_FAILED = b"\n\rErro! - Nao foi possivel abrir a porta de comunicacao!!!!"
SUMMARY = re.compile(
    rb"\n\rQuantidade de bytes enviados:(\d+)\n\rXOFFs recebidos:(\d+)"
    rb"\n\rXONs  recebidos:(\d+)\n\rXONs time outs :(\d+)")
# The hint an ordinary user gets on ttyS2 (trigger 8, not writable), as
# src/texts.h words it; the rule is where the initramfs puts it.
LATE_HINT = b"\n\rDica: a porta /dev/ttyS2 entrega as respostas da impressora com atraso"
LATE_HINT_LINES = [
    b"as repassa ao juntar 8 bytes ou depois de 4 tempos de caractere.",
    b"o envio seria cerca de 2,4 vezes mais rapido.",
    b"\n\r        echo 1 | sudo tee /sys/class/tty/ttyS2/rx_trig_bytes\n\r",
    b"\n\r        sudo cp /share/kestrup/60-kestrup-serial.rules /etc/udev/rules.d/\n\r",
]
TOO_MANY_ERRORS = re.compile(rb"\n\r\n\rBytes enviados:(\d+)\n\rMuitos erros \((\d+)\) ao enviar bytes!")

# Drivers the guest loads, in dependency order, by file name.
MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio"]

# The 16550A printer pauses once: XOFF as the reply to this byte, XON later.
UART_PAUSE_INDEX = 100
UART_PAUSE_MS = 200
# The unplug comes while the printer holds the tool in an XOFF pause: the
# tool then waits out its bounded XON wait instead of the much longer reply
# wait (100000 polls, minutes in an emulated PC), and meets a dead device at
# its next write.
UNPLUG_AFTER = 100          # reply XOFF to this byte of the long file
UNPLUG_SETTLE_S = 1.0       # lets the XOFF reach the tool before the unplug
# ttyS2's SIGTERM run: the printer leaves this byte of the long file
# unanswered, the host then stops taking bytes off the line for HOLD_S, and
# the guest stops kestrup in the meantime, so its EOT waits in the UART
# while the tool closes. HOLD_S stays under the tool's drain limit (2 s).
SIGTERM_AT = 60
HOLD_S = 1.2
# The same on a line that stays stuck well past that limit: the close must
# give up waiting and end while the line is still held.
STUCK_AT = 30
STUCK_HOLD_S = 6.0

BOOT_LIMIT_S = 120
STEP_LIMIT_S = 150
SHUTDOWN_LIMIT_S = 60
# Every wait also ends here, so the table comes out before CTest's 300 s.
WHOLE_RUN_S = 270
run_deadline = time.monotonic() + WHOLE_RUN_S


def limited(limit):
    """A wait's deadline: its own limit or the whole run's, whichever is first."""
    return min(time.monotonic() + limit, run_deadline)


class Abort(Exception):
    """A step that could not be done: the boot stops, the checks so far stay."""


def abort_on_signal(signal_number, _frame):
    # The finally blocks still stop QEMU and the printers.
    raise Abort(f"stopped by signal {signal_number}")


def fail_setup(message):
    print(f"qemu tier: FAILED: {message}", file=sys.stderr)
    sys.exit(1)


# ---------------------------------------------------------------- the host

def version_key(version):
    return [(0, int(part)) if part.isdigit() else (1, part) for part in re.split(r"[.\-+~]", version)]


def pick_kernel():
    """The newest /boot/vmlinuz-* whose modules are installed."""
    candidates = []
    for image in glob.glob("/boot/vmlinuz-*"):
        version = image[len("/boot/vmlinuz-"):]
        if os.path.isdir(f"/lib/modules/{version}"):
            candidates.append((version_key(version), version, image))
    if not candidates:
        fail_setup("no /boot/vmlinuz-* with a matching /lib/modules/<version> (install linux-image-amd64)")
    candidates.sort()
    _, version, image = candidates[-1]
    if not os.access(image, os.R_OK):
        fail_setup(f"{image} is not readable")
    return version, image


def module_images(version):
    """(name, bytes) of each driver, decompressed; built-in ones are skipped."""
    root = f"/lib/modules/{version}"
    builtin = set()
    builtin_list = os.path.join(root, "modules.builtin")
    if os.path.exists(builtin_list):
        with open(builtin_list) as listing:
            builtin = {os.path.basename(line.strip()).split(".ko")[0] for line in listing}
    found = {}
    for directory, _, files in os.walk(os.path.join(root, "kernel", "drivers", "usb")):
        for name in files:
            base, dot, suffix = name.partition(".ko")
            if dot and base in MODULES:
                found[base] = os.path.join(directory, name)
    images = []
    for name in MODULES:
        if name in builtin or name.replace("-", "_") in builtin:
            continue
        path = found.get(name)
        if path is None:
            fail_setup(f"kernel {version} has no module {name} in {root}")
        with open(path, "rb") as module:
            data = module.read()
        if path.endswith(".ko.xz"):
            data = lzma.decompress(data)
        elif path.endswith(".ko.gz"):
            data = gzip.decompress(data)
        elif not path.endswith(".ko"):
            fail_setup(f"{path}: compression this script cannot undo")
        images.append((name, data))
    return images


def is_static_elf(path):
    """True for an ELF executable with no program interpreter."""
    with open(path, "rb") as binary:
        head = binary.read(64)
        if head[:4] != b"\x7fELF" or head[4] != 2:
            return False
        phoff, = struct.unpack_from("<Q", head, 32)
        phentsize, phnum = struct.unpack_from("<HH", head, 54)
        binary.seek(phoff)
        table = binary.read(phentsize * phnum)
    return all(struct.unpack_from("<I", table, i * phentsize)[0] != 3 for i in range(phnum))


def find_tools(args):
    qemu = shutil.which("qemu-system-x86_64")
    if qemu is None:
        fail_setup("qemu-system-x86_64 not found (install qemu-system-x86)")
    busybox = "/bin/busybox"
    if not os.path.exists(busybox):
        fail_setup("/bin/busybox not found (install busybox-static)")
    for what, path in (("busybox", busybox), ("kestrup", args.kestrup), ("portctl", args.portctl)):
        if not os.path.exists(path):
            fail_setup(f"{what}: {path} does not exist")
        if not is_static_elf(path):
            fail_setup(f"{what}: {path} is not a statically linked x86-64 executable")
    if not os.access(args.emulator, os.X_OK):
        fail_setup(f"printer emulator {args.emulator} is not there")
    return qemu, busybox


# ------------------------------------------------------------- the guest

def test_files():
    all_bytes = bytes(range(256))
    text = ("Morvane: relatório de teste do kestrup.\n"
            "Linha com acentuação: ação, coração, pão, avô.\n"
            "Colunas:\tA\tB\tC\r\n"
            + "".join(f"{n:03d} o rato roeu a roupa do rei de Roma\n" for n in range(1, 9))
            + "fim.\n").encode("utf-8")
    long_text = "".join(f"{n:05d} linha longa para a impressora, puxada no meio\n"
                        for n in range(1, 101)).encode("ascii")
    assert UNPLUG_AFTER + 1 < len(long_text)
    return {"all_bytes.bin": all_bytes, "text.txt": text, "long.txt": long_text,
            "sigterm_at": str(SIGTERM_AT).encode(), "stuck_at": str(STUCK_AT).encode()}


def cpio_newc(entries):
    """A cpio archive in the kernel's "newc" format, from (name, mode, data, rdev)."""
    out = bytearray()
    for number, (name, mode, data, rdev) in enumerate(entries + [("TRAILER!!!", 0, b"", (0, 0))], 1):
        encoded = name.encode() + b"\0"
        fields = (number, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(encoded), 0)
        out += b"070701" + "".join(f"{value:08X}" for value in fields).encode() + encoded
        out += b"\0" * (-len(out) % 4)
        out += data
        out += b"\0" * (-len(out) % 4)
    return bytes(out)


def build_initramfs(path, busybox, kestrup, portctl, modules, files, init=None):
    """The guest's root: `init` (default guest-init.sh beside this script)
    as /init, the programs, the drivers and `files` under /data."""
    def read(name):
        with open(name, "rb") as source:
            return source.read()

    here = os.path.dirname(os.path.abspath(__file__))
    directory, program = stat.S_IFDIR | 0o755, stat.S_IFREG | 0o755
    entries = [(d, directory, b"", (0, 0)) for d in
               ("bin", "dev", "proc", "sys", "tmp", "data", "lib", "lib/modules", "share", "share/kestrup")]
    # The kernel opens it for init's standard streams before devtmpfs is up.
    entries.append(("dev/console", stat.S_IFCHR | 0o600, b"", (5, 1)))
    entries += [("init", program, read(init or os.path.join(here, "guest-init.sh")), (0, 0)),
                ("bin/busybox", program, read(busybox), (0, 0)),
                ("bin/kestrup", program, read(kestrup), (0, 0)),
                ("bin/portctl", program, read(portctl), (0, 0))]
    # Where the tool looks for its udev rule, beside its own directory, for
    # the hint to name it.
    rule = os.path.join(here, "..", "..", "tools", "udev", "60-kestrup-serial.rules")
    entries.append(("share/kestrup/60-kestrup-serial.rules", stat.S_IFREG | 0o644, read(rule), (0, 0)))
    entries += [(f"lib/modules/{name}.ko", stat.S_IFREG | 0o644, data, (0, 0)) for name, data in modules]
    entries += [(f"data/{name}", stat.S_IFREG | 0o644, data, (0, 0)) for name, data in files.items()]
    with open(path, "wb") as image:
        image.write(gzip.compress(cpio_newc(entries), 6))


# ------------------------------------------------------- talking to QEMU

def connect_unix(path, deadline, process):
    while True:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect(path)
            return sock
        except OSError:
            sock.close()
        if process.poll() is not None:
            raise Abort(f"QEMU ended (status {process.returncode}) before {path} came up")
        if time.monotonic() > deadline:
            raise Abort(f"no socket at {path}")
        time.sleep(0.05)


class Console:
    """The guest's first UART: logs it, collects the markers, sends lines."""

    MARKER = re.compile(r"KESTRUP-(READY|DATA|RESULT|END)\b ?(.*)")

    def __init__(self, sock, log_path, stream):
        self.sock = sock
        self.log = open(log_path, "wb")
        self.stream = stream
        self.ready = []          # scenario names, in order
        self.data = {}           # scenario -> key -> bytes
        self.results = {}        # scenario -> status
        self.ended = False
        self.closed = False
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        pending = b""
        while True:
            try:
                chunk = self.sock.recv(4096)
            except OSError:
                chunk = b""
            if not chunk:
                break
            self.log.write(chunk)
            self.log.flush()
            if self.stream:
                sys.stdout.buffer.write(chunk)
                sys.stdout.flush()
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for line in lines:
                self._take(line.decode("utf-8", "replace").strip("\r"))
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def _take(self, line):
        match = self.MARKER.search(line)
        if not match:
            return
        kind, rest = match.groups()
        with self.cond:
            if kind == "READY":
                self.ready.append(rest.strip())
            elif kind == "DATA":
                parts = rest.split(" ")
                if len(parts) >= 2:
                    value = parts[2] if len(parts) > 2 else ""
                    try:
                        decoded = base64.b64decode(value, validate=True)
                    except ValueError:
                        decoded = b"<undecodable: " + value.encode() + b">"
                    self.data.setdefault(parts[0], {})[parts[1]] = decoded
            elif kind == "RESULT":
                name, _, status = rest.partition(" status=")
                self.results[name.strip()] = int(status) if status.strip().isdigit() else -1
            else:
                self.ended = True
            self.cond.notify_all()

    def wait(self, what, predicate, limit):
        deadline = limited(limit)
        with self.cond:
            while not predicate():
                left = deadline - time.monotonic()
                if self.closed:
                    raise Abort(f"console closed while waiting for {what}")
                if left <= 0:
                    raise Abort(f"no {what} within {limit} s")
                self.cond.wait(min(left, 0.5))

    def send(self, line):
        self.sock.sendall(line.encode() + b"\n")

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.thread.join(5)
        self.log.close()


class Qmp:
    def __init__(self, sock):
        self.sock = sock
        self.reader = sock.makefile("rb")
        self.events = []
        self._line()  # the greeting
        self.command("qmp_capabilities")

    def _line(self):
        line = self.reader.readline()
        if not line:
            raise Abort("QMP closed")
        return json.loads(line)

    def command(self, name, **arguments):
        request = {"execute": name}
        if arguments:
            request["arguments"] = arguments
        self.sock.sendall(json.dumps(request).encode() + b"\n")
        while True:
            answer = self._line()
            if "return" in answer or "error" in answer:
                return answer
            self.events.append(answer)

    def chardev_connected(self, label):
        for chardev in self.command("query-chardev").get("return", []):
            if chardev.get("label") == label:
                return not chardev.get("filename", "").startswith("disconnected:")
        raise Abort(f"QEMU has no chardev {label}")

    def wait_connected(self, label, line, limit=10):
        deadline = time.monotonic() + limit
        while not self.chardev_connected(label):
            if time.monotonic() > deadline:
                raise Abort(f"QEMU never took the {line} line's connection")
            time.sleep(0.05)

    def close(self):
        self.reader.close()
        self.sock.close()


class Tap:
    """Relays one line between QEMU's socket and the printer's, counting the
    bytes each way and noting when the printer sent an XOFF."""

    def __init__(self, path):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(1)
        self.to_printer = 0
        self.xoffs_to_guest = 0
        self.cond = threading.Condition()
        self.socks = []

    def attach(self, qemu_path, deadline, qemu, emulator):
        """Takes the printer's connection, then connects to QEMU."""
        self.listener.settimeout(max(0.1, deadline - time.monotonic()))
        try:
            printer, _ = self.listener.accept()
        except socket.timeout:
            raise Abort(f"the printer (pid {emulator.pid}) never connected") from None
        finally:
            self.listener.close()
        guest = connect_unix(qemu_path, deadline, qemu)
        self.socks = [printer, guest]
        threading.Thread(target=self._pump, args=(guest, printer, True), daemon=True).start()
        threading.Thread(target=self._pump, args=(printer, guest, False), daemon=True).start()

    def _pump(self, source, sink, towards_printer):
        while True:
            try:
                chunk = source.recv(4096)
            except OSError:
                chunk = b""
            if not chunk:
                break
            try:
                sink.sendall(chunk)
            except OSError:
                break
            with self.cond:
                if towards_printer:
                    self.to_printer += len(chunk)
                else:
                    self.xoffs_to_guest += chunk.count(XOFF)
                self.cond.notify_all()
        for sock in (source, sink):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def wait(self, what, predicate, limit):
        deadline = limited(limit)
        with self.cond:
            while not predicate():
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Abort(f"no {what} within {limit} s")
                self.cond.wait(min(left, 0.5))

    def close(self):
        for sock in self.socks:
            try:
                sock.close()
            except OSError:
                pass
        try:
            self.listener.close()
        except OSError:
            pass


class PtyTap:
    """Relays ttyS2 between the host end of its pty and the printer's socket,
    counting the bytes towards the printer and noting the line speed (which
    QEMU sets on the pty as the guest sets the UART) as each one is read. It
    can stop the line after a given byte: TCOOFF on its own slave descriptor
    stops the pty's output, so QEMU cannot send and keeps the next bytes in
    the emulated UART, until TCOON."""

    def __init__(self, path):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.slave_path = os.ttyname(self.slave)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(1)
        self.to_printer = 0
        self.speeds = []         # (byte, output speed of the line when it was read)
        self.holds = []          # (bytes gone by, seconds): stop the line that long then
        self.holding = False     # stopped now
        self.held = 0            # times it was stopped
        self.cond = threading.Condition()
        self.printer = None
        self.closing = False

    def attach(self, deadline, emulator):
        self.listener.settimeout(max(0.1, deadline - time.monotonic()))
        try:
            self.printer, _ = self.listener.accept()
        except socket.timeout:
            raise Abort(f"the printer (pid {emulator.pid}) never connected") from None
        finally:
            self.listener.close()
        threading.Thread(target=self._from_guest, daemon=True).start()
        threading.Thread(target=self._from_printer, daemon=True).start()

    def _release(self):
        with self.cond:
            self.holding = False
            try:
                termios.tcflow(self.slave, termios.TCOON)
            except (OSError, termios.error):
                pass  # the run ended first and the pty is gone

    def _from_guest(self):
        while not self.closing:
            ready, _, _ = select.select([self.master], [], [], 0.2)
            if not ready:
                continue
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            speed = termios.tcgetattr(self.master)[5]
            try:
                self.printer.sendall(chunk)
            except OSError:
                break
            with self.cond:
                self.speeds += [(byte, speed) for byte in chunk]
                self.to_printer += len(chunk)
                if self.holds and self.to_printer >= self.holds[0][0]:
                    _, seconds = self.holds.pop(0)
                    self.holding = True
                    self.held += 1
                    termios.tcflow(self.slave, termios.TCOOFF)
                    threading.Timer(seconds, self._release).start()
                self.cond.notify_all()

    def _from_printer(self):
        while True:
            try:
                chunk = self.printer.recv(4096)
            except OSError:
                break
            if not chunk:
                break
            try:
                os.write(self.master, chunk)
            except OSError:
                break

    def close(self):
        self.closing = True
        if self.printer is not None:
            try:
                self.printer.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.printer.close()
        try:
            self.listener.close()
        except OSError:
            pass
        time.sleep(0.3)
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


def read_report(path):
    report = {}
    if os.path.exists(path):
        with open(path) as lines:
            for line in lines:
                key, _, value = line.strip().partition("=")
                report[key] = value
    return report


def stop_process(process, grace=5.0):
    """Ends a process this script started, by its pid, and reaps it."""
    if process is None or process.poll() is not None:
        return
    try:
        process.terminate()
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(grace)


# ------------------------------------------------------------ the checks

class Table:
    def __init__(self):
        self.rows = []

    def check(self, scenario, what, passed, detail=""):
        self.rows.append((scenario, what, bool(passed), detail))

    def failed(self):
        return [row for row in self.rows if not row[2]]

    def print(self):
        width = max([len(row[1]) for row in self.rows] + [10])
        print(f"\n{'scenario':<9} {'check':<{width}} result  detail")
        print(f"{'-' * 9} {'-' * width} ------  ------")
        for scenario, what, passed, detail in self.rows:
            print(f"{scenario:<9} {what:<{width}} {'ok' if passed else 'FAILED':<7} {detail}")
        failed = len(self.failed())
        print(f"\n{len(self.rows) - failed} passed, {failed} failed")


def lines_of(value):
    """The modem lines one entry of /proc/tty/driver/serial shows, as a set."""
    return {word for word in value.decode(errors="replace").strip().split("|") if word}


def summary_of(stdout):
    match = SUMMARY.search(stdout)
    return tuple(int(n) for n in match.groups()) if match else None


def settings_detail(before, after):
    """stty -g words: which fields differ, or the first ones when none do."""
    if not before or not after:
        return f"before={show(before or b'')} after={show(after or b'')}"
    old, new = before.decode().strip().split(":"), after.decode().strip().split(":")
    changed = [f"field {i}: {a}->{b}" for i, (a, b) in enumerate(zip(old, new)) if a != b]
    if len(old) != len(new):
        changed.append(f"{len(old)} fields -> {len(new)}")
    return "; ".join(changed) if changed else "same: " + ":".join(old[:4]) + ":..."


def show(value, limit=60):
    text = value.decode("utf-8", "backslashreplace") if isinstance(value, bytes) else str(value)
    text = text.replace("\n", "\\n").replace("\r", "\\r")
    return text if len(text) <= limit else text[:limit] + "..."


def check_all(table, console, reports, records, files, facts):
    data = console.data
    results = console.results

    def got(scenario, key):
        return data.get(scenario, {}).get(key)

    def status_is(scenario, expected):
        status = results.get(scenario)
        table.check(scenario, f"exit status {expected}", status == expected, f"status={status}")

    boot = data.get("boot", {})
    table.check("boot", "every driver loaded", "insmod" not in boot, show(boot.get("insmod", b"")))

    # 16550A: all byte values, one XOFF/XON pause.
    s = "uart"
    if s in results:
        size = len(files["all_bytes.bin"]) + 1
        status_is(s, 0)
        report = reports.get("uart", {})
        table.check(s, "printer got the file + one EOT", report.get("matches") == "yes",
                    f"matches={report.get('matches')} received={report.get('received')}")
        table.check(s, "printer sent 1 XOFF, 1 XON",
                    (report.get("xoff_sent"), report.get("xon_sent")) == ("1", "1"),
                    f"xoff_sent={report.get('xoff_sent')} xon_sent={report.get('xon_sent')}")
        summary = summary_of(got(s, "stdout") or b"")
        table.check(s, f"summary: {size} sent, 1 XOFF, 1 XON, 0 time-outs", summary == (size, 1, 1, 0),
                    f"summary={summary}")
        table.check(s, "nothing on stderr", got(s, "stderr") == b"", show(got(s, "stderr") or b""))
        before, after = got(s, "stty_before"), got(s, "stty_after")
        table.check(s, "stty -g the same before and after", before and before == after,
                    settings_detail(before, after))
        idle = {"DTR", "RTS"}
        lb = lines_of(got(s, "lines_before") or b"")
        table.check(s, "DTR, RTS down before", not (idle & lb), "|".join(sorted(lb)))
        samples = [lines_of(line.encode()) for line in (got(s, "lines_during") or b"").decode().split()]
        table.check(s, "DTR, RTS up during the transfer", any(idle <= sample for sample in samples),
                    " ".join("|".join(sorted(sample)) for sample in samples))
        la = lines_of(got(s, "lines_after") or b"")
        table.check(s, "DTR, RTS down after", not (idle & la), "|".join(sorted(la)))

    s = "lock"
    if s in results:
        status_is(s, 1)
        table.check(s, "lock message on stderr", LOCKED_ERR in (got(s, "stderr") or b""),
                    show(got(s, "stderr") or b""))
        table.check(s, "port failure message", PORT_FAILED in (got(s, "stdout") or b""))
        table.check(s, "nothing sent on the locked port", facts.get("uart_after_lock") == facts.get("uart_sent"),
                    f"bytes on the line {facts.get('uart_sent')} -> {facts.get('uart_after_lock')}")
        table.check(s, "holder still alive after", got(s, "holder_alive") == b"yes",
                    show(got(s, "holder_alive") or b"?"))
        table.check(s, "holder's lock still held after", got(s, "probe_while_held") == b"3",
                    f"probe={show(got(s, 'probe_while_held') or b'?')} (3: held by another)")
        table.check(s, "holder ended cleanly", got(s, "holder_status") == b"0",
                    f"status={show(got(s, 'holder_status') or b'?')}")
        table.check(s, "lock free once the holder is gone", got(s, "probe_after_release") == b"0",
                    f"probe={show(got(s, 'probe_after_release') or b'?')}")

    s = "missing"
    if s in results:
        table.check(s, "/dev/ttyUSB3 absent in the guest", got(s, "exists") == b"no")
        status_is(s, 1)
        table.check(s, "system's reason on stderr", NO_DEVICE_ERR in (got(s, "stderr") or b""),
                    show(got(s, "stderr") or b""))
        table.check(s, "port failure message", PORT_FAILED in (got(s, "stdout") or b""))

    text, long_text = files["text.txt"], files["long.txt"]
    text_run = text + bytes([EOT])

    def value(scenario, key):
        return (got(scenario, key) or b"?").strip()

    def samples(scenario, key):
        return set((got(scenario, key) or b"").decode(errors="replace").split())

    # ttyS2: the receive trigger, the hint, the EOT's speed.
    line2 = records.get("uart2", b"")
    s = "trigger"
    if s in results:
        status_is(s, 0)
        table.check(s, "trigger 8 before (the kernel's at 2400 bit/s)", value(s, "trigger_before") == b"8",
                    show(value(s, "trigger_before")))
        during = samples(s, "trigger_during")
        table.check(s, "trigger 1 during the transfer", "1" in during, " ".join(sorted(during)))
        table.check(s, "trigger 8 again after", value(s, "trigger_after") == b"8", show(value(s, "trigger_after")))
        table.check(s, "printer got the text + one EOT",
                    line2[:len(text_run)] == text_run and facts.get("uart2_after_trigger") == len(text_run),
                    f"{facts.get('uart2_after_trigger')} bytes on the line, {len(text_run)} expected")
        table.check(s, "no hint", b"Dica:" not in (got(s, "stdout") or b""))
        table.check(s, "nothing on stderr", got(s, "stderr") == b"", show(got(s, "stderr") or b""))

    s = "trigger_failed"
    if s in results:
        status_is(s, 1)
        table.check(s, "file failure message", b"\n\rErro! - Nao foi possivel abrir o arquivo!!!!"
                    in (got(s, "stdout") or b""), show((got(s, "stdout") or b"")[-80:]))
        table.check(s, "trigger 8 again after", value(s, "trigger_after") == b"8", show(value(s, "trigger_after")))
        table.check(s, "nothing sent", facts.get("uart2_after_trigger_failed") == facts.get("uart2_after_trigger"),
                    f"{facts.get('uart2_after_trigger')} -> {facts.get('uart2_after_trigger_failed')}")

    s = "user_uart"
    if s in results:
        status_is(s, 0)
        stdout = got(s, "stdout") or b""
        during = samples(s, "trigger_during")
        table.check(s, "trigger left at 8 during", during == {"8"}, " ".join(sorted(during)))
        table.check(s, "trigger 8 after", value(s, "trigger_after") == b"8", show(value(s, "trigger_after")))
        start = len(text_run)
        table.check(s, "printer got the text + one EOT", line2[start:start + len(text_run)] == text_run
                    and facts.get("uart2_after_user_uart") == 2 * len(text_run),
                    f"{facts.get('uart2_after_user_uart')} bytes on the line in all")
        summary = summary_of(stdout)
        table.check(s, f"summary: {len(text_run)} sent", summary == (len(text_run), 0, 0, 0), f"summary={summary}")
        hint = stdout.find(LATE_HINT)
        table.check(s, "hint after the summary, naming the port",
                    hint > stdout.find(b"Encerrando programa... bye!") >= 0, show(stdout[-120:], 120))
        table.check(s, "only one hint", stdout.count(b"Dica:") == 1, f"{stdout.count(b'Dica:')} hints")
        for line in LATE_HINT_LINES:
            table.check(s, f"hint: {show(line, 40)}", line in stdout[max(hint, 0):])
        table.check(s, "nothing on stderr", got(s, "stderr") == b"", show(got(s, "stderr") or b""))

    s = "sigterm"
    if s in results:
        status_is(s, 128 + signal.SIGTERM)
        stdout = got(s, "stdout") or b""
        table.check(s, "interrupted, summary printed", b"\n\rTransferencia interrompida!" in stdout
                    and summary_of(stdout) == (SIGTERM_AT + 2, 0, 0, 0), f"summary={summary_of(stdout)}")
        table.check(s, "trigger 1 while waiting", value(s, "trigger_during") == b"1",
                    show(value(s, "trigger_during")))
        table.check(s, "trigger 8 again after", value(s, "trigger_after") == b"8", show(value(s, "trigger_after")))
        table.check(s, "the host held the line", facts.get("uart2_held_sigterm") == 1)
        start = 2 * len(text_run)
        expected = long_text[:SIGTERM_AT + 1] + bytes([EOT])
        mine = line2[start:start + len(expected)]
        table.check(s, "printer got the file up to the stop, then one EOT",
                    mine == expected and facts.get("uart2_after_sigterm") == start + len(expected),
                    f"{facts.get('uart2_after_sigterm', 0) - start} bytes, last {show(mine[-3:])}")
        speeds = facts.get("uart2_speeds") or []
        eot = speeds[start + len(expected) - 1] if len(speeds) >= start + len(expected) else (None, None)
        table.check(s, "the EOT left at 2400 bit/s", eot == (EOT, termios.B2400),
                    f"last byte {eot[0]} at speed constant {eot[1]} (B2400={termios.B2400})")
        before, after = got(s, "stty_before"), got(s, "stty_after")
        table.check(s, "stty -g the same before and after", before and before == after,
                    settings_detail(before, after))
        table.check(s, "the line back at 9600 after", facts.get("uart2_speed_after") == termios.B9600,
                    f"speed constant {facts.get('uart2_speed_after')} (B9600={termios.B9600})")

    s = "stuck"
    if s in results:
        status_is(s, 128 + signal.SIGTERM)
        table.check(s, "the close gave up and the run ended while the line was still stopped",
                    facts.get("stuck_ended_while_held") is True,
                    f"held {facts.get('uart2_held_stuck')} times, still held at the end: "
                    f"{facts.get('stuck_ended_while_held')}")
        table.check(s, "trigger 1 while waiting", value(s, "trigger_during") == b"1",
                    show(value(s, "trigger_during")))
        table.check(s, "trigger 8 again after", value(s, "trigger_after") == b"8", show(value(s, "trigger_after")))
        start = 2 * len(text_run) + SIGTERM_AT + 2
        table.check(s, "printer got the file up to the stop", line2[start:start + STUCK_AT + 1]
                    == long_text[:STUCK_AT + 1], f"{len(line2) - start} bytes")
        before, after = got(s, "stty_before"), got(s, "stty_after")
        table.check(s, "stty -g the same before and after", before and before == after,
                    settings_detail(before, after))

    record = records.get("ftdi", b"")
    for s in ("ftdi", "ftdi_user"):
        if s not in results:
            continue
        table.check(s, "latency timer 16 before", value(s, "latency_before") == b"16",
                    show(value(s, "latency_before")))
        during = samples(s, "latency_during")
        table.check(s, "latency timer 1 during the transfer", "1" in during, " ".join(sorted(during)))
        table.check(s, "latency timer 16 again after", value(s, "latency_after") == b"16",
                    show(value(s, "latency_after")))
        table.check(s, "no hint", b"Dica:" not in (got(s, "stdout") or b""))

    s = "ftdi_user"
    if s in results:
        status_is(s, 0)
        size = len(text_run)
        table.check(s, "printer got the text + one EOT", record[size:2 * size] == text_run
                    and facts.get("ftdi_user_sent") == 2 * size, f"{facts.get('ftdi_user_sent')} bytes in all")
        table.check(s, "nothing on stderr", got(s, "stderr") == b"", show(got(s, "stderr") or b""))

    s = "ftdi"
    if s in results:
        size = len(text) + 1
        status_is(s, 0)
        table.check(s, "printer got the text + one EOT", record[:size] == text + bytes([EOT]),
                    f"{facts.get('ftdi_sent')} bytes on the line, {size} expected")
        table.check(s, "nothing more before the next run", facts.get("ftdi_sent") == size,
                    f"{facts.get('ftdi_sent')}")
        summary = summary_of(got(s, "stdout") or b"")
        table.check(s, f"summary: {size} sent, no XOFF/XON", summary == (size, 0, 0, 0), f"summary={summary}")
        table.check(s, "nothing on stderr", got(s, "stderr") == b"", show(got(s, "stderr") or b""))
        before, after = got(s, "stty_before"), got(s, "stty_after")
        table.check(s, "stty -g the same before and after", before and before == after,
                    settings_detail(before, after))

    s = "unplug"
    if s in results:
        sent_ok = UNPLUG_AFTER + 1
        table.check(s, "device_del accepted", facts.get("device_del") == {}, show(facts.get("device_del")))
        # 143: the guest's time limit had to stop it.
        status_is(s, 1)
        stdout = got(s, "stdout") or b""
        errors = TOO_MANY_ERRORS.search(stdout)
        table.check(s, f"failed-writes message after {sent_ok} bytes",
                    errors is not None and errors.groups() == (str(sent_ok).encode(), b"100"),
                    show(errors.group(0) if errors else stdout[-80:]))
        table.check(s, "EOT failure message", b"\n\rErro ao enviar EOT!" in stdout)
        summary = summary_of(stdout)
        table.check(s, f"summary: {sent_ok} sent, 1 XOFF, 0 XON, 1 time-out",
                    summary == (sent_ok, 1, 0, 1), f"summary={summary}")
        rest = record[2 * (len(text) + 1):]
        table.check(s, "printer got the file up to the pause", rest == long_text[:sent_ok],
                    f"{len(rest)} bytes, {sent_ok} expected")
        table.check(s, "ttyUSB0 gone after", got(s, "device_after") == b"gone",
                    show(got(s, "device_after") or b"?"))

    for scenario in ("uart", "lock", "missing", "trigger", "trigger_failed", "user_uart", "sigterm",
                     "stuck", "ftdi", "ftdi_user", "unplug"):
        if scenario not in results:
            table.check(scenario, "scenario ran", False, "no result from the guest")
        if got(scenario, "handshake") is not None:
            table.check(scenario, "handshake", False, show(got(scenario, "handshake")))
    table.check("guest", "all scenarios ran, guest powered off",
                console.ended and facts.get("qemu_status") == 0,
                f"end marker={'yes' if console.ended else 'no'} qemu status={facts.get('qemu_status')}")


# ------------------------------------------------------------- the boot

def shut_down(qemu, qmp, console, taps, emulators):
    """Stops QEMU and closes what talked to it. With QEMU gone the printers'
    lines have closed: they write their files and end by themselves; a stuck
    one is stopped."""
    stop_process(qemu)
    if qmp is not None:
        qmp.close()
    if console is not None:
        console.close()
    for tap in taps:
        tap.close()
    for emulator in emulators:
        try:
            emulator.wait(10)
        except subprocess.TimeoutExpired:
            stop_process(emulator)


def machine_command(qemu_bin, kernel, initrd, sock, more_serial=()):
    """The emulated PC: console on ttyS0, a socket line on ttyS1, any
    `more_serial` arguments, the FTDI adapter on qemu-xhci, QMP; every
    socket path from `sock`."""
    return [
        qemu_bin, "-accel", "tcg", "-nodefaults", "-display", "none", "-no-reboot",
        "-m", "256", "-smp", "1",
        "-kernel", kernel, "-initrd", initrd,
        "-append", "console=ttyS0,115200 panic=-1 loglevel=4",
        "-chardev", f"socket,id=console,path={sock['console']},server=on,wait=on",
        "-serial", "chardev:console",
        "-chardev", f"socket,id=uart1,path={sock['uart']},server=on,wait=off",
        "-serial", "chardev:uart1",
        *more_serial,
        "-device", "qemu-xhci,id=xhci",
        "-chardev", f"socket,id=ftdiline,path={sock['ftdi']},server=on,wait=off",
        "-device", "usb-serial,id=ftdi,bus=xhci.0,chardev=ftdiline",
        "-qmp", f"unix:{sock['qmp']},server=on,wait=off",
    ]


def run(args):
    global run_deadline
    run_deadline = time.monotonic() + WHOLE_RUN_S
    signal.signal(signal.SIGTERM, abort_on_signal)
    signal.signal(signal.SIGHUP, abort_on_signal)
    qemu_bin, busybox = find_tools(args)
    version, kernel = pick_kernel()
    modules = module_images(version)
    files = test_files()

    os.makedirs(args.workdir, exist_ok=True)
    for name in os.listdir(args.workdir):
        path = os.path.join(args.workdir, name)
        if os.path.isfile(path):
            os.unlink(path)
    initrd = os.path.join(args.workdir, "initramfs.cpio.gz")
    build_initramfs(initrd, busybox, args.kestrup, args.portctl, modules, files)
    for name, data in files.items():
        with open(os.path.join(args.workdir, name), "wb") as copy:
            copy.write(data)
    print(f"qemu tier: kernel {version}, workdir {args.workdir}")

    # Unix socket paths have to be short; the build dir may not be.
    sockets = tempfile.mkdtemp(prefix="kestrup-qemu-")
    sock = {name: os.path.join(sockets, name) for name in
            ("console", "qmp", "uart", "ftdi", "uart-tap", "ftdi-tap", "uart2-tap")}
    uart2 = PtyTap(sock["uart2-tap"])
    qemu_cmd = machine_command(qemu_bin, kernel, initrd, sock, [
        # ttyS2 (0x3e8), on an IRQ of its own: the kernel's default for it
        # is the console's.
        "-chardev", f"serial,id=uart2,path={uart2.slave_path}",
        "-device", "isa-serial,chardev=uart2,index=2,irq=5",
    ])
    sigterm_index = 2 * (len(files["text.txt"]) + 1) + SIGTERM_AT
    stuck_index = sigterm_index + 2 + STUCK_AT
    printers = {
        "uart": ["--echo", "0x2E", "--script", f"{UART_PAUSE_INDEX}={XOFF:02x},+{UART_PAUSE_MS},{XON:02x}",
                 "--expect", os.path.join(args.workdir, "all_bytes.bin")],
        # One printer for the FTDI runs: QEMU attaches the adapter once, when
        # its line first connects, and detaches it for good when it closes.
        "ftdi": ["--echo", "0x2E", "--script", f"{2 * (len(files['text.txt']) + 1) + UNPLUG_AFTER}={XOFF:02x}"],
        # ttyS2: two text runs (the failed one sends nothing), then the long
        # file, whose byte SIGTERM_AT gets no answer, then the long file
        # again, whose byte STUCK_AT gets none.
        "uart2": ["--echo", "0x2E", "--script", f"{sigterm_index}=-;{stuck_index}=-"],
    }
    uart2.holds = [(sigterm_index + 1, HOLD_S), (stuck_index + 1, STUCK_HOLD_S)]

    table = Table()
    facts = {}
    reports, records = {}, {}
    qemu = None
    emulators = {}
    taps = {}
    console = qmp = None
    started = time.monotonic()
    try:
        with open(os.path.join(args.workdir, "qemu.log"), "wb") as qemu_log:
            qemu = subprocess.Popen(qemu_cmd, stdin=subprocess.DEVNULL, stdout=qemu_log, stderr=qemu_log)
        deadline = time.monotonic() + 30
        console = Console(connect_unix(sock["console"], deadline, qemu),
                          os.path.join(args.workdir, "console.log"), args.stream)
        qmp = Qmp(connect_unix(sock["qmp"], deadline, qemu))

        for line, chardev in (("uart", "uart1"), ("ftdi", "ftdiline")):
            tap = taps[line] = Tap(sock[f"{line}-tap"])
            out = os.path.join(args.workdir, f"printer-{line}")
            with open(out + ".log", "wb") as log:
                emulators[line] = subprocess.Popen(
                    [args.emulator, "--connect", sock[f"{line}-tap"],
                     *printers[line], "--record", out + ".rec", "--report", out + ".report",
                     "--timeout", "280"],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            tap.attach(sock[line], time.monotonic() + 30, qemu, emulators[line])
            qmp.wait_connected(chardev, line)
        out = os.path.join(args.workdir, "printer-uart2")
        with open(out + ".log", "wb") as log:
            emulators["uart2"] = subprocess.Popen(
                [args.emulator, "--connect", sock["uart2-tap"],
                 *printers["uart2"], "--record", out + ".rec", "--report", out + ".report",
                 "--timeout", "280"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        uart2.attach(time.monotonic() + 30, emulators["uart2"])

        def go(scenario, limit):
            console.wait(f"READY {scenario}", lambda: scenario in console.ready, limit)
            console.send(f"go {scenario}")

        def result(scenario):
            console.wait(f"RESULT {scenario}", lambda: scenario in console.results, STEP_LIMIT_S)

        go("uart", BOOT_LIMIT_S)
        result("uart")
        facts["uart_sent"] = taps["uart"].to_printer
        result("lock")
        facts["uart_after_lock"] = taps["uart"].to_printer
        result("missing")
        for scenario in ("trigger", "trigger_failed", "user_uart", "sigterm"):
            result(scenario)
            facts[f"uart2_after_{scenario}"] = uart2.to_printer
        facts["uart2_speed_after"] = termios.tcgetattr(uart2.master)[5]
        facts["uart2_held_sigterm"] = uart2.held
        result("stuck")
        with uart2.cond:
            facts["stuck_ended_while_held"] = uart2.holding
            facts["uart2_held_stuck"] = uart2.held

        go("ftdi", STEP_LIMIT_S)
        result("ftdi")
        facts["ftdi_sent"] = taps["ftdi"].to_printer
        result("ftdi_user")
        facts["ftdi_user_sent"] = taps["ftdi"].to_printer

        go("unplug", STEP_LIMIT_S)
        ftdi = taps["ftdi"]
        ftdi.wait("XOFF to the unplugged run", lambda: ftdi.xoffs_to_guest >= 1, STEP_LIMIT_S)
        time.sleep(UNPLUG_SETTLE_S)
        answer = qmp.command("device_del", id="ftdi")
        facts["device_del"] = answer.get("return", answer.get("error"))
        result("unplug")

        console.wait("END", lambda: console.ended, SHUTDOWN_LIMIT_S)
        try:
            facts["qemu_status"] = qemu.wait(max(0.1, limited(SHUTDOWN_LIMIT_S) - time.monotonic()))
        except subprocess.TimeoutExpired:
            raise Abort("the guest did not power off") from None
    except Abort as problem:
        table.check("run", "boot went through", False, str(problem))
    finally:
        # A second signal must not cut the cleanup short.
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
        shut_down(qemu, qmp, console, [*taps.values(), uart2], emulators.values())
        shutil.rmtree(sockets, ignore_errors=True)

    facts["uart2_speeds"] = list(uart2.speeds)
    for line in emulators:
        out = os.path.join(args.workdir, f"printer-{line}")
        reports[line] = read_report(out + ".report")
        if os.path.exists(out + ".rec"):
            with open(out + ".rec", "rb") as recording:
                records[line] = recording.read()

    if console is not None:
        check_all(table, console, reports, records, files, facts)
    table.print()
    print(f"qemu tier: {time.monotonic() - started:.0f} s; guest console in "
          f"{os.path.join(args.workdir, 'console.log')}")
    return 1 if table.failed() else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kestrup", required=True, help="the statically linked kestrup")
    parser.add_argument("--portctl", required=True, help="the statically linked lock/line helper")
    parser.add_argument("--emulator", required=True, help="morvane-emu")
    parser.add_argument("--workdir", required=True, help="where the initramfs, logs and reports go")
    parser.add_argument("--stream", action="store_true", help="copy the guest console to standard output")
    sys.exit(run(parser.parse_args()))


if __name__ == "__main__":
    main()

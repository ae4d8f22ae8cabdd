"""The emulated PC of the qemu tier, as the tier (run_qemu_tier.py) and the
bench (bench/emulated_pc.py) boot it: the host's kernel and USB-serial
drivers picked, the initramfs packed, QEMU's command line, the console,
QMP, the relays on each line, and shutting it all down. What runs inside
(an /init) and what is checked are the caller's.

Every wait ends at its own limit or at `run_deadline`, whichever comes
first; a caller sets `run_deadline` (time.monotonic() seconds) before it
boots. A step that cannot be done raises Abort; a host without what the
machine needs ends the process through fail_setup().
"""

import base64
import glob
import gzip
import json
import lzma
import os
import re
import select
import socket
import stat
import subprocess
import sys
import termios
import threading
import time
import tty

XON, XOFF, EOT = 0x11, 0x13, 0x04

# Drivers the guest loads, in dependency order, by file name.
MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio"]

# The end of the whole run; the caller sets it.
run_deadline = float("inf")


def limited(limit):
    """A wait's deadline: its own limit or the whole run's, whichever is first."""
    return min(time.monotonic() + limit, run_deadline)


class Abort(Exception):
    """A step that could not be done: the boot stops, the checks so far stay."""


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


def module_images(version, names=MODULES, system_root="/", search=("usb",)):
    """(name, bytes) of each driver of `names` (default the PC's USB
    serial ones), decompressed; built-in ones are skipped. The drivers are
    looked for under kernel/drivers/SEARCH of `system_root`'s
    /lib/modules/VERSION (another architecture's kernel, unpacked)."""
    root = os.path.join(system_root, f"lib/modules/{version}")
    builtin = set()
    builtin_list = os.path.join(root, "modules.builtin")
    if os.path.exists(builtin_list):
        with open(builtin_list) as listing:
            builtin = {os.path.basename(line.strip()).split(".ko")[0] for line in listing}
    found = {}
    for subdirectory in search:
        for directory, _, files in os.walk(os.path.join(root, "kernel", "drivers", subdirectory)):
            for name in files:
                base, dot, suffix = name.partition(".ko")
                if dot and base in names:
                    found[base] = os.path.join(directory, name)
    images = []
    for name in names:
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


# ---------------------------------------------------- the guest's root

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


def clear_workdir(workdir):
    """Makes `workdir`, or deletes the plain files an earlier run left there
    (logs, recordings; a directory is kept)."""
    os.makedirs(workdir, exist_ok=True)
    for name in os.listdir(workdir):
        path = os.path.join(workdir, name)
        if os.path.isfile(path):
            os.unlink(path)


def build_initramfs(path, busybox, kestrup, portctl, modules, files, init=None, programs=None):
    """The guest's root: `init` (default guest-init.sh beside this script)
    as /init and the helpers it sources as /lib/guest.sh, the programs (portctl may be None; `programs` maps more
    names under /bin to their files), the drivers and `files` under /data."""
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
                ("lib/guest.sh", stat.S_IFREG | 0o644, read(os.path.join(here, "guest-lib.sh")), (0, 0)),
                ("bin/busybox", program, read(busybox), (0, 0)),
                ("bin/kestrup", program, read(kestrup), (0, 0))]
    if portctl is not None:
        entries.append(("bin/portctl", program, read(portctl), (0, 0)))
    entries += [(f"bin/{name}", program, read(source), (0, 0)) for name, source in (programs or {}).items()]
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

    def go(self, scenario, limit):
        """Answers the guest's READY for `scenario` once it comes."""
        self.wait(f"READY {scenario}", lambda: scenario in self.ready, limit)
        self.send(f"go {scenario}")

    def result(self, scenario, limit):
        self.wait(f"RESULT {scenario}", lambda: scenario in self.results, limit)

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
    counting the bytes towards the printer. QEMU sets the pty's speed as the
    guest sets the UART. It can stop the line after a given byte: TCOOFF on
    its own slave descriptor stops the pty's output, so QEMU cannot send and
    keeps the next bytes in the emulated UART, until TCOON."""

    def __init__(self, path):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.slave_path = os.ttyname(self.slave)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(1)
        self.to_printer = 0
        self.holds = []          # (bytes gone by, seconds or None): stop the line that long
                                 # then, or until release() when None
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

    def release(self):
        """Ends an open-ended hold and gives the line's output speed just
        before it. Bytes the guest queued behind the hold leave at that
        speed: a guest that drains before it sets the line again cannot
        change it until they are out. Sampled as bytes are read instead, a
        late read could see the guest's next setting."""
        with self.cond:
            speed = termios.tcgetattr(self.master)[5]
        self._release()
        return speed

    def _from_guest(self):
        while not self.closing:
            ready, _, _ = select.select([self.master], [], [], 0.2)
            if not ready:
                continue
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            try:
                self.printer.sendall(chunk)
            except OSError:
                break
            with self.cond:
                self.to_printer += len(chunk)
                if self.holds and self.to_printer >= self.holds[0][0]:
                    _, seconds = self.holds.pop(0)
                    self.holding = True
                    self.held += 1
                    termios.tcflow(self.slave, termios.TCOOFF)
                    if seconds is not None:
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


# ------------------------------------------------------------ the boot

# The printer emulator's output files, by the option that asks for each.
PRINTER_FILES = {"record": ".rec", "report": ".report", "timing": ".timing"}


class Machine:
    """One run of an emulated machine: QEMU, its console and QMP, the
    printers on its lines and the taps between them, all logging into
    `workdir`. shut_down ends whatever of it had started."""

    def __init__(self, workdir, emulator):
        self.workdir = str(workdir)
        self.emulator = str(emulator)
        self.qemu = self.console = self.qmp = None
        self.taps, self.emulators = {}, {}

    def boot(self, command, sock, stream=False):
        with open(os.path.join(self.workdir, "qemu.log"), "wb") as log:
            self.qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        deadline = time.monotonic() + 30
        self.console = Console(connect_unix(sock["console"], deadline, self.qemu),
                               os.path.join(self.workdir, "console.log"), stream)
        self.qmp = Qmp(connect_unix(sock["qmp"], deadline, self.qemu))

    def out(self, line):
        """Where `line`'s printer writes: printer-LINE.log, .rec, .report, .timing."""
        return os.path.join(self.workdir, f"printer-{line}")

    def printer(self, line, tap_path, arguments, files=(), timeout=0):
        """Starts the printer emulator for `line`, connecting to `tap_path`,
        writing the PRINTER_FILES named in `files`."""
        out = self.out(line)
        command = [self.emulator, "--connect", tap_path, *arguments]
        for option in files:
            command += [f"--{option}", out + PRINTER_FILES[option]]
        with open(out + ".log", "wb") as log:
            self.emulators[line] = subprocess.Popen([*command, "--timeout", str(timeout)],
                                                    stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        return self.emulators[line]

    def tapped_printer(self, line, chardev, sock, arguments, files=(), timeout=0):
        """A printer on QEMU's socket line sock[line] through a Tap at
        sock[line-tap], once QEMU says its chardev is connected."""
        tap = self.taps[line] = Tap(sock[f"{line}-tap"])
        self.printer(line, sock[f"{line}-tap"], arguments, files, timeout)
        tap.attach(sock[line], time.monotonic() + 30, self.qemu, self.emulators[line])
        self.qmp.wait_connected(chardev, line)
        return tap

    def shut_down(self, more_taps=()):
        """Stops QEMU and closes what talked to it. With QEMU gone the
        printers' lines have closed: they write their files and end by
        themselves; a stuck one is stopped."""
        stop_process(self.qemu)
        if self.qmp is not None:
            self.qmp.close()
        if self.console is not None:
            self.console.close()
        for tap in [*self.taps.values(), *more_taps]:
            tap.close()
        for emulator in self.emulators.values():
            try:
                emulator.wait(10)
            except subprocess.TimeoutExpired:
                stop_process(emulator)


def read_report(path):
    """key -> value of morvane-emu --report."""
    report = {}
    if os.path.exists(path):
        with open(path) as lines:
            for line in lines:
                key, _, value = line.strip().partition("=")
                report[key] = value
    return report


def read_timing(path):
    """Arrival times in µs of every byte the printer received, in order,
    from morvane-emu --timing."""
    if not os.path.exists(path):
        return []
    with open(path) as lines:
        return [int(line.split()[1]) for line in lines if len(line.split()) >= 2]


def read_record(path):
    """The bytes a printer received (morvane-emu --record), or None."""
    if not os.path.exists(path):
        return None
    with open(path, "rb") as recording:
        return recording.read()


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

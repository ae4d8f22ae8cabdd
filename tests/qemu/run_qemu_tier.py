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
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

import emulated_pc_machine as pc
from emulated_pc_machine import (EOT, XOFF, XON, Abort, Machine, PtyTap, build_initramfs, clear_workdir,
                                 fail_setup, limited, machine_command, module_images, pick_kernel, read_record,
                                 read_report)

# The console texts the checks look for, as the tool prints them.
LOCKED_ERR = b"Another process has locked the comport.: Resource temporarily unavailable"
NO_DEVICE_ERR = b"unable to open comport : No such file or directory"
PORT_FAILED = b"\n\rErro! - Nao foi possivel abrir a porta de comunicacao!!!!"
SUMMARY = re.compile(
    rb"\n\rQuantidade de bytes enviados:(\d+)\n\rXOFFs recebidos:(\d+)"
    rb"\n\rXONs  recebidos:(\d+)\n\rXONs time outs :(\d+)")
# The hint an ordinary user gets on ttyS2 (trigger 8, not writable), as
# texts/catalogue.h words it; the rule is where the initramfs puts it.
LATE_HINT = b"\n\rDica: a porta /dev/ttyS2 entrega as respostas da impressora com atraso"
LATE_HINT_LINES = [
    b"as repassa ao juntar 8 bytes ou depois de 4 tempos de caractere.",
    b"o envio seria cerca de 2,4 vezes mais rapido.",
    b"\n\r        echo 1 | sudo tee /sys/class/tty/ttyS2/rx_trig_bytes\n\r",
    b"\n\r        sudo cp /share/kestrup/60-kestrup-serial.rules /etc/udev/rules.d/\n\r",
]
TOO_MANY_ERRORS = re.compile(rb"\n\r\n\rBytes enviados:(\d+)\n\rMuitos erros \((\d+)\) ao enviar bytes!")

# The 16550A printer pauses once: XOFF as the reply to this byte, XON later.
UART_PAUSE_INDEX = 100
UART_PAUSE_MS = 200
# The unplug comes while the printer holds the tool in an XOFF pause, which
# lasts until the XON: the tool must see that the line was hung up, end the
# pause, and meet a dead device at its next write.
UNPLUG_AFTER = 100          # reply XOFF to this byte of the long file
UNPLUG_SETTLE_S = 1.0       # lets the XOFF reach the tool before the unplug
# ttyS2's SIGTERM run: the printer leaves this byte of the long file
# unanswered and the host stops taking bytes off the line; the guest stops
# kestrup in the meantime, so its EOT waits in the UART while the tool
# closes, and the host lets the line go once the guest has seen the EOT
# queued, well inside the tool's drain limit (2 s). The line's speed then
# is the EOT's: no timer decides what the host sees.
SIGTERM_AT = 60
# The same on a line that stays stuck well past that limit: the close must
# give up waiting and end while the line is still held.
STUCK_AT = 30
STUCK_HOLD_S = 6.0

BOOT_LIMIT_S = 120
STEP_LIMIT_S = 150
SHUTDOWN_LIMIT_S = 60
# Every wait also ends here, so the table comes out before CTest's 300 s.
WHOLE_RUN_S = 270


def abort_on_signal(signal_number, _frame):
    # The finally blocks still stop QEMU and the printers.
    raise Abort(f"stopped by signal {signal_number}")


# ---------------------------------------------------------------- the host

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
        speed = facts.get("uart2_speed_eot")
        table.check(s, "the EOT left at 2400 bit/s", speed == termios.B2400,
                    f"speed constant {speed} while it waited (B2400={termios.B2400})")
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

def run(args):
    pc.run_deadline = time.monotonic() + WHOLE_RUN_S
    signal.signal(signal.SIGTERM, abort_on_signal)
    signal.signal(signal.SIGHUP, abort_on_signal)
    qemu_bin, busybox = find_tools(args)
    version, kernel = pick_kernel()
    modules = module_images(version)
    files = test_files()

    clear_workdir(args.workdir)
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
    uart2.holds = [(sigterm_index + 1, None), (stuck_index + 1, STUCK_HOLD_S)]

    table = Table()
    facts = {}
    reports, records = {}, {}
    machine = Machine(args.workdir, args.emulator)
    started = time.monotonic()
    try:
        machine.boot(qemu_cmd, sock, args.stream)
        console, qmp = machine.console, machine.qmp
        taps = {line: machine.tapped_printer(line, chardev, sock, printers[line], ("record", "report"), 280)
                for line, chardev in (("uart", "uart1"), ("ftdi", "ftdiline"))}
        uart2.attach(time.monotonic() + 30,
                     machine.printer("uart2", sock["uart2-tap"], printers["uart2"], ("record", "report"), 280))

        def held(scenario):
            console.wait(f"READY {scenario}_held", lambda: f"{scenario}_held" in console.ready, STEP_LIMIT_S)
            with uart2.cond:
                while not uart2.holding:
                    if not uart2.cond.wait(STEP_LIMIT_S):
                        raise Abort(f"the host never held the line for {scenario}")
            console.send(f"go {scenario}_held")

        console.go("uart", BOOT_LIMIT_S)
        console.result("uart", STEP_LIMIT_S)
        facts["uart_sent"] = taps["uart"].to_printer
        console.result("lock", STEP_LIMIT_S)
        facts["uart_after_lock"] = taps["uart"].to_printer
        console.result("missing", STEP_LIMIT_S)
        for scenario in ("trigger", "trigger_failed", "user_uart", "sigterm"):
            if scenario == "sigterm":
                held(scenario)
                console.wait("READY sigterm_eot", lambda: "sigterm_eot" in console.ready, STEP_LIMIT_S)
                facts["uart2_speed_eot"] = uart2.release()
                console.send("go sigterm_eot")
            console.result(scenario, STEP_LIMIT_S)
            facts[f"uart2_after_{scenario}"] = uart2.to_printer
        facts["uart2_speed_after"] = termios.tcgetattr(uart2.master)[5]
        facts["uart2_held_sigterm"] = uart2.held
        held("stuck")
        console.result("stuck", STEP_LIMIT_S)
        with uart2.cond:
            facts["stuck_ended_while_held"] = uart2.holding
            facts["uart2_held_stuck"] = uart2.held

        console.go("ftdi", STEP_LIMIT_S)
        console.result("ftdi", STEP_LIMIT_S)
        facts["ftdi_sent"] = taps["ftdi"].to_printer
        console.result("ftdi_user", STEP_LIMIT_S)
        facts["ftdi_user_sent"] = taps["ftdi"].to_printer

        console.go("unplug", STEP_LIMIT_S)
        ftdi = taps["ftdi"]
        ftdi.wait("XOFF to the unplugged run", lambda: ftdi.xoffs_to_guest >= 1, STEP_LIMIT_S)
        time.sleep(UNPLUG_SETTLE_S)
        answer = qmp.command("device_del", id="ftdi")
        facts["device_del"] = answer.get("return", answer.get("error"))
        console.result("unplug", STEP_LIMIT_S)

        console.wait("END", lambda: console.ended, SHUTDOWN_LIMIT_S)
        try:
            facts["qemu_status"] = machine.qemu.wait(max(0.1, limited(SHUTDOWN_LIMIT_S) - time.monotonic()))
        except subprocess.TimeoutExpired:
            raise Abort("the guest did not power off") from None
    except Abort as problem:
        table.check("run", "boot went through", False, str(problem))
    finally:
        # A second signal must not cut the cleanup short.
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
        machine.shut_down([uart2])
        shutil.rmtree(sockets, ignore_errors=True)

    for line in machine.emulators:
        reports[line] = read_report(machine.out(line) + ".report")
        record = read_record(machine.out(line) + ".rec")
        if record is not None:
            records[line] = record

    console = machine.console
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

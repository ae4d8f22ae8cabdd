#!/usr/bin/env python3
"""Sharing tier: the kestrup queue printed to from another machine over IPP.

Two network namespaces stand for the two machines, joined by a veth pair
whose private addresses exist only inside them: the machine's own network is
never touched, and the client is a remote one for the server (over loopback
CUPS takes every client for a local one, so only separate namespaces show
what sharing changes). A private cupsd runs in each (run_cups_tier's
Scheduler: own ServerRoot, spool, logs, state and cache, stopped by its pid):

- the server, in the first, listens on its socket and on SERVER_ADDRESS:631,
  admits @LOCAL on <Location /> (what cupsctl --share-printers writes, less
  its Browsing, which only advertises) and has the queue: the Morvane driver
  as `cmake --install` puts it (a raw queue has no media attributes, and
  CUPS's get-printer-attributes test fails on it), the kestrup backend under
  the rig, morvane-emu on the pty;
- the client, in the second, has an IPP queue on
  ipp://SERVER_ADDRESS:631/printers/morvane, run by the system's ipp backend.

The namespaces are deleted at the end, whatever happened.

Usage:
  run_sharing_tier.py --backend BIN --rig-run BIN --hold-lock BIN
                      --emulator MORVANE_EMU --build BUILD --cmake CMAKE
                      [--workdir DIR] [--keep]
It fails, never skips, when cupsd, ipptool or ip are missing or it does not
run as root. Prints one line per case and "N passed, N failed".
"""

import argparse
import os
import shutil
import signal
import sys
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from checks import EOT, check, drop_scratch, fail, run_cases, scratch_root, wait_until, write_file  # noqa: E402
from printer import DEVICE, Printer, link_device  # noqa: E402
from scheduler import CUPS_PROGRAMS, DriverScheduler, QUEUE, SYSTEM_SERVERBIN, Scheduler  # noqa: E402
from network import CLIENT_ADDRESS, Network, SERVER_ADDRESS, ipptool, run  # noqa: E402

IPP_PORT = 631
SHARED_URI = f"ipp://{SERVER_ADDRESS}:{IPP_PORT}/printers/{QUEUE}"
IPPTOOL_TESTS = "/usr/share/cups/ipptool"
PPD = "share/ppd/kestrup/morvane.ppd"
TEXT_FILTER = "lib/cups/filter/kestrup-texttomorvane"
PDF_FILTER = "lib/cups/filter/kestrup-pdftomorvane"
# The client's other queues on the shared one: the driverless queue CUPS
# makes for it (`-m everywhere`, as cups-browsed does by itself), and one
# with the Morvane PPD, whose filters run on the client.
DRIVERLESS = "morvane-driverless"
WITH_PPD = "morvane-ppd"
PEDIDO_PDF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "driver", "fixtures",
                          "pedido-libreoffice.pdf")
# What a client's user prints: accents, a cedilla, the characters whose
# glyphs texttopdf's font numbers like tabs and line ends.
RECEIPT = ("Padaria São João\n"
           "Pão de queijo (12) & café com leite\n"
           "Açúcar: 'refinado' * 2\n").encode()



class ServerScheduler(DriverScheduler):
    """The driver tier's scheduler (the driver's filters in its own filter
    directory, beside links to the system's, and its MIME type), in a
    network namespace: the server's, and the client's, which runs the
    driver's filters for its queue with the Morvane PPD."""

    def __init__(self, root, args, installed, **options):
        Scheduler.__init__(self, root, args, **options)
        self.installed = installed


def install_driver(root, args):
    """`cmake --install` of the driver's component into the scratch tree;
    the installed tree's /usr."""
    destdir = os.path.join(root, "destdir")
    r = run([args.cmake, "--install", args.build, "--prefix", "/usr", "--component", "driver"],
            env=dict(os.environ, DESTDIR=destdir))
    if r.returncode != 0:
        fail(f"cmake --install --component driver: {r.stdout}{r.stderr}")
    installed = os.path.join(destdir, "usr")
    check(os.path.exists(os.path.join(installed, PPD)), f"the install puts the PPD at {PPD}")
    return installed






def job_state(sched, job):
    """The job-state keyword of `job` on `sched`."""
    state, output = sched.job_attribute(job, "job-state")
    if state is None:
        fail(f"ipptool found no job-state for {job}: {output}")
    return state


def settled_state(sched, job):
    """The job's state once it neither waits to run nor runs: held,
    completed, canceled, aborted."""
    return wait_until(f"{job} to settle", lambda: (
        state if (state := job_state(sched, job)) not in ("pending", "processing") else None), limit=90)


def printer_got(printer, count):
    """Waits until the printer's recording holds `count` bytes."""
    wait_until(f"{count} bytes at the printer",
               lambda: os.path.exists(printer.record) and os.path.getsize(printer.record) >= count, limit=60)


class Sharing:
    def __init__(self, args, root):
        self.args = args
        self.root = root
        self.net = Network()
        self.server = None
        self.client = None
        self.printer = None
        self.installed = None
        self.stopped = False
        self.sent = b""  # what the printer must have got so far

    def start(self):
        self.installed = install_driver(self.root, self.args)
        self.net.up()
        self.server = ServerScheduler(os.path.join(self.root, "server"), self.args, self.installed,
                                      netns=self.net.server, listen=[f"{SERVER_ADDRESS}:{IPP_PORT}"],
                                      allow=["@LOCAL"])
        self.client = ServerScheduler(os.path.join(self.root, "client"), self.args, self.installed,
                                      netns=self.net.client, backends=["ipp"])
        for sched in (self.server, self.client):
            os.makedirs(sched.root)
            sched.start()
        self.server.write_wrapper({DEVICE: os.path.join(self.server.dev, "ttyUSB0")})
        # A stop that comes while the emulator starts waits until it is ours
        # to stop.
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
        try:
            self.printer = Printer(self.server, "shared")
        finally:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGTERM})
        link_device(self.server, self.printer)
        self.server.add_queue(QUEUE, f"kestrup:{DEVICE}", ppd=os.path.join(self.installed, PPD))
        self.client.add_queue(QUEUE, SHARED_URI)

    def driver_text(self, path, filter_=TEXT_FILTER):
        """What the driver makes of the file at `path` with the queue's
        defaults: its filter run on its own, as cupsd runs it."""
        r = run([os.path.join(self.installed, filter_), "1", "root", "job", "1", "", path],
                env=dict(os.environ, PPD=os.path.join(self.installed, PPD)), text=False)
        check(r.returncode == 0 and r.stdout, f"the driver's filter makes text of {path}: {r.stderr!r}")
        return r.stdout

    def stop(self):
        if self.stopped:
            return
        self.stopped = True
        for sched in (self.client, self.server):
            if sched is not None:
                sched.stop()
        if self.printer is not None and self.printer.proc.poll() is None:
            self.printer.proc.terminate()
            self.printer.proc.wait(timeout=10)
        self.net.down()

    def share(self, shared):
        self.server.client(["lpadmin", "-p", QUEUE, "-o", f"printer-is-shared={'true' if shared else 'false'}"])

    def server_jobs(self):
        out = self.server.client(["lpstat", "-W", "all", "-o", QUEUE]).stdout
        return [line.split()[0] for line in out.splitlines() if line.strip()]

    def access_log(self):
        path = os.path.join(self.server.log, "access_log")
        if not os.path.exists(path):
            return []
        with open(path, errors="replace") as f:
            return f.readlines()

    def error_log(self):
        with open(os.path.join(self.server.log, "error_log"), errors="replace") as f:
            return f.read()


# --- the cases, in order: each leaves the printer's recording as it found
# it or adds its own job to `sent` ----------------------------------------

def case_not_shared(s):
    """The queue not shared: the server refuses the client's job, makes no
    job of it, and nothing reaches the printer; the client holds its job (for
    authentication, which is how the ipp backend takes the refusal), never
    completes it."""
    s.share(False)
    job = s.client.print_file(QUEUE, write_file(s.client, "not-shared.txt", b"nunca\n"))
    refused = wait_until("the server's refusal in its access log", lambda: [
        line for line in s.access_log()
        if line.startswith(CLIENT_ADDRESS) and "client-error-not-authorized" in line], limit=60)
    check(any("Print-Job" in line or "Create-Job" in line for line in refused),
          f"the refused request is the job's: {refused}")
    check("not shared" in s.error_log(), "the server's log says the queue is not shared")
    check(s.server_jobs() == [], f"the server made no job: {s.server_jobs()}")
    state = settled_state(s.client, job)
    check(state == "pending-held", f"the client holds its job, neither completed nor failed: {state}")
    check(os.path.getsize(s.printer.record) == 0 if os.path.exists(s.printer.record) else True,
          "nothing reached the printer")
    s.client.client(["cancel", "-a", QUEUE], check_ok=False)


def case_shared(s):
    """The queue shared: the client's job arrives whole, with one EOT, and
    its own state on the client is completed."""
    s.share(True)
    data = "".join(f"Etiqueta nº {n:03d} — remessa da filial de São João, ação {n % 7}\n"
                   for n in range(40)).encode()
    path = write_file(s.client, "shared.txt", data)
    printed = s.driver_text(path)
    check(printed != data, "the driver changes the text (CP850), so the bytes show that it ran")
    job = s.client.print_file(QUEUE, path)
    s.sent += printed + bytes([EOT])
    state = settled_state(s.client, job)
    check(state == "completed", f"the client's job is completed, not {state}")
    printer_got(s.printer, len(s.sent))
    with open(s.printer.record, "rb") as f:
        got = f.read()
    check(got == s.sent, f"the printer got the driver's text and one EOT, got {len(got)} bytes: {got[-60:]!r}")
    check(len(s.server_jobs()) == 1, f"the server made one job: {s.server_jobs()}")


def case_ipptool(s):
    """CUPS's own conformance tests from the client's machine against the
    shared queue: its attributes, then a job, which prints."""
    path = write_file(s.client, "ipptool.txt", "Teste do ipptool\nsegunda linha, com acentuação\n".encode())
    r = ipptool(s.net.client, "-t", "-f", path, SHARED_URI,
                os.path.join(IPPTOOL_TESTS, "get-printer-attributes.test"),
                os.path.join(IPPTOOL_TESTS, "print-job.test"))
    check(r.returncode == 0, f"ipptool passes both tests:\n{r.stdout}{r.stderr}")
    s.sent += s.driver_text(path) + bytes([EOT])
    printer_got(s.printer, len(s.sent))
    with open(s.printer.record, "rb") as f:
        got = f.read()
    check(got == s.sent, f"the ipptool job reached the printer whole, as the driver makes it, got {got[-60:]!r}")


def prints_as_on_server(s, queue, path, expected, what, *options):
    """`path` printed from the client through `queue` (with lp's
    `options`): the client's job completes and the printer gets `expected`
    and one EOT."""
    job = s.client.print_file(queue, path, *options)
    s.sent += expected + bytes([EOT])
    state = settled_state(s.client, job)
    check(state == "completed", f"{what}: the client's job is completed, not {state}:\n{s.client.tail()}")
    printer_got(s.printer, len(s.sent))
    with open(s.printer.record, "rb") as f:
        got = f.read()
    check(got == s.sent, f"{what}: the printer got the driver's text of it, once: "
                         f"{got[len(s.sent) - len(expected) - 1:]!r}, not {expected!r}")


def case_driverless(s):
    """The client's driverless queue, as CUPS makes it for the shared one:
    its text goes as texttopdf's PDF, whose font has no Unicode map, and
    prints as the same text printed on the server; a PDF prints as on the
    server too."""
    s.client.client(["lpadmin", "-p", DRIVERLESS, "-E", "-v", SHARED_URI, "-m", "everywhere"])
    text = write_file(s.client, "recibo.txt", RECEIPT)
    prints_as_on_server(s, DRIVERLESS, text, s.driver_text(text), "a UTF-8 text, driverless")
    pdf = write_file(s.client, "pedido.pdf", open(PEDIDO_PDF, "rb").read())
    prints_as_on_server(s, DRIVERLESS, pdf, s.driver_text(pdf, PDF_FILTER), "a PDF, driverless")


def case_client_ppd(s):
    """A client queue with the Morvane PPD: its filters make the printer's
    text, which the server's queue hands to the printer as it came (the
    driver's own type), never converting it again."""
    s.client.client(["lpadmin", "-p", WITH_PPD, "-E", "-v", SHARED_URI, "-P", os.path.join(s.installed, PPD)],
                    check_ok=False)
    check(WITH_PPD in s.client.client(["lpstat", "-p", WITH_PPD]).stdout, "the client has the queue with the PPD")
    text = write_file(s.client, "recibo-ppd.txt", RECEIPT)
    prints_as_on_server(s, WITH_PPD, text, s.driver_text(text), "a UTF-8 text, the PPD on the client")
    pdf = write_file(s.client, "pedido-ppd.pdf", open(PEDIDO_PDF, "rb").read())
    prints_as_on_server(s, WITH_PPD, pdf, s.driver_text(pdf, PDF_FILTER), "a PDF, the PPD on the client")


def case_octet_stream(s):
    """The driver's text of a file, sent from a client's plain IPP queue as
    application/octet-stream, the type a client gives what it cannot name:
    cupsd guesses such a document's type from its bytes, as it does for a
    file sent with no type, and the server's driver converts it as the text
    it looks like (its CP850 accents, no UTF-8, print as `?`). Sent with
    `-o raw`, through the plain queue or with `lp -h` straight to the
    server, the same bytes reach the printer untouched. (A driverless queue
    sends `-o raw` as octet-stream: that is the client's CUPS.)"""
    path = write_file(s.client, "recibo.txt", RECEIPT)
    printed = s.driver_text(path)
    ready = write_file(s.client, "recibo.cp850", printed)
    prints_as_on_server(s, QUEUE, ready, s.driver_text(ready), "the driver's text as octet-stream",
                        "-o", "document-format=application/octet-stream")
    prints_as_on_server(s, QUEUE, ready, printed, "the driver's text with -o raw", "-o", "raw")
    r = run(["ip", "netns", "exec", s.net.client, "lp", "-h", f"{SERVER_ADDRESS}:{IPP_PORT}", "-d", QUEUE,
             "-o", "raw", ready], env=s.client.env)
    check(r.returncode == 0, f"lp -h {SERVER_ADDRESS} -o raw: {r.stdout}{r.stderr}")
    s.sent += printed + bytes([EOT])
    printer_got(s.printer, len(s.sent))
    with open(s.printer.record, "rb") as f:
        got = f.read()
    check(got == s.sent, f"lp -h -o raw: the printer got the bytes as sent: {got[-len(printed) - 1:]!r}")


def case_long_lines(s):
    """A text line longer than the page (docs/sharing.md): through the
    driverless queue the client's texttopdf breaks it where its page ends,
    mid-word, and the printer gets that, not the server's own text; sent as
    text instead (`-o raw` through the same queue, which goes untyped and
    which the server types as text, or `lp -h` with the type named), it is
    wrapped at a word, as printed on the server."""
    line = ("Observação: entregar pela manhã, antes das oito horas, na portaria do prédio da Avenida "
            "Atlântica, com a nota fiscal em nome da empresa e troco para cinquenta reais, sem falta.\n")
    path = write_file(s.client, "linha-longa.txt", line.encode())
    local = s.driver_text(path)
    job = s.client.print_file(DRIVERLESS, path)
    check(settled_state(s.client, job) == "completed", "the driverless job completes")
    start = len(s.sent)

    def arrived():
        with open(s.printer.record, "rb") as f:
            got = f.read()
        return got if len(got) > start and got[-1] == EOT else b""
    got = wait_until("the driverless job's EOT at the printer", arrived, limit=60)
    s.sent = got
    broken = got[start:-1]
    # Broken mid-word: words of the text that are not the text's words.
    check(broken.split() != local.split(),
          f"through texttopdf the long line is broken mid-word: {broken!r}, the server's {local!r}")
    prints_as_on_server(s, DRIVERLESS, path, local, "the long line with -o raw, driverless", "-o", "raw")
    r = run(["ip", "netns", "exec", s.net.client, "lp", "-h", f"{SERVER_ADDRESS}:{IPP_PORT}", "-d", QUEUE,
             "-o", "document-format=text/plain", path], env=s.client.env)
    check(r.returncode == 0, f"lp -h {SERVER_ADDRESS} -o document-format=text/plain: {r.stdout}{r.stderr}")
    s.sent += local + bytes([EOT])
    printer_got(s.printer, len(s.sent))
    with open(s.printer.record, "rb") as f:
        got = f.read()
    check(got == s.sent, f"lp -h as text/plain: the server's own text: {got[-len(local) - 1:]!r}")


CASES = [case_not_shared, case_shared, case_ipptool, case_driverless, case_client_ppd, case_octet_stream, case_long_lines]


def preflight():
    missing = [p for p in CUPS_PROGRAMS + ["ipptool", "ip"] if shutil.which(p) is None]
    missing += [t for t in ("get-printer-attributes.test", "print-job.test")
                if not os.path.exists(os.path.join(IPPTOOL_TESTS, t))]
    if not os.path.exists(os.path.join(SYSTEM_SERVERBIN, "backend", "ipp")):
        missing.append("CUPS's ipp backend")
    if missing:
        return (f"missing {', '.join(missing)}: install Debian's cups, cups-client, cups-ipp-utils and "
                "iproute2, e.g. with tests/install-deps as root")
    if os.geteuid() != 0:
        return "network namespaces need root"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--backend", required=True)
    parser.add_argument("--rig-run", required=True)
    parser.add_argument("--hold-lock", required=True)
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--build", required=True, help="the build tree, whose driver component is installed")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--workdir", help="kept after the run (default: a temporary directory, removed)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    args = parser.parse_args()
    for name in ("backend", "rig_run", "hold_lock", "emulator", "build"):
        setattr(args, name, os.path.abspath(getattr(args, name)))

    why = preflight()
    if why:
        print(f"sharing tier cannot run: {why}", file=sys.stderr)
        return 1
    root = scratch_root(args.workdir, "kestrup-sharing-")
    os.chmod(root, 0o755)
    s = Sharing(args, root)

    # A stop from outside (CTest's timeout) still stops both cupsds and
    # deletes the namespaces; an exception raised from the handler could
    # land where Python ignores it (a finalizer), so the handler does it.
    def stopped(signum, _frame):
        s.stop()
        os._exit(128 + signum)
    signal.signal(signal.SIGTERM, stopped)
    passed, failed = 0, 0
    started = time.monotonic()
    try:
        try:
            s.start()
        except Exception as e:  # noqa: BLE001 - no case can run
            failed += 1
            print(f"FAIL set-up: {e}", flush=True)
            traceback.print_exc()
            for sched in (s.server, s.client):
                if sched is not None:
                    print(sched.tail(), flush=True)
            return 1
        passed, failed = run_cases(CASES, lambda case: case(s), tails=(s.server, s.client))
    finally:
        s.stop()
        drop_scratch(root, args)
        print(f"sharing tier: {time.monotonic() - started:.1f} s")
        print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())

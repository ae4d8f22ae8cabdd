#!/usr/bin/env python3
"""App network tier: kestrup-app shared beyond loopback, seen from another
machine.

Two network namespaces stand for the two machines, joined by a veth pair
(the sharing tier's Network: nothing appears in the machine's own network).
In the first, kestrup-app runs under the rig with morvane-emu on its port,
listening on the namespace's address, so every change needs a password while
printing stays open. In the second, a private cupsd (the CUPS tier's
Scheduler) makes a driverless queue of the app's printer with
`lpadmin -m everywhere`, as a CUPS without drivers does, and prints a UTF-8
text and LibreOffice's PDF to it; and ipptool tries a change without a
password.

Usage:
  run_app_network_tier.py --app BIN --rig-run BIN --emulator MORVANE_EMU
                          --backend BIN --source DIR [--workdir DIR] [--keep]
Needs root (network namespaces), cupsd, lpadmin and ipptool; without them it
fails with the reason.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
sys.path.insert(0, HERE)
import network  # noqa: E402
import ipp_app  # noqa: E402
from checks import EOT, check, drop_scratch, run_cases, scratch_root, wait_until, write_file  # noqa: E402
from scheduler import CUPS_PROGRAMS, SYSTEM_SERVERBIN, Scheduler  # noqa: E402
from network import Network, SERVER_ADDRESS, ipptool  # noqa: E402
from ipp_app import App, DEVICES, GET_PRINTER, Lines, SET_PRINTER, fixture, golden, ipp_values  # noqa: E402
import app_network_safety_cases as safety  # noqa: E402 - who may change what from elsewhere

SERVER = SERVER_ADDRESS
PORT = 8632
QUEUE = "morvane-app"

TEXT = ("Padaria Estrela - Pedido 1042\n"
        "Cliente: Maria da Conceição\n"
        "Pão de queijo, coxinha e café com açúcar\n")


class NetworkApp(App):
    """The app inside the server's namespace, listening on its address."""

    def __init__(self, root, args, netns):
        super().__init__(root, args, PORT)
        self.netns = netns

    def start(self):
        maps = []
        for device in DEVICES:
            maps += ["--map", f"{device}={os.path.join(self.dev, os.path.basename(device))}"]
        self.out = open(os.path.join(self.dir, "server.out"), "a")
        # ip netns exec execs the rig, which execs the app: the pid is the app's.
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", self.netns, self.args.rig_run, *maps, "--sleep-ms",
             str(ipp_app.SLEEP_MS), "--", self.args.app, "server", "-o", f"listen={SERVER}",
             "-o", f"server-port={self.port}", "-o", "log-level=debug", "-o", f"log-file={self.log}"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.out)

        def up():
            check(self.proc.poll() is None, f"the app ended with {self.proc.returncode}: {self.tail()}")
            probe = f"import socket; socket.create_connection(('{SERVER}', {self.port}), 1)"
            return network.run(["ip", "netns", "exec", self.netns, sys.executable, "-c", probe]).returncode == 0
        wait_until("the app to listen on its address", up, limit=20)

    def uri_on(self, host, queue):
        return f"ipp://{host}:{self.port}/ipp/print" + (f"/{queue}" if queue else "")


def printed(printer, count):
    """What the printer got, once it got `count` EOTs."""
    def got():
        if not os.path.exists(printer.record):
            return None
        with open(printer.record, "rb") as f:
            data = f.read()
        return data if data.count(EOT) >= count else None
    return wait_until(f"{count} job(s) at the printer", got, limit=120)


def lines_of(job):
    text = job.decode("cp850")
    return [" ".join(line.split()) for line in text.replace("\f", "\n").split("\n") if line.strip()]


def case_driverless_queue_prints(net, client, app, printer):
    """The client's CUPS makes an IPP Everywhere queue of the app's printer
    and prints a UTF-8 text and a PDF through it: each reaches the printer
    as its text in CP850, one EOT each."""
    client.client(["lpadmin", "-p", QUEUE, "-E", "-v", app.uri_on(SERVER, "m1"), "-m", "everywhere"],
                  timeout=120)
    # cupsd makes the queue's PPD from the app's answer after lpadmin
    # returns; a job queued before it finds no filter for its text. It says
    # in its log when the queue is ready.
    def available():
        with open(os.path.join(client.log, "error_log"), errors="replace") as f:
            return f'Printer "{QUEUE}" is now available.' in f.read()
    wait_until("the driverless queue to be ready", available, limit=60)
    text = write_file(client, "pedido.txt", TEXT.encode())
    job = client.print_file(QUEUE, text)
    client.wait_job_end(job, limit=120, queue=QUEUE)
    first = printed(printer, 1)[:-1]
    check(EOT not in first, f"one EOT, at the end: {first!r}")
    got = lines_of(first)
    for line in TEXT.splitlines():
        check(any(line in g for g in got), f"{line!r} printed in CP850, got {got}")

    pdf = fixture(app.args, "pedido-libreoffice.pdf")
    job = client.print_file(QUEUE, pdf)
    client.wait_job_end(job, limit=120, queue=QUEUE)
    second = printed(printer, 2)[len(first) + 1:-1]
    got = lines_of(second)
    want = lines_of(golden(app.args, "pedido-libreoffice.cp850-32.txt").replace(b"\r", b""))
    # The client's CUPS hands the PDF on through its own filters: the words
    # are the document's, line breaks may fall elsewhere.
    check(" ".join(got).split() == " ".join(want).split(), f"the PDF's words printed in CP850, got {got}")


def case_change_needs_a_password(net, client, app, printer):
    """From the other machine a change without a password is refused and
    changes nothing; printing needed none."""
    test = os.path.join(client.root, "set.test")
    with open(test, "w") as f:
        f.write(SET_PRINTER % "ATTR integer morvane-columns-default 32")
    r = ipptool(net.client, "-tv", app.uri_on(SERVER, "m1"), test)
    check(r.returncode != 0 and ("not-authorized" in r.stdout or "forbidden" in r.stdout),
          f"the change is refused for want of a password: {r.stdout}")
    values = app.printer_in_ns("m1", "morvane-columns-default")
    check(values.get("morvane-columns-default") == "80", f"nothing changed: {values}")


CASES = [case_driverless_queue_prints, case_change_needs_a_password] + safety.CASES


def preflight():
    missing = [p for p in CUPS_PROGRAMS + ["ipptool", "ip"] if shutil.which(p) is None]
    if not os.path.exists(os.path.join(SYSTEM_SERVERBIN, "backend", "ipp")):
        missing.append("CUPS's ipp backend")
    if missing:
        return f"missing {', '.join(missing)}: tests/install-deps installs them"
    if os.geteuid() != 0:
        return "network namespaces need root"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--rig-run", required=True)
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--backend", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--workdir")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    why = preflight()
    if why:
        print(f"app network tier cannot run: {why}", file=sys.stderr)
        return 1
    root = scratch_root(args.workdir, "kestrup-app-net-")
    os.chmod(root, 0o755)
    net = Network()
    app = client = lines = None
    passed, failed = 0, 0
    started = time.monotonic()
    try:
        net.up()
        app = NetworkApp(os.path.join(root, "server"), args, net.server)

        def printer_in_ns(queue, *attrs):
            path = os.path.join(app.root, "get.test")
            with open(path, "w") as f:
                f.write(GET_PRINTER % ",".join(attrs))
            r = ipptool(net.server, "-tv", app.uri_on(SERVER, queue), path)
            return ipp_values(r.stdout)
        app.printer_in_ns = printer_in_ns
        lines = Lines(app)
        printer = lines.printer(DEVICES[0])
        app.start()
        app.add("m1", DEVICES[0])
        client = Scheduler(os.path.join(root, "client"), args, netns=net.client, backends=["ipp"])
        os.makedirs(client.root)
        client.start()
        passed, failed = run_cases(CASES, lambda case: case(net, client, app, printer), (), (client,))
        if failed:
            print(app.tail(60))
    finally:
        if client is not None:
            client.stop()
        if lines is not None:
            lines.stop_all()
        if app is not None:
            app.stop()
        net.down()
        drop_scratch(root, args)
    print(f"app network tier: {time.monotonic() - started:.1f} s")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())

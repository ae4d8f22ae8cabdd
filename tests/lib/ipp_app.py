"""The printer application under the rig in a scratch directory, its lines
(one emulated printer each), its IPP requests and the tiers' fixtures."""

import os
import signal
import socket
import subprocess
import time

from checks import check, fail, wait_until
from printer import Printer, replace_link

# The rig's seconds, in ms: the pauses every 256 bytes and after each EOT
# shrink alike.
SLEEP_MS = 20


DEVICES = ("/dev/ttyUSB0", "/dev/ttyUSB1")


GET_PRINTER = """{
    OPERATION Get-Printer-Attributes
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri printer-uri $uri
    ATTR keyword requested-attributes %s
    STATUS successful-ok
}
"""


GET_JOB = """{
    OPERATION Get-Job-Attributes
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri printer-uri $uri
    ATTR integer job-id $job
    ATTR keyword requested-attributes job-state,job-state-reasons,job-state-message,job-impressions-completed
    STATUS successful-ok
}
"""


SET_PRINTER = """{
    OPERATION Set-Printer-Attributes
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri printer-uri $uri
    ATTR name requesting-user-name root
    GROUP printer-attributes-tag
    %s
    STATUS successful-ok
}
"""


def run(cmd, timeout=60, **kwargs):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, **kwargs)


def ipp_values(output):
    """name -> value text of ipptool -v's attribute lines."""
    values = {}
    for line in output.splitlines():
        line = line.strip()
        name, sep, value = line.partition(" = ")
        if sep and " (" in name:
            values.setdefault(name.split(" (")[0], value)
    return values


class App:
    """kestrup-app under the rig, its files in a directory of its own."""

    def __init__(self, root, args, port):
        self.root = root
        self.args = args
        self.port = port
        self.dir = os.path.join(root, "app")
        self.dev = os.path.join(root, "dev")
        os.makedirs(self.dir, exist_ok=True)
        os.makedirs(self.dev, exist_ok=True)
        self.log = os.path.join(self.dir, "log")
        self.env = dict(os.environ, SNAP_COMMON=self.dir, LANG="C.UTF-8")
        self.proc = None

    def link(self, device, printer):
        """`device` (as the app names it) now leads to the printer's pty."""
        replace_link(os.path.join(self.dev, os.path.basename(device)), printer.slave)

    def start(self):
        maps = []
        for device in DEVICES:
            maps += ["--map", f"{device}={os.path.join(self.dev, os.path.basename(device))}"]
        # udev's links, laid out in the scratch directory (see link_stable).
        os.makedirs(os.path.join(self.dev, "serial", "by-id"), exist_ok=True)
        maps += ["--map", f"/dev/serial/={os.path.join(self.dev, 'serial')}/"]
        self.out = open(os.path.join(self.dir, "server.out"), "a")
        self.proc = subprocess.Popen(
            [self.args.rig_run, *maps, "--sleep-ms", str(SLEEP_MS), "--", self.args.app, "server",
             "-o", f"server-port={self.port}", "-o", "log-level=debug", "-o", f"log-file={self.log}"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.out)
        wait_until("the app to listen", self.listening, limit=20)
        # printer-up-time counts whole seconds: a first request within the
        # first one sees 0, which ipptool's suites refuse.
        time.sleep(1.1)

    def listening(self):
        check(self.proc.poll() is None, f"the app ended with {self.proc.returncode}: {self.tail()}")
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", self.port)) == 0

    def stop(self, how="signal"):
        """Ends the app: by SIGTERM, or by its own shutdown command. Result:
        its exit status."""
        if self.proc is None or self.proc.poll() is not None:
            return self.proc.returncode if self.proc else None
        if how == "command":
            self.cli("shutdown")
        else:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            fail(f"the app did not end within 30 s of its {how} shutdown")
        finally:
            self.out.close()

    def cli(self, *args, ok=True):
        r = run([self.args.app, *args], env=self.env)
        if ok:
            check(r.returncode == 0, f"kestrup-app {' '.join(args)} exited {r.returncode}: {r.stdout}{r.stderr}")
        return r

    def tail(self, lines=40):
        try:
            with open(self.log, errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except FileNotFoundError:
            return "(no log)"

    def uri(self, queue):
        return f"ipp://localhost:{self.port}/ipp/print/{queue}"

    def ipptool(self, queue, test, *options, verbose=True):
        path = os.path.join(self.root, "request.test")
        with open(path, "w") as f:
            f.write(test)
        return run(["ipptool", "-tv" if verbose else "-t", *options, self.uri(queue), path])

    def printer(self, queue, *attrs):
        # A list in the test itself: ipptool takes a variable's value as one.
        r = self.ipptool(queue, GET_PRINTER % ",".join(attrs))
        check(r.returncode == 0, f"Get-Printer-Attributes of {queue}: {r.stdout}")
        return ipp_values(r.stdout)

    def reasons(self, queue):
        return self.printer(queue, "printer-state-reasons").get("printer-state-reasons", "")

    def job(self, queue, job):
        r = self.ipptool(queue, GET_JOB, "-d", f"job={job}")
        check(r.returncode == 0, f"Get-Job-Attributes {queue} {job}: {r.stdout}")
        return ipp_values(r.stdout)

    def set_printer(self, queue, *attrs):
        r = self.ipptool(queue, SET_PRINTER % "\n    ".join(attrs))
        check(r.returncode == 0, f"Set-Printer-Attributes {attrs}: {r.stdout}")

    def add(self, queue, device):
        self.cli("add", "-d", queue, "-v", f"kestrup:{device}", "-m", "morvane")

    def submit(self, queue, path, *options):
        opts = []
        for o in options:
            opts += ["-o", o]
        r = self.cli("submit", "-d", queue, *opts, path)
        # "QUEUE-ID" for each job
        return int(r.stdout.strip().rsplit("-", 1)[1])

    def wait_job(self, queue, job, states=("completed",), limit=60):
        def ended():
            values = self.job(queue, job)
            return values if values.get("job-state") in states else None
        return wait_until(f"job {job} of {queue} to be {'/'.join(states)}", ended, limit=limit)


class Lines:
    """The printers' lines: an emulator per device, started afresh by each
    case that needs one."""

    def __init__(self, app):
        self.app = app
        self.args = app.args
        self.root = app.root
        self.printers = {}
        self.count = 0

    def printer(self, device, *options):
        self.stop(device)
        self.count += 1
        p = Printer(self, f"{os.path.basename(device)}-{self.count}", *options)
        # A case stops its printer to read what it got; the case's end
        # stops whatever is left.
        stop, result = p.stop, []
        p.stop = lambda: result[0] if result else result.append(stop()) or result[0]
        self.printers[device] = p
        self.app.link(device, p)
        return p

    def stop(self, device):
        p = self.printers.pop(device, None)
        return p.stop() if p is not None else None

    def stop_all(self):
        for device in list(self.printers):
            self.stop(device)


def golden(args, name):
    with open(os.path.join(args.source, "tests/driver/golden", name), "rb") as f:
        return f.read()


def fixture(args, name):
    return os.path.join(args.source, "tests/driver/fixtures", name)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

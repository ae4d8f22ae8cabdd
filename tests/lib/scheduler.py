"""A private cupsd in a scratch directory (own ServerRoot, spool, logs, on a
Unix socket only, stopped by its pid), with the backend under the rig; the
same with the driver's filters; what a tier needs of the machine."""

import os
import shlex
import shutil
import signal
import subprocess
import urllib.parse

from checks import check, fail, wait_until
from printer import default_maps, unlink_device

QUEUE = "morvane"


# The rig's seconds, in ms: the backend's one-second pauses, its five-second
# waits after each copy and between tries of a port all shrink alike.
SLEEP_MS = 40


CUPS_PROGRAMS = ["/usr/sbin/cupsd", "lpadmin", "lp", "lpstat", "lpinfo", "cancel", "cupsenable",
                 "cupsaccept"]


# What cupsd itself runs from ServerBin: cups-exec starts every job program,
# cups-deviced runs the backends for lpinfo -v.
DAEMON_HELPERS = ["cups-exec", "cups-deviced", "cups-driverd"]


SYSTEM_SERVERBIN = "/usr/lib/cups"


# ipptool's test for one attribute of a job (@ATTRIBUTE@), the job's URI
# given with -t.
JOB_ATTRIBUTE_TEST = """{
    NAME "@ATTRIBUTE@"
    OPERATION Get-Job-Attributes
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri job-uri $uri
    ATTR name requesting-user-name root
    ATTR keyword requested-attributes @ATTRIBUTE@
    STATUS successful-ok
    DISPLAY @ATTRIBUTE@
}
"""


class Scheduler:
    """The private cupsd and everything it lives in."""

    def __init__(self, root, args, netns=None, listen=(), allow=None, backends=()):
        """`netns`: the network namespace cupsd runs in (none: the test's
        own, where it listens on its socket only); `listen`: addresses it
        listens on besides its socket; `allow`: the Allow lines of its
        <Location /> (none: everyone, since only this test reaches the
        socket); `backends`: the system's backends it may run besides the
        kestrup wrapper (ipp, for a client queue)."""
        self.root = root
        self.args = args
        self.netns = netns
        self.listen = list(listen)
        self.allow = allow
        self.backends = list(backends)
        # Queues the cases share besides QUEUE: emptied before each case.
        self.other_queues = []
        self.etc = os.path.join(root, "etc")
        self.bin = os.path.join(root, "bin")
        self.log = os.path.join(root, "log")
        self.socket = os.path.join(root, "cups.sock")
        self.dev = os.path.join(root, "dev")
        self.sys = os.path.join(root, "sys")
        self.proc = None
        self.env = dict(os.environ, CUPS_SERVER=self.socket, LANG="C", LC_ALL="C")
        # A client must find nothing of the machine's own setup.
        self.env.pop("CUPS_USER", None)
        self.env["HOME"] = os.path.join(root, "home")

    # --- setting up -------------------------------------------------------
    def write_config(self):
        for d in ("etc", "spool", "spool/tmp", "cache", "state", "log", "bin", "bin/backend",
                  "bin/daemon", "dev", "dev/serial/by-id", "sys/class/tty", "home", "run"):
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        os.chmod(self.root, 0o755)
        for d in ("bin", "bin/backend", "bin/daemon"):
            os.chmod(os.path.join(self.root, d), 0o755)
        # cupsd checks what it runs (owned by root, not writable by others,
        # nor its directory) before it runs it as root; links to the
        # system's own helpers pass that check on their targets.
        for helper in DAEMON_HELPERS:
            os.symlink(os.path.join(SYSTEM_SERVERBIN, "daemon", helper),
                       os.path.join(self.bin, "daemon", helper))
        for sub in ("filter", "notifier", "monitor", "driver", "cgi-bin"):
            target = os.path.join(SYSTEM_SERVERBIN, sub)
            if os.path.isdir(target):
                os.symlink(target, os.path.join(self.bin, sub))
        for backend in self.backends:
            os.symlink(os.path.join(SYSTEM_SERVERBIN, "backend", backend),
                       os.path.join(self.bin, "backend", backend))
        r = self.root
        as_root = os.geteuid() == 0
        files = [
            f"ServerRoot {r}/etc",
            f"RequestRoot {r}/spool",
            f"TempDir {r}/spool/tmp",
            f"CacheDir {r}/cache",
            f"StateDir {r}/state",
            f"ServerBin {r}/bin",
            f"ServerKeychain {r}/etc/ssl",
            f"AccessLog {r}/log/access_log",
            f"ErrorLog {r}/log/error_log",
            f"PageLog {r}/log/page_log",
            f"Printcap {r}/run/printcap",
            "DataDir /usr/share/cups",
            "DocumentRoot /usr/share/cups/doc-root",
            "CreateSelfSignedCerts no",
            "FatalErrors config",
        ]
        if as_root:
            files += ["User lp", "Group lp", "SystemGroup root"]
        with open(os.path.join(self.etc, "cups-files.conf"), "w") as f:
            f.write("\n".join(files) + "\n")
        conf = [
            "LogLevel debug",
            "MaxLogSize 0",
            f"Listen {self.socket}",
            *(f"Listen {address}" for address in self.listen),
            "Browsing No",
            "BrowseLocalProtocols none",
            "DefaultShared No",
            "WebInterface No",
            "DefaultAuthType None",
            "PreserveJobHistory Yes",
            "PreserveJobFiles No",
            # Reached only through the socket, by this test: no one else to
            # keep out. Listening on a network, it admits whom it is told.
            "<Location />",
            "  Order allow,deny",
            *(f"  Allow {who}" for who in (self.allow if self.allow is not None else ["all"])),
            "</Location>",
            "<Policy default>",
            "  <Limit All>",
            "    Order deny,allow",
            "  </Limit>",
            "</Policy>",
        ]
        with open(os.path.join(self.etc, "cupsd.conf"), "w") as f:
            f.write("\n".join(conf) + "\n")

    def write_wrapper(self, maps, fail_rules=None):
        """The queue's backend: rig-run with `maps` ({device: target}) in
        front of the built backend. Written to a new file and renamed, so a
        job never runs half a script."""
        rig = [self.args.rig_run, "--sleep-ms", str(SLEEP_MS),
               "--modem-log", os.path.join(self.log, "modem.log")]
        for device, target in maps.items():
            rig += ["--map", f"{device}={target}"]
        if fail_rules:
            rig += ["--fail", fail_rules]
        script = (
            "#!/bin/sh\n"
            "# Generated by run_cups_tier.py: cupsd clears LD_PRELOAD, rig-run puts\n"
            "# the rig back in front of the backend.\n"
            f"id -u > {shlex.quote(self.log)}/backend-uid.$$\n"
            f"env > {shlex.quote(self.log)}/backend-env.$$\n"
            f"exec {' '.join(shlex.quote(a) for a in rig)} -- "
            f"{shlex.quote(self.args.backend)} \"$@\"\n")
        path = os.path.join(self.bin, "backend", "kestrup")
        tmp = path + ".new"
        with open(tmp, "w") as f:
            f.write(script)
        os.chmod(tmp, 0o700)
        os.rename(tmp, path)

    def start(self):
        self.write_config()
        self.write_wrapper({})
        out = open(os.path.join(self.log, "cupsd.out"), "w")
        inside = ["ip", "netns", "exec", self.netns] if self.netns else []
        # ip netns exec execs cupsd in place: the pid is cupsd's.
        self.proc = subprocess.Popen(
            [*inside, "/usr/sbin/cupsd", "-f", "-c", os.path.join(self.etc, "cupsd.conf"),
             "-s", os.path.join(self.etc, "cups-files.conf")],
            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
            env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C"})
        out.close()

        def up():
            if self.proc.poll() is not None:
                fail(f"cupsd exited with {self.proc.returncode}:\n{self.tail()}")
            r = self.client(["lpstat", "-r"], check_ok=False)
            return r.returncode == 0 and "is running" in r.stdout
        wait_until("the private cupsd to answer", up, limit=20)

    def stop(self):
        if self.proc is None or self.proc.poll() is not None:
            return
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def tail(self, lines=40):
        text = ""
        for name in ("cupsd.out", "error_log"):
            p = os.path.join(self.log, name)
            if os.path.exists(p):
                with open(p, errors="replace") as f:
                    text += f"--- {name}\n" + "".join(f.readlines()[-lines:])
        return text

    # --- the clients ------------------------------------------------------
    def client(self, cmd, check_ok=True, timeout=30):
        r = subprocess.run(cmd, env=self.env, capture_output=True, text=True, timeout=timeout)
        if check_ok and r.returncode != 0:
            fail(f"{' '.join(cmd)} exited {r.returncode}: {r.stdout}{r.stderr}")
        return r

    def add_queue(self, name, uri, *options, ppd=None):
        """A raw queue, or one with the driver's PPD."""
        model = ["-P", ppd] if ppd else ["-m", "raw"]
        self.client(["lpadmin", "-p", name, "-E", "-v", uri, *model, *options])

    def remove_queue(self, name):
        self.client(["lpadmin", "-x", name], check_ok=False)

    def print_file(self, name, path, *options):
        out = self.client(["lp", "-d", name, *options, path]).stdout
        # "request id is morvane-3 (1 file(s))"
        words = out.split()
        check("id" in words, f"lp says the request id: {out!r}")
        return words[words.index("id") + 2]

    def job_number(self, job):
        return job.rsplit("-", 1)[1]

    def job_attribute(self, job, name):
        """One attribute of the job (job-state, job-impressions-completed),
        asked with ipptool through the private socket: its value or None,
        and ipptool's output, for the failure that follows a None."""
        test = os.path.join(self.root, f"{name}.test")
        with open(test, "w") as f:
            f.write(JOB_ATTRIBUTE_TEST.replace("@ATTRIBUTE@", name))
        uri = f"ipp://{urllib.parse.quote(self.socket, safe='')}/jobs/{self.job_number(job)}"
        r = subprocess.run(["ipptool", "-t", uri, test], env=self.env, capture_output=True, text=True, timeout=60)
        for line in r.stdout.splitlines():
            words = line.split()
            if len(words) >= 4 and words[0] == name and words[2] == "=":
                return words[3], r.stdout + r.stderr
        return None, r.stdout + r.stderr

    def not_completed(self, name):
        out = self.client(["lpstat", "-W", "not-completed", "-o", name]).stdout
        return [line.split()[0] for line in out.splitlines() if line.strip()]

    def printer_state(self, name):
        """lpstat -l -p NAME: the printer line, its state message, alerts
        (lpstat applies -l to the options after it only)."""
        return self.client(["lpstat", "-l", "-p", name]).stdout

    def job_log(self, job):
        """The scheduler's log lines of one job."""
        with open(os.path.join(self.log, "error_log"), errors="replace") as f:
            return [line for line in f if f"[Job {self.job_number(job)}]" in line]

    def job_end(self, job):
        """How the scheduler says the job ended, or None while it runs."""
        for line in reversed(self.job_log(job)):
            for end in ("Job completed.", "Job stopped", "Job aborted", "Canceled by", "canceled by",
                        "Job held", "Job reset"):
                if end in line:
                    return line.strip()
        return None

    def wait_job_end(self, job, limit=60, queue=QUEUE):
        return wait_until(f"job {job} to end", lambda: job not in self.not_completed(queue)
                          and self.job_end(job), limit=limit)


def reset_case(sched, maps=None):
    # A job a failed case left waiting would print in the next one.
    for queue in (QUEUE, *sched.other_queues):
        sched.client(["cancel", "-a", queue], check_ok=False)
        wait_until("the queue to empty", lambda: not sched.not_completed(queue), limit=20)
    unlink_device(sched)
    for name in os.listdir(sched.log):
        if name.startswith(("backend-uid.", "backend-env.")) or name in ("modem.log", "backend-stderr"):
            os.unlink(os.path.join(sched.log, name))
    sched.write_wrapper(maps if maps is not None else default_maps(sched))


def preflight():
    """What the tier needs, or the reason it cannot run."""
    missing = [p for p in CUPS_PROGRAMS if shutil.which(p) is None]
    missing += [h for h in DAEMON_HELPERS
                if not os.path.exists(os.path.join(SYSTEM_SERVERBIN, "daemon", h))]
    if missing:
        return (f"missing {', '.join(missing)}: install Debian's cups (cupsd, cups-deviced) and "
                "cups-client, e.g. with tests/install-deps as root")
    return None


SYSTEM_FILTERS = "/usr/lib/cups/filter"


FILTERS = ("kestrup-texttomorvane", "kestrup-pdftomorvane")


MIME_TYPES = "share/cups/mime/kestrup.types"


class DriverScheduler(Scheduler):
    """The private cupsd. Its ServerBin's filter directory is a directory of
    its own: links to each of the system's filters, and the driver's two as
    installed."""

    def __init__(self, root, args, installed):
        super().__init__(root, args)
        self.installed = installed

    def write_config(self):
        super().write_config()
        filters = os.path.join(self.bin, "filter")
        if os.path.islink(filters):
            os.unlink(filters)
        os.makedirs(filters)
        os.chmod(filters, 0o755)
        for name in os.listdir(SYSTEM_FILTERS):
            if name not in FILTERS:
                os.symlink(os.path.join(SYSTEM_FILTERS, name), os.path.join(filters, name))
        for name in FILTERS:
            source = os.path.join(self.installed, "lib/cups/filter", name)
            check(os.access(source, os.X_OK), f"the install puts {name} in lib/cups/filter")
            shutil.copy2(source, os.path.join(filters, name))
        # The driver's MIME type: cupsd reads types from its ServerRoot as
        # from CUPS's data directory, where the install puts it.
        types = os.path.join(self.installed, MIME_TYPES)
        check(os.path.exists(types), f"the install puts {MIME_TYPES}")
        shutil.copy2(types, self.etc)

#!/usr/bin/env python3
"""Driver tier: the Morvane driver (PPD and filters) behind a real, private
CUPS scheduler, printed to the way people print: lp, LibreOffice, Chromium.

It runs in a mount namespace of its own (unshare), where the driver as
`cmake --install` puts it is bind-mounted where the Debian package puts it:
the PPD at /usr/share/ppd/kestrup/morvane.ppd (cups-driverd lists it as
lsb/usr/kestrup/morvane.ppd), the filters in /usr/lib/cups/filter beside the
system's own. Nothing of that is seen outside the namespace; the machine's
cupsd, /etc/cups, queues and spool are never touched. The scheduler itself
is the one of run_cups_tier.py: a private cupsd on a Unix socket, with the
backend under the rig and morvane-emu recording what the printer receives.

Documents come from real applications: tests/driver/fixtures/pedido.fodt
through LibreOffice (converted once, and printed straight to the queue with
soffice --pt), pedido.html through headless Chromium, a groff PostScript
file. Without those applications the tier fails saying what is missing.

Usage:
  run_driver_tier.py --build BUILD --source SOURCE --cmake CMAKE [--workdir DIR] [CASE...]
Needs root (the mount namespace). Prints one line per case and
"N passed, N failed".
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_cups_tier as tier  # noqa: E402
from run_cups_tier import EOT, DEVICE, QUEUE, check, fail, wait_until  # noqa: E402

NAMESPACE_MARK = "KESTRUP_DRIVER_TIER_NAMESPACE"
PPD_NAME = "lsb/usr/kestrup/morvane.ppd"
SYSTEM_FILTERS = "/usr/lib/cups/filter"
SYSTEM_PPDS = "/usr/share/ppd"
FILTERS = ("kestrup-texttomorvane", "kestrup-pdftomorvane")
APPLICATIONS = {
    "soffice": "libreoffice-writer",
    "chromium": "chromium",
    "groff": "groff",
    "gs": "ghostscript",
    "qpdf": "qpdf",
    "cupsfilter": "cups",
    "ppdc": "cups-ppdc",
}
CUPS_FILTERS_NEEDED = ("gstopdf", "imagetopdf", "rastertopdf")

# What the fixture holds, line by line, as the printer must show it: the
# words of each line in order (the blanks between them are the layout's).
PEDIDO_PAGES = [
    ["Padaria Estrela — Pedido nº 1042",
     "Cliente: Maria da Conceição",
     "Endereço: Rua São João, 123 – 2º andar",
     "Pão francês 12 unidades € 3,60",
     "Café “especial” 1 pacote € 9,90"],
    ["Página 2 — Condições",
     "Pagamento à vista, com 5% de desconto.",
     "Obrigado pela preferência!"],
]
# The long line, which no width of the printer holds.
PEDIDO_LONG = ("Observação: entregar pela manhã, antes das oito horas, na portaria do prédio da "
               "Avenida Atlântica, com a nota fiscal em nome da empresa e troco para cinquenta reais.")


class DriverScheduler(tier.Scheduler):
    """The private cupsd, its filter directory holding the system's filters
    and the driver's, as /usr/lib/cups/filter does in the namespace."""

    def write_config(self):
        super().write_config()
        link = os.path.join(self.bin, "filter")
        if os.path.islink(link):
            os.unlink(link)
            os.symlink(SYSTEM_FILTERS, link)


class Applications:
    """Where the applications keep their profiles: fresh, private, removed
    with the scratch directory."""

    def __init__(self, root, env):
        self.root = os.path.join(root, "apps")
        os.makedirs(self.root, exist_ok=True)
        self.env = dict(env)
        self.env["HOME"] = os.path.join(self.root, "home")
        os.makedirs(self.env["HOME"], exist_ok=True)
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)

    def soffice(self, *args, timeout=180):
        profile = "file://" + os.path.join(self.root, "libreoffice-profile")
        cmd = ["soffice", f"-env:UserInstallation={profile}", "--headless", "--norestore",
               "--nologo", "--nodefault", "--nolockcheck", *args]
        return self._run(cmd, timeout)

    def chromium(self, url, pdf, timeout=120):
        cmd = ["chromium", "--headless", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               f"--user-data-dir={os.path.join(self.root, 'chromium-profile')}",
               "--no-pdf-header-footer", f"--print-to-pdf={pdf}", url]
        if os.geteuid() == 0:
            cmd.insert(1, "--no-sandbox")
        return self._run(cmd, timeout)

    def _run(self, cmd, timeout):
        # A session of its own: whatever the application leaves behind is
        # ended with it, by its process group, and nothing else.
        proc = subprocess.Popen(cmd, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, start_new_session=True)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, 9)
            out, err = proc.communicate()
            fail(f"{cmd[0]} did not end within {timeout} s:\n{out}{err}")
        finally:
            try:
                os.killpg(proc.pid, 9)
            except ProcessLookupError:
                pass
        return subprocess.CompletedProcess(cmd, proc.returncode, out, err)


# --- setting up -------------------------------------------------------------

def enter_namespace(argv):
    """Runs this script again in a mount namespace of its own, once."""
    if os.environ.get(NAMESPACE_MARK) == "1":
        return
    env = dict(os.environ, **{NAMESPACE_MARK: "1"})
    os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private",
                           sys.executable, os.path.abspath(__file__), *argv], env)


def bind(source, target):
    r = subprocess.run(["mount", "--bind", source, target], capture_output=True, text=True)
    if r.returncode != 0:
        fail(f"mount --bind {source} {target}: {r.stderr.strip()}")


def install_driver(root, args):
    """`cmake --install` of the driver's component, then its files where the
    package puts them, inside this namespace only."""
    destdir = os.path.join(root, "destdir")
    r = subprocess.run([args.cmake, "--install", args.build, "--prefix", "/usr", "--component", "driver"],
                       env=dict(os.environ, DESTDIR=destdir), capture_output=True, text=True)
    if r.returncode != 0:
        fail(f"cmake --install --component driver: {r.stdout}{r.stderr}")
    installed = os.path.join(destdir, "usr")
    check(os.path.exists(os.path.join(installed, "share/ppd/kestrup/morvane.ppd")),
          "the install puts the PPD at share/ppd/kestrup/morvane.ppd")
    bind(os.path.join(installed, "share/ppd"), SYSTEM_PPDS)

    # The system's filters stay reachable under a path of their own, so the
    # directory over /usr/lib/cups/filter can link to them.
    system = os.path.join(root, "system-filter")
    filters = os.path.join(root, "filter")
    os.makedirs(system)
    os.makedirs(filters)
    bind(SYSTEM_FILTERS, system)
    for name in os.listdir(system):
        os.symlink(os.path.join(system, name), os.path.join(filters, name))
    for name in FILTERS:
        source = os.path.join(installed, "lib/cups/filter", name)
        check(os.access(source, os.X_OK), f"the install puts {name} in lib/cups/filter")
        shutil.copy2(source, os.path.join(filters, name))
    os.chmod(filters, 0o755)
    bind(filters, SYSTEM_FILTERS)


def preflight():
    if os.geteuid() != 0:
        return "needs root: the driver is mounted where the package puts it, in a mount namespace"
    if shutil.which("unshare") is None or shutil.which("mount") is None:
        return "needs unshare and mount (util-linux)"
    missing = [f"{p} ({pkg})" for p, pkg in APPLICATIONS.items() if shutil.which(p) is None]
    missing += [f"{f} (cups-filters)" for f in CUPS_FILTERS_NEEDED
                if not os.path.exists(os.path.join(SYSTEM_FILTERS, f))]
    if missing:
        return f"missing {', '.join(missing)}: install them, e.g. with tests/install-deps as root"
    return tier.preflight()


def add_driver_queue(sched, name=QUEUE):
    r = sched.client(["lpadmin", "-p", name, "-E", "-v", f"kestrup:{DEVICE}", "-m", PPD_NAME])
    return r.stderr


def print_job(sched, tag, path, *options, queue=QUEUE):
    """Prints `path` with `options` on a fresh printer; what it received and
    how the job ended."""
    tier.reset_case(sched)
    printer = tier.Printer(sched, tag)
    tier.link_device(sched, printer)
    job = sched.print_file(queue, path, *options)
    end = sched.wait_job_end(job)
    data, _ = printer.stop()
    return data, end, job


def case_explore(sched, docs):
    text = tier.write_file(sched, "a.txt", "Olá ção\n".encode())
    data, end, job = print_job(sched, "explore1", text, "-n", "2")
    print(repr(data), end)
    data, end, job = print_job(sched, "explore2", tier.write_file(sched, "all.bin", tier.all_bytes()), "-o", "raw")
    print(len(data), data == tier.all_bytes() + bytes([EOT]), end)
    pdf = docs.libreoffice_pdf()
    tier.reset_case(sched)
    printer = tier.Printer(sched, "explore3")
    tier.link_device(sched, printer)
    out = sched.client(["lp", "-d", QUEUE, pdf, text]).stdout
    job = out.split()[3]
    end = sched.wait_job_end(job)
    data, _ = printer.stop()
    print(repr(data), end)
    png = docs.png()
    data, end, job = print_job(sched, "explore4", png)
    print(repr(data), end, sched.printer_state(QUEUE))
    print("".join(sched.job_log(job))[-3000:])


CASES = [case_explore]


class Documents:
    """The documents the cases print, each made once per run."""

    def __init__(self, root, source, apps):
        self.dir = os.path.join(root, "docs")
        os.makedirs(self.dir, exist_ok=True)
        os.chmod(self.dir, 0o755)
        self.fixtures = os.path.join(source, "tests/driver/fixtures")
        self.apps = apps
        self.made = {}

    def _once(self, name, make):
        if name not in self.made:
            self.made[name] = make()
            os.chmod(self.made[name], 0o644)
        return self.made[name]

    def path(self, name):
        return os.path.join(self.dir, name)

    def libreoffice_pdf(self):
        def make():
            r = self.apps.soffice("--convert-to", "pdf", "--outdir", self.dir,
                                  os.path.join(self.fixtures, "pedido.fodt"))
            pdf = self.path("pedido.pdf")
            check(r.returncode == 0 and os.path.exists(pdf),
                  f"LibreOffice converts pedido.fodt to PDF (status {r.returncode}): {r.stdout}{r.stderr}")
            os.rename(pdf, self.path("pedido-libreoffice.pdf"))
            return self.path("pedido-libreoffice.pdf")
        return self._once("libreoffice", make)

    def chromium_pdf(self):
        def make():
            pdf = self.path("pedido-chromium.pdf")
            r = self.apps.chromium("file://" + os.path.join(self.fixtures, "pedido.html"), pdf)
            check(r.returncode == 0 and os.path.exists(pdf),
                  f"Chromium prints pedido.html to PDF (status {r.returncode}): {r.stdout}{r.stderr[-2000:]}")
            return pdf
        return self._once("chromium", make)

    def png(self):
        def make():
            out = self.path("imagem.png")
            r = subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r20",
                                "-g60x40", f"-sOutputFile={out}", "-c", "0.5 setgray 0 0 60 40 rectfill showpage"],
                               capture_output=True, text=True)
            check(r.returncode == 0, f"gs makes a PNG: {r.stderr}")
            return out
        return self._once("png", make)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the configured build tree")
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--workdir", help="kept after the run (default: a temporary directory, removed)")
    parser.add_argument("cases", nargs="*", help="run only these cases (names without case_)")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.source = os.path.abspath(args.source)
    # What run_cups_tier's scheduler and printer use, from the build tree.
    args.backend = os.path.join(args.build, "src/cups/kestrup")
    args.rig_run = os.path.join(args.build, "tests/rig/rig-run")
    args.hold_lock = os.path.join(args.build, "tests/rig/rig-hold-lock")
    args.emulator = os.path.join(args.build, "tests/emulator/morvane-emu")

    why = preflight()
    if why:
        print(f"driver tier cannot run: {why}", file=sys.stderr)
        return 1
    enter_namespace(sys.argv[1:])

    if args.workdir:
        shutil.rmtree(args.workdir, ignore_errors=True)
        os.makedirs(args.workdir)
        root = os.path.abspath(args.workdir)
    else:
        root = tempfile.mkdtemp(prefix="kestrup-driver-")
    os.chmod(root, 0o755)
    sched = DriverScheduler(root, args)
    apps = Applications(root, sched.env)
    docs = Documents(root, args.source, apps)
    passed, failed = 0, 0
    started = time.monotonic()
    try:
        install_driver(root, args)
        sched.start()
        add_driver_queue(sched)
        for case in CASES:
            name = case.__name__.removeprefix("case_")
            if args.cases and name not in args.cases:
                continue
            t0 = time.monotonic()
            try:
                sched.client(["cupsenable", QUEUE], check_ok=False)
                case(sched, docs)
                passed += 1
                print(f"PASS {name} ({time.monotonic() - t0:.1f} s)", flush=True)
            except Exception as e:  # noqa: BLE001 - every failure is the case's
                failed += 1
                print(f"FAIL {name}: {e}", flush=True)
                if not isinstance(e, AssertionError):
                    traceback.print_exc()
                print(sched.tail(), flush=True)
    finally:
        sched.stop()
        if not args.workdir:
            shutil.rmtree(root, ignore_errors=True)
    print(f"driver tier: {time.monotonic() - started:.1f} s")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())

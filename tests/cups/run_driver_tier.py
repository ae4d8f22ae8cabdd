#!/usr/bin/env python3
"""Driver tier: the Morvane driver (PPD and filters) behind a real, private
CUPS scheduler, printed to the way people print: lp, LibreOffice, Chromium.

The driver is installed with `cmake --install` for /usr/local into the
scratch tree. Its share/ is bind-mounted at /usr/local/share, in a mount
namespace of this run alone (unshare), so that cups-driverd finds the PPD
where `tools/install` puts it and lists it as lsb/local/kestrup/morvane.ppd,
the name the README gives; nothing of that is seen outside the namespace. Its filters go into the private scheduler's own filter
directory, beside links to the system's. The machine's cupsd, /etc/cups,
queues, spool and filters are never touched. The scheduler itself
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
import shlex
import shutil
import subprocess
import sys
import time
import unicodedata

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import scheduler  # noqa: E402
from checks import EOT, all_bytes, check, fail, run_cases, scratch_root, wait_until, write_file_at  # noqa: E402
from printer import DEVICE, Printer, link_device, modem_words  # noqa: E402
from scheduler import DriverScheduler, QUEUE, SYSTEM_FILTERS, reset_case  # noqa: E402

NAMESPACE_MARK = "KESTRUP_DRIVER_TIER_NAMESPACE"
PPD_NAME = "lsb/local/kestrup/morvane.ppd"
LOCAL_SHARE = "/usr/local/share"
APPLICATIONS = {
    "soffice": "libreoffice-writer",
    "chromium": "chromium",
    "groff": "groff",
    "gs": "ghostscript",
    "qpdf": "qpdf",
    "cupsfilter": "cups",
    "ppdc": "cups-ppdc",
    "ipptool": "cups-ipp-utils",
}
CUPS_FILTERS_NEEDED = ("gstopdf", "imagetopdf", "rastertopdf")
DRIVERS_DEPRECATED = "lpadmin: Printer drivers are deprecated and will stop working in a future version of CUPS."

# A grey page, and a page with a photograph on it, in PostScript for gs.
GREY_PAGE = "0.5 setgray 0 0 60 40 rectfill showpage"
SCANNED_PAGE = ("100 400 translate 300 300 scale 8 8 8 [8 0 0 8 0 0] "
                "{<00ff00ff00ff00ffff00ff00ff00ff0000ff00ff00ff00ffff00ff00ff00ff00"
                "00ff00ff00ff00ffff00ff00ff00ff0000ff00ff00ff00ffff00ff00ff00ff00>} image showpage")

# What the fixtures hold, page by page and line by line, as the printer
# must show them: the words of each line in order (the blanks between them
# are the layout's). The long line is wider than any width of the printer.
PEDIDO_LONG = ("Observação: entregar pela manhã, antes das oito horas, na portaria do prédio da "
               "Avenida Atlântica, com a nota fiscal em nome da empresa e troco para cinquenta reais.")
PEDIDO = [
    ["Padaria Estrela — Pedido nº 1042",
     "Cliente: Maria da Conceição",
     "Endereço: Rua São João, 123 – 2º andar",
     "Pão francês 12 unidades € 3,60",
     "Café “especial” 1 pacote € 9,90",
     PEDIDO_LONG],
    ["Página 2 — Condições",
     "Pagamento à vista, com 5% de desconto.",
     "Obrigado pela preferência!"],
]
AVISO = ["Aviso de entrega nº 7", "Cliente: Conceição Araújo", "Ação às 8h, na portaria do prédio."]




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
    """`cmake --install` of the driver's component for /usr/local, its
    share/ then mounted at /usr/local/share, in this namespace only. The mount's source is
    the scratch tree's own; nothing of the system is mounted into the
    scratch tree, which is removed at the end."""
    destdir = os.path.join(root, "destdir")
    r = subprocess.run([args.cmake, "--install", args.build, "--prefix", "/usr/local", "--component", "driver"],
                       env=dict(os.environ, DESTDIR=destdir), capture_output=True, text=True)
    if r.returncode != 0:
        fail(f"cmake --install --component driver: {r.stdout}{r.stderr}")
    installed = os.path.join(destdir, "usr/local")
    check(os.path.exists(os.path.join(installed, "share/ppd/kestrup/morvane.ppd")),
          "the install puts the PPD at share/ppd/kestrup/morvane.ppd")
    bind(os.path.join(installed, "share"), LOCAL_SHARE)
    check(os.path.exists(os.path.join(LOCAL_SHARE, "ppd/kestrup/morvane.ppd")), "the PPD is mounted")
    return installed


def unmount(target):
    subprocess.run(["umount", target], capture_output=True)


def remove_tree(root):
    """The scratch tree, never crossing into a mount point."""
    for dirpath, dirnames, filenames in os.walk(root, topdown=False):
        if any(os.path.ismount(os.path.join(dirpath, d)) for d in dirnames) or os.path.ismount(dirpath):
            fail(f"a mount point is left under {dirpath}; not removing it")
    shutil.rmtree(root)


def preflight():
    if os.geteuid() != 0:
        return "needs root: the driver is mounted where tools/install puts it, in a mount namespace"
    if shutil.which("unshare") is None or shutil.which("mount") is None:
        return "needs unshare and mount (util-linux)"
    missing = [f"{p} ({pkg})" for p, pkg in APPLICATIONS.items() if shutil.which(p) is None]
    missing += [f"{f} (cups-filters)" for f in CUPS_FILTERS_NEEDED
                if not os.path.exists(os.path.join(SYSTEM_FILTERS, f))]
    if missing:
        return f"missing {', '.join(missing)}: install them, e.g. with tests/install-deps as root"
    return scheduler.preflight()


def add_driver_queue(sched, name=QUEUE):
    r = sched.client(["lpadmin", "-p", name, "-E", "-v", f"kestrup:{DEVICE}", "-m", PPD_NAME])
    return r.stderr


def print_job(sched, tag, path, *options, queue=QUEUE):
    """Prints `path` with `options` on a fresh printer; what it received and
    how the job ended."""
    reset_case(sched)
    printer = Printer(sched, tag)
    link_device(sched, printer)
    job = sched.print_file(queue, path, *options)
    end = sched.wait_job_end(job)
    data, _ = printer.stop()
    return data, end, job


CODECS = {"UTF8": "utf-8", "CP850": "cp850", "CP860": "cp860", "Latin1": "latin-1", "ASCII": "ascii"}
# What the fixtures hold that some code page lacks, and what the printer
# shows instead; letters without their accents otherwise.
STAND_INS = {"—": "-", "–": "-", "“": '"', "”": '"', "€": "EUR", "º": "o", "ª": "a"}


def as_printed(text, codepage):
    """`text` as the printer shows it in `codepage`: its own characters where
    the code page has them, else the ASCII stand-in."""
    out = ""
    for ch in text:
        try:
            ch.encode(CODECS[codepage])
            out += ch
        except UnicodeEncodeError:
            out += STAND_INS.get(ch) or "".join(
                c for c in unicodedata.normalize("NFD", ch) if not unicodedata.combining(c))
    return out


class Format:
    def __init__(self, codepage="CP850", columns=80, line_end="LF", page_break="FormFeed"):
        self.codepage, self.columns, self.line_end, self.page_break = codepage, columns, line_end, page_break

    def options(self):
        return ["-o", f"Codepage={self.codepage}", "-o", f"Columns={self.columns}",
                "-o", f"LineEnd={self.line_end}", "-o", f"PageBreak={self.page_break}"]


def printed_body(data):
    """The job's bytes before its EOT, checked: one EOT, the last byte, and
    no byte below 0x20 but LF, CR and FF."""
    check(data.endswith(bytes([EOT])) and data.count(EOT) == 1,
          f"the printer got the text and then one EOT, got {data[-40:]!r}")
    body = data[:-1]
    controls = sorted({b for b in body if b < 0x20 and b not in (0x0A, 0x0D, 0x0C)})
    check(not controls, f"nothing below 0x20 but LF, CR and FF reaches the line, found {controls}")
    return body


def printed_pages(data, fmt):
    """The pages the printer got, as lists of lines, split by the page break
    `fmt` names; every line checked against the width and the line end."""
    body = printed_body(data)
    le = b"\r\n" if fmt.line_end == "CRLF" else b"\n"
    if fmt.line_end == "CRLF":
        check(b"\r" not in body.replace(b"\r\n", b"") and b"\n" not in body.replace(b"\r\n", b""),
              "every line ends in CR LF, and nothing else holds a CR or an LF")
    else:
        check(b"\r" not in body, "no CR with LineEnd=LF")
    if fmt.page_break == "FormFeed":
        parts = body.split(b"\f")
        check(parts[-1] == b"", f"each page ends with a form feed, the last one too: {body[-30:]!r}")
        parts = parts[:-1]
    elif fmt.page_break == "BlankLines":
        check(b"\f" not in body, "no form feed with PageBreak=BlankLines")
        parts = body.split(le * 3)
        check(parts[-1] == b"", f"each page ends with two empty lines, the last one too: {body[-30:]!r}")
        parts = [p + le for p in parts[:-1]]
    else:
        check(b"\f" not in body and le * 3 not in body, "no page break with PageBreak=None")
        parts = [body]
    pages = []
    for part in parts:
        text = part.decode(CODECS[fmt.codepage])
        lines = text.split(le.decode())
        check(lines[-1] == "", f"the page's last line ends with the line end: {text[-30:]!r}")
        lines = lines[:-1]
        for line in lines:
            check(len(line) <= fmt.columns, f"no line is wider than {fmt.columns} columns: {line!r}")
        pages.append(lines)
    return pages


def words(line):
    return " ".join(line.split())


def check_document(pages, expected_pages, fmt, long_lines=()):
    """Each expected line, in the code page, on one printed line or on the
    lines it wrapped onto (their words run on, none cut), in order, page by
    page, with nothing else but empty lines."""
    check(len(pages) == len(expected_pages),
          f"{len(expected_pages)} pages, got {len(pages)}: {pages}")
    for number, (printed, expected) in enumerate(zip(pages, expected_pages), 1):
        printed = [line for line in printed if line.strip()]
        at = 0
        for line in expected:
            want = words(as_printed(line, fmt.codepage))
            got, used = "", 0
            while at + used < len(printed) and len(got) < len(want):
                got = words(got + " " + printed[at + used])
                used += 1
            check(got == want, f"page {number} shows {want!r}, got {printed[at:at + used]!r} in {printed!r}")
            if line in long_lines:
                check(used >= 2, f"the long line wraps, got {printed[at:at + used]!r}")
            at += used
        check(at == len(printed), f"page {number} holds nothing more, got {printed[at:]!r}")


def wait_stopped(sched, job, limit=60):
    """A job that cupsd stopped (a filter failed) stays not completed."""
    return wait_until(f"job {job} to stop", lambda: (lambda e: e if e and "Job stopped" in e else "")(
        sched.job_end(job)), limit=limit)


# --- the cases --------------------------------------------------------------

def case_driver_listed(sched, docs):
    """lpinfo -m lists the driver under the name cups-driverd gives the
    package's PPD, first for the make and model the backend's discovery
    gives; lpadmin makes a queue of it, with CUPS's warning that drivers are
    deprecated."""
    out = sched.client(["lpinfo", "-m"], timeout=60).stdout
    line = next((l for l in out.splitlines() if l.startswith(PPD_NAME + " ")), "")
    check(line == f"{PPD_NAME} Morvane, kestrup {docs.version}", f"lpinfo -m lists the driver, got {line!r}")
    # What the web interface asks for a discovered port: the drivers for its
    # make and model, the backend's "Morvane".
    out = sched.client(["lpinfo", "--make-and-model", "Morvane", "-m"], timeout=60).stdout
    check(out.splitlines()[:1] == [line], f"the driver is the first for a port the backend found, got {out!r}")
    warning = add_driver_queue(sched, "outra")
    sched.remove_queue("outra")
    # The README quotes it.
    check(warning.strip() == DRIVERS_DEPRECATED, f"lpadmin warns that printer drivers are deprecated: {warning!r}")


def case_options(sched, docs):
    """lpoptions -l shows the four options with their defaults; a default
    set on the queue is what the next job uses."""
    env = dict(sched.env, CUPS_SERVERROOT=sched.etc)
    r = subprocess.run(["lpoptions", "-p", QUEUE, "-l"], env=env, capture_output=True, text=True, timeout=30)
    check(r.returncode == 0, f"lpoptions -l: {r.stderr}")
    shown = {line.split("/")[0]: line.split(":", 1)[1].split() for line in r.stdout.splitlines() if ":" in line}
    for option, choices in (("Codepage", ["UTF8", "*CP850", "CP860", "Latin1", "ASCII"]),
                            ("Columns", ["32", "40", "48", "64", "*80", "132"]),
                            ("LineEnd", ["*LF", "CRLF"]),
                            ("PageBreak", ["*FormFeed", "BlankLines", "None"])):
        check(shown.get(option) == choices, f"lpoptions -l shows {option}: {choices}, got {shown.get(option)}")
    sched.client(["lpadmin", "-p", QUEUE, "-o", "Codepage-default=CP860"])
    try:
        data, end, _ = print_job(sched, "queue-default", docs.text("padrao.txt", "Ação\n".encode()))
    finally:
        sched.client(["lpadmin", "-p", QUEUE, "-o", "Codepage-default=CP850"])
    check(data == b"A\x87\x84o\n\f" + bytes([EOT]), f"the job used the queue's CP860, got {data!r}")
    check("Job completed." in end, f"the job completed: {end}")


# One text file through each code page: ç ã é º and €, which only UTF8
# has; then a tab, the three bytes the line protocol gives a meaning
# (EOT, XON, XOFF), which never reach the line, and an invalid byte.
CODEPAGE_TEXT = "ç ã é º €\n".encode() + b"a\tb\x04\x11\x13\xffc\n"
CODEPAGE_CASES = [
    ("UTF8", "ç ã é º €".encode(), b"a       b?c"),
    ("CP850", b"\x87 \xc6 \x82 \xa7 EUR", b"a       b?c"),
    ("CP860", b"\x87 \x84 \x82 \xa7 EUR", b"a       b?c"),
    ("Latin1", b"\xe7 \xe3 \xe9 \xba EUR", b"a       b?c"),
    ("ASCII", b"c a e o EUR", b"a       b?c"),
]


def case_text_codepages(sched, docs):
    """A UTF-8 text file in each code page, byte for byte."""
    path = docs.text("paginas-de-codigo.txt", CODEPAGE_TEXT)
    for codepage, first, second in CODEPAGE_CASES:
        data, end, _ = print_job(sched, f"text-{codepage}", path, "-o", f"Codepage={codepage}")
        want = first + b"\n" + second + b"\n\f" + bytes([EOT])
        check(data == want, f"{codepage}: the printer gets {want!r}, got {data!r}")
        check("Job completed." in end, f"{codepage}: the job completed: {end}")


def case_text_copies_and_layout(sched, docs):
    """Two copies, 32 columns, CR LF, two blank lines between pages: a long
    line wraps at a blank, a form feed in the text ends a page."""
    text = ("Recibo 12\n" + "palavra " * 6 + "fim\n" + "\f" + "Verso\n").encode()
    fmt = Format("CP850", 32, "CRLF", "BlankLines")
    data, end, _ = print_job(sched, "text-layout", docs.text("recibo.txt", text), "-n", "2", *fmt.options())
    pages = printed_pages(data, fmt)
    one = [["Recibo 12", "palavra palavra palavra palavra", "palavra palavra fim"], ["Verso"]]
    check(pages == one + one, f"two copies of both pages, got {pages}")
    check("Job completed." in end, f"the job completed: {end}")


def case_raw(sched, docs):
    """lp -o raw: every byte value arrives as it is, then EOT; two copies
    are two whole sends, as on a raw queue."""
    path = docs.text("todos.bin", all_bytes())
    data, end, _ = print_job(sched, "raw", path, "-o", "raw")
    check(data == all_bytes() + bytes([EOT]), f"the file byte for byte and one EOT, got {len(data)} bytes")
    check("Job completed." in end, f"the job completed: {end}")
    data, end, _ = print_job(sched, "raw-copies", path, "-o", "raw", "-n", "2")
    one = all_bytes() + bytes([EOT])
    check(data == one + one, f"two copies, each with its EOT, got {len(data)} bytes")


def case_libreoffice_pdf(sched, docs):
    """LibreOffice's PDF of the order, at 40 columns, CP850, form feeds."""
    fmt = Format("CP850", 40, "LF", "FormFeed")
    data, end, _ = print_job(sched, "lo-pdf", docs.libreoffice_pdf(), *fmt.options())
    check_document(printed_pages(data, fmt), PEDIDO, fmt, long_lines=[PEDIDO_LONG])
    check("Job completed." in end, f"the job completed: {end}")


def case_chromium_pdf(sched, docs):
    """Chromium's PDF of the same order, at 64 columns, CP860, CR LF, two
    blank lines between pages."""
    fmt = Format("CP860", 64, "CRLF", "BlankLines")
    data, end, _ = print_job(sched, "chromium-pdf", docs.chromium_pdf(), *fmt.options())
    check_document(printed_pages(data, fmt), PEDIDO, fmt, long_lines=[PEDIDO_LONG])
    check("Job completed." in end, f"the job completed: {end}")


def case_libreoffice_prints(sched, docs):
    """LibreOffice printing the .fodt straight to the queue, as from its
    print dialog: the queue's defaults (CP850, 80 columns, form feeds)."""
    reset_case(sched)
    printer = Printer(sched, "lo-print")
    link_device(sched, printer)
    before = set(all_jobs(sched))
    r = docs.apps.soffice("--pt", QUEUE, os.path.join(docs.fixtures, "pedido.fodt"))
    check(r.returncode == 0, f"soffice --pt {QUEUE} exits 0: {r.stdout}{r.stderr}")
    new = wait_until("LibreOffice's job", lambda: sorted(set(all_jobs(sched)) - before), limit=30)
    check(len(new) == 1, f"LibreOffice made one job, got {new}")
    end = sched.wait_job_end(new[0])
    data, _ = printer.stop()
    fmt = Format()
    check_document(printed_pages(data, fmt), PEDIDO, fmt, long_lines=[PEDIDO_LONG])
    check("Job completed." in end, f"the job completed: {end}")
    log = "".join(sched.job_log(new[0]))
    check("application/pdf" in log, "LibreOffice sent PDF")


def case_groff_postscript(sched, docs):
    """PostScript from groff, through the scheduler's gstopdf."""
    fmt = Format("UTF8", 80)
    data, end, job = print_job(sched, "groff", docs.groff_postscript(), *fmt.options())
    check_document(printed_pages(data, fmt), [AVISO], fmt)
    check("Job completed." in end, f"the job completed: {end}")
    check("gstopdf" in "".join(sched.job_log(job)), "the job went through gstopdf")


def case_two_documents(sched, docs):
    """One job of a PDF and a text file: one stream, the documents apart
    like pages, one EOT."""
    reset_case(sched)
    printer = Printer(sched, "two-docs")
    link_device(sched, printer)
    text = docs.text("nota.txt", "Nota: entregar às 8h\n".encode())
    out = sched.client(["lp", "-d", QUEUE, docs.libreoffice_pdf(), text]).stdout
    job = out.split()[3]
    end = sched.wait_job_end(job)
    data, _ = printer.stop()
    fmt = Format()
    check_document(printed_pages(data, fmt), PEDIDO + [["Nota: entregar às 8h"]], fmt)
    check("Job completed." in end, f"the job completed: {end}")


# Each refused document, the words its message must hold.
REFUSED = [
    ("png", "Imagens nao sao impressas nesta impressora de texto (documento image/png)"),
    ("pwg_raster", "Imagens nao sao impressas nesta impressora de texto (documento image/pwg-raster)"),
    ("damaged_pdf", "PDF danificado"),
    ("encrypted_pdf", "PDF protegido por senha"),
    ("scanned_pdf", "PDF sem texto"),
    ("tiny_page_pdf", "PDF danificado: a pagina 1 mede 1 x 1 pontos"),
]


def case_refused(sched, docs):
    """Images and PDFs without readable text end not completed, saying why
    in Portuguese; the printer gets nothing, not even an EOT."""
    for what, message in REFUSED:
        reset_case(sched)
        printer = Printer(sched, f"refused-{what}")
        link_device(sched, printer)
        job = sched.print_file(QUEUE, getattr(docs, what)())
        wait_stopped(sched, job)
        # The job's own log, not the printer's state message: cupsd may end
        # the job on the backend's exit before it has read the filter's
        # ERROR: line from the pipe they share, and then that line no
        # longer reaches the printer's state (seen on two cores).
        log = [l for l in sched.job_log(job) if l.startswith("E ")]
        data, _ = printer.stop()
        check(data == b"", f"{what}: nothing reaches the printer, got {data[:40]!r}")
        check(any(message in l for l in log), f"{what}: the job says {message!r}: {log}")
        check(job in sched.not_completed(QUEUE), f"{what}: the job is not completed")
        check(modem_opened(sched) is False, f"{what}: no port was opened")
        sched.client(["cancel", job], check_ok=False)


def case_pdf_claimed_pages(sched, docs):
    """A PDF whose page tree claims 2,000,000 pages over one: the page there
    is prints, nothing for the others, and the job's log says how many were
    claimed."""
    fmt = Format("UTF8")
    data, end, job = print_job(sched, "claimed-pages", docs.fixture("paginas-declaradas.pdf"), *fmt.options())
    check_document(printed_pages(data, fmt), [["Pagina que existe"]], fmt)
    check("Job completed." in end, f"the job completed: {end}")
    log = "".join(sched.job_log(job))
    check("declara 2000000 paginas, mas so 1 existem" in log, "the job's log tells the pages claimed")


def case_pdf_page_ranges(sched, docs):
    """lp -P 2 prints the order's second page only, -P 1,2 both."""
    fmt = Format()
    data, end, _ = print_job(sched, "pdf-pages-2", docs.libreoffice_pdf(), "-P", "2", *fmt.options())
    check_document(printed_pages(data, fmt), PEDIDO[1:], fmt)
    check("Job completed." in end, f"the job completed: {end}")
    data, end, _ = print_job(sched, "pdf-pages-1-2", docs.libreoffice_pdf(), "-P", "1,2", *fmt.options())
    check_document(printed_pages(data, fmt), PEDIDO, fmt, long_lines=[PEDIDO_LONG])


def case_bad_uri_with_the_driver(sched, docs):
    """A queue with the driver on a URI naming no accepted device: the
    printer's state message is the backend's reason, not the filter's
    summary (which goes to the job's log, when cupsd reads it before the
    backend's exit ends the job)."""
    reset_case(sched)
    printer = Printer(sched, "bad-uri-driver")
    link_device(sched, printer)
    sched.client(["lpadmin", "-p", "errada", "-E", "-v", "kestrup:/dev/ttyUSB9", "-m", PPD_NAME])
    try:
        # More than a pipe holds: the filter is still writing when the
        # backend gives up, and sees it stop reading.
        job = sched.print_file("errada", docs.text("errada.txt", b"nunca chega\n" * 30000))
        wait_until("the queue to stop", lambda: "disabled" in sched.printer_state("errada"), limit=30)
        state = sched.printer_state("errada")
        check("URI de dispositivo invalida" in state and "/dev/ttyUSB9" in state,
              f"lpstat -l -p shows the backend's reason: {state}")
        data, _ = printer.stop()
        check(data == b"", f"nothing reached a port, got {data!r}")
    finally:
        sched.client(["cancel", "-a", "errada"], check_ok=False)
        sched.remove_queue("errada")


def case_three_documents_one_refused(sched, docs):
    """A job of three documents whose second is refused: the other two
    print, the job is not completed, and its log keeps the refusal."""
    reset_case(sched)
    printer = Printer(sched, "three-docs")
    link_device(sched, printer)
    first = docs.text("primeiro.txt", b"Primeiro\n")
    third = docs.text("terceiro.txt", b"Terceiro\n")
    protected = os.path.join(docs.fixtures, "protegido.pdf")
    out = sched.client(["lp", "-d", QUEUE, first, protected, third]).stdout
    job = out.split()[3]
    wait_stopped(sched, job)
    data, _ = printer.stop()
    check(b"Primeiro\n\f" in data and b"Terceiro\n\f" in data,
          f"the first and third documents reach the printer, got {data!r}")
    errors = [l for l in sched.job_log(job) if l.startswith("E ")]
    check(any("PDF protegido por senha" in l for l in errors), f"the job's log keeps the refusal: {errors}")
    # What lpstat and the web interface show of the job: the backend's
    # INFO: lines that follow never replace an ERROR: there.
    messages = [l for l in sched.job_log(job) if "Set job-printer-state-message to" in l]
    check(messages and "PDF protegido por senha" in messages[-1],
          f"the job's state message stays the refusal: {messages[-1:]}")
    # Each document's pages count: a page each of the two that printed.
    impressions = job_impressions(sched, job)
    check(impressions == "2", f"the job counts the 2 pages printed, got {impressions}")
    check(job in sched.not_completed(QUEUE), "the job is not completed")
    sched.client(["cancel", job], check_ok=False)


def case_empty_text(sched, docs):
    """A text that is only a byte-order mark, one only of blanks and line
    ends (lp refuses an empty file itself): nothing reaches the printer, not
    even an EOT, and the job completes."""
    for name, content in (("bom.txt", b"\xef\xbb\xbf"), ("brancos.txt", b" \n\n\t \r\n")):
        data, end, job = print_job(sched, f"empty-{name}", docs.text(name, content))
        check(data == b"", f"{name}: nothing reaches the printer, got {data!r}")
        check("Job completed." in end, f"{name}: the job completed: {end}")
        check(modem_opened(sched) is False, f"{name}: no port was opened")


def job_impressions(sched, job):
    """The job's job-impressions-completed."""
    value, output = sched.job_attribute(job, "job-impressions-completed")
    return value if value is not None else f"none ({output.strip()})"


def case_text_page_ranges_and_options(sched, docs):
    """lp -P 2-3 prints the second and third pages of a text; number-up=2
    prints as usual and is told once; a width the PPD has not is told,
    naming the one used."""
    path = docs.text("paginas.txt", b"um\fdois\ftres\fquatro\n")
    data, end, job = print_job(sched, "page-ranges", path, "-P", "2-3", "-o", "number-up=2",
                               "-o", "Columns=81")
    check(data == b"dois\n\ftres\n\f" + bytes([EOT]), f"pages 2 and 3, got {data!r}")
    check("Job completed." in end, f"the job completed: {end}")
    warnings = [l for l in sched.job_log(job) if l.startswith("W ")]
    check(sum("Opcao number-up=2 nao e possivel" in l for l in warnings) == 1, f"number-up told once: {warnings}")
    check(any("Opcao Columns=81 desconhecida, usando Columns=80" in l for l in warnings),
          f"the width told, and the one used: {warnings}")
    # The filter's page count, which cupsd takes from its PAGE: lines.
    impressions = job_impressions(sched, job)
    check(impressions == "2", f"the job's job-impressions-completed is the 2 pages printed, got {impressions}")


def case_cupsfilter_preview(sched, docs):
    """The README's preview command shows the driver's text of a document."""
    with open(os.path.join(docs.source, "README.md"), encoding="utf-8") as f:
        line = next((l.strip() for l in f if l.strip().startswith("cupsfilter ")), None)
    check(line is not None, "the README has a cupsfilter command")
    cmd = shlex.split(line.split("#")[0])
    # The README's document is the order; stderr stays with the test.
    cmd = [docs.libreoffice_pdf() if a.endswith(".pdf") else a for a in cmd if not a.startswith("2>")]
    env = dict(sched.env, CUPS_SERVERROOT=sched.etc)
    r = subprocess.run(cmd, env=env, capture_output=True, timeout=60)
    check(r.returncode == 0, f"{' '.join(cmd)} exits 0: {r.stderr.decode(errors='replace')}")
    fmt = Format("UTF8")
    check_document(printed_pages(r.stdout + bytes([EOT]), fmt), PEDIDO, fmt)


def all_jobs(sched):
    out = sched.client(["lpstat", "-W", "all", "-o", QUEUE]).stdout
    return [line.split()[0] for line in out.splitlines() if line.strip()]


def modem_opened(sched):
    return bool(modem_words(sched))


CASES = [case_driver_listed, case_options, case_text_codepages, case_text_copies_and_layout, case_raw,
         case_libreoffice_pdf, case_chromium_pdf, case_libreoffice_prints, case_groff_postscript,
         case_two_documents, case_refused, case_pdf_claimed_pages, case_pdf_page_ranges,
         case_cupsfilter_preview, case_bad_uri_with_the_driver, case_three_documents_one_refused,
         case_empty_text, case_text_page_ranges_and_options]


class Documents:
    """The documents the cases print, each made once per run."""

    def __init__(self, root, source, apps, version):
        self.source = source
        self.version = version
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

    def _gs(self, name, device, postscript, *options):
        out = self.path(name)
        r = subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", f"-sDEVICE={device}", *options,
                            f"-sOutputFile={out}", "-c", postscript], capture_output=True, text=True)
        check(r.returncode == 0 and os.path.getsize(out) > 0, f"gs makes {name}: {r.stderr}")
        return out

    def png(self):
        return self._once("png", lambda: self._gs("imagem.png", "png16m", GREY_PAGE, "-r20", "-g60x40"))

    def pwg_raster(self):
        return self._once("pwg", lambda: self._gs("imagem.pwg", "pwgraster", GREY_PAGE, "-r20", "-g60x40"))

    def scanned_pdf(self):
        """A page that is only an image, as a scanner makes it."""
        return self._once("scanned", lambda: self._gs("digitalizado.pdf", "pdfwrite", SCANNED_PAGE))

    def damaged_pdf(self):
        """The start of a real PDF, cut off: a download that broke off."""
        def make():
            with open(self.libreoffice_pdf(), "rb") as f:
                head = f.read(400)
            return write_file_at(self.path("danificado.pdf"), head)
        return self._once("damaged", make)

    def encrypted_pdf(self):
        """Readable only with its user password."""
        def make():
            out = self.path("protegido.pdf")
            r = subprocess.run(["qpdf", "--encrypt", "segredo", "dono", "256", "--",
                                self.libreoffice_pdf(), out], capture_output=True, text=True)
            check(r.returncode == 0, f"qpdf encrypts the PDF: {r.stderr}")
            return out
        return self._once("encrypted", make)

    def groff_postscript(self):
        def make():
            out = self.path("aviso.ps")
            with open(out, "wb") as f:
                r = subprocess.run(["groff", "-k", "-Tps", os.path.join(self.fixtures, "aviso.roff")],
                                   stdout=f, stderr=subprocess.PIPE)
            check(r.returncode == 0 and r.stderr == b"", f"groff typesets aviso.roff: {r.stderr!r}")
            return out
        return self._once("groff", make)

    def text(self, name, data):
        return write_file_at(self.path(name), data)

    def fixture(self, name):
        """One of tests/driver/fixtures, as it is."""
        with open(os.path.join(self.fixtures, name), "rb") as f:
            data = f.read()
        return self._once(name, lambda: write_file_at(self.path(name), data))

    def tiny_page_pdf(self):
        """A page one point by one, its text outside it."""
        return self.fixture("pagina-minuscula.pdf")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the configured build tree")
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--version", required=True, help="the project's version, as the PPD names it")
    parser.add_argument("--workdir", help="kept after the run (default: a temporary directory, removed)")
    parser.add_argument("cases", nargs="*", help="run only these cases (names without case_)")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.source = os.path.abspath(args.source)
    # What run_cups_tier's scheduler and printer use, from the build tree.
    args.backend = os.path.join(args.build, "backend/cups/kestrup")
    args.rig_run = os.path.join(args.build, "tests/rig/rig-run")
    args.hold_lock = os.path.join(args.build, "tests/rig/rig-hold-lock")
    args.emulator = os.path.join(args.build, "tests/emulator/morvane-emu")

    why = preflight()
    if why:
        print(f"driver tier cannot run: {why}", file=sys.stderr)
        return 1
    enter_namespace(sys.argv[1:])

    root = scratch_root(args.workdir, "kestrup-driver-")
    os.chmod(root, 0o755)
    passed, failed = 0, 0
    started = time.monotonic()
    sched = None
    try:
        installed = install_driver(root, args)
        sched = DriverScheduler(root, args, installed)
        apps = Applications(root, sched.env)
        docs = Documents(root, args.source, apps, args.version)
        sched.start()
        add_driver_queue(sched)

        def run(case):
            # A case that failed may have left the queue stopped.
            sched.client(["cupsenable", QUEUE], check_ok=False)
            case(sched, docs)
        passed, failed = run_cases(CASES, run, args.cases, (sched,))
    finally:
        if sched is not None:
            sched.stop()
        unmount(LOCAL_SHARE)
        if not args.workdir:
            remove_tree(root)
    print(f"driver tier: {time.monotonic() - started:.1f} s")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())

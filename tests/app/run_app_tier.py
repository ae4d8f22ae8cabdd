#!/usr/bin/env python3
"""App tier: kestrup-app, the PAPPL printer application, as a user and a
client see it.

The app runs under the rig with its files in a scratch directory of its own
($SNAP_COMMON), listening on loopback at a port of the test's; the rig maps
/dev/ttyUSB0 and /dev/ttyUSB1 onto links in the scratch directory that each
case points at a morvane-emu pty of its own, so no real serial device is ever
opened. Printers are added with the app's own commands; jobs go in with its
`submit` and with CUPS's ipptool; what the printer received is compared byte
for byte. The app is stopped by its pid.

Usage:
  run_app_tier.py --app BIN --rig-run BIN --emulator MORVANE_EMU --source DIR
                  [--workdir DIR] [--keep] [CASE...]
Prints one line per case and "N passed, N failed". It fails, never skips,
when ipptool is missing.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
sys.path.insert(0, HERE)
from checks import EOT, all_bytes, check, drop_scratch, run_cases, scratch_root, wait_until, write_file_at  # noqa: E402
from ipp_app import App, DEVICES, Lines, fixture, free_port, golden, run  # noqa: E402
import app_safety_cases as safety  # noqa: E402 - an app left running on a shop's network

IPPTOOL_TESTS = "/usr/share/cups/ipptool"









def page_text(app, path, language):
    """The web page at `path` as a browser asking for `language` gets it,
    its text without the markup."""
    request = urllib.request.Request(f"http://localhost:{app.port}{path}", headers={"Accept-Language": language})
    with urllib.request.urlopen(request, timeout=30) as reply:
        html = reply.read().decode("utf-8")
    return " ".join(re.sub(r"<[^>]*>", " ", html).split())






# --- what the printer should get --------------------------------------------

TEXT = "Padaria Estrela — Pedido 1042\nCliente: Maria da Conceição\nPão de queijo: 12 × R$ 1,50\n"


def expected_text(text, codec):
    """The text filter's output for a short text in a code page that has
    every character of it: the lines, then the form feed of the page's end."""
    return text.encode(codec) + b"\f"






def received_one_job(printer, body):
    data, _ = printer.stop()
    check(data == body + bytes([EOT]),
          f"the printer got the job and one EOT ({len(body) + 1} bytes), got {len(data)}: {data[-60:]!r}")


# --- the cases --------------------------------------------------------------

def case_text_in_code_page(app, lines):
    """A UTF-8 text in the code page each job asks for, one EOT each."""
    path = write_file_at(os.path.join(app.root, "pedido.txt"), TEXT.replace("—", "-").encode())
    for codepage, codec in (("cp850", "cp850"), ("cp860", "cp860"), ("latin1", "latin-1"), ("utf8", "utf-8")):
        text = TEXT.replace("—", "-")
        if codepage == "cp860":
            text = text.replace("×", "x")
        p = lines.printer(DEVICES[0])
        job = app.submit("m1", path, "document-format=text/plain", f"morvane-codepage={codepage}")
        values = app.wait_job("m1", job)
        check(values.get("job-impressions-completed") == "1", f"one impression completed: {values}")
        received_one_job(p, expected_text(text, codec))


def case_type_by_content(app, lines):
    """`submit` without a type: a UTF-8 text reaches the printer in its code
    page and a PDF as its text, told by their content as CUPS tells them;
    bytes that are neither, or a text sent as the printer's own format, go
    out as they are."""
    text = TEXT.replace("—", "-")
    utf8 = write_file_at(os.path.join(app.root, "sem-tipo.txt"), text.encode())
    no_name = write_file_at(os.path.join(app.root, "sem-nome"), text.encode())
    binary = write_file_at(os.path.join(app.root, "bytes"), all_bytes())
    pdf = os.path.join(app.root, "pedido-sem-extensao")
    shutil.copyfile(fixture(app.args, "pedido-libreoffice.pdf"), pdf)
    for path, options, body in (
            (utf8, (), expected_text(text, "cp850")),
            (no_name, ("morvane-codepage=latin1",), expected_text(text, "latin-1")),
            (pdf, ("morvane-codepage=cp850", "morvane-columns=32"), golden(app.args, "pedido-libreoffice.cp850-32.txt")),
            (binary, (), all_bytes()),
            (utf8, ("document-format=application/vnd.kestrup-morvane",), text.encode())):
        p = lines.printer(DEVICES[0])
        job = app.submit("m1", path, *options)
        app.wait_job("m1", job)
        received_one_job(p, body)


def case_devices(app, lines):
    """`devices` as the backend's discovery finds the ports, in a scratch
    /sys and /dev/serial: the adapter by its stable by-id name first, then
    by its /dev name; an onboard port with a UART; neither the system's
    console nor a node with no UART behind it. It opens nothing."""
    root = os.path.join(app.root, "discovery")
    shutil.rmtree(root, ignore_errors=True)

    def put(name, content):
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(content)
    port = "sys/devices/usb1/1-1/1-1:1.0/ttyUSB0"
    os.makedirs(os.path.join(root, port))
    os.makedirs(os.path.join(root, "sys/class/tty/ttyUSB0"))
    os.symlink("../../../devices/usb1/1-1/1-1:1.0/ttyUSB0", os.path.join(root, "sys/class/tty/ttyUSB0/device"))
    put("sys/devices/usb1/1-1/manufacturer", "FTDI\n")
    put("sys/devices/usb1/1-1/product", "FT232R USB UART\n")
    put("sys/devices/usb1/1-1/serial", "A50285BI\n")
    by_id = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
    os.makedirs(os.path.join(root, "dev/serial/by-id"))
    os.symlink("../../ttyUSB0", os.path.join(root, "dev/serial/by-id", by_id))
    put("sys/class/tty/ttyS0/type", "4\n")
    put("sys/class/tty/ttyS1/type", "0\n")
    put("sys/class/tty/ttyS3/type", "4\n")
    put("sys/class/tty/console/active", "tty0 ttyS0\n")
    maps = []
    for m in ("/dev/ttyS0=/dev/null", "/dev/ttyS1=/dev/null", "/dev/ttyS3=/dev/null", "/dev/ttyUSB0=/dev/null",
              f"/dev/serial/={root}/dev/serial/", f"/sys/class/tty/={root}/sys/class/tty/"):
        maps += ["--map", m]
    r = run([app.args.rig_run, *maps, "--", app.args.app, "devices"], env=app.env)
    check(r.returncode == 0, f"devices exited {r.returncode}: {r.stdout}{r.stderr}")
    check(r.stdout.split() == [f"kestrup:/dev/serial/by-id/{by_id}", "kestrup:/dev/ttyUSB0", "kestrup:/dev/ttyS3"],
          f"the by-id name first, no console, no port without a UART: {r.stdout!r}")


def case_pdf_from_libreoffice(app, lines):
    """LibreOffice's PDF as the driver's own test holds it, byte for byte,
    in two formats."""
    for options, name in ((("morvane-codepage=cp850", "morvane-columns=32"), "pedido-libreoffice.cp850-32.txt"),
                          (("morvane-codepage=utf8", "morvane-columns=80"), "pedido-libreoffice.utf8-80.txt")):
        p = lines.printer(DEVICES[0])
        job = app.submit("m1", fixture(app.args, "pedido-libreoffice.pdf"), "document-format=application/pdf",
                         *options)
        values = app.wait_job("m1", job)
        check(values.get("job-impressions-completed") == "2", f"two pages completed: {values}")
        received_one_job(p, golden(app.args, name))


def case_raw_bytes(app, lines):
    """application/octet-stream goes out as it is: every byte value; the
    port's settings, tuned for the job, are put back once it is done."""
    path = write_file_at(os.path.join(app.root, "bytes.bin"), all_bytes())
    p = lines.printer(DEVICES[0])
    before = p.set_distinct_settings()
    job = app.submit("m1", path, "document-format=application/octet-stream")
    app.wait_job("m1", job)
    wait_until("the port's settings put back", lambda: p.settings() == before, limit=10)
    received_one_job(p, all_bytes())


def case_refused_documents(app, lines):
    """Documents with no text for the printer end with document-format-error
    and the driver's Portuguese reason; the printer gets nothing."""
    scratch = os.path.join(app.root, "docs")
    os.makedirs(scratch, exist_ok=True)
    png = os.path.join(scratch, "imagem.png")
    r = run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r20", "-g60x40",
             f"-sOutputFile={png}", "-c", "showpage"])
    check(r.returncode == 0, f"gs makes a PNG: {r.stderr}")
    cases = [
        (fixture(app.args, "danificado.pdf"), "application/pdf", "PDF danificado"),
        (fixture(app.args, "protegido.pdf"), "application/pdf", "PDF protegido por senha"),
        (fixture(app.args, "digitalizado.pdf"), "application/pdf", "PDF sem texto"),
        (png, "image/png", "Imagens nao sao impressas"),
    ]
    p = lines.printer(DEVICES[0])
    for path, fmt, reason in cases:
        job = app.submit("m1", path, f"document-format={fmt}")
        values = app.wait_job("m1", job, states=("aborted",))
        check("document-format-error" in values.get("job-state-reasons", ""),
              f"{os.path.basename(path)}: document-format-error, got {values}")
        check(values.get("job-state-message", "").startswith(reason),
              f"{os.path.basename(path)}: the message starts {reason!r}, got {values}")
    data, _ = p.stop()
    check(data == b"", f"the printer got nothing, got {data[:40]!r}")


def case_xoff_held_then_cancelled(app, lines):
    """An XOFF held past the wait shows as media-empty with the Portuguese
    message; a cancel during it ends the job at once with one EOT, and the
    reason stays until the printer speaks again."""
    p = lines.printer(DEVICES[0], "--script", "3=13")
    path = write_file_at(os.path.join(app.root, "longo.txt"), b"linha de texto\n" * 40)
    job = app.submit("m1", path, "document-format=text/plain")
    wait_until("media-empty", lambda: "media-empty" in app.reasons("m1"))
    values = app.job("m1", job)
    check(values.get("job-state") == "processing" and "XOFF" in values.get("job-state-message", ""),
          f"the job waits for the XON and says so: {values}")
    text = page_text(app, "/m1", "pt-BR,pt;q=0.9")
    check("A impressora segura a linha (XOFF)" in text, f"the page says why, in Portuguese: {text}")
    app.cli("cancel", "-d", "m1", "-j", str(job))
    app.wait_job("m1", job, states=("canceled",), limit=10)
    data, _ = p.stop()
    check(data == b"linha de texto\n"[:4] + bytes([EOT]),
          f"what went out before the XOFF, then the EOT: {data!r}")
    # The printer answers again: the next job takes the reason down.
    p = lines.printer(DEVICES[0])
    job = app.submit("m1", path, "document-format=text/plain")
    app.wait_job("m1", job)
    check("media-empty" not in app.reasons("m1"), "media-empty is gone once the printer answers")
    p.stop()


def case_silent_printer(app, lines):
    """A printer that answers nothing is offline while the job waits for
    it; a cancel still sends the EOT; offline goes once one answers."""
    p = lines.printer(DEVICES[0], "--silent")
    path = write_file_at(os.path.join(app.root, "curto.txt"), b"ola\n")
    job = app.submit("m1", path, "document-format=text/plain")
    wait_until("offline", lambda: "offline" in app.reasons("m1"))
    values = app.job("m1", job)
    check("Aguardando a impressora" in values.get("job-state-message", ""), f"the job waits: {values}")
    text = page_text(app, "/m1", "pt-BR,pt;q=0.9")
    check("Imprimindo" in text and "A impressora não responde: confira se ela está ligada e o cabo" in text,
          f"the page says why, in Portuguese: {text}")
    check("Offline." in page_text(app, "/m1", "en-US,en;q=0.9"), "and in English")
    app.cli("cancel", "-d", "m1", "-j", str(job))
    app.wait_job("m1", job, states=("canceled",), limit=10)
    data, _ = p.stop()
    check(data.endswith(bytes([EOT])) and data.count(EOT) == 1 and set(data[:-1]) <= {ord("o")},
          f"the first byte offered again and again, then one EOT: {data!r}")
    p = lines.printer(DEVICES[0])
    job = app.submit("m1", path, "document-format=text/plain")
    app.wait_job("m1", job)
    check("offline" not in app.reasons("m1"), "offline is gone once the printer answers")
    p.stop()


def case_two_printers_at_once(app, lines):
    """Two printers on two ports print at the same time, each its own job."""
    body = b"".join(b"linha %03d da impressora\n" % i for i in range(40))
    path = write_file_at(os.path.join(app.root, "duas.txt"), body)
    printers = [lines.printer(d, "--echo", "same", "--baud", "2400") for d in DEVICES]
    jobs = [app.submit(q, path, "document-format=text/plain") for q in ("m1", "m2")]

    def both_printing():
        return all(app.job(q, j).get("job-state") == "processing" for q, j in zip(("m1", "m2"), jobs))
    wait_until("both jobs printing at once", both_printing)
    for q, j in zip(("m1", "m2"), jobs):
        app.wait_job(q, j, limit=90)
    for p in printers:
        received_one_job(p, body + b"\f")


def case_defaults_and_restart(app, lines):
    """A printer default set over IPP reaches the next job; printers and
    their defaults outlive a restart of the app."""
    app.set_printer("m1", "ATTR integer morvane-columns-default 32", "ATTR keyword morvane-line-end-default crlf")
    path = write_file_at(os.path.join(app.root, "largo.txt"), ("palavra " * 6).strip().encode() + b"\n")
    p = lines.printer(DEVICES[0])
    job = app.submit("m1", path, "document-format=text/plain")
    app.wait_job("m1", job)
    received_one_job(p, b"palavra palavra palavra palavra\r\npalavra palavra\r\n\f")

    check(app.stop(how="command") == 0, "the shutdown command ends the app with 0")
    app.start()
    listed = app.cli("printers").stdout.split()
    check("m1" in listed and "m2" in listed, f"both printers are back: {listed}")
    values = app.printer("m1", "morvane-columns-default", "morvane-line-end-default")
    check(values.get("morvane-columns-default") == "32" and values.get("morvane-line-end-default") == "crlf",
          f"the defaults are back: {values}")
    p = lines.printer(DEVICES[0])
    job = app.submit("m1", path, "document-format=text/plain", "morvane-line-end=lf")
    app.wait_job("m1", job)
    received_one_job(p, b"palavra palavra palavra palavra\npalavra palavra\n\f")
    app.set_printer("m1", "ATTR integer morvane-columns-default 80", "ATTR keyword morvane-line-end-default lf")


class Browser:
    """Headless Chromium driven over its DevTools pipe (fd 3 in, fd 4 out,
    one JSON message per NUL), with a profile of its own in the scratch
    directory: the page as a user's browser shows it, its form submitted as
    a user does."""

    def __init__(self, root, language):
        self.profile = os.path.join(root, f"chromium-{time.monotonic_ns()}")
        to_chromium_r, self.to_chromium = os.pipe()
        self.from_chromium, from_chromium_w = os.pipe()
        cmd = ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", f"--user-data-dir={self.profile}",
               f"--lang={language}", "--remote-debugging-pipe", "about:blank"]
        if os.geteuid() == 0:
            cmd.insert(1, "--no-sandbox")

        def pipes():
            # Both moved out of the way first: either may be 3 or 4 already.
            # dup2 leaves the copies inheritable; every other descriptor of
            # this process is not (Python's default), so no close_fds.
            r, w = os.dup(to_chromium_r), os.dup(from_chromium_w)
            os.dup2(r, 3)
            os.dup2(w, 4)
        env = dict(os.environ, HOME=self.profile)
        env.pop("DISPLAY", None)
        self.proc = subprocess.Popen(cmd, preexec_fn=pipes, close_fds=False, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=open(self.profile + ".err", "w"), start_new_session=True)
        os.close(to_chromium_r)
        os.close(from_chromium_w)
        self.pending = b""
        self.next_id = 0
        self.events = []
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.call("Page.enable", session=True)
        # Headless Chromium sends no Accept-Language of its --lang: the page's
        # language is asked for as a browser set to it asks.
        self.call("Network.enable", session=True)
        self.call("Network.setExtraHTTPHeaders", session=True,
                  headers={"Accept-Language": f"{language},{language.split('-')[0]};q=0.9"})

    def _read(self, limit=30):
        end = time.monotonic() + limit
        while b"\0" not in self.pending:
            check(time.monotonic() < end, "Chromium answers over its pipe")
            chunk = os.read(self.from_chromium, 65536)
            check(chunk != b"", "Chromium's pipe stays open")
            self.pending += chunk
        message, _, self.pending = self.pending.partition(b"\0")
        return json.loads(message)

    def call(self, method, session=False, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = self.session
        os.write(self.to_chromium, json.dumps(message).encode() + b"\0")
        while True:
            reply = self._read()
            if reply.get("id") == self.next_id:
                check("error" not in reply, f"Chromium: {method}: {reply.get('error')}")
                return reply["result"]
            self.events.append(reply)

    def wait_event(self, method, limit=30):
        end = time.monotonic() + limit
        while True:
            for i, event in enumerate(self.events):
                if event.get("method") == method:
                    del self.events[i]
                    return event
            check(time.monotonic() < end, f"Chromium sends {method}")
            self.events.append(self._read(limit))

    def open(self, url):
        self.events.clear()
        self.call("Page.navigate", session=True, url=url)
        self.wait_event("Page.loadEventFired")

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", session=True, expression=expression, returnByValue=True)
        check("exceptionDetails" not in result, f"the page runs {expression!r}: {result}")
        return result["result"].get("value")

    def close(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()
        os.close(self.to_chromium)
        os.close(self.from_chromium)
        shutil.rmtree(self.profile, ignore_errors=True)


# What each language's page says: the state in words, PAPPL's labels and
# buttons, the reason of a printer whose port is missing.
PAGE_WORDS = {
    "pt-BR": {"state": "Ociosa, 0 trabalhos", "labels": ("Estado", "Padrões de impressão", "Trabalhos"),
              "buttons": ("Imprimir página de teste", "Pausar a impressão", "Tornar padrão"),
              "printing": ("Orientação", "Qualidade de impressão", "Colunas", "Avanço de página"),
              "missing": "A porta da impressora não existe: o adaptador não está conectado"},
    # PAPPL's English, which it keeps: an app cannot replace its strings.
    "en-US": {"state": "Idle, 0 jobs", "labels": ("Status", "Printing Defaults", "Jobs"),
              "buttons": ("Print Test Page", "Pause Printing", "Set as Default"),
              "printing": ("Orientation", "Print Quality", "Columns", "Form Feed"),
              "missing": "See printer."},
}


def case_web_page(app, lines):
    """The web page in Chromium, in Portuguese and English: the printer's
    page with its state in words, PAPPL's labels and buttons in the
    browser's language, the reason a printer without its port stopped; its
    defaults with the labels, a default changed there that the next job
    uses; the test page printed from it. A footer is set: PAPPL 1.3.1 with
    an application's own system and none crashes on the first page."""
    # m2's adapter unplugged: its link gone, not left leading to a pty whose
    # number a later printer may be given; the app notices within its
    # two-second look at the ports.
    lines.stop(DEVICES[1])
    link = os.path.join(app.dev, os.path.basename(DEVICES[1]))
    if os.path.lexists(link):
        os.unlink(link)
    wait_until("m2's missing port among its reasons", lambda: "other" in app.reasons("m2"), limit=15)
    for language, words in PAGE_WORDS.items():
        browser = Browser(app.root, language)
        try:
            browser.open(f"http://localhost:{app.port}/m2")
            text = browser.evaluate("document.body.innerText")
            check(words["state"] in text and words["missing"] in text,
                  f"{language}: m2's state in words and its port missing: {text[:600]!r}")
            buttons = browser.evaluate("[...document.querySelectorAll('input[type=submit]')].map(e => e.value)")
            check(all(b in buttons for b in words["buttons"]), f"{language}: the buttons {buttons}")
            check(all(label in text for label in words["labels"]), f"{language}: the labels: {text[:600]!r}")
            browser.open(f"http://localhost:{app.port}/m1")
            text = browser.evaluate("document.body.innerText")
            check("Morvane RS-232 (texto)" in text and "impressora Morvane pela RS-232" in text,
                  f"the printer's page with its model and the footer: {text[:400]!r}")
            if language == "pt-BR":
                case_test_page(app, lines, browser)
            browser.open(f"http://localhost:{app.port}/m1/printing")
            text = browser.evaluate("document.body.innerText")
            check(all(label in text for label in words["printing"]), f"{language}: the defaults' labels: {text!r}")
            if language == "pt-BR":
                browser.evaluate("document.querySelector('select[name=\"morvane-columns\"]').value = '32';"
                                 "document.getElementById('form').submit();")
                browser.wait_event("Page.loadEventFired")
        finally:
            browser.close()
    check(app.proc.poll() is None, "the app still runs after its pages")
    check(app.printer("m1", "morvane-columns-default").get("morvane-columns-default") == "32",
          "the page's default is the printer's")
    path = write_file_at(os.path.join(app.root, "web.txt"), ("palavra " * 6).strip().encode() + b"\n")
    p = lines.printer(DEVICES[0])
    job = app.submit("m1", path, "document-format=text/plain")
    app.wait_job("m1", job)
    received_one_job(p, b"palavra palavra palavra palavra\npalavra palavra\n\f")
    app.set_printer("m1", "ATTR integer morvane-columns-default 80")


GET_SYSTEM = """{
    OPERATION Get-System-Attributes
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri system-uri $uri
    ATTR keyword requested-attributes system-default-printer-id,system-configured-printers
    STATUS successful-ok
}
"""


def case_every_sub_command(app, lines):
    """Each sub-command the help lists, once (server, add, submit, cancel
    and shutdown run in every case): a printer added now is deleted and
    made the default by name, though PAPPL 1.3.1 gives it printer-id 0 until
    a restart; one whose name starts with a digit too."""
    help_text = app.cli("--help").stdout
    listed = [line.split()[0] for line in help_text.splitlines() if line.startswith("  ") and not line.startswith("  -")]
    check(set(listed) >= {"add", "autoadd", "cancel", "default", "delete", "devices", "drivers", "jobs", "modify",
                          "options", "pause", "printers", "resume", "server", "shutdown", "status", "submit"},
          f"the help lists the sub-commands: {listed}")

    def system():
        path = os.path.join(app.root, "system.test")
        with open(path, "w") as f:
            f.write(GET_SYSTEM)
        r = run(["ipptool", "-tv", f"ipp://localhost:{app.port}/ipp/system", path])
        check(r.returncode == 0, f"Get-System-Attributes: {r.stdout}")
        return r.stdout

    # On a port of its own: the app takes one printer per port.
    for name in ("balcao", "3andar"):
        app.add(name, "/dev/ttyUSB4")
        app.cli("default", "-d", name)
        configured = system()
        ids = dict(re.findall(r"printer-id=(\d+) printer-info=\S+ printer-name=(\S+)", configured))
        by_name = {v: k for k, v in ids.items()}
        check(f"system-default-printer-id (integer) = {by_name.get(name)}" in configured,
              f"{name} is the default: {configured}")
        app.cli("delete", "-d", name)
        check(name not in app.cli("printers").stdout.split(), f"{name} is gone from the printers")
        check(f"printer-name={name} " not in system(), f"{name} is gone from the system")
    app.cli("default", "-d", "m1")
    r = app.cli("delete", "-d", "nenhuma", ok=False)
    check(r.returncode == 1 and 'A impressora "nenhuma" não existe' in r.stderr, f"an unknown printer: {r.stderr!r}")

    options = app.cli("options", "-d", "m1").stdout
    for line in ("  -o morvane-codepage=cp850 (padrão)", "  -o morvane-codepage=cp860", "  -o morvane-columns=80 (padrão)",
                 "  -o morvane-columns=132", "  -o morvane-line-end=crlf", "  -o morvane-page-break=blank-lines",
                 "  -o media=iso_a4_210x297mm (padrão)"):
        check(line + "\n" in options, f"options lists {line.strip()!r}: {options}")
    check(app.cli("options").stdout == options, "options without -d is the default printer's")

    drivers = app.cli("drivers").stdout
    check(drivers == 'morvane "Morvane RS-232 (texto)" "MFG:Morvane;MDL:Morvane serial;CMD:TEXT;"\n', drivers)
    app.cli("modify", "-d", "m2", "-o", "morvane-columns=40", "-o", "morvane-codepage=latin1")
    values = app.printer("m2", "morvane-columns-default", "morvane-codepage-default")
    check(values.get("morvane-columns-default") == "40" and values.get("morvane-codepage-default") == "latin1",
          f"modify set the printer's defaults: {values}")
    app.cli("pause", "-d", "m2")
    check(app.printer("m2", "printer-state").get("printer-state") == "stopped", "pause stops the printer")
    status = app.cli("status", "-d", "m2").stdout
    check(status.startswith("m2: parada desde ") and "pausada" in status, f"status says it in words: {status!r}")
    path = write_file_at(os.path.join(app.root, "pausa.txt"), b"depois da pausa\n")
    p = lines.printer(DEVICES[1])
    job = app.submit("m2", path)
    jobs = app.cli("jobs", "-d", "m2").stdout
    check(f"{job} " in jobs and "pausa.txt" in jobs, f"jobs lists the waiting job: {jobs!r}")
    app.cli("resume", "-d", "m2")
    app.wait_job("m2", job)
    received_one_job(p, b"depois da pausa\n\f")
    app.cli("modify", "-d", "m2", "-o", "morvane-columns=80", "-o", "morvane-codepage=cp850")
    check(app.cli("status").stdout.startswith("Servidor rodando: "), "status of the server")
    app.cli("autoadd")
    check(sorted(app.cli("printers").stdout.split()) == ["m1", "m2"], "autoadd adds nothing: it finds no USB printer")


def case_test_page(app, lines, browser):
    """The printer page's "Print Test Page": the printer gets the page in
    its code page, one EOT after it: its name and port, the code page with
    accented letters and box drawing, the ruler as wide as its columns, the
    date."""
    p = lines.printer(DEVICES[0])
    browser.evaluate("document.querySelector('input[value=\"print-test-page\"]').form.submit()")
    browser.wait_event("Page.loadEventFired")

    def printed():
        with open(p.record, "rb") as f:
            return bytes([EOT]) in f.read()
    wait_until("the test page printed", printed, limit=60)
    data, _ = p.stop()
    page = data.decode("cp850")
    check(page.startswith("PÁGINA DE TESTE - kestrup-app\n") and page.endswith("\f\x04"),
          f"the test page, its form feed and one EOT: {page!r}")
    for line in ("Impressora: m1", "URI: kestrup:/dev/ttyUSB0", "Porta: /dev/ttyUSB0", "Página de código: CP850",
                 "Colunas: 80", "á à â ã é ê í ó ô õ ú ü ç ñ", "├──┼──┤ ╠══╬══╣", "1234567890" * 8,
                 "         1         2         3         4         5         6         7         8",
                 "Data: " + time.strftime("%d/%m/%Y")):
        check(f"\n{line}" in page, f"the test page says {line!r}: {page!r}")


EMPTY_SEND_DOCUMENT = """{
    OPERATION Create-Job
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri printer-uri $uri
    ATTR name requesting-user-name root
    STATUS successful-ok
    EXPECT job-id
}
{
    OPERATION Send-Document
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri printer-uri $uri
    ATTR integer job-id $job-id
    ATTR name requesting-user-name root
    ATTR boolean last-document true
}
"""


def case_send_document_without_data(app, lines):
    """A Send-Document without data: PAPPL 1.3.1 aborts the job but keeps
    it among the active ones, so its printer would never close its device
    and a SIGTERM would wait a minute. The app files it away; the printer
    prints on and the app stops at once."""
    p = lines.printer(DEVICES[0])
    r = app.ipptool("m1", EMPTY_SEND_DOCUMENT, verbose=False)
    check("Create-Job" in r.stdout or "[PASS]" in r.stdout, f"the job was created: {r.stdout}")
    wait_until("no job counted active",
               lambda: app.printer("m1", "queued-job-count").get("queued-job-count") == "0")
    path = write_file_at(os.path.join(app.root, "depois.txt"), b"depois\n")
    job = app.submit("m1", path, "document-format=text/plain")
    app.wait_job("m1", job)
    received_one_job(p, b"depois\n\f")
    app.stop()
    check(app.proc.returncode is not None, "the app ended on its SIGTERM")
    app.start()


# What a text printer on a serial line cannot honour, by the ipptool test
# that asks for it: the failures allowed, each with its reason.
ALLOWED_FAILURES = {
    # PAPPL 1.3.1 adds printer-strings-languages-supported once more to every
    # printer-attributes answer after the first job when the app has strings
    # (the English and Portuguese labels of its options).
    "RFC 8011 section 4.1.4: attributes-charset + attributes-natural-lang": "PAPPL repeats an attribute",
    "RFC 8011 section 4.2.5: Get-Printer-Attributes Operation (default)": "PAPPL repeats an attribute",
    "PWG 5100.12 section 6.2 - Required Printer Description Attributes": "PAPPL repeats an attribute",
    "PWG 5100.14 section 5.1/5.2 - Required Operations and Attributes": "see ALLOWED_MISSING",
}
# What ipp-everywhere.test's required attributes miss, and why.
ALLOWED_MISSING = {
    "identify-actions-default": "the printer has no display, light or sound to identify itself with",
    "identify-actions-supported": "the same",
    "preferred-attributes-supported": "PAPPL 1.3.1 has none",
    "overrides-supported": "PAPPL 1.3.1 has none; a text printer has no pages to override",
    "print-rendering-intent-default": "a text printer renders no colour",
    "print-rendering-intent-supported": "the same",
    "printer-supply": "the line tells nothing of ribbon or paper",
    "printer-supply-description": "the same",
    "pwg-raster-document-sheet-back": "one-sided only",
}


def case_ipptool_suites(app, lines):
    """CUPS's IPP conformance suites, every failure one a text printer or
    PAPPL 1.3.1 explains."""
    p = lines.printer(DEVICES[0])
    for suite in ("ipp-1.1.test", "ipp-2.0.test", "ipp-everywhere.test"):
        r = run(["ipptool", "-t", "-I", "-f", fixture(app.args, "pedido-libreoffice.pdf"),
                 "-d", "user=root", app.uri("m1"), os.path.join(IPPTOOL_TESTS, suite)],
                timeout=600)
        failed, current = [], None
        for line in r.stdout.splitlines():
            if line.rstrip().endswith("[FAIL]"):
                current = line.strip()[:-len("[FAIL]")].strip()
                failed.append(current)
            elif current and line.strip().startswith("EXPECTED: "):
                name = line.strip().split()[1]
                check(ALLOWED_FAILURES.get(current) != "see ALLOWED_MISSING" or name in ALLOWED_MISSING,
                      f"{suite}: {current}: {line.strip()}")
            elif current and line.strip().startswith(("Duplicate", "Bad", "status-code")):
                check("strings-languages" in line or "status-code" in line, f"{suite}: {current}: {line.strip()}")
            elif line.startswith("    ") and not line.startswith("        "):
                current = None
        unexplained = [t for t in failed if t not in ALLOWED_FAILURES]
        check(not unexplained, f"{suite}: unexplained failures {unexplained}:\n{r.stdout[-3000:]}")
        passed = r.stdout.count("[PASS]")
        check(passed >= 20, f"{suite} ran its tests, {passed} passed: {r.stdout[-2000:]}{r.stderr}")
    p.stop()


CASES = [
    case_text_in_code_page,
    case_pdf_from_libreoffice,
    case_raw_bytes,
    case_type_by_content,
    case_devices,
    case_refused_documents,
    case_xoff_held_then_cancelled,
    case_silent_printer,
    case_two_printers_at_once,
    case_defaults_and_restart,
    case_every_sub_command,
    case_web_page,
    case_send_document_without_data,
    case_ipptool_suites,
] + safety.CASES




def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--rig-run", required=True)
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--workdir")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    if shutil.which("ipptool") is None:
        print("app tier cannot run: ipptool is missing (cups-ipp-utils)", file=sys.stderr)
        return 1
    root = scratch_root(args.workdir, "kestrup-app-")
    app = App(root, args, free_port())
    lines = Lines(app)
    started = time.monotonic()
    passed, failed = 0, 0
    try:
        app.start()
        if not os.path.exists("/run/avahi-daemon/socket"):
            with open(app.log, errors="replace") as f:
                said = f.read().count("avahi-daemon não está rodando")
            check(said == 1, f"without avahi-daemon the app says so once, said {said} times")
        # The printers every case uses, one on each port.
        app.add("m1", DEVICES[0])
        app.add("m2", DEVICES[1])
        # The driver gives PAPPL what it asks for: a clean start warns of
        # nothing but a missing avahi-daemon.
        with open(app.log, errors="replace") as f:
            warnings = [line for line in f if line.startswith("W ") and "avahi-daemon" not in line]
        check(not warnings, f"no warning at the printers' start: {warnings}")

        def run_case(case):
            try:
                case(app, lines)
            finally:
                lines.stop_all()
        passed, failed = run_cases(CASES, run_case, args.cases)
        if failed:
            print(app.tail(80))
    finally:
        lines.stop_all()
        app.stop()
        drop_scratch(root, args)
    print(f"app tier: {time.monotonic() - started:.1f} s")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())

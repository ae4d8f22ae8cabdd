"""The app tier's cases for an app left running on a shop's network: hostile
images, device URIs and Host names, two printers on one port, a crash in the
middle of a job, the control socket and the app's files.

Each case takes the app tier's App and Lines (tests/lib/ipp_app.py), with the
printers m1 on /dev/ttyUSB0 and m2 on /dev/ttyUSB1.
"""

import http.client
import os
import re
import shutil
import signal
import struct
import subprocess
import time
import urllib.parse
import zlib

import printer  # noqa: E402
from checks import EOT, check, wait_until, write_file_at  # noqa: E402
from printer import replace_link  # noqa: E402

DEVICES = ("/dev/ttyUSB0", "/dev/ttyUSB1")
BY_ID = printer.BY_ID
IMAGE_REASON = "Imagens nao sao impressas"


# --- hostile images -----------------------------------------------------------

def _chunk(kind, data, crc=None):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) if crc is None else crc)


def png(width, height, rows, bad_crc=False, end=True):
    """A greyscale PNG of `rows` (raw scanlines, each with its filter byte),
    its IDAT's checksum wrong if `bad_crc`, without IEND unless `end`."""
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    data = zlib.compress(rows)
    out = b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header)
    out += _chunk(b"IDAT", data, crc=0xDEADBEEF if bad_crc else None)
    return out + (_chunk(b"IEND", b"") if end else b"")


def case_hostile_images(app, lines):
    """Damaged, truncated and huge-dimension images end within seconds with
    document-format-error and the driver's reason, before anything decodes
    them: the printer gets nothing, the log holds no decoder's error, the
    printer prints the next job and the app stops on SIGTERM at once."""
    scratch = os.path.join(app.root, "imagens")
    os.makedirs(scratch, exist_ok=True)
    jpeg = os.path.join(scratch, "inteira.jpg")
    r = subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=jpeg", "-r20", "-g60x40",
                        f"-sOutputFile={jpeg}", "-c", "showpage"], capture_output=True, text=True)
    check(r.returncode == 0, f"gs makes a JPEG: {r.stderr}")
    with open(jpeg, "rb") as f:
        whole = f.read()
    images = {
        "crc-errado.png": (png(1, 1, b"\x00\x80", bad_crc=True), "image/png"),
        "crc-errado-sem-fim.png": (png(1, 1, b"\x00\x80", bad_crc=True, end=False), "image/png"),
        "truncado.png": (png(4, 4, b"\x00\x80\x80\x80\x80" * 4)[:45], "image/png"),
        "gigante.png": (png(60000, 60000, b"\x00" * 61), "image/png"),
        "truncado.jpg": (whole[:len(whole) // 2], "image/jpeg"),
        "texto.urf": (b"isto nao e URF\n" * 20, "image/urf"),
        "texto.pwg": (b"isto nao e PWG raster\n" * 20, "image/pwg-raster"),
    }
    p = lines.printer(DEVICES[0])
    for name, (data, fmt) in images.items():
        path = write_file_at(os.path.join(scratch, name), data)
        job = app.submit("m1", path, f"document-format={fmt}")
        app.wait_job("m1", job, states=("aborted",), limit=20)
        # PWG raster and URF get their reason once they have ended.
        values = wait_until(f"{name}: document-format-error",
                            lambda: (lambda v: v if "document-format-error" in v.get("job-state-reasons", "")
                                     else None)(app.job("m1", job)), limit=10)
        check(values.get("job-state-message", "").startswith(IMAGE_REASON),
              f"{name}: the driver's reason, got {values}")
    decoder = [line for line in log_text(app).splitlines() if "PNG:" in line or "JPEG:" in line]
    check(not decoder, f"no decoder ran: {decoder[:3]}")
    path = write_file_at(os.path.join(scratch, "depois.txt"), b"depois\n")
    job = app.submit("m1", path, "document-format=text/plain")
    app.wait_job("m1", job)
    data, _ = p.stop()
    check(data == b"depois\n\f" + bytes([EOT]), f"only the text reached the printer: {data[:60]!r}")
    t0 = time.monotonic()
    app.stop()
    check(time.monotonic() - t0 < 10, "the app ends within 10 s of its SIGTERM")
    app.start()


def case_formats_and_ranges(app, lines):
    """A format the app does not print ends with document-format-error and
    the reason; page-ranges wholly past a PDF's end complete with the
    driver's reason and nothing sent, not even an EOT."""
    p = lines.printer(DEVICES[0])
    path = write_file_at(os.path.join(app.root, "estranho.foo"), b"nada\n")
    job = app.submit("m1", path, "document-format=application/x-foo")
    values = wait_until("application/x-foo's reason",
                        lambda: (lambda v: v if "document-format-error" in v.get("job-state-reasons", "")
                                 else None)(app.job("m1", job)), limit=20)
    check(values.get("job-state") == "aborted"
          and "application/x-foo não é impresso" in values.get("job-state-message", ""),
          f"application/x-foo: aborted with the reason, got {values}")
    pdf = os.path.join(app.args.source, "tests/driver/fixtures/pedido-libreoffice.pdf")
    job = app.submit("m1", pdf, "document-format=application/pdf", "page-ranges=5-6")
    values = app.wait_job("m1", job)
    check(values.get("job-state-message", "").startswith("Documento sem nada a imprimir"),
          f"page-ranges past the end: the driver's reason, got {values}")
    data, _ = p.stop()
    check(data == b"", f"nothing sent: {data[:40]!r}")


# --- device URIs and ports ------------------------------------------------------

def log_text(app):
    """The app's log, with what PAPPL rotated out of it (past 1 MB)."""
    text = ""
    for path in (app.log + ".O", app.log):
        if os.path.exists(path):
            with open(path, errors="replace") as f:
                text += f.read()
    return text


def listed(app):
    return app.cli("printers").stdout.split()


def case_device_uris_refused(app, lines):
    """`add` refuses every URI the backend refuses, any other scheme, and a
    port another printer uses, through its path or udev's link to it; the
    log says why in Portuguese, and nothing is added."""
    link = os.path.join(app.dev, "serial", "by-id", BY_ID)
    replace_link(link, "../../ttyUSB0")
    before = listed(app)
    refused = [
        ("kestrup:../../etc/passwd", "URI de dispositivo inválida"),
        ("kestrup:/etc/passwd", "URI de dispositivo inválida"),
        ("kestrup:/dev/serial/by-id/../../ttyUSB1", "URI de dispositivo inválida"),
        ("kestrup:/dev/ttyUSB1?baud=9600", "URI de dispositivo inválida"),
        ("kestrup:" + "/" * 4000 + "dev/ttyUSB1", None),
        ("file:///tmp/kestrup-saida", None),
        ("kestrup:/dev/ttyUSB0", "já usa"),
        (f"kestrup:/dev/serial/by-id/{BY_ID}", "já usa"),
    ]
    for n, (uri, said) in enumerate(refused):
        r = app.cli("add", "-d", f"recusada{n}", "-v", uri, "-m", "morvane", ok=False)
        check(r.returncode != 0, f"add -v {uri[:60]} is refused: {r.stdout}{r.stderr}")
        if said:
            check(said in log_text(app), f"{uri[:60]}: the log says {said!r}")
    # The web page's Add Printer form, from this machine, takes no more.
    status, page = http_request(app.port, "GET", "/addprinter", f"localhost:{app.port}")
    check(status == 200 and session_token(page), f"the add form and its token ({status})")
    for uri, said in (("kestrup:/etc/passwd", 'inválida: \\"kestrup:/etc/passwd'), ("kestrup:/dev/ttyUSB0", "já usa")):
        count = log_text(app).count(said)
        body = urllib.parse.urlencode({"session": session_token(page), "printer_name": "pela-web",
                                       "device_uri": uri, "driver_name": "morvane"})
        http_request(app.port, "POST", "/addprinter", f"localhost:{app.port}", body=body)
        check(log_text(app).count(said) == count + 1, f"the web page's {uri}: the log says {said!r}")
    check(listed(app) == before, f"nothing was added: {listed(app)}")
    check(app.proc.poll() is None, "the app still runs")
    os.unlink(link)


def case_two_printers_take_turns(app, lines):
    """A printer added on a link that leads nowhere yet, which udev then
    points at another printer's port: both print, one after the other, each
    job whole with its EOT, and the ports are released."""
    link = os.path.join(app.dev, "serial", "by-id", BY_ID)
    if os.path.lexists(link):
        os.unlink(link)
    if "m3" not in listed(app):
        app.cli("add", "-d", "m3", "-v", f"kestrup:/dev/serial/by-id/{BY_ID}", "-m", "morvane")
    replace_link(link, "../../ttyUSB0")
    try:
        p = lines.printer(DEVICES[0], "--echo", "same", "--baud", "2400")
        bodies = [b"".join(b"linha %03d da impressora %d\n" % (i, n) for i in range(30)) for n in (1, 3)]
        paths = [write_file_at(os.path.join(app.root, f"vez{n}.txt"), b) for n, b in zip((1, 3), bodies)]
        jobs = [app.submit(q, path, "document-format=text/plain") for q, path in zip(("m1", "m3"), paths)]
        for q, j in zip(("m1", "m3"), jobs):
            app.wait_job(q, j, limit=120)
        data, _ = p.stop()
        got = data.split(bytes([EOT]))
        check(len(got) == 3 and got[2] == b"" and sorted(got[:2]) == sorted(b + b"\f" for b in bodies),
              f"each job whole, one after the other: {[g[:30] for g in got]}")
        # Both printers let go of the port: the next job of each prints.
        p = lines.printer(DEVICES[0])
        job = app.submit("m1", paths[0], "document-format=text/plain")
        app.wait_job("m1", job)
        data, _ = p.stop()
        check(data == bodies[0] + b"\f" + bytes([EOT]), f"m1 prints again: {data[:40]!r}")
    finally:
        os.unlink(link)


def case_absent_port_waits(app, lines):
    """A job whose port is not there says what it waits for, and goes out
    whole once the port is back."""
    lines.stop(DEVICES[0])
    link = os.path.join(app.dev, os.path.basename(DEVICES[0]))
    if os.path.lexists(link):
        os.unlink(link)
    body = b"porta de volta\n"
    path = write_file_at(os.path.join(app.root, "ausente.txt"), body)
    job = app.submit("m1", path, "document-format=text/plain")
    wait_until("the job's message", lambda: "Aguardando /dev/ttyUSB0" in app.job("m1", job).get("job-state-message", ""),
               limit=20)
    p = lines.printer(DEVICES[0])
    app.wait_job("m1", job, limit=60)
    data, _ = p.stop()
    check(data == body + b"\f" + bytes([EOT]), f"the whole job once the port is back: {data!r}")


# --- a crash mid-job ------------------------------------------------------------

def case_crash_mid_job(app, lines):
    """Killed (-9) while a job waits for a silent printer: after a restart
    the job is back in the queue and is sent whole once the printer answers;
    nothing stays processing and the printer prints on."""
    p = lines.printer(DEVICES[0], "--silent")
    body = b"pedido interrompido\n"
    path = write_file_at(os.path.join(app.root, "interrompido.txt"), body)
    job = app.submit("m1", path, "document-format=text/plain")
    wait_until("the job waiting for the printer", lambda: "offline" in app.reasons("m1"))
    state = os.path.join(app.dir, "kestrup-app.state")

    def saved_processing():
        with open(state, errors="replace") as f:
            return re.search(rf'^Job .* id="{job}" .*state="5"', f.read(), re.M)
    wait_until("the job saved as processing", saved_processing, limit=30)
    app.proc.send_signal(signal.SIGKILL)
    app.proc.wait()
    app.out.close()
    p.stop()
    p = lines.printer(DEVICES[0])
    app.start()
    values = app.wait_job("m1", job, limit=60)
    check(values.get("job-state") == "completed", f"the job was sent again: {values}")
    data, _ = p.stop()
    check(data == body + b"\f" + bytes([EOT]), f"the whole job, once: {data!r}")
    p = lines.printer(DEVICES[0])
    job = app.submit("m1", path, "document-format=text/plain")
    app.wait_job("m1", job)
    data, _ = p.stop()
    check(data == body + b"\f" + bytes([EOT]), f"the printer prints on: {data!r}")


# --- the web page's Host ----------------------------------------------------------

def http_request(port, method, path, host, body=None, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        all_headers = {"Host": host}
        if body is not None:
            all_headers["Content-Type"] = "application/x-www-form-urlencoded"
        all_headers.update(headers or {})
        conn.request(method, path, body=body, headers=all_headers)
        r = conn.getresponse()
        return r.status, r.read().decode("utf-8", "replace")
    finally:
        conn.close()


def session_token(page):
    m = re.search(r'name="session" value="([^"]+)"', page)
    return m.group(1) if m else None


def case_host_names(app, lines):
    """From this machine's own browser, a page reached by a name the app is
    not known by (one a remote site re-points at 127.0.0.1) changes nothing:
    the defaults page answers 400 and its POST, even with a valid session
    token, is refused; a form without the token changes nothing either. The
    same page by localhost or 127.0.0.1 works."""
    port = app.port
    for host in (f"localhost:{port}", f"127.0.0.1:{port}"):
        status, page = http_request(port, "GET", "/m1/printing", host)
        check(status == 200 and session_token(page), f"{host}: the defaults page and its token ({status})")
    token = session_token(page)
    # The printer's own page and its buttons, the app's.
    status, home = http_request(port, "GET", "/m1", f"localhost:{port}")
    check(status == 200 and "Morvane RS-232 (texto)" in home and session_token(home),
          f"the printer's page, its model and token ({status}): {home[:300]!r}")
    for action, state in (("pause-printer", "stopped"), ("resume-printer", "idle")):
        status, _ = http_request(port, "POST", "/m1", f"localhost:{port}",
                                 body=f"session={session_token(home)}&action={action}")
        got = app.printer("m1", "printer-state").get("printer-state")
        check(status == 200 and got == state, f"{action} from this machine: {status}, {got}")
    for host in ("1.evil.example", "evil.example"):
        for method, body in (("GET", None), ("POST", f"session={session_token(home)}&action=pause-printer")):
            status, _ = http_request(port, method, "/m1", host, body=body)
            check(status == 400, f"Host {host}: {method} /m1 answers 400, got {status}")
    check(app.printer("m1", "printer-state").get("printer-state") == "idle", "the printer was not paused")
    for host in ("1.evil.example", f"1.evil.example:{port}", "evil.example", "127.0.0.1.evil.example",
                 "kestrup.local.evil.example"):
        status, _ = http_request(port, "GET", "/m1/printing", host)
        check(status == 400, f"Host {host}: the defaults page answers 400, got {status}")
        status, _ = http_request(port, "POST", "/m1/printing", host,
                                 body=f"session={token}&morvane-columns=32")
        check(status == 400, f"Host {host}: the form is refused, got {status}")
    status, _ = http_request(port, "POST", "/m1/printing", f"localhost:{port}", body="morvane-columns=32")
    values = app.printer("m1", "morvane-columns-default")
    check(values.get("morvane-columns-default") == "80", f"nothing changed: {status} {values}")


# --- the control socket and the app's files --------------------------------------

def mode(path):
    return os.stat(path).st_mode & 0o777


def case_files_are_the_users(app, lines):
    """With $SNAP_COMMON world-readable, the state file and the control
    socket are the app's user's alone."""
    app.stop()
    os.chmod(app.dir, 0o755)
    state = os.path.join(app.dir, "kestrup-app.state")
    os.chmod(state, 0o644)  # as an older app left it
    app.start()
    for name in ("kestrup-app.state", "kestrup-app.sock"):
        path = os.path.join(app.dir, name)
        wait_until(f"{name} private", lambda: mode(path) & 0o077 == 0, limit=10)


def case_command_line_reaches_the_service(app, lines):
    """A server that is not root, its temporary directory private (as the
    service's): its own commands, as root and as its user, reach it through
    SNAP_COMMON's socket, `add` and `printers` talk to it and no other, and
    a second server is not started beside it."""
    user = 65534
    root = os.path.join(app.root, "servico")
    state = os.path.join(root, "estado")
    private_tmp = os.path.join(root, "tmp")
    # The scratch directory is root's alone: its user passes through it.
    os.chmod(app.root, mode(app.root) | 0o711)
    for d in (root, state, private_tmp):
        os.makedirs(d, exist_ok=True)
        os.chown(d, user, user)
    os.chmod(root, 0o755)
    os.chmod(state, 0o755)
    # The programs where that user reaches them, whatever the checkout's
    # modes: rig-run finds its library beside itself.
    bin_dir = os.path.join(root, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    os.chmod(bin_dir, 0o755)
    rig_library = os.path.join(os.path.dirname(os.path.realpath(app.args.rig_run)), "libkestrup_rig.so")
    for program in (app.args.app, app.args.rig_run, rig_library):
        if os.path.exists(program):
            shutil.copy(program, bin_dir)
    kestrup_app = os.path.join(bin_dir, os.path.basename(app.args.app))
    rig_run = os.path.join(bin_dir, os.path.basename(app.args.rig_run))
    port = _free_port()
    env = dict(app.env, SNAP_COMMON=state, HOME=root)
    drop = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", "--"]
    maps = []
    for device in DEVICES:
        maps += ["--map", f"{device}={os.path.join(app.dev, os.path.basename(device))}"]
    out = open(os.path.join(root, "server.out"), "w")
    server = subprocess.Popen(drop + [rig_run, *maps, "--", kestrup_app, "server",
                                      "-o", f"server-port={port}", "-o", f"log-file={root}/log"],
                              env=dict(env, TMPDIR=private_tmp), stdin=subprocess.DEVNULL, stdout=out, stderr=out)
    try:
        sock = os.path.join(state, "kestrup-app.sock")
        wait_until("the service's socket under SNAP_COMMON", lambda: os.path.exists(sock), limit=20)
        as_root = subprocess.run([app.args.app, "add", "-d", "loja", "-v", "kestrup:/dev/ttyUSB0", "-m",
                                  "morvane"], env=env, capture_output=True, text=True, timeout=60)
        check(as_root.returncode == 0, f"root's add reaches the service: {as_root.stdout}{as_root.stderr}")
        as_user = subprocess.run(drop + [kestrup_app, "printers"], env=env, capture_output=True, text=True,
                                 timeout=60)
        check(as_user.returncode == 0 and as_user.stdout.split() == ["loja"],
              f"its user's printers lists the service's printer: {as_user.stdout}{as_user.stderr}")
        again = subprocess.run(drop + [rig_run, *maps, "--", kestrup_app, "server",
                                       "-o", f"server-port={_free_port()}"],
                               env=env, capture_output=True, text=True, timeout=30)
        check(again.returncode != 0 and "já há um servidor" in again.stderr,
              f"a second server does not start: {again.returncode} {again.stderr}")
        check(mode(sock) & 0o077 == 0, f"the socket is its user's: {oct(mode(sock))}")
        stop = subprocess.run([app.args.app, "shutdown"], env=env, capture_output=True, text=True, timeout=30)
        check(stop.returncode == 0, f"root's shutdown reaches it: {stop.stdout}{stop.stderr}")
        server.wait(timeout=30)
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()
        out.close()


def _free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


CASES = [
    case_hostile_images,
    case_formats_and_ranges,
    case_device_uris_refused,
    case_host_names,
    case_files_are_the_users,
    case_command_line_reaches_the_service,
    case_absent_port_waits,
    case_crash_mid_job,
    case_two_printers_take_turns,
]

#!/usr/bin/env python3
"""Benchmark: documents at the reference tools' speed, all in one run.

    python3 bench/documents.py --build-dir DIR [--runs N] [--no-app] [--smoke]

1. The PDF filter (kestrup-pdftomorvane) against `pdftotext -layout` on the
   same files: PDFs made by cups-filters' texttopdf (what a client's
   driverless queue sends for a text) and by LibreOffice, of about 100, 300
   and 1000 pages; CPU per page (best of N runs), peak memory, and when the
   first byte of text comes out of the filter on the 1000-page ones, as a
   share of the run.
2. The text filter (kestrup-texttomorvane) against
   `iconv -f UTF-8 -t CP850//TRANSLIT` on 20 MB of accented text.
3. The printer application (kestrup-app) against what a CUPS queue runs
   for the same job (the filter piped into the kestrup backend, as cupsd
   connects them), each on the printer emulator at 2400 bit/s: a 50 MB text
   and a 500-page PDF; the time from submission to the first byte on the
   line, and the peak memory over the job's first seconds (the app's
   high-water mark reset before each job, through /proc/PID/clear_refs;
   the queue's, its filter's and its backend's together).

DIR is a build tree configured with the tests (the app, the rig and the
emulator are needed for the app against the queue; --no-app leaves it out). LibreOffice
(soffice) makes its PDFs when it is there, with a fresh profile in the
scratch directory. --smoke makes the smallest texttopdf documents only
(no LibreOffice), runs each program once and checks only that every filter
made its text and that both senders put a byte on the line: CTest runs it
as bench_documents_smoke, label bench. Nothing here
asserts a time.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "bench"))
import measured  # noqa: E402  a run under bench-measure
import text_filter  # noqa: E402  the accented text its bench uses

TEXTTOPDF = "/usr/lib/cups/filter/texttopdf"
MB = 1024 * 1024


def log(text):
    print(text, file=sys.stderr, flush=True)


def order_text(pages, form_feeds=True):
    """An order of `pages` pages of 56 lines, Portuguese accents and
    symbols on every line."""
    out = []
    for p in range(1, pages + 1):
        out.append(f"Padaria Estrela — Pedido nº 1042, página {p} de {pages}")
        for i in range(1, 56):
            out.append(f"Item {i}: Pão francês, {i % 12 + 1} unidades, € {i % 9 + 1},60  observação: açúcar")
        if form_feeds and p < pages:
            out.append("\f")
    return "\n".join(out).replace("\n\f\n", "\n\f") + "\n"


def texttopdf(work, pages):
    txt = work / f"ttp-{pages}.txt"
    txt.write_text(order_text(pages), encoding="utf-8")
    pdf = work / f"texttopdf-{pages}.pdf"
    env = dict(os.environ, CONTENT_TYPE="text/plain", CHARSET="utf-8")
    env.pop("PPD", None)
    with open(pdf, "wb") as out:
        r = subprocess.run([TEXTTOPDF, "1", "bench", "pedido", "1", "", str(txt)], env=env, stdout=out,
                           stderr=subprocess.DEVNULL)
    if r.returncode != 0:
        sys.exit(f"bench: texttopdf failed on {txt}")
    return pdf


def libreoffice(work, pages):
    """LibreOffice's PDF of the same order as running text (no form feeds:
    its pages are where Writer breaks them)."""
    txt = work / f"lo-{pages}.txt"
    txt.write_text(order_text(pages, form_feeds=False), encoding="utf-8")
    profile = work / "lo-profile"
    r = subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", "pdf",
                        "--outdir", str(work), str(txt)], capture_output=True, timeout=900)
    pdf = work / f"lo-{pages}.pdf"
    if r.returncode != 0 or not pdf.exists():
        sys.exit(f"bench: LibreOffice did not make {pdf.name}: {r.stderr[-300:]!r}")
    return pdf


def page_count(pdf):
    r = subprocess.run(["pdfinfo", str(pdf)], capture_output=True, text=True)
    m = re.search(r"^Pages:\s+(\d+)", r.stdout, re.M)
    return int(m.group(1)) if m else 0


def filter_env(tools):
    return dict(os.environ, PPD=str(tools["ppd"]), CONTENT_TYPE="application/pdf",
                FINAL_CONTENT_TYPE="printer/morvane", CHARSET="utf-8")


def best(tools, work, cmd, runs, env=None, stdin_path=None, expect=None):
    """CPU, wall and peak of `cmd`'s best run (least CPU) of `runs`."""
    results = []
    for _ in range(runs):
        with open(work / "out", "wb") as out, open(stdin_path or os.devnull, "rb") as stdin:
            r, figures = measured.run_measured(tools["measure"], work / "usage", cmd, 600, env=env, stdin=stdin,
                                               stdout=out, stderr=subprocess.PIPE)
        if r.returncode != 0:
            sys.exit(f"bench: {cmd[0]} failed: {r.stderr[-400:]!r}")
        if expect is not None and expect not in (work / "out").read_bytes()[:1 << 20]:
            sys.exit(f"bench: {cmd[0]} made no text")
        results.append(figures)
    return min(results, key=lambda f: f["cpu_s"])


def first_byte(tools, pdf):
    """When the filter's first byte of text comes, and its whole run, in
    seconds from its start."""
    start = time.monotonic()
    p = subprocess.Popen([str(tools["pdf_filter"]), "1", "bench", "pedido", "1", "", str(pdf)],
                         env=filter_env(tools), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    p.stdout.read(1)
    first = time.monotonic() - start
    while p.stdout.read(1 << 16):
        pass
    p.wait()
    return first, time.monotonic() - start


def bench_filters(tools, work, args):
    sizes = (100,) if args.smoke else (100, 300, 1000)
    runs = 1 if args.smoke else args.runs
    kinds = [("texttopdf", texttopdf)]
    if args.smoke:
        pass
    elif shutil.which("soffice"):
        kinds.append(("LibreOffice", libreoffice))
    else:
        log("bench: no soffice: LibreOffice's PDFs left out")
    rows = []
    for kind, make in kinds:
        for size in sizes:
            pdf = make(work, size)
            pages = page_count(pdf)
            log(f"bench: {kind}, {pages} pages")
            mine = best(tools, work, [str(tools["pdf_filter"]), "1", "bench", "pedido", "1", "", str(pdf)], runs,
                        env=filter_env(tools), expect=b"Padaria")
            peer = best(tools, work, ["pdftotext", "-layout", "-q", str(pdf), "-"], runs)
            row = {"kind": kind, "pages": pages, "mine": mine, "peer": peer, "pdf": pdf}
            if size == max(sizes) and not args.smoke:
                row["first"] = min((first_byte(tools, pdf) for _ in range(runs)), key=lambda t: t[0] / t[1])
            rows.append(row)
    print(f"\nPDF filter against pdftotext -layout (CP850, 80 columns), best of {runs} by CPU; "
          f"{os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.1f}\n")
    print("| PDF | pages | filter ms/page | pdftotext ms/page | ratio | filter MiB | pdftotext MiB | first byte |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    for r in rows:
        mine, peer = r["mine"], r["peer"]
        first = f"{100 * r['first'][0] / r['first'][1]:.1f} % ({r['first'][0] * 1000:.0f} ms)" if "first" in r else ""
        print(f"| {r['kind']} | {r['pages']} | {1000 * mine['cpu_s'] / r['pages']:.2f} | "
              f"{1000 * peer['cpu_s'] / r['pages']:.2f} | {mine['cpu_s'] / max(peer['cpu_s'], 1e-6):.2f} | "
              f"{mine['maxrss_mib']:.1f} | {peer['maxrss_mib']:.1f} | {first} |")
    for kind in {r["kind"] for r in rows}:
        mine = [r for r in rows if r["kind"] == kind]
        if len(mine) > 1:
            small, large = mine[0], mine[-1]
            marginal = (large["mine"]["cpu_s"] - small["mine"]["cpu_s"]) / (large["pages"] - small["pages"])
            print(f"\n{kind}: memory at {large['pages']} pages / at {small['pages']}: "
                  f"{large['mine']['maxrss_mib'] / small['mine']['maxrss_mib']:.2f}; CPU per page past the first "
                  f"{small['pages']}: {1000 * marginal:.2f} ms (at {small['pages']}: "
                  f"{1000 * small['mine']['cpu_s'] / small['pages']:.2f} ms with the start-up)")
    return rows


def bench_text(tools, work, args):
    runs = 1 if args.smoke else args.runs
    size = 64 * 1024 if args.smoke else 20 * MB
    doc = work / "texto.txt"
    doc.write_bytes(text_filter.text_of(size))
    env = dict(os.environ, CHARSET="utf-8", CONTENT_TYPE="text/plain")
    env.pop("PPD", None)
    mine = best(tools, work, [str(tools["text_filter"]), "1", "bench", "texto", "1", "", str(doc)], runs, env=env,
                expect=b"Padaria")
    peer = best(tools, work, ["iconv", "-f", "UTF-8", "-t", "CP850//TRANSLIT", str(doc)], runs)
    print(f"\nText filter against iconv -f UTF-8 -t CP850//TRANSLIT, {size / MB:.0f} MB, best of {runs} by CPU\n")
    print("| program | CPU s | MB/s | peak MiB |")
    print("| --- | ---: | ---: | ---: |")
    for name, f in (("kestrup-texttomorvane", mine), ("iconv", peer)):
        print(f"| {name} | {f['cpu_s']:.3f} | {size / MB / max(f['cpu_s'], 1e-6):.0f} | {f['maxrss_mib']:.1f} |")
    print(f"\nratio: {mine['cpu_s'] / max(peer['cpu_s'], 1e-6):.2f}")


# --- the app against the queue ------------------------------------------------

def hwm_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"^VmHWM:\s+(\d+)", f.read(), re.M).group(1))


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"^VmRSS:\s+(\d+)", f.read(), re.M).group(1))


class Line:
    """The printer emulator at 2400 bit/s, echoing: when its first byte
    came, on this process's monotonic clock."""

    def __init__(self, root, tools, tag):
        self.dir = root / tag
        self.dir.mkdir()
        slave = self.dir / "slave"
        self.timing = self.dir / "timing"
        self.proc = subprocess.Popen([str(tools["emulator"]), "--pty", str(slave), "--timing", str(self.timing),
                                      "--timeout", "600", "--echo", "0x2E", "--baud", "2400"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while not (slave.exists() and slave.read_text().strip()):
            time.sleep(0.002)
        self.started = time.monotonic()
        self.slave = slave.read_text().strip()

    def first_byte_at(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)
        lines = self.timing.read_text().split("\n", 1) if self.timing.exists() else [""]
        fields = lines[0].split()
        return self.started + int(fields[1]) / 1e6 if len(fields) >= 2 else None


def through_queue(tools, root, document, kind, hold_s):
    """The filter piped into the backend, as cupsd runs them."""
    line = Line(root, tools, f"queue-{kind}")
    filt = tools["text_filter"] if kind == "text" else tools["pdf_filter"]
    env = dict(os.environ, PPD=str(tools["ppd"]), CHARSET="utf-8", DEVICE_URI="kestrup:/dev/ttyUSB0",
               CONTENT_TYPE="text/plain" if kind == "text" else "application/pdf", FINAL_CONTENT_TYPE="printer/morvane")
    start = time.monotonic()
    f = subprocess.Popen([str(filt), "1", "bench", "job", "1", "", str(document)], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    b = subprocess.Popen([str(tools["rig_run"]), "--map", f"/dev/ttyUSB0={line.slave}", "--", str(tools["backend"]),
                          "1", "bench", "job", "1", ""], env=env, stdin=f.stdout, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    f.stdout.close()
    time.sleep(hold_s)
    peak = 0
    for p in (b, f):
        # Its peak while it runs, or as the kernel kept it if it has ended.
        try:
            peak += hwm_kib(p.pid)
            counted = True
        except (OSError, AttributeError):
            counted = False
        pid, status, usage = os.wait4(p.pid, os.WNOHANG)
        if pid == 0:
            p.send_signal(signal.SIGKILL)
            pid, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        if not counted:
            peak += usage.ru_maxrss
    at = line.first_byte_at()
    return (at - start if at else None), peak / 1024


def through_app(tools, app, root, document, kind, hold_s):
    from printer import replace_link  # tests/lib, put on the path by bench_app
    line = Line(root, tools, f"app-{kind}")
    replace_link(os.path.join(app.dev, "ttyUSB0"), line.slave)
    before = rss_kib(app.pid)
    try:
        with open(f"/proc/{app.pid}/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        log("bench: cannot reset the app's peak (not root?): its peak is its lifetime's")
    fmt = "text/plain" if kind == "text" else "application/pdf"
    start = time.monotonic()
    job = app.submit("m1", str(document), f"document-format={fmt}")
    time.sleep(hold_s)
    peak = hwm_kib(app.pid)
    app.cli("cancel", "-d", "m1", "-j", str(job))
    app.wait_job("m1", job, states=("canceled",), limit=30)
    at = line.first_byte_at()
    return (at - start if at else None), peak / 1024, (peak - before) / 1024


def bench_app(tools, work, args):
    sys.path.insert(0, str(REPO / "tests" / "app"))
    sys.path.insert(0, str(REPO / "tests" / "lib"))
    from ipp_app import free_port  # noqa: E402  the app, its lines and its jobs
    import app as app_bench  # noqa: E402  the app in real time

    app_args = argparse.Namespace(app=str(tools["app"]), backend=str(tools["backend"]), rig_run=str(tools["rig_run"]),
                                  emulator=str(tools["emulator"]))
    text = work / "grande.txt"
    text.write_bytes(text_filter.text_of(64 * 1024 if args.smoke else 50 * MB))
    pdf = texttopdf(work, 5 if args.smoke else 500)
    hold_s = 2 if args.smoke else 5
    root = Path(tempfile.mkdtemp(prefix="kestrup-bench-docs-app-"))
    app = app_bench.BenchApp(str(root), app_args, free_port())
    rows = []
    try:
        app.start()
        app.add("m1", "/dev/ttyUSB0")
        for kind, document, name in (("text", text, f"{text.stat().st_size / MB:.0f} MB text"),
                                     ("pdf", pdf, f"{page_count(pdf)}-page texttopdf PDF")):
            queue = through_queue(tools, root, document, kind, hold_s)
            mine = through_app(tools, app, root, document, kind, hold_s)
            if queue[0] is None or mine[0] is None:
                sys.exit(f"bench: {name}: no byte reached the printer (queue {queue[0]}, app {mine[0]})")
            rows.append((name, queue, mine))
    finally:
        app.stop()
        shutil.rmtree(root, ignore_errors=True)
    print(f"\nkestrup-app against the CUPS queue's filter and backend, 2400 bit/s, over the job's first {hold_s} s\n")
    print("| document | queue: first byte | app: first byte | queue: peak MiB (filter + backend) | "
          "app: peak MiB (growth over its idle size) |")
    print("| --- | ---: | ---: | ---: | ---: |")
    for name, queue, mine in rows:
        print(f"| {name} | {queue[0]:.2f} s | {mine[0]:.2f} s | {queue[1]:.1f} | {mine[1]:.1f} (+{mine[2]:.1f}) |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", type=Path, required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--no-app", action="store_true", help="leave out the app against the queue")
    parser.add_argument("--app-only", action="store_true", help="the app against the queue only")
    parser.add_argument("--smoke", action="store_true", help="the smallest documents, once each")
    args = parser.parse_args()
    build = args.build_dir.resolve()
    tools = {
        "pdf_filter": build / "driver/filter/kestrup-pdftomorvane",
        "text_filter": build / "driver/filter/kestrup-texttomorvane",
        "ppd": build / "driver/ppd/morvane.ppd",
        "measure": build / "bench/bench-measure",
    }
    if not args.no_app:
        tools.update(app=build / "app/kestrup-app", backend=build / "backend/cups/kestrup",
                     rig_run=build / "tests/rig/rig-run", emulator=build / "tests/emulator/morvane-emu")
    measured.check_built(tools)
    for program in ("pdftotext", "pdfinfo", "iconv", TEXTTOPDF):
        if shutil.which(program) is None:
            sys.exit(f"bench: needs {program}")
    print(f"kestrup {measured.build_type(build)} build, {build}")
    work = Path(tempfile.mkdtemp(prefix="kestrup-bench-docs-"))
    try:
        if not args.app_only:
            bench_filters(tools, work, args)
            bench_text(tools, work, args)
        if not args.no_app:
            bench_app(tools, work, args)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Benchmark: the driver's PDF filter, kestrup-pdftomorvane, on a 2-page and
a 50-page document from LibreOffice, next to the time the line then takes
to send the text it made (the protocol's bound, bench/run.py's). The filter
runs before the backend has a byte to send: it must never be what the job
waits for.

    python3 bench/driver.py [--build-dir DIR] [--no-build] [--runs N] [--smoke]

Builds the filter, the PPD and bench-measure in its own Release tree
(default build-bench, or $KESTRUP_BENCH_BUILD_DIR), makes the documents with
LibreOffice (headless, a fresh profile in a scratch directory) from the
order in tests/driver/fixtures/pedido.fodt, then runs the filter on each as
cupsd would (PPD and CONTENT_TYPE in the environment, the file as argv[6],
its text to a file) and prints one table. --smoke runs it once on the
committed LibreOffice PDF of the fixtures, without LibreOffice, and checks
only that the filter made its text. Nothing here asserts a time.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "bench"))
import measured  # noqa: E402  a run under bench-measure, the build tree's checks
import run as line_bench  # noqa: E402  the protocol's bound, the build

FIXTURES = REPO / "tests/driver/fixtures"
PAGES = (2, 50)
# Lines of items on a page of the generated order, with the tab between
# columns the fixture has, and the long paragraph at its end: about the
# text a full page of a receipt or a form holds.
ITEMS_PER_PAGE = 34


def log(text):
    print(text, file=sys.stderr, flush=True)


def order_fodt(pages):
    """The fixture's order grown to `pages` pages: each page a heading, the
    items, the long paragraph; a page break before each heading but the
    first."""
    source = (FIXTURES / "pedido.fodt").read_text(encoding="utf-8")
    head, body = source.split("<office:text>", 1)
    _, tail = body.split("</office:text>", 1)
    paragraphs = []
    for page in range(1, pages + 1):
        style = ' text:style-name="Pagina"' if page > 1 else ""
        paragraphs.append(f"<text:p{style}>Padaria Estrela — Pedido nº 1042, página {page} de {pages}</text:p>")
        paragraphs.append("<text:p>Cliente: Maria da Conceição, Rua São João, 123 – 2º andar</text:p>")
        for item in range(1, ITEMS_PER_PAGE + 1):
            paragraphs.append(f"<text:p>Item {item}: Pão francês<text:tab/>{item % 12 + 1} unidades"
                              f"<text:tab/>€ {item % 9 + 1},60</text:p>")
        paragraphs.append("<text:p>Observação: entregar pela manhã, antes das oito horas, na portaria do "
                          "prédio da Avenida Atlântica, com a nota fiscal em nome da empresa e troco "
                          "para cinquenta reais.</text:p>")
    return head + "<office:text>" + "\n".join(paragraphs) + "</office:text>" + tail


def libreoffice_pdfs(work):
    """The documents, through LibreOffice, with their page counts."""
    profile = work / "libreoffice-profile"
    env = dict(os.environ, HOME=str(work / "home"))
    (work / "home").mkdir(exist_ok=True)
    documents = []
    for pages in PAGES:
        fodt = work / f"pedido-{pages}.fodt"
        fodt.write_text(order_fodt(pages), encoding="utf-8")
        cmd = ["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--norestore",
               "--convert-to", "pdf", "--outdir", str(work), str(fodt)]
        log("bench: " + " ".join(cmd))
        proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            proc.wait(timeout=300)
        finally:
            try:
                os.killpg(proc.pid, 9)
            except ProcessLookupError:
                pass
        pdf = work / f"pedido-{pages}.pdf"
        if proc.returncode != 0 or not pdf.exists():
            sys.exit(f"bench: LibreOffice did not make {pdf.name} (status {proc.returncode})")
        documents.append((f"LibreOffice, {pages} pages", pdf))
    return documents


def run_filter(tools, pdf, work, limit_s=300):
    """One run as cupsd starts it; wall time, CPU, peak size, the text."""
    out = work / "text.out"
    usage = work / "usage"
    env = dict(os.environ, PPD=str(tools["ppd"]), CONTENT_TYPE="application/pdf",
               FINAL_CONTENT_TYPE="printer/morvane", CHARSET="utf-8")
    with open(out, "wb") as stdout:
        result, figures = measured.run_measured(
            tools["measure"], usage, [str(tools["filter"]), "1", "bench", "pedido", "1", "", str(pdf)], limit_s,
            env=env, stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE, text=True)
    text = out.read_bytes()
    pages = re.search(r"Texto para a impressora: (\d+) pagina", result.stderr)
    return {
        "status": result.returncode,
        **figures,
        "text": text,
        "pages": int(pages.group(1)) if pages else 0,
        "stderr": result.stderr,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", type=Path,
                        default=line_bench.default_build_dir())
    parser.add_argument("--no-build", action="store_true", help="use the build tree as it is")
    parser.add_argument("--runs", type=int, default=5, help="runs of the filter per document (median)")
    parser.add_argument("--smoke", action="store_true",
                        help="one run on the committed 2-page PDF; checks only that the filter made its text")
    parser.add_argument("--keep", action="store_true", help="keep the documents and say where")
    args = parser.parse_args()

    if not args.no_build:
        line_bench.build(args.build_dir, os.cpu_count() or 2,
                         ["kestrup-pdftomorvane", "morvane_ppd", "bench-measure"], "bench-driver-build.log")
    tools = {
        "filter": args.build_dir / "driver/filter/kestrup-pdftomorvane",
        "ppd": args.build_dir / "driver/ppd/morvane.ppd",
        "measure": args.build_dir / "bench/bench-measure",
    }
    measured.check_built(tools)

    work = Path(tempfile.mkdtemp(prefix="kestrup-bench-driver-"))
    try:
        if args.smoke:
            documents = [("LibreOffice, 2 pages (fixture)", FIXTURES / "pedido-libreoffice.pdf")]
            runs = 1
        else:
            if shutil.which("soffice") is None:
                sys.exit("bench: needs LibreOffice (Debian's libreoffice-writer) to make the documents")
            documents = libreoffice_pdfs(work)
            runs = max(args.runs, 1)

        header = (f"{'document':<32} {'pages':>5} {'PDF KiB':>8} {'text B':>8} {'filter s':>9} "
                  f"{'CPU s':>7} {'maxrss MiB':>10} {'line s':>8} {'filter/line':>11}")
        rows, failed = [header, "-" * len(header)], False
        for name, pdf in documents:
            results = [run_filter(tools, pdf, work) for _ in range(runs)]
            bad = [r for r in results if r["status"] != 0 or not r["text"] or b"Padaria" not in r["text"]]
            if bad:
                log(f"bench: {name}: the filter failed (status {bad[0]['status']}):\n{bad[0]['stderr']}")
                failed = True
                continue
            wall = statistics.median(r["wall_s"] for r in results)
            cpu = statistics.median(r["cpu_s"] for r in results)
            rss = max(r["maxrss_mib"] for r in results)
            size = len(results[0]["text"])
            line_s = line_bench.protocol_bound_us(size) / 1e6
            rows.append(f"{name:<32} {results[0]['pages']:>5} {pdf.stat().st_size / 1024:>8.1f} {size:>8} "
                        f"{wall:>9.3f} {cpu:>7.3f} {rss:>10.1f} {line_s:>8.1f} {wall / line_s:>11.5f}")
        load = os.getloadavg()[0]
        print(f"kestrup-pdftomorvane, {measured.build_type(args.build_dir)} "
              f"(CP850, 80 columns: the PPD's defaults), median of {runs} run(s); "
              f"line: {line_bench.BAUD} bit/s, a reply after each byte, 1 s every {line_bench.BURST} bytes; "
              f"{os.cpu_count()} CPUs, load average {load:.1f}")
        print("\n".join(rows))
        if args.keep:
            print(f"documents kept in {work}")
        return 1 if failed else 0
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Benchmark: the driver's PDF filter, kestrup-pdftomorvane, as the document
grows (5, 50, 500 pages made by groff), its time and peak memory: the time
should grow with the pages, the memory not (the filter holds one page's
words at a time), next to poppler's own `pdftotext -layout` (poppler-utils)
on the same file in the same run, the careful peer: the same library, the
text laid out to a file. Then the hostile file of the driver's fixtures
whose page tree claims 2,000,000 pages over one.

    python3 bench/pdf_filter.py [--build-dir DIR] [--no-build] [--runs N] [--smoke]

Builds the filter, the PPD and bench-measure in the Release tree the other
benchmarks use (build-bench, or $KESTRUP_BENCH_BUILD_DIR), makes the
documents with `groff -ms -k -Tpdf` (gropdf), then runs the filter on each
as cupsd would (bench/driver.py's run) and prints one table. --smoke runs it
once on a 5-page document and checks only that the filter made its text.
Nothing here asserts a time.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "bench"))
import driver as driver_bench  # noqa: E402  one run of the filter as cupsd starts it
import measured  # noqa: E402  a run under bench-measure, the build tree's checks
import run as line_bench  # noqa: E402  the build

PAGES = (5, 50, 500)
HOSTILE = ("paginas-declaradas.pdf", "2,000,000 claimed over 1")
# Lines of items on a page: about the text a full page of a receipt holds.
ITEMS_PER_PAGE = 34


def order_roff(pages):
    """An order of `pages` pages for groff's ms macros: each page a heading,
    the items, a long paragraph, then a page break."""
    out = [".nr PS 10", ".nr VS 12"]
    for page in range(1, pages + 1):
        out += [".LP", f"Padaria Estrela — Pedido nº 1042, página {page} de {pages}", ".br",
                "Cliente: Maria da Conceição, Rua São João, 123 – 2º andar"]
        for item in range(1, ITEMS_PER_PAGE + 1):
            out += [".br", f"Item {item}: Pão francês, {item % 12 + 1} unidades, € {item % 9 + 1},60"]
        out += [".LP", "Observação: entregar pela manhã, antes das oito horas, na portaria do prédio "
                "da Avenida Atlântica, com a nota fiscal em nome da empresa e troco para cinquenta reais."]
        if page < pages:
            out.append(".bp")
    return "\n".join(out) + "\n"


def groff_pdf(work, pages):
    roff = work / f"pedido-{pages}.ms"
    roff.write_text(order_roff(pages), encoding="utf-8")
    pdf = work / f"pedido-{pages}.pdf"
    with open(pdf, "wb") as out:
        r = subprocess.run(["groff", "-ms", "-k", "-Tpdf", str(roff)], stdout=out, stderr=subprocess.PIPE)
    if r.returncode != 0 or pdf.stat().st_size == 0:
        sys.exit(f"bench: groff did not make {pdf.name}: {r.stderr.decode(errors='replace')}")
    return pdf


def run_peer(tools, pdf, work, limit_s=300):
    """pdftotext -layout on the file, under bench-measure: wall time, CPU
    and peak size, as for the filter."""
    usage = work / "peer-usage"
    out = work / "peer.txt"
    r, figures = measured.run_measured(tools["measure"], usage, ["pdftotext", "-layout", "-q", str(pdf), str(out)],
                                       limit_s, stdin=subprocess.DEVNULL, capture_output=True)
    return {"status": r.returncode, **figures}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", type=Path,
                        default=line_bench.default_build_dir())
    parser.add_argument("--no-build", action="store_true", help="use the build tree as it is")
    parser.add_argument("--runs", type=int, default=3, help="runs of the filter per document (median)")
    parser.add_argument("--smoke", action="store_true", help="one run on 5 pages; checks only that it made text")
    args = parser.parse_args()
    if shutil.which("groff") is None:
        sys.exit("bench: needs groff (Debian's groff) to make the documents")

    if not args.no_build:
        line_bench.build(args.build_dir, min(os.cpu_count() or 2, 6),
                         ["kestrup-pdftomorvane", "morvane_ppd", "bench-measure"], "bench-pdf-build.log")
    tools = {
        "filter": args.build_dir / "driver/filter/kestrup-pdftomorvane",
        "ppd": args.build_dir / "driver/ppd/morvane.ppd",
        "measure": args.build_dir / "bench/bench-measure",
    }
    measured.check_built(tools)

    work = Path(tempfile.mkdtemp(prefix="kestrup-bench-pdf-"))
    try:
        pages = PAGES[:1] if args.smoke else PAGES
        runs = 1 if args.smoke else max(args.runs, 1)
        documents = [(f"groff, {n} pages", groff_pdf(work, n), "Padaria") for n in pages]
        if not args.smoke:
            documents.append((HOSTILE[1], REPO / "tests/driver/fixtures" / HOSTILE[0], "Pagina que existe"))
        header = (f"{'document':<26} {'pages':>5} {'PDF KiB':>8} {'text B':>9} {'filter s':>9} "
                  f"{'CPU s':>7} {'ms/page':>8} {'maxrss MiB':>10} {'peer s':>7} {'peer MiB':>8}")
        rows, failed = [header, "-" * len(header)], False
        for name, pdf, words in documents:
            results = [driver_bench.run_filter(tools, pdf, work) for _ in range(runs)]
            bad = [r for r in results if r["status"] != 0 or words.encode() not in r["text"]]
            if bad:
                print(f"bench: {name}: the filter failed (status {bad[0]['status']}):\n{bad[0]['stderr']}",
                      file=sys.stderr)
                failed = True
                continue
            wall = statistics.median(r["wall_s"] for r in results)
            cpu = statistics.median(r["cpu_s"] for r in results)
            rss = max(r["maxrss_mib"] for r in results)
            printed = results[0]["pages"]
            peer = [run_peer(tools, pdf, work) for _ in range(runs)] if shutil.which("pdftotext") else []
            peer_s = f"{statistics.median(p['wall_s'] for p in peer):>7.3f}" if peer else f"{'—':>7}"
            peer_mib = f"{max(p['maxrss_mib'] for p in peer):>8.1f}" if peer else f"{'—':>8}"
            rows.append(f"{name:<26} {printed:>5} {pdf.stat().st_size / 1024:>8.1f} {len(results[0]['text']):>9} "
                        f"{wall:>9.3f} {cpu:>7.3f} {1000 * wall / max(printed, 1):>8.2f} {rss:>10.1f} "
                        f"{peer_s} {peer_mib}")
        print(f"kestrup-pdftomorvane (CP850, 80 columns: the PPD's defaults), median of {runs} run(s); "
              f"{os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.1f}")
        print("\n".join(rows))
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

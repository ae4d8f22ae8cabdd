#!/usr/bin/env python3
"""Benchmark: the driver's text filter, kestrup-texttomorvane, as the input
grows (1, 10 and 50 MB of text, a 1 MB line with no line end, 100 copies of
1 MB from standard input), its time and peak memory next to a careful peer
doing the same job with the system's tools in the same run:

    iconv -f UTF-8 -t CP850//TRANSLIT | fold -s -w 80     (and `cat` for copies)

glibc's iconv transliterates what CP850 lacks, as the filter does, and
fold -s breaks lines at the last blank that fits, as the filter does; they
know nothing of form feeds, tabs or the printer's control bytes, so they do
less than the filter. The figures to read: time grows with the input,
memory does not.

    python3 bench/text_filter.py [--build-dir DIR] [--no-build] [--runs N] [--smoke]

Builds the filter and bench-measure in its own Release tree (default
build-bench, or $KESTRUP_BENCH_BUILD_DIR), makes the documents in a scratch
directory, runs each program under bench-measure (wall time, user+sys CPU,
peak resident size of the whole pipeline) and prints one table. --smoke
runs every row once at a small size and checks only that the filter made
its text. Nothing here asserts a time.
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
import run as line_bench  # noqa: E402  the build

MB = 1024 * 1024
# A line of a receipt or a log, with the accents and symbols Portuguese text
# has; lines of varied length, a few wider than the 80 columns.
LINES = [
    "Padaria São João — pedido nº {n}: pão francês, café “especial”, açúcar e manteiga € {p},60",
    "Observação: entregar pela manhã, antes das oito horas, na portaria do prédio da Avenida "
    "Atlântica, com a nota fiscal em nome da empresa e troco para cinquenta reais (item {n}).",
    "{n}\tTotal\t€ {p},90",
    "",
]


def log(text):
    print(text, file=sys.stderr, flush=True)


def text_of(size):
    """About `size` bytes of lines."""
    out, n, total = [], 0, 0
    while total < size:
        line = (LINES[n % len(LINES)].format(n=n, p=n % 97) + "\n").encode()
        out.append(line)
        total += len(line)
        n += 1
    return b"".join(out)


def one_line(size):
    words, total, n = [], 0, 0
    while total < size:
        w = f"palavra{n % 1000} "
        words.append(w)
        total += len(w)
        n += 1
    return "".join(words).encode()


def measure(tools, work, cmd, stdin_path, env, limit_s=600):
    usage = work / "usage"
    out = work / "out"
    with open(stdin_path, "rb") as stdin, open(out, "wb") as stdout:
        r, figures = measured.run_measured(tools["measure"], usage, cmd, limit_s, env=env, stdin=stdin,
                                           stdout=stdout, stderr=subprocess.PIPE, text=True)
    size = out.stat().st_size
    head = out.read_bytes()[:200] if size else b""
    out.unlink()
    return {
        "status": r.returncode,
        **figures,
        "bytes": size,
        "head": head,
        "stderr": r.stderr,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", type=Path,
                        default=line_bench.default_build_dir())
    parser.add_argument("--no-build", action="store_true", help="use the build tree as it is")
    parser.add_argument("--runs", type=int, default=3, help="runs of each program per row (median)")
    parser.add_argument("--smoke", action="store_true", help="each row once at 64 KB; checks only that the "
                        "filter made its text")
    args = parser.parse_args()

    if not args.no_build:
        line_bench.build(args.build_dir, os.cpu_count() or 2, ["kestrup-texttomorvane", "bench-measure"],
                         "bench-text-build.log")
    tools = {
        "filter": args.build_dir / "driver/filter/kestrup-texttomorvane",
        "measure": args.build_dir / "bench/bench-measure",
    }
    measured.check_built(tools)
    for program in ("iconv", "fold", "sh"):
        if shutil.which(program) is None:
            sys.exit(f"bench: needs {program} for the peer")

    unit = 64 * 1024 if args.smoke else MB
    runs = 1 if args.smoke else max(args.runs, 1)
    work = Path(tempfile.mkdtemp(prefix="kestrup-bench-text-"))
    # As cupsd runs a filter: no PPD here (the built-in defaults are the
    # PPD's), its own TMPDIR.
    tmp = work / "tmp"
    tmp.mkdir()
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TMPDIR": str(tmp), "CHARSET": "utf-8",
           "LC_ALL": "C.UTF-8"}
    peer = "iconv -f UTF-8 -t CP850//TRANSLIT | fold -s -w 80"
    try:
        # name, document, copies, the filter reads its file (argv[6]) or stdin
        rows_in = [
            (f"{unit // 1024 if args.smoke else 1} {'KB' if args.smoke else 'MB'} of text", text_of(unit), 1, True),
            (f"{10 * unit // (1024 if args.smoke else MB)} {'KB' if args.smoke else 'MB'} of text",
             text_of(10 * unit), 1, True),
            (f"{50 * unit // (1024 if args.smoke else MB)} {'KB' if args.smoke else 'MB'} of text",
             text_of(50 * unit), 1, True),
            (f"one line of {unit // 1024 if args.smoke else 1} {'KB' if args.smoke else 'MB'}", one_line(unit), 1,
             True),
            (f"100 copies of {unit // 1024 if args.smoke else 1} {'KB' if args.smoke else 'MB'}, stdin",
             text_of(unit), 100, False),
        ]
        header = (f"{'document':<26} {'in MiB':>7} {'program':<10} {'out MiB':>8} {'wall s':>8} {'CPU s':>7} "
                  f"{'maxrss MiB':>10}")
        rows, failed = [header, "-" * len(header)], False
        for name, data, copies, as_file in rows_in:
            doc = work / "documento.txt"
            doc.write_bytes(data)
            ours = [str(tools["filter"]), "1", "bench", "texto", str(copies), ""] + ([str(doc)] if as_file else [])
            stdin = os.devnull if as_file else doc
            if copies == 1:
                theirs = ["sh", "-c", f"{peer} < \"$0\"", str(doc)]
            else:
                theirs = ["sh", "-c", f"t=$(mktemp) && {peer} < \"$0\" > \"$t\" && "
                          f"for i in $(seq {copies}); do cat \"$t\"; done; rm -f \"$t\"", str(doc)]
            for program, cmd, stdin_path in (("kestrup", ours, stdin), ("iconv+fold", theirs, doc)):
                results = [measure(tools, work, cmd, stdin_path, env) for _ in range(runs)]
                if program == "kestrup":
                    bad = [r for r in results if r["status"] != 0 or r["bytes"] == 0 or
                           not re.search(r"Texto para a impressora: \d+ pagina", r["stderr"])]
                    if bad:
                        log(f"bench: {name}: the filter failed (status {bad[0]['status']}):\n{bad[0]['stderr']}")
                        failed = True
                        continue
                rows.append(f"{name if program == 'kestrup' else '':<26} "
                            f"{len(data) / MB if program == 'kestrup' else 0:>7.2f} {program:<10} "
                            f"{results[0]['bytes'] / MB:>8.2f} "
                            f"{statistics.median(r['wall_s'] for r in results):>8.3f} "
                            f"{statistics.median(r['cpu_s'] for r in results):>7.3f} "
                            f"{max(r['maxrss_mib'] for r in results):>10.1f}")
        rows = [r.replace("    0.00 iconv", "         iconv") for r in rows]
        load = os.getloadavg()[0]
        print(f"kestrup-texttomorvane, {measured.build_type(args.build_dir)} (CP850, 80 columns: the PPD's "
              f"defaults), median of {runs} run(s), next to `{peer}`; {os.cpu_count()} CPUs, "
              f"load average {load:.1f}")
        print("\n".join(rows))
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

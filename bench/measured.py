"""What the driver's benchmarks share: one program run under bench-measure
(bench/measure.cpp), its wall time here and the CPU and peak resident size
the child had, and the build tree's checks around it."""
import re
import subprocess
import sys
import time


def usage_of(path):
    """bench-measure's key=value lines, as a dict of strings."""
    return dict(line.partition("=")[::2] for line in path.read_text().splitlines())


def run_measured(measure, usage, cmd, limit_s, **run_args):
    """Runs `cmd` under the bench-measure at `measure`, which writes to
    `usage`; subprocess.run's result and the figures: wall_s, cpu_s,
    maxrss_mib."""
    start = time.monotonic()
    result = subprocess.run([str(measure), str(usage), str(limit_s), "--", *cmd], **run_args)
    wall = time.monotonic() - start
    figures = usage_of(usage)
    return result, {
        "wall_s": wall,
        "cpu_s": (int(figures["utime_us"]) + int(figures["stime_us"])) / 1e6,
        "maxrss_mib": int(figures["maxrss_kib"]) / 1024,
    }


def check_built(tools):
    """Ends the bench naming what of `tools` (name: path) is not built."""
    missing = [str(p) for p in tools.values() if not p.exists()]
    if missing:
        sys.exit(f"bench: not built: {', '.join(missing)}")


def build_type(build_dir):
    """The tree's CMAKE_BUILD_TYPE, or "build" when it has no cache that
    says."""
    cache = build_dir / "CMakeCache.txt"
    kind = re.search(r"^CMAKE_BUILD_TYPE:\w+=(\w*)$", cache.read_text(), re.M) if cache.exists() else None
    return kind.group(1) if kind else "build"

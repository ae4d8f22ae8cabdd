"""The tiers' checks, waits, case loop and scratch directories."""

import os
import shutil
import tempfile
import time
import traceback

EOT = 0x04


def fail(what):
    raise AssertionError(what)


def check(condition, what):
    if not condition:
        fail(what)


def wait_until(what, predicate, limit=30.0, step=0.1):
    end = time.monotonic() + limit
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            fail(f"timed out after {limit:.0f} s waiting for {what}")
        time.sleep(step)


def scratch_root(workdir, prefix):
    """A tier's scratch directory: WORKDIR made afresh, or a new temporary
    one."""
    if workdir:
        shutil.rmtree(workdir, ignore_errors=True)
        os.makedirs(workdir)
        return os.path.abspath(workdir)
    return tempfile.mkdtemp(prefix=prefix)


def drop_scratch(root, args):
    """The scratch directory goes, unless it is --workdir or --keep asks to
    keep it."""
    if not args.workdir and not args.keep:
        shutil.rmtree(root, ignore_errors=True)
    elif args.keep:
        print(f"kept {root}")


def run_cases(cases, run, selected=(), tails=()):
    """Runs each case through run(case), but those `selected` leaves out (by
    name without case_), one PASS or FAIL line each, a failure followed by
    the log tails of `tails` (schedulers). Result: (passed, failed)."""
    passed, failed = 0, 0
    for case in cases:
        name = case.__name__.removeprefix("case_")
        if selected and name not in selected:
            continue
        t0 = time.monotonic()
        try:
            run(case)
            passed += 1
            print(f"PASS {name} ({time.monotonic() - t0:.1f} s)", flush=True)
        except Exception as e:  # noqa: BLE001 - every failure is the case's
            failed += 1
            print(f"FAIL {name}: {e}", flush=True)
            if not isinstance(e, AssertionError):
                traceback.print_exc()
            for sched in tails:
                print(sched.tail(), flush=True)
    return passed, failed


def all_bytes():
    return bytes(range(256))


def write_file(sched, name, data):
    return write_file_at(os.path.join(sched.root, name), data)


def write_file_at(path, data):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, 0o644)
    return path

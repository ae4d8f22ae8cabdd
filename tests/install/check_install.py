#!/usr/bin/env python3
"""Checks what kestrup installs, from a build tree.

  check_install.py tree    BUILD SOURCE --version V [options]
  check_install.py package BUILD SOURCE --version V [options]
  check_install.py dpkg    BUILD SOURCE --version V [options]

tree:    `cmake --install` into a scratch DESTDIR; the file list, the tool's
         banner, both manual pages, and (--driver ON) the PPD and filters.
package: `cpack -G DEB` into a scratch directory: kestrup and (--driver ON)
         kestrup-driver, each one's file list, modes and control fields, its
         contents unpacked, and lintian.
dpkg:    the same packages installed for real with dpkg and purged again, as
         root on a machine where kestrup is not installed and none of its
         paths is taken, so that the system is left as it was; otherwise it
         exits 77 (skipped). Kept apart because man-db's index update makes
         each dpkg run take seconds.

Nothing here opens a serial device: the tool only runs with -h.
"""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# What the install rules put under the prefix, and nothing else: a test
# program that gains an install rule shows up here. The tool's package:
TOOL = {
    "bin/kestrup": 0o755,
    # Not executable by others, so that cupsd runs it as root.
    "lib/cups/backend/kestrup": 0o744,
    "share/man/man1/kestrup.1.gz": 0o644,
    "share/man/en/man1/kestrup.1.gz": 0o644,
    "share/bash-completion/completions/kestrup": 0o644,
    "share/kestrup/60-kestrup-serial.rules": 0o644,
    "share/doc/kestrup/copyright": 0o644,
    "share/doc/kestrup/changelog.gz": 0o644,
    "share/lintian/overrides/kestrup": 0o644,
}
# The driver's package (when the driver is built).
DRIVER = {
    "lib/cups/filter/kestrup-texttomorvane": 0o755,
    "lib/cups/filter/kestrup-pdftomorvane": 0o755,
    "share/ppd/kestrup/morvane.ppd": 0o644,
    "share/cups/mime/kestrup.types": 0o644,
    "share/doc/kestrup-driver/copyright": 0o644,
    "share/doc/kestrup-driver/changelog.gz": 0o644,
}
# The printer application's package (when it is built).
APP = {
    "bin/kestrup-app": 0o755,
    "lib/systemd/system/kestrup-app.service": 0o644,
    "share/man/man1/kestrup-app.1.gz": 0o644,
    "share/doc/kestrup-app/copyright": 0o644,
    "share/doc/kestrup-app/changelog.gz": 0o644,
}
PACKAGES = {"kestrup": TOOL, "kestrup-driver": DRIVER, "kestrup-app": APP}
INSTALLED = dict(TOOL)
BACKEND = "lib/cups/backend/kestrup"
FILTERS = ("lib/cups/filter/kestrup-texttomorvane", "lib/cups/filter/kestrup-pdftomorvane")
PPD = "share/ppd/kestrup/morvane.ppd"

# Section headings each page must have, by page.
HEADINGS = {
    "share/man/man1/kestrup.1.gz": [
        "NOME", "SINOPSE", "DESCRIÇÃO", "OPÇÕES", "LIGAÇÃO", "AJUSTE DA PORTA", "ESTADO DE SAÍDA",
        "DIAGNÓSTICOS", "IMPRESSÃO PELO CUPS", "ARQUIVOS", "EXEMPLOS",
    ],
    "share/man/en/man1/kestrup.1.gz": [
        "NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "WIRING", "PORT TUNING", "EXIT STATUS",
        "DIAGNOSTICS", "PRINTING THROUGH CUPS", "FILES", "EXAMPLES",
    ],
}

# The console messages both pages must quote, every line of each, by their
# name in src/texts.h. Taken from the source, so a reworded message fails
# here until the pages follow it. The banner, usage and settings texts are
# shown by the tool itself and not quoted.
DOCUMENTED_TEXTS = [
    "falta_complemento", "falta_porta", "falta_arquivo", "porta_invalida_fmt",
    "erro_porta", "abrindo_fmt", "erro_arquivo", "muitos_erros_fmt", "erro_eot",
    "erro_leitura", "interrompida", "pausa_longa", "retomou", "sem_resposta_fmt", "respondeu",
    "nenhuma_resposta", "parou_de_responder_fmt", "total_fmt", "xoffs_fmt", "xons_fmt",
    "timeouts_fmt", "despedida",
    "dica_portas_aceitas_fmt", "dica_grupo_fmt", "dica_grupo_de_tudo_fmt", "dica_sem_grupo_fmt",
    "dica_portas_existentes_fmt", "dica_nenhuma_porta_fmt",
    "progresso_fmt", "progresso_sem_total_fmt",
    "dica_latencia_uart_fmt", "dica_latencia_uart_motivo_fmt", "dica_latencia_uart_ganho_fmt",
    "dica_latencia_uart_comando_fmt", "dica_latencia_ftdi_fmt", "dica_latencia_ftdi_motivo_fmt",
    "dica_latencia_ftdi_ganho_fmt", "dica_latencia_ftdi_comando_fmt", "dica_latencia_ate_o_boot",
    "dica_latencia_regra", "dica_latencia_copia_fmt", "dica_latencia_sem_regra",
]

# A printf conversion; the page shows a placeholder word (N, PORTA, NOME...)
# or an example value in its place. Texts (%s) may hold blanks.
CONVERSION = re.compile(r"%(%|[-+ #0]*\d*(?:\.\d+)?l*[sdf])")

DEVICES = [f"/dev/ttyS{n}" for n in range(6)] + [f"/dev/ttyUSB{n}" for n in range(6)]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAIL: {what}", file=sys.stderr)
    return condition


def run(cmd, **kw):
    kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    kw.setdefault("timeout", 120)
    return subprocess.run(cmd, **kw)


def run_ok(cmd, what, **kw):
    """Runs cmd; a failure is fatal, with its output shown."""
    result = run(cmd, **kw)
    if result.returncode != 0:
        print(f"FAIL: {what}: {' '.join(map(str, cmd))} exited {result.returncode}",
              file=sys.stderr)
        print(result.stdout, result.stderr, sep="\n", file=sys.stderr)
        sys.exit(1)
    return result


def files_under(root):
    """Regular files and links under root, as paths relative to it."""
    return sorted(str(p.relative_to(root)) for p in root.rglob("*")
                  if p.is_file() or p.is_symlink())


def c_texts(texts_h):
    """name -> decoded value of every `inline constexpr char name[] = "..."`,
    adjacent literals joined."""
    source = texts_h.read_text(encoding="utf-8")
    texts = {}
    for m in re.finditer(r'char\s+(\w+)\[\]\s*=\s*((?:\s*"(?:[^"\\]|\\.)*")+)\s*;', source):
        literal = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(2)))
        texts[m.group(1)] = (literal.replace(r"\n", "\n").replace(r"\r", "\r")
                             .replace(r"\"", '"').replace(r"\\", "\\"))
    return texts


def line_pattern(line):
    """A regular expression for one printed line of a printf format."""
    pattern, last = "", 0
    for m in CONVERSION.finditer(line):
        pattern += re.escape(line[last:m.start()])
        pattern += "%" if m.group(1) == "%" else (".+?" if m.group(1).endswith("s") else r"\S+")
        last = m.end()
    return pattern + re.escape(line[last:])


def message_patterns(source):
    """(name, pattern) for each printed line of each documented message, and
    for each report of a failing system call in the serial layer (its text,
    a colon, the system's reason)."""
    texts = c_texts(source / "src/texts.h")
    patterns = []
    for name in DOCUMENTED_TEXTS:
        if not check(name in texts, f"src/texts.h still defines {name}"):
            continue
        for line in re.split(r"[\n\r]+", texts[name]):
            line = line.strip()
            if line:
                patterns.append((name, line_pattern(line)))
    serial = "".join((source / f"src/{name}").read_text(encoding="utf-8")
                     for name in ("rs232.cpp", "rs232_tuning.cpp"))
    reports = re.findall(r'(?:perror|report|fail_open)\((?:[\w ]+,\s*)*"([^"]+)"\)', serial)
    check(len(reports) >= 6, f"src/rs232.cpp reports its failures by perror, found {reports}")
    for text in sorted(set(reports)):
        patterns.append((f"rs232 {text!r}", re.escape(text) + r": \S+"))
    return patterns


def page_source(page):
    """The page's roff source; installed pages are gzip-compressed."""
    with gzip.open(page, "rt", encoding="utf-8") as f:
        return f.read()


def render(page, width=None):
    """The page as groff renders it for a terminal, formatting stripped, and
    groff's warnings."""
    cmd = ["groff", "-man", "-Tutf8", "-ww"]
    if width:
        cmd.append(f"-rLL={width}n")
    result = run(cmd, input=page_source(page))
    check(result.returncode == 0, f"groff renders {page}")
    return re.sub(r".\x08", "", result.stdout), result.stderr


def check_page(page, rel, version, patterns):
    text, warnings = render(page)
    check(warnings == "", f"{rel} renders without warnings, got:\n{warnings}")

    source = page_source(page)
    check(not re.search(r"@\w+@", source), f"{rel} has every placeholder filled")
    th = next((l for l in source.splitlines() if l.startswith(".TH ")), "")
    check(f'"kestrup {version}"' in th, f"{rel} .TH names version {version}: {th!r}")

    lines = [l.strip() for l in text.splitlines()]
    for heading in HEADINGS[rel]:
        check(heading in lines, f"{rel} has the section {heading}")

    # Wide enough that no message is folded.
    wide, _ = render(page, width=300)
    wide_lines = [l.strip() for l in wide.splitlines()]
    for name, pattern in patterns:
        check(any(re.fullmatch(pattern, l) for l in wide_lines),
              f"{rel} quotes the message {name} on a line of its own ({pattern})")
    for device in DEVICES:
        check(device in wide, f"{rel} names {device}")

    # man itself takes the page as a file, the way a user checks it.
    man = run(["man", "-l", str(page)], env=dict(os.environ, MANWIDTH="80"))
    check(man.returncode == 0 and "kestrup" in man.stdout, f"man -l {rel}")


def check_tree(root, args, patterns):
    """The installed files under root (the prefix), whoever put them there."""
    binary = root / "bin/kestrup"
    banner = run([str(binary), "-h"], timeout=10)
    check(banner.returncode == 0, "kestrup -h exits 0")
    check(f"kestrup versão {args.version}" in banner.stdout,
          f"the installed kestrup shows version {args.version}")
    for rel in HEADINGS:
        check_page(root / rel, rel, args.version, patterns)
    completion = root / "share/bash-completion/completions/kestrup"
    check(run(["bash", "-n", str(completion)]).returncode == 0, "the completion parses")
    # The hint tells the tool's users to copy this file: both tunings in it,
    # and where the tool looks for it, beside its own directory.
    rule = root / "share/kestrup/60-kestrup-serial.rules"
    text = rule.read_text(encoding="utf-8") if rule.exists() else ""
    for assignment in ('ATTR{rx_trig_bytes}="1"', 'ATTR{latency_timer}="1"'):
        check(assignment in text, f"the udev rule sets {assignment}")
    check((binary.parent / "../share/kestrup/60-kestrup-serial.rules").exists(),
          "the udev rule is where the tool looks for it (../share/kestrup beside bin)")
    check_backend_hint(root, args)
    # A wrong argument count only; with none it would look at this
    # machine's ports (it opens none, but there is nothing to check there).
    usage = run([str(root / BACKEND), "1", "user"], timeout=10)
    check(usage.returncode == 1 and usage.stdout == "" and usage.stderr.startswith("Uso: kestrup"),
          f"the backend refuses a wrong argument count: {usage.returncode} {usage.stderr!r}")
    for name in ("changelog.gz",):
        with gzip.open(root / "share/doc/kestrup" / name, "rt", encoding="utf-8") as f:
            first = f.readline()
        check(first.startswith(f"kestrup ({args.version}) "), f"{name} starts at version {args.version}: {first!r}")
    copyright_text = (root / "share/doc/kestrup/copyright").read_text(encoding="utf-8")
    check(copyright_text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"),
          "the copyright file is machine-readable")
    if args.driver:
        check_driver_tree(root, args)


def check_driver_tree(root, args):
    """The PPD and the filters as installed: cupstestppd passes the PPD with
    the filters it names found under the same root (as cupsd's filter
    directory), the PPD names the version, and the filters run."""
    ppd = root / PPD
    # cupstestppd looks for the filters under ROOT/usr/lib/cups/filter.
    fake_root = root.parent if root.name == "usr" else None
    if check(fake_root is not None, f"the tree is installed under a usr prefix: {root}"):
        test = run(["cupstestppd", "-W", "all", "-R", str(fake_root), str(ppd)])
        check(test.returncode == 0 and "PASS" in test.stdout,
              f"cupstestppd passes the PPD:\n{test.stdout}{test.stderr}")
    text = ppd.read_text(encoding="latin-1")
    for line in ('*Manufacturer: "Morvane"', '*ModelName: "Morvane"',
                 f'*NickName: "Morvane, kestrup {args.version}"', f'*FileVersion: "{args.version}"'):
        check(line in text.splitlines(), f"the PPD has {line}")
    # filter(7): the job's text on standard output, in the PPD's default
    # code page (CP850).
    sample = root / "amostra.txt"
    sample.write_text("Ação\n", encoding="utf-8")
    env = dict(os.environ, PPD=str(ppd))
    out = subprocess.run([str(root / FILTERS[0]), "1", "user", "title", "1", "", str(sample)],
                         env=env, capture_output=True, timeout=10)
    sample.unlink()
    check(out.returncode == 0 and out.stdout == b"A\x87\xc6o\n\f",
          f"kestrup-texttomorvane prints in CP850: {out.returncode} {out.stdout!r} {out.stderr!r}")
    usage = run([str(root / FILTERS[1])], timeout=10)
    check(usage.returncode == 1 and usage.stderr.startswith("Uso: kestrup-pdftomorvane"),
          f"kestrup-pdftomorvane refuses a wrong argument count: {usage.returncode} {usage.stderr!r}")
    with gzip.open(root / "share/doc/kestrup-driver/changelog.gz", "rt", encoding="utf-8") as f:
        first = f.readline()
    check(first.startswith(f"kestrup ({args.version}) "), f"the driver's changelog starts at {args.version}")


def test_tree(args, scratch, patterns):
    destdir = scratch / "destdir"
    run_ok([args.cmake, "--install", args.build, "--prefix", "/usr"], "cmake --install",
           env=dict(os.environ, DESTDIR=str(destdir)))
    root = destdir / "usr"
    found = files_under(destdir)
    expected = sorted(f"usr/{rel}" for rel in INSTALLED)
    check(found == expected, f"installed files are {expected}, got {found}")
    for rel, mode in INSTALLED.items():
        path = root / rel
        if path.exists():
            check(path.stat().st_mode & 0o777 == mode, f"{rel} has mode {mode:o}")
    check_tree(root, args, patterns)


def deb_fields(deb):
    fields = {}
    text = run_ok(["dpkg-deb", "-f", str(deb)], "dpkg-deb -f").stdout
    for line in text.splitlines():
        if line and not line[0].isspace() and ":" in line:
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    return fields


def make_packages(args, scratch):
    """cpack's packages, by package name."""
    out = scratch / "out"
    # The tree is built already. With the Makefile generator cpack would
    # first build its preinstall target, that is make the whole tree again,
    # racing the other tests that run or build in it; naming a generator
    # without that target makes cpack go straight to the install rules.
    run_ok([args.cpack, "-G", "DEB", "-B", str(out), "--config",
            str(Path(args.build) / "CPackConfig.cmake"),
            "-D", "CPACK_CMAKE_GENERATOR=Ninja"], "cpack -G DEB")
    debs = {deb_fields(deb).get("Package"): deb for deb in sorted(out.glob("*.deb"))}
    wanted = sorted(p for p in PACKAGES if built(p, args))
    if not check(sorted(debs) == wanted, f"cpack makes {wanted}, got {sorted(debs)}"):
        sys.exit(1)
    return debs


def built(package, args):
    return package == "kestrup" or (package == "kestrup-driver" and args.driver) or \
        (package == "kestrup-app" and args.app)


def package_files(package):
    return sorted(f"./usr/{rel}" for rel in PACKAGES[package])


def test_package(args, scratch, patterns):
    debs = make_packages(args, scratch)
    arch = run_ok(["dpkg", "--print-architecture"], "dpkg --print-architecture").stdout.strip()
    maintainer = f"{args.developer} <{args.contact}>"
    unpacked = scratch / "unpacked"
    for package, deb in debs.items():
        check(deb.name == f"{package}_{args.version}_{arch}.deb", f"package file name, got {deb.name}")
        fields = deb_fields(deb)
        common = (("Package", package), ("Version", args.version), ("Architecture", arch),
                  ("Maintainer", maintainer))
        own = {"kestrup": (("Section", "comm"), ("Suggests", "cups, kestrup-driver")),
               "kestrup-driver": (("Section", "text"), ("Recommends", "cups-filters, ghostscript")),
               "kestrup-app": (("Section", "text"),)}[package]
        for key, value in common + own:
            check(fields.get(key) == value, f"{package}: control field {key} is {value!r}, got {fields.get(key)!r}")
        description = run_ok(["dpkg-deb", "-f", str(deb), "Description"], "dpkg-deb -f Description").stdout
        check(len(description.strip().splitlines()) > 1 and "built using CMake" not in description,
              f"{package}: a summary and a long description of its own: {description!r}")
        depends = fields.get("Depends", "")
        if package == "kestrup":
            # A static tool needs no library, so dpkg-shlibdeps finds nothing.
            if args.static:
                check("Depends" not in fields, "a static build depends on nothing")
            else:
                check(re.search(r"\blibc6 \(>= [^)]+\)", depends) is not None,
                      f"Depends names libc6 with a version, got {depends!r}")
            # The tool installs alone: nothing of CUPS, poppler or the driver.
            check(not re.search(r"cups|poppler|kestrup-driver", depends),
                  f"kestrup depends on nothing of the driver's: {depends!r}")
        elif package == "kestrup-app":
            for needed in (r"\blibpappl1 \(>= ", r"\blibpoppler-cpp0v5 \(>= "):
                check(re.search(needed, depends) is not None, f"kestrup-app Depends has {needed}: {depends!r}")
        else:
            for needed in (rf"\bkestrup \(= {re.escape(args.version)}\)", r"\bcups-daemon\b",
                           r"\blibcups2 \(>= ", r"\blibpoppler-cpp0v5 \(>= "):
                check(re.search(needed, depends) is not None, f"kestrup-driver Depends has {needed}: {depends!r}")

        listing = run_ok(["dpkg-deb", "-c", str(deb)], "dpkg-deb -c").stdout
        entries = {}
        for line in listing.splitlines():
            perms, owner, _size, _date, _time, path = line.split(None, 5)
            entries[path] = (perms, owner)
        files = sorted(p for p, (perms, _) in entries.items() if not perms.startswith("d"))
        expected = package_files(package)
        check(files == expected, f"{package} files are {expected}, got {files}")
        for path, (perms, owner) in entries.items():
            check(owner == "root/root", f"{path} belongs to root/root, got {owner}")
            rel = path.removeprefix("./usr/")
            want = "drwxr-xr-x" if perms.startswith("d") else {
                0o755: "-rwxr-xr-x", 0o744: "-rwxr--r--"}.get(PACKAGES[package].get(rel), "-rw-r--r--")
            check(perms == want, f"{path} has mode {want}, got {perms}")
        run_ok(["dpkg-deb", "-x", str(deb), str(unpacked)], "dpkg-deb -x")
        check_lintian(deb)

    check(files_under(unpacked) == sorted(f"usr/{rel}" for rel in INSTALLED),
          "the unpacked packages hold the installed files")
    for binary in ("bin/kestrup", BACKEND) + (FILTERS if args.driver else ()) + \
            (("bin/kestrup-app",) if args.app else ()):
        stripped = run_ok(["file", "-b", str(unpacked / "usr" / binary)], "file").stdout
        check("not stripped" not in stripped, f"the packaged {binary} is stripped: {stripped.strip()}")
    check_tree(unpacked / "usr", args, patterns)


def check_lintian(deb):
    """lintian finds no error and no warning; overridden tags are listed in
    the package with their reasons."""
    if not check(shutil.which("lintian") is not None, "lintian is installed (tests/install-deps)"):
        return
    result = run(["lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", str(deb)],
                 timeout=300)
    tags = [l for l in result.stdout.splitlines() if re.match(r"[EW]: ", l)]
    check(result.returncode == 0 and not tags,
          f"lintian passes the package (status {result.returncode}):\n{result.stdout}{result.stderr}")


def check_backend_hint(root, args):
    """The installed backend's latency hint names the rule installed with
    it. The port is the printer emulator's pty under the build's rig, which
    plays an FTDI adapter whose driver refuses the low-latency flag."""
    if args.static:
        return  # the rig cannot be preloaded into a static program
    build = Path(args.build)
    rig, emulator = build / "tests/rig/rig-run", build / "tests/emulator/morvane-emu"
    if not check(rig.exists() and emulator.exists(), "the rig and the printer emulator are built"):
        return
    with tempfile.TemporaryDirectory(prefix="kestrup-hint-") as scratch:
        slave_file = Path(scratch) / "slave"
        printer = subprocess.Popen([str(emulator), "--pty", str(slave_file), "--echo", "0x2E", "--timeout", "60"],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(500):
                if slave_file.exists() and slave_file.read_text().strip():
                    break
                time.sleep(0.01)
            slave = slave_file.read_text().strip()
            device = os.stat(slave).st_rdev
            latency = Path(scratch) / "latency"
            latency.write_text("16\n")
            job = Path(scratch) / "job"
            job.write_text("etiqueta\n")
            attribute = f"/sys/dev/char/{os.major(device)}:{os.minor(device)}/device/latency_timer"
            result = run([str(rig), "--map", f"/dev/ttyUSB0={slave}", "--map", f"{attribute}={latency}",
                          "--fail", "tiocsserial:1:EPERM", "--sleep-ms", "20", "--",
                          str(root / BACKEND), "1", "u", "t", "1", "", str(job)],
                         env=dict(os.environ, DEVICE_URI="kestrup:/dev/ttyUSB0"), timeout=60)
        finally:
            printer.terminate()
            printer.wait(timeout=10)
    rule = (root / "share/kestrup/60-kestrup-serial.rules").resolve()
    want = f"INFO: sudo cp {rule} /etc/udev/rules.d/"
    check(result.returncode == 0 and want in result.stderr.splitlines(),
          f"the installed backend's hint names {rule} (status {result.returncode}):\n{result.stderr}")


SKIPPED = 77


def skip(why):
    print(f"skipped: {why}")
    sys.exit(SKIPPED)


def test_dpkg(args, scratch, _patterns):
    """dpkg -i then dpkg --purge, only where that leaves no trace: as root,
    kestrup not installed, none of its paths taken. kestrup goes in alone
    first (it needs nothing of the driver's), then kestrup-driver."""
    packages = [p for p in PACKAGES if built(p, args)]
    files = [f for p in packages for f in package_files(p)]
    if os.geteuid() != 0:
        skip("not root, the packages are not installed for real")
    for package in packages:
        status = run(["dpkg-query", "-W", "-f=${Status}", package])
        if status.returncode == 0 and "not-installed" not in status.stdout:
            skip(f"{package} is on this system ({status.stdout}), left alone")
    taken = [f for f in files if os.path.lexists(f.removeprefix("."))]
    if taken:
        skip(f"{taken} already exist here, the packages are not installed for real")

    debs = make_packages(args, scratch)
    installed = []
    try:
        for package in packages:
            result = run(["dpkg", "-i", str(debs[package])])
            if "lock" in result.stderr and result.returncode != 0:
                skip(f"dpkg is busy, {package} is not installed for real:\n{result.stderr}")
            if not check(result.returncode == 0, f"dpkg -i {package}:\n{result.stdout}{result.stderr}"):
                return
            installed.insert(0, package)
            owned = run(["dpkg", "-L", package]).stdout.splitlines()
            for f in package_files(package):
                check(f.removeprefix(".") in owned, f"dpkg -L {package} lists {f}")
            if package == "kestrup":
                check_installed_tool()
    finally:
        for package in installed:
            purged = run(["dpkg", "--purge", package])
            check(purged.returncode == 0, f"dpkg --purge {package}:\n{purged.stdout}{purged.stderr}")
        left = [f for f in files if os.path.lexists(f.removeprefix("."))]
        check(not left, f"dpkg --purge removes every file, left {left}")
        for package in installed:
            status = run(["dpkg-query", "-W", "-f=${Status}", package])
            check(status.returncode != 0 or "not-installed" in status.stdout,
                  f"{package} is gone from dpkg's database, got {status.stdout!r}")


def check_installed_tool():
    banner = run(["/usr/bin/kestrup", "-h"], timeout=10)
    check(banner.returncode == 0, "the installed /usr/bin/kestrup -h exits 0")
    backend = os.stat("/usr/lib/cups/backend/kestrup")
    check(backend.st_uid == 0 and backend.st_mode & 0o777 == 0o744,
          f"the backend is root's with mode 0744, got {backend.st_uid} {backend.st_mode & 0o777:o}")
    # The locale layout: English for an English locale, Portuguese for
    # the others.
    for lang, page in (("C", "/usr/share/man/man1/kestrup.1.gz"),
                       ("pt_BR.UTF-8", "/usr/share/man/man1/kestrup.1.gz"),
                       ("en_US.UTF-8", "/usr/share/man/en/man1/kestrup.1.gz")):
        where = run(["man", "-L", lang, "-w", "kestrup"]).stdout.strip()
        check(where == page, f"man -L {lang} -w kestrup gives {page}, got {where!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["tree", "package", "dpkg"])
    parser.add_argument("build")
    parser.add_argument("source")
    parser.add_argument("--version", required=True)
    parser.add_argument("--developer", default="")
    parser.add_argument("--contact", default="")
    parser.add_argument("--static", default="OFF")
    parser.add_argument("--driver", default="OFF", help="the driver is built: its package is checked too")
    parser.add_argument("--app", default="OFF", help="the printer application is built: its package too")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    args = parser.parse_args()
    args.static = args.static.upper() in ("ON", "1", "TRUE", "YES")
    args.driver = args.driver.upper() in ("ON", "1", "TRUE", "YES")
    if args.driver:
        INSTALLED.update(DRIVER)
    args.app = args.app.upper() in ("ON", "1", "TRUE", "YES")
    if args.app:
        INSTALLED.update(APP)

    patterns = message_patterns(Path(args.source))
    scratch = Path(tempfile.mkdtemp(prefix=f"kestrup-{args.mode}-"))
    try:
        {"tree": test_tree, "package": test_package, "dpkg": test_dpkg}[args.mode](
            args, scratch, patterns)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        return 1
    print(f"{args.mode}: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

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
wrapper: tools/install, the README's install command, staged into a scratch
         DESTDIR: each file where CUPS and the tool look for it (the backend
         and the filters in `cups-config --serverbin`, the PPD in a directory
         cups-driverd reads), and the README's commands naming what it
         installed.
dpkg:    the same packages installed with dpkg and purged again, into a
         scratch root with a dpkg database of its own (dpkg --root), never
         into the machine's directories.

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
# Debian's own files, in the package only.
PACKAGE_ONLY = {"share/lintian/overrides/kestrup"}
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
    "share/bash-completion/completions/kestrup-app": 0o644,
    "share/doc/kestrup-app/copyright": 0o644,
    "share/doc/kestrup-app/changelog.gz": 0o644,
}
PACKAGES = {"kestrup": TOOL, "kestrup-driver": DRIVER, "kestrup-app": APP}
INSTALLED = {rel: mode for rel, mode in TOOL.items() if rel not in PACKAGE_ONLY}
BACKEND = "lib/cups/backend/kestrup"
FILTERS = ("lib/cups/filter/kestrup-texttomorvane", "lib/cups/filter/kestrup-pdftomorvane")
PPD = "share/ppd/kestrup/morvane.ppd"
# How cups-driverd names a PPD under PREFIX/share/ppd, for the prefixes it
# reads.
PPD_NAMES = {"/usr": "usr", "/usr/local": "local"}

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
# name in texts/catalogue.h. Taken from the source, so a reworded message fails
# here until the pages follow it. The banner, usage and settings texts are
# shown by the tool itself and not quoted.
DOCUMENTED_TEXTS = [
    "falta_complemento", "falta_porta", "falta_arquivo", "porta_invalida_fmt",
    "erro_porta", "abrindo_fmt", "erro_arquivo", "muitos_erros_fmt", "erro_eot",
    "erro_leitura", "interrompida", "pausa_longa", "retomou", "sem_resposta_fmt", "respondeu",
    "nenhuma_resposta", "parou_de_responder_fmt", "total_fmt", "xoffs_fmt", "xons_fmt",
    "timeouts_fmt", "despedida",
    "dica_portas_aceitas_fmt", "dica_grupo_fmt", "dica_grupo_de_tudo_fmt", "dica_sem_grupo_fmt",
    "dica_portas_existentes_fmt", "dica_nenhuma_porta_fmt", "dica_porta_ocupada_fmt",
    "dica_arquivo_fmt", "dica_sem_arquivo",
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


def c_texts(texts_h, section="texto"):
    """name -> decoded value of every `inline constexpr char name[] = "..."`
    of the catalogue's namespace `section` (the tool's and the backend's),
    adjacent literals joined."""
    source = texts_h.read_text(encoding="utf-8")
    start = source.index(f"namespace {section} {{")
    source = source[start:source.index(f"}}  // namespace {section}", start)]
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
    texts = c_texts(source / "texts/catalogue.h")
    patterns = []
    for name in DOCUMENTED_TEXTS:
        if not check(name in texts, f"texts/catalogue.h still defines {name}"):
            continue
        for line in re.split(r"[\n\r]+", texts[name]):
            line = line.strip()
            if line:
                patterns.append((name, line_pattern(line)))
    serial = "".join((source / f"serial/{name}").read_text(encoding="utf-8")
                     for name in ("rs232.cpp", "rs232_tuning.cpp"))
    reports = re.findall(r'(?:perror|report|fail_open)\((?:[\w ]+,\s*)*"([^"]+)"\)', serial)
    check(len(reports) >= 6, f"serial/rs232.cpp reports its failures by perror, found {reports}")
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


def check_page(page, rel, version, patterns, prefix):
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
    # The paths of the install the page came with.
    for path in (f"{prefix}/share/ppd/kestrup/morvane.ppd", f"{prefix}/share/kestrup/60-kestrup-serial.rules",
                 f"-m lsb/{PPD_NAMES[prefix]}/kestrup/morvane.ppd"):
        check(path in wide, f"{rel} names {path}, its install's")

    # man itself takes the page as a file, the way a user checks it.
    man = run(["man", "-l", str(page)], env=dict(os.environ, MANWIDTH="80"))
    check(man.returncode == 0 and "kestrup" in man.stdout, f"man -l {rel}")


def check_tree(root, args, patterns, prefix="/usr", serverbin=None):
    """The installed files under root (the prefix, as PREFIX would be),
    whoever put them there; serverbin: where the backend and the filters
    went, root/lib/cups by default."""
    serverbin = serverbin or root / "lib/cups"
    binary = root / "bin/kestrup"
    banner = run([str(binary), "-h"], timeout=10)
    check(banner.returncode == 0, "kestrup -h exits 0")
    check(f"kestrup versão {args.version}" in banner.stdout,
          f"the installed kestrup shows version {args.version}")
    for rel in HEADINGS:
        check_page(root / rel, rel, args.version, patterns, prefix)
    completion = root / "share/bash-completion/completions/kestrup"
    check(run(["bash", "-n", str(completion)]).returncode == 0, "the completion parses")
    app_completion = root / "share/bash-completion/completions/kestrup-app"
    if args.app and app_completion.exists():
        check(app_completion.read_bytes() == completion.read_bytes(),
              "kestrup-app's completion is the tool's file, which completes both")
    # The hint tells the tool's users to copy this file: both tunings in it,
    # and where the tool looks for it, beside its own directory.
    rule = root / "share/kestrup/60-kestrup-serial.rules"
    text = rule.read_text(encoding="utf-8") if rule.exists() else ""
    for assignment in ('ATTR{rx_trig_bytes}="1"', 'ATTR{latency_timer}="1"'):
        check(assignment in text, f"the udev rule sets {assignment}")
    check((binary.parent / "../share/kestrup/60-kestrup-serial.rules").exists(),
          "the udev rule is where the tool looks for it (../share/kestrup beside bin)")
    backend = serverbin / BACKEND.removeprefix("lib/cups/")
    check_backend_hint(root, backend, args)
    # A wrong argument count only; with none it would look at this
    # machine's ports (it opens none, but there is nothing to check there).
    usage = run([str(backend), "1", "user"], timeout=10)
    check(usage.returncode == 1 and usage.stdout == "" and usage.stderr.startswith("Uso: kestrup"),
          f"the backend refuses a wrong argument count: {usage.returncode} {usage.stderr!r}")
    for name in ("changelog.gz",):
        with gzip.open(root / "share/doc/kestrup" / name, "rt", encoding="utf-8") as f:
            first = f.readline()
        check(first.startswith(f"kestrup ({args.version}) "), f"{name} starts at version {args.version}: {first!r}")
    copyright_text = (root / "share/doc/kestrup/copyright").read_text(encoding="utf-8")
    check(copyright_text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"),
          "the copyright file is machine-readable")
    # The project's files under MIT, the driver's filters under poppler's GPL.
    stanzas = [dict(re.findall(r"^(\S+): ?(.*)$", s, re.M)) for s in copyright_text.split("\n\n")]
    licences = {s.get("Files", "").split()[0] if s.get("Files") else None: s.get("License") for s in stanzas}
    check(licences.get("*") == "MIT", f"the project's files are MIT: {licences}")
    check(licences.get(f"usr/{FILTERS[0]}") == "GPL-2 or GPL-3",
          f"the driver's filters, linking poppler, are under the GPL: {licences}")
    check(licences.get("usr/bin/kestrup-app") == "GPL-2 or GPL-3",
          f"the printer application, linking poppler, is under the GPL: {licences}")
    check("All rights reserved" not in copyright_text, "the copyright file reserves no right")
    if args.driver:
        check_driver_tree(root, serverbin, args)
    if args.app:
        check_app_tree(root, prefix)


def check_app_tree(root, prefix):
    """The service starts the app its install put under the prefix (not
    /usr/bin for a /usr/local install)."""
    unit = root / "lib/systemd/system/kestrup-app.service"
    text = unit.read_text(encoding="utf-8") if unit.exists() else ""
    starts = [l for l in text.splitlines() if l.startswith("ExecStart=")]
    want = f"ExecStart={prefix}/bin/kestrup-app server -o log-level=info"
    check(starts == [want], f"the service starts {want!r}, got {starts}")
    check(not re.search(r"@\w+@", text), "the service has every placeholder filled")


def check_driver_tree(root, serverbin, args):
    """The PPD and the filters as installed: cupstestppd passes the PPD with
    the filters it names found under the same root (as cupsd's filter
    directory), the PPD names the version, and the filters run."""
    ppd = root / PPD
    filters = [serverbin / f.removeprefix("lib/cups/") for f in FILTERS]
    # cupstestppd looks for the filters under ROOT/usr/lib/cups/filter.
    fake_root = Path(str(serverbin).removesuffix("/usr/lib/cups"))
    if check(fake_root != serverbin, f"the filters are installed under usr/lib/cups: {serverbin}"):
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
    out = subprocess.run([str(filters[0]), "1", "user", "title", "1", "", str(sample)],
                         env=env, capture_output=True, timeout=10)
    sample.unlink()
    check(out.returncode == 0 and out.stdout == b"A\x87\xc6o\n\f",
          f"kestrup-texttomorvane prints in CP850: {out.returncode} {out.stdout!r} {out.stderr!r}")
    usage = run([str(filters[1])], timeout=10)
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


def test_wrapper(args, scratch, patterns):
    """tools/install as a user runs it, for /usr/local, into a scratch
    DESTDIR (never the machine's own directories): every file where the
    tool, cupsd and cups-driverd look for it, and the README's commands
    naming what was installed."""
    serverbin = run_ok(["cups-config", "--serverbin"], "cups-config --serverbin").stdout.strip()
    cups_datadir = run_ok(["cups-config", "--datadir"], "cups-config --datadir").stdout.strip()
    prefix = "/usr/local"
    destdir = scratch / "destdir"
    env = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL=os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "6"))
    install = [str(Path(args.source) / "tools/install"), "--destdir", str(destdir),
               "--build-dir", str(scratch / "build")] + ([] if args.driver else ["--no-driver"])
    out = run_ok(install, "tools/install", env=env, timeout=900).stdout

    def where(rel):
        """Where a file of the install lands: CUPS's own directory for
        what cupsd runs, the prefix for the rest."""
        if rel.startswith("lib/cups/"):
            return serverbin + "/" + rel.removeprefix("lib/cups/")
        if rel.startswith("share/cups/"):
            return cups_datadir + "/" + rel.removeprefix("share/cups/")
        return f"{prefix}/{rel}"
    expected = {where(rel): mode for rel, mode in INSTALLED.items()}
    # The list tools/install --uninstall goes by: every file, its own name too.
    installed_files = f"{prefix}/share/kestrup/installed-files"
    expected[installed_files] = 0o644
    listed = (destdir / installed_files.lstrip("/")).read_text(encoding="utf-8").split("\n")
    check(sorted(filter(None, listed)) == sorted(expected) and listed[-1] == "",
          f"{installed_files} lists each installed file once, by its path outside DESTDIR: {listed}")
    found = sorted("/" + f for f in files_under(destdir))
    check(found == sorted(expected), f"tools/install puts {sorted(expected)}, got {found}")
    for path, mode in expected.items():
        if (destdir / path.lstrip("/")).exists():
            check((destdir / path.lstrip("/")).stat().st_mode & 0o777 == mode, f"{path} has mode {mode:o}")
    check_tree(destdir / prefix.lstrip("/"), args, patterns, prefix, destdir / serverbin.lstrip("/"))

    # Its last line: the queue, with the driver named as lpinfo -m lists it.
    lpadmin = out.strip().splitlines()[-1].strip()
    m = re.fullmatch(r"sudo lpadmin -p morvane -E -v kestrup:\S+ (-m \S+)", lpadmin)
    if not check(m is not None, f"tools/install ends with the lpadmin line, got {lpadmin!r}"):
        return
    readme = (Path(args.source) / "README.md").read_text(encoding="utf-8")
    check("sudo tools/install\n" in readme, "the README installs with sudo tools/install")
    if args.driver:
        ppd = f"{prefix}/{PPD}"
        check(m.group(1) == f"-m lsb/{PPD_NAMES[prefix]}/kestrup/morvane.ppd",
              f"tools/install names the driver by its place under {prefix}/share/ppd: {lpadmin!r}")
        # cups-driverd reads that directory (its name is in the program).
        driverd = Path(serverbin) / "daemon/cups-driverd"
        check(driverd.exists() and os.path.dirname(os.path.dirname(ppd)).encode() in driverd.read_bytes(),
              f"{driverd} reads PPDs under {os.path.dirname(os.path.dirname(ppd))}")
        names = re.findall(r"lpadmin [^\n]*(?:\\\n[^\n]*)*?(-m \S+)", readme)
        check(names and all(n == m.group(1) for n in names),
              f"every lpadmin of the README names the driver {m.group(1)!r}, got {names}")
        previews = re.findall(r"cupsfilter .*?-p (\S+)", readme)
        check(previews and all(p == ppd for p in previews), f"the README's preview reads {ppd}, got {previews}")
    # Nothing left for the reader to copy by hand.
    check(not re.search(r"install .*lib/cups/(backend|filter)", readme),
          "the README copies no backend or filter by hand")

    # The packages, by the one command the manual gives, from a tree of
    # their own: both files, for /usr.
    debs = scratch / "debs"
    run_ok([*install[:1], "--deb", str(debs), "--build-dir", str(scratch / "deb-build")]
           + install[5:], "tools/install --deb", env=env, timeout=900)
    made = {deb_fields(deb).get("Package"): deb for deb in sorted(debs.glob("*.deb"))}
    wanted = sorted(p for p in PACKAGES if built(p, args))
    check(sorted(made) == wanted, f"tools/install --deb makes {wanted}, got {sorted(made)}")
    if "kestrup" in made:
        tar = run_ok(["dpkg-deb", "--fsys-tarfile", str(made["kestrup"])], "dpkg-deb --fsys-tarfile",
                      text=False).stdout
        listing = run_ok(["tar", "-t"], "tar -t", input=tar, text=False).stdout.decode()
        check("./usr/bin/kestrup" in listing.split(), f"the package is for /usr: {listing}")

    check_uninstall(args, destdir, install, env, made, sorted(expected))


def check_uninstall(args, destdir, install, env, debs, ours):
    """tools/install --uninstall, in the two orders docs/install.md gives:
    after tools/install alone it removes every file it put in place and
    nothing else; with the packages installed over it (dpkg --root, a
    database of its own in DESTDIR), it removes the /usr/local files and
    leaves the paths the packages own to them, and purging the packages
    then leaves nothing of either."""
    uninstall = [install[0], "--uninstall", "--destdir", str(destdir)]
    # Files of someone else's in the directories the install shares.
    others = ["/usr/local/bin/outro", "/usr/local/share/ppd/outro/outro.ppd",
              "/usr/local/share/man/man1/outro.1.gz"]
    for other in others:
        (destdir / other.lstrip("/")).parent.mkdir(parents=True, exist_ok=True)
        (destdir / other.lstrip("/")).write_text("outro\n")

    def left():
        return sorted("/" + f for f in files_under(destdir) if not f.startswith("var/lib/dpkg"))

    out = run_ok(uninstall, "tools/install --uninstall").stdout
    check(left() == sorted(others), f"tools/install --uninstall leaves only the others' files, left {left()}")
    for path in ours:
        check(f"removed {path}\n" in out, f"tools/install --uninstall says it removed {path}:\n{out}")
    for own in ("/usr/local/share/kestrup", "/usr/local/share/ppd/kestrup", "/usr/local/share/doc/kestrup"):
        check(not (destdir / own.lstrip("/")).exists(), f"its emptied directory {own} is gone")
    again = run(uninstall)
    check(again.returncode == 1 and "nothing tools/install installed" in again.stderr,
          f"a second --uninstall says there is nothing to remove: {again.returncode} {again.stderr!r}")

    # The packages over a tools/install: dpkg takes the backend's and the
    # filters' paths; --uninstall leaves those to it.
    run_ok(install, "tools/install again", env=env, timeout=900)
    root = dpkg_root_at(destdir)
    dpkg = ["dpkg", f"--root={root}", "--force-not-root", "--force-depends", "--force-script-chrootless"]
    packages = [p for p in PACKAGES if p in debs]
    for package in packages:
        run_ok(dpkg + ["-i", str(debs[package])], f"dpkg -i {package} over tools/install")
    owned = {line.strip() for p in packages for line in run(dpkg + ["-L", p]).stdout.splitlines()}
    out = run_ok(uninstall, "tools/install --uninstall under the packages").stdout
    shared = sorted(p for p in ours if p in owned)
    check(shared, f"the packages own some of tools/install's paths (the backend's): {sorted(owned)}")
    for path in ours:
        kept = (destdir / path.lstrip("/")).exists()
        if path in owned:
            check(kept and f"left {path}: it belongs to the package" in out,
                  f"--uninstall leaves {path} to its package and says so:\n{out}")
        else:
            check(not kept, f"--uninstall removes {path}, no package's")
    for package in reversed(packages):
        run_ok(dpkg + ["--purge", package], f"dpkg --purge {package}")
    check(left() == sorted(others), f"purging the packages then leaves nothing of kestrup's, left {left()}")


def dpkg_root_at(root):
    """An empty dpkg database in root/var/lib/dpkg, for dpkg --root=root."""
    for sub in ("updates", "info", "triggers"):
        (root / "var/lib/dpkg" / sub).mkdir(parents=True, exist_ok=True)
    for name in ("status", "available"):
        (root / "var/lib/dpkg" / name).touch()
    return root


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

    check(files_under(unpacked) == sorted(f"usr/{rel}" for rel in [*INSTALLED, *PACKAGE_ONLY]),
          "the unpacked packages hold the installed files and Debian's own")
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


def check_backend_hint(root, backend, args):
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
                          str(backend), "1", "u", "t", "1", "", str(job)],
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


def dpkg_root(scratch):
    """An empty dpkg database of its own under scratch/root: the packages are
    installed and purged by dpkg itself, but never into the machine's own
    directories (its /usr/lib/cups above all)."""
    return dpkg_root_at(scratch / "root")


def test_dpkg(args, scratch, _patterns):
    """dpkg -i then dpkg --purge into a scratch root with a database of its
    own (dpkg --root): kestrup goes in alone first (it needs nothing of the
    driver's), then kestrup-driver and kestrup-app. The libraries they depend
    on are the machine's, not in that database: --force-depends."""
    packages = [p for p in PACKAGES if built(p, args)]
    files = [f for p in packages for f in package_files(p)]
    if shutil.which("dpkg") is None:
        skip("no dpkg here")
    root = dpkg_root(scratch)
    dpkg = ["dpkg", f"--root={root}", "--force-not-root", "--force-depends", "--force-script-chrootless"]

    debs = make_packages(args, scratch)
    installed = []
    try:
        for package in packages:
            result = run(dpkg + ["-i", str(debs[package])])
            if not check(result.returncode == 0, f"dpkg -i {package}:\n{result.stdout}{result.stderr}"):
                return
            installed.insert(0, package)
            owned = run(dpkg + ["-L", package]).stdout.splitlines()
            for f in package_files(package):
                check(f.removeprefix(".") in owned, f"dpkg -L {package} lists {f}")
            if package == "kestrup":
                check_installed_tool(root)
    finally:
        for package in installed:
            purged = run(dpkg + ["--purge", package])
            check(purged.returncode == 0, f"dpkg --purge {package}:\n{purged.stdout}{purged.stderr}")
        left = [f for f in files if os.path.lexists(root / f.removeprefix("./"))]
        check(not left, f"dpkg --purge removes every file, left {left}")
        for package in installed:
            status = run(dpkg + ["-s", package])
            check(status.returncode != 0 or "not-installed" in status.stdout,
                  f"{package} is gone from dpkg's database, got {status.stdout!r}")


def check_installed_tool(root):
    banner = run([str(root / "usr/bin/kestrup"), "-h"], timeout=10)
    check(banner.returncode == 0, "the installed usr/bin/kestrup -h exits 0")
    backend = os.stat(root / "usr/lib/cups/backend/kestrup")
    check(backend.st_mode & 0o777 == 0o744, f"the backend has mode 0744, got {backend.st_mode & 0o777:o}")
    # The locale layout: English for an English locale, Portuguese for
    # the others.
    manpath = root / "usr/share/man"
    for lang, page in (("C", "man1/kestrup.1.gz"), ("pt_BR.UTF-8", "man1/kestrup.1.gz"),
                       ("en_US.UTF-8", "en/man1/kestrup.1.gz")):
        # MANPATH rather than -M: man-db looks into the locale's
        # subdirectories of a MANPATH only.
        where = run(["man", "-L", lang, "-w", "kestrup"], env=dict(os.environ, MANPATH=str(manpath))).stdout.strip()
        check(where == str(manpath / page), f"man -L {lang} -w kestrup gives {page}, got {where!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["tree", "package", "dpkg", "wrapper"])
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
        {"tree": test_tree, "package": test_package, "dpkg": test_dpkg, "wrapper": test_wrapper}[args.mode](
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

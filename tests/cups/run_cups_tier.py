#!/usr/bin/env python3
"""CUPS tier: the kestrup backend behind a real CUPS scheduler, driven the
way a user drives it (lpadmin, lp, cancel, lpstat, lpinfo).

The scheduler is Debian's cupsd, started here with a private configuration
in a scratch directory: its own ServerRoot, spool, cache, state, logs and
ServerBin, listening on a Unix socket only, and stopped by its pid. The
machine's own cupsd, /etc/cups, queues and spool are never touched; the
clients reach the private one through CUPS_SERVER.

cupsd clears LD_PRELOAD from what it starts, so its ServerBin's backend/
holds only a wrapper named kestrup, rewritten for each case: it execs
rig-run, which maps the queue's device onto a path in the scratch directory
(a link to the pty that morvane-emu holds, or nothing: a missing device),
then the built backend. The wrapper is owned by root with mode 0700, so
cupsd runs it as root, as it runs the installed backend.

Usage:
  run_cups_tier.py --backend BIN --rig-run BIN --hold-lock BIN
                   --emulator MORVANE_EMU --kestrup KESTRUP [--workdir DIR] [--keep]
It fails, never skips, when cupsd or the clients are missing. Prints one
line per case and "N passed, N failed".
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from checks import EOT, all_bytes, check, drop_scratch, run_cases, scratch_root, wait_until, write_file  # noqa: E402
from printer import BY_ID, DEVICE, Printer, _first_line, default_maps, link_device, modem_words, replace_link  # noqa: E402
from scheduler import QUEUE, SLEEP_MS, Scheduler, preflight, reset_case  # noqa: E402

STABLE_QUEUE = "morvane-by-id"

failures = []


























def link_stable(sched, target):
    """udev's by-id link of the adapter, in the scratch /dev/serial the rig
    maps, written as udev writes it (../../ttyUSB0). Seen from the scratch
    directory it leads to the scratch dev/ttyUSB0, as through the rig."""
    replace_link(os.path.join(sched.dev, "serial", "by-id", BY_ID), target)














def backend_uids(sched):
    uids = set()
    for name in os.listdir(sched.log):
        if name.startswith("backend-uid."):
            uids.add(_first_line(os.path.join(sched.log, name)))
    return uids


def wait_for_state(sched, what, text, limit=30, queue=QUEUE):
    """The queue's state once it holds `text`."""
    return wait_until(what, lambda: (lambda s: s if text in s else "")(sched.printer_state(queue)), limit=limit)




# --- the cases --------------------------------------------------------------

def case_discovery(sched):
    """lpinfo -v lists the accepted ports that are there, and only those:
    the adapter by its stable name first, an onboard port only with a UART
    behind it."""
    present = os.path.join(sched.dev, "present")
    with open(present, "w"):
        pass
    tty = os.path.join(sched.sys, "class", "tty")
    for port, uart in (("ttyS3", "4"), ("ttyS2", "0")):
        os.makedirs(os.path.join(tty, port), exist_ok=True)
        with open(os.path.join(tty, port, "type"), "w") as f:
            f.write(uart + "\n")
    # The adapter's strings, on its USB device above the port.
    usb = os.path.join(sched.sys, "devices", "usb1", "1-1")
    os.makedirs(os.path.join(usb, "1-1:1.0", "ttyUSB0"), exist_ok=True)
    for name, value in (("manufacturer", "FTDI"), ("product", "FT232R USB UART"), ("serial", "A50285BI")):
        with open(os.path.join(usb, name), "w") as f:
            f.write(value + "\n")
    os.makedirs(os.path.join(tty, "ttyUSB0"), exist_ok=True)
    if not os.path.lexists(os.path.join(tty, "ttyUSB0", "device")):
        os.symlink("../../../devices/usb1/1-1/1-1:1.0/ttyUSB0", os.path.join(tty, "ttyUSB0", "device"))
    maps = default_maps(sched)
    maps.update({"/dev/ttyS2": present, "/dev/ttyS3": present, "/dev/ttyUSB0": present,
                 "/dev/ttyUSB1": os.path.join(sched.dev, "absent")})
    reset_case(sched, maps)
    link_stable(sched, "../../ttyUSB0")
    out = sched.client(["lpinfo", "-v"], timeout=60).stdout
    lines = [line for line in out.splitlines() if "kestrup" in line]
    check(lines == [f"serial kestrup:/dev/serial/by-id/{BY_ID}", "serial kestrup:/dev/ttyUSB0",
                    "serial kestrup:/dev/ttyS3"],
          f"lpinfo -v lists the adapter by its stable name first, then the ports that are there, got {out!r}")
    # The README's line: this backend's discovery alone, the same URIs.
    only = sched.client(["lpinfo", "--include-schemes", "kestrup", "-v"], timeout=60).stdout
    check(only.splitlines() == lines, f"lpinfo --include-schemes kestrup -v lists those and nothing else, got {only!r}")
    out = sched.client(["lpinfo", "-l", "-v"], timeout=60).stdout
    check('make-and-model = Morvane' in out, f"lpinfo -l -v names the make, got {out!r}")
    check("Impressora Morvane no adaptador FTDI FT232R USB UART, serie A50285BI (/dev/ttyUSB0)" in out,
          f"lpinfo -l -v names the adapter and its serial number, got {out!r}")


def case_print_all_bytes(sched):
    """Every byte value arrives once, then EOT; the job completes."""
    reset_case(sched)
    printer = Printer(sched, "all-bytes")
    link_device(sched, printer)
    before = printer.set_distinct_settings()
    job = sched.print_file(QUEUE, write_file(sched, "all-bytes.bin", all_bytes()))
    end = sched.wait_job_end(job)
    after = printer.settings()
    data, _ = printer.stop()
    check(data == all_bytes() + bytes([EOT]), f"the printer got the file and one EOT, got {len(data)} bytes")
    check("Job completed." in end, f"the job completed: {end}")
    check(after == before, "the port's settings are put back")
    check(backend_uids(sched) == {"0"} or os.geteuid() != 0, f"cupsd ran the backend as root, {backend_uids(sched)}")
    words = modem_words(sched)
    check(words and words[-1][1] & 0x006 == 0, f"DTR and RTS are down at the end: {words}")


def case_two_copies(sched):
    """lp -n 2: the file arrives twice, each copy ending in EOT."""
    reset_case(sched)
    printer = Printer(sched, "two-copies")
    link_device(sched, printer)
    job = sched.print_file(QUEUE, write_file(sched, "copies.bin", all_bytes()), "-n", "2")
    end = sched.wait_job_end(job)
    data, _ = printer.stop()
    one = all_bytes() + bytes([EOT])
    check(data == one + one, f"two copies arrive, got {len(data)} bytes")
    check("Job completed." in end, f"the job completed: {end}")


def case_cancel(sched):
    """A cancel mid-transfer: EOT at the printer, the port put back."""
    reset_case(sched)
    # 240 bytes/s: the file takes far longer than the test waits.
    printer = Printer(sched, "cancel", "--baud", "2400")
    link_device(sched, printer)
    before = printer.set_distinct_settings()
    data_file = write_file(sched, "long.bin", bytes(i % 251 for i in range(30000)))
    job = sched.print_file(QUEUE, data_file)
    # The first progress message comes at the first pause, after 256 bytes.
    wait_until("the first progress message",
               lambda: "Enviados 256 de 30000" in sched.printer_state(QUEUE), limit=30)
    cancelled_at = time.monotonic()
    sched.client(["cancel", job])
    end = sched.wait_job_end(job, limit=30)
    stopped_in = time.monotonic() - cancelled_at
    # cupsd calls the job canceled as soon as it has sent SIGTERM; the
    # backend may still be draining and putting the port back. It lets go of
    # its lock last, so the settings are looked at once the lock is free.
    wait_until("the backend to let go of the port", lambda: printer.lock_is_free(), limit=10)
    after = printer.settings()
    data, _ = printer.stop()
    check(0 < len(data) < 30001, f"the transfer stopped early, {len(data)} bytes")
    check(data[-1] == EOT and data[:-1] == open(data_file, "rb").read()[:len(data) - 1],
          "the printer got a prefix of the file, then EOT")
    check(after == before, "the port's settings are put back after the cancel")
    check("anceled" in end or "cancel" in end.lower(), f"the job was canceled: {end}")
    check(stopped_in < 10, f"the job ended {stopped_in:.1f} s after the cancel")


def case_missing_device(sched):
    """A missing device: the job waits, saying why; then it prints."""
    reset_case(sched)
    job = sched.print_file(QUEUE, write_file(sched, "waits.bin", all_bytes()))
    state = wait_for_state(sched, "the waiting message", "nao existe nesta maquina")
    check("connecting-to-device" in state, f"the printer shows connecting-to-device: {state}")
    # Several tries later the job is still there, not failed, not lost.
    time.sleep(SLEEP_MS * 5 * 4 / 1000)
    check(job in sched.not_completed(QUEUE), "the job still waits")
    check(sched.job_end(job) is None, f"the job has not ended: {sched.job_end(job)}")
    printer = Printer(sched, "late")
    link_device(sched, printer)
    end = sched.wait_job_end(job)
    data, _ = printer.stop()
    check(data == all_bytes() + bytes([EOT]), f"the file arrives once the device is there, {len(data)} bytes")
    check("Job completed." in end, f"the job completed: {end}")
    state = sched.printer_state(QUEUE)
    check("connecting-to-device" not in state, f"connecting-to-device is gone: {state}")


def case_locked_port(sched):
    """A port another program holds locked: the job waits until it lets go."""
    reset_case(sched)
    printer = Printer(sched, "locked")
    link_device(sched, printer)
    holder = subprocess.Popen([sched.args.hold_lock, printer.slave], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        check(holder.stdout.readline().strip() == "locked", "the lock holder has the lock")
        job = sched.print_file(QUEUE, write_file(sched, "locked.bin", all_bytes()))
        wait_until("the lock message", lambda: "outro programa esta usando a porta" in sched.printer_state(QUEUE),
                   limit=30)
        time.sleep(SLEEP_MS * 5 * 4 / 1000)
        check(job in sched.not_completed(QUEUE), "the job still waits for the lock")
    finally:
        holder.stdin.close()
        holder.wait(timeout=10)
    end = sched.wait_job_end(job)
    data, _ = printer.stop()
    check(data == all_bytes() + bytes([EOT]), f"the file arrives once the lock is free, {len(data)} bytes")
    check("Job completed." in end, f"the job completed: {end}")


def case_bad_uri(sched):
    """A URI naming no accepted device stops the queue, opening nothing."""
    reset_case(sched)
    printer = Printer(sched, "bad-uri")
    link_device(sched, printer)
    sched.add_queue("wrong", "kestrup:/dev/ttyS16")
    try:
        job = sched.print_file("wrong", write_file(sched, "wrong.bin", b"never\n"))
        wait_until("the queue to stop", lambda: "disabled" in sched.printer_state("wrong"), limit=30)
        state = sched.printer_state("wrong")
        check("URI de dispositivo invalida" in state and "/dev/ttyS16" in state,
              f"the state message says why: {state}")
        check(job in sched.not_completed("wrong"), "the job is kept for when the queue is mended")
        data, _ = printer.stop()
        check(data == b"", f"nothing reached a port, got {data!r}")
        check(modem_words(sched) == [], "no port was opened")
    finally:
        sched.client(["cancel", "-a", "wrong"], check_ok=False)
        sched.remove_queue("wrong")


def case_stable_name_comes_later(sched):
    """A queue on the adapter's by-id name, the adapter not plugged in when
    the job comes: the job waits, then prints once udev's link is there."""
    reset_case(sched)
    printer = Printer(sched, "by-id-late")
    link_device(sched, printer)
    job = sched.print_file(STABLE_QUEUE, write_file(sched, "by-id.bin", all_bytes()))
    state = wait_for_state(sched, "the waiting message", f"Aguardando /dev/serial/by-id/{BY_ID}: a porta nao existe",
                           queue=STABLE_QUEUE)
    check("connecting-to-device" in state, f"the printer shows connecting-to-device: {state}")
    time.sleep(SLEEP_MS * 5 * 4 / 1000)
    check(job in sched.not_completed(STABLE_QUEUE), "the job still waits")
    link_stable(sched, "../../ttyUSB0")
    end = sched.wait_job_end(job, queue=STABLE_QUEUE)
    data, _ = printer.stop()
    check(data == all_bytes() + bytes([EOT]), f"the file arrives once the link is there, {len(data)} bytes")
    check("Job completed." in end, f"the job completed: {end}")
    check(any(f"Enviando para /dev/ttyUSB0 pela ligacao /dev/serial/by-id/{BY_ID}" in line
              for line in sched.job_log(job)), "the job's log names the link and the device")


def case_tool_by_the_listed_name(sched):
    """The adapter's stable name as lpinfo -v lists it works as kestrup's
    -D too: the tool, run directly through the same rig, follows the link to
    the port and the file reaches the printer."""
    reset_case(sched)
    printer = Printer(sched, "tool-by-id", "--echo", "same")
    link_device(sched, printer)
    link_stable(sched, "../../ttyUSB0")
    out = sched.client(["lpinfo", "-v"], timeout=60).stdout
    uri = next((line.split()[1] for line in out.splitlines() if "kestrup:/dev/serial/by-id/" in line), "")
    name = uri.removeprefix("kestrup:")
    check(name == f"/dev/serial/by-id/{BY_ID}", f"lpinfo -v lists the adapter by its stable name, got {out!r}")
    data = "Etiqueta 1042: pão de queijo\n".encode()
    rig = [sched.args.rig_run, "--sleep-ms", str(SLEEP_MS)]
    for device, target in default_maps(sched).items():
        rig += ["--map", f"{device}={target}"]
    run = subprocess.run(rig + ["--", sched.args.kestrup, "-D", name, "-f", write_file(sched, "etiqueta.txt", data)],
                         capture_output=True, timeout=60)
    shown = run.stdout.decode(errors="replace")
    got, _ = printer.stop()
    check(run.returncode == 0, f"kestrup -D {name} exits 0, got {run.returncode}: {shown}{run.stderr!r}")
    check(f"Porta     : /dev/ttyUSB0 (pela ligacao {name})" in shown, f"the settings name the port and the link: {shown}")
    check(got == data + bytes([EOT]), f"the printer got the file and one EOT, got {got!r}")


def case_stable_name_repointed(sched):
    """The link re-pointed between two jobs (the adapter moved to another
    number): each job goes to the printer the link names at that moment."""
    reset_case(sched)
    first = Printer(sched, "by-id-first")
    second = Printer(sched, "by-id-second")
    link_device(sched, first, "ttyUSB0")
    link_device(sched, second, "ttyUSB1")
    link_stable(sched, "../../ttyUSB0")
    one = bytes(range(0, 128))
    two = bytes(range(128, 256))
    job = sched.print_file(STABLE_QUEUE, write_file(sched, "first.bin", one))
    check("Job completed." in sched.wait_job_end(job, queue=STABLE_QUEUE), "the first job completed")
    link_stable(sched, "../../ttyUSB1")
    job = sched.print_file(STABLE_QUEUE, write_file(sched, "second.bin", two))
    check("Job completed." in sched.wait_job_end(job, queue=STABLE_QUEUE), "the second job completed")
    got_first, _ = first.stop()
    got_second, _ = second.stop()
    check(got_first == one + bytes([EOT]), f"the first printer got the first job only, {len(got_first)} bytes")
    check(got_second == two + bytes([EOT]), f"the second printer got the second job only, {len(got_second)} bytes")


def case_xoff_held(sched):
    """An XOFF held for seconds: the printer's state says so, nothing goes
    out until the XON, then the job completes whole."""
    reset_case(sched)
    printer = Printer(sched, "xoff", "--script", "5=13,+4000,11")
    link_device(sched, printer)
    job = sched.print_file(QUEUE, write_file(sched, "xoff.bin", all_bytes()))
    state = wait_for_state(sched, "the held line in the state", "com.kestrup-xoff-report")
    check("aguarda o XON" in state, f"the state message says why: {state}")
    check(os.path.getsize(printer.record) == 6, "nothing goes out while the line is held")
    end = sched.wait_job_end(job)
    data, _ = printer.stop()
    check(data == all_bytes() + bytes([EOT]), f"the file arrives whole, {len(data)} bytes")
    check("Job completed." in end, f"the job completed: {end}")
    check("com.kestrup-xoff-report" not in sched.printer_state(QUEUE), "the reason is cleared")


def case_printer_off(sched):
    """A printer switched off when the job starts: the job waits, offline,
    and prints whole once the printer is on."""
    reset_case(sched)
    printer = Printer(sched, "off", "--off-ms", "4000")
    link_device(sched, printer)
    job = sched.print_file(QUEUE, write_file(sched, "off.bin", all_bytes()))
    state = wait_for_state(sched, "the wait for the printer", "Aguardando a impressora")
    check("offline-report" in state, f"the printer shows offline-report: {state}")
    check(job in sched.not_completed(QUEUE), "the job waits")
    end = sched.wait_job_end(job)
    data, report = printer.stop()
    check(data == all_bytes() + bytes([EOT]), f"the file arrives whole, {len(data)} bytes")
    check(int(report.get("lost_while_off", "0")) > 0, f"the first byte was offered while it was off: {report}")
    check("Job completed." in end, f"the job completed: {end}")
    check("offline-report" not in sched.printer_state(QUEUE), "offline-report is cleared")


def case_printer_stops_answering(sched):
    """Ten bytes in a row unanswered end the job, for the error policy to
    print it again; nothing after the tenth goes out."""
    reset_case(sched)
    printer = Printer(sched, "stops", "--script", ";".join(f"{i}=-" for i in range(20, 400)))
    link_device(sched, printer)
    sched.add_queue("gives-up", f"kestrup:{DEVICE}", "-o", "printer-error-policy=abort-job")
    try:
        job = sched.print_file("gives-up", write_file(sched, "stops.bin", all_bytes()))
        end = sched.wait_job_end(job)
        data, _ = printer.stop()
        check(data == all_bytes()[:30] + bytes([EOT]), f"30 bytes, then the EOT: {data!r}")
        check("Job aborted" in end or "aborted" in end.lower(), f"the job did not complete: {end}")
        log = "".join(sched.job_log(job))
        check("10 bytes seguidos sem resposta depois do byte 20 do arquivo" in log,
              "the job's log says how many went unanswered, after which byte")
    finally:
        sched.client(["cancel", "-a", "gives-up"], check_ok=False)
        sched.remove_queue("gives-up")


def case_write_refused_for_a_moment(sched):
    """The port refuses a write for a moment, the EOT's: it is tried again and
    the job completes, printed once."""
    reset_case(sched)
    printer = Printer(sched, "eagain")
    link_device(sched, printer)
    sched.write_wrapper({DEVICE: os.path.join(sched.dev, "ttyUSB0")}, "write:257:EAGAIN")
    job = sched.print_file(QUEUE, write_file(sched, "eagain.bin", all_bytes()))
    end = sched.wait_job_end(job)
    data, _ = printer.stop()
    check(data == all_bytes() + bytes([EOT]), f"the file and one EOT, {len(data)} bytes")
    check("Job completed." in end, f"the job completed: {end}")


def case_class_next_printer(sched):
    """A class of two queues whose first printer cannot take the job, its
    port missing or the printer off: that one hands the job back at once,
    saying so, and the job prints whole on the second. The second starts
    disabled, so the first is the one tried."""
    klass, first, second = "kestrup-class", "class-first", "class-second"
    # what | the first printer's options (None: no printer, no port) | its INFO line
    cases = [
        ("port missing", None, "/dev/ttyUSB1 nao existe nesta maquina (No such file or directory): o trabalho "
         f"vai para a proxima impressora da classe {klass}"),
        ("printer off", ("--off-ms", "600000"), "A impressora nao respondeu ao primeiro byte: o trabalho vai "
         f"para a proxima impressora da classe {klass}"),
    ]
    for what, off, info in cases:
        reset_case(sched)
        printer = Printer(sched, f"class-{len(off or ())}")
        link_device(sched, printer)
        away = None
        if off is not None:
            away = Printer(sched, "class-off", *off)
            link_device(sched, away, "ttyUSB1")
        sched.add_queue(first, "kestrup:/dev/ttyUSB1")
        sched.add_queue(second, f"kestrup:{DEVICE}")
        try:
            for member in (first, second):
                sched.client(["lpadmin", "-p", member, "-c", klass])
            sched.client(["cupsaccept", klass])
            sched.client(["cupsenable", klass])
            sched.client(["cupsdisable", second])
            job = sched.print_file(klass, write_file(sched, "class.bin", all_bytes()))
            handed_back = wait_until(f"{what}: the first member to hand the job back", lambda: "".join(
                line for line in sched.job_log(job) if "proxima impressora da classe" in line), limit=30)
            check(info in handed_back, f"{what}: the INFO line says why and names the class: {handed_back!r}")
            check("Aguardando" not in "".join(sched.job_log(job)), f"{what}: the first member did not wait")
            sched.client(["cupsenable", second])
            end = wait_until(f"job {job} to end", lambda: job not in sched.not_completed(klass)
                             and sched.job_end(job), limit=60)
            data, _ = printer.stop()
            check(data == all_bytes() + bytes([EOT]),
                  f"{what}: the second printer got the file and one EOT, {len(data)} bytes")
            check("Job completed." in end, f"{what}: the job completed: {end}")
            if away is not None:
                _, report = away.stop()
                check(int(report.get("received", "0")) <= 3,
                      f"{what}: the printer that was off was offered the first byte only: {report}")
        finally:
            sched.client(["cancel", "-a", klass], check_ok=False)
            sched.client(["lpadmin", "-x", klass], check_ok=False)
            for member in (first, second):
                sched.remove_queue(member)


CASES = [case_discovery, case_print_all_bytes, case_two_copies, case_cancel,
         case_missing_device, case_locked_port, case_bad_uri, case_xoff_held, case_printer_off,
         case_printer_stops_answering, case_write_refused_for_a_moment, case_stable_name_comes_later,
         case_stable_name_repointed, case_tool_by_the_listed_name, case_class_next_printer]




def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--backend", required=True)
    parser.add_argument("--rig-run", required=True)
    parser.add_argument("--hold-lock", required=True)
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--kestrup", required=True, help="the tool, run directly by one case")
    parser.add_argument("--workdir", help="kept after the run (default: a temporary directory, removed)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    parser.add_argument("cases", nargs="*", help="run only these cases (names without case_)")
    args = parser.parse_args()
    for name in ("backend", "rig_run", "hold_lock", "emulator", "kestrup"):
        setattr(args, name, os.path.abspath(getattr(args, name)))

    why = preflight()
    if why:
        print(f"cups tier cannot run: {why}", file=sys.stderr)
        return 1

    root = scratch_root(args.workdir, "kestrup-cups-")
    sched = Scheduler(root, args)
    passed, failed = 0, 0
    started = time.monotonic()
    try:
        sched.start()
        sched.add_queue(QUEUE, f"kestrup:{DEVICE}")
        sched.add_queue(STABLE_QUEUE, f"kestrup:/dev/serial/by-id/{BY_ID}")
        sched.other_queues.append(STABLE_QUEUE)

        def run(case):
            # A case that failed may have left the queue stopped.
            for queue in (QUEUE, *sched.other_queues):
                sched.client(["cupsenable", queue], check_ok=False)
            case(sched)
        passed, failed = run_cases(CASES, run, args.cases, (sched,))
    finally:
        sched.stop()
        drop_scratch(root, args)
    print(f"cups tier: {time.monotonic() - started:.1f} s")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())

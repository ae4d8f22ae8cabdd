"""The emulated printer (morvane-emu on a pty) and the links that make a
queue's or an app's device lead to it inside a scratch directory."""

import fcntl
import os
import signal
import subprocess
import termios

from checks import wait_until

DEVICE = "/dev/ttyUSB0"


# udev's stable name of the adapter in the scratch /dev/serial (see
# link_stable) and the queue that prints through it.
BY_ID = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"


class Printer:
    """morvane-emu on a pty, the link the rig maps the device onto."""

    def __init__(self, sched, tag, *options):
        # The jobs hold every byte value: a printer that echoed the file's
        # XOFF would be asking the line to wait for good. Unless told
        # otherwise, this one answers each byte with a '.'.
        if not any(o in options for o in ("--echo", "--silent", "--model")):
            options = ("--echo", "0x2E", *options)
        self.dir = os.path.join(sched.root, f"printer-{tag}")
        os.makedirs(self.dir)
        self.record = os.path.join(self.dir, "record")
        self.report = os.path.join(self.dir, "report")
        slave_file = os.path.join(self.dir, "slave")
        self.err = open(os.path.join(self.dir, "stderr"), "w")
        self.proc = subprocess.Popen(
            [sched.args.emulator, "--pty", slave_file, "--record", self.record,
             "--report", self.report, "--timeout", "300", *options],
            stdin=subprocess.DEVNULL, stdout=self.err, stderr=self.err)
        self.slave = wait_until("the printer's pty", lambda: _first_line(slave_file), limit=10)
        # A descriptor of our own, to read the port's settings before and
        # after; the emulator keeps one open as well.
        self.fd = os.open(self.slave, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)

    def set_distinct_settings(self):
        """Settings no backend would leave behind by accident. No ECHO: the
        line would then send the printer's own replies back to it once the
        backend has put the settings back."""
        attrs = termios.tcgetattr(self.fd)
        attrs[2] = (attrs[2] & ~termios.CSIZE) | termios.CS7 | termios.CREAD
        attrs[3] |= termios.ICANON
        attrs[4] = attrs[5] = termios.B19200
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)
        return termios.tcgetattr(self.fd)

    def lock_is_free(self):
        probe = os.open(self.slave, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            fcntl.flock(probe, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except BlockingIOError:
            return False
        finally:
            os.close(probe)

    def settings(self):
        return termios.tcgetattr(self.fd)

    def stop(self):
        """Ends the emulator; its recording and report."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=10)
        os.close(self.fd)
        self.err.close()
        with open(self.record, "rb") as f:
            data = f.read()
        report = {}
        with open(self.report) as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                report[key] = value
        return data, report


def _first_line(path):
    try:
        with open(path) as f:
            return f.readline().strip()
    except FileNotFoundError:
        return ""


def replace_link(link, target):
    """The link at `link` now leads to `target`, in one rename: a try of
    the backend sees the old one or the new one."""
    tmp = link + ".new"
    os.symlink(target, tmp)
    os.rename(tmp, link)


def link_device(sched, printer, name="ttyUSB0"):
    """Makes the queue's device appear: the mapped path becomes a link to
    the printer's pty."""
    replace_link(os.path.join(sched.dev, name), printer.slave)


def unlink_device(sched):
    for link in (os.path.join(sched.dev, "ttyUSB0"), os.path.join(sched.dev, "ttyUSB1"),
                 os.path.join(sched.dev, "serial", "by-id", BY_ID)):
        if os.path.lexists(link):
            os.unlink(link)


def default_maps(sched):
    """The rig's maps of a case: the device onto the scratch link to the
    printer, and the scratch trees of udev's stable names and the kernel's
    tty attributes."""
    return {DEVICE: os.path.join(sched.dev, "ttyUSB0"),
            "/dev/ttyUSB1": os.path.join(sched.dev, "ttyUSB1"),
            "/dev/serial/": os.path.join(sched.dev, "serial") + "/",
            "/sys/class/tty/": os.path.join(sched.sys, "class", "tty") + "/"}


def modem_words(sched):
    """(pid, word) of each change of the device's modem lines."""
    path = os.path.join(sched.log, "modem.log")
    if not os.path.exists(path):
        return []
    words = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 4 and parts[1] == DEVICE:
                words.append((parts[0], int(parts[3], 16)))
    return words

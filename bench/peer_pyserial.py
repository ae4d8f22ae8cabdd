#!/usr/bin/env python3
"""The same exchange with a Morvane printer, written the way a user would
with pyserial: one byte out, wait for the reply with a serial time-out, stop
on XOFF until XON, a one-second pause every 256 bytes, EOT at the end.

The benchmark runs it side by side with kestrup, on the same mapped device
under rig-run, so the two are measured on the same line and printer.

    peer_pyserial.py DEVICE FILE [--reply-timeout S] [--xon-timeout S]

Prints one line of counters on standard output when done.
"""
import argparse
import sys
import time

import serial

XON = b"\x11"
XOFF = b"\x13"
EOT = b"\x04"
BURST = 256


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("device")
    parser.add_argument("file")
    parser.add_argument("--reply-timeout", type=float, default=1.0)
    parser.add_argument("--xon-timeout", type=float, default=10.0)
    args = parser.parse_args()

    with open(args.file, "rb") as f:
        data = f.read()

    sent = xoffs = xons = xon_timeouts = silent = 0
    with serial.Serial(args.device, 2400, bytesize=8, parity="N", stopbits=1,
                       timeout=args.reply_timeout) as port:
        port.reset_input_buffer()
        for byte in data:
            port.write(bytes([byte]))
            sent += 1
            # Same place as the tool: the pause comes before the reply wait.
            if sent % BURST == 0:
                time.sleep(1)
            reply = port.read(1)
            if not reply:
                silent += 1
            elif reply == XOFF:
                xoffs += 1
                port.timeout = args.xon_timeout
                while True:
                    more = port.read(1)
                    if more == XON:
                        xons += 1
                        break
                    if not more:
                        xon_timeouts += 1
                        break
                port.timeout = args.reply_timeout
        port.write(EOT)
        sent += 1
        port.flush()

    print(f"sent={sent} xoffs={xoffs} xons={xons} xon_timeouts={xon_timeouts} "
          f"unanswered={silent}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/bin/busybox sh
# The emulated arm64 board's init: brings up its console on the virtio
# console (the PL011 stays the printer's), loads the USB serial drivers,
# runs the scenarios and reports what it saw, then powers off. The markers
# and the helpers every guest shares are in /lib/guest.sh
# (tests/qemu/guest-lib.sh).

. /lib/guest.sh
guest_root
console_on_virtio
dmesg -n 1
load_usb_serial

# A run on PORT: its settings set to something else first, so that putting
# them back shows; they are read before and after.
run_on() {  # scenario port command...
    scenario=$1 port=$2
    shift 2
    stty -F "$port" 19200 -echo -icanon -hupcl
    stty -F "$port" -g >/tmp/before 2>&1
    timeout "$RUN_LIMIT" "$@" >"$OUT" 2>"$ERR"
    status=$?
    stty -F "$port" -g >/tmp/after 2>&1
    emit "$scenario" out "$OUT"
    emit "$scenario" err "$ERR"
    emit "$scenario" settings_before /tmp/before
    emit "$scenario" settings_after /tmp/after
    echo "KESTRUP-RESULT $scenario status=$status"
}

uname -m >/tmp/machine
emit board machine /tmp/machine
cat /proc/tty/drivers >/tmp/drivers
emit board tty_drivers /tmp/drivers

# The board's PL011, through the statically linked arm64 backend, as cupsd
# would start it for a queue on kestrup:/dev/ttyAMA0.
if ready pl011; then
    DEVICE_URI=kestrup:/dev/ttyAMA0 run_on pl011 /dev/ttyAMA0 \
        /bin/kestrup-backend 1 root board 1 "" /data/board.bin
else
    echo "KESTRUP-RESULT pl011 status=255"
fi

# The USB adapter (ftdi_sio), through the arm64 tool, then the armhf one on
# the arm64 kernel's compat layer, one after the other on the same printer.
if ready ftdi && wait_for /dev/ttyUSB0 100; then
    run_on ftdi /dev/ttyUSB0 /bin/kestrup -D /dev/ttyUSB0 -f /data/board.bin
    run_on ftdi_armhf /dev/ttyUSB0 /bin/kestrup-armhf -D /dev/ttyUSB0 -f /data/board.bin
else
    ls -l /dev/ttyUSB* >/tmp/value 2>&1
    emit ftdi devices /tmp/value
    echo "KESTRUP-RESULT ftdi status=255"
    echo "KESTRUP-RESULT ftdi_armhf status=255"
fi

echo "KESTRUP-END"
sync
poweroff -f

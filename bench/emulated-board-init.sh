#!/bin/busybox sh
# The emulated arm64 board's init for the bench: its console on the virtio
# console, the USB serial drivers, then the same file once through the
# backend on the PL011 and once through each tool on the FTDI adapter,
# each under busybox's time (the guest's CPU of the run), then power off.
# The host times the runs from its printers' timings.
. /lib/guest.sh
guest_root
console_on_virtio
dmesg -n 1
load_usb_serial

echo "KESTRUP-READY bench"
read -r -t 120 reply

report() {  # name status
    tr '\n' ' ' </tmp/time >/tmp/value
    echo "KESTRUP-DATA $1 time $(base64 -w 0 </tmp/value)"
    echo "KESTRUP-RESULT $1 status=$2"
}

DEVICE_URI=kestrup:/dev/ttyAMA0 time -p -o /tmp/time \
    /bin/kestrup-backend 1 root bench 1 "" /data/bench.bin >/dev/null 2>&1
report pl011 $?
wait_for /dev/ttyUSB0 300
time -p -o /tmp/time /bin/kestrup -D /dev/ttyUSB0 -f /data/bench.bin >/dev/null 2>&1
report ftdi $?
time -p -o /tmp/time /bin/kestrup-armhf -D /dev/ttyUSB0 -f /data/bench.bin >/dev/null 2>&1
report ftdi_armhf $?
echo KESTRUP-END
poweroff -f

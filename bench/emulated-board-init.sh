#!/bin/busybox sh
# The emulated arm64 board's init for the bench: its console on the virtio
# console, the USB serial drivers, then the same file once through the
# backend on the PL011 and once through each tool on the FTDI adapter,
# each under busybox's time (the guest's CPU of the run), then power off.
# The host times the runs from its printers' timings.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in virtio_mmio virtio_console; do
    insmod "/lib/modules/$module.ko"
done
n=0
while [ ! -e /dev/hvc0 ] && [ "$n" -lt 100 ]; do
    sleep 0.1
    n=$((n + 1))
done
exec </dev/hvc0 >/dev/hvc0 2>&1
dmesg -n 1
for module in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do
    insmod "/lib/modules/$module.ko"
done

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
n=0
while [ ! -e /dev/ttyUSB0 ] && [ "$n" -lt 300 ]; do
    sleep 0.1
    n=$((n + 1))
done
time -p -o /tmp/time /bin/kestrup -D /dev/ttyUSB0 -f /data/bench.bin >/dev/null 2>&1
report ftdi $?
time -p -o /tmp/time /bin/kestrup-armhf -D /dev/ttyUSB0 -f /data/bench.bin >/dev/null 2>&1
report ftdi_armhf $?
echo KESTRUP-END
poweroff -f

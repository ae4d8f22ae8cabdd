#!/bin/busybox sh
# The emulated PC's init for the bench: loads the USB serial drivers, then
# sends the same file with kestrup once per line of /data/runs
# ("name device user", user root or 1000) and reports each run's console,
# then powers off. The host times the runs from its printers' timings.
. /lib/guest.sh
guest_root
exec </dev/console >/dev/console 2>&1
dmesg -n 1
load_usb_serial

echo "KESTRUP-READY bench"
read -r -t 120 reply

while read -r name device user; do
    wait_for "$device" 300
    # What the port has before the run: the run's own tuning is the tool's.
    tty=${device#/dev/}
    case $tty in
    ttyS*) found=$(cat "/sys/class/tty/$tty/rx_trig_bytes" 2>/dev/null) ;;
    ttyUSB*)
        # The emulated adapter starts at 0 ms; a real one at the kernel's
        # default, which the tool has to change.
        echo 16 >"/sys/bus/usb-serial/devices/$tty/latency_timer"
        found=$(cat "/sys/bus/usb-serial/devices/$tty/latency_timer" 2>/dev/null) ;;
    esac
    echo "KESTRUP-DATA $name found $(printf '%s' "$found" | base64 -w 0)"
    if [ "$user" = root ]; then
        timeout 900 /bin/kestrup -D "$device" -f /data/bench.bin >/tmp/out 2>&1
    else
        chown "$user:$user" "$device"
        timeout 900 portctl asuser "$user" /bin/kestrup -D "$device" -f /data/bench.bin >/tmp/out 2>&1
    fi
    status=$?
    echo "KESTRUP-DATA $name stdout $(base64 -w 0 </tmp/out)"
    echo "KESTRUP-RESULT $name status=$status"
done </data/runs
echo KESTRUP-END
poweroff -f

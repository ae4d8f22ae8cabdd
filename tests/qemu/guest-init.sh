#!/bin/busybox sh
# The emulated PC's init: loads the USB serial drivers, runs the scenarios one
# after the other and reports what it saw on the console, then powers off.
#
# It only gathers facts; the host decides what passes. Everything it reports
# is one console line starting with a marker:
#   KESTRUP-READY name          waits for the host's "go name" (the host has
#                               put a printer on the line by then)
#   KESTRUP-DATA name key b64   a value (a file, a command's output), base64
#   KESTRUP-RESULT name status=N   kestrup's exit status; ends the scenario
#   KESTRUP-END                 all scenarios ran
# Base64 because the console's line discipline would rewrite \r and \n.

/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
exec </dev/console >/dev/console 2>&1
# Keep the kernel's own lines out of the markers.
dmesg -n 1

# Every kestrup run is bounded here too, so a stuck run shows up as a 143
# instead of a guest that never powers off.
RUN_LIMIT=150
OUT=/tmp/out
ERR=/tmp/err

emit() {  # scenario key file
    echo "KESTRUP-DATA $1 $2 $(base64 -w 0 <"$3")"
}

emit_text() {  # scenario key text
    printf '%s' "$3" >/tmp/value
    emit "$1" "$2" /tmp/value
}

ready() {  # scenario
    echo "KESTRUP-READY $1"
    if ! read -r -t 120 reply || [ "$reply" != "go $1" ]; then
        echo "KESTRUP-DATA $1 handshake $(printf '%s' "no go: $reply" | base64 -w 0)"
        return 1
    fi
}

# The modem lines the 16550A driver holds for ttyS1 (its line of
# /proc/tty/driver/serial, which reads them without opening the port).
uart1_lines() {
    awk '$1 == "1:" { print $NF }' /proc/tty/driver/serial
}

wait_for() {  # path tenths-of-a-second
    n=0
    while [ ! -e "$1" ] && [ "$n" -lt "$2" ]; do
        sleep 0.1
        n=$((n + 1))
    done
    [ -e "$1" ]
}

kestrup_run() {  # args...
    timeout "$RUN_LIMIT" /bin/kestrup "$@" >"$OUT" 2>"$ERR"
}

report_run() {  # scenario status
    emit "$1" stdout "$OUT"
    emit "$1" stderr "$ERR"
    echo "KESTRUP-RESULT $1 status=$2"
}

load_drivers() {
    for m in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do
        if ! insmod "/lib/modules/$m.ko"; then
            echo "KESTRUP-DATA boot insmod $(printf '%s' "$m failed" | base64 -w 0)"
        fi
    done
    emit_text boot kernel "$(uname -r)"
    emit boot modules /proc/modules
    emit boot serial /proc/tty/driver/serial
}

# 16550A: every byte value, an echoing printer that pauses once with
# XOFF/XON; the settings and the modem lines around the run.
scenario_uart() {
    s=uart
    ready $s || return
    stty -F /dev/ttyS1 19200 -hupcl -echo -icanon
    stty -g -F /dev/ttyS1 >/tmp/stty_before
    # With -hupcl, closing leaves the lines as they are: from here on only
    # kestrup raises and drops them.
    portctl lower /dev/ttyS1
    emit_text $s lines_before "$(uart1_lines)"

    kestrup_run -D /dev/ttyS1 -f /data/all_bytes.bin &
    pid=$!
    : >/tmp/samples
    while kill -0 "$pid" 2>/dev/null; do
        uart1_lines >>/tmp/samples
        sleep 0.1
    done
    wait "$pid"
    status=$?
    emit_text $s lines_after "$(uart1_lines)"
    stty -g -F /dev/ttyS1 >/tmp/stty_after
    sort -u /tmp/samples >/tmp/samples_seen
    emit $s lines_during /tmp/samples_seen
    emit $s stty_before /tmp/stty_before
    emit $s stty_after /tmp/stty_after
    report_run $s $status
}

# The port locked by another process: kestrup must give up and leave the
# holder's lock alone.
scenario_lock() {
    s=lock
    rm -f /tmp/held
    portctl hold /dev/ttyS1 /tmp/held &
    holder=$!
    if ! wait_for /tmp/held 100; then
        emit_text $s holder "not locked"
    fi
    kestrup_run -D /dev/ttyS1 -f /data/text.txt
    status=$?
    portctl probe /dev/ttyS1
    emit_text $s probe_while_held $?
    if kill -0 "$holder" 2>/dev/null; then
        emit_text $s holder_alive yes
    else
        emit_text $s holder_alive no
    fi
    kill "$holder"
    wait "$holder"
    emit_text $s holder_status $?
    portctl probe /dev/ttyS1
    emit_text $s probe_after_release $?
    report_run $s $status
}

# A device node that does not exist: the system's reason, no transfer.
scenario_missing() {
    s=missing
    if [ -e /dev/ttyUSB3 ]; then
        emit_text $s exists yes
    else
        emit_text $s exists no
    fi
    kestrup_run -D /dev/ttyUSB3 -f /data/text.txt
    report_run $s $?
}

# FTDI adapter: a text file, the settings put back.
scenario_ftdi() {
    s=ftdi
    ready $s || return
    # The adapter is attached once the host's printer is on its line.
    if ! wait_for /dev/ttyUSB0 300; then
        emit_text $s device missing
    fi
    stty -F /dev/ttyUSB0 19200 -hupcl -echo -icanon
    stty -g -F /dev/ttyUSB0 >/tmp/stty_before
    kestrup_run -D /dev/ttyUSB0 -f /data/text.txt
    status=$?
    stty -g -F /dev/ttyUSB0 >/tmp/stty_after
    emit $s stty_before /tmp/stty_before
    emit $s stty_after /tmp/stty_after
    report_run $s $status
}

# FTDI adapter pulled out (by the host) in the middle of a long file.
scenario_unplug() {
    s=unplug
    ready $s || return
    if ! wait_for /dev/ttyUSB0 300; then
        emit_text $s device missing
    fi
    kestrup_run -D /dev/ttyUSB0 -f /data/long.txt
    status=$?
    if [ -e /dev/ttyUSB0 ]; then
        emit_text $s device_after present
    else
        emit_text $s device_after gone
    fi
    report_run $s $status
}

load_drivers
scenario_uart
scenario_lock
scenario_missing
scenario_ftdi
scenario_unplug
echo KESTRUP-END
dmesg -n 7
dmesg | tail -n 40
poweroff -f

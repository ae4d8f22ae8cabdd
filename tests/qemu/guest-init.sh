#!/bin/busybox sh
# The emulated PC's init: loads the USB serial drivers, runs the scenarios one
# after the other and reports what it saw on the console, then powers off.
# The markers and the helpers every guest shares are in /lib/guest.sh.

. /lib/guest.sh
guest_root
exec </dev/console >/dev/console 2>&1
# Keep the kernel's own lines out of the markers.
dmesg -n 1

# The modem lines the 16550A driver holds for ttyS1 (its line of
# /proc/tty/driver/serial, which reads them without opening the port).
uart1_lines() {
    awk '$1 == "1:" { print $NF }' /proc/tty/driver/serial
}

# Bytes the driver has sent on ttyS<n> since boot.
uart_tx() {  # n
    awk -v port="$1:" '$1 == port { for (i = 2; i <= NF; i++) if (sub(/^tx:/, "", $i)) print $i }' \
        /proc/tty/driver/serial
}

# The port tunings, as the drivers show them.
TRIGGER=/sys/class/tty/ttyS2/rx_trig_bytes
LATENCY=/sys/bus/usb-serial/devices/ttyUSB0/latency_timer

# Appends FILE's contents to OUT every 0.1 s while process PID lives.
sample_while() {  # pid file out
    : >"$3"
    while kill -0 "$1" 2>/dev/null; do
        cat "$2" >>"$3" 2>/dev/null
        sleep 0.1
    done
}

kestrup_run() {  # args...
    timeout "$RUN_LIMIT" /bin/kestrup "$@" >"$OUT" 2>"$ERR"
}

# The same as the ordinary user 1000 (busybox's timeout execs its command,
# so the pid is kestrup's all along).
kestrup_run_as_user() {  # args...
    timeout "$RUN_LIMIT" portctl asuser 1000 /bin/kestrup "$@" >"$OUT" 2>"$ERR"
}

# A run in the background with FILE sampled while it lasts: emits the
# samples seen as KEY and leaves the status in $status.
sampled_run() {  # scenario key file runner args...
    scenario=$1 key=$2 file=$3 runner=$4
    shift 4
    $runner "$@" &
    pid=$!
    sample_while "$pid" "$file" /tmp/samples
    wait "$pid"
    status=$?
    sort -u /tmp/samples >/tmp/samples_seen
    emit "$scenario" "$key" /tmp/samples_seen
}

load_drivers() {
    load_usb_serial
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

# A second 16550A, ttyS2, whose host end is a pty (see the host script):
# the receive trigger the kernel gives it at 2400 bit/s is 8 bytes; while
# kestrup holds the port as root it must read 1, and 8 again after.
scenario_trigger() {
    s=trigger
    emit_text $s trigger_before "$(cat $TRIGGER)"
    sampled_run $s trigger_during $TRIGGER kestrup_run -D /dev/ttyS2 -f /data/text.txt
    emit_text $s trigger_after "$(cat $TRIGGER)"
    report_run $s $status
}

# A run that fails once the port is open (no such file): put back all the same.
scenario_trigger_failed() {
    s=trigger_failed
    kestrup_run -D /dev/ttyS2 -f /data/no-such-file.txt
    status=$?
    emit_text $s trigger_after "$(cat $TRIGGER)"
    report_run $s $status
}

# An ordinary user who may use the port but not write the trigger: the run
# goes as before and ends with the hint.
scenario_user_uart() {
    s=user_uart
    owner=$(stat -c %u:%g /dev/ttyS2)
    chown 1000:1000 /dev/ttyS2
    sampled_run $s trigger_during $TRIGGER kestrup_run_as_user -D /dev/ttyS2 -f /data/text.txt
    chown "$owner" /dev/ttyS2
    emit_text $s trigger_after "$(cat $TRIGGER)"
    report_run $s $status
}

# SIGTERM while kestrup waits for a reply, the port found at 9600: the
# printer leaves byte N (from /data/AT_FILE) unanswered and the host then
# stops taking bytes off the line for a while, so the EOT waits in the UART.
stop_mid_transfer() {  # scenario at_file [release]
    s=$1
    stop_at=$(cat "/data/$2")
    stty -F /dev/ttyS2 9600 -hupcl -echo -icanon
    stty -g -F /dev/ttyS2 >/tmp/stty_before
    sent_before=$(uart_tx 2)
    # Not through kestrup_run: the signal must reach kestrup, not a subshell.
    timeout "$RUN_LIMIT" /bin/kestrup -D /dev/ttyS2 -f /data/long.txt >"$OUT" 2>"$ERR" &
    pid=$!
    n=0
    while [ "$(uart_tx 2)" -le $((sent_before + stop_at)) ] && [ $n -lt 600 ]; do
        sleep 0.1
        n=$((n + 1))
    done
    # The host says when it has stopped taking bytes off the line.
    ready ${s}_held
    emit_text $s trigger_during "$(cat $TRIGGER)"
    kill -TERM "$pid"
    if [ "$3" = release ]; then
        # Once the EOT waits in the UART behind the hold, the host looks at
        # the line's speed and lets it go.
        n=0
        while [ "$(uart_tx 2)" -lt $((sent_before + stop_at + 2)) ] && [ $n -lt 50 ]; do
            sleep 0.1
            n=$((n + 1))
        done
        ready ${s}_eot
    fi
    wait "$pid"
    status=$?
    emit_text $s trigger_after "$(cat $TRIGGER)"
    stty -g -F /dev/ttyS2 >/tmp/stty_after
    emit $s stty_before /tmp/stty_before
    emit $s stty_after /tmp/stty_after
    report_run $s $status
}

# The host lets the line go once the EOT waits behind its hold, well
# inside the tool's drain limit: the EOT must leave at 2400, before the old
# settings go back.
scenario_sigterm() {
    stop_mid_transfer sigterm sigterm_at release
}

# The host holds it far past that limit: the close must give up waiting and
# end.
scenario_stuck() {
    stop_mid_transfer stuck stuck_at
}

# FTDI adapter: a text file, the settings put back; the latency timer at
# the old default of 16 ms reads 1 while kestrup holds the port.
scenario_ftdi() {
    s=ftdi
    ready $s || return
    # The adapter is attached once the host's printer is on its line.
    if ! wait_for /dev/ttyUSB0 300; then
        emit_text $s device missing
    fi
    stty -F /dev/ttyUSB0 19200 -hupcl -echo -icanon
    stty -g -F /dev/ttyUSB0 >/tmp/stty_before
    echo 16 >$LATENCY
    emit_text $s latency_before "$(cat $LATENCY)"
    sampled_run $s latency_during $LATENCY kestrup_run -D /dev/ttyUSB0 -f /data/text.txt
    emit_text $s latency_after "$(cat $LATENCY)"
    stty -g -F /dev/ttyUSB0 >/tmp/stty_after
    emit $s stty_before /tmp/stty_before
    emit $s stty_after /tmp/stty_after
    report_run $s $status
}

# The same as an ordinary user who owns the device: ftdi_sio lets it set the
# low-latency flag.
scenario_ftdi_user() {
    s=ftdi_user
    owner=$(stat -c %u:%g /dev/ttyUSB0)
    chown 1000:1000 /dev/ttyUSB0
    echo 16 >$LATENCY
    emit_text $s latency_before "$(cat $LATENCY)"
    sampled_run $s latency_during $LATENCY kestrup_run_as_user -D /dev/ttyUSB0 -f /data/text.txt
    emit_text $s latency_after "$(cat $LATENCY)"
    chown "$owner" /dev/ttyUSB0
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
scenario_trigger
scenario_trigger_failed
scenario_user_uart
scenario_sigterm
scenario_stuck
scenario_ftdi
scenario_ftdi_user
scenario_unplug
echo KESTRUP-END
dmesg -n 7
dmesg | tail -n 40
poweroff -f

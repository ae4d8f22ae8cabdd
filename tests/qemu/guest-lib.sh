# Sourced by every emulated machine's init (the PC's and the arm64 board's,
# for the tiers and the benches): bringing the guest up, and the markers it
# reports with. The guest only gathers facts; the host decides what passes.
# Everything it reports is one console line starting with a marker:
#   KESTRUP-READY name          waits for the host's "go name" (the host has
#                               put a printer on the line by then)
#   KESTRUP-DATA name key b64   a value (a file, a command's output), base64
#   KESTRUP-RESULT name status=N   kestrup's exit status; ends the scenario
#   KESTRUP-END                 all scenarios ran
# Base64 because the console's line discipline would rewrite \r and \n.

# Every kestrup run is bounded here too, so a stuck run shows up as a 143
# instead of a guest that never powers off.
RUN_LIMIT=150
OUT=/tmp/out
ERR=/tmp/err

guest_root() {
    /bin/busybox --install -s /bin
    mount -t proc proc /proc
    mount -t sysfs sys /sys
    mount -t devtmpfs dev /dev
}

# The board's console is its virtio console: the PL011 stays the printer's.
console_on_virtio() {
    for module in virtio_mmio virtio_console; do
        insmod "/lib/modules/$module.ko"
    done
    wait_for /dev/hvc0 100
    exec </dev/hvc0 >/dev/hvc0 2>&1
}

emit() {  # scenario key file
    echo "KESTRUP-DATA $1 $2 $(base64 -w 0 <"$3")"
}

emit_text() {  # scenario key text
    printf '%s' "$3" >/tmp/value
    emit "$1" "$2" /tmp/value
}

load_usb_serial() {
    for m in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do
        if ! insmod "/lib/modules/$m.ko"; then
            emit_text boot insmod "$m failed"
        fi
    done
}

ready() {  # scenario
    echo "KESTRUP-READY $1"
    if ! read -r -t 120 reply || [ "$reply" != "go $1" ]; then
        emit_text "$1" handshake "no go: $reply"
        return 1
    fi
}

wait_for() {  # path tenths-of-a-second
    n=0
    while [ ! -e "$1" ] && [ "$n" -lt "$2" ]; do
        sleep 0.1
        n=$((n + 1))
    done
    [ -e "$1" ]
}

report_run() {  # scenario status
    emit "$1" stdout "$OUT"
    emit "$1" stderr "$ERR"
    echo "KESTRUP-RESULT $1 status=$2"
}

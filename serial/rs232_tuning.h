// rs232 tuning: a received byte handed over at once, and the output let
// drain before the port is let go. Used by rs232.cpp only; it calls nothing
// of rs232.cpp back.
//
// How it works
// ------------
// Two common ports sit on what they receive: a 16550A-type UART at a
// receive-FIFO trigger above 1 byte passes a lone byte on only after its
// character time-out (4 character times), and an FTDI USB adapter only when
// its latency timer runs out (16 ms by default). The port is told apart by
// the device opened, not by its name: the attributes are looked up under
// /sys/dev/char/MAJOR:MINOR/ of the descriptor's device number, so a pty
// has none of them.
//   - rx_trig_bytes there (8250-family UARTs with a FIFO): set to 1 when it
//     may be written (root), read back, and the value found written back by
//     rs232_untune. Writing it empties the UART's FIFOs, which is why the
//     output is drained first.
//   - device/latency_timer there (ftdi_sio): the serial driver's low-latency
//     flag (ASYNC_LOW_LATENCY through TIOCGSERIAL/TIOCSSERIAL, which ftdi_sio
//     lets any user of the port set) puts the timer at 1 ms; the flag
//     outlives close, so the flags found go back.
// A tuning that cannot be applied is not a failure: the port works as it
// did, silently, and the record says so, so that the program can tell the
// user what to do. Only a failure to put a tuning back is reported (perror).
//
// The drain: tcdrain() would wait for good on a stuck adapter, so the
// output queue is polled for at most rs232_drain_limit_ms.
#ifndef KESTRUP_RS232_TUNING_H
#define KESTRUP_RS232_TUNING_H

#include <linux/serial.h>

// The kinds of port the tuning knows.
enum RS232_PortKind {
    RS232_PORT_OTHER,      // nothing to tune (a pty, a UART without a FIFO, another adapter)
    RS232_PORT_UART_FIFO,  // 8250-family UART with a receive-FIFO trigger
    RS232_PORT_FTDI,       // FTDI USB adapter with a latency timer
};

struct RS232_Tuning {
    RS232_PortKind kind;
    int found;    // the trigger in bytes or the timer in ms the port had; 0 for OTHER
    int applied;  // 1 when the port hands each byte over at once while open:
                  // it was already so (found 1), or the change read back
};

// What the tuning found on one open port and what it changed, so that
// rs232_untune puts back exactly that.
struct RS232_TuningRecord {
    RS232_Tuning seen;
    bool trigger_written;   // rx_trig_bytes was written: `seen.found` goes back
    char trigger_path[64];  // that attribute, under /sys/dev/char/
    bool flags_written;     // TIOCSSERIAL took new flags: `old_serial` goes back
    struct serial_struct old_serial;
};

inline constexpr long rs232_drain_limit_ms = 2000;

// Tunes the port open on `fd`. Result: the record of what was found and
// changed (kind OTHER, nothing changed, for a port it does not know).
// Never fails.
RS232_TuningRecord rs232_tune(int fd);

// Puts back what `record` says was changed, reporting what cannot be; the
// record then says nothing is changed.
void rs232_untune(RS232_TuningRecord &record, int fd);

// Until what was written on `fd` has left the port, or the limit: the tty's
// output queue, then the UART's own transmitter (TIOCSERGETLSR, 8250
// family). A port that cannot tell about its transmitter (USB adapters)
// gets a few character times at `bits_per_second` for its last byte.
void rs232_drain(int fd, int bits_per_second);

#endif

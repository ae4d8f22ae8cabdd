// rs232: serial ports by number.
//
// How it works
// ------------
// A port is named by its number, 0 to RS232_PORTNR - 1, which indexes three
// parallel tables kept in rs232.cpp: `comports` (the fixed device paths, shown
// below), `Cport` (the descriptor of each open port) and `old_port_settings`
// (the terminal settings each port had before it was opened).
//
// RS232_OpenComport opens the path non-blocking, takes an exclusive flock on
// it, saves the current settings, puts the line in raw mode at the requested
// rate and frame (no driver flow control, VMIN = VTIME = 0), raises DTR and
// RTS, and last tunes the port to hand each received byte over at once (see
// below). RS232_CloseComport is the one way out: it lets the output drain
// (for at most a couple of seconds), undoes the tuning, drops DTR and RTS,
// puts back the saved settings, unlocks and closes. Every exit of a program
// that opened a port, normal, failed or by a signal, must go through it.
//
// The tuning. Two common ports sit on what they receive: a 16550A-type UART
// at a receive-FIFO trigger above 1 byte passes a lone byte on only after
// its character time-out (4 character times), and an FTDI USB adapter only
// when its latency timer runs out (16 ms by default). The port is told apart
// by the device opened, not by its name: the attributes are looked up under
// /sys/dev/char/MAJOR:MINOR/ of the descriptor's device number, so a pty has
// none of them.
//   - rx_trig_bytes there (8250-family UARTs with a FIFO): set to 1 when it
//     may be written (root), read back, and the value found written back at
//     close. Writing it empties the UART's FIFOs, which is why close drains
//     the output first.
//   - device/latency_timer there (ftdi_sio): the serial driver's low-latency
//     flag (ASYNC_LOW_LATENCY through TIOCGSERIAL/TIOCSSERIAL, which ftdi_sio
//     lets any user of the port set) puts the timer at 1 ms; the flag
//     outlives close, so the flags found go back at close.
// A tuning that cannot be applied is not a failure: the port works as it
// did, silently, and RS232_GetTuning tells the caller so that it can say
// what the user could do. Only a failure to put a tuning back is reported.
//
// Reads and writes never block: a poll returns at once with what has arrived,
// and a write the driver cannot take at once fails.
//
// Reporting: argument errors are printed as English lines on standard output;
// failing system calls are reported with perror() on standard error. Nothing
// here ends the process or throws.
//
// Only RS232_OpenComport checks its port number; every other call expects a
// number that opened successfully and has not been closed yet.
#ifndef KESTRUP_RS232_H
#define KESTRUP_RS232_H

inline constexpr int RS232_PORTNR = 38;

// Device paths by port number, each in a fixed field of 16 bytes.
extern const char comports[RS232_PORTNR][16];

// Opens, locks and configures port `comport_number` at `baudrate` bit/s with
// the frame `mode` ("8N1": data bits 5-8, parity N/E/O in either case, stop
// bits 1 or 2), then raises DTR and RTS.
// Result: 0 when all of that is done; 1 on any failure, after a message.
// After a failing system call errno still holds its reason, so a caller can
// tell a missing device (ENOENT) from a refused one (EACCES).
// On failure the port is left closed: no descriptor and no lock are held, and
// when the failure came after the new settings were applied (while reading or
// writing the modem lines) the saved settings are put back first.
int RS232_OpenComport(int comport_number, int baudrate, const char *mode);

// Waits until the output has left the port (at most a couple of seconds, so
// a stuck adapter cannot hang it), puts back the tuning applied at open,
// drops DTR and RTS, restores the settings saved at open, unlocks and closes.
// Reports failures of putting the tuning back and of the modem-line requests
// and always goes on to the end.
void RS232_CloseComport(int comport_number);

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

// What the last RS232_OpenComport of the port found and did about the
// tuning; stays valid after the close, until the next open. Before any open:
// kind OTHER.
RS232_Tuning RS232_GetTuning(int comport_number);

// Discards received-but-unread data, written-but-unsent data, or both.
void RS232_flushRX(int comport_number);
void RS232_flushTX(int comport_number);
void RS232_flushRXTX(int comport_number);

// One read of at most `size` bytes into `buf` (which holds `size` bytes).
// Result: bytes read, 0 when nothing has arrived, negative when the read
// failed. Bytes of `buf` beyond those read are left as they were.
int RS232_PollComport(int comport_number, unsigned char *buf, int size);

// One write of one byte. Result: 0 when the write was accepted (0 bytes
// accepted included), 1 when it failed. No retry.
int RS232_SendByte(int comport_number, unsigned char byte);

// One write of `size` bytes. Result: what write() returned, so a partial
// write is the caller's to notice; negative on failure.
int RS232_SendBuf(int comport_number, const unsigned char *buf, int size);

// Sends the bytes of `text` up to its NUL one by one, ignoring failures.
void RS232_cputs(int comport_number, const char *text);

// Raise or drop one output line; the other lines keep their state. When the
// current line word cannot be read, nothing is written back.
void RS232_enableDTR(int comport_number);
void RS232_disableDTR(int comport_number);
void RS232_enableRTS(int comport_number);
void RS232_disableRTS(int comport_number);

// 1 when the input line is asserted, 0 when not or when it cannot be read.
int RS232_IsDCDEnabled(int comport_number);
int RS232_IsCTSEnabled(int comport_number);
int RS232_IsDSREnabled(int comport_number);

#endif

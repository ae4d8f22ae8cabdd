// rs232: serial ports by number.
//
// How it works
// ------------
// A port is named by its number, 0 to RS232_PORTNR - 1, which indexes the
// fixed device paths of `comports` (below) and, in rs232.cpp, one record per
// port (`Cport`): its descriptor, the terminal settings it had before it was
// opened and those it was given, and what the tuning found and changed.
//
// RS232_OpenComport opens the path non-blocking, takes an exclusive flock on
// it, saves the current settings, puts the line in raw mode at the requested
// rate and frame (no driver flow control, VMIN = VTIME = 0), raises DTR and
// RTS, and last tunes the port to hand each received byte over at once
// (rs232_tuning.h). RS232_CloseComport is the one way out: it lets the
// output drain (for at most a couple of seconds), undoes the tuning, drops
// DTR and RTS, puts back the saved settings, unlocks and closes. Every exit
// of a program that opened a port, normal, failed or by a signal, must go
// through it.
//
// A tuning that cannot be applied is not a failure: the port works as it
// did, and RS232_GetTuning tells the caller so that it can say what the user
// could do.
//
// Reads and writes never block: a poll returns at once with what has arrived,
// and a write the driver cannot take at once fails. A caller that must wait
// for the printer sleeps in RS232_WaitComport until there is something to
// read or room to write.
//
// Threads: the layer keeps nothing outside the port's own record, so ports
// of different numbers may be used from different threads at once; one
// port is one thread's at a time. The reports go through stdio (its own
// locks) and perror's errno, which is per thread.
//
// Reporting: argument errors are printed as English lines on standard output;
// failing system calls are reported with perror() on standard error. Nothing
// here ends the process or throws.
//
// Only RS232_OpenComport checks its port number; every other call expects a
// number that opened successfully and has not been closed yet.
#ifndef KESTRUP_RS232_H
#define KESTRUP_RS232_H

#include <signal.h>
#include <termios.h>

#include "serial/rs232_tuning.h"

inline constexpr int RS232_PORTNR = 38;

// Device paths by port number, each in a fixed field of 16 bytes.
extern const char comports[RS232_PORTNR][16];

// The rates RS232_OpenComport accepts, each with its terminal speed.
struct RS232_Rate {
    int bits_per_second;
    speed_t constant;
};
inline constexpr RS232_Rate RS232_rates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Opens, locks and configures port `comport_number` at `baudrate` bit/s with
// the frame `mode` ("8N1": data bits 5-8, parity N/E/O in either case, stop
// bits 1 or 2), reads the settings back, then raises DTR and RTS.
// Result: 0 when all of that is done; 1 on any failure, after a message.
// After a failing system call errno still holds its reason, so a caller can
// tell a missing device (ENOENT) from a refused one (EACCES); settings the
// driver did not take as asked fail as "unable to adjust portsettings " with
// EINVAL.
// On failure the port is left closed: no descriptor and no lock are held, and
// when the failure came after the new settings were applied (their read-back,
// the modem lines) the saved settings are put back first.
int RS232_OpenComport(int comport_number, int baudrate, const char *mode);

// Waits until the output has left the port (at most a couple of seconds, so
// a stuck adapter cannot hang it), puts back the tuning applied at open,
// drops DTR and RTS, restores the settings saved at open, unlocks and closes.
// Reports failures of putting the tuning or the settings back and of the
// modem-line requests, and always goes on to the end.
void RS232_CloseComport(int comport_number);

// Called just before the layer writes a failure's reason on standard error
// (perror's words), so that a front end whose console is in the middle of a
// line can end that line first. nullptr, the default: nothing is called.
void RS232_SetReportHook(void (*hook)());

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

// Waits up to `timeout_ms` until the port can take a byte (poll(2) for
// output). Result: positive when it can, 0 when the time ran out, negative
// when the wait failed or a signal cut it short. Changes nothing.
int RS232_WaitWritable(int comport_number, int timeout_ms);

// What RS232_WaitComport waits for and what it saw, as bits.
enum {
    RS232_READABLE = 1,  // a byte has arrived (or the read would fail at once)
    RS232_WRITABLE = 2,  // the port can take a byte
    RS232_HUNGUP = 4,    // the line is gone (see RS232_IsHungUp); always looked for
    RS232_WOKEN = 8,     // `wake_fd` has input
};

// Sleeps in ppoll(2) until the port is RS232_READABLE or RS232_WRITABLE as
// `events` asks, or its line hangs up, or `wake_fd` (-1: none) has input,
// for at most `timeout_ms` (negative: no limit), with the signal mask
// `sigmask` in force while it sleeps (nullptr: the thread's own), so that a
// caller can let in only there the signals that must cut the wait short.
// Result: the bits of what was seen, 0 when the time ran out, negative when
// the wait failed or a signal cut it short (errno tells: EINTR). Reads,
// writes and changes nothing, also on failure; the caller's mask is back as
// it was when it returns.
int RS232_WaitComport(int comport_number, int events, int timeout_ms, int wake_fd, const sigset_t *sigmask);

// 1 when the port's line has been hung up (the adapter pulled, the far end
// of a pty closed): reads then bring nothing, never an error, and only this
// tells a dead line from a quiet one. 0 otherwise. Waits for nothing.
int RS232_IsHungUp(int comport_number);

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

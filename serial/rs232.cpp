// rs232: serial ports by number. The contract of each call is in rs232.h.
#include "serial/rs232.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

const char comports[RS232_PORTNR][16] = {
    "/dev/ttyS0",   "/dev/ttyS1",   "/dev/ttyS2",   "/dev/ttyS3",   "/dev/ttyS4",
    "/dev/ttyS5",   "/dev/ttyS6",   "/dev/ttyS7",   "/dev/ttyS8",   "/dev/ttyS9",
    "/dev/ttyS10",  "/dev/ttyS11",  "/dev/ttyS12",  "/dev/ttyS13",  "/dev/ttyS14",
    "/dev/ttyS15",  "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3",
    "/dev/ttyUSB4", "/dev/ttyUSB5", "/dev/ttyAMA0", "/dev/ttyAMA1", "/dev/ttyACM0",
    "/dev/ttyACM1", "/dev/rfcomm0", "/dev/rfcomm1", "/dev/ircomm0", "/dev/ircomm1",
    "/dev/cuau0",   "/dev/cuau1",   "/dev/cuau2",   "/dev/cuau3",   "/dev/cuaU0",
    "/dev/cuaU1",   "/dev/cuaU2",   "/dev/cuaU3",
};

namespace {

// Per port: its descriptor, the settings it had before the open and those
// the open gives it, and what the tuning found and changed. Entry n is
// valid from a successful open of port n to its close. Nothing else here
// is kept between calls, so ports of different numbers may be used from
// different threads at once.
struct Port {
    int fd;
    struct termios old_port_settings;
    struct termios new_port_settings;
    int bits_per_second;  // the line's rate, for the drain's last wait
    RS232_TuningRecord tuning;
};

Port Cport[RS232_PORTNR];

// The frame a mode text asks for, as termios flags.
struct Frame {
    tcflag_t control;  // size, parity, stop bits
    tcflag_t input;    // IGNPAR or INPCK
};

// perror() itself may leave errno changed (stdio probes the stream); the
// caller still needs the reason of the step that failed.
void (*report_hook)() = nullptr;

void report(const char *text)
{
    const int reason = errno;
    if (report_hook != nullptr)
        report_hook();
    errno = reason;
    perror(text);
    errno = reason;
}

// Sets or clears `bits` in the modem word; writes nothing back when the word
// could not be read, since it would not be the device's.
void change_lines(int fd, int bits, bool raise)
{
    int status = 0;
    if (ioctl(fd, TIOCMGET, &status) == -1) {
        report("unable to get portstatus");
        return;
    }
    if (raise)
        status |= bits;
    else
        status &= ~bits;
    if (ioctl(fd, TIOCMSET, &status) == -1)
        report("unable to set portstatus");
}

int line_is_set(int comport_number, int bit)
{
    int status = 0;
    if (ioctl(Cport[comport_number].fd, TIOCMGET, &status) == -1)
        return 0;
    return (status & bit) ? 1 : 0;
}

// The termios speed of `baudrate`; false, after the message, for a rate
// not in the table.
bool speed_of(int baudrate, speed_t *speed)
{
    const RS232_Rate *rate = std::find_if(std::begin(RS232_rates), std::end(RS232_rates),
                                          [baudrate](const RS232_Rate &r) { return r.bits_per_second == baudrate; });
    if (rate == std::end(RS232_rates)) {
        puts("invalid baudrate");
        return false;
    }
    *speed = rate->constant;
    return true;
}

// The frame of a mode text such as "8N1"; false, after the message naming
// the first character that is wrong.
bool frame_of(const char *mode, Frame *frame)
{
    if (strlen(mode) != 3) {
        printf("invalid mode \"%s\"\n", mode);
        return false;
    }
    switch (mode[0]) {
    case '8': frame->control = CS8; break;
    case '7': frame->control = CS7; break;
    case '6': frame->control = CS6; break;
    case '5': frame->control = CS5; break;
    default:
        printf("invalid number of data-bits '%c'\n", mode[0]);
        return false;
    }
    switch (mode[1]) {
    case 'N':
    case 'n':
        frame->input = IGNPAR;
        break;
    case 'E':
    case 'e':
        frame->control |= PARENB;
        frame->input = INPCK;
        break;
    case 'O':
    case 'o':
        frame->control |= PARENB | PARODD;
        frame->input = INPCK;
        break;
    default:
        printf("invalid parity '%c'\n", mode[1]);
        return false;
    }
    switch (mode[2]) {
    case '1': break;
    case '2': frame->control |= CSTOPB; break;
    default:
        printf("invalid number of stop bits '%c'\n", mode[2]);
        return false;
    }
    return true;
}

// Opens the device non-blocking and takes its lock; -1, after the report,
// with nothing held.
int open_locked(const char *path)
{
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd == -1) {
        report("unable to open comport ");
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        close(fd);
        errno = reason;
        report("Another process has locked the comport.");
        return -1;
    }
    return fd;
}

// Raw mode at `speed` with `frame`: no driver flow control, no echo, no
// signals, reads returning at once.
void build_settings(struct termios &new_port_settings, speed_t speed, const Frame &frame)
{
    memset(&new_port_settings, 0, sizeof new_port_settings);
    new_port_settings.c_cflag = frame.control | CLOCAL | CREAD;
    new_port_settings.c_iflag = frame.input;
    new_port_settings.c_oflag = 0;
    new_port_settings.c_lflag = 0;
    new_port_settings.c_cc[VMIN] = 0;
    new_port_settings.c_cc[VTIME] = 0;
    cfsetispeed(&new_port_settings, speed);
    cfsetospeed(&new_port_settings, speed);
}

// Whether the driver took what it was asked: one that kept another rate,
// frame or line discipline without a word would garble every byte. A
// pseudo-terminal has no wire and keeps no character size or parity (it
// reads back CS8 without PARENB whatever it is given), so on one those two
// are not asked for.
bool settings_took(int fd, const struct termios &new_port_settings)
{
    struct termios now = {};
    if (tcgetattr(fd, &now) == -1)
        return false;
    tcflag_t frame = CSTOPB | CLOCAL | CREAD | CRTSCTS;
    struct stat info = {};
    const bool pty = fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && major(info.st_rdev) >= 136 &&
                     major(info.st_rdev) <= 143;
    if (!pty)
        frame |= CSIZE | PARENB | PARODD;
    return cfgetispeed(&now) == cfgetispeed(&new_port_settings) &&
           cfgetospeed(&now) == cfgetospeed(&new_port_settings) &&
           (now.c_cflag & frame) == (new_port_settings.c_cflag & frame) &&
           now.c_iflag == new_port_settings.c_iflag && now.c_oflag == new_port_settings.c_oflag &&
           now.c_lflag == new_port_settings.c_lflag && now.c_cc[VMIN] == new_port_settings.c_cc[VMIN] &&
           now.c_cc[VTIME] == new_port_settings.c_cc[VTIME];
}

// The one way out of a failed open: the old settings back when they had
// been replaced, then the descriptor closed; errno and the report are the
// failing step's.
int fail_open(Port &port, bool settings_changed, const char *text)
{
    const int reason = errno;
    if (settings_changed)
        tcsetattr(port.fd, TCSANOW, &port.old_port_settings);
    close(port.fd);
    errno = reason;
    report(text);
    return 1;
}

}  // namespace

int RS232_OpenComport(int comport_number, int baudrate, const char *mode)
{
    if (comport_number < 0 || comport_number >= RS232_PORTNR) {
        puts("illegal comport number");
        return 1;
    }
    speed_t speed = 0;
    Frame frame = {};
    if (!speed_of(baudrate, &speed) || !frame_of(mode, &frame))
        return 1;

    Port &port = Cport[comport_number];
    port = Port{};
    port.fd = open_locked(comports[comport_number]);
    if (port.fd == -1)
        return 1;
    if (tcgetattr(port.fd, &port.old_port_settings) == -1)
        return fail_open(port, false, "unable to read portsettings ");
    build_settings(port.new_port_settings, speed, frame);
    if (tcsetattr(port.fd, TCSANOW, &port.new_port_settings) == -1)
        return fail_open(port, false, "unable to adjust portsettings ");
    if (!settings_took(port.fd, port.new_port_settings)) {
        errno = EINVAL;
        return fail_open(port, true, "unable to adjust portsettings ");
    }

    // From here on the device carries our settings: a failure puts the old
    // ones back before letting go of it.
    int status = 0;
    if (ioctl(port.fd, TIOCMGET, &status) == -1)
        return fail_open(port, true, "unable to get portstatus");
    status |= TIOCM_DTR | TIOCM_RTS;
    if (ioctl(port.fd, TIOCMSET, &status) == -1)
        return fail_open(port, true, "unable to set portstatus");

    // Last, so that no failure of the open comes after it: a tuning is only
    // ever put back by the close.
    port.bits_per_second = baudrate;
    port.tuning = rs232_tune(port.fd);
    return 0;
}

RS232_Tuning RS232_GetTuning(int comport_number) { return Cport[comport_number].tuning.seen; }

void RS232_SetReportHook(void (*hook)()) { report_hook = hook; }

void RS232_CloseComport(int comport_number)
{
    Port &port = Cport[comport_number];
    // Writing rx_trig_bytes empties the FIFOs, and the old settings may be
    // another speed: both wait until the last byte (the EOT) has gone.
    rs232_drain(port.fd, port.bits_per_second);
    rs232_untune(port.tuning, port.fd);
    change_lines(port.fd, TIOCM_DTR | TIOCM_RTS, false);
    if (tcsetattr(port.fd, TCSANOW, &port.old_port_settings) == -1)
        report("unable to restore portsettings ");
    flock(port.fd, LOCK_UN);
    close(port.fd);
}

void RS232_flushRX(int comport_number) { tcflush(Cport[comport_number].fd, TCIFLUSH); }

void RS232_flushTX(int comport_number) { tcflush(Cport[comport_number].fd, TCOFLUSH); }

void RS232_flushRXTX(int comport_number) { tcflush(Cport[comport_number].fd, TCIOFLUSH); }

int RS232_PollComport(int comport_number, unsigned char *buf, int size)
{
    return static_cast<int>(read(Cport[comport_number].fd, buf, static_cast<size_t>(size)));
}

int RS232_SendByte(int comport_number, unsigned char byte)
{
    return write(Cport[comport_number].fd, &byte, 1) < 0 ? 1 : 0;
}

int RS232_WaitWritable(int comport_number, int timeout_ms)
{
    struct pollfd port = {Cport[comport_number].fd, POLLOUT, 0};
    return poll(&port, 1, timeout_ms);
}

int RS232_WaitComport(int comport_number, int events, int timeout_ms, int wake_fd, const sigset_t *sigmask)
{
    short asked = 0;
    if ((events & RS232_READABLE) != 0)
        asked |= POLLIN;
    if ((events & RS232_WRITABLE) != 0)
        asked |= POLLOUT;
    struct pollfd fds[2] = {{Cport[comport_number].fd, asked, 0}, {wake_fd, POLLIN, 0}};
    const nfds_t count = wake_fd >= 0 ? 2 : 1;
    const struct timespec limit = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    const int ready = ppoll(fds, count, timeout_ms < 0 ? nullptr : &limit, sigmask);
    if (ready <= 0)
        return ready;
    int seen = 0;
    if ((fds[0].revents & POLLIN) != 0)
        seen |= RS232_READABLE;
    if ((fds[0].revents & POLLOUT) != 0)
        seen |= RS232_WRITABLE;
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        seen |= RS232_HUNGUP;
    if (count == 2 && fds[1].revents != 0)
        seen |= RS232_WOKEN;
    return seen;
}

int RS232_IsHungUp(int comport_number)
{
    struct pollfd port = {Cport[comport_number].fd, POLLIN, 0};
    return poll(&port, 1, 0) > 0 && (port.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ? 1 : 0;
}

int RS232_SendBuf(int comport_number, const unsigned char *buf, int size)
{
    return static_cast<int>(write(Cport[comport_number].fd, buf, static_cast<size_t>(size)));
}

void RS232_cputs(int comport_number, const char *text)
{
    for (; *text != '\0'; ++text)
        RS232_SendByte(comport_number, static_cast<unsigned char>(*text));
}

void RS232_enableDTR(int comport_number) { change_lines(Cport[comport_number].fd, TIOCM_DTR, true); }

void RS232_disableDTR(int comport_number) { change_lines(Cport[comport_number].fd, TIOCM_DTR, false); }

void RS232_enableRTS(int comport_number) { change_lines(Cport[comport_number].fd, TIOCM_RTS, true); }

void RS232_disableRTS(int comport_number) { change_lines(Cport[comport_number].fd, TIOCM_RTS, false); }

int RS232_IsDCDEnabled(int comport_number) { return line_is_set(comport_number, TIOCM_CAR); }

int RS232_IsCTSEnabled(int comport_number) { return line_is_set(comport_number, TIOCM_CTS); }

int RS232_IsDSREnabled(int comport_number) { return line_is_set(comport_number, TIOCM_DSR); }

// rs232: serial ports by number. The contract of each call is in rs232.h.
#include "rs232.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include <fcntl.h>
#include <linux/serial.h>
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

int Cport[RS232_PORTNR];
struct termios old_port_settings[RS232_PORTNR];
struct termios new_port_settings;

// Per port: what the tuning found at open and what it changed, so that close
// puts back exactly that.
struct PortTuning {
    RS232_Tuning seen;
    int bits_per_second;         // the line's rate, for the drain's last wait
    bool trigger_written;        // rx_trig_bytes was written: `seen.found` goes back
    char trigger_path[64];       // that attribute, under /sys/dev/char/
    bool flags_written;          // TIOCSSERIAL took new flags: `old_serial` goes back
    struct serial_struct old_serial;
};

PortTuning port_tuning[RS232_PORTNR];

// How long close lets the output drain; past it a stuck line is given up.
constexpr long drain_limit_ms = 2000;
constexpr long drain_step_ms = 5;

struct Rate {
    int bits_per_second;
    speed_t constant;
};

constexpr Rate rates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// perror() itself may leave errno changed (stdio probes the stream); the
// caller still needs the reason of the step that failed.
void report(const char *text)
{
    const int reason = errno;
    perror(text);
    errno = reason;
}

// Likewise across the cleanup's close().
void close_and_report(int fd, const char *text)
{
    const int reason = errno;
    close(fd);
    errno = reason;
    report(text);
}

// Sets or clears `bits` in the modem word; writes nothing back when the word
// could not be read, since it would not be the device's.
void change_lines(int fd, int bits, bool raise)
{
    int status = 0;
    if (ioctl(fd, TIOCMGET, &status) == -1) {
        perror("unable to get portstatus");
        return;
    }
    if (raise)
        status |= bits;
    else
        status &= ~bits;
    if (ioctl(fd, TIOCMSET, &status) == -1)
        perror("unable to set portstatus");
}

int line_is_set(int comport_number, int bit)
{
    int status = 0;
    if (ioctl(Cport[comport_number], TIOCMGET, &status) == -1)
        return 0;
    return (status & bit) ? 1 : 0;
}

// A sysfs attribute holding one decimal number (a trailing newline allowed).
// Plain open/read: what is read or written here goes to a driver.
bool read_attribute(const char *path, int *value)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return false;
    char text[32];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0)
        return false;
    text[got] = '\0';
    char *end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    if (end == text || errno != 0 || number < 0 || number > 1000000)
        return false;
    for (; *end != '\0'; ++end)
        if (*end != '\n' && *end != ' ')
            return false;
    *value = static_cast<int>(number);
    return true;
}

bool write_attribute(const char *path, int value)
{
    const int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd == -1)
        return false;
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%d\n", value);
    const bool written = write(fd, text, static_cast<size_t>(length)) == length;
    const int reason = errno;
    close(fd);
    errno = reason;
    return written;
}

// 8250 family: the receive trigger to 1 byte, read back.
void tune_trigger(PortTuning &tuning, int found)
{
    tuning.seen.kind = RS232_PORT_UART_FIFO;
    tuning.seen.found = found;
    if (found <= 1) {
        tuning.seen.applied = 1;
        return;
    }
    if (!write_attribute(tuning.trigger_path, 1))
        return;
    tuning.trigger_written = true;
    int now = 0;
    tuning.seen.applied = read_attribute(tuning.trigger_path, &now) && now == 1;
}

// ftdi_sio: the low-latency flag, read back. The driver keeps the timer it
// had for when the flag goes again.
void tune_latency(PortTuning &tuning, int fd, int found)
{
    tuning.seen.kind = RS232_PORT_FTDI;
    tuning.seen.found = found;
    if (found <= 1) {
        tuning.seen.applied = 1;
        return;
    }
    struct serial_struct serial = {};
    if (ioctl(fd, TIOCGSERIAL, &serial) == -1)
        return;
    tuning.old_serial = serial;
    serial.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(fd, TIOCSSERIAL, &serial) == -1)
        return;
    tuning.flags_written = true;
    struct serial_struct now = {};
    tuning.seen.applied = ioctl(fd, TIOCGSERIAL, &now) == 0 && (now.flags & ASYNC_LOW_LATENCY) != 0;
}

void tune(int comport_number, int fd, int bits_per_second)
{
    PortTuning &tuning = port_tuning[comport_number];
    tuning.bits_per_second = bits_per_second;
    struct stat info = {};
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode))
        return;
    const unsigned major_number = major(info.st_rdev);
    const unsigned minor_number = minor(info.st_rdev);
    std::snprintf(tuning.trigger_path, sizeof tuning.trigger_path, "/sys/dev/char/%u:%u/rx_trig_bytes",
                  major_number, minor_number);
    int found = 0;
    if (read_attribute(tuning.trigger_path, &found)) {
        tune_trigger(tuning, found);
        return;
    }
    char latency_path[64];
    std::snprintf(latency_path, sizeof latency_path, "/sys/dev/char/%u:%u/device/latency_timer",
                  major_number, minor_number);
    if (read_attribute(latency_path, &found))
        tune_latency(tuning, fd, found);
}

void untune(int comport_number, int fd)
{
    PortTuning &tuning = port_tuning[comport_number];
    if (tuning.flags_written && ioctl(fd, TIOCSSERIAL, &tuning.old_serial) == -1)
        report("unable to restore serial flags");
    tuning.flags_written = false;
    if (tuning.trigger_written && !write_attribute(tuning.trigger_path, tuning.seen.found))
        report("unable to restore rx_trig_bytes");
    tuning.trigger_written = false;
}

long now_ms()
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

void pause_ms(long ms)
{
    const struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

// Until what was written has left the port, or the limit. tcdrain() would
// wait for good on a stuck adapter, so the queue is polled instead: the
// tty's output queue, then the UART's own transmitter (TIOCSERGETLSR, 8250
// family). A port that cannot tell about its transmitter (USB adapters)
// gets a few character times for its last byte to leave the wire.
void drain(int fd, int bits_per_second)
{
    const long deadline = now_ms() + drain_limit_ms;
    for (;;) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) == -1)
            return;
        if (queued == 0) {
            unsigned int line_status = 0;
            if (ioctl(fd, TIOCSERGETLSR, &line_status) == 0) {
                if ((line_status & TIOCSER_TEMT) != 0)
                    return;
            } else {
                if (bits_per_second > 0)
                    pause_ms((30 * 1000L + bits_per_second - 1) / bits_per_second);
                return;
            }
        }
        if (now_ms() >= deadline)
            return;
        pause_ms(drain_step_ms);
    }
}

}  // namespace

int RS232_OpenComport(int comport_number, int baudrate, const char *mode)
{
    if (comport_number < 0 || comport_number >= RS232_PORTNR) {
        puts("illegal comport number");
        return 1;
    }

    const Rate *rate = std::find_if(std::begin(rates), std::end(rates),
                                    [baudrate](const Rate &r) { return r.bits_per_second == baudrate; });
    if (rate == std::end(rates)) {
        puts("invalid baudrate");
        return 1;
    }
    const speed_t speed = rate->constant;

    if (strlen(mode) != 3) {
        printf("invalid mode \"%s\"\n", mode);
        return 1;
    }

    tcflag_t size = 0;
    switch (mode[0]) {
    case '8': size = CS8; break;
    case '7': size = CS7; break;
    case '6': size = CS6; break;
    case '5': size = CS5; break;
    default:
        printf("invalid number of data-bits '%c'\n", mode[0]);
        return 1;
    }

    tcflag_t parity = 0;
    tcflag_t parity_input = 0;
    switch (mode[1]) {
    case 'N':
    case 'n':
        parity_input = IGNPAR;
        break;
    case 'E':
    case 'e':
        parity = PARENB;
        parity_input = INPCK;
        break;
    case 'O':
    case 'o':
        parity = PARENB | PARODD;
        parity_input = INPCK;
        break;
    default:
        printf("invalid parity '%c'\n", mode[1]);
        return 1;
    }

    tcflag_t stop = 0;
    switch (mode[2]) {
    case '1': stop = 0; break;
    case '2': stop = CSTOPB; break;
    default:
        printf("invalid number of stop bits '%c'\n", mode[2]);
        return 1;
    }

    port_tuning[comport_number] = PortTuning{};
    const int fd = open(comports[comport_number], O_RDWR | O_NOCTTY | O_NONBLOCK);
    Cport[comport_number] = fd;
    if (fd == -1) {
        report("unable to open comport ");
        return 1;
    }

    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close_and_report(fd, "Another process has locked the comport.");
        return 1;
    }

    if (tcgetattr(fd, &old_port_settings[comport_number]) == -1) {
        close_and_report(fd, "unable to read portsettings ");
        return 1;
    }

    memset(&new_port_settings, 0, sizeof new_port_settings);
    new_port_settings.c_cflag = size | parity | stop | CLOCAL | CREAD;
    new_port_settings.c_iflag = parity_input;
    new_port_settings.c_oflag = 0;
    new_port_settings.c_lflag = 0;
    new_port_settings.c_cc[VMIN] = 0;
    new_port_settings.c_cc[VTIME] = 0;
    cfsetispeed(&new_port_settings, speed);
    cfsetospeed(&new_port_settings, speed);
    if (tcsetattr(fd, TCSANOW, &new_port_settings) == -1) {
        close_and_report(fd, "unable to adjust portsettings ");
        return 1;
    }

    // From here on the device carries our settings: a failure must put the
    // old ones back before letting go of it.
    int status = 0;
    if (ioctl(fd, TIOCMGET, &status) == -1) {
        const int reason = errno;
        tcsetattr(fd, TCSANOW, &old_port_settings[comport_number]);
        errno = reason;
        close_and_report(fd, "unable to get portstatus");
        return 1;
    }
    status |= TIOCM_DTR | TIOCM_RTS;
    if (ioctl(fd, TIOCMSET, &status) == -1) {
        const int reason = errno;
        tcsetattr(fd, TCSANOW, &old_port_settings[comport_number]);
        errno = reason;
        close_and_report(fd, "unable to set portstatus");
        return 1;
    }

    // Last, so that no failure of the open comes after it: a tuning is only
    // ever put back by the close.
    tune(comport_number, fd, baudrate);
    return 0;
}

RS232_Tuning RS232_GetTuning(int comport_number) { return port_tuning[comport_number].seen; }

void RS232_CloseComport(int comport_number)
{
    const int fd = Cport[comport_number];
    // Writing rx_trig_bytes empties the FIFOs, and the old settings may be
    // another speed: both wait until the last byte (the EOT) has gone.
    drain(fd, port_tuning[comport_number].bits_per_second);
    untune(comport_number, fd);
    change_lines(fd, TIOCM_DTR | TIOCM_RTS, false);
    tcsetattr(fd, TCSANOW, &old_port_settings[comport_number]);
    flock(fd, LOCK_UN);
    close(fd);
}

void RS232_flushRX(int comport_number) { tcflush(Cport[comport_number], TCIFLUSH); }

void RS232_flushTX(int comport_number) { tcflush(Cport[comport_number], TCOFLUSH); }

void RS232_flushRXTX(int comport_number) { tcflush(Cport[comport_number], TCIOFLUSH); }

int RS232_PollComport(int comport_number, unsigned char *buf, int size)
{
    return static_cast<int>(read(Cport[comport_number], buf, static_cast<size_t>(size)));
}

int RS232_SendByte(int comport_number, unsigned char byte)
{
    return write(Cport[comport_number], &byte, 1) < 0 ? 1 : 0;
}

int RS232_SendBuf(int comport_number, const unsigned char *buf, int size)
{
    return static_cast<int>(write(Cport[comport_number], buf, static_cast<size_t>(size)));
}

void RS232_cputs(int comport_number, const char *text)
{
    for (; *text != '\0'; ++text)
        RS232_SendByte(comport_number, static_cast<unsigned char>(*text));
}

void RS232_enableDTR(int comport_number) { change_lines(Cport[comport_number], TIOCM_DTR, true); }

void RS232_disableDTR(int comport_number) { change_lines(Cport[comport_number], TIOCM_DTR, false); }

void RS232_enableRTS(int comport_number) { change_lines(Cport[comport_number], TIOCM_RTS, true); }

void RS232_disableRTS(int comport_number) { change_lines(Cport[comport_number], TIOCM_RTS, false); }

int RS232_IsDCDEnabled(int comport_number) { return line_is_set(comport_number, TIOCM_CAR); }

int RS232_IsCTSEnabled(int comport_number) { return line_is_set(comport_number, TIOCM_CTS); }

int RS232_IsDSREnabled(int comport_number) { return line_is_set(comport_number, TIOCM_DSR); }

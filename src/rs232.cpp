// rs232: serial ports by number. The contract of each call is in rs232.h.
#include "rs232.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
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

    return 0;
}

void RS232_CloseComport(int comport_number)
{
    const int fd = Cport[comport_number];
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

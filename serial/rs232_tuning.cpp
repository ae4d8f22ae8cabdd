// rs232 tuning; how it works is in rs232_tuning.h.
#include "serial/rs232_tuning.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Pause between two looks at the output queue. The deadline is tested before the pause, so a drain
// may pass its limit by about one step.
constexpr long drain_step_ms = 5;

// A sysfs attribute holding one decimal number (a trailing newline allowed).
// Plain open/read: what is read or written here goes to a driver.
bool read_attribute(const char *path, int *value)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return false;
    // One byte is kept back for the terminator, so at most 31 characters are read.
    char text[32];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0)
        return false;
    text[got] = '\0';
    char *end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    // No digits leave `end` at the start, and a number too big for long sets errno. The upper
    // bound makes the cast to int lossless.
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
    // close() may overwrite errno, and rs232_untune reports it with perror.
    const int reason = errno;
    close(fd);
    errno = reason;
    return written;
}

// 8250 family: the receive trigger to 1 byte, read back.
void tune_trigger(RS232_TuningRecord &record, int found)
{
    record.seen.kind = RS232_PORT_UART_FIFO;
    record.seen.found = found;
    // Nothing is written here, so trigger_written stays false and rs232_untune leaves the port
    // alone.
    if (found <= 1) {
        record.seen.applied = 1;
        return;
    }
    if (!write_attribute(record.trigger_path, 1))
        return;
    // Set before the read-back: even if that fails, the old value must return. With 14 found, 1 is
    // written now and 14 by rs232_untune.
    record.trigger_written = true;
    int now = 0;
    record.seen.applied = read_attribute(record.trigger_path, &now) && now == 1;
}

// ftdi_sio: the low-latency flag, read back. The driver keeps the timer it
// had for when the flag goes again.
void tune_latency(RS232_TuningRecord &record, int fd, int found)
{
    record.seen.kind = RS232_PORT_FTDI;
    record.seen.found = found;
    if (found <= 1) {
        record.seen.applied = 1;
        return;
    }
    struct serial_struct serial = {};
    if (ioctl(fd, TIOCGSERIAL, &serial) == -1)
        return;
    // Copied before the flag is added, so that the restore carries the settings as they were
    // found.
    record.old_serial = serial;
    serial.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(fd, TIOCSSERIAL, &serial) == -1)
        return;
    record.flags_written = true;
    struct serial_struct now = {};
    // A successful set does not prove the driver kept the flag, so the flags are asked for again.
    record.seen.applied = ioctl(fd, TIOCGSERIAL, &now) == 0 && (now.flags & ASYNC_LOW_LATENCY) != 0;
}

// The monotonic clock keeps a change of the system time from stretching or cutting the drain's
// deadline.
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

}  // namespace

RS232_TuningRecord rs232_tune(int fd)
{
    RS232_TuningRecord record = {};
    struct stat info = {};
    // The zeroed record already means RS232_PORT_OTHER with nothing to put back.
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode))
        return record;
    const unsigned major_number = major(info.st_rdev);
    const unsigned minor_number = minor(info.st_rdev);
    std::snprintf(record.trigger_path, sizeof record.trigger_path, "/sys/dev/char/%u:%u/rx_trig_bytes",
                  major_number, minor_number);
    int found = 0;
    // A readable trigger settles the kind, so a port gets at most one of the two tunings.
    if (read_attribute(record.trigger_path, &found)) {
        tune_trigger(record, found);
        return record;
    }
    char latency_path[64];
    std::snprintf(latency_path, sizeof latency_path, "/sys/dev/char/%u:%u/device/latency_timer",
                  major_number, minor_number);
    if (read_attribute(latency_path, &found))
        tune_latency(record, fd, found);
    return record;
}

void rs232_untune(RS232_TuningRecord &record, int fd)
{
    // The flags go back through `fd`, which must still be open on the port; the trigger goes back
    // by its path. Both marks are cleared even after a failure, so a second call does nothing.
    if (record.flags_written && ioctl(fd, TIOCSSERIAL, &record.old_serial) == -1)
        perror("unable to restore serial flags");
    record.flags_written = false;
    if (record.trigger_written && !write_attribute(record.trigger_path, record.seen.found))
        perror("unable to restore rx_trig_bytes");
    record.trigger_written = false;
}

void rs232_drain(int fd, int bits_per_second)
{
    const long deadline = now_ms() + rs232_drain_limit_ms;
    for (;;) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) == -1)
            return;
        // An empty queue is not the end: the transmitter may still be shifting out bytes. Until it
        // reports empty, the loop goes on polling up to the deadline.
        if (queued == 0) {
            unsigned int line_status = 0;
            if (ioctl(fd, TIOCSERGETLSR, &line_status) == 0) {
                if ((line_status & TIOCSER_TEMT) != 0)
                    return;
            } else {
                // Thirty bit times, rounded up to whole milliseconds: at 9600 bits per second,
                // 39599 / 9600 gives 4 ms. The test also avoids a division by zero.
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

// careful-sender: the printer's protocol as a careful C++ program would
// speak it, every wait a poll(2) on the port with its time stated, so that
// the bench has a sender beside kestrup that costs no CPU while it waits.
//
//   careful-sender DEVICE FILE [--wait-first]
//
// One byte out; its reply waited for up to 6 s; on XOFF nothing more goes
// out until XON (or any other byte); a one-second pause every 256 bytes;
// EOT at the end. --wait-first offers the first byte again after each
// unanswered wait until the printer answers, as the CUPS backend does for
// a printer that is switched off. SIGTERM or SIGINT ends it at the next
// wake, with the EOT. Prints one line of counters when done.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr unsigned char xon = 0x11, xoff = 0x13, eot = 0x04;
constexpr int reply_ms = 6000;
constexpr int burst = 256;

volatile std::sig_atomic_t stop = 0;

extern "C" void on_stop(int) { stop = 1; }

long long now_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// The next byte from the printer within `ms` (negative: no limit); -1 when
// the time ran out, a stop came, or the line failed.
int next_byte(int fd, int ms)
{
    const long long end = ms < 0 ? -1 : now_ms() + ms;
    while (!stop) {
        int left = -1;
        if (end >= 0) {
            left = static_cast<int>(end - now_ms());
            if (left <= 0)
                return -1;
        }
        pollfd port{fd, POLLIN, 0};
        const int ready = poll(&port, 1, left);
        if (ready < 0 && errno != EINTR)
            return -1;
        if (ready <= 0)
            continue;
        unsigned char byte = 0;
        const ssize_t got = read(fd, &byte, 1);
        if (got == 1)
            return byte;
        if (got < 0 && errno != EAGAIN && errno != EINTR)
            return -1;
        if ((port.revents & POLLHUP) != 0)
            return -1;
    }
    return -1;
}

bool send(int fd, unsigned char byte)
{
    for (int tries = 0; tries < 100; ++tries) {
        if (write(fd, &byte, 1) == 1)
            return true;
        if (errno != EAGAIN && errno != EINTR)
            return false;
        pollfd port{fd, POLLOUT, 0};
        poll(&port, 1, 100);
    }
    return false;
}

void pause_ms(int ms)
{
    const long long end = now_ms() + ms;
    for (long long left = ms; left > 0 && !stop; left = end - now_ms())
        poll(nullptr, 0, static_cast<int>(left));
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "--wait-first") != 0)) {
        std::fputs("usage: careful-sender DEVICE FILE [--wait-first]\n", stderr);
        return 2;
    }
    const bool wait_first = argc == 4;
    struct sigaction action{};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    std::FILE *file = std::fopen(argv[2], "rb");
    if (file == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    std::vector<unsigned char> data;
    for (int c; (c = std::fgetc(file)) != EOF;)
        data.push_back(static_cast<unsigned char>(c));
    std::fclose(file);

    const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    termios line{};
    tcgetattr(fd, &line);
    cfmakeraw(&line);
    line.c_cflag |= CLOCAL | CREAD;
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    cfsetispeed(&line, B2400);
    cfsetospeed(&line, B2400);
    tcsetattr(fd, TCSANOW, &line);
    tcflush(fd, TCIOFLUSH);

    long sent = 0, answered = 0, xoffs = 0, xons = 0, offers = 0;
    for (size_t i = 0; i < data.size() && !stop;) {
        if (!send(fd, data[i]))
            break;
        ++sent;
        if (sent % burst == 0)
            pause_ms(1000);
        int reply = next_byte(fd, reply_ms);
        if (reply == xoff) {
            ++xoffs;
            do
                reply = next_byte(fd, -1);
            while (reply == xoff);
            xons += reply == xon;
        }
        if (reply >= 0) {
            ++answered;
        } else if (wait_first && answered == 0 && !stop) {
            ++offers;
            continue;  // the same byte again
        }
        ++i;
    }
    send(fd, eot);
    tcdrain(fd);
    close(fd);
    std::printf("sent=%ld answered=%ld xoffs=%ld xons=%ld offers=%ld stopped=%d\n", sent + 1, answered, xoffs,
                xons, offers, stop ? 1 : 0);
    return 0;
}

// rig-hold-lock PATH: holds an exclusive flock on PATH for a test.
//
// Opens PATH (a pty slave, so no controlling terminal is taken), locks it,
// says "locked" on standard output and keeps the lock until standard input
// reaches its end or SIGTERM arrives; then exits 0. A test gives it a pipe as
// standard input and closes its end to let go.
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stop = 0;

extern "C" void on_term(int) { stop = 1; }

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: rig-hold-lock PATH\n", stderr);
        return 2;
    }

    // SIGTERM stays blocked except inside ppoll(), so it cannot slip in
    // between the check of `stop` and the wait.
    struct sigaction action = {};
    action.sa_handler = on_term;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigset_t term, waiting;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &waiting);
    sigdelset(&waiting, SIGTERM);

    const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd == -1) {
        std::perror("rig-hold-lock: open");
        return 1;
    }
    if (flock(fd, LOCK_EX) != 0) {
        std::perror("rig-hold-lock: flock");
        return 1;
    }
    std::fputs("locked\n", stdout);
    std::fflush(stdout);

    char scratch[256];
    while (!stop) {
        struct pollfd input = {STDIN_FILENO, POLLIN, 0};
        const int ready = ppoll(&input, 1, nullptr, &waiting);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Anything written to it is ignored; only its end counts.
        const ssize_t got = read(STDIN_FILENO, scratch, sizeof scratch);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            break;
    }
    close(fd);
    return 0;
}

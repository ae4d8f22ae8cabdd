/* portctl: the few things the guest's scripts must do to a serial port that
 * busybox cannot (it has no flock, and its stty cannot drop the modem lines).
 *
 *   portctl hold PATH READY   lock PATH as kestrup does, create READY once the
 *                             lock is taken, then keep it until SIGTERM
 *   portctl probe PATH        try that lock once: exit 0 when it was free,
 *                             3 when another process holds it, 1 on error
 *   portctl lower PATH        drop DTR and RTS and leave them down (with
 *                             -hupcl set, closing does not touch them)
 *   portctl asuser UID CMD [ARG]...
 *                             run CMD as the ordinary user UID (group UID, no
 *                             other groups): busybox has no su without a
 *                             passwd file
 *
 * Statically linked: the guest has no C library of its own.
 */
#define _DEFAULT_SOURCE  /* flock(), setgroups() */
#include <errno.h>
#include <grp.h>
#include <stdlib.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

static volatile sig_atomic_t stop_requested = 0;

static void on_stop(int signal_number)
{
    (void)signal_number;
    stop_requested = 1;
}

/* The same open as the tool's, so a lock taken here is the one it meets. */
static int open_port(const char *path)
{
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd == -1)
        fprintf(stderr, "portctl: %s: %s\n", path, strerror(errno));
    return fd;
}

static int hold(const char *path, const char *ready)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);

    const int fd = open_port(path);
    if (fd == -1)
        return 1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        fprintf(stderr, "portctl: lock %s: %s\n", path, strerror(errno));
        close(fd);
        return 1;
    }
    const int marker = open(ready, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (marker == -1) {
        fprintf(stderr, "portctl: %s: %s\n", ready, strerror(errno));
        close(fd);
        return 1;
    }
    close(marker);

    sigset_t none;
    sigemptyset(&none);
    while (!stop_requested)
        sigsuspend(&none);
    flock(fd, LOCK_UN);
    close(fd);
    return 0;
}

static int probe(const char *path)
{
    const int fd = open_port(path);
    if (fd == -1)
        return 1;
    int result = 0;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            result = 3;
        } else {
            fprintf(stderr, "portctl: lock %s: %s\n", path, strerror(errno));
            result = 1;
        }
    } else {
        flock(fd, LOCK_UN);
    }
    close(fd);
    return result;
}

static int lower(const char *path)
{
    const int fd = open_port(path);
    if (fd == -1)
        return 1;
    int lines = TIOCM_DTR | TIOCM_RTS;
    int result = 0;
    if (ioctl(fd, TIOCMBIC, &lines) == -1) {
        fprintf(stderr, "portctl: TIOCMBIC %s: %s\n", path, strerror(errno));
        result = 1;
    }
    close(fd);
    return result;
}

static int as_user(const char *uid_text, char *command[])
{
    char *end = NULL;
    const long uid = strtol(uid_text, &end, 10);
    if (end == uid_text || *end != '\0' || uid <= 0) {
        fprintf(stderr, "portctl: not an ordinary uid: %s\n", uid_text);
        return 2;
    }
    if (setgroups(0, NULL) != 0 || setgid((gid_t)uid) != 0 || setuid((uid_t)uid) != 0) {
        fprintf(stderr, "portctl: becoming %ld: %s\n", uid, strerror(errno));
        return 1;
    }
    execv(command[0], command);
    fprintf(stderr, "portctl: %s: %s\n", command[0], strerror(errno));
    return 127;
}

int main(int argc, char *argv[])
{
    if (argc >= 4 && strcmp(argv[1], "asuser") == 0)
        return as_user(argv[2], argv + 3);
    if (argc == 4 && strcmp(argv[1], "hold") == 0)
        return hold(argv[2], argv[3]);
    if (argc == 3 && strcmp(argv[1], "probe") == 0)
        return probe(argv[2]);
    if (argc == 3 && strcmp(argv[1], "lower") == 0)
        return lower(argv[2]);
    fprintf(stderr, "usage: portctl hold PATH READY | probe PATH | lower PATH | asuser UID CMD [ARG]...\n");
    return 2;
}

// bench-measure: runs one command and writes its wait4() resource usage.
//
//   bench-measure OUTFILE LIMIT_S -- CMD ARGS...
//
// The peak resident size the kernel reports for a process starts from the
// size of the process it was forked from, and an exec keeps it. Forked from
// the Python driver, every client would show the driver's 16 MiB. This
// program is linked statically and stays small, so the peak it reports for
// its child is the child's own; it writes its own size at the fork too, the
// floor under that figure.
//
// OUTFILE gets key=value lines: status, utime_us, stime_us, maxrss_kib,
// floor_kib, killed. A child still running after LIMIT_S seconds gets
// SIGTERM, so that a client held in a wait ends as a user stops it, and
// SIGKILL if it is still there 5 s later; `killed` says it was stopped.
// The exit status is the child's (128 + signal when a signal ended it).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t expired = 0;

extern "C" void on_alarm(int) { expired = 1; }

long resident_kib()
{
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            kib = std::strtol(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kib;
}

long micros(const timeval &t) { return t.tv_sec * 1000000L + t.tv_usec; }

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
        std::fputs("usage: bench-measure OUTFILE LIMIT_S -- CMD ARGS...\n", stderr);
        return 2;
    }
    const char *out_path = argv[1];
    const unsigned limit = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));

    const long floor_kib = resident_kib();
    const pid_t child = fork();
    if (child == -1) {
        std::perror("bench-measure: fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[4], argv + 4);
        std::fprintf(stderr, "bench-measure: cannot run %s: %s\n", argv[4], std::strerror(errno));
        _exit(127);
    }

    // No SA_RESTART: the alarm must break the wait so the child can be
    // killed.
    struct sigaction action {};
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    alarm(limit);

    int status = 0;
    rusage usage{};
    bool killed = false;
    while (wait4(child, &status, 0, &usage) == -1) {
        if (errno != EINTR) {
            std::perror("bench-measure: wait4");
            return 2;
        }
        if (expired && !killed) {
            kill(child, SIGTERM);
            killed = true;
            expired = 0;
            alarm(5);
        } else if (expired) {
            kill(child, SIGKILL);
        }
    }

    std::FILE *out = std::fopen(out_path, "w");
    if (out == nullptr) {
        std::perror("bench-measure: output file");
        return 2;
    }
    std::fprintf(out, "status=%d\nutime_us=%ld\nstime_us=%ld\nmaxrss_kib=%ld\nfloor_kib=%ld\nkilled=%s\n",
                 status, micros(usage.ru_utime), micros(usage.ru_stime), usage.ru_maxrss, floor_kib,
                 killed ? "yes" : "no");
    std::fclose(out);

    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

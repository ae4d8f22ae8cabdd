// Starting, waiting for and stopping the programs of an end-to-end case:
// each one's output goes to files in the case's directory.
#ifndef KESTRUP_TESTS_PROCESSES_H
#define KESTRUP_TESTS_PROCESSES_H

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace proc {

struct Spawn {
    std::vector<std::string> argv;
    std::string dir;       // working directory
    std::string out_path;  // standard output ("" keeps the test's)
    std::string err_path;  // standard error
    int stdout_fd = -1;    // or this descriptor for standard output
    int stdin_fd = -1;     // standard input; /dev/null when not given
    int stderr_fd = -1;    // or this descriptor for standard error
    std::vector<int> closed = {};   // descriptors (0-2) closed before the program starts
    std::vector<int> ignored = {};  // signals the program inherits as ignored (nohup)
};

inline pid_t spawn(const Spawn &s)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (!s.dir.empty() && chdir(s.dir.c_str()) != 0)
        _exit(126);
    dup2(s.stdin_fd >= 0 ? s.stdin_fd : open("/dev/null", O_RDONLY), 0);
    if (s.stdout_fd >= 0)
        dup2(s.stdout_fd, 1);
    else if (!s.out_path.empty())
        dup2(open(s.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    if (s.stderr_fd >= 0)
        dup2(s.stderr_fd, 2);
    else if (!s.err_path.empty())
        dup2(open(s.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    for (int fd : s.closed)
        close(fd);
    for (int signal : s.ignored)
        std::signal(signal, SIG_IGN);
    std::vector<char *> argv;
    for (const auto &arg : s.argv)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// The exit status (128+n for a signal n, as a shell reports it), or nothing
// when the process did not end within `limit`; it is then killed.
inline std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Waits until `path` exists and is not empty; its first line, or "".
inline std::string wait_for_line(const std::string &path, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(path);
        std::string line;
        if (std::getline(in, line) && !line.empty())
            return line;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "";
}

}  // namespace proc

#endif

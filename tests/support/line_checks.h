// What the end-to-end tests share: each case's scratch directory, a lock
// held by another program, and what they look at once a run is over (the
// pty's settings, the printer's files).
#ifndef KESTRUP_TESTS_LINE_CHECKS_H
#define KESTRUP_TESTS_LINE_CHECKS_H

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "processes.h"

namespace line {

// Every field a program can set, the speeds included.
inline bool same_settings(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// 0 for a file not there yet.
inline std::uintmax_t size_of(const std::string &path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// Waits (at most 30 s) until the printer's recording holds `count` bytes;
// false if it never does.
inline bool wait_received(const std::string &recording, std::uintmax_t count)
{
    for (int i = 0; i < 6000; ++i) {
        if (size_of(recording) >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A case's scratch directory, "/tmp/<prefix>-XXXXXX"; "" if it cannot be made.
inline std::string make_case_dir(const std::string &prefix)
{
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

// Removed when the case passed; kept, and named, for a look when it failed.
inline void finish_case_dir(const std::string &dir, bool failed)
{
    if (dir.empty())
        return;
    if (!failed)
        std::filesystem::remove_all(dir);
    else
        std::cerr << "case files kept in " << dir << "\n";
}

// rig-hold-lock on `device`: it holds the lock until `release` (or its
// standard input closing some other way). Its output goes to holder.out and
// holder.err in `dir`; `locked` tells whether it reported the lock taken.
struct LockHolder {
    pid_t pid = -1;
    int stdin_fd = -1;
    bool locked = false;

    // Result: the holder's exit status, or nothing if it did not end.
    std::optional<int> release()
    {
        if (stdin_fd >= 0)
            close(stdin_fd);
        stdin_fd = -1;
        const auto status = pid > 0 ? proc::wait_for(pid, std::chrono::seconds(10)) : std::nullopt;
        pid = -1;
        return status;
    }
};

inline LockHolder hold_lock(const std::string &device, const std::string &dir)
{
    LockHolder holder;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return holder;
    proc::Spawn spawn{{KESTRUP_RIG_HOLD_LOCK, device}, dir, dir + "/holder.out", dir + "/holder.err"};
    spawn.stdin_fd = fds[0];
    holder.pid = proc::spawn(spawn);
    close(fds[0]);
    holder.stdin_fd = fds[1];
    holder.locked = proc::wait_for_line(dir + "/holder.out", std::chrono::seconds(10)) == "locked";
    return holder;
}

// The printer's key=value report.
inline std::map<std::string, std::string> read_report(const std::string &path)
{
    std::map<std::string, std::string> report;
    std::istringstream in(proc::slurp(path));
    std::string text;
    while (std::getline(in, text)) {
        const auto eq = text.find('=');
        if (eq != std::string::npos)
            report[text.substr(0, eq)] = text.substr(eq + 1);
    }
    return report;
}

}  // namespace line

#endif

// What the end-to-end tests look at once a run is over: the pty's settings,
// the printer's files.
#ifndef KESTRUP_TESTS_LINE_CHECKS_H
#define KESTRUP_TESTS_LINE_CHECKS_H

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <termios.h>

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

// Waits (at most 20 s) until the printer's recording holds `count` bytes.
inline void wait_received(const std::string &recording, std::uintmax_t count)
{
    for (int i = 0; i < 4000 && size_of(recording) < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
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

// The fixture base of the cases that run one of the real programs (the tool,
// the CUPS backend) through the rig against the printer emulator on a pty:
// the case's scratch directory, the printer and its line, the settings a
// user's earlier program left on the port, and the check that the port is
// left as it was found. Each kind of case says what sets it apart in a
// LineSetup; how it starts its program is its own.
//
// Needs KESTRUP_EMULATOR (the CMake target kestrup_printer_line brings it).
#ifndef KESTRUP_TESTS_PRINTER_LINE_H
#define KESTRUP_TESTS_PRINTER_LINE_H

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "line_checks.h"
#include "processes.h"
#include "rig_log.h"

namespace line {

// The port the programs are given; the rig maps it onto the printer's pty.
inline const std::string device = "/dev/ttyUSB0";

struct LineSetup {
    const char *dir_prefix;            // the scratch directory: /tmp/<prefix>-XXXXXX
    void (*left_settings)(termios &);  // what a user's earlier program left on the port
    int printer_timeout_s;             // the printer ends by itself after this long
};

class PrinterLine : public testing::Test {
protected:
    explicit PrinterLine(LineSetup setup) : setup_(setup) {}

    std::string dir;
    std::string slave;    // the pty's slave, which the device is mapped onto
    pid_t printer = -1;
    int slave_fd = -1;    // the test's own: the pty keeps its settings between opens
    termios before = {};  // the settings the program found

    void SetUp() override
    {
        dir = make_case_dir(setup_.dir_prefix);
        ASSERT_FALSE(dir.empty());
    }

    void TearDown() override
    {
        stop_printer();
        if (slave_fd >= 0)
            close(slave_fd);
        finish_case_dir(dir, HasFailure());
    }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    // Result: the file's path.
    std::string write_file(const std::string &name, const std::string &content) const
    {
        std::ofstream(path(name), std::ios::binary) << content;
        return path(name);
    }

    // The emulator on a fresh pty with `options`, recording into "received"
    // and reporting into "report", and the left settings on its slave: the
    // program must put them back.
    void start_printer(const std::vector<std::string> &options = {"--echo", "same"})
    {
        std::vector<std::string> argv = {KESTRUP_EMULATOR, "--pty",     path("slave"),
                                         "--record",       path("received"),
                                         "--report",       path("report"), "--timeout",
                                         std::to_string(setup_.printer_timeout_s)};
        argv.insert(argv.end(), options.begin(), options.end());
        printer = proc::spawn({argv, dir, path("printer.out"), path("printer.err")});
        slave = proc::wait_for_line(path("slave"), std::chrono::seconds(10));
        ASSERT_FALSE(slave.empty()) << proc::slurp(path("printer.err"));

        // Close-on-exec: the programs a case starts hold no descriptor of the
        // test's own on the line.
        slave_fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(slave_fd, 0) << slave << ": " << std::strerror(errno);
        termios t = {};
        ASSERT_EQ(tcgetattr(slave_fd, &t), 0);
        setup_.left_settings(t);
        ASSERT_EQ(tcsetattr(slave_fd, TCSANOW, &t), 0);
        ASSERT_EQ(tcgetattr(slave_fd, &before), 0);
    }

    // Ends the printer: its recording and report are then whole. Result: its
    // exit status, or nothing when it was not running or did not end.
    std::optional<int> stop_printer()
    {
        if (printer <= 0)
            return std::nullopt;
        kill(printer, SIGTERM);
        const auto status = proc::wait_for(printer, std::chrono::seconds(20));
        printer = -1;
        return status;
    }

    // The printer holds its end until it is stopped, so the line can still
    // be asked after the program has gone.
    void expect_settings_restored() const
    {
        termios after = {};
        ASSERT_EQ(tcgetattr(slave_fd, &after), 0) << std::strerror(errno);
        EXPECT_TRUE(same_settings(before, after)) << "the line's settings were not put back";
    }

    // The port as the program `pid` found it: its settings back, DTR and RTS
    // raised during the run and dropped at the end.
    void expect_port_restored(pid_t pid) const
    {
        expect_settings_restored();
        EXPECT_TRUE(rig::ModemLog(path("modem")).rose_then_fell(pid, device, TIOCM_DTR | TIOCM_RTS))
            << proc::slurp(path("modem"));
    }

private:
    LineSetup setup_;
};

}  // namespace line

#endif

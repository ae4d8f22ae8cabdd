// The serial layer on a pseudo-terminal, through the virtual-port rig.
//
// Each case gets its own pty. The fixture maps /dev/ttyUSB0 (port 16) onto
// the slave and every other path of the port table onto nothing, so the layer
// can only ever reach the pty. It keeps a slave descriptor of its own, which
// keeps the pty's settings between opens and lets the test look at them, and
// it plays the printer on the master side.
#include "rig_control.h"
#include "rig_log.h"
#include "serial/rs232.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int kPort = 16;
const std::string kDevice = "/dev/ttyUSB0";

// Bounds every wait for the kernel to move bytes across the pty; never part of
// what a case asserts.
constexpr int kPatienceMs = 5000;

int open_descriptors()
{
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (const dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(dir);
    }
    return count;
}

struct Outcome {
    int result = 0;
    std::string out;
    std::string err;
};

// Runs `call` with standard output and error captured.
Outcome captured(const std::function<int()> &call)
{
    std::fflush(stdout);
    std::fflush(stderr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Outcome outcome;
    outcome.result = call();
    std::fflush(stdout);
    std::fflush(stderr);
    outcome.out = testing::internal::GetCapturedStdout();
    outcome.err = testing::internal::GetCapturedStderr();
    return outcome;
}

std::string bytes(std::initializer_list<unsigned char> list)
{
    return std::string(list.begin(), list.end());
}

std::string hex(unsigned word)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", word);
    return text;
}

void expect_same_settings(const termios &expected, const termios &actual)
{
    EXPECT_EQ(expected.c_iflag, actual.c_iflag);
    EXPECT_EQ(expected.c_oflag, actual.c_oflag);
    EXPECT_EQ(expected.c_cflag, actual.c_cflag);
    EXPECT_EQ(expected.c_lflag, actual.c_lflag);
    EXPECT_EQ(expected.c_line, actual.c_line);
    for (size_t i = 0; i < NCCS; ++i)
        EXPECT_EQ(expected.c_cc[i], actual.c_cc[i]) << "c_cc[" << i << "]";
    EXPECT_EQ(cfgetispeed(&expected), cfgetispeed(&actual));
    EXPECT_EQ(cfgetospeed(&expected), cfgetospeed(&actual));
}

// Whether some other open file description holds a lock on `path`.
bool locked_elsewhere(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1)
        return false;
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return locked;
}

// rig-hold-lock as a child: holds the lock until released.
class LockHolder {
public:
    explicit LockHolder(const std::string &path)
    {
        int to_child[2];
        int from_child[2];
        if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        std::string program = KESTRUP_RIG_HOLD_LOCK;
        std::string argument = path;
        char *argv[] = {program.data(), argument.data(), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(to_child[0]);
        close(from_child[1]);
        stdin_ = to_child[1];
        stdout_ = from_child[0];
    }

    ~LockHolder()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdin_ != -1)
            close(stdin_);
        if (stdout_ != -1)
            close(stdout_);
    }

    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    // What the holder printed before its standard output closed or went
    // quiet for the patience bound.
    std::string announcement()
    {
        std::string said;
        while (said.find('\n') == std::string::npos) {
            pollfd ready = {stdout_, POLLIN, 0};
            char chunk[64];
            if (poll(&ready, 1, kPatienceMs) != 1)
                break;
            const ssize_t got = read(stdout_, chunk, sizeof chunk);
            if (got <= 0)
                break;
            said.append(chunk, static_cast<size_t>(got));
        }
        return said;
    }

    // Closing its input or sending SIGTERM lets it go. Result: its wait
    // status.
    int release(bool by_signal)
    {
        if (by_signal) {
            kill(pid_, SIGTERM);
        } else {
            close(stdin_);
            stdin_ = -1;
        }
        int status = -1;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

class VirtualPort : public testing::Test {
protected:
    void SetUp() override
    {
        // Without the rig the layer would open this machine's real devices.
        ASSERT_TRUE(rig::loaded()) << "run with LD_PRELOAD=" KESTRUP_RIG_LIBRARY;

        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_NE(master_, -1) << std::strerror(errno);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slave_path_ = ptsname(master_);
        slave_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_NE(slave_, -1) << std::strerror(errno);

        // Far from what the layer sets, so that "put back" shows.
        termios settings = settings_now();
        settings.c_iflag = ICRNL | IXON | IXOFF | ISTRIP;
        settings.c_oflag = OPOST | ONLCR;
        settings.c_cflag = CS7 | PARENB | CREAD | HUPCL;
        settings.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
        settings.c_cc[VMIN] = 4;
        settings.c_cc[VTIME] = 7;
        cfsetispeed(&settings, B9600);
        cfsetospeed(&settings, B9600);
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &settings), 0);
        before_ = settings_now();

        char dir[] = "/tmp/rs232_test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        log_path_ = dir_ + "/modem.log";

        map_device_to(slave_path_);
        setenv("KESTRUP_RIG_MODEM_LOG", log_path_.c_str(), 1);
        unsetenv("KESTRUP_RIG_MODEM");
        unsetenv("KESTRUP_RIG_FAIL");
        rig::reset();
    }

    void TearDown() override
    {
        unsetenv("KESTRUP_RIG_FAIL");
        if (open_)
            RS232_CloseComport(kPort);
        if (slave_ != -1)
            close(slave_);
        if (master_ != -1)
            close(master_);
        if (!dir_.empty()) {
            unlink(log_path_.c_str());
            for (const std::string &file : attributes_)
                unlink(file.c_str());
            rmdir(dir_.c_str());
        }
        unsetenv("KESTRUP_RIG_MAP");
        unsetenv("KESTRUP_RIG_MODEM_LOG");
        unsetenv("KESTRUP_RIG_MODEM");
        unsetenv("KESTRUP_RIG_SERIAL_FLAGS");
        unsetenv("KESTRUP_RIG_SERIAL_KEEP");
    }

    // Our device onto `target`, every other path of the table onto nothing,
    // and the driver attribute `attribute` (if any) of the pty's device onto
    // a scratch file holding `contents`.
    void map_device_to(const std::string &target, const std::string &attribute = "",
                       const std::string &contents = "")
    {
        std::string map;
        if (!attribute.empty()) {
            struct stat info = {};
            ASSERT_EQ(stat(slave_path_.c_str(), &info), 0);
            const std::string file = dir_ + "/" + std::to_string(attributes_.size());
            attributes_.push_back(file);
            write_file(file, contents);
            map = "/sys/dev/char/" + std::to_string(major(info.st_rdev)) + ":" +
                  std::to_string(minor(info.st_rdev)) + "/" + attribute + "=" + file + ",";
        }
        map_table_to(target, map);
    }

    static void write_file(const std::string &path, const std::string &contents)
    {
        std::FILE *file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(contents.c_str(), file);
        std::fclose(file);
    }

    // What the attribute's scratch file holds now.
    std::string attribute_now() const
    {
        std::string got;
        if (std::FILE *file = std::fopen(attributes_.back().c_str(), "r")) {
            char chunk[64];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
                got.append(chunk, n);
            std::fclose(file);
        }
        return got;
    }

    static void map_table_to(const std::string &target, std::string map)
    {
        for (int n = 0; n < RS232_PORTNR; ++n) {
            if (n != 0)
                map += ',';
            map += comports[n];
            map += '=';
            if (n == kPort)
                map += target;
        }
        setenv("KESTRUP_RIG_MAP", map.c_str(), 1);
    }

    static void fail(const char *rules)
    {
        setenv("KESTRUP_RIG_FAIL", rules, 1);
        rig::reset();
    }

    termios settings_now() const
    {
        termios settings;
        std::memset(&settings, 0, sizeof settings);
        EXPECT_EQ(tcgetattr(slave_, &settings), 0);
        return settings;
    }

    int open_port(const char *mode = "8N1", int rate = 2400)
    {
        const int result = RS232_OpenComport(kPort, rate, mode);
        open_ = result == 0;
        return result;
    }

    void close_port()
    {
        RS232_CloseComport(kPort);
        open_ = false;
    }

    rig::ModemLog modem_log() const { return rig::ModemLog(log_path_); }

    std::optional<unsigned> last_word() const { return modem_log().last_word(getpid(), kDevice); }

    // The printer side.
    void printer_sends(const std::string &data) const
    {
        ASSERT_EQ(write(master_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }

    std::string printer_receives(size_t count) const
    {
        std::string got;
        while (got.size() < count) {
            pollfd ready = {master_, POLLIN, 0};
            if (poll(&ready, 1, kPatienceMs) != 1)
                break;
            char chunk[4096];
            const ssize_t n = read(master_, chunk, std::min(sizeof chunk, count - got.size()));
            if (n <= 0)
                break;
            got.append(chunk, static_cast<size_t>(n));
        }
        return got;
    }

    // Waits until the port has input waiting (the pty hands bytes over in
    // the background).
    bool input_waiting() const
    {
        pollfd ready = {slave_, POLLIN, 0};
        return poll(&ready, 1, kPatienceMs) == 1;
    }

    // Everything the port receives until `count` bytes have come.
    std::string port_receives(size_t count)
    {
        std::string got;
        while (got.size() < count && input_waiting()) {
            unsigned char chunk[256];
            const int n = RS232_PollComport(kPort, chunk, sizeof chunk);
            if (n <= 0)
                break;
            got.append(reinterpret_cast<const char *>(chunk), static_cast<size_t>(n));
        }
        return got;
    }

    int master_ = -1;
    int slave_ = -1;
    std::string slave_path_;
    termios before_{};
    std::string dir_;
    std::string log_path_;
    std::vector<std::string> attributes_;
    bool open_ = false;
};

// ---------------------------------------------------------------------------
// Arguments

TEST_F(VirtualPort, RefusesBadArgumentsWithoutTouchingTheDevice)
{
    struct Case {
        int port;
        int rate;
        const char *mode;
        const char *message;
    };
    const Case cases[] = {
        {-1, 2400, "8N1", "illegal comport number\n"},         // below the table
        {38, 2400, "8N1", "illegal comport number\n"},         // one past its end
        {38, 100, "9X3", "illegal comport number\n"},          // the port is checked first
        {kPort, 100, "8N1", "invalid baudrate\n"},             // not a table rate
        {kPort, 145, "8N1", "invalid baudrate\n"},             // between two table rates
        {kPort, 145, "8N", "invalid baudrate\n"},              // the rate before the mode
        {kPort, 2400, "8N", "invalid mode \"8N\"\n"},          // too short
        {kPort, 2400, "8N11", "invalid mode \"8N11\"\n"},      // too long
        {kPort, 2400, "", "invalid mode \"\"\n"},              // empty
        {kPort, 2400, "9N1", "invalid number of data-bits '9'\n"},
        {kPort, 2400, "4N1", "invalid number of data-bits '4'\n"},
        {kPort, 2400, "9X3", "invalid number of data-bits '9'\n"},  // first bad field wins
        {kPort, 2400, "8X1", "invalid parity 'X'\n"},
        {kPort, 2400, "8x3", "invalid parity 'x'\n"},          // parity before stop bits
        {kPort, 2400, "8N3", "invalid number of stop bits '3'\n"},
        {kPort, 2400, "8N0", "invalid number of stop bits '0'\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.port) + " " + std::to_string(c.rate) + " \"" + c.mode + "\"");
        rig::reset();
        const int descriptors = open_descriptors();
        const Outcome outcome = captured([&] { return RS232_OpenComport(c.port, c.rate, c.mode); });
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.out, c.message);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(rig::calls("open"), 0u);
        EXPECT_EQ(open_descriptors(), descriptors);
    }
}

TEST_F(VirtualPort, OpensAtEveryTableRate)
{
    // The table is the layer's own: thirty rates, from 50 to 4000000 bit/s,
    // each one opening with the speed of its own number.
    ASSERT_EQ(std::size(RS232_rates), 30u);
    EXPECT_EQ(RS232_rates[0].bits_per_second, 50);
    EXPECT_EQ(std::end(RS232_rates)[-1].bits_per_second, 4000000);
    for (const RS232_Rate &rate : RS232_rates) {
        SCOPED_TRACE(rate.bits_per_second);
        const Outcome outcome = captured([&] { return open_port("8N1", rate.bits_per_second); });
        ASSERT_EQ(outcome.result, 0) << outcome.out << outcome.err;
        EXPECT_EQ(outcome.out + outcome.err, "");
        // A pty keeps the speed it is given, both directions alike.
        const termios now = settings_now();
        EXPECT_EQ(cfgetispeed(&now), rate.constant);
        EXPECT_EQ(cfgetospeed(&now), rate.constant);
        close_port();
    }
}

// ---------------------------------------------------------------------------
// Line settings

TEST_F(VirtualPort, SetsTheFrameAndRawModeFieldByField)
{
    struct Case {
        const char *mode;
        tcflag_t size;
        tcflag_t parity;   // PARENB, PARODD
        tcflag_t stop;     // CSTOPB
        tcflag_t input;    // what the parity asks of the input side
    };
    const Case cases[] = {
        {"8N1", CS8, 0, 0, IGNPAR},                       // the tool's frame
        {"8e2", CS8, PARENB, CSTOPB, INPCK},              // lower-case even
        {"7o1", CS7, PARENB | PARODD, 0, INPCK},          // lower-case odd
        {"6E2", CS6, PARENB, CSTOPB, INPCK},              // upper-case even
        {"5n1", CS5, 0, 0, IGNPAR},                       // lower-case none
        {"8O2", CS8, PARENB | PARODD, CSTOPB, INPCK},     // upper-case odd
    };
    // A Linux pty always stores CS8 and never PARENB, so the size and the
    // parity switch are checked in the request the pty was given; the rest is
    // checked in what the pty now holds.
    const tcflag_t control = CSIZE | PARENB | PARODD | CSTOPB | CLOCAL | CREAD;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(open_port(c.mode, 2400), 0);
        const std::optional<termios> asked = rig::settings_asked();
        ASSERT_TRUE(asked.has_value());
        EXPECT_EQ(asked->c_cflag & CSIZE, c.size);
        EXPECT_EQ(asked->c_cflag & (PARENB | PARODD), c.parity);
        EXPECT_EQ(asked->c_cflag & CSTOPB, c.stop);
        EXPECT_EQ(asked->c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
        // Nothing else: no hardware flow control, no hang-up on close.
        EXPECT_EQ(asked->c_cflag & ~(control | CBAUD | CBAUDEX), 0u);

        const termios now = settings_now();
        EXPECT_EQ(now.c_cflag & (PARODD | CSTOPB), (c.parity & PARODD) | c.stop);
        EXPECT_EQ(now.c_cflag & CLOCAL, tcflag_t{CLOCAL});
        EXPECT_EQ(now.c_cflag & ~(control | CBAUD | CBAUDEX), 0u);
        // No software flow control, no translation, no stripping.
        EXPECT_EQ(now.c_iflag, c.input);
        EXPECT_EQ(now.c_oflag, 0u);
        // No canonical mode, echo or signals.
        EXPECT_EQ(now.c_lflag, 0u);
        EXPECT_EQ(now.c_cc[VMIN], 0);
        EXPECT_EQ(now.c_cc[VTIME], 0);
        EXPECT_EQ(cfgetispeed(&now), B2400);
        EXPECT_EQ(cfgetospeed(&now), B2400);
        close_port();
    }
}

TEST_F(VirtualPort, CloseGivesBackThePreviousSettings)
{
    ASSERT_EQ(open_port("8e2", 115200), 0);
    ASSERT_NE(settings_now().c_lflag, before_.c_lflag) << "the open changed nothing to put back";
    close_port();
    expect_same_settings(before_, settings_now());
}

// ---------------------------------------------------------------------------
// Modem lines

TEST_F(VirtualPort, RaisesDtrAndRtsOnOpenAndDropsThemOnClose)
{
    // Input lines from the far end, which neither step may disturb.
    const unsigned far_end = TIOCM_CTS | TIOCM_DSR;
    setenv("KESTRUP_RIG_MODEM", hex(far_end).c_str(), 1);

    ASSERT_EQ(open_port(), 0);
    EXPECT_EQ(last_word(), far_end | TIOCM_DTR | TIOCM_RTS);
    close_port();
    EXPECT_EQ(last_word(), far_end);
    EXPECT_TRUE(modem_log().rose_then_fell(getpid(), kDevice, TIOCM_DTR | TIOCM_RTS));
}

TEST_F(VirtualPort, EachSetterMovesItsOwnLineOnly)
{
    using Setter = void (*)(int);
    struct Case {
        const char *what;
        std::vector<Setter> steps;
        unsigned lines; // DTR and RTS after the steps
    };
    const Case cases[] = {
        {"DTR down", {RS232_disableDTR}, TIOCM_RTS},
        {"RTS down", {RS232_disableRTS}, TIOCM_DTR},
        {"DTR down and up again", {RS232_disableDTR, RS232_enableDTR}, TIOCM_DTR | TIOCM_RTS},
        {"RTS down and up again", {RS232_disableRTS, RS232_enableRTS}, TIOCM_DTR | TIOCM_RTS},
        {"both down", {RS232_disableDTR, RS232_disableRTS}, 0},
        {"both down, RTS up", {RS232_disableDTR, RS232_disableRTS, RS232_enableRTS}, TIOCM_RTS},
        {"both down, DTR up", {RS232_disableRTS, RS232_disableDTR, RS232_enableDTR}, TIOCM_DTR},
        {"raising a raised line", {RS232_enableDTR, RS232_enableRTS}, TIOCM_DTR | TIOCM_RTS},
    };
    const unsigned far_end = TIOCM_CAR | TIOCM_CTS;
    setenv("KESTRUP_RIG_MODEM", std::to_string(far_end).c_str(), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(open_port(), 0);
        const Outcome outcome = captured([&] {
            for (Setter step : c.steps)
                step(kPort);
            return 0;
        });
        EXPECT_EQ(outcome.out + outcome.err, "");
        EXPECT_EQ(last_word(), far_end | c.lines);
        close_port();
    }
}

TEST_F(VirtualPort, ReadersShowTheInputLines)
{
    struct Case {
        std::string modem; // the far end's word, as the rig is given it
        int dcd, cts, dsr;
    };
    const Case cases[] = {
        {"0", 0, 0, 0},                                         // all low
        {std::to_string(TIOCM_CAR), 1, 0, 0},                   // decimal
        {hex(TIOCM_CTS), 0, 1, 0},                              // hexadecimal
        {hex(TIOCM_DSR), 0, 0, 1},
        {hex(TIOCM_CAR | TIOCM_CTS | TIOCM_DSR), 1, 1, 1},
        {hex(TIOCM_RNG | TIOCM_DTR | TIOCM_RTS), 0, 0, 0},      // other lines only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.modem);
        setenv("KESTRUP_RIG_MODEM", c.modem.c_str(), 1);
        ASSERT_EQ(open_port(), 0);
        const Outcome outcome = captured([&] {
            EXPECT_EQ(RS232_IsDCDEnabled(kPort), c.dcd);
            EXPECT_EQ(RS232_IsCTSEnabled(kPort), c.cts);
            EXPECT_EQ(RS232_IsDSREnabled(kPort), c.dsr);
            return 0;
        });
        EXPECT_EQ(outcome.out + outcome.err, "");
        close_port();
    }
}

TEST_F(VirtualPort, ReadersSayLowWhenTheLinesCannotBeRead)
{
    setenv("KESTRUP_RIG_MODEM", hex(TIOCM_CAR | TIOCM_CTS | TIOCM_DSR).c_str(), 1);
    ASSERT_EQ(open_port(), 0);
    fail("tiocmget");
    const Outcome outcome = captured([&] {
        EXPECT_EQ(RS232_IsDCDEnabled(kPort), 0);
        EXPECT_EQ(RS232_IsCTSEnabled(kPort), 0);
        EXPECT_EQ(RS232_IsDSREnabled(kPort), 0);
        return 0;
    });
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_EQ(rig::calls("tiocmget"), 3u);
}

TEST_F(VirtualPort, SetterWritesNothingBackWhenTheLinesCannotBeRead)
{
    struct Case {
        const char *name;
        void (*setter)(int);
    };
    const Case cases[] = {
        {"enableDTR", RS232_enableDTR},
        {"disableDTR", RS232_disableDTR},
        {"enableRTS", RS232_enableRTS},
        {"disableRTS", RS232_disableRTS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(open_port(), 0);
        const size_t changes = modem_log().size();
        fail("tiocmget");
        const Outcome outcome = captured([&] {
            c.setter(kPort);
            return 0;
        });
        EXPECT_EQ(outcome.err, "unable to get portstatus: Input/output error\n");
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(modem_log().size(), changes);
        unsetenv("KESTRUP_RIG_FAIL");
        close_port();
    }
}

// ---------------------------------------------------------------------------
// Failing opens

TEST_F(VirtualPort, RefusesAPortLockedByAnotherProcess)
{
    // The holder lets go either way it is told to.
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "released by SIGTERM" : "released by closing its input");
        LockHolder holder(slave_path_);
        ASSERT_TRUE(holder.started());
        ASSERT_EQ(holder.announcement(), "locked\n");

        const int descriptors = open_descriptors();
        const Outcome outcome = captured([&] { return open_port(); });
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.err,
                  "Another process has locked the comport.: Resource temporarily unavailable\n");
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(open_descriptors(), descriptors);
        EXPECT_TRUE(locked_elsewhere(slave_path_)) << "the holder lost its lock";
        expect_same_settings(before_, settings_now());

        const int status = holder.release(by_signal);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
        // With the holder gone the same open goes through.
        EXPECT_EQ(open_port(), 0);
        close_port();
    }
}

TEST_F(VirtualPort, ReportsAMissingDevice)
{
    const char *const targets[] = {
        "",                               // the path names no device at all
        "/nonexistent/kestrup/ttyUSB0",   // it names one that is not there
    };
    for (const char *target : targets) {
        SCOPED_TRACE(target);
        map_device_to(target);
        const int descriptors = open_descriptors();
        const Outcome outcome = captured([&] { return open_port(); });
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.err, "unable to open comport : No such file or directory\n");
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(open_descriptors(), descriptors);
    }
}

TEST_F(VirtualPort, EachFailingStepIsReportedAndLeavesThePortAsItWas)
{
    struct Case {
        const char *rule;
        const char *report;
    };
    const Case cases[] = {
        {"open:EACCES", "unable to open comport : Permission denied\n"},
        {"flock", "Another process has locked the comport.: Input/output error\n"},
        {"tcgetattr", "unable to read portsettings : Input/output error\n"},
        {"tcsetattr:EINVAL", "unable to adjust portsettings : Invalid argument\n"},
        // The driver says yes and keeps what it had: seen on reading back.
        {"tcsetattr_ignored:1", "unable to adjust portsettings : Invalid argument\n"},
        // These two come after the new settings were applied: the old ones
        // must be back all the same.
        {"tiocmget", "unable to get portstatus: Input/output error\n"},
        {"tiocmset:EBUSY", "unable to set portstatus: Device or resource busy\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        fail(c.rule);
        const int descriptors = open_descriptors();
        const Outcome outcome = captured([&] { return open_port(); });
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.err, c.report);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(open_descriptors(), descriptors);
        EXPECT_FALSE(locked_elsewhere(slave_path_));
        EXPECT_EQ(modem_log().size(), 0u) << "a line was raised";
        expect_same_settings(before_, settings_now());
    }
}

TEST_F(VirtualPort, ASettingsRestoreThatFailsAtTheCloseIsReported)
{
    ASSERT_EQ(open_port(), 0);
    fail("tcsetattr:1:EIO");
    const Outcome outcome = captured([&] {
        close_port();
        return 0;
    });
    EXPECT_EQ(outcome.err, "unable to restore portsettings : Input/output error\n");
    // The rest of the close went on: lines down, lock free.
    EXPECT_FALSE(locked_elsewhere(slave_path_));
}

// ---------------------------------------------------------------------------
// Tuning: the port's driver attributes are scratch files mapped by the rig in
// place of /sys/dev/char/MAJOR:MINOR/..., the serial flags the rig's.

TEST_F(VirtualPort, APortWithoutTheAttributesIsLeftAlone)
{
    ASSERT_EQ(open_port(), 0);
    EXPECT_EQ(RS232_GetTuning(kPort).kind, RS232_PORT_OTHER);
    close_port();
    EXPECT_EQ(rig::calls("tiocgserial") + rig::calls("tiocsserial"), 0u);
}

// rx_trig_bytes: what the port reads while open and after the close, and
// what the layer tells, for each way the tuning can go.
TEST_F(VirtualPort, ReceiveTriggerIsSetToOneAndPutBack)
{
    struct Case {
        const char *what;
        const char *found;   // the attribute's contents before the open
        const char *rules;   // KESTRUP_RIG_FAIL
        RS232_PortKind kind;
        int applied;
        const char *during;  // the attribute while the port is open
        const char *after;
        const char *report;  // standard error of the close
    };
    const Case cases[] = {
        {"tuned", "8\n", "", RS232_PORT_UART_FIFO, 1, "1\n", "8\n", ""},
        // nothing to gain: not even written
        {"already 1", "1\n", "", RS232_PORT_UART_FIFO, 1, "1\n", "1\n", ""},
        // an ordinary user: the attribute is root's
        {"no permission", "8\n", "sysfs_write:1:EACCES", RS232_PORT_UART_FIFO, 0, "8\n", "8\n", ""},
        // the driver refused the value: nothing to put back either
        {"value refused", "14\n", "sysfs_write:1:EINVAL", RS232_PORT_UART_FIFO, 0, "14\n", "14\n", ""},
        // written, but not seen to have taken: still put back
        {"read back fails", "4\n", "sysfs_read:2:EIO", RS232_PORT_UART_FIFO, 0, "1\n", "4\n", ""},
        {"put back refused", "8\n", "sysfs_write:2:EIO", RS232_PORT_UART_FIFO, 1, "1\n", "1\n",
         "unable to restore rx_trig_bytes: Input/output error\n"},
        // a port without a FIFO: the attribute is there but reads fail
        {"no FIFO", "8\n", "sysfs_read:1:EINVAL", RS232_PORT_OTHER, 0, "8\n", "8\n", ""},
        {"not a number", "eight\n", "", RS232_PORT_OTHER, 0, "eight\n", "eight\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        map_device_to(slave_path_, "rx_trig_bytes", c.found);
        fail(c.rules);
        ASSERT_EQ(open_port(), 0);
        const RS232_Tuning tuning = RS232_GetTuning(kPort);
        EXPECT_EQ(tuning.kind, c.kind);
        if (c.kind != RS232_PORT_OTHER) {
            EXPECT_EQ(tuning.found, std::atoi(c.found));
        }
        EXPECT_EQ(tuning.applied, c.applied);
        EXPECT_EQ(attribute_now(), c.during);
        const Outcome outcome = captured([&] {
            close_port();
            return 0;
        });
        EXPECT_EQ(outcome.err, c.report);
        EXPECT_EQ(attribute_now(), c.after);
        // The rest of the close happened all the same.
        expect_same_settings(before_, settings_now());
        EXPECT_FALSE(locked_elsewhere(slave_path_));
        // Still told after the close, for the hint.
        EXPECT_EQ(RS232_GetTuning(kPort).applied, c.applied);
    }
}

// The FTDI low-latency flag, with other flags already set that must survive.
TEST_F(VirtualPort, LowLatencyFlagIsSetAndTheFlagsFoundPutBack)
{
    constexpr int others = ASYNC_SKIP_TEST | ASYNC_SPD_HI;
    struct Case {
        const char *what;
        const char *latency;  // device/latency_timer before the open
        const char *rules;
        const char *keep;     // KESTRUP_RIG_SERIAL_KEEP: the flags the driver keeps
        int applied;
        unsigned long sets;   // TIOCSSERIAL calls, the close's included
        const char *report;
    };
    const Case cases[] = {
        {"tuned", "16\n", "", nullptr, 1, 2, ""},
        {"timer already 1", "1\n", "", nullptr, 1, 0, ""},
        {"flags unreadable", "16\n", "tiocgserial:1:ENOTTY", nullptr, 0, 0, ""},
        // ftdi_sio refuses flags outside what a user may change
        {"flag refused", "16\n", "tiocsserial:1:EPERM", nullptr, 0, 1, ""},
        // another driver takes the call and drops the flag
        {"flag dropped", "16\n", "", "0", 0, 2, ""},
        {"put back refused", "16\n", "tiocsserial:2:EIO", nullptr, 1, 2,
         "unable to restore serial flags: Input/output error\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setenv("KESTRUP_RIG_SERIAL_FLAGS", hex(others).c_str(), 1);
        if (c.keep != nullptr)
            setenv("KESTRUP_RIG_SERIAL_KEEP", c.keep, 1);
        else
            unsetenv("KESTRUP_RIG_SERIAL_KEEP");
        map_device_to(slave_path_, "device/latency_timer", c.latency);
        fail(c.rules);
        ASSERT_EQ(open_port(), 0);
        const RS232_Tuning tuning = RS232_GetTuning(kPort);
        EXPECT_EQ(tuning.kind, RS232_PORT_FTDI);
        EXPECT_EQ(tuning.found, std::atoi(c.latency));
        EXPECT_EQ(tuning.applied, c.applied);
        if (c.sets == 2) {
            EXPECT_EQ(rig::serial_flags_asked(), others | ASYNC_LOW_LATENCY);
        }
        const Outcome outcome = captured([&] {
            close_port();
            return 0;
        });
        EXPECT_EQ(outcome.err, c.report);
        EXPECT_EQ(rig::calls("tiocsserial"), c.sets);
        if (c.sets == 2 && *c.report == '\0') {
            EXPECT_EQ(rig::serial_flags_asked(), others) << "the flags found were not put back";
        }
        expect_same_settings(before_, settings_now());
        // The timer itself is the driver's: the layer never writes it.
        EXPECT_EQ(attribute_now(), c.latency);
    }
}

// ---------------------------------------------------------------------------
// Bytes

TEST_F(VirtualPort, PollWithNothingWaitingReturnsZero)
{
    ASSERT_EQ(open_port(), 0);
    std::array<unsigned char, 100> buffer;
    buffer.fill(0xA5);
    EXPECT_EQ(RS232_PollComport(kPort, buffer.data(), static_cast<int>(buffer.size())), 0);
    for (unsigned char b : buffer)
        ASSERT_EQ(b, 0xA5);
}

TEST_F(VirtualPort, PollTakesWhatArrivedAndLeavesTheRestOfTheBuffer)
{
    ASSERT_EQ(open_port(), 0);
    printer_sends("xyz");
    ASSERT_TRUE(input_waiting());
    std::array<unsigned char, 100> buffer;
    buffer.fill(0xA5);
    ASSERT_EQ(RS232_PollComport(kPort, buffer.data(), static_cast<int>(buffer.size())), 3);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 3), "xyz");
    for (size_t i = 3; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0xA5) << "byte " << i;
}

TEST_F(VirtualPort, BytesPassUnchangedBothWays)
{
    // Each of these would be eaten or changed by a line not in raw mode.
    const std::string line = bytes({
        0x00,  // NUL
        0xFF,  // all bits set
        0x80,  // high bit alone (ISTRIP)
        0x11,  // XON (IXON, IXOFF)
        0x13,  // XOFF
        0x0D,  // CR (ICRNL)
        0x0A,  // LF (ONLCR, ICANON)
        0x03,  // interrupt character (ISIG)
        0x04,  // end-of-file character (ICANON)
        0x7F,  // erase character (ICANON)
    });
    ASSERT_EQ(open_port(), 0);

    for (const char c : line)
        ASSERT_EQ(RS232_SendByte(kPort, static_cast<unsigned char>(c)), 0);
    EXPECT_EQ(printer_receives(line.size()), line);

    printer_sends(line);
    EXPECT_EQ(port_receives(line.size()), line);
}

TEST_F(VirtualPort, SendBufReturnsTheCountWritten)
{
    ASSERT_EQ(open_port(), 0);
    const std::string data = "kestrup";
    EXPECT_EQ(RS232_SendBuf(kPort, reinterpret_cast<const unsigned char *>(data.data()),
                            static_cast<int>(data.size())),
              static_cast<int>(data.size()));
    EXPECT_EQ(printer_receives(data.size()), data);
}

TEST_F(VirtualPort, CputsSendsTheTextWithoutItsEnd)
{
    ASSERT_EQ(open_port(), 0);
    // The markers show that the empty text put nothing on the line and that
    // no terminator followed "abc".
    RS232_SendByte(kPort, '<');
    RS232_cputs(kPort, "");
    RS232_cputs(kPort, "abc");
    RS232_SendByte(kPort, '>');
    EXPECT_EQ(printer_receives(5), "<abc>");
}

TEST_F(VirtualPort, SendByteReportsALineThatTakesNothingMore)
{
    ASSERT_EQ(open_port(), 0);
    // Fill the pty: write until it refuses, then let it settle, since it
    // keeps moving bytes towards the master for a while.
    const std::vector<unsigned char> chunk(4096, 'x');
    size_t total = 0;
    for (;;) {
        while (RS232_SendBuf(kPort, chunk.data(), static_cast<int>(chunk.size())) > 0) {
            total += chunk.size();
            ASSERT_LT(total, 64u << 20) << "the pty never filled";
        }
        pollfd room = {slave_, POLLOUT, 0};
        if (poll(&room, 1, 200) == 0)
            break;
    }
    EXPECT_EQ(RS232_SendByte(kPort, 'y'), 1);

    // Once the printer reads, the same call goes through again (the room
    // shows up in the background, and a pty wakes no one up for it).
    char drain[4096];
    ASSERT_GT(read(master_, drain, sizeof drain), 0);
    int result = 1;
    for (int waited = 0; result != 0 && waited < kPatienceMs; waited += 10) {
        result = RS232_SendByte(kPort, 'y');
        if (result != 0)
            poll(nullptr, 0, 10);
    }
    EXPECT_EQ(result, 0);
}

extern "C" void on_usr1(int) {}

// What wakes a wait on the port, as its result bits say; the wait itself
// reads nothing.
TEST_F(VirtualPort, WaitComportSaysWhatWokeIt)
{
    ASSERT_EQ(open_port(), 0);
    int wake[2];
    ASSERT_EQ(pipe(wake), 0);
    struct sigaction action = {};
    action.sa_handler = on_usr1;
    sigemptyset(&action.sa_mask);
    struct sigaction previous = {};
    sigaction(SIGUSR1, &action, &previous);
    sigset_t usr1, before;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);

    struct Case {
        const char *what;
        std::function<void()> arrange;
        int events, timeout_ms;
        bool with_wake, usr1_let_in;
        int result;  // bits, 0, or -1 (then errno EINTR)
    };
    const Case cases[] = {
        {"nothing within the time", [] {}, RS232_READABLE, 20, false, false, 0},
        {"room to write", [] {}, RS232_WRITABLE, -1, false, false, RS232_WRITABLE},
        {"the caller's descriptor", [&wake] { ASSERT_EQ(write(wake[1], "w", 1), 1); }, RS232_READABLE, -1, true,
         false, RS232_WOKEN},
        // Pending while held off, it is let in by the wait's own mask only.
        {"a signal the mask lets in", [] { raise(SIGUSR1); }, RS232_READABLE, -1, false, true, -1},
        {"a byte arrived", [this] { printer_sends("x"); ASSERT_TRUE(input_waiting()); }, RS232_READABLE, -1, false,
         false, RS232_READABLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sigprocmask(SIG_BLOCK, &usr1, &before);
        c.arrange();
        sigset_t during = before;
        sigdelset(&during, SIGUSR1);
        errno = 0;
        const int result = RS232_WaitComport(kPort, c.events, c.timeout_ms, c.with_wake ? wake[0] : -1,
                                             c.usr1_let_in ? &during : nullptr);
        const int reason = errno;
        sigprocmask(SIG_SETMASK, &before, nullptr);
        EXPECT_EQ(result, c.result);
        if (c.result < 0) {
            EXPECT_EQ(reason, EINTR);
        }
    }
    // The byte that woke a wait is still there to be read.
    EXPECT_EQ(port_receives(1), "x");

    // A line whose far end is gone wakes a wait at once, however long it
    // was to last.
    close(master_);
    master_ = -1;
    EXPECT_NE(RS232_WaitComport(kPort, RS232_READABLE, -1, -1, nullptr) & RS232_HUNGUP, 0);

    sigaction(SIGUSR1, &previous, nullptr);
    close(wake[0]);
    close(wake[1]);
}

TEST_F(VirtualPort, FlushRxDiscardsWhatHasArrived)
{
    ASSERT_EQ(open_port(), 0);
    printer_sends("stale");
    ASSERT_TRUE(input_waiting());
    RS232_flushRX(kPort);
    unsigned char buffer[16];
    EXPECT_EQ(RS232_PollComport(kPort, buffer, sizeof buffer), 0);

    printer_sends("new");
    EXPECT_EQ(port_receives(3), "new");
}

}  // namespace

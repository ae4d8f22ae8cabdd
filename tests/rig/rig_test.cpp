// The rig itself, as the other tiers lean on it: mapping, modem word and its
// log, fault rules, fast sleeps and rig-run. Runs with the rig preloaded.
//
// The mapped "devices" here are made-up paths under /nonexistent, so that a
// rig that failed to load could not reach anything real.
#include "rig_control.h"
#include "rig_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <poll.h>
#include <unistd.h>

namespace {

const std::string kDevice = "/nonexistent/rig/ttyA";
const std::string kOther = "/nonexistent/rig/ttyB";

class Rig : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig::loaded()) << "run with LD_PRELOAD=" KESTRUP_RIG_LIBRARY;
        char dir[] = "/tmp/rig_test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        log_ = dir_ + "/modem.log";
        map({{kDevice, "/dev/null"}});
        setenv("KESTRUP_RIG_MODEM_LOG", log_.c_str(), 1);
        unsetenv("KESTRUP_RIG_MODEM");
        unsetenv("KESTRUP_RIG_FAIL");
        unsetenv("KESTRUP_RIG_SLEEP_MS");
        rig::reset();
    }

    void TearDown() override
    {
        for (const char *name : {"KESTRUP_RIG_MAP", "KESTRUP_RIG_MODEM", "KESTRUP_RIG_MODEM_LOG",
                                 "KESTRUP_RIG_FAIL", "KESTRUP_RIG_SLEEP_MS"})
            unsetenv(name);
        if (!dir_.empty()) {
            unlink(log_.c_str());
            rmdir(dir_.c_str());
        }
    }

    static void map(const std::vector<std::pair<std::string, std::string>> &pairs)
    {
        std::string text;
        for (const auto &[device, target] : pairs)
            text += (text.empty() ? "" : ",") + device + "=" + target;
        setenv("KESTRUP_RIG_MAP", text.c_str(), 1);
    }

    static void fail(const char *rules)
    {
        setenv("KESTRUP_RIG_FAIL", rules, 1);
        rig::reset();
    }

    static int open_device(const std::string &path = kDevice)
    {
        return open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }

    static bool same_file(int fd, const char *path)
    {
        struct stat a {};
        struct stat b {};
        return fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev &&
               a.st_ino == b.st_ino;
    }

    std::string dir_;
    std::string log_;
};

// ---------------------------------------------------------------------------
// Mapping

TEST_F(Rig, OpensTheTargetOfAMappedPathByEveryEntryPoint)
{
    const int by_open = open_device();
    const int by_openat = openat(AT_FDCWD, kDevice.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_NE(by_open, -1) << std::strerror(errno);
    ASSERT_NE(by_openat, -1) << std::strerror(errno);
    EXPECT_TRUE(same_file(by_open, "/dev/null"));
    EXPECT_TRUE(same_file(by_openat, "/dev/null"));
    EXPECT_EQ(rig::calls("open"), 2u);
    close(by_open);
    close(by_openat);

    // Unmapped paths are not counted and go through as they are.
    const int plain = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_NE(plain, -1);
    close(plain);
    EXPECT_EQ(rig::calls("open"), 2u);
    EXPECT_EQ(open(kOther.c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(Rig, AMappedPathWithoutATargetIsAMissingDevice)
{
    const std::string missing = dir_ + "/no-such-pty";
    const std::string targets[] = {
        "",      // mapped onto nothing
        missing, // mapped onto a file that is not there, even when asked to create it
    };
    for (const std::string &target : targets) {
        SCOPED_TRACE(target);
        map({{kDevice, target}});
        errno = 0;
        EXPECT_EQ(open(kDevice.c_str(), O_RDWR | O_CREAT, 0600), -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_NE(access(missing.c_str(), F_OK), 0) << "the target was created";
    }
}

TEST_F(Rig, WhileAMapIsSetUnmappedSerialPathsDoNotExist)
{
    // Looked at only, never opened for use: O_PATH reaches no driver even if
    // the guard failed.
    const char *const paths[] = {"/dev/ttyS0",          "/dev/ttyUSB3",          "/dev/ttyACM0",
                                 "/dev/cuau1",          "/dev/serial/by-id",     "/dev/serial",
                                 "/sys/class/tty/ttyS0/type", "/sys/class/tty/console/active",
                                 "/sys/class/tty"};
    for (const char *path : paths) {
        SCOPED_TRACE(path);
        struct stat info {};
        errno = 0;
        EXPECT_EQ(stat(path, &info), -1);
        EXPECT_EQ(errno, ENOENT);
        errno = 0;
        EXPECT_EQ(access(path, F_OK), -1);
        EXPECT_EQ(errno, ENOENT);
        errno = 0;
        const int fd = open(path, O_PATH | O_CLOEXEC);
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, ENOENT);
        if (fd != -1)
            close(fd);
        char link[64];
        errno = 0;
        EXPECT_EQ(readlink(path, link, sizeof link), -1);
        EXPECT_EQ(errno, ENOENT);
        errno = 0;
        EXPECT_EQ(opendir(path), nullptr);
        EXPECT_EQ(errno, ENOENT);
    }
    // A mapped path is seen as its target.
    struct stat info {};
    ASSERT_EQ(stat(kDevice.c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(access(kDevice.c_str(), R_OK | W_OK), 0);
}

// udev's stable names are links into /dev, and the kernel's tty attributes
// a tree of files and links: a test lays both out in a scratch directory
// and maps the whole tree, where a link is a link.
TEST_F(Rig, ATreeIsSeenAsItsTargetLinksIncluded)
{
    const std::string tree = dir_ + "/serial";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/by-id").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../../ttyUSB0", (tree + "/by-id/usb-X_Y_1-if00-port0").c_str()), 0);
    const std::string exact = dir_ + "/exact";
    ASSERT_EQ(symlink("../../ttyUSB1", exact.c_str()), 0);
    // A trailing slash makes the entry a tree; an exact entry beneath it
    // comes first.
    map({{"/dev/serial/", tree + "/"}, {"/dev/serial/by-id/other", exact}});

    struct stat info {};
    ASSERT_EQ(lstat("/dev/serial", &info), 0) << std::strerror(errno);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    ASSERT_EQ(lstat("/dev/serial/by-id/usb-X_Y_1-if00-port0", &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    char link[64] = {};
    ASSERT_EQ(readlink("/dev/serial/by-id/usb-X_Y_1-if00-port0", link, sizeof link - 1), 13);
    EXPECT_STREQ(link, "../../ttyUSB0");
    std::memset(link, 0, sizeof link);
    ASSERT_EQ(readlinkat(AT_FDCWD, "/dev/serial/by-id/other", link, sizeof link - 1), 13);
    EXPECT_STREQ(link, "../../ttyUSB1");

    DIR *listing = opendir("/dev/serial/by-id");
    ASSERT_NE(listing, nullptr) << std::strerror(errno);
    std::vector<std::string> names;
    while (const dirent *e = readdir(listing))
        if (e->d_name[0] != '.')
            names.emplace_back(e->d_name);
    closedir(listing);
    EXPECT_EQ(names, std::vector<std::string>{"usb-X_Y_1-if00-port0"});

    // What the tree does not hold is missing; /dev/serialx is no part of it.
    errno = 0;
    EXPECT_EQ(lstat("/dev/serial/by-path", &info), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(lstat("/dev/serialx", &info), -1);

    // Under /sys a tree's files are attributes, read and counted as such.
    const std::string sys = dir_ + "/tty";
    ASSERT_EQ(mkdir(sys.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((sys + "/ttyS1").c_str(), 0755), 0);
    {
        const int out = ::open((sys + "/ttyS1/type").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_NE(out, -1);
        EXPECT_EQ(write(out, "4\n", 2), 2);
        close(out);
    }
    map({{"/sys/class/tty/", sys}});
    rig::reset();
    const int in = open("/sys/class/tty/ttyS1/type", O_RDONLY | O_CLOEXEC);
    ASSERT_NE(in, -1) << std::strerror(errno);
    char text[8] = {};
    EXPECT_EQ(read(in, text, sizeof text), 2);
    close(in);
    EXPECT_STREQ(text, "4\n");
    EXPECT_EQ(rig::calls("sysfs_read"), 1u);
    EXPECT_EQ(rig::calls("open"), 0u);

    std::filesystem::remove_all(sys);
    std::filesystem::remove_all(tree);
    std::filesystem::remove(exact);
}

// ---------------------------------------------------------------------------
// Modem word and log

TEST_F(Rig, ModemWordStartsFromTheEnvironmentAndLogsEachChange)
{
    setenv("KESTRUP_RIG_MODEM", "0x120", 1);
    const int fd = open_device();
    ASSERT_NE(fd, -1);
    int word = 0;
    ASSERT_EQ(ioctl(fd, TIOCMGET, &word), 0);
    EXPECT_EQ(word, 0x120);

    int bits = TIOCM_DTR | TIOCM_RTS;
    ASSERT_EQ(ioctl(fd, TIOCMBIS, &bits), 0);
    bits = TIOCM_DTR;
    ASSERT_EQ(ioctl(fd, TIOCMBIC, &bits), 0);
    bits = 0x3;
    ASSERT_EQ(ioctl(fd, TIOCMSET, &bits), 0);
    ASSERT_EQ(ioctl(fd, TIOCMGET, &word), 0);
    EXPECT_EQ(word, 0x3);
    close(fd);

    const std::string me = std::to_string(getpid()) + " " + kDevice;
    std::FILE *file = std::fopen(log_.c_str(), "r");
    ASSERT_NE(file, nullptr);
    char text[512] = {};
    const size_t got = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    EXPECT_EQ(std::string(text, got),
              me + " bis 0x126\n" + me + " bic 0x124\n" + me + " set 0x3\n");

    // Each device is its own: a fresh one starts from the environment again.
    setenv("KESTRUP_RIG_MODEM", "5", 1);
    const int again = open_device();
    ASSERT_EQ(ioctl(again, TIOCMGET, &word), 0);
    EXPECT_EQ(word, 5);
    close(again);
}

TEST_F(Rig, CopiesOfADescriptorShareItsWordAndCloseForgetsIt)
{
    const int fd = open_device();
    ASSERT_NE(fd, -1);
    const int copy = dup(fd);
    ASSERT_EQ(dup2(fd, 201), 201);
    close(fd);

    // The copies outlive the original and see one word.
    int bits = TIOCM_RTS;
    EXPECT_EQ(ioctl(copy, TIOCMBIS, &bits), 0);
    int word = 0;
    EXPECT_EQ(ioctl(201, TIOCMGET, &word), 0);
    EXPECT_EQ(word, TIOCM_RTS);
    close(copy);
    close(201);

    // The same number on an unmapped file reaches the kernel, which refuses.
    const int plain = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_EQ(dup2(plain, 201), 201);
    EXPECT_EQ(ioctl(201, TIOCMGET, &word), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(201);
    close(plain);
}

TEST_F(Rig, ConcurrentProcessesLogWholeLines)
{
    constexpr int kChildren = 8;
    constexpr int kChanges = 200;
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
        const pid_t pid = fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) {
            const int fd = open_device();
            for (int n = 0; n < kChanges; ++n) {
                int bits = n & 0xff;
                ioctl(fd, TIOCMSET, &bits);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const rig::ModemLog log(log_);
    EXPECT_EQ(log.size(), static_cast<size_t>(kChildren * kChanges));
    for (const pid_t pid : children)
        EXPECT_EQ(log.last_word(pid, kDevice), static_cast<unsigned>((kChanges - 1) & 0xff));
}

TEST_F(Rig, LogReaderTellsARiseFromAFall)
{
    struct Case {
        const char *log;
        bool rose_then_fell;
    };
    const Case cases[] = {
        {"1 D set 0x6\n1 D set 0x0\n", true},             // up, then down
        {"1 D set 0x6\n1 D bic 0x2\n1 D bic 0x0\n", true}, // down one at a time
        {"1 D set 0x6\n", false},                         // never dropped
        {"1 D set 0x2\n1 D set 0x0\n", false},            // only one of them rose
        {"1 D set 0x6\n1 D set 0x0\n1 D set 0x4\n", false}, // raised again at the end
        {"1 D set 0x6\n2 D set 0x0\n", false},            // dropped by someone else
        {"1 D set 0x6\n1 E set 0x0\n", false},            // dropped on another device
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log);
        std::FILE *file = std::fopen(log_.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(c.log, file);
        std::fclose(file);
        EXPECT_EQ(rig::ModemLog(log_).rose_then_fell(1, "D", TIOCM_DTR | TIOCM_RTS),
                  c.rose_then_fell);
    }
}

// ---------------------------------------------------------------------------
// Faults

TEST_F(Rig, FaultRulesPickTheirCalls)
{
    struct Case {
        const char *rules;
        const char *outcomes; // of write calls 1..n: '.' goes through, else the errno's letter
    };
    // I = EIO, A = EAGAIN, B = EBUSY
    const Case cases[] = {
        {"write", "IIIIII"},                        // every call
        {"write:EAGAIN", "AAAAAA"},                 // every call, chosen errno
        {"write:2", ".I...."},                      // one call
        {"write:2-4:EBUSY", ".BBB.."},              // a range
        {"write:5-", "....II"},                     // from a call on
        {"write:1-2:EAGAIN,write:5:EBUSY", "AA..B."}, // two bursts
        {"read,flock:1", "......"},                 // other calls only
        {"write:x,write:3", "..I..."},              // a bad rule is skipped
    };
    const int fd = open_device();
    ASSERT_NE(fd, -1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rules);
        std::fflush(stderr);
        testing::internal::CaptureStderr();
        fail(c.rules);
        std::string seen;
        for (size_t n = 0; c.outcomes[n] != '\0'; ++n) {
            errno = 0;
            const ssize_t result = write(fd, "x", 1);
            seen += result == 1       ? '.'
                    : errno == EIO    ? 'I'
                    : errno == EAGAIN ? 'A'
                    : errno == EBUSY  ? 'B'
                                      : '?';
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(seen, c.outcomes);
    }
    close(fd);
}

TEST_F(Rig, FaultsHitOnlyMappedDescriptors)
{
    fail("write,read,tcgetattr,tcflush,flock");
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    EXPECT_EQ(write(pipe_ends[1], "x", 1), 1);
    char c;
    EXPECT_EQ(read(pipe_ends[0], &c, 1), 1);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    EXPECT_EQ(rig::calls("write"), 0u);

    const int fd = open_device();
    ASSERT_NE(fd, -1);
    termios settings{};
    EXPECT_EQ(tcgetattr(fd, &settings), -1);
    EXPECT_EQ(tcflush(fd, TCIFLUSH), -1);
    EXPECT_EQ(read(fd, &c, 1), -1);
    close(fd);
    EXPECT_EQ(rig::calls("tcgetattr"), 1u);
    EXPECT_EQ(rig::calls("tcflush"), 1u);
    EXPECT_EQ(rig::calls("read"), 1u);
}

// Port tunings write driver attributes under /sys: under test only a mapped
// one (a scratch file) may be written, and it is not a device.
TEST_F(Rig, OnlyMappedSysPathsOpenForWriting)
{
    const char *never = "/sys/kernel/kestrup-rig-test";
    for (int flags : {O_WRONLY, O_RDWR, O_RDONLY | O_TRUNC, O_WRONLY | O_CREAT}) {
        SCOPED_TRACE(flags);
        errno = 0;
        EXPECT_EQ(open(never, flags | O_CLOEXEC, 0644), -1);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(openat(AT_FDCWD, never, flags | O_CLOEXEC, 0644), -1);
    }
    // Reading the machine's /sys is left alone.
    const int sys = open("/sys", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_NE(sys, -1) << std::strerror(errno);
    if (sys != -1)
        close(sys);

    const std::string scratch = dir_ + "/attribute";
    const std::string attribute = "/sys/dev/char/1:2/rx_trig_bytes";
    map({{kDevice, "/dev/null"}, {attribute, scratch}});
    const int out = open(attribute.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_NE(out, -1) << std::strerror(errno);
    EXPECT_EQ(write(out, "1\n", 2), 2);
    close(out);
    const int in = open(attribute.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_NE(in, -1);
    char text[8] = {};
    EXPECT_EQ(read(in, text, sizeof text), 2);
    close(in);
    unlink(scratch.c_str());
    EXPECT_STREQ(text, "1\n");
    EXPECT_EQ(rig::calls("sysfs_write"), 1u);
    EXPECT_EQ(rig::calls("sysfs_read"), 1u);
    EXPECT_EQ(rig::calls("open") + rig::calls("write") + rig::calls("read"), 0u);

    fail("sysfs_read:1:EINVAL,sysfs_write:1:EACCES");
    EXPECT_EQ(open(attribute.c_str(), O_RDONLY | O_CLOEXEC), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(open(attribute.c_str(), O_WRONLY | O_CLOEXEC), -1);
    EXPECT_EQ(errno, EACCES);
}

TEST_F(Rig, SerialFlagsStartFromTheEnvironmentAndKeepWhatTheDriverKeeps)
{
    setenv("KESTRUP_RIG_SERIAL_FLAGS", "0x50", 1);
    setenv("KESTRUP_RIG_SERIAL_KEEP", "0x40", 1);
    const int fd = open_device();
    ASSERT_NE(fd, -1);
    serial_struct serial{};
    ASSERT_EQ(ioctl(fd, TIOCGSERIAL, &serial), 0);
    EXPECT_EQ(serial.flags, 0x50);
    EXPECT_EQ(rig::serial_flags_asked(), std::nullopt);
    serial.flags = 0x2040 | 0x10;
    ASSERT_EQ(ioctl(fd, TIOCSSERIAL, &serial), 0);
    EXPECT_EQ(rig::serial_flags_asked(), 0x2050);
    ASSERT_EQ(ioctl(fd, TIOCGSERIAL, &serial), 0);
    EXPECT_EQ(serial.flags, 0x40);

    fail("tiocgserial:1:ENOTTY,tiocsserial:1:EPERM");
    EXPECT_EQ(ioctl(fd, TIOCGSERIAL, &serial), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(ioctl(fd, TIOCSSERIAL, &serial), -1);
    EXPECT_EQ(errno, EPERM);
    close(fd);
    unsetenv("KESTRUP_RIG_SERIAL_FLAGS");
    unsetenv("KESTRUP_RIG_SERIAL_KEEP");

    // An unmapped descriptor gets the real driver's answer.
    const int plain = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_NE(plain, -1);
    EXPECT_EQ(ioctl(plain, TIOCGSERIAL, &serial), -1);
    close(plain);
}

TEST_F(Rig, NewRulesCountFromOne)
{
    const int fd = open_device();
    ASSERT_NE(fd, -1);
    fail("write:1");
    EXPECT_EQ(write(fd, "x", 1), -1);
    EXPECT_EQ(write(fd, "x", 1), 1);
    // A different text is enough to start counting again.
    setenv("KESTRUP_RIG_FAIL", "write:1,read:9", 1);
    EXPECT_EQ(write(fd, "x", 1), -1);
    EXPECT_EQ(write(fd, "x", 1), 1);
    fail("write:1,read:9"); // the same text, counted again after a reset
    EXPECT_EQ(write(fd, "x", 1), -1);
    close(fd);
}

// ---------------------------------------------------------------------------
// Sleeps

extern "C" void on_alarm(int) {}

TEST_F(Rig, SleepsScaleAndReportWhatWasLeft)
{
    setenv("KESTRUP_RIG_SLEEP_MS", "0", 1);
    EXPECT_EQ(sleep(0), 0u);
    EXPECT_EQ(sleep(1000), 0u); // would be a quarter of an hour

    // The stop-aware sleeps, ppoll() on no descriptor, scale alike.
    const timespec quarter_hour = {1000, 0};
    EXPECT_EQ(ppoll(nullptr, 0, &quarter_hour, nullptr), 0);

    setenv("KESTRUP_RIG_SLEEP_MS", "1", 1);
    EXPECT_EQ(sleep(3), 0u);

    // A signal cuts a long sleep short: what is left comes back in the
    // caller's seconds, rounded up.
    struct sigaction action = {};
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    struct sigaction previous = {};
    sigaction(SIGALRM, &action, &previous);
    setenv("KESTRUP_RIG_SLEEP_MS", "100000", 1); // 100 s per second
    // The timer repeats, so that the sleep is cut short even if the first
    // signal came before it began.
    itimerval soon = {{0, 20000}, {0, 20000}};
    setitimer(ITIMER_REAL, &soon, nullptr);
    EXPECT_EQ(sleep(3), 3u);
    itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
}

long long monotonic_ms()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// A wait on a mapped port is shortened as the sleeps are, and the clock
// moves on by what it left out, so a program measuring its wait against
// CLOCK_MONOTONIC sees it last its whole time; a wait that something ends
// early is not stretched to it. The printer's end runs on the machine's
// time: an answer some tens of milliseconds late still ends the wait, as
// the program's whole minute would have let it.
TEST_F(Rig, WaitsOnAPortScaleAndMoveTheClock)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    map({{kDevice, ptsname(master)}});
    const int port = open_device();
    ASSERT_GE(port, 0) << std::strerror(errno);
    termios raw = {};
    ASSERT_EQ(tcgetattr(port, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(port, TCSANOW, &raw), 0);
    setenv("KESTRUP_RIG_SLEEP_MS", "1", 1);

    struct Case {
        const char *what;
        int byte_after_ms;  // -1: no byte comes
        bool use_poll;
        int expect_ready;
    };
    for (const Case &c : {Case{"ppoll, nothing comes", -1, false, 0}, Case{"poll, nothing comes", -1, true, 0},
                          Case{"ppoll, a byte is there", 0, false, 1},
                          Case{"poll, a byte after the scaled minute", 100, true, 1}}) {
        SCOPED_TRACE(c.what);
        std::thread printer;
        if (c.byte_after_ms >= 0) {
            printer = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.byte_after_ms));
                EXPECT_EQ(write(master, "x", 1), 1);
            });
        }
        pollfd fd = {port, POLLIN, 0};
        const timespec a_minute = {60, 0};
        const long long before = monotonic_ms();
        const int ready = c.use_poll ? poll(&fd, 1, 60 * 1000) : ppoll(&fd, 1, &a_minute, nullptr);
        const long long seen = monotonic_ms() - before;
        EXPECT_EQ(ready, c.expect_ready);
        if (c.expect_ready == 0) {
            EXPECT_GE(seen, 60 * 1000LL);
        } else if (c.byte_after_ms == 0) {
            EXPECT_LT(seen, 60 * 1000LL);
        } else {
            // Later than the program's minute by the scale, yet within it:
            // to the program the whole minute went by.
            EXPECT_GE(seen, 60 * 1000LL);
            EXPECT_LT(seen, 61 * 1000LL);
        }
        if (printer.joinable()) {
            printer.join();
            char byte = 0;
            EXPECT_EQ(read(port, &byte, 1), 1);
        }
    }
    close(port);
    close(master);
}

// ---------------------------------------------------------------------------
// rig-run

std::string run(const std::string &command)
{
    std::string out;
    if (std::FILE *pipe = popen(command.c_str(), "r")) {
        char chunk[512];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
            out.append(chunk, n);
        const int status = pclose(pipe);
        out += "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return out;
}

TEST_F(Rig, RigRunSetsTheVariablesAndPreloads)
{
    unsetenv("KESTRUP_RIG_MAP");
    const std::string rig_run = KESTRUP_RIG_RUN;
    const std::string out =
        run("env -u LD_PRELOAD " + rig_run + " --map " + kDevice + "=/dev/null --map=" + kOther +
            "= --modem 0x20 --modem-log " + log_ +
            " --fail write:2 --sleep-ms 5 -- sh -c "
            "'printf \"%s|%s|%s|%s|%s|%s\" \"$LD_PRELOAD\" \"$KESTRUP_RIG_MAP\" "
            "\"$KESTRUP_RIG_MODEM\" \"$KESTRUP_RIG_MODEM_LOG\" \"$KESTRUP_RIG_FAIL\" "
            "\"$KESTRUP_RIG_SLEEP_MS\"; echo x > " +
            kDevice + " && printf \" mapped \"'");
    EXPECT_EQ(out, std::string(KESTRUP_RIG_LIBRARY) + "|" + kDevice + "=/dev/null," + kOther +
                       "=|0x20|" + log_ + "|write:2|5 mapped exit 0");
}

TEST_F(Rig, RigRunRefusesWhatItDoesNotKnow)
{
    const std::string rig_run = KESTRUP_RIG_RUN;
    const char *const wrong[] = {
        " -- ",                        // no command
        " --map nothing -- true",      // a map without '='
        " --map a=b,c=d -- true",      // two maps in one option
        " --colour -- true",           // unknown option
        " true",                       // no "--"
    };
    for (const char *arguments : wrong) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(run(rig_run + arguments + " 2>/dev/null"), "exit 2");
    }
    EXPECT_EQ(run(rig_run + " -- /nonexistent/program 2>/dev/null"), "exit 127");
}

}  // namespace

// The CUPS backend on its own, as cupsd would start it: arguments, device
// URI, standard input, exit statuses and the CUPS message lines, through
// the rig with the printer emulator on the far end.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "case_name.h"
#include "line_checks.h"
#include "printer_line.h"
#include "processes.h"

using namespace std::chrono_literals;

namespace {

using line::device;
const std::string uri = "kestrup:" + device;

std::string every_byte()
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    return all;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// A line of filter(7)'s protocol, or one of the serial layer's own perror()
// reports (text, colon, reason), which cupsd logs as debug lines.
bool cups_line(const std::string &l)
{
    static const std::regex protocol("(INFO|STATE|ERROR|WARNING|DEBUG): .+");
    static const std::regex serial_layer("[A-Za-z][A-Za-z .]+ ?: [A-Z].*");
    return std::regex_match(l, protocol) || std::regex_match(l, serial_layer);
}

// The last line cupsd would keep as the printer's state message: INFO,
// WARNING or ERROR (STATE and DEBUG lines leave it alone).
std::string last_message(const std::string &err)
{
    std::string last;
    for (const auto &l : lines_of(err)) {
        if (l.starts_with("INFO: ") || l.starts_with("WARNING: ") || l.starts_with("ERROR: "))
            last = l;
    }
    return last;
}

// Settings another program might have left on the port: the backend must
// put them back.
void left_settings(termios &t)
{
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS7;
    t.c_lflag |= ICANON;
    cfsetspeed(&t, B19200);
}

class Backend : public line::PrinterLine {
protected:
    Backend() : PrinterLine({"kestrup-backend", left_settings, 120}) {}

    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(KESTRUP_RIG_LIBRARY));
        PrinterLine::SetUp();
    }

    // What the printer got; it is stopped first.
    std::string received()
    {
        stop_printer();
        return proc::slurp(path("received"));
    }

    struct Run {
        std::vector<std::string> args;          // after argv[0]
        std::string argv0 = "kestrup";          // cupsd puts the URI there
        std::optional<std::string> device_uri;  // DEVICE_URI, unset when empty
        std::vector<std::string> maps;          // DEV=TARGET; default: the device on the printer
        std::string fail;                       // rig fault rules
        std::string input;                      // standard input
        std::string sleep_ms = "10";            // the rig's length of a second
    };

    // Starts the backend as cupsd does: its own argv[0], DEVICE_URI, the rig
    // preloaded through the environment (no rig-run, which sets argv[0]).
    pid_t start(const Run &r) const
    {
        // Standard input is a pipe, as from a filter: its size is unknown.
        int in[2];
        if (pipe(in) != 0)
            return -1;
        const bool whole = write(in[1], r.input.data(), r.input.size()) == static_cast<ssize_t>(r.input.size());
        close(in[1]);
        if (!whole) {
            close(in[0]);
            return -1;
        }
        const pid_t pid = fork();
        if (pid != 0) {
            close(in[0]);
            return pid;
        }
        std::string map;
        for (const auto &m : r.maps.empty() ? std::vector<std::string>{device + "=" + slave} : r.maps)
            map += (map.empty() ? "" : ",") + m;
        setenv("KESTRUP_RIG_MAP", map.c_str(), 1);
        setenv("KESTRUP_RIG_SLEEP_MS", r.sleep_ms.c_str(), 1);
        setenv("KESTRUP_RIG_MODEM_LOG", path("modem").c_str(), 1);
        setenv("KESTRUP_RIG_FAIL", r.fail.c_str(), 1);
        std::string preload = KESTRUP_RIG_LIBRARY;
        if (const char *old = std::getenv("LD_PRELOAD"); old != nullptr && *old != '\0')
            preload += std::string(":") + old;
        setenv("LD_PRELOAD", preload.c_str(), 1);
        if (r.device_uri)
            setenv("DEVICE_URI", r.device_uri->c_str(), 1);
        else
            unsetenv("DEVICE_URI");
        dup2(in[0], 0);
        dup2(open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        dup2(open(path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(r.argv0.c_str()));
        for (const auto &a : r.args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(KESTRUP_CUPS_BACKEND, argv.data());
        _exit(127);
    }

    int run(const Run &r, pid_t *pid_out = nullptr) const
    {
        const pid_t pid = start(r);
        if (pid_out)
            *pid_out = pid;
        const auto status = proc::wait_for(pid, 60s);
        EXPECT_TRUE(status.has_value()) << "the backend did not end";
        return status.value_or(-1);
    }

    std::string out() const { return proc::slurp(path("out")); }
    std::string err() const { return proc::slurp(path("err")); }

    void expect_cups_lines() const
    {
        for (const auto &l : lines_of(err()))
            EXPECT_TRUE(cups_line(l)) << "not a CUPS message line: " << l;
    }

    // Waits for `text` on the backend's standard error.
    bool wait_err(const std::string &text) const
    {
        for (int i = 0; i < 3000; ++i) {
            if (err().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

// --- the table: one run each, what it exits with, says and sends ----------

struct Case {
    const char *what;
    std::vector<std::string> args;  // "FILE" stands for the job file (every byte value)
    std::optional<std::string> device_uri;
    std::string argv0;
    std::string fail;
    std::string input;
    int status;
    std::string sent;           // what the printer gets
    std::string last;           // the state message left at the end (a prefix of it)
    std::vector<std::string> says;  // lines that must be on standard error, in order
    std::vector<std::string> never = {};  // texts that must not be on standard error
};
[[maybe_unused]] void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

const std::string eot = "\x04";
const std::string job_file = every_byte();
// That file holds an XOFF: a printer that echoed it back would be asking the
// line to wait, for good. This one answers every byte with a '.'.
const std::vector<std::string> answers_dot = {"--echo", "0x2E"};

class Table : public Backend, public testing::WithParamInterface<Case> {};

TEST_P(Table, StatusMessagesAndBytes)
{
    const Case &c = GetParam();
    start_printer(answers_dot);
    Run r;
    for (const auto &a : c.args)
        r.args.push_back(a == "FILE" ? write_file("job", job_file) : a);
    r.device_uri = c.device_uri;
    if (!c.argv0.empty())
        r.argv0 = c.argv0;
    r.fail = c.fail;
    r.input = c.input;
    pid_t pid = 0;
    EXPECT_EQ(run(r, &pid), c.status) << err();
    if (c.status == 0 && !c.sent.empty()) {
        expect_port_restored(pid);
    } else if (c.status == 0) {
        EXPECT_EQ(proc::slurp(path("modem")), "") << "a job with nothing to send opens no port";
    }
    EXPECT_EQ(out(), "") << "nothing on standard output during a job";
    EXPECT_EQ(received(), c.sent);
    // A job speaks only CUPS's lines; a wrong argument count is no job.
    if (c.args.size() == 5 || c.args.size() == 6)
        expect_cups_lines();
    EXPECT_TRUE(last_message(err()).starts_with(c.last)) << err();
    const auto lines = lines_of(err());
    auto at = lines.begin();
    for (const auto &want : c.says) {
        at = std::find_if(at, lines.end(), [&](const std::string &l) { return l.starts_with(want); });
        EXPECT_NE(at, lines.end()) << "missing, or out of order: " << want << "\n" << err();
    }
    for (const auto &secret : c.never)
        EXPECT_EQ(err().find(secret), std::string::npos) << secret << " repeated:\n" << err();
}

const std::string usage = "Uso: kestrup job-id usuario titulo copias opcoes [arquivo]";

INSTANTIATE_TEST_SUITE_P(
    Backend, Table,
    testing::Values(
        // backend(7): anything but 0, 5 or 6 arguments is a usage error.
        Case{"one argument", {"1"}, uri, "", "", "", 1, "", "", {usage}},
        Case{"four arguments", {"1", "u", "t", "1"}, uri, "", "", "", 1, "", "", {usage}},
        Case{"seven arguments", {"1", "u", "t", "1", "", "FILE", "x"}, uri, "", "", "", 1, "", "", {usage}},
        // A file: every byte value once, then EOT, with the progress and the
        // summary; the connecting reason is set and cleared around the open.
        Case{"a file",
             {"1", "u", "t", "1", "", "FILE"}, uri, "", "", "", 0, job_file + eot, "INFO: Arquivo enviado",
             {"STATE: +connecting-to-device", "STATE: -connecting-to-device", "INFO: Enviando para /dev/ttyUSB0",
              "INFO: Enviados 256 de 256 bytes (100%)",
              "INFO: Quantidade de bytes enviados:257, XOFFs recebidos:0,",
              "INFO: Arquivo enviado"}},
        // Copies: each one whole, each with its EOT.
        Case{"three copies", {"1", "u", "t", "3", "", "FILE"}, uri, "", "", "", 0,
             job_file + eot + job_file + eot + job_file + eot, "INFO: Arquivo enviado",
             {"INFO: Copia 1 de 3", "INFO: Copia 2 de 3", "INFO: Copia 3 de 3", "INFO: Arquivo enviado"}},
        // A copies field that is no number counts as one.
        Case{"copies not a number", {"1", "u", "t", "x", "", "FILE"}, uri, "", "", "", 0, job_file + eot,
             "INFO: Arquivo enviado", {}},
        // No file: standard input, one copy whatever the count says (the
        // filters before it made the copies), its size unknown.
        Case{"standard input", {"1", "u", "t", "2", ""}, uri, "", "", "linha 1\nlinha 2\n", 0,
             "linha 1\nlinha 2\n" + eot, "INFO: Arquivo enviado", {"INFO: Enviados 16 bytes"}},
        // Standard input that ends before its first byte: the driver's
        // filters refused the document. No port is opened, no EOT sent.
        Case{"empty standard input", {"1", "u", "t", "1", ""}, uri, "", "", "", 0, "", "", {}},
        // The URI: DEVICE_URI first, argv[0] when it is not set.
        Case{"URI from argv[0]", {"1", "u", "t", "1", "", "FILE"}, std::nullopt, uri, "", "", 0, job_file + eot,
             "INFO: Arquivo enviado", {}},
        Case{"DEVICE_URI before argv[0]", {"1", "u", "t", "1", "", "FILE"}, uri, "kestrup:/dev/ttyS10", "", "", 0,
             job_file + eot, "INFO: Arquivo enviado", {}},
        // Names the -D option would refuse stop the queue, and open nothing.
        Case{"a name that only contains one", {"1", "u", "t", "1", "", "FILE"}, "kestrup:/dev/ttyUSB01", "", "",
             "", 4, "", "ERROR: URI de dispositivo invalida: \"kestrup:/dev/ttyUSB01\"", {}},
        // The table's BSD names are no Linux port.
        Case{"a BSD port of the table", {"1", "u", "t", "1", "", "FILE"}, "kestrup:/dev/cuaU0", "", "", "", 4, "",
             "ERROR: URI de dispositivo invalida", {}},
        Case{"past the table's ports", {"1", "u", "t", "1", "", "FILE"}, "kestrup:/dev/ttyAMA2", "", "", "", 4, "",
             "ERROR: URI de dispositivo invalida", {}},
        Case{"a board link that is not one", {"1", "u", "t", "1", "", "FILE"}, "kestrup:/dev/serial2", "", "", "",
             4, "", "ERROR: URI de dispositivo invalida", {}},
        Case{"another scheme", {"1", "u", "t", "1", "", "FILE"}, "serial:/dev/ttyUSB0", "", "", "", 4, "",
             "ERROR: URI de dispositivo invalida", {}},
        Case{"options after the device", {"1", "u", "t", "1", "", "FILE"}, uri + "?baud=9600", "", "", "", 4, "",
             "ERROR: URI de dispositivo invalida", {}},
        // The URI is outside input: a line feed in it must not start a
        // message of its own.
        Case{"a line feed in the URI", {"1", "u", "t", "1", "", "FILE"}, "kestrup:/dev/x\nERROR: forjado", "",
             "", "", 4, "", "ERROR: URI de dispositivo invalida: \"kestrup:/dev/x?ERROR: forjado\"", {}},
        Case{"three slashes", {"1", "u", "t", "1", "", "FILE"}, "kestrup:///dev/ttyUSB0", "", "", "", 4, "",
             "ERROR: URI de dispositivo invalida", {}},
        // A user, password or host part names no device; what stands before
        // the '@' is never repeated, since the state message is anyone's to
        // read (lpstat -l).
        Case{"a user and password", {"1", "u", "t", "1", "", "FILE"},
             "kestrup://admin:s3cret@localhost/dev/ttyUSB0", "", "", "", 4, "",
             "ERROR: URI de dispositivo invalida: \"...@localhost/dev/ttyUSB0\"", {}, {"admin", "s3cret"}},
        Case{"a password without the slashes", {"1", "u", "t", "1", "", "FILE"}, "kestrup:admin:s3cret@/dev/ttyUSB0",
             "", "", "", 4, "", "ERROR: URI de dispositivo invalida: \"...@/dev/ttyUSB0\"", {},
             {"admin", "s3cret"}},
        Case{"a host", {"1", "u", "t", "1", "", "FILE"}, "kestrup://localhost/dev/ttyUSB0", "", "", "", 4, "",
             "ERROR: URI de dispositivo invalida: \"kestrup://localhost/dev/ttyUSB0\"", {}},
        // The path is matched as written: no percent-decoding.
        Case{"a percent-escape", {"1", "u", "t", "1", "", "FILE"}, "kestrup:/dev/ttyUSB%30", "", "", "", 4, "",
             "ERROR: URI de dispositivo invalida: \"kestrup:/dev/ttyUSB%30\"", {}},
        // udev's directories take one name each, a real one: refused at
        // once, never waited for as a link not there yet.
        Case{"a by-id name over 255 bytes", {"1", "u", "t", "1", "", "FILE"},
             "kestrup:/dev/serial/by-id/" + std::string(256, 'n'), "", "", "", 4, "",
             "ERROR: URI de dispositivo invalida", {}, {"Aguardando"}},
        Case{"udev's directory alone", {"1", "u", "t", "1", "", "FILE"}, "kestrup:/dev/serial/by-id/", "", "", "",
             4, "", "ERROR: URI de dispositivo invalida", {}},
        Case{"a by-path name of dot dot", {"1", "u", "t", "1", "", "FILE"}, "kestrup:/dev/serial/by-path/..", "",
             "", "", 4, "", "ERROR: URI de dispositivo invalida", {}},
        Case{"a name below a by-id name", {"1", "u", "t", "1", "", "FILE"}, "kestrup:/dev/serial/by-id/a/b", "",
             "", "", 4, "", "ERROR: URI de dispositivo invalida", {}},
        Case{"another of udev's directories", {"1", "u", "t", "1", "", "FILE"}, "kestrup:/dev/serial/by-uuid/a",
             "", "", "", 4, "", "ERROR: URI de dispositivo invalida", {}},
        // Refused for lack of permission: stop the queue, say what to check
        // (as root, there is nothing to add to the reason).
        Case{"permission denied", {"1", "u", "t", "1", "", "FILE"}, uri, "", "open:EACCES", "", 4, "",
             geteuid() == 0 ? "ERROR: Nao foi possivel abrir a porta de comunicacao /dev/ttyUSB0: Permission denied"
                            : "ERROR: Nao foi possivel abrir a porta de comunicacao /dev/ttyUSB0: Permission denied. "
                              "O backend rodou como uid",
             {"STATE: +connecting-to-device", "STATE: -connecting-to-device"}},
        // Not a serial line: no use waiting; the job fails.
        Case{"not a serial line", {"1", "u", "t", "1", "", "FILE"}, uri, "", "tcgetattr:ENOTTY", "", 1, "",
             "ERROR: Nao foi possivel abrir a porta de comunicacao /dev/ttyUSB0: Inappropriate ioctl", {}},
        // The line fails during the job: the tool's write-failure limit,
        // with its reason as the last message, after the summary.
        Case{"the write-failure limit", {"1", "u", "t", "1", "", "FILE"}, uri, "", "write:11-", "", 1,
             job_file.substr(0, 10), "ERROR: Muitos erros (100) ao enviar bytes! Bytes enviados:10",
             {"INFO: Quantidade de bytes enviados:10", "ERROR: Muitos erros (100)"}},
        // The job file cannot be read: the job fails before any port is opened.
        Case{"job file missing", {"1", "u", "t", "1", "", "/nonexistent/job"}, uri, "", "", "", 1, "",
             "ERROR: Nao foi possivel abrir o arquivo /nonexistent/job: No such file or directory", {}}),
    CaseName());

// --- udev's stable names: links followed by the backend -------------------

// A scratch /dev/serial, mapped whole: its links are links, written as udev
// writes them (../../ttyUSB0) or any other way.
const std::string serial_tree = "/dev/serial/";
const std::string by_id = "/dev/serial/by-id/";
const std::string by_path = "/dev/serial/by-path/";
const std::string ftdi = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
const std::string socket_name = "pci-0000:00:14.0-usb-0:2:1.0-port0";

struct LinkCase {
    const char *what;
    std::string device;  // the URI's path, after kestrup:
    // Links under the scratch /dev/serial and what each holds; "FILE" stands
    // for the job file's own path.
    std::vector<std::pair<std::string, std::string>> links;
    int status;
    std::string last;  // the state message left at the end (a prefix of it)
};
[[maybe_unused]] void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.what; }

class Links : public Backend, public testing::WithParamInterface<LinkCase> {
protected:
    void lay_out(const std::string &name, const std::string &content) const
    {
        const std::filesystem::path link = path("dev/serial/" + name);
        std::filesystem::create_directories(link.parent_path());
        std::filesystem::create_symlink(content, link);
    }

    std::vector<std::string> maps() const
    {
        return {device + "=" + slave, serial_tree + "=" + path("dev/serial/")};
    }
};

TEST_P(Links, OpenedOnlyWhereTheLinkLeadsToAnAcceptedPort)
{
    const LinkCase &c = GetParam();
    start_printer(answers_dot);
    const std::string job = write_file("job", job_file);
    std::filesystem::create_directories(path("dev/serial/by-id"));
    std::filesystem::create_directories(path("dev/serial/by-path"));
    for (const auto &[name, content] : c.links)
        lay_out(name, content == "FILE" ? job : content);
    Run r;
    r.args = {"1", "u", "t", "1", "", job};
    r.device_uri = "kestrup:" + c.device;
    r.maps = maps();
    pid_t pid = 0;
    EXPECT_EQ(run(r, &pid), c.status) << err();
    EXPECT_EQ(out(), "");
    expect_cups_lines();
    EXPECT_TRUE(last_message(err()).starts_with(c.last)) << err();
    // Refused or sent, never waited for.
    EXPECT_EQ(err().find("Aguardando"), std::string::npos) << err();
    if (c.status == 0) {
        expect_port_restored(pid);
        EXPECT_EQ(received(), job_file + eot);
        // The name as the messages show it: the longest is cut short.
        const std::string shown = c.device.size() > 200 ? c.device.substr(0, 200) + "..." : c.device;
        EXPECT_NE(err().find("INFO: Enviando para /dev/ttyUSB0 pela ligacao " + shown + " (2400 bit/s, 8N1)"),
                  std::string::npos)
            << err();
    } else {
        EXPECT_EQ(received(), "");
        EXPECT_EQ(proc::slurp(path("modem")), "") << "a port was opened";
    }
}

// "./" 2036 times, then ../../NAME.
std::string long_way_to(const std::string &name)
{
    std::string way;
    for (int i = 0; i < 2036; ++i)
        way += "./";
    return way + "../../" + name;
}

const std::string accepted = " /dev/ttyS0 /dev/ttyS1 /dev/ttyS2 /dev/ttyS3 /dev/ttyS4 /dev/ttyS5 /dev/ttyS6"
                             " /dev/ttyS7 /dev/ttyS8 /dev/ttyS9 /dev/ttyS10 /dev/ttyS11 /dev/ttyS12 /dev/ttyS13"
                             " /dev/ttyS14 /dev/ttyS15 /dev/ttyUSB0 /dev/ttyUSB1 /dev/ttyUSB2 /dev/ttyUSB3"
                             " /dev/ttyUSB4 /dev/ttyUSB5 /dev/ttyAMA0 /dev/ttyAMA1 /dev/ttyACM0 /dev/ttyACM1"
                             " /dev/rfcomm0 /dev/rfcomm1 /dev/ircomm0 /dev/ircomm1";

INSTANTIATE_TEST_SUITE_P(
    Backend, Links,
    testing::Values(
        // Where the link leads counts, not how it is written.
        LinkCase{"udev's own form", by_id + ftdi, {{"by-id/" + ftdi, "../../ttyUSB0"}}, 0, "INFO: Arquivo enviado"},
        LinkCase{"by the USB socket", by_path + socket_name, {{"by-path/" + socket_name, "../../ttyUSB0"}}, 0,
                 "INFO: Arquivo enviado"},
        LinkCase{"climbing past the root", by_id + ftdi, {{"by-id/" + ftdi, "../../../../../dev/./ttyUSB0"}}, 0,
                 "INFO: Arquivo enviado"},
        LinkCase{"an absolute target", by_id + ftdi, {{"by-id/" + ftdi, "/dev/ttyUSB0"}}, 0, "INFO: Arquivo enviado"},
        LinkCase{"a link to a link",
                 by_id + ftdi,
                 {{"by-id/" + ftdi, "../by-path/" + socket_name}, {"by-path/" + socket_name, "../../ttyUSB0"}},
                 0,
                 "INFO: Arquivo enviado"},
        LinkCase{"the longest name there is", by_id + std::string(255, 'n'),
                 {{"by-id/" + std::string(255, 'n'), "../../ttyUSB0"}}, 0, "INFO: Arquivo enviado"},
        // Taken as written: %2F is no slash, the name is the link's.
        LinkCase{"a percent-escape in the name", by_id + "usb-A%2F..%2F..%2Fnull",
                 {{"by-id/usb-A%2F..%2F..%2Fnull", "../../ttyUSB0"}}, 0, "INFO: Arquivo enviado"},
        // Anywhere else: refused, naming where it leads, nothing opened.
        LinkCase{"a device not in the table", by_id + ftdi, {{"by-id/" + ftdi, "../../null"}}, 4,
                 "ERROR: A ligacao " + by_id + ftdi + " aponta para /dev/null, que nao e uma das portas aceitas:" +
                     accepted},
        LinkCase{"a name that only contains one", by_id + ftdi, {{"by-id/" + ftdi, "../../ttyUSB01"}}, 4,
                 "ERROR: A ligacao " + by_id + ftdi + " aponta para /dev/ttyUSB01,"},
        LinkCase{"a regular file", by_id + ftdi, {{"by-id/" + ftdi, "FILE"}}, 4,
                 "ERROR: A ligacao " + by_id + ftdi + " aponta para /tmp/kestrup-backend-"},
        LinkCase{"/etc/passwd through dot dot", by_id + ftdi, {{"by-id/" + ftdi, "../../../../../../etc/passwd"}},
                 4, "ERROR: A ligacao " + by_id + ftdi + " aponta para /etc/passwd,"},
        LinkCase{"udev's directory itself", by_id + ftdi, {{"by-id/" + ftdi, "."}}, 4,
                 "ERROR: A ligacao " + by_id + ftdi + " aponta para /dev/serial/by-id,"},
        LinkCase{"dangling", by_id + ftdi, {{"by-id/" + ftdi, "../../ttyUSB9"}}, 4,
                 "ERROR: A ligacao " + by_id + ftdi + " aponta para /dev/ttyUSB9,"},
        LinkCase{"through a directory not there", by_id + ftdi, {{"by-id/" + ftdi, "../../gone/../ttyUSB0"}}, 4,
                 "ERROR: A ligacao " + by_id + ftdi + " aponta para /dev/gone/../ttyUSB0,"},
        LinkCase{"through a file", by_id + ftdi, {{"by-id/" + ftdi, "/etc/passwd/../../dev/ttyUSB0"}}, 4,
                 "ERROR: A ligacao " + by_id + ftdi +
                     " nao leva a uma porta (/etc/passwd/../../dev/ttyUSB0): Not a directory"},
        LinkCase{"a loop",
                 by_id + ftdi,
                 {{"by-id/" + ftdi, "../by-path/" + socket_name}, {"by-path/" + socket_name, "../by-id/" + ftdi}},
                 4,
                 "ERROR: A ligacao " + by_id + ftdi + " nao leva a uma porta (" + by_id + ftdi +
                     "): Too many levels of symbolic links"},
        // The name is cut short in the message, as any outside text.
        LinkCase{"a name over 255 bytes on the way", by_id + ftdi,
                 {{"by-id/" + ftdi, "../../" + std::string(256, 'n') + "/../ttyUSB0"}}, 4,
                 "ERROR: A ligacao " + by_id + ftdi + " nao leva a uma porta (/dev/" + std::string(195, 'n') +
                     "...): File name too long"},
        // 4085 bytes of link on top of /dev/serial/by-id: past PATH_MAX,
        // though it would come down to /dev/ttyUSB0.
        LinkCase{"a path over PATH_MAX", by_id + ftdi, {{"by-id/" + ftdi, long_way_to("ttyUSB0")}}, 4,
                 "ERROR: A ligacao " + by_id + ftdi + " nao leva a uma porta (" + long_way_to("ttyUSB0").substr(0, 200) +
                     "...): File name too long"}),
    CaseName());

// The adapter is not plugged in: no /dev/serial at all, then its link comes
// pointing at a port still missing, then it is re-pointed at one that is
// there. Each try follows the link as it is then.
TEST_F(Links, ALinkNotThereYetIsWaitedForAndFollowedAtEachTry)
{
    start_printer(answers_dot);
    Run r;
    r.args = {"7", "u", "t", "1", "", write_file("job", job_file)};
    r.device_uri = "kestrup:" + by_id + ftdi;
    r.maps = {device + "=" + slave, "/dev/ttyUSB1=" + path("absent"), serial_tree + "=" + path("dev/serial/")};
    const pid_t pid = start(r);
    ASSERT_TRUE(wait_err("INFO: Aguardando " + by_id + ftdi + ": a porta nao existe nesta maquina")) << err();
    lay_out("by-id/" + ftdi + ".new", "../../ttyUSB1");
    std::filesystem::rename(path("dev/serial/by-id/" + ftdi + ".new"), path("dev/serial/by-id/" + ftdi));
    ASSERT_TRUE(wait_err("INFO: Aguardando " + by_id + ftdi + " (/dev/ttyUSB1): a porta nao existe")) << err();
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the backend gave up";
    lay_out("by-id/" + ftdi + ".new", "../../ttyUSB0");
    std::filesystem::rename(path("dev/serial/by-id/" + ftdi + ".new"), path("dev/serial/by-id/" + ftdi));
    EXPECT_EQ(proc::wait_for(pid, 30s), 0) << err();
    EXPECT_EQ(received(), job_file + eot);
    expect_cups_lines();
    EXPECT_NE(err().find("INFO: Enviando para /dev/ttyUSB0 pela ligacao " + by_id + ftdi), std::string::npos) << err();
    EXPECT_EQ(last_message(err()), "INFO: Arquivo enviado");
}

// --- discovery ------------------------------------------------------------

// What the kernel and udev say of the ports, laid out in a scratch /sys and
// /dev/serial: two USB adapters, one with a serial number and one without,
// a third whose device is gone but whose stale link is still there; onboard
// ports with a UART, without one, and the console.
TEST_F(Links, DiscoveryListsEachAdapterByItsStableNameFirst)
{
    start_printer();
    const auto file = [&](const std::string &name, const std::string &content) {
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
        write_file(name, content);
    };
    const auto usb_device = [&](const std::string &tty, const std::string &usb, const std::string &make,
                                const std::string &model, const std::string &serial) {
        // /sys/class/tty/ttyUSBn/device is the port, under its USB interface,
        // under the USB device whose strings these are.
        const std::string port = "sys/devices/usb1/" + usb + "/" + usb + ":1.0/" + tty;
        std::filesystem::create_directories(path(port));
        std::filesystem::create_directories(path("sys/class/tty/" + tty));
        std::filesystem::create_symlink("../../../devices/usb1/" + usb + "/" + usb + ":1.0/" + tty,
                                        path("sys/class/tty/" + tty + "/device"));
        file("sys/devices/usb1/" + usb + "/manufacturer", make + "\n");
        file("sys/devices/usb1/" + usb + "/product", model + "\n");
        if (!serial.empty())
            file("sys/devices/usb1/" + usb + "/serial", serial + "\n");
    };
    usb_device("ttyUSB0", "1-1", "FTDI", "FT232R USB UART", "A50285BI");
    lay_out("by-id/" + ftdi, "../../ttyUSB0");
    lay_out("by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", "../../ttyUSB0");
    usb_device("ttyUSB1", "1-2", "Prolific Technology Inc.", "USB-Serial Controller", "");
    lay_out("by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0", "../../ttyUSB1");
    lay_out("by-path/" + socket_name, "../../ttyUSB1");
    lay_out("by-id/usb-FTDI_FT232R_USB_UART_GONE-if00-port0", "../../ttyUSB2");
    lay_out("by-id/not-a-port", "../../null");
    file("sys/class/tty/ttyS0/type", "4\n");
    file("sys/class/tty/ttyS1/type", "0\n");  // a node with no UART behind it
    file("sys/class/tty/ttyS3/type", "4\n");
    file("sys/class/tty/console/active", "tty0 ttyS0\n");
    // A board's PL011, with Raspberry Pi OS's link to it; a CDC modem.
    file("sys/class/tty/ttyAMA0/type", "32\n");
    std::filesystem::create_symlink("ttyAMA0", path("serial0"));
    Run r;
    // Mapped devices exist when their target does; every other serial path
    // does not exist under the rig. ttyS2 has no type at all.
    r.maps = {"/dev/ttyS0=/dev/null",
              "/dev/ttyS1=/dev/null",
              "/dev/ttyS2=/dev/null",
              "/dev/ttyS3=/dev/null",
              device + "=" + slave,
              "/dev/ttyUSB1=/dev/null",
              "/dev/ttyUSB2=" + path("absent"),
              "/dev/ttyACM0=/dev/null",
              "/dev/ttyAMA0=/dev/null",
              "/dev/serial0=" + path("serial0"),
              serial_tree + "=" + path("dev/serial/"),
              "/sys/class/tty/=" + path("sys/class/tty/")};
    EXPECT_EQ(run(r), 0);
    EXPECT_EQ(out(),
              "serial kestrup:/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 \"Morvane\" "
              "\"Impressora Morvane no adaptador FTDI FT232R USB UART, serie A50285BI (/dev/ttyUSB0)\"\n"
              "serial kestrup:/dev/ttyUSB0 \"Morvane\" \"Impressora Morvane em /dev/ttyUSB0 (o numero muda com a "
              "ordem em que os adaptadores sao ligados)\"\n"
              "serial kestrup:/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0 \"Morvane\" \"Impressora "
              "Morvane no adaptador Prolific Technology Inc. USB-Serial Controller sem numero de serie, pela tomada "
              "USB em que esta ligado (/dev/ttyUSB1)\"\n"
              "serial kestrup:/dev/ttyUSB1 \"Morvane\" \"Impressora Morvane em /dev/ttyUSB1 (o numero muda com a "
              "ordem em que os adaptadores sao ligados)\"\n"
              "serial kestrup:/dev/ttyACM0 \"Morvane\" \"Impressora Morvane em /dev/ttyACM0 (o numero muda com a "
              "ordem em que os adaptadores sao ligados)\"\n"
              "serial kestrup:/dev/ttyS0 \"Morvane\" \"Impressora Morvane em /dev/ttyS0 (console do sistema: o "
              "kernel tambem escreve nela)\"\n"
              "serial kestrup:/dev/ttyS3 \"Morvane\" \"Impressora Morvane em /dev/ttyS3\"\n"
              "serial kestrup:/dev/serial0 \"Morvane\" \"Impressora Morvane em /dev/serial0, a porta serial da "
              "placa (/dev/ttyAMA0)\"\n"
              "serial kestrup:/dev/ttyAMA0 \"Morvane\" \"Impressora Morvane em /dev/ttyAMA0\"\n");
    EXPECT_EQ(err(), "");
    // It looked, it opened nothing: no modem line was touched.
    EXPECT_EQ(proc::slurp(path("modem")), "");
    EXPECT_EQ(received(), "");
}

// Without udev's links and the adapter's strings (no udev, a container),
// the adapter is offered by its /dev name; an onboard port the kernel says
// nothing of is not offered.
TEST_F(Links, DiscoveryWithoutUdevOrSysfs)
{
    start_printer();
    Run r;
    r.maps = {"/dev/ttyS3=/dev/null", device + "=" + slave};
    EXPECT_EQ(run(r), 0);
    EXPECT_EQ(out(), "serial kestrup:/dev/ttyUSB0 \"Morvane\" \"Impressora Morvane em /dev/ttyUSB0 (o numero muda "
                     "com a ordem em que os adaptadores sao ligados)\"\n");
    EXPECT_EQ(err(), "");
}

// --- waiting for the port -------------------------------------------------

TEST_F(Backend, MissingDeviceIsWaitedForThenUsed)
{
    start_printer(answers_dot);
    Run r;
    r.args = {"7", "u", "t", "1", "", write_file("job", job_file)};
    r.device_uri = uri;
    r.maps = {device + "=" + path("link")};
    const pid_t pid = start(r);
    ASSERT_TRUE(wait_err("INFO: Aguardando /dev/ttyUSB0: a porta nao existe nesta maquina")) << err();
    // Several tries (5 s each, 10 ms under the rig) and it still waits.
    std::this_thread::sleep_for(200ms);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the backend gave up";
    std::filesystem::create_symlink(slave, path("link"));
    EXPECT_EQ(proc::wait_for(pid, 30s), 0) << err();
    EXPECT_EQ(received(), job_file + eot);
    expect_cups_lines();
    const std::string e = err();
    EXPECT_LT(e.find("STATE: +connecting-to-device"), e.find("INFO: Aguardando"));
    EXPECT_LT(e.find("INFO: Aguardando"), e.find("STATE: -connecting-to-device"));
}

TEST_F(Backend, LockedPortIsWaitedForUntilReleased)
{
    start_printer(answers_dot);
    auto holder = line::hold_lock(slave, dir);
    ASSERT_TRUE(holder.locked);
    Run r;
    r.args = {"7", "u", "t", "1", "", write_file("job", job_file)};
    r.device_uri = uri;
    const pid_t pid = start(r);
    ASSERT_TRUE(wait_err("INFO: Aguardando /dev/ttyUSB0: outro programa esta usando a porta")) << err();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(proc::slurp(path("received")), "");
    EXPECT_EQ(holder.release(), 0);
    EXPECT_EQ(proc::wait_for(pid, 30s), 0) << err();
    EXPECT_EQ(received(), job_file + eot);
}

TEST_F(Backend, CancelWhileWaitingEndsAtOnceWithNothingSent)
{
    start_printer(answers_dot);
    Run r;
    r.args = {"7", "u", "t", "1", "", write_file("job", job_file)};
    r.device_uri = uri;
    r.maps = {device + "=" + path("link")};
    const pid_t pid = start(r);
    ASSERT_TRUE(wait_err("INFO: Aguardando")) << err();
    const auto t0 = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    EXPECT_EQ(proc::wait_for(pid, 10s), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_EQ(received(), "");
    EXPECT_EQ(last_message(err()), "INFO: Transferencia interrompida!");
    EXPECT_NE(err().find("STATE: -connecting-to-device"), std::string::npos);
}

// --- during the transfer --------------------------------------------------

TEST_F(Backend, CancelMidTransferSendsEotAndPutsThePortBack)
{
    // 240 bytes/s: the job would take minutes.
    start_printer({"--echo", "same", "--baud", "2400"});
    std::string big;
    for (int i = 0; i < 40000; ++i)
        big.push_back(static_cast<char>('a' + i % 26));
    Run r;
    r.args = {"7", "u", "t", "1", "", write_file("job", big)};
    r.device_uri = uri;
    pid_t pid = start(r);
    ASSERT_TRUE(wait_err("INFO: Enviados 256 de 40000")) << err();
    const auto t0 = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    EXPECT_EQ(proc::wait_for(pid, 10s), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    expect_port_restored(pid);
    const std::string got = received();
    ASSERT_GE(got.size(), 257u);
    EXPECT_EQ(got.back(), '\x04');
    EXPECT_EQ(got.substr(0, got.size() - 1), big.substr(0, got.size() - 1));
    EXPECT_EQ(last_message(err()), "INFO: Transferencia interrompida!");
}

// An FTDI adapter whose driver refuses the low-latency flag (the rig plays
// its latency_timer and its flags): the job goes out as before, and the
// tool's latency hint follows as INFO lines, before the last message.
TEST_F(Backend, LateRepliesEndWithTheHintAsInfoLines)
{
    start_printer(answers_dot);
    struct stat info = {};
    ASSERT_EQ(stat(slave.c_str(), &info), 0);
    Run r;
    r.args = {"1", "u", "t", "1", "", write_file("job", "etiqueta\n")};
    r.device_uri = uri;
    r.maps = {device + "=" + slave, "/sys/dev/char/" + std::to_string(major(info.st_rdev)) + ":" +
                                        std::to_string(minor(info.st_rdev)) +
                                        "/device/latency_timer=" + write_file("latency", "16\n")};
    r.fail = "tiocsserial:1:EPERM";
    EXPECT_EQ(run(r), 0) << err();
    EXPECT_EQ(received(), "etiqueta\n" + eot);
    expect_cups_lines();
    const auto lines = lines_of(err());
    auto at = lines.begin();
    for (const std::string want :
         {"INFO: Quantidade de bytes enviados:10", "INFO: Dica: a porta /dev/ttyUSB0 entrega as respostas",
          "INFO: USB-serial FTDI segura o que recebe por ate 16 ms antes de repassar.",
          "INFO: echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer",
          "INFO: Para corrigir de vez, ative a regra do udev"}) {
        at = std::find_if(at, lines.end(), [&](const std::string &l) { return l.starts_with(want); });
        EXPECT_NE(at, lines.end()) << "missing, or out of order: " << want << "\n" << err();
    }
    EXPECT_EQ(last_message(err()), "INFO: Arquivo enviado");
    EXPECT_EQ(proc::slurp(path("latency")), "16\n");
}

// After each copy's EOT the printer gets the tool's five seconds: before
// the next copy, and before the line drops at the end.
TEST_F(Backend, WaitsAfterEachCopysEot)
{
    start_printer(answers_dot);
    Run r;
    r.args = {"7", "u", "t", "2", "", write_file("job", "curto\n")};
    r.device_uri = uri;
    r.sleep_ms = "200";  // the waits last 1 s
    const pid_t pid = start(r);
    ASSERT_TRUE(line::wait_received(path("received"), 7));
    const auto first_eot = std::chrono::steady_clock::now();
    ASSERT_TRUE(line::wait_received(path("received"), 14));
    const auto second_eot = std::chrono::steady_clock::now();
    EXPECT_EQ(proc::wait_for(pid, 30s), 0) << err();
    EXPECT_GE(second_eot - first_eot, 800ms);
    EXPECT_GE(std::chrono::steady_clock::now() - second_eot, 800ms);
    EXPECT_EQ(received(), "curto\n\x04" "curto\n\x04");
}

TEST_F(Backend, PrinterHangingUpFailsTheJob)
{
    // The far end closes the line at byte 20, as a pulled adapter would.
    start_printer({"--echo", "same", "--hangup-after", "20"});
    Run r;
    r.args = {"7", "u", "t", "1", "", write_file("job", std::string(600, 'x'))};
    r.device_uri = uri;
    EXPECT_EQ(run(r), 1) << err();
    EXPECT_TRUE(last_message(err()).starts_with("ERROR: Muitos erros (100) ao enviar bytes!")) << err();
    expect_cups_lines();
}

// --- printers that pause and fall silent ---------------------------------

struct PrinterCase {
    const char *what;
    std::vector<std::string> printer;  // morvane-emu's behaviour
    std::string fail;                  // rig fault rules
    std::string job;
    int status;
    std::string received;               // before the EOT
    std::vector<std::string> in_order;  // lines that must come, in this order
    std::string last;                   // the last message
};
[[maybe_unused]] void PrintTo(const PrinterCase &c, std::ostream *os) { *os << c.what; }

class Printers : public Backend, public testing::WithParamInterface<PrinterCase> {};

TEST_P(Printers, JobEndsAsThePrinterLetsIt)
{
    const PrinterCase &c = GetParam();
    start_printer(c.printer);
    Run r;
    r.args = {"7", "u", "t", "1", "", write_file("job", c.job)};
    r.device_uri = uri;
    r.fail = c.fail;
    EXPECT_EQ(run(r), c.status) << err();
    EXPECT_EQ(received(), c.received + eot);
    expect_cups_lines();
    const auto lines = lines_of(err());
    auto at = lines.begin();
    for (const std::string &want : c.in_order) {
        at = std::find_if(at, lines.end(), [&](const std::string &l) { return l.starts_with(want); });
        EXPECT_NE(at, lines.end()) << "missing, or out of order: " << want << "\n" << err();
    }
    EXPECT_EQ(last_message(err()), c.last);
}

std::string silent_from(int first, int last)
{
    std::string script;
    for (int index = first; index <= last; ++index) {
        if (!script.empty())
            script += ';';
        script += std::to_string(index);
        script += "=-";
    }
    return script;
}

const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";

INSTANTIATE_TEST_SUITE_P(
    Backend, Printers,
    testing::Values(
        // Switched off when the job starts: the job waits, offering its first
        // byte, and prints whole once the printer is on.
        PrinterCase{"off, then on", {"--echo", "0x2E", "--off-ms", "400"}, "", "abcdefgh", 0, "abcdefgh",
                    {"STATE: +offline-report", "INFO: Aguardando a impressora: nenhuma resposta ao primeiro byte (tentativa 1)",
                     "STATE: -offline-report", "INFO: Arquivo enviado"},
                    "INFO: Arquivo enviado"},
        // Four bytes unanswered mid-job: reported, cleared at the next reply,
        // and the job goes on whole.
        PrinterCase{"silent for four", {"--echo", "0x2E", "--script", silent_from(2, 5)}, "", alphabet.substr(0, 10), 0,
                    alphabet.substr(0, 10),
                    {"STATE: +offline-report", "INFO: A impressora nao responde (3 bytes seguidos sem resposta)",
                     "STATE: -offline-report", "INFO: A impressora voltou a responder", "INFO: Arquivo enviado"},
                    "INFO: Arquivo enviado"},
        // Ten in a row: the job ends there, for the queue to print it again;
        // nothing of the file goes out after the tenth.
        PrinterCase{"silent for ten", {"--echo", "0x2E", "--script", silent_from(2, 40)}, "", alphabet, 1,
                    alphabet.substr(0, 12),
                    {"STATE: +offline-report", "STATE: -offline-report",
                     "ERROR: A impressora parou de responder: 10 bytes seguidos sem resposta depois do byte 2 do arquivo"},
                    "ERROR: A impressora parou de responder: 10 bytes seguidos sem resposta depois do byte 2 do arquivo"},
        // An XOFF held past the wait for its XON: the state says so until
        // the XON, and nothing is lost.
        PrinterCase{"xoff held long", {"--echo", "0x2E", "--script", "3=13,+1500,11"}, "", alphabet, 0, alphabet,
                    {"STATE: +com.kestrup-xoff-report", "INFO: A impressora pediu para esperar (XOFF)",
                     "STATE: -com.kestrup-xoff-report", "INFO: A impressora liberou o envio", "INFO: Arquivo enviado"},
                    "INFO: Arquivo enviado"},
        // The XOFF behind the echo, in one read, holds the line as well.
        PrinterCase{"xoff behind the echo", {"--echo", "0x2E", "--script", "3=2e13,+1500,11"}, "", alphabet, 0, alphabet,
                    {"STATE: +com.kestrup-xoff-report", "STATE: -com.kestrup-xoff-report",
                     "INFO: Quantidade de bytes enviados:27, XOFFs recebidos:1, XONs recebidos:1, XONs time outs:1"},
                    "INFO: Arquivo enviado"},
        // A moment the port takes nothing, at the EOT: it still goes out.
        PrinterCase{"eot refused once", {"--echo", "0x2E"}, "write:4:EAGAIN", "abc", 0, "abc", {"INFO: Arquivo enviado"},
                    "INFO: Arquivo enviado"}),
    CaseName());

}  // namespace

// --- a board's ports --------------------------------------------------------

// The URI is an exact path: every Linux port of the serial layer's table,
// not only -D's twelve, and Raspberry Pi OS's links to the board's UARTs,
// followed at each try like udev's.
struct BoardCase {
    const char *what;
    std::string uri_path;                                     // after kestrup:
    std::vector<std::pair<std::string, std::string>> links;  // /dev/serialN and what it holds
    std::string port;                                         // the port the printer is on
    int status;
    std::string says;  // on standard error
};
[[maybe_unused]] void PrintTo(const BoardCase &c, std::ostream *os) { *os << c.what; }

class BoardPorts : public Backend, public testing::WithParamInterface<BoardCase> {};

TEST_P(BoardPorts, AreOpenedByTheirExactPathOrThroughTheBoardsLinks)
{
    const BoardCase &c = GetParam();
    start_printer(answers_dot);
    Run r;
    r.args = {"1", "u", "t", "1", "", write_file("job", job_file)};
    r.device_uri = "kestrup:" + c.uri_path;
    r.maps = {c.port + "=" + slave};
    for (const auto &[link, target] : c.links) {
        const std::string scratch = path(link.substr(link.rfind('/') + 1));
        std::filesystem::create_symlink(target, scratch);
        r.maps.push_back(link + "=" + scratch);
    }
    pid_t pid = 0;
    EXPECT_EQ(run(r, &pid), c.status) << err();
    EXPECT_NE(err().find(c.says), std::string::npos) << err();
    if (c.status == 0) {
        expect_settings_restored();
        EXPECT_TRUE(rig::ModemLog(path("modem")).rose_then_fell(pid, c.port, TIOCM_DTR | TIOCM_RTS))
            << proc::slurp(path("modem"));
        EXPECT_EQ(received(), job_file + eot);
    } else {
        EXPECT_EQ(received(), "");
        EXPECT_EQ(proc::slurp(path("modem")), "") << "a port was opened";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Backend, BoardPorts,
    testing::Values(
        BoardCase{"the PL011", "/dev/ttyAMA0", {}, "/dev/ttyAMA0", 0, "INFO: Enviando para /dev/ttyAMA0 (2400"},
        BoardCase{"the second PL011", "/dev/ttyAMA1", {}, "/dev/ttyAMA1", 0, "INFO: Arquivo enviado"},
        BoardCase{"a CDC modem", "/dev/ttyACM1", {}, "/dev/ttyACM1", 0, "INFO: Arquivo enviado"},
        BoardCase{"the last 8250 node", "/dev/ttyS15", {}, "/dev/ttyS15", 0, "INFO: Arquivo enviado"},
        BoardCase{"a Bluetooth link", "/dev/rfcomm0", {}, "/dev/rfcomm0", 0, "INFO: Arquivo enviado"},
        BoardCase{"the last Linux port", "/dev/ircomm1", {}, "/dev/ircomm1", 0, "INFO: Arquivo enviado"},
        BoardCase{"serial0 to the PL011", "/dev/serial0", {{"/dev/serial0", "ttyAMA0"}}, "/dev/ttyAMA0", 0,
                  "INFO: Enviando para /dev/ttyAMA0 pela ligacao /dev/serial0 (2400"},
        BoardCase{"serial1 to the mini UART", "/dev/serial1", {{"/dev/serial1", "ttyS0"}}, "/dev/ttyS0", 0,
                  "INFO: Enviando para /dev/ttyS0 pela ligacao /dev/serial1 (2400"},
        BoardCase{"serial0 to no port", "/dev/serial0", {{"/dev/serial0", "null"}}, "/dev/ttyAMA0", 4,
                  "ERROR: A ligacao /dev/serial0 aponta para /dev/null, que nao e uma das portas aceitas:"},
        BoardCase{"a BSD name through serial0", "/dev/serial0", {{"/dev/serial0", "cuau0"}}, "/dev/ttyAMA0", 4,
                  "ERROR: A ligacao /dev/serial0 aponta para /dev/cuau0, que nao e uma das portas aceitas:"}),
    CaseName());

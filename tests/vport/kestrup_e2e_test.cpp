// The real kestrup on a pseudo-terminal, through the rig, with the printer
// emulator on the far end: what a user sees, what the printer gets, and the
// state the port is left in.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "case_name.h"
#include "line_checks.h"
#include "printer_line.h"
#include "processes.h"
#include "rig_log.h"
#include "core/transfer.h"

using namespace kestrup::core;

using line::read_report;
using line::wait_received;
using namespace std::chrono_literals;

namespace {

using line::device;

// A short Portuguese text: more than 256 bytes, so one pause happens, and
// none of them a flow-control byte, so the echo shows it as it is.
const std::string texto =
    "Relatorio de producao - turno da manha\n"
    "Linha 1: 1200 pecas, 3 paradas curtas.\n"
    "Linha 2: 980 pecas, troca de ferramenta as 09h40.\n"
    "Linha 3: 1430 pecas, sem ocorrencias.\n"
    "Observacoes: conferir a temperatura do forno antes do turno da tarde.\n"
    "Assinado: supervisao.\n"
    "Fim do relatorio.\n";

std::string every_byte(int times)
{
    std::string all;
    for (int t = 0; t < times; ++t)
        for (int b = 0; b < 256; ++b)
            all.push_back(static_cast<char>(b));
    return all;
}

std::string golden(const std::string &name)
{
    return proc::slurp(std::string(KESTRUP_GOLDEN_DIR) + "/" + name);
}

// With KESTRUP_UPDATE_GOLDEN set, a differing golden file is rewritten, to
// be read over before it is committed.
void expect_golden(const std::string &name, const std::string &out)
{
    if (std::getenv("KESTRUP_UPDATE_GOLDEN") != nullptr && golden(name) != out) {
        std::ofstream(std::string(KESTRUP_GOLDEN_DIR) + "/" + name, std::ios::binary) << out;
        return;
    }
    EXPECT_EQ(out, golden(name)) << "golden file " << name;
}

// Settings a user's earlier program might have left: they must be there
// again after kestrup.
void left_settings(termios &t)
{
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB;
    t.c_iflag |= ICRNL;
    t.c_cc[VMIN] = 3;
    cfsetspeed(&t, B9600);
}

// One line with a printer on it: the emulator serves a pty whose slave
// stands in for /dev/ttyUSB0.
class Line : public line::PrinterLine {
protected:
    Line() : PrinterLine({"kestrup-e2e", left_settings, 120}) {}

    // Starts the printer with `behaviour`, expecting `expected` (file name in
    // the case directory) followed by one EOT.
    void start_printer(std::vector<std::string> behaviour, const std::string &expected = "data.txt")
    {
        std::vector<std::string> options;
        if (!expected.empty())
            options = {"--expect", path(expected)};
        options.insert(options.end(), behaviour.begin(), behaviour.end());
        PrinterLine::start_printer(options);
    }

    // kestrup with `args` through the rig, /dev/ttyUSB0 on the printer's
    // line.
    proc::Spawn kestrup(std::vector<std::string> args, std::vector<std::string> rig = {},
                        const std::string &name = "kestrup") const
    {
        std::vector<std::string> argv = {KESTRUP_RIG_RUN, "--map", device + "=" + slave,
                                         "--modem-log", path("modem"), "--sleep-ms", "20"};
        argv.insert(argv.end(), rig.begin(), rig.end());
        argv.push_back("--");
        argv.push_back(KESTRUP_BINARY);
        argv.insert(argv.end(), args.begin(), args.end());
        return {argv, dir, path(name + ".out"), path(name + ".err")};
    }

    int run(const proc::Spawn &spawn, pid_t *pid_out = nullptr) const
    {
        const pid_t pid = proc::spawn(spawn);
        if (pid_out)
            *pid_out = pid;
        const auto status = proc::wait_for(pid, 90s);
        EXPECT_TRUE(status.has_value()) << "kestrup did not end";
        return status.value_or(-1);
    }

    // Ends the printer and returns its report. The printer holds the line
    // open until then, so the port can still be looked at before.
    std::map<std::string, std::string> report()
    {
        EXPECT_EQ(stop_printer(), 0) << "the printer did not end well";
        return read_report(path("report"));
    }

    std::string out(const std::string &name = "kestrup") const { return proc::slurp(path(name + ".out")); }
    std::string err(const std::string &name = "kestrup") const { return proc::slurp(path(name + ".err")); }
};

TEST_F(Line, NormalRunDeliversTheFileAndShowsTheEcho)
{
    write_file("data.txt", texto);
    start_printer({"--echo", "same"});
    pid_t pid = 0;
    EXPECT_EQ(run(kestrup({"-D", device, "-f", "data.txt"}), &pid), 0);
    expect_golden("normal.out", out());
    EXPECT_EQ(err(), "");
    expect_port_restored(pid);
    auto r = report();
    EXPECT_EQ(r["matches"], "yes");
    EXPECT_EQ(r["received"], std::to_string(texto.size() + 1));
}

TEST_F(Line, ProgressGoesToStandardErrorOnlyOnATerminal)
{
    write_file("data.txt", texto);
    start_printer({"--echo", "same"});
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const int err_side = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(err_side, 0);
    proc::Spawn spawn = kestrup({"-D", device, "-f", "data.txt"});
    spawn.stderr_fd = err_side;
    EXPECT_EQ(run(spawn), 0);
    close(err_side);

    std::string shown;
    char chunk[512];
    for (ssize_t n; (n = read(terminal, chunk, sizeof chunk)) > 0;)
        shown.append(chunk, static_cast<size_t>(n));
    close(terminal);
    // At the pause after byte 256, and at the end.
    const std::string total = std::to_string(texto.size());
    EXPECT_NE(shown.find("Progresso: 256 de " + total + " bytes (92%)"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Progresso: " + total + " de " + total + " bytes (100%)"), std::string::npos) << shown;
    // Standard output is what it is without a terminal.
    expect_golden("normal.out", out());
}

// Echo and progress on one terminal: the pause comes after byte 256, in the
// middle of a word ("pala|vras"); the progress line waits for its end.
TEST_F(Line, ProgressNeverCutsAnEchoedWord)
{
    std::string words;
    while (words.size() < 400)
        words += "palavras ";
    write_file("data.txt", words);
    start_printer({"--echo", "same"});
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const int console = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(console, 0);
    termios raw = {};
    ASSERT_EQ(tcgetattr(console, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(console, TCSANOW, &raw), 0);
    proc::Spawn spawn = kestrup({"-D", device, "-f", "data.txt"});
    spawn.out_path.clear();
    spawn.stdout_fd = console;
    spawn.stderr_fd = console;
    EXPECT_EQ(run(spawn), 0);
    close(console);

    std::string shown;
    char chunk[512];
    for (ssize_t n; (n = read(terminal, chunk, sizeof chunk)) > 0;)
        shown.append(chunk, static_cast<size_t>(n));
    close(terminal);
    const std::string::size_type first = shown.find("\n\rProgresso: 256 de ");
    ASSERT_NE(first, std::string::npos) << shown;
    for (auto at = first; at != std::string::npos; at = shown.find("\n\rProgresso:", at + 1)) {
        EXPECT_TRUE(at > 0 && std::isspace(static_cast<unsigned char>(shown[at - 1]))) << shown;
        const auto after = shown.find("\n\r", at + 2);
        ASSERT_NE(after, std::string::npos) << shown;
        EXPECT_FALSE(shown.compare(after + 2, 4, "vras") == 0) << shown;
    }
    // The echo, the progress lines taken out, is the file whole.
    EXPECT_NE(shown.find(words.substr(0, 200)), std::string::npos) << shown;
}

TEST_F(Line, EveryByteValueArrivesExactlyWithOneEot)
{
    const std::string data = every_byte(3);
    write_file("data.bin", data);
    start_printer({"--echo", "0x2E"}, "data.bin");
    pid_t pid = 0;
    EXPECT_EQ(run(kestrup({"-D", device, "-f", "data.bin"}), &pid), 0);
    expect_port_restored(pid);
    auto r = report();
    EXPECT_EQ(r["matches"], "yes");
    EXPECT_EQ(proc::slurp(path("received")), data + "\x04");
    // The summary counts what the printer saw.
    EXPECT_NE(out().find("\n\rQuantidade de bytes enviados:" + r["received"] + "\n\r"), std::string::npos);
    EXPECT_EQ(r["received"], std::to_string(data.size() + 1));
}

// Flow control from the printer, seen in the summary.
struct FlowCase {
    const char *what;
    std::string script;
    int xoffs, xons, timeouts;
    bool long_pause_told;  // the console said the printer holds the line
};
// Test names in listings show the case, not its bytes.
[[maybe_unused]] void PrintTo(const FlowCase &c, std::ostream *os) { *os << c.what; }


class Flow : public Line, public testing::WithParamInterface<FlowCase> {};

const std::string long_pause_line =
    "\n\rA impressora pediu para esperar (XOFF): o envio aguarda o XON dela. Ctrl-C para parar.\n\r";

TEST_P(Flow, SummaryCountsWhatThePrinterDid)
{
    const FlowCase &c = GetParam();
    write_file("data.txt", texto);
    start_printer({"--echo", "0x2E", "--script", c.script});
    // Seconds of a quarter of a second: a pause is long after 150 ms, far
    // from the scripts' 20-30 ms and their 2-3 s.
    EXPECT_EQ(run(kestrup({"-D", device, "-f", "data.txt"}, {"--sleep-ms", "250"})), 0);
    const std::string console = out();
    EXPECT_NE(console.find("\n\rXOFFs recebidos:" + std::to_string(c.xoffs) + "\n\r"), std::string::npos) << console;
    EXPECT_NE(console.find("\n\rXONs  recebidos:" + std::to_string(c.xons) + "\n\r"), std::string::npos) << console;
    EXPECT_NE(console.find("\n\rXONs time outs :" + std::to_string(c.timeouts) + "\n\r"), std::string::npos) << console;
    EXPECT_EQ(console.find(long_pause_line) != std::string::npos, c.long_pause_told) << console;
    // Flow control is never shown as the printer's text.
    EXPECT_EQ(console.find('\x13'), std::string::npos);
    // Whatever the printer said, every byte went out once, none of them
    // while the printer held the line.
    EXPECT_EQ(report()["matches"], "yes");
}

INSTANTIATE_TEST_SUITE_P(
    E2E, Flow,
    testing::Values(
        // Paused, then let go.
        FlowCase{"xoff_then_xon", "10=13,+30,11", 1, 1, 0, false},
        // Held for 3 s, past the XON wait: told, and still waited for.
        FlowCase{"xoff_held_3_s", "10=13,+3000,11", 1, 1, 1, true},
        // A second XOFF repeats the request: the pause lasts to the XON.
        FlowCase{"second_xoff", "10=13,+30,13,+30,11", 1, 1, 0, false},
        // The XOFF behind the echo, both in one read.
        FlowCase{"xoff_behind_the_echo", "10=2e13,+2000,11", 1, 1, 1, true},
        // Two pauses.
        FlowCase{"two_pauses", "10=13,+20,11;200=13,+20,11", 2, 2, 0, false}),
    CaseName());

TEST_F(Line, AnXonThatNeverComesIsEndedByAStop)
{
    write_file("data.txt", texto);
    start_printer({"--echo", "0x2E", "--script", "10=13"});
    const pid_t pid = proc::spawn(kestrup({"-D", device, "-f", "data.txt"}));
    bool told = false;
    for (int i = 0; i < 1000 && !told; ++i) {
        told = out().find(long_pause_line) != std::string::npos;
        if (!told)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(told) << out();
    // Held: nothing more goes out, however long the pause lasts.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(proc::slurp(path("received")), texto.substr(0, 11));
    kill(pid, SIGTERM);
    EXPECT_EQ(proc::wait_for(pid, 20s), 128 + SIGTERM);
    EXPECT_EQ(proc::slurp(path("received")), texto.substr(0, 11) + "\x04");
    EXPECT_NE(out().find("\n\rXONs time outs :1\n\r"), std::string::npos) << out();
}

// A printer that does not answer, or stops before the end: told as it
// happens, and the run ends with its own status.
struct SilenceCase {
    const char *what;
    std::vector<std::string> printer;
    int status;
    std::vector<std::string> shown;
};
[[maybe_unused]] void PrintTo(const SilenceCase &c, std::ostream *os) { *os << c.what; }

class Silences : public Line, public testing::WithParamInterface<SilenceCase> {};

TEST_P(Silences, AreToldAndJudged)
{
    const SilenceCase &c = GetParam();
    write_file("data.txt", "etiqueta 1\n");
    start_printer(c.printer);
    EXPECT_EQ(run(kestrup({"-D", device, "-f", "data.txt"})), c.status);
    for (const std::string &text : c.shown)
        EXPECT_NE(out().find(text), std::string::npos) << "missing: " << text << "\n" << out();
    // The bytes go out as ever.
    EXPECT_EQ(report()["matches"], "yes");
}

INSTANTIATE_TEST_SUITE_P(
    E2E, Silences,
    testing::Values(
        // Switched off: every byte waits out its reply, and the run says why
        // nothing may have been printed.
        SilenceCase{"never_answers", {"--silent"}, 3,
                    {"\n\rA impressora nao responde (3 bytes seguidos sem resposta); o envio continua.\n\r",
                     "\n\rErro! - A impressora nao respondeu a nenhum byte!"}},
        // Silent for four in the middle: told, and its end told too.
        SilenceCase{"silent_for_four", {"--echo", "0x2E", "--script", "2=-;3=-;4=-;5=-"}, 0,
                    {"\n\rA impressora nao responde (3 bytes seguidos sem resposta)",
                     "\n\rA impressora voltou a responder.\n\r"}},
        // Gone before the end: the last bytes and the rest are unanswered.
        SilenceCase{"gone_before_the_end", {"--echo", "0x2E", "--script", "7=-;8=-;9=-;10=-"}, 3,
                    {"\n\rErro! - A impressora parou de responder: os ultimos 4 bytes ficaram sem resposta!"}}),
    CaseName());

// Runs that end before the transfer: whole console compared.
struct EarlyCase {
    const char *what;
    std::vector<std::string> args;
    std::vector<std::string> rig;  // extra rig options
    int status;
    const char *golden;
    std::string errors;  // standard error, exactly
    bool port_opened;
    mode_t device_mode = 0;  // given to the device node when not 0
    const char *device_group = nullptr;  // group given to the device node
};
// Test names in listings show the case, not its bytes.
[[maybe_unused]] void PrintTo(const EarlyCase &c, std::ostream *os) { *os << c.what; }


class Early : public Line, public testing::WithParamInterface<EarlyCase> {};

TEST_P(Early, ConsoleStatusAndPort)
{
    const EarlyCase &c = GetParam();
    write_file("data.txt", texto);
    std::filesystem::create_directory(path("pasta"));
    start_printer({"--echo", "0x2E"});
    if (c.device_mode != 0) {
        ASSERT_EQ(chmod(slave.c_str(), c.device_mode), 0);
    }
    if (c.device_group != nullptr) {
        const group *g = getgrnam(c.device_group);
        ASSERT_NE(g, nullptr) << c.device_group;
        ASSERT_EQ(chown(slave.c_str(), static_cast<uid_t>(-1), g->gr_gid), 0);
    }
    pid_t pid = 0;
    EXPECT_EQ(run(kestrup(c.args, c.rig), &pid), c.status);
    expect_golden(c.golden, out());
    EXPECT_EQ(err(), c.errors);
    if (c.port_opened)
        expect_port_restored(pid);
    else
        EXPECT_EQ(proc::slurp(path("modem")), "") << "the port was touched";
    // Nothing reached the printer.
    EXPECT_EQ(proc::slurp(path("received")), "");
}

INSTANTIATE_TEST_SUITE_P(
    E2E, Early,
    testing::Values(
        EarlyCase{"help", {"-h"}, {}, 0, "help.out", "", false},
        // A lone option is refused with the usage.
        EarlyCase{"lone_option", {"-f"}, {}, 2, "lone_option.out", "", false},
        // Not one of the twelve names: refused, the names shown.
        EarlyCase{"invalid_port", {"-D", "/dev/ttyS10", "-f", "data.txt"}, {}, 2, "invalid_port.out", "", false},
        EarlyCase{"file_name_blank", {"-D", device, "-f", "my file.txt"}, {}, 2, "file_name_blank.out", "", false},
        // No -f: the port opens, then there is no file to send.
        EarlyCase{"no_file_given", {"-D", device}, {}, 1, "no_file_given.out", "", true},
        EarlyCase{"file_missing", {"-D", device, "-f", "nada.txt"}, {}, 1, "file_missing.out", "", true},
        // A directory opens for reading but is no file.
        EarlyCase{"file_is_directory", {"-D", device, "-f", "pasta"}, {}, 1, "file_is_directory.out", "", true},
        // The device is not there (and no other accepted name is).
        EarlyCase{"missing_device", {"-D", "/dev/ttyUSB3", "-f", "data.txt"}, {}, 1, "missing_device.out",
                  "unable to open comport : No such file or directory\n", false},
        // Not allowed to open a device that its group may use: the hint
        // names the group and how to join it.
        EarlyCase{"no_permission", {"-D", device, "-f", "data.txt"}, {"--fail", "open:1:EACCES"}, 1,
                  "no_permission.out", "unable to open comport : Permission denied\n", false, 0660, "dialout"},
        // ... but never a group that grants everything: the owner is named
        // and the administrator is to be asked.
        EarlyCase{"no_permission_root_group", {"-D", device, "-f", "data.txt"}, {"--fail", "open:1:EACCES"}, 1,
                  "no_permission_root_group.out", "unable to open comport : Permission denied\n", false, 0660,
                  "root"},
        // ... and one that only its owner may use.
        EarlyCase{"no_permission_owner_only", {"-D", device, "-f", "data.txt"}, {"--fail", "open:1:EACCES"}, 1,
                  "no_permission_owner_only.out", "unable to open comport : Permission denied\n", false, 0600},
        // The device is no serial line.
        EarlyCase{"not_a_terminal", {"-D", device, "-f", "data.txt"}, {"--fail", "tcgetattr:1:ENOTTY"}, 1,
                  "port_not_opened.out", "unable to read portsettings : Inappropriate ioctl for device\n", false}),
    CaseName());

// One console for both streams (a terminal, 2>&1): the serial layer's reason
// comes after the settings, not inside them, and starts a line.
TEST_F(Line, SerialLayerReasonFollowsTheSettings)
{
    write_file("data.txt", texto);
    start_printer({"--echo", "0x2E"});
    const std::string both = path("both");
    const int console = open(both.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(console, 0);
    proc::Spawn spawn = kestrup({"-D", "/dev/ttyUSB3", "-f", "data.txt"});
    spawn.out_path.clear();
    spawn.stdout_fd = console;
    spawn.stderr_fd = console;
    EXPECT_EQ(run(spawn), 1);
    close(console);
    const std::string shown = proc::slurp(both);
    const auto settings = shown.find("\n\rStop bits : 1");
    const auto reason = shown.find("unable to open comport : No such file or directory\n");
    ASSERT_NE(settings, std::string::npos) << shown;
    ASSERT_NE(reason, std::string::npos) << shown;
    EXPECT_LT(settings, reason) << shown;
    EXPECT_LT(reason, shown.find("Erro! - Nao foi possivel abrir a porta")) << shown;
    // On a line of its own, not after "1" on the settings' last line.
    EXPECT_EQ(shown.substr(settings, reason - settings), "\n\rStop bits : 1\n") << shown;
}

TEST_F(Line, PortLockedByAnotherProgramIsLeftToIt)
{
    write_file("data.txt", texto);
    start_printer({"--echo", "0x2E"});
    line::LockHolder holder = line::hold_lock(slave, dir);
    ASSERT_TRUE(holder.locked);

    EXPECT_EQ(run(kestrup({"-D", device, "-f", "data.txt"})), 1);
    // The hint says that another program holds it.
    expect_golden("port_locked.out", out());
    EXPECT_EQ(err(), "Another process has locked the comport.: Resource temporarily unavailable\n");

    // The holder still has it.
    const int probe = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(probe, 0);
    EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0);
    close(probe);
    EXPECT_EQ(holder.release(), 0);
    EXPECT_EQ(proc::slurp(path("received")), "");
}

TEST_F(Line, SecondKestrupIsRefusedWhileTheFirstFinishes)
{
    write_file("data.txt", texto);
    start_printer({"--echo", "0x2E", "--baud", "2400"});
    const pid_t first = proc::spawn(kestrup({"-D", device, "-f", "data.txt"}, {}, "first"));
    // Wait until the first one is sending.
    wait_received(path("received"), 10);
    EXPECT_EQ(run(kestrup({"-D", device, "-f", "data.txt"}, {}, "second")), 1);
    EXPECT_EQ(err("second"), "Another process has locked the comport.: Resource temporarily unavailable\n");

    EXPECT_EQ(proc::wait_for(first, 60s), 0);
    expect_port_restored(first);
    EXPECT_EQ(report()["matches"], "yes");
}

// udev's stable names on the command line, followed as the backend follows
// them: a scratch /dev/serial mapped whole, its links written as udev writes
// them or any other way.
const std::string by_id_name = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
const std::string by_path_name = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
const std::string accepted_names = " /dev/ttyS0 /dev/ttyS1 /dev/ttyS2 /dev/ttyS3 /dev/ttyS4 /dev/ttyS5 /dev/ttyUSB0"
                                   " /dev/ttyUSB1 /dev/ttyUSB2 /dev/ttyUSB3 /dev/ttyUSB4 /dev/ttyUSB5";

struct StableCase {
    const char *what;
    std::string name;  // -D's value
    // Links under the scratch /dev/serial (by-id/..., by-path/...) and what
    // each holds.
    std::vector<std::pair<std::string, std::string>> links;
    int status;
    std::vector<std::string> shown;  // on the console, in this order
};
[[maybe_unused]] void PrintTo(const StableCase &c, std::ostream *os) { *os << c.what; }

class StableNames : public Line, public testing::WithParamInterface<StableCase> {};

TEST_P(StableNames, AreFollowedToAnAcceptedPortOrRefused)
{
    const StableCase &c = GetParam();
    write_file("data.txt", texto);
    start_printer({"--echo", "same"});
    std::filesystem::create_directories(path("dev/serial/by-id"));
    std::filesystem::create_directories(path("dev/serial/by-path"));
    for (const auto &[name, content] : c.links)
        std::filesystem::create_symlink(content, path("dev/serial/" + name));
    pid_t pid = 0;
    EXPECT_EQ(run(kestrup({"-D", c.name, "-f", "data.txt"}, {"--map", "/dev/serial/=" + path("dev/serial/")}), &pid),
              c.status);
    const std::string shown = out();
    std::size_t at = 0;
    for (const std::string &want : c.shown) {
        at = shown.find(want, at);
        EXPECT_NE(at, std::string::npos) << "missing, or out of order: " << want << "\n" << shown;
    }
    EXPECT_EQ(err(), "");
    if (c.status == 0) {
        expect_port_restored(pid);
        EXPECT_EQ(report()["matches"], "yes");
    } else {
        EXPECT_EQ(proc::slurp(path("modem")), "") << "a port was opened";
        EXPECT_EQ(proc::slurp(path("received")), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    E2E, StableNames,
    testing::Values(
        StableCase{"by-id as udev writes it", by_id_name, {{by_id_name.substr(12), "../../ttyUSB0"}}, 0,
                   {"\n\rPorta     : /dev/ttyUSB0 (pela ligacao " + by_id_name + ")\n\r", "Encerrando programa"}},
        StableCase{"by-path through by-id, absolute",
                   by_path_name,
                   {{by_path_name.substr(12), "../by-id/x"}, {"by-id/x", "/dev/ttyUSB0"}},
                   0,
                   {"\n\rPorta     : /dev/ttyUSB0 (pela ligacao " + by_path_name + ")\n\r", "Encerrando programa"}},
        // The adapter is not plugged in: as a port that is not there.
        StableCase{"not there",
                   by_id_name,
                   {},
                   1,
                   {"\n\rPorta     : " + by_id_name + "\n\r",
                    "\n\rErro! - Nao foi possivel abrir a porta de comunicacao!!!!",
                    "\n\rDica: " + by_id_name + " nao existe nesta maquina. Portas que existem: /dev/ttyUSB0\n\r"}},
        // Anywhere else: refused with the backend's reason, nothing opened.
        StableCase{"a device not in the table",
                   by_id_name,
                   {{by_id_name.substr(12), "../../null"}},
                   2,
                   {"\n\rErro!!! Porta " + by_id_name + " invalida aqui!\n\r",
                    "Dica: A ligacao " + by_id_name + " aponta para /dev/null, que nao e uma das portas aceitas:" +
                        accepted_names + "\n\r"}},
        StableCase{"a name that only contains one", by_id_name, {{by_id_name.substr(12), "../../ttyUSB01"}}, 2,
                   {"Dica: A ligacao " + by_id_name + " aponta para /dev/ttyUSB01, que nao e"}},
        StableCase{"a loop",
                   by_id_name,
                   {{by_id_name.substr(12), "../by-path/y"}, {"by-path/y", "../by-id/" + by_id_name.substr(18)}},
                   2,
                   {"\n\rErro!!! Porta " + by_id_name + " invalida aqui!\n\r",
                    "Dica: A ligacao " + by_id_name + " nao leva a uma porta (",
                    "): Too many levels of symbolic links\n\r", "Dica: portas aceitas:" + accepted_names}},
        // Below udev's directories, or another of them: no stable name.
        StableCase{"a name below a by-id name", "/dev/serial/by-id/a/b", {}, 2,
                   {"\n\rErro!!! Porta /dev/serial/by-id/a/b invalida aqui!\n\rDica: portas aceitas:"}},
        StableCase{"another of udev's directories", "/dev/serial/by-uuid/a", {}, 2,
                   {"\n\rErro!!! Porta /dev/serial/by-uuid/a invalida aqui!\n\rDica: portas aceitas:"}}),
    CaseName());

// Raspberry Pi OS's /dev/serial0 and serial1 are taken as udev's names are,
// but -D keeps its twelve ports: a link to the board's PL011 is refused with
// where it leads, a link to one of the twelve is followed.
TEST_F(Line, BoardLinksLeadOnlyToTheTwelvePorts)
{
    write_file("data.txt", texto);
    start_printer({"--echo", "same"});
    std::filesystem::create_symlink("ttyUSB0", path("serial1"));
    std::filesystem::create_symlink("ttyAMA0", path("serial0"));
    const std::vector<std::string> links = {"--map", "/dev/serial1=" + path("serial1"), "--map",
                                            "/dev/serial0=" + path("serial0")};
    EXPECT_EQ(run(kestrup({"-D", "/dev/serial0", "-f", "data.txt"}, links, "pl011")), 2);
    EXPECT_NE(proc::slurp(path("pl011.out"))
                  .find("Dica: A ligacao /dev/serial0 aponta para /dev/ttyAMA0, que nao e uma das portas aceitas:" +
                        accepted_names + "\n\r"),
              std::string::npos)
        << proc::slurp(path("pl011.out"));
    EXPECT_EQ(proc::slurp(path("modem")), "") << "a port was opened";
    pid_t pid = 0;
    EXPECT_EQ(run(kestrup({"-D", "/dev/serial1", "-f", "data.txt"}, links), &pid), 0) << out();
    EXPECT_NE(out().find("\n\rPorta     : /dev/ttyUSB0 (pela ligacao /dev/serial1)\n\r"), std::string::npos) << out();
    EXPECT_EQ(err(), "");
    expect_port_restored(pid);
    EXPECT_EQ(report()["matches"], "yes");
}

// A stop signal in the middle: the EOT still goes out, the port is put back
// and the status tells which signal it was.
class Stopped : public Line, public testing::WithParamInterface<int> {};

TEST_P(Stopped, EndsWithEotAndRestoresThePort)
{
    const int signal = GetParam();
    write_file("data.txt", texto + texto + texto);
    start_printer({"--echo", "0x2E", "--baud", "2400"});
    const pid_t pid = proc::spawn(kestrup({"-D", device, "-f", "data.txt"}));
    wait_received(path("received"), 20);
    kill(pid, signal);
    EXPECT_EQ(proc::wait_for(pid, 30s), 128 + signal);

    const std::string console = out();
    EXPECT_NE(console.find("\n\rTransferencia interrompida!\n\n\n\rQuantidade de bytes enviados:"), std::string::npos)
        << console;
    expect_port_restored(pid);
    report();
    const std::string received = proc::slurp(path("received"));
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back(), '\x04');
    const std::string sent = received.substr(0, received.size() - 1);
    EXPECT_LT(sent.size(), 3 * texto.size());
    EXPECT_EQ(sent, (texto + texto + texto).substr(0, sent.size())) << "bytes out of order or repeated";
}

// Every signal that would end the process: Ctrl-C, kill's default, the
// terminal hanging up, Ctrl-\\, and the ones a script or a timer may send.
INSTANTIATE_TEST_SUITE_P(E2E, Stopped, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM),
                         [](const testing::TestParamInfo<int> &info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// The port's tuning as the tool meets it: a driver attribute of the pty's
// device mapped onto a scratch file. The hint comes once, after the summary,
// only where the replies came late; the attribute is as found afterwards.
struct TuningCase {
    const char *what;
    const char *attribute;  // under /sys/dev/char/MAJOR:MINOR/
    const char *found;
    std::vector<std::string> rig;
    int stop_signal;        // 0: the run goes to its end
    const char *hint;       // a line the hint must hold, or nullptr for none
};

void PrintTo(const TuningCase &c, std::ostream *os) { *os << c.what; }

class Tuning : public Line, public testing::WithParamInterface<TuningCase> {};

TEST_P(Tuning, HintOnceAfterTheSummaryAndTheAttributeAsFound)
{
    const TuningCase &c = GetParam();
    write_file("data.txt", c.stop_signal != 0 ? texto + texto + texto : texto);
    start_printer({"--echo", "0x2E", "--baud", "2400"});
    struct stat info = {};
    ASSERT_EQ(stat(slave.c_str(), &info), 0);
    write_file("attribute", c.found);
    std::vector<std::string> rig = {"--map", "/sys/dev/char/" + std::to_string(major(info.st_rdev)) + ":" +
                                                 std::to_string(minor(info.st_rdev)) + "/" + c.attribute +
                                                 "=" + path("attribute")};
    rig.insert(rig.end(), c.rig.begin(), c.rig.end());
    const pid_t pid = proc::spawn(kestrup({"-D", device, "-f", "data.txt"}, rig));
    if (c.stop_signal != 0) {
        wait_received(path("received"), 20);
        kill(pid, c.stop_signal);
    }
    const auto status = proc::wait_for(pid, 90s);
    EXPECT_EQ(status, c.stop_signal != 0 ? 128 + c.stop_signal : 0);

    const std::string console = out();
    const auto summary_end = console.find("\n\rEncerrando programa... bye!\n\r\n\r");
    ASSERT_NE(summary_end, std::string::npos) << console;
    const auto hint = console.find("\n\rDica:");
    if (c.hint == nullptr) {
        EXPECT_EQ(hint, std::string::npos) << console;
    } else {
        EXPECT_GT(hint, summary_end) << console;
        EXPECT_EQ(console.find("\n\rDica:", hint + 1), std::string::npos) << "more than one hint";
        EXPECT_NE(console.find(c.hint, hint), std::string::npos) << console;
    }
    EXPECT_EQ(err(), "");
    EXPECT_EQ(proc::slurp(path("attribute")), c.found);
    expect_port_restored(pid);
    report();
}

INSTANTIATE_TEST_SUITE_P(
    E2E, Tuning,
    testing::Values(
        TuningCase{"uart_tuned", "rx_trig_bytes", "8\n", {}, 0, nullptr},
        TuningCase{"uart_refused", "rx_trig_bytes", "8\n", {"--fail", "sysfs_write:1:EACCES"}, 0,
                   "echo 1 | sudo tee /sys/class/tty/ttyUSB0/rx_trig_bytes"},
        TuningCase{"uart_refused_stopped", "rx_trig_bytes", "8\n", {"--fail", "sysfs_write:1:EACCES"},
                   SIGTERM, "Dica: a porta /dev/ttyUSB0 entrega as respostas da impressora com atraso"},
        TuningCase{"uart_already_1", "rx_trig_bytes", "1\n", {"--fail", "sysfs_write:1:EACCES"}, 0, nullptr},
        TuningCase{"ftdi_tuned", "device/latency_timer", "16\n", {}, 0, nullptr},
        TuningCase{"ftdi_refused", "device/latency_timer", "16\n", {"--fail", "tiocsserial:1:EPERM"}, 0,
                   "por ate 16 ms antes de repassar"}),
    CaseName());

TEST_F(Line, ConsoleReaderLeavingDoesNotLeaveThePortRaw)
{
    write_file("data.txt", texto);
    start_printer({"--echo", "same"});
    int console[2];
    ASSERT_EQ(pipe(console), 0);
    close(console[0]);
    proc::Spawn spawn = kestrup({"-D", device, "-f", "data.txt"});
    spawn.out_path.clear();
    spawn.stdout_fd = console[1];
    pid_t pid = 0;
    const int status = run(spawn, &pid);
    close(console[1]);
    EXPECT_EQ(status, 0);
    expect_port_restored(pid);
    EXPECT_EQ(report()["matches"], "yes");
}

// Started with standard descriptors closed: the port must not take their
// numbers, or the console (banner, echoes, progress) goes to the paper.
struct ClosedCase {
    const char *what;
    std::vector<int> closed;
};
[[maybe_unused]] void PrintTo(const ClosedCase &c, std::ostream *os) { *os << c.what; }

class ClosedConsole : public Line, public testing::WithParamInterface<ClosedCase> {};

TEST_P(ClosedConsole, ThePrinterGetsOnlyTheFile)
{
    // Enough echoes to fill standard output's buffer several times.
    const std::string data(9000, 'k');
    write_file("data.txt", data);
    start_printer({"--echo", "0x2E"});
    proc::Spawn spawn = kestrup({"-D", device, "-f", "data.txt"});
    spawn.closed = GetParam().closed;
    pid_t pid = 0;
    EXPECT_EQ(run(spawn, &pid), 0);
    expect_port_restored(pid);
    report();
    EXPECT_EQ(proc::slurp(path("received")), data + "\x04");
}

INSTANTIATE_TEST_SUITE_P(
    E2E, ClosedConsole,
    testing::Values(
        // kestrup ... <&-
        ClosedCase{"stdin", {0}},
        // kestrup ... >&- : the buffered console would be written to the port.
        ClosedCase{"stdout", {1}},
        // kestrup ... 2>&- : the port would look like a terminal on stderr.
        ClosedCase{"stderr", {2}},
        ClosedCase{"all_three", {0, 1, 2}}),
    CaseName());

// nohup kestrup ... &: the hang-up the run was started to survive.
TEST_F(Line, SignalInheritedAsIgnoredStaysIgnored)
{
    write_file("data.txt", texto + texto);
    start_printer({"--echo", "0x2E", "--baud", "2400"});
    proc::Spawn spawn = kestrup({"-D", device, "-f", "data.txt"});
    spawn.ignored = {SIGHUP};
    const pid_t pid = proc::spawn(spawn);
    wait_received(path("received"), 20);
    kill(pid, SIGHUP);
    EXPECT_EQ(proc::wait_for(pid, 60s), 0);
    expect_port_restored(pid);
    EXPECT_EQ(report()["matches"], "yes");
    EXPECT_EQ(out().find("Transferencia interrompida!"), std::string::npos);
}

// Ctrl-C after the EOT went out, during the last wait: the job is whole,
// and the status must not invite sending it again.
TEST_F(Line, StopAfterTheEotIsStillSuccess)
{
    const std::string data = "curto\n";
    write_file("data.txt", data);
    start_printer({"--echo", "0x2E"});
    // Seconds of 400 ms: the final wait lasts 2 s.
    const pid_t pid = proc::spawn(kestrup({"-D", device, "-f", "data.txt"}, {"--sleep-ms", "400"}));
    ASSERT_TRUE(wait_received(path("received"), data.size() + 1));
    kill(pid, SIGINT);
    EXPECT_EQ(proc::wait_for(pid, 30s), 0);
    expect_port_restored(pid);
    EXPECT_EQ(out().find("Transferencia interrompida!"), std::string::npos) << out();
    EXPECT_NE(out().find("\n\rQuantidade de bytes enviados:7\n\r"), std::string::npos) << out();
    EXPECT_EQ(proc::slurp(path("received")), data + "\x04");
}

// The printer gets the five seconds after the EOT before the line drops.
TEST_F(Line, WaitsAfterTheEotBeforeClosing)
{
    const std::string data = "curto\n";
    write_file("data.txt", data);
    start_printer({"--echo", "0x2E"});
    // Seconds of 300 ms: the final wait lasts 1.5 s, and nothing else of a
    // file this short sleeps whole seconds.
    const pid_t pid = proc::spawn(kestrup({"-D", device, "-f", "data.txt"}, {"--sleep-ms", "300"}));
    ASSERT_TRUE(wait_received(path("received"), data.size() + 1));
    const auto eot_seen = std::chrono::steady_clock::now();
    EXPECT_EQ(proc::wait_for(pid, 30s), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - eot_seen, 1200ms);
    expect_port_restored(pid);
}

// The one wait in the machine's own time (no --sleep-ms): a byte the
// printer leaves unanswered holds the next one, here the EOT, back for the
// whole reply wait, however fast the machine is.
TEST_F(Line, AnUnansweredByteHoldsTheNextForTheWholeReplyWait)
{
    write_file("data.txt", "a");
    start_printer({"--silent"});
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = proc::spawn({{KESTRUP_RIG_RUN, "--map", device + "=" + slave, "--modem-log", path("modem"), "--",
                                    KESTRUP_BINARY, "-D", device, "-f", "data.txt"},
                                   dir, path("kestrup.out"), path("kestrup.err")});
    ASSERT_TRUE(wait_received(path("received"), 2));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(espera_resposta_ms));
    // The final wait is not this test's: cut short.
    kill(pid, SIGINT);
    EXPECT_EQ(proc::wait_for(pid, 30s), 3);
    EXPECT_EQ(proc::slurp(path("received")), "a\x04");
    expect_port_restored(pid);
}

// A FIFO as the file: a stop while it is waited for is an interruption, not
// a file that cannot be opened or read.
class Fifo : public Line {
protected:
    std::string fifo;
    void SetUp() override
    {
        Line::SetUp();
        fifo = path("fila");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    }
    void expect_only_the_interruption() const
    {
        const std::string console = out();
        EXPECT_NE(console.find("\n\rTransferencia interrompida!"), std::string::npos) << console;
        EXPECT_EQ(console.find("Falha ao ler"), std::string::npos) << console;
        EXPECT_EQ(console.find("Nao foi possivel abrir o arquivo"), std::string::npos) << console;
    }
};

TEST_F(Fifo, StopWhileTheWriterStalls)
{
    // The test holds the writing end: 300 bytes, then nothing more, never the end.
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string data(300, 'w');
    ASSERT_EQ(write(writer, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    write_file("data.txt", data);
    start_printer({"--echo", "0x2E"}, "");
    pid_t pid = proc::spawn(kestrup({"-D", device, "-f", "fila"}));
    ASSERT_TRUE(wait_received(path("received"), data.size()));
    std::this_thread::sleep_for(200ms);  // now blocked reading the FIFO
    kill(pid, SIGINT);
    EXPECT_EQ(proc::wait_for(pid, 30s), 128 + SIGINT);
    close(writer);
    expect_only_the_interruption();
    expect_port_restored(pid);
    report();
    EXPECT_EQ(proc::slurp(path("received")), data + "\x04");
}

TEST_F(Fifo, StopWhileNoWriterCame)
{
    start_printer({"--echo", "0x2E"}, "");
    pid_t pid = proc::spawn(kestrup({"-D", device, "-f", "fila"}));
    // The port is open (its lines rose) and the open of the FIFO waits.
    for (int i = 0; i < 2000 && proc::slurp(path("modem")).empty(); ++i)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(200ms);
    kill(pid, SIGINT);
    EXPECT_EQ(proc::wait_for(pid, 30s), 128 + SIGINT);
    expect_only_the_interruption();
    expect_port_restored(pid);
    EXPECT_EQ(proc::slurp(path("received")), "");
}

// kestrup ... | something that stopped reading, then kill: the EOT goes
// out, the port is put back and the process ends, whatever is left unsaid.
TEST_F(Line, StopEndsTheRunEvenWhenNobodyReadsTheConsole)
{
    const std::string data(20000, 'p');
    write_file("data.txt", data);
    start_printer({"--echo", "0x2E"});
    int console[2];
    ASSERT_EQ(pipe(console), 0);
    // The smallest pipe there is, so a few pages of echoes fill it.
    fcntl(console[1], F_SETPIPE_SZ, 4096);
    proc::Spawn spawn = kestrup({"-D", device, "-f", "data.txt"});
    spawn.out_path.clear();
    spawn.stdout_fd = console[1];
    const pid_t pid = proc::spawn(spawn);
    close(console[1]);
    // Sending stops once the console is full: kestrup is then stuck on it
    // (the settings went out first, so a page of echoes and less fill it).
    ASSERT_TRUE(wait_received(path("received"), 2048));
    std::uintmax_t seen = 0;
    while (line::size_of(path("received")) != seen) {
        seen = line::size_of(path("received"));
        std::this_thread::sleep_for(300ms);
    }
    ASSERT_LT(seen, data.size()) << "the console never filled";
    kill(pid, SIGTERM);
    EXPECT_EQ(proc::wait_for(pid, 10s), 128 + SIGTERM);
    close(console[0]);
    expect_port_restored(pid);
    report();
    const std::string received = proc::slurp(path("received"));
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back(), '\x04');
    EXPECT_EQ(received.substr(0, received.size() - 1), data.substr(0, received.size() - 1));
}

}  // namespace

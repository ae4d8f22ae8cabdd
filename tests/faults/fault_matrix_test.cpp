// The fault matrix: the real kestrup through the rig, the printer emulator on
// a pty, and one fault per case, injected by the rig, by the emulator or by
// the test. A case either must still deliver the whole file, or must fail
// cleanly: in bounded time, with its message, a nonzero status, the port put
// back as it was found, and never a file byte sent twice or out of order.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "case_name.h"
#include "line_checks.h"
#include "printer_line.h"
#include "processes.h"
#include "rig_log.h"

using namespace std::chrono_literals;

namespace {

using line::device;
constexpr unsigned dtr_rts = TIOCM_DTR | TIOCM_RTS;

// 700 bytes in numbered lines, no two alike, so a byte sent twice, dropped
// or out of order shifts everything after it.
std::string numbered_text()
{
    std::string text;
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int line = 0; text.size() < 700; ++line) {
        const std::string number = std::to_string(line);
        text += std::string(3 - std::min<std::size_t>(3, number.size()), '0') + number + ' ';
        for (int i = 0; i < 20; ++i)
            text += letters[static_cast<std::size_t>(line * 7 + i) % letters.size()];
        text += '\n';
    }
    text.resize(700);
    return text;
}

// How a run ended: exited with `code`, or killed by `signal`; nothing when
// it did not end in time (it has then been killed).
struct Ending {
    bool exited = false;
    int code = 0;
    int signal = 0;
};

std::optional<Ending> wait_ending(pid_t pid, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            if (WIFEXITED(status))
                return Ending{true, WEXITSTATUS(status), 0};
            return Ending{false, 0, WTERMSIG(status)};
        }
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(5ms);
    }
}

// What the printer must have got.
enum class Delivery {
    whole,          // the file, then one EOT
    prefix,         // the start of the file, without its end; an EOT may follow
    prefix_eot,     // the start of the file, without its end, then the EOT
    nothing,        // not one byte
};

// What the test itself does to the run.
enum class Action {
    none,
    signal,       // sends `signal` to kestrup once the printer has some bytes
    lock_port,    // another program holds the port's lock for the whole run
    unread_file,  // the file stops being readable once the printer has some bytes
};

// Written with named fields: a field left out has the value given here.
struct FaultCase {
    const char *what = "";
    std::vector<std::string> printer = {};  // emulator options
    std::vector<std::string> rig = {};      // extra rig-run options
    Action action = Action::none;
    int signal = 0;
    int status = 0;
    std::vector<std::string> shown = {};      // each must be on stdout
    std::vector<std::string> not_shown = {};  // none may be on stdout
    std::string errors = {};                  // stderr, exactly
    Delivery delivery = Delivery::whole;
    bool port_opened = true;  // DTR and RTS must have risen and fallen
    bool line_kept = true;    // the pty still stands, so its settings can be read back
};

const std::vector<std::string> no_failure = {"Erro", "interrompida"};
const std::string summary_701 = "\n\rQuantidade de bytes enviados:701\n\r";
const std::string port_refused = "\n\rErro! - Nao foi possivel abrir a porta de comunicacao!!!!";
const std::string too_many = "\n\rMuitos erros (100) ao enviar bytes!";
const std::string eot_failed = "\n\rErro ao enviar EOT!";
const std::string interrupted = "\n\rTransferencia interrompida!";

// The printer's pace for the cases that act mid-transfer: a byte and its
// reply take a few milliseconds, so there is time to act between two bytes
// long before the end of the file (or of the file's next stdio buffer).
const std::vector<std::string> paced = {"--echo", "0x2E", "--baud", "9600"};

std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string> &more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

std::ostream &operator<<(std::ostream &out, const FaultCase &c) { return out << c.what; }

// Settings a user's earlier program might have left on the port: kestrup
// must put them back. No echo among them, so a byte the printer sends after
// kestrup has gone is not sent back into the recording.
void left_settings(termios &t)
{
    t.c_iflag = ICRNL;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON;
    t.c_cc[VMIN] = 3;
    t.c_cc[VTIME] = 7;
    cfsetspeed(&t, B9600);
}

class Fault : public line::PrinterLine, public testing::WithParamInterface<FaultCase> {
protected:
    line::LockHolder holder;
    pid_t file_owner = -1;

    Fault() : PrinterLine({"kestrup-faults", left_settings, 150}) {}

    void TearDown() override
    {
        holder.release();
        if (file_owner > 0) {
            kill(file_owner, SIGTERM);
            proc::wait_for(file_owner, 10s);
        }
        PrinterLine::TearDown();
    }

    // rig-hold-lock on the slave: it keeps the lock until released.
    void hold_lock()
    {
        holder = line::hold_lock(slave, dir);
        ASSERT_TRUE(holder.locked) << proc::slurp(path("holder.err"));
    }

    // A file that reads fine until the test decides otherwise: the memory map
    // of a child that waits to be killed. Once the child is gone and reaped,
    // the next read of its /proc/PID/maps fails with ESRCH, a real read error
    // through the tool's own stdio reads, which no preload can reach (glibc's
    // stdio calls its read internally). stdio reads /proc in 1 KiB pieces, so
    // the child gets many distinct mappings to make the file much longer
    // than that. Returns the path; `content` gets what it holds.
    std::string unreadable_later(std::string &content)
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return "";
        file_owner = fork();
        if (file_owner == 0) {
            // Alternate protections so that neighbours do not merge.
            const long page = sysconf(_SC_PAGESIZE);
            for (int i = 0; i < 200; ++i)
                mmap(nullptr, static_cast<std::size_t>(page), (i % 2) != 0 ? PROT_READ : PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            const char one = 1;
            if (write(ready[1], &one, 1) != 1)
                _exit(1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char one = 0;
        const bool up = file_owner > 0 && read(ready[0], &one, 1) == 1;
        close(ready[0]);
        if (!up)
            return "";
        const std::string maps = "/proc/" + std::to_string(file_owner) + "/maps";
        content = proc::slurp(maps);
        return maps;
    }

    void kill_file_owner()
    {
        kill(file_owner, SIGKILL);
        int status = 0;
        waitpid(file_owner, &status, 0);
        file_owner = -1;
    }

    // Waits until the printer holds `count` bytes; false if it never does.
    bool wait_received(std::uintmax_t count) const { return line::wait_received(path("received"), count); }

    pid_t start_kestrup(const FaultCase &c, const std::string &file) const
    {
        std::vector<std::string> argv = {KESTRUP_RIG_RUN, "--modem-log", path("modem"), "--sleep-ms", "20"};
        // The device is the printer's line, unless the case maps it elsewhere.
        if (std::find(c.rig.begin(), c.rig.end(), "--map") == c.rig.end())
            argv.insert(argv.end(), {"--map", device + "=" + slave});
        argv.insert(argv.end(), c.rig.begin(), c.rig.end());
        argv.insert(argv.end(), {"--", KESTRUP_BINARY, "-D", device, "-f", file});
        return proc::spawn({argv, dir, path("kestrup.out"), path("kestrup.err")});
    }
};

TEST_P(Fault, EndsAsItMust)
{
    const FaultCase &c = GetParam();
    std::string content = numbered_text();
    std::string file = write_file("data.txt", content);

    start_printer(c.printer);
    if (HasFatalFailure())
        return;
    if (c.action == Action::lock_port) {
        hold_lock();
        if (HasFatalFailure())
            return;
    }
    if (c.action == Action::unread_file) {
        file = unreadable_later(content);
        ASSERT_FALSE(file.empty()) << "could not set up the file";
        ASSERT_GT(content.size(), 4096u);
    }

    const pid_t kestrup = start_kestrup(c, file);
    if (c.action == Action::signal || c.action == Action::unread_file) {
        EXPECT_TRUE(wait_received(20)) << "the transfer never got going";
        if (c.action == Action::signal)
            kill(kestrup, c.signal);
        else
            kill_file_owner();
    }
    const auto ending = wait_ending(kestrup, 90s);
    ASSERT_TRUE(ending.has_value()) << "kestrup did not end\n" << proc::slurp(path("kestrup.out"));

    const std::string out = proc::slurp(path("kestrup.out"));
    EXPECT_TRUE(ending->exited) << "killed by signal " << ending->signal << "\n" << out;
    EXPECT_EQ(ending->code, c.status) << out;
    for (const std::string &text : c.shown)
        EXPECT_NE(out.find(text), std::string::npos) << "missing on the console: " << text << "\n" << out;
    for (const std::string &text : c.not_shown)
        EXPECT_EQ(out.find(text), std::string::npos) << "unexpected on the console: " << text << "\n" << out;
    EXPECT_EQ(proc::slurp(path("kestrup.err")), c.errors);

    // The port as it was found. The printer still holds its end here; only a
    // line it has hung up can no longer be asked.
    if (c.line_kept)
        expect_settings_restored();
    const rig::ModemLog modem(path("modem"));
    const auto last = modem.last_word(kestrup, device);
    if (c.port_opened)
        EXPECT_TRUE(modem.rose_then_fell(kestrup, device, dtr_rts)) << proc::slurp(path("modem"));
    else
        EXPECT_FALSE(last.has_value()) << "the lines were touched: " << proc::slurp(path("modem"));
    if (last.has_value()) {
        EXPECT_EQ(*last & dtr_rts, 0u) << "DTR or RTS left up";
    }

    // Stop the printer so its recording is complete.
    EXPECT_EQ(stop_printer(), 0) << proc::slurp(path("printer.err"));
    const std::string received = proc::slurp(path("received"));
    switch (c.delivery) {
    case Delivery::whole:
        EXPECT_EQ(received, content + '\x04');
        break;
    case Delivery::nothing:
        EXPECT_EQ(received, "");
        break;
    case Delivery::prefix_eot:
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back(), '\x04') << "no EOT at the end";
        [[fallthrough]];
    case Delivery::prefix: {
        std::string sent = received;
        if (!sent.empty() && sent.back() == '\x04')
            sent.pop_back();
        EXPECT_LT(sent.size(), content.size()) << "the fault came too late to matter";
        EXPECT_EQ(sent, content.substr(0, sent.size())) << "a byte was sent twice, dropped or out of order";
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, Fault,
    testing::Values(
        // --- Must still deliver everything ---------------------------------
        // Three XOFFs each held a second and a half, past the wait for the
        // XON: each is told and counted, and the line waits for its XON.
        FaultCase{.what = "xoffs_held_long",
                  .printer = {"--echo", "0x2E", "--script", "100=13,+1500,11;300=13,+1500,11;500=13,+1500,11"},
                  .shown = {summary_701, "\n\rXOFFs recebidos:3\n\r", "\n\rXONs  recebidos:3\n\r",
                            "\n\rXONs time outs :3\n\r"},
                  .not_shown = no_failure},
        // The printer chatters the whole time: all of it is shown, and none
        // of it is taken for flow control.
        FaultCase{.what = "printer_floods",
                  .printer = with(paced, {"--flood", "40,50"}),
                  .shown = {summary_701, "z"},
                  .not_shown = no_failure},
        // Writes the driver cannot take, 99 in all: one short of giving up.
        FaultCase{.what = "write_would_block_99_times",
                  .printer = {"--echo", "0x2E"},
                  .rig = {"--fail", "write:10-30:EAGAIN,write:200-240:EAGAIN,write:500-536:EAGAIN"},
                  .shown = {summary_701},
                  .not_shown = no_failure},

        // The port refuses the EOT for a moment: it gets the tries any byte
        // gets, and goes out.
        FaultCase{.what = "eot_refused_once",
                  .printer = {"--echo", "0x2E"},
                  .rig = {"--fail", "write:701:EAGAIN"},
                  .shown = {summary_701},
                  .not_shown = no_failure},

        // --- Must fail cleanly ---------------------------------------------
        // The printer's end goes away mid-file: the writes fail from then on,
        // the run gives up at the 100th and the EOT cannot go out. The pty is
        // hung up, so its settings can no longer be read back.
        FaultCase{.what = "printer_hangs_up",
                  .printer = with(paced, {"--hangup-after", "300"}),
                  .status = 1,
                  .shown = {too_many, eot_failed},
                  .not_shown = {interrupted},
                  // Nor put back: the close says so, and goes on.
                  .errors = "unable to restore portsettings : Input/output error\n",
                  .delivery = Delivery::prefix,
                  .line_kept = false},
        // Two bursts of 50 writes the driver cannot take: none reaches 100
        // alone, but the failures are counted over the whole run, so the
        // 100th ends it; the EOT, the next write, goes out.
        FaultCase{.what = "write_would_block_100_times",
                  .printer = {"--echo", "0x2E"},
                  .rig = {"--fail", "write:10-59:EAGAIN,write:200-249:EAGAIN"},
                  .status = 1,
                  .shown = {"\n\r\n\rBytes enviados:149" + too_many},
                  .not_shown = {eot_failed, interrupted},
                  .delivery = Delivery::prefix_eot},
        // Every write from the 50th on fails: 49 bytes, then the 100th failure.
        FaultCase{.what = "writes_fail_for_good",
                  .printer = {"--echo", "0x2E"},
                  .rig = {"--fail", "write:50-:EIO"},
                  .status = 1,
                  .shown = {"\n\r\n\rBytes enviados:49" + too_many, eot_failed},
                  .not_shown = {interrupted},
                  .delivery = Delivery::prefix},
        // The file stops being readable mid-way: the error is told apart
        // from its end, and the EOT still closes what was sent.
        FaultCase{.what = "file_read_error",
                  .printer = paced,
                  .action = Action::unread_file,
                  .status = 1,
                  .shown = {"\n\rErro! - Falha ao ler o arquivo!!!!"},
                  .not_shown = {eot_failed, interrupted},
                  .delivery = Delivery::prefix_eot},
        // Stopped from outside: the EOT still goes out, the port is put back
        // and the status names the signal.
        FaultCase{.what = "sigterm",
                  .printer = paced,
                  .action = Action::signal,
                  .signal = SIGTERM,
                  .status = 128 + SIGTERM,
                  .shown = {interrupted},
                  .not_shown = {eot_failed},
                  .delivery = Delivery::prefix_eot},
        FaultCase{.what = "sighup",
                  .printer = paced,
                  .action = Action::signal,
                  .signal = SIGHUP,
                  .status = 128 + SIGHUP,
                  .shown = {interrupted},
                  .not_shown = {eot_failed},
                  .delivery = Delivery::prefix_eot},
        // Another program has the port: it is left alone.
        FaultCase{.what = "port_locked",
                  .printer = {"--echo", "0x2E"},
                  .action = Action::lock_port,
                  .status = 1,
                  .shown = {port_refused},
                  .errors = "Another process has locked the comport.: Resource temporarily unavailable\n",
                  .delivery = Delivery::nothing,
                  .port_opened = false},
        // The device is not there at all.
        FaultCase{.what = "device_missing",
                  .printer = {"--echo", "0x2E"},
                  .rig = {"--map", device + "="},
                  .status = 1,
                  .shown = {port_refused},
                  .errors = "unable to open comport : No such file or directory\n",
                  .delivery = Delivery::nothing,
                  .port_opened = false}),
    CaseName());

}  // namespace

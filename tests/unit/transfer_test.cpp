// The paced transfer against the scripted port and clock.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <algorithm>
#include <map>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "case_name.h"

#include "scripted_port.h"
#include "core/signals.h"
#include "console/console_report.h"
#include "core/streams.h"
#include "core/transfer.h"

using namespace kestrup::core;
using namespace kestrup::console;

using scripted::Chunk;
using scripted::Kind;

namespace {

struct Outcome {
    Desfecho desfecho;
    Contagem contagem;
    std::string out;
};

// Runs the transfer on `file` with the script already set.
Outcome run_on(std::FILE *file)
{
    Outcome run{};
    testing::internal::CaptureStdout();
    run.desfecho = envia_arquivo(file, 16, relato_console(), run.contagem);
    std::fclose(file);
    std::fflush(stdout);
    run.out = testing::internal::GetCapturedStdout();
    return run;
}

// `failing`: 1-based numbers of the write calls that fail.
Outcome transfer(std::string content, scripted::Replies replies = {}, std::set<int> failing = {})
{
    scripted::reset(std::move(replies));
    scripted::fail_writes(std::move(failing));
    // fmemopen cannot open an empty buffer for reading on every libc.
    return run_on(content.empty() ? std::tmpfile() : fmemopen(content.data(), content.size(), "r"));
}

std::string summary(int sent, int xoffs, int xons, int timeouts)
{
    return "\n\n\n\rQuantidade de bytes enviados:" + std::to_string(sent) +
           "\n\rXOFFs recebidos:" + std::to_string(xoffs) +
           "\n\rXONs  recebidos:" + std::to_string(xons) +
           "\n\rXONs time outs :" + std::to_string(timeouts) +
           "\n\rEncerrando programa... bye!\n\r\n\r";
}

// What the printer showed on the console: everything before the summary.
std::string echoed(const Outcome &run) { return run.out.substr(0, run.out.rfind("\n\n\n\rQuantidade")); }

scripted::Replies answer(std::string reply)
{
    return [reply](int, unsigned char) { return std::vector<Chunk>{{0, reply}}; };
}

scripted::Replies to_first_byte(std::vector<Chunk> chunks)
{
    return [chunks](int index, unsigned char) {
        return index == 0 ? chunks : std::vector<Chunk>{{0, "."}};
    };
}

// The events between the n-th successful send (1-based) and the next one.
std::vector<scripted::Event> after_send(int n)
{
    std::vector<scripted::Event> events;
    int sends = 0;
    for (const auto &event : scripted::trace()) {
        if (event.kind == Kind::send && ++sends > n)
            break;
        if (sends == n && event.kind != Kind::send)
            events.push_back(event);
    }
    return events;
}

// When the n-th successful send (1-based) was made, in scripted ms.
long long sent_at(int n)
{
    int sends = 0;
    for (const auto &event : scripted::trace())
        if (event.kind == Kind::send && ++sends == n)
            return event.at;
    return -1;
}

TEST(Transfer, EchoingPrinterGetsEveryByteAndOneEot)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const Outcome run = transfer(all, answer("."));

    EXPECT_EQ(scripted::sent(), all + "\x04");
    EXPECT_EQ(run.desfecho, Desfecho::enviado);
    EXPECT_EQ(run.out, std::string(256, '.') + summary(257, 0, 0, 0));
    // The wait after the EOT is the caller's (the tool's run, the backend).
    EXPECT_EQ(scripted::trace().back().kind, Kind::send);
    EXPECT_EQ(scripted::trace().back().value, 0x04);
}

TEST(Transfer, EmptyFileSendsOnlyTheEot)
{
    const Outcome run = transfer("", answer("."));
    EXPECT_EQ(scripted::sent(), "\x04");
    EXPECT_EQ(run.out, summary(1, 0, 0, 0));
    EXPECT_EQ(run.desfecho, Desfecho::enviado);
}

TEST(Transfer, SilentPrinterCostsEveryByteTheWholeResponseWait)
{
    const Outcome run = transfer("ab");
    // Each byte sleeps through its whole reply wait in one go: no poll, no
    // wake-up before its end.
    for (int n : {1, 2}) {
        const auto events = after_send(n);
        ASSERT_EQ(events.size(), 1u) << "byte " << n;
        EXPECT_EQ(events[0].kind, Kind::wait);
        EXPECT_EQ(events[0].value, espera_resposta_ms);
    }
    EXPECT_EQ(sent_at(3) - sent_at(1), 2 * espera_resposta_ms);
    // All went out, to nobody: told so, and the run says it.
    EXPECT_EQ(run.out, "\n\rErro! - A impressora nao respondeu a nenhum byte!"
                       "\n\r      Confira se ela esta ligada, o cabo e se a porta (-D) e mesmo a dela." +
                           summary(3, 0, 0, 0));
    EXPECT_EQ(run.desfecho, Desfecho::sem_resposta);
}

TEST(Transfer, XonThatNeverComesHoldsTheLineUntilAStop)
{
    // The printer asks to wait and never lets go; Ctrl-C comes long after
    // the XON wait.
    scripted::reset(to_first_byte({{0, "\x13"}}));
    scripted::signal_at_ms(30 * espera_xon_ms, SIGINT);
    std::string content = "ab";
    const Outcome run = run_on(fmemopen(content.data(), content.size(), "r"));
    restaura_console();
    sinal_recebido = 0;

    EXPECT_EQ(scripted::sent(), "a\x04");
    EXPECT_EQ(run.desfecho, Desfecho::interrompido);
    EXPECT_EQ(run.contagem.xon_timeouts, 1);
    EXPECT_EQ(run.out, "\n\rA impressora pediu para esperar (XOFF): o envio aguarda o XON dela. Ctrl-C para parar.\n\r"
                       "\n\rTransferencia interrompida!" + summary(2, 1, 0, 1));
    // However long it holds, the pause costs two sleeps: to the notice, and
    // from there to the stop.
    std::vector<long long> pause_sleeps;
    for (const auto &event : after_send(1))
        if (event.kind == Kind::wait && event.value > 0)
            pause_sleeps.push_back(event.value);
    EXPECT_EQ(pause_sleeps, (std::vector<long long>{espera_xon_ms, 29 * espera_xon_ms}));
}

TEST(Transfer, ALineHungUpDuringAPauseEndsIt)
{
    // The adapter is pulled while the printer holds the line: the pause
    // ends without the printer, and the writes that follow fail the run.
    std::set<int> failing;
    for (int call = 2; call <= 300; ++call)
        failing.insert(call);
    scripted::reset(to_first_byte({{0, "\x13"}}));
    scripted::hang_up_at_ms(2 * espera_xon_ms);
    scripted::fail_writes(failing);
    std::string content = "ab";
    const Outcome run = run_on(fmemopen(content.data(), content.size(), "r"));

    // Seen as it happens: the next byte is tried at once.
    const auto &trace = scripted::trace();
    const auto first_failure = std::find_if(trace.begin(), trace.end(),
                                            [](const scripted::Event &e) { return e.kind == Kind::send_failed; });
    ASSERT_NE(first_failure, trace.end());
    EXPECT_EQ(first_failure->at, 2 * espera_xon_ms);

    EXPECT_EQ(scripted::sent(), "a");
    EXPECT_EQ(run.desfecho, Desfecho::falhou);
    EXPECT_EQ(run.contagem.xon_timeouts, 1);
    // Told as a long pause, never as one the printer ended.
    EXPECT_EQ(run.out.find("liberou"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Muitos erros (100)"), std::string::npos) << run.out;
}

// The reply to the first byte, and what it leaves in the counters and on the
// console. The second byte is answered with '.'.
struct ReplyCase {
    const char *what;
    std::vector<Chunk> chunks;
    int xoffs, xons, timeouts;
    std::string console;
};
// Test names in listings show the case, not its bytes.
[[maybe_unused]] void PrintTo(const ReplyCase &c, std::ostream *os) { *os << c.what; }


class Replies : public testing::TestWithParam<ReplyCase> {};

TEST_P(Replies, CountersAndConsole)
{
    const ReplyCase &c = GetParam();
    const Outcome run = transfer("ab", to_first_byte(c.chunks));
    EXPECT_EQ(run.contagem.xoffs_received, c.xoffs);
    EXPECT_EQ(run.contagem.xons_received, c.xons);
    EXPECT_EQ(run.contagem.xon_timeouts, c.timeouts);
    EXPECT_EQ(echoed(run), c.console);
    EXPECT_EQ(scripted::sent(), "ab\x04");
    EXPECT_EQ(run.desfecho, Desfecho::enviado);
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, Replies,
    testing::Values(
        // An ordinary reply is shown.
        ReplyCase{"other byte", {{0, "A"}}, 0, 0, 0, "A."},
        // A reply that comes as the wait ends still counts as the reply.
        ReplyCase{"late reply", {{espera_resposta_ms, "A"}}, 0, 0, 0, "A."},
        // A moment too late: the wait is over, the reply is taken as the next byte's.
        ReplyCase{"too late", {{espera_resposta_ms + 1, "A"}}, 0, 0, 0, "A"},
        // Every byte of a poll is the printer's text.
        ReplyCase{"several at once", {{0, "OK\r\n"}}, 0, 0, 0, "OK\r\n."},
        // XOFF then XON: a pause counted both ways.
        ReplyCase{"xoff then xon", {{0, "\x13"}, {5, "\x11"}}, 1, 1, 0, "."},
        // A pause that outlasts the XON wait holds on until the XON: counted
        // as a long one, and told as it starts and as it ends.
        ReplyCase{"xoff held long", {{0, "\x13"}, {3 * espera_xon_ms, "\x11"}}, 1, 1, 1,
                  "\n\rA impressora pediu para esperar (XOFF): o envio aguarda o XON dela. Ctrl-C para parar.\n\r"
                  "\n\rA impressora liberou o envio; continuando.\n\r."},
        // A second XOFF repeats the request: the pause goes on to the XON.
        ReplyCase{"second xoff", {{0, "\x13"}, {3, "\x13"}, {3, "\x11"}}, 1, 1, 0, "."},
        // XOFF and XON in one poll: a pause begun and ended.
        ReplyCase{"xoff and xon together", {{0, "\x13\x11"}}, 1, 1, 0, "."},
        // An XOFF behind the echo in one poll still holds the line.
        ReplyCase{"xoff behind an echo", {{0, "A\x13"}, {20, "\x11"}}, 1, 1, 0, "A."},
        // What follows the XON in its poll is text.
        ReplyCase{"text after the xon", {{0, "\x13"}, {2, "\x11OK"}}, 1, 1, 0, "OK."},
        // Any other byte ends a pause and is shown.
        ReplyCase{"other byte while paused", {{0, "\x13"}, {0, "Z"}}, 1, 0, 0, "Z."},
        // At the end of the XON wait it is still no long pause...
        ReplyCase{"other byte as the xon wait ends", {{0, "\x13"}, {espera_xon_ms, "Z"}}, 1, 0, 0, "Z."},
        // ... a moment later it is.
        ReplyCase{"other byte after the xon wait", {{0, "\x13"}, {espera_xon_ms + 1, "Z"}}, 1, 0, 1,
                  "\n\rA impressora pediu para esperar (XOFF): o envio aguarda o XON dela. Ctrl-C para parar.\n\r"
                  "Z\n\rA impressora liberou o envio; continuando.\n\r."},
        // An XON with no XOFF before it is merely shown.
        ReplyCase{"xon alone", {{0, "\x11"}}, 0, 0, 0, "\x11."},
        // A failed read ends the wait and shows nothing.
        ReplyCase{"failed read", {{0, "", true}}, 0, 0, 0, "."},
        // A failed read while paused ends the pause: the line reads nothing
        // more, and the next write will tell.
        ReplyCase{"failed read while paused", {{0, "\x13"}, {0, "", true}}, 1, 0, 0, "."}),
    CaseName());

TEST(Transfer, PausesOneSecondAfterEvery256thByte)
{
    const Outcome run = transfer(std::string(600, 'x'), answer("."));
    ASSERT_EQ(run.contagem.bytes_sent, 601);
    std::vector<int> sends_before_pause;
    int sends = 0;
    const auto &trace = scripted::trace();
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].kind == Kind::send)
            ++sends;
        if (trace[i].kind == Kind::sleep && trace[i].value == 1000) {
            sends_before_pause.push_back(sends);
            // Right after that byte: before its reply is polled for.
            EXPECT_EQ(trace[i - 1].kind, Kind::send);
        }
    }
    EXPECT_EQ(sends_before_pause, (std::vector<int>{256, 512}));
}

TEST(Transfer, FailedWriteResendsTheSameByteOnceThePortCanTakeIt)
{
    // Writes 2 and 3, both tries of 'b', fail.
    const Outcome run = transfer("abc", answer("."), {2, 3});
    EXPECT_EQ(scripted::sent(), "abc\x04");
    EXPECT_EQ(run.contagem.send_errors, 2);
    EXPECT_EQ(run.desfecho, Desfecho::enviado);
    std::vector<Kind> around_b;
    for (const auto &event : scripted::trace()) {
        if (event.value == 'b' && (event.kind == Kind::send || event.kind == Kind::send_failed))
            around_b.push_back(event.kind);
    }
    EXPECT_EQ(around_b, (std::vector<Kind>{Kind::send_failed, Kind::send_failed, Kind::send}));
    // After each failed try, and before the next, the port gets its time to
    // make room; nothing is polled or slept in between.
    const auto &trace = scripted::trace();
    for (size_t i = 0; i + 2 < trace.size(); ++i) {
        if (trace[i].kind == Kind::send_failed) {
            EXPECT_EQ(trace[i + 1].kind, Kind::wait_writable);
            EXPECT_EQ(trace[i + 1].value, espera_escrita_ms);
            EXPECT_TRUE(trace[i + 2].kind == Kind::send || trace[i + 2].kind == Kind::send_failed);
        }
    }
}

TEST(Transfer, HundredScatteredFailuresEndItWithTheEot)
{
    // Every other write fails from the second on: each byte after the first
    // needs two tries, so the 100th failure is the first try of byte 101.
    std::set<int> failing;
    for (int call = 2; call <= 200; call += 2)
        failing.insert(call);
    const Outcome run = transfer(std::string(300, 'x'), answer("."), failing);

    EXPECT_EQ(scripted::sent(), std::string(100, 'x') + "\x04");
    EXPECT_EQ(run.desfecho, Desfecho::falhou);
    EXPECT_EQ(run.out, std::string(100, '.') + "\n\r\n\rBytes enviados:100\n\rMuitos erros (100) ao enviar bytes!" +
                           summary(101, 0, 0, 0));
}

TEST(Transfer, EveryWriteFailing)
{
    // The first byte's 100 tries, then the EOT's own 100.
    std::set<int> failing;
    for (int call = 1; call <= 200; ++call)
        failing.insert(call);
    const Outcome run = transfer("abc", answer("."), failing);

    EXPECT_EQ(scripted::trace().front().value, 'a');
    int tries_of_a = 0;
    for (const auto &event : scripted::trace())
        tries_of_a += event.kind == Kind::send_failed && event.value == 'a';
    EXPECT_EQ(tries_of_a, 100);
    // Each failed try but the last of each byte has its wait, and nothing
    // else comes between them.
    EXPECT_EQ(scripted::trace().size(), 2u * 200u - 2u);
    EXPECT_EQ(run.out, "\n\r\n\rBytes enviados:0\n\rMuitos erros (100) ao enviar bytes!"
                       "\n\rErro ao enviar EOT!" + summary(0, 0, 0, 0));
    EXPECT_EQ(run.desfecho, Desfecho::falhou);
}

TEST(Transfer, EotGetsTheTriesOfAnyByte)
{
    struct Case {
        const char *what;
        std::set<int> failing;
        Desfecho desfecho;
        std::string out;
    };
    std::set<int> for_good;
    for (int call = 2; call <= 101; ++call)
        for_good.insert(call);
    const Case cases[] = {
        // A moment the port takes nothing costs the EOT nothing.
        {"eot refused once", {2}, Desfecho::enviado, "." + summary(2, 0, 0, 0)},
        // Refused for good, after its 100 tries, it fails the run.
        {"eot refused for good", for_good, Desfecho::falhou, ".\n\rErro ao enviar EOT!" + summary(1, 0, 0, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome run = transfer("a", answer("."), c.failing);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.desfecho, c.desfecho);
    }
}

// A file that fails after its first two bytes.
ssize_t two_bytes_then_error(void *cookie, char *buf, size_t size)
{
    int &calls = *static_cast<int *>(cookie);
    if (calls++ > 0 || size < 2) {
        errno = EIO;
        return -1;
    }
    buf[0] = 'a';
    buf[1] = 'b';
    return 2;
}

TEST(Transfer, ReadErrorIsReportedAndFailsTheRun)
{
    scripted::reset(answer("."));
    int calls = 0;
    cookie_io_functions_t io = {two_bytes_then_error, nullptr, nullptr, nullptr};
    const Outcome run = run_on(fopencookie(&calls, "r", io));

    EXPECT_EQ(scripted::sent(), "ab\x04");
    EXPECT_EQ(run.out, "..\n\rErro! - Falha ao ler o arquivo!!!!" + summary(3, 0, 0, 0));
    EXPECT_EQ(run.desfecho, Desfecho::falhou);
}

// A file whose second read is cut by a signal (EINTR), as a read of a
// stalled FIFO is; with `stop`, that signal asked for a stop.
struct CutRead {
    int calls = 0;
    bool stop = false;
};

ssize_t cut_after_two_bytes(void *cookie, char *buf, size_t size)
{
    CutRead &cut = *static_cast<CutRead *>(cookie);
    switch (cut.calls++) {
    case 0:
        if (size < 2)
            return -1;
        buf[0] = 'a';
        buf[1] = 'b';
        return 2;
    case 1:
        if (cut.stop)
            sinal_recebido = SIGINT;
        errno = EINTR;
        return -1;
    case 2:
        buf[0] = 'c';
        return 1;
    default:
        return 0;
    }
}

struct CutCase {
    const char *what;
    bool stop;
    Desfecho desfecho;
    std::string sent, out;
};
[[maybe_unused]] void PrintTo(const CutCase &c, std::ostream *os) { *os << c.what; }

class InterruptedRead : public testing::TestWithParam<CutCase> {};

TEST_P(InterruptedRead, IsNoReadError)
{
    const CutCase &c = GetParam();
    scripted::reset(answer("."));
    CutRead cut;
    cut.stop = c.stop;
    cookie_io_functions_t io = {cut_after_two_bytes, nullptr, nullptr, nullptr};
    const Outcome run = run_on(fopencookie(&cut, "r", io));
    restaura_console();
    sinal_recebido = 0;

    EXPECT_EQ(run.desfecho, c.desfecho);
    EXPECT_EQ(scripted::sent(), c.sent);
    EXPECT_EQ(run.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, InterruptedRead,
    testing::Values(
        // Ctrl-C while the file keeps the read waiting: only the stop is told.
        CutCase{"stop", true, Desfecho::interrompido, "ab\x04", "..\n\rTransferencia interrompida!" + summary(3, 0, 0, 0)},
        // A signal that asks for nothing: the read is made again.
        CutCase{"no_stop", false, Desfecho::enviado, "abc\x04", "..." + summary(4, 0, 0, 0)}),
    CaseName());

TEST(Transfer, StopSignalEndsWithEotAndNoFinalWait)
{
    // The printer never answers; the stop comes during the second byte's wait.
    scripted::reset();
    scripted::signal_at_ms(espera_resposta_ms + 10, SIGTERM);
    std::string content = "abcdef";
    const Outcome run = run_on(fmemopen(content.data(), content.size(), "r"));

    EXPECT_EQ(scripted::sent(), "ab\x04");
    EXPECT_EQ(run.desfecho, Desfecho::interrompido);
    EXPECT_EQ(run.out, "\n\rTransferencia interrompida!" + summary(3, 0, 0, 0));
    for (const auto &event : scripted::trace())
        EXPECT_FALSE(event.kind == Kind::sleep && event.value == 5000);
    restaura_console();
    sinal_recebido = 0;
}

TEST(Transfer, StopAfterTheLastByteCutsNothing)
{
    // The stop comes while the last byte waits for its reply: the whole file
    // and its EOT still go out, and the run is no interrupted one.
    scripted::reset([](int index, unsigned char) { return index == 0 ? std::vector<Chunk>{{0, "."}} : std::vector<Chunk>{}; });
    scripted::signal_at_ms(10, SIGTERM);
    std::string content = "ab";
    const Outcome run = run_on(fmemopen(content.data(), content.size(), "r"));
    restaura_console();
    sinal_recebido = 0;

    EXPECT_EQ(scripted::sent(), "ab\x04");
    EXPECT_EQ(run.desfecho, Desfecho::enviado);
    EXPECT_EQ(run.out, "." + summary(3, 0, 0, 0));
    // The last wait is cut short all the same.
    for (const auto &event : scripted::trace())
        EXPECT_FALSE(event.kind == Kind::sleep && event.value == 5000);
}


// --- What the transfer tells its front end ---------------------------------

// A front end that writes down each thing it is told, in order.
std::vector<std::string> told;

const char *nome_da(Falha falha)
{
    switch (falha) {
    case Falha::muitos_erros: return "muitos_erros";
    case Falha::leitura: return "leitura";
    case Falha::eot: return "eot";
    case Falha::sem_resposta: return "sem_resposta";
    }
    return "?";
}

const Relato relato_gravado = {
    .eco = [](unsigned char byte) { told.push_back(std::string("eco ") + static_cast<char>(byte)); },
    .progresso = [](long enviados, long total) {
        told.push_back("progresso " + std::to_string(enviados) + "/" + std::to_string(total));
    },
    .sem_resposta = [](int seguidos) { told.push_back("sem_resposta " + std::to_string(seguidos)); },
    .respondeu = [] { told.push_back("respondeu"); },
    .aguardando_impressora = [](int tentativas) { told.push_back("aguardando " + std::to_string(tentativas)); },
    .pausa_longa = [] { told.push_back("pausa_longa"); },
    .retomou = [] { told.push_back("retomou"); },
    .falha = [](Falha falha, const Contagem &c) {
        told.push_back(std::string("falha ") + nome_da(falha) + " " + std::to_string(c.bytes_sent));
    },
    .parada = [] {},
    .interrompida = [] { told.push_back("interrompida"); },
    .resumo = [](const Contagem &c) { told.push_back("resumo " + std::to_string(c.bytes_sent)); },
};

std::vector<std::string> tell(std::string content, scripted::Replies replies, std::set<int> failing = {},
                              const Paciencia &paciencia = {}, Contagem *contagem_out = nullptr,
                              Desfecho *desfecho_out = nullptr)
{
    scripted::reset(std::move(replies));
    scripted::fail_writes(std::move(failing));
    told.clear();
    // A temporary file, so that the progress knows its size.
    std::FILE *file = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), file);
    std::rewind(file);
    Contagem contagem;
    const Desfecho desfecho = envia_arquivo(file, 16, relato_gravado, contagem, paciencia);
    std::fclose(file);
    if (contagem_out != nullptr)
        *contagem_out = contagem;
    if (desfecho_out != nullptr)
        *desfecho_out = desfecho;
    return told;
}

// The printer answers with '.' except to the bytes listed, which get
// nothing, or the chunk given.
scripted::Replies except(std::map<int, std::vector<Chunk>> special)
{
    return [special](int index, unsigned char) {
        const auto it = special.find(index);
        return it != special.end() ? it->second : std::vector<Chunk>{{0, "."}};
    };
}

struct SilenceCase {
    const char *what;
    std::map<int, std::vector<Chunk>> replies;  // by byte index; {} is no reply
    std::vector<std::string> told;             // the silence reports only
};
[[maybe_unused]] void PrintTo(const SilenceCase &c, std::ostream *os) { *os << c.what; }

class Silence : public testing::TestWithParam<SilenceCase> {};

TEST_P(Silence, IsToldOnceAndItsEndToo)
{
    const SilenceCase &c = GetParam();
    std::vector<std::string> silence;
    for (const auto &t : tell("abcdefgh", except(c.replies)))
        if (t == "respondeu" || t.starts_with("sem_resposta"))
            silence.push_back(t);
    EXPECT_EQ(silence, c.told);
}

const std::vector<Chunk> nothing = {};

INSTANTIATE_TEST_SUITE_P(
    Transfer, Silence,
    testing::Values(
        // Two unanswered bytes are not yet a silent printer.
        SilenceCase{"two unanswered", {{1, nothing}, {2, nothing}}, {}},
        // The third in a row is; the next reply ends it.
        SilenceCase{"three unanswered", {{1, nothing}, {2, nothing}, {3, nothing}}, {"sem_resposta 3", "respondeu"}},
        // Told once however long it lasts; never ended when it lasts to the end.
        SilenceCase{"silent to the end", {{2, nothing}, {3, nothing}, {4, nothing}, {5, nothing}, {6, nothing}, {7, nothing}},
                    {"sem_resposta 3"}},
        // Unanswered bytes that are not in a row do not add up.
        SilenceCase{"not in a row", {{0, nothing}, {1, nothing}, {3, nothing}, {4, nothing}, {6, nothing}}, {}},
        // Two silences, each told and ended.
        SilenceCase{"two silences",
                    {{0, nothing}, {1, nothing}, {2, nothing}, {4, nothing}, {5, nothing}, {6, nothing}},
                    {"sem_resposta 3", "respondeu", "sem_resposta 3", "respondeu"}},
        // An XOFF is an answer; so is any other byte.
        SilenceCase{"xoff is an answer",
                    {{0, nothing}, {1, nothing}, {2, {{0, "\x13"}, {0, "\x11"}}}, {3, nothing}, {4, {{0, "A"}}}},
                    {}},
        // A failed read is no answer.
        SilenceCase{"failed read is none", {{0, nothing}, {1, {{0, "", true}}}, {2, nothing}}, {"sem_resposta 3", "respondeu"}}),
    CaseName());

TEST(Transfer, NothingGoesOutWhileAPauseLasts)
{
    // The XOFF comes behind the echo of 'a'; the XON long after.
    const Outcome run = transfer("ab", to_first_byte({{0, "a\x13"}, {2 * espera_xon_ms, "\x11"}}));
    const auto &trace = scripted::trace();
    size_t xon_read = 0, b_sent = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].kind == Kind::poll_data)
            xon_read = xon_read == 0 && i > 1 ? i : xon_read;
        if (trace[i].kind == Kind::send && trace[i].value == 'b')
            b_sent = i;
    }
    EXPECT_GT(b_sent, xon_read);
    EXPECT_EQ(sent_at(2), 2 * espera_xon_ms);
    EXPECT_EQ(scripted::sent(), "ab\x04");
}

// What the run's end says of a printer that answered little: the tool sends
// on, and judges at the end.
struct VerdictCase {
    const char *what;
    std::map<int, std::vector<Chunk>> replies;  // by byte index; {} is no reply
    Desfecho desfecho;
    std::vector<std::string> failures;
};
[[maybe_unused]] void PrintTo(const VerdictCase &c, std::ostream *os) { *os << c.what; }

class Verdict : public testing::TestWithParam<VerdictCase> {};

TEST_P(Verdict, OnThePrinterAtTheEnd)
{
    const VerdictCase &c = GetParam();
    Desfecho desfecho{};
    std::vector<std::string> failures;
    for (const auto &t : tell("abcdef", except(c.replies), {}, {}, nullptr, &desfecho))
        if (t.starts_with("falha"))
            failures.push_back(t);
    EXPECT_EQ(desfecho, c.desfecho);
    EXPECT_EQ(failures, c.failures);
    EXPECT_EQ(scripted::sent(), "abcdef\x04");
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, Verdict,
    testing::Values(
        // A silence in the middle that ended is no verdict.
        VerdictCase{"silent in the middle", {{1, nothing}, {2, nothing}, {3, nothing}}, Desfecho::enviado, {}},
        // Two unanswered at the end are not yet a silent printer.
        VerdictCase{"two silent at the end", {{4, nothing}, {5, nothing}}, Desfecho::enviado, {}},
        // Three are: the printer went away before the end.
        VerdictCase{"three silent at the end", {{3, nothing}, {4, nothing}, {5, nothing}}, Desfecho::sem_resposta,
                    {"falha sem_resposta 6"}},
        // A printer that answered nothing at all.
        VerdictCase{"never answered",
                    {{0, nothing}, {1, nothing}, {2, nothing}, {3, nothing}, {4, nothing}, {5, nothing}},
                    Desfecho::sem_resposta, {"falha sem_resposta 6"}}),
    CaseName());

TEST(Transfer, APatientCallerWaitsForThePrintersFirstAnswer)
{
    // Off for three tries of the first byte, then answering: the file goes
    // out whole, its first byte offered four times.
    const Paciencia paciente = {.espera_a_impressora = true, .desiste_apos = 10};
    Contagem contagem;
    Desfecho desfecho{};
    const auto t = tell("abc", except({{0, nothing}, {1, nothing}, {2, nothing}}), {}, paciente, &contagem, &desfecho);
    EXPECT_EQ(scripted::sent(), "aaaabc\x04");
    EXPECT_EQ(desfecho, Desfecho::enviado);
    EXPECT_EQ(contagem.bytes_do_arquivo, 3);
    EXPECT_EQ(t, (std::vector<std::string>{"aguardando 1", "aguardando 2", "aguardando 3", "eco .", "respondeu",
                                           "eco .", "eco .", "progresso 3/3", "resumo 7"}));
}

TEST(Transfer, APatientCallersWaitEndsOnAStop)
{
    const Paciencia paciente = {.espera_a_impressora = true, .desiste_apos = 10};
    scripted::reset();
    scripted::signal_at_ms(2 * espera_resposta_ms + 10, SIGTERM);
    std::string content = "abc";
    std::FILE *file = fmemopen(content.data(), content.size(), "r");
    told.clear();
    Contagem contagem;
    const Desfecho desfecho = envia_arquivo(file, 16, relato_gravado, contagem, paciente);
    std::fclose(file);
    sinal_recebido = 0;
    EXPECT_EQ(desfecho, Desfecho::interrompido);
    EXPECT_EQ(scripted::sent(), "aaa\x04");
    EXPECT_EQ(told.back(), "resumo 4");
}

TEST(Transfer, APatientCallerGivesUpOnAPrinterThatStoppedAnswering)
{
    // Answered five bytes, then nothing: the tenth unanswered byte in a row
    // is the last that goes out before the EOT.
    const Paciencia paciente = {.espera_a_impressora = true, .desiste_apos = 10};
    std::map<int, std::vector<Chunk>> silent;
    for (int index = 5; index < 40; ++index)
        silent[index] = nothing;
    Contagem contagem;
    Desfecho desfecho{};
    const auto t = tell(std::string(40, 'x'), except(silent), {}, paciente, &contagem, &desfecho);
    EXPECT_EQ(scripted::sent(), std::string(15, 'x') + "\x04");
    EXPECT_EQ(desfecho, Desfecho::falhou);
    EXPECT_EQ(contagem.sem_resposta, 10);
    EXPECT_EQ(contagem.bytes_do_arquivo - contagem.sem_resposta, 5);  // the last byte answered
    EXPECT_NE(std::find(t.begin(), t.end(), "falha sem_resposta 15"), t.end());
}

TEST(Transfer, AFileThatShrankEndsWithoutItsOldSize)
{
    // Unbuffered, so that the shrink is seen at the next read.
    std::FILE *file = std::tmpfile();
    std::fputs("abcdefghij", file);
    std::rewind(file);
    std::setvbuf(file, nullptr, _IONBF, 0);
    scripted::reset([file](int index, unsigned char) {
        if (index == 1 && ftruncate(fileno(file), 4) != 0)
            ADD_FAILURE() << "ftruncate";
        return std::vector<Chunk>{{0, "."}};
    });
    told.clear();
    Contagem contagem;
    EXPECT_EQ(envia_arquivo(file, 16, relato_gravado, contagem), Desfecho::enviado);
    std::fclose(file);
    EXPECT_EQ(scripted::sent(), "abcd\x04");
    EXPECT_EQ(told[told.size() - 2], "progresso 4/-1");
}

TEST(Transfer, TellsProgressAtEachPauseAndAtTheEndThenTheSummaryLast)
{
    const auto t = tell(std::string(600, 'x'), answer("."));
    std::vector<std::string> progress;
    for (const auto &line : t)
        if (line.starts_with("progresso"))
            progress.push_back(line);
    EXPECT_EQ(progress, (std::vector<std::string>{"progresso 256/600", "progresso 512/600", "progresso 600/600"}));
    EXPECT_EQ(t.back(), "resumo 601");
}

TEST(Transfer, TellsEachFailureBeforeTheSummary)
{
    // Every write fails: the write-failure limit, then the EOT.
    std::set<int> failing;
    for (int call = 1; call <= 200; ++call)
        failing.insert(call);
    const auto t = tell("abc", answer("."), failing);
    EXPECT_EQ(t, (std::vector<std::string>{"falha muitos_erros 0", "progresso 0/3", "falha eot 0", "resumo 0"}));
}

TEST(Transfer, EchoesGoToTheFrontEndNotToTheConsole)
{
    testing::internal::CaptureStdout();
    const auto t = tell("ab", answer("Z"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(t, (std::vector<std::string>{"eco Z", "eco Z", "progresso 2/2", "resumo 3"}));
}

}  // namespace

namespace {

// --- Waits in time ----------------------------------------------------------

// The time the EOT went out: a transfer that is stopped sends it at once.
long long eot_at()
{
    for (const auto &event : scripted::trace())
        if (event.kind == Kind::send && event.value == EOT)
            return event.at;
    return -1;
}

// A wait woken before its time by something that ends nothing keeps the
// end it had.
struct EarlyWakeCase {
    const char *what;
    std::vector<Chunk> first_reply;
    long long signal_at;      // a signal that asks for no stop, or -1
    long long second_sent_at; // when the next byte goes
};
[[maybe_unused]] void PrintTo(const EarlyWakeCase &c, std::ostream *os) { *os << c.what; }

class EarlyWake : public testing::TestWithParam<EarlyWakeCase> {};

TEST_P(EarlyWake, KeepsTheWaitsEnd)
{
    const EarlyWakeCase &c = GetParam();
    scripted::reset(to_first_byte(c.first_reply));
    if (c.signal_at >= 0)
        scripted::signal_at_ms(c.signal_at, 0);
    std::string content = "ab";
    const Outcome run = run_on(fmemopen(content.data(), content.size(), "r"));
    EXPECT_EQ(sent_at(2), c.second_sent_at);
    EXPECT_EQ(scripted::sent(), "ab\x04");
    EXPECT_NE(run.desfecho, Desfecho::interrompido);
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, EarlyWake,
    testing::Values(
        // A signal in the middle of an unanswered byte's wait.
        EarlyWakeCase{"signal_in_the_reply_wait", {}, 1000, espera_resposta_ms},
        // A second XOFF does not start the pause again: it is long, and told,
        // counted from the first; the XON comes later.
        EarlyWakeCase{"second_xoff", {{0, "\x13"}, {espera_xon_ms / 2, "\x13"}, {espera_xon_ms, "\x11"}}, -1,
                      espera_xon_ms * 3 / 2},
        // A signal during a pause.
        EarlyWakeCase{"signal_in_a_pause", {{0, "\x13"}, {2 * espera_xon_ms, "\x11"}}, espera_xon_ms / 2,
                      2 * espera_xon_ms}),
    CaseName());

TEST(Transfer, ASecondXoffCountsTheLongPauseFromTheFirst)
{
    const auto t = tell("ab", to_first_byte({{0, "\x13"}, {espera_xon_ms / 2, "\x13"}, {espera_xon_ms, "\x11"}}));
    EXPECT_NE(std::find(t.begin(), t.end(), "pausa_longa"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "retomou"), t.end());
}

// The caller's own stop (Parada): asked at each wake, its descriptor woken
// from elsewhere (another thread) ending a wait at once; without one, the
// stop is asked at least every pergunta_ms.
struct CallerStopCase {
    const char *what;
    std::string content;
    scripted::Replies replies;
    bool with_descriptor;
    long long cancel_at;
    long long stopped_by;  // the EOT goes out at this time at the latest
};
[[maybe_unused]] void PrintTo(const CallerStopCase &c, std::ostream *os) { *os << c.what; }

class CallerStop : public testing::TestWithParam<CallerStopCase> {};

scripted::Replies held_by_xoff() { return to_first_byte({{0, "\x13"}}); }

TEST_P(CallerStop, EndsAnyWait)
{
    const CallerStopCase &c = GetParam();
    scripted::reset(c.replies);
    scripted::cancel_at_ms(c.cancel_at);
    told.clear();
    std::FILE *file = fmemopen(const_cast<char *>(c.content.data()), c.content.size(), "r");
    Contagem contagem;
    const Parada parada = {.pedida = scripted::cancelled, .acorda = c.with_descriptor ? 99 : -1};
    const Desfecho desfecho = envia_arquivo(file, 16, relato_gravado, contagem, {}, parada);
    std::fclose(file);

    EXPECT_EQ(desfecho, Desfecho::interrompido);
    EXPECT_GE(eot_at(), c.cancel_at);
    EXPECT_LE(eot_at(), c.stopped_by);
    EXPECT_EQ(told.back(), "resumo " + std::to_string(contagem.bytes_sent));
    // The stop signals stay the caller's business: the flag is not raised.
    EXPECT_EQ(sinal_recebido, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, CallerStop,
    testing::Values(
        CallerStopCase{"held_xoff_woken", "ab", held_by_xoff(), true, 3 * espera_xon_ms, 3 * espera_xon_ms},
        CallerStopCase{"held_xoff_asked", "ab", held_by_xoff(), false, 3 * espera_xon_ms,
                       3 * espera_xon_ms + pergunta_ms},
        CallerStopCase{"silent_printer_woken", "abc", {}, true, espera_resposta_ms / 2, espera_resposta_ms / 2},
        CallerStopCase{"silent_printer_asked", "abc", {}, false, espera_resposta_ms / 2,
                       espera_resposta_ms / 2 + pergunta_ms},
        // In the one-second pause after the 256th byte.
        CallerStopCase{"burst_pause_woken", std::string(300, 'x'), answer("."), true, 500, 500},
        CallerStopCase{"burst_pause_asked", std::string(300, 'x'), answer("."), false, 500, 500 + pergunta_ms}),
    CaseName());

}  // namespace

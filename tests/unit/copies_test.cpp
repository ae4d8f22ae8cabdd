// A job's copies (the backend's and the printer application's one loop)
// against the scripted port and clock: each copy whole with its EOT, the
// printer's pause after every copy's end, failed ones included, and a stop
// that ends the pause at once and leaves the copies not begun unsent.
#include <csignal>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"

#include "core/copies.h"
#include "core/pacing.h"
#include "core/signals.h"
#include "scripted_port.h"

using namespace kestrup::core;

using scripted::Chunk;
using scripted::Kind;

namespace {

constexpr int pausa_ms = static_cast<int>(espera_final) * 1000;

std::vector<std::string> told;

const Relato relato = {
    .eco = [](unsigned char) {},
    .progresso = [](long, long) {},
    .sem_resposta = [](int) {},
    .respondeu = [] {},
    .aguardando_impressora = [](int) {},
    .pausa_longa = [] {},
    .retomou = [] {},
    .falha = [](Falha, const Contagem &) { told.emplace_back("falha"); },
    .parada = [] {},
    .interrompida = [] { told.emplace_back("interrompida"); },
    .resumo = [](const Contagem &) { told.emplace_back("resumo"); },
};

scripted::Replies echo()
{
    return [](int, unsigned char byte) { return std::vector<Chunk>{{0, std::string(1, static_cast<char>(byte))}}; };
}

// The first wait on the port (or sleep on none) after the EOT numbered
// `eot` (1-based), in ms; -1 when there is none.
int pause_after_eot(int eot)
{
    int eots = 0;
    for (const scripted::Event &event : scripted::trace()) {
        if (event.kind == Kind::send && event.value == 0x04)
            ++eots;
        else if (eots == eot && (event.kind == Kind::sleep || event.kind == Kind::wait))
            return event.value;
    }
    return -1;
}

struct Sent {
    FimDasCopias fim;
    std::vector<int> begun;  // the copies announced
    std::vector<int> whole;  // the copies that went out whole
};

Sent send(const std::string &content, int copies, const Parada &parada = {}, std::set<int> failing = {})
{
    told.clear();
    scripted::fail_writes(std::move(failing));
    Sent run;
    std::FILE *file = std::tmpfile();
    std::fputs(content.c_str(), file);
    std::rewind(file);
    const Copias pedidas = {
        .quantas = copies,
        .comeca = [&run](int copia, int) { run.begun.push_back(copia); },
        .enviada = [&run](int copia) { run.whole.push_back(copia); },
        .arquivo_da_copia = {},
    };
    run.fim = envia_copias(file, 16, relato, pedidas, Paciencia{}, parada);
    std::fclose(file);
    return run;
}

TEST(Copies, EachCopyWholeWithItsEotAndThePauseAfterIt)
{
    scripted::reset(echo());
    const Sent run = send("abc", 3);
    EXPECT_EQ(run.fim.enviadas, 3);
    EXPECT_EQ(run.fim.desfecho, Desfecho::enviado);
    EXPECT_EQ(scripted::sent(), "abc\x04" "abc\x04" "abc\x04");
    EXPECT_EQ(run.begun, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(run.whole, (std::vector<int>{1, 2, 3}));
    for (int eot = 1; eot <= 3; ++eot)
        EXPECT_EQ(pause_after_eot(eot), pausa_ms) << "after copy " << eot;
}

TEST(Copies, AFailedCopyGetsThePauseTooAndEndsTheJob)
{
    // The printer never answers and every write of the file fails: the copy
    // fails; its EOT still goes out, the line the printer sees is the same
    // as after any job, so the pause follows before the close.
    std::set<int> failing;
    for (int call = 1; call <= 100; ++call)
        failing.insert(call);
    scripted::reset(echo());
    const Sent run = send("abc", 2, {}, failing);
    EXPECT_EQ(run.fim.enviadas, 0);
    EXPECT_EQ(run.fim.desfecho, Desfecho::falhou);
    EXPECT_EQ(run.begun, std::vector<int>{1});
    EXPECT_EQ(scripted::sent(), "\x04");
    EXPECT_EQ(pause_after_eot(1), pausa_ms);
}

TEST(Copies, ALineThatHangsUpEndsThePause)
{
    // Nobody is left on the line to wait for: the close comes at once.
    scripted::reset(echo());
    scripted::hang_up_at_ms(1000);
    const Sent run = send("ab", 1);
    EXPECT_EQ(run.fim.enviadas, 1);
    EXPECT_EQ(scripted::now_ms(), 1000);
}

// A stop while the printer has its pause after the first of three copies.
struct StopCase {
    const char *what;
    bool caller_stop;      // the caller's own stop (the app), else a stop signal (the backend)
    bool with_descriptor;  // the caller's stop wakes the wait through a descriptor
    long long ends_by;     // the pause ends by then, in ms after the stop
};
[[maybe_unused]] void PrintTo(const StopCase &c, std::ostream *os) { *os << c.what; }
class StopInThePause : public testing::TestWithParam<StopCase> {};

TEST_P(StopInThePause, EndsItAtOnceAndSendsNoMoreCopies)
{
    const StopCase &c = GetParam();
    scripted::reset(echo());
    // The copy's bytes each take one reply wait of no time: the pause starts
    // at 0 ms of the scripted clock; the stop comes 1.5 s into it.
    const long long stop_at = 1500;
    Parada parada;
    if (c.caller_stop) {
        scripted::cancel_at_ms(stop_at);
        parada = {.pedida = scripted::cancelled, .acorda = c.with_descriptor ? 99 : -1};
    } else {
        instala_sinais();
        scripted::signal_at_ms(stop_at, SIGTERM);
    }
    const Sent run = send("ab", 3, parada);
    sinal_recebido = 0;

    EXPECT_EQ(run.fim.enviadas, 1);
    EXPECT_EQ(scripted::sent(), "ab\x04");
    EXPECT_EQ(run.begun, std::vector<int>{1});
    EXPECT_EQ(told.back(), "interrompida");
    EXPECT_EQ(run.fim.desfecho, Desfecho::interrompido);
    EXPECT_GE(scripted::now_ms(), stop_at);
    EXPECT_LE(scripted::now_ms(), stop_at + c.ends_by);
}

INSTANTIATE_TEST_SUITE_P(Copies, StopInThePause,
                         testing::Values(StopCase{"stop_signal", false, false, 0},
                                         StopCase{"caller_stop_woken", true, true, 0},
                                         StopCase{"caller_stop_asked", true, false, pergunta_ms}),
                         CaseName());

}  // namespace

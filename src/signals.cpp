#include "signals.h"

volatile std::sig_atomic_t sinal_recebido = 0;

namespace {

// The first signal is the one the status reports; a later one (a second
// Ctrl-C) changes nothing.
extern "C" void marca_sinal(int sinal)
{
    if (sinal_recebido == 0)
        sinal_recebido = sinal;
}

void trata(int sinal, const struct sigaction &acao)
{
    struct sigaction herdada = {};
    if (sigaction(sinal, nullptr, &herdada) != 0 || herdada.sa_handler == SIG_IGN)
        return;
    sigaction(sinal, &acao, nullptr);
}

}  // namespace

void instala_sinais()
{
    struct sigaction acao = {};
    acao.sa_handler = marca_sinal;
    // Every stop signal is held off while the handler runs, so the first one
    // stays the one recorded.
    sigemptyset(&acao.sa_mask);
    for (int sinal : sinais_de_parada)
        sigaddset(&acao.sa_mask, sinal);
    // No SA_RESTART: a signal must cut the one-second and five-second sleeps
    // short, and a read of a stalled pipe or FIFO.
    acao.sa_flags = 0;
    for (int sinal : sinais_de_parada)
        trata(sinal, acao);
    for (int sinal = SIGRTMIN; sinal <= SIGRTMAX; ++sinal)
        trata(sinal, acao);

    struct sigaction ignora = {};
    ignora.sa_handler = SIG_IGN;
    sigemptyset(&ignora.sa_mask);
    sigaction(SIGPIPE, &ignora, nullptr);
}

#include "core/signals.h"

#include <pthread.h>
#include <signal.h>

namespace kestrup::core {

volatile std::sig_atomic_t sinal_recebido = 0;

namespace {

// The first signal is the one the status reports; a later one (a second
// Ctrl-C) changes nothing.
extern "C" void marca_sinal(int sinal)
{
    if (sinal_recebido == 0)
        sinal_recebido = sinal;
}

// The stop signals, real-time ones included.
sigset_t paradas()
{
    sigset_t conjunto;
    sigemptyset(&conjunto);
    for (int sinal : sinais_de_parada)
        sigaddset(&conjunto, sinal);
    for (int sinal = SIGRTMIN; sinal <= SIGRTMAX; ++sinal)
        sigaddset(&conjunto, sinal);
    return conjunto;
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
    acao.sa_mask = paradas();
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

MascaraDeEspera segura_paradas()
{
    // pthread_sigmask, not sigprocmask: a transfer may run in a thread of
    // its own, and only that thread's mask is the wait's business.
    const sigset_t conjunto = paradas();
    MascaraDeEspera mascara = {};
    pthread_sigmask(SIG_BLOCK, &conjunto, &mascara.antes);
    mascara.durante = mascara.antes;
    for (int sinal = 1; sinal < NSIG; ++sinal)
        if (sigismember(&conjunto, sinal) == 1)
            sigdelset(&mascara.durante, sinal);
    return mascara;
}

void solta_paradas(const MascaraDeEspera &mascara) { pthread_sigmask(SIG_SETMASK, &mascara.antes, nullptr); }

}  // namespace kestrup::core

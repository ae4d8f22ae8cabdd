#include "signals.h"

#include <initializer_list>

volatile std::sig_atomic_t sinal_recebido = 0;

namespace {

extern "C" void marca_sinal(int sinal) { sinal_recebido = sinal; }

}  // namespace

void instala_sinais()
{
    struct sigaction acao = {};
    acao.sa_handler = marca_sinal;
    sigemptyset(&acao.sa_mask);
    // No SA_RESTART: a signal must cut the one-second and five-second sleeps
    // short.
    acao.sa_flags = 0;
    for (int sinal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sinal, &acao, nullptr);

    struct sigaction ignora = {};
    ignora.sa_handler = SIG_IGN;
    sigemptyset(&ignora.sa_mask);
    sigaction(SIGPIPE, &ignora, nullptr);
}

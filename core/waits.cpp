#include "core/waits.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <poll.h>

#include "core/signals.h"
#include "serial/rs232.h"

namespace kestrup::core {

namespace {

// ppoll(2) on nothing but `acorda` (when there is one) for at most
// `limite_ms` (negative: none), under `mascara` (nullptr: the thread's).
// Result: 0 when it woke or timed out, -1 with errno.
int dorme_sem_porta(int acorda, long long limite_ms, const sigset_t *mascara)
{
    struct pollfd fd = {acorda, POLLIN, 0};
    const struct timespec duracao = {static_cast<time_t>(limite_ms / 1000), static_cast<long>(limite_ms % 1000) * 1000000L};
    return ppoll(&fd, acorda >= 0 ? 1 : 0, limite_ms < 0 ? nullptr : &duracao, mascara) < 0 ? -1 : 0;
}

// One sleep, on the port when there is one (-1: none), for `eventos` or a
// hang-up, that wakes on `acorda` too, or on a signal `mascara` lets in.
int dorme_em(int porta, int eventos, long long limite_ms, int acorda, const sigset_t *mascara)
{
    if (porta >= 0)
        return RS232_WaitComport(porta, eventos, static_cast<int>(limite_ms), acorda, mascara);
    return dorme_sem_porta(acorda, limite_ms, mascara);
}

// What a sleep's result means: the port's bits, or 0 when it is to be
// looked at again (its time is up, a descriptor or a signal woke it), or
// fim_por_falha.
int o_que_acordou(int acordou)
{
    if (acordou < 0)
        return errno == EINTR ? 0 : fim_por_falha;
    return acordou & (RS232_READABLE | RS232_WRITABLE | RS232_HUNGUP);
}

// The caller's own stop: asked first, its descriptor wakes the sleep, and
// without one it is asked again every pergunta_ms.
int dorme_com_pergunta(int porta, int eventos, long long limite_ms, const Parada &parada)
{
    if (parada.pedida())
        return fim_por_parada;
    if (parada.acorda < 0)
        limite_ms = limite_ms < 0 ? pergunta_ms : std::min<long long>(limite_ms, pergunta_ms);
    return o_que_acordou(dorme_em(porta, eventos, limite_ms, parada.acorda, nullptr));
}

// The stop signals: held off between the look at their flag and the sleep,
// and let in only while it sleeps, so that one that comes at any moment
// ends it.
int dorme_com_sinais(int porta, int eventos, long long limite_ms)
{
    const MascaraDeEspera mascara = segura_paradas();
    const bool antes = parar();
    const int acordou = antes ? -1 : dorme_em(porta, eventos, limite_ms, -1, &mascara.durante);
    const int motivo = errno;
    solta_paradas(mascara);
    errno = motivo;
    if (antes || (acordou < 0 && parar()))
        return fim_por_parada;
    return o_que_acordou(acordou);
}

// One sleep of at most `limite_ms` (negative: none). Result: the port's
// bits; 0 when it is to be looked at again; fim_por_parada when a stop was
// asked for; fim_por_falha.
int dorme_uma_vez(int porta, int eventos, long long limite_ms, const Parada &parada)
{
    return parada.pedida ? dorme_com_pergunta(porta, eventos, limite_ms, parada)
                         : dorme_com_sinais(porta, eventos, limite_ms);
}

}  // namespace

bool parada_pedida(const Parada &parada) { return parada.pedida ? parada.pedida() : parar(); }

long long agora_ms()
{
    struct timespec agora = {};
    clock_gettime(CLOCK_MONOTONIC, &agora);
    return static_cast<long long>(agora.tv_sec) * 1000 + agora.tv_nsec / 1000000;
}

int espera_ate(int porta, int eventos, long long fim, const Parada &parada)
{
    for (;;) {
        long long limite = -1;
        if (fim >= 0) {
            limite = fim - agora_ms();
            if (limite <= 0)
                return fim_do_tempo;
        }
        const int acordou = dorme_uma_vez(porta, eventos, limite, parada);
        if (acordou != 0)
            return acordou;
        // Looked at again: the stop first, then the clock.
    }
}

bool dorme(int ms, const Parada &parada)
{
    // A failed ppoll (none is expected: no descriptor of ours is bad) ends
    // the sleep early rather than spinning on it.
    return espera_ate(-1, 0, agora_ms() + ms, parada) != fim_por_parada;
}

}  // namespace kestrup::core

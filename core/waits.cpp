#include "core/waits.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <poll.h>

#include "core/signals.h"
#include "serial/rs232.h"

namespace kestrup::core {

namespace {

// One sleep of at most `limite_ms` (negative: none), on the port for
// `eventos` or a hang-up when there is one. With the stop signals they are
// let in only while it sleeps, after the look at their flag; with the
// caller's own stop, its descriptor wakes the sleep, and without one it is
// asked again every pergunta_ms. Result: the port's bits; 0 when it is to
// be looked at again (the sleep's time is up, the caller's descriptor or a
// signal woke it); fim_por_parada when a stop was asked for before it;
// fim_por_falha.
int dorme_uma_vez(int porta, int eventos, long long limite_ms, const Parada &parada)
{
    int acordou = fim_por_parada;
    if (parada.pedida) {
        if (parada.pedida())
            return fim_por_parada;
        if (parada.acorda < 0)
            limite_ms = limite_ms < 0 ? pergunta_ms : std::min<long long>(limite_ms, pergunta_ms);
        if (porta >= 0) {
            acordou = RS232_WaitComport(porta, eventos, static_cast<int>(limite_ms), parada.acorda, nullptr);
        } else {
            struct pollfd acorda = {parada.acorda, POLLIN, 0};
            const struct timespec duracao = {static_cast<time_t>(limite_ms / 1000),
                                             static_cast<long>(limite_ms % 1000) * 1000000L};
            acordou = ppoll(&acorda, parada.acorda >= 0 ? 1 : 0, limite_ms < 0 ? nullptr : &duracao, nullptr);
            acordou = acordou < 0 ? -1 : 0;
        }
    } else {
        const MascaraDeEspera mascara = segura_paradas();
        if (!parar()) {
            if (porta >= 0) {
                acordou = RS232_WaitComport(porta, eventos, static_cast<int>(limite_ms), -1, &mascara.durante);
            } else {
                const struct timespec duracao = {static_cast<time_t>(limite_ms / 1000),
                                                 static_cast<long>(limite_ms % 1000) * 1000000L};
                acordou = ppoll(nullptr, 0, limite_ms < 0 ? nullptr : &duracao, &mascara.durante) < 0 ? -1 : 0;
            }
        }
        const int motivo = errno;
        solta_paradas(mascara);
        errno = motivo;
        if (acordou == fim_por_parada && parar())
            return fim_por_parada;
    }
    if (acordou < 0)
        return errno == EINTR ? 0 : fim_por_falha;
    return acordou & (RS232_READABLE | RS232_WRITABLE | RS232_HUNGUP);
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

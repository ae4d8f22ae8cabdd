// Every wait of the program: "sleep until this deadline unless stopped".
// A wait sleeps in ppoll(2), on the port when there is one (a byte, room
// to write, a hang-up end it), and a stop ends it at once: the stop
// signals, let in only while it sleeps, or the caller's own stop, whose
// descriptor it polls too. Deadlines are on CLOCK_MONOTONIC, so a wait
// woken early for nothing (a signal that stops nothing, a byte that ends
// nothing) still ends when it was meant to. The transfer's reply, XOFF,
// write and 256-byte waits, the pause after each EOT, and the backend's
// wait for a missing port all come here.
#ifndef KESTRUP_CORE_WAITS_H
#define KESTRUP_CORE_WAITS_H

#include <functional>

namespace kestrup::core {

// What stops a transfer, and what wakes its waits for that. Every wait of
// the transfer (the reply, an XOFF pause, the pause every 256 bytes, a
// write's retry) sleeps on the port and ends at once on a stop.
//  - Left empty (what the tool and the backend pass): the stop signals of
//    signals.h. The waits look at their flag, parar(), and let them in only
//    while they sleep, so one that comes at any moment ends the wait.
//  - `pedida` set (a caller that runs transfers in threads of its own and
//    must leave the signals alone): asked before each sleep and at each
//    wake; the signal mask is not touched. `acorda`, a descriptor of the
//    caller's (an eventfd, a pipe's reading end), is polled by every wait
//    as well, so that making it readable wakes one at once. The transfer
//    never reads it: it is to become readable when the stop is asked for,
//    and `pedida` to say true from then on (a readable one under a `pedida`
//    that says false would wake every wait at once, over and over).
//    Without it (-1), `pedida` is asked at least every pergunta_ms.
struct Parada {
    std::function<bool()> pedida;
    int acorda = -1;
};
inline constexpr int pergunta_ms = 1000;

// Whether `parada` asks for a stop now.
bool parada_pedida(const Parada &parada);

// The monotonic clock, in ms.
long long agora_ms();

// How a wait ended, beyond the port's own bits (RS232_READABLE, ...).
inline constexpr int fim_do_tempo = 0;
inline constexpr int fim_por_parada = -1;
inline constexpr int fim_por_falha = -2;  // the wait itself failed: no use trying again

// Sleeps until `porta` is as `eventos` asks (RS232_READABLE, ...) or hung
// up, until the clock reaches `fim` (agora_ms()'s; negative: no end), or
// until a stop. With `porta` -1 only the time and the stop end it. Result:
// the port's bits, or fim_do_tempo, fim_por_parada or fim_por_falha.
int espera_ate(int porta, int eventos, long long fim, const Parada &parada);

// Sleeps `ms` unless stopped first: true when the whole time went by.
bool dorme(int ms, const Parada &parada = {});

}  // namespace kestrup::core

#endif

// Stopping a run from outside: every signal that would end the process and
// can be caught only raises a flag; every wait of the transfer lets the
// signal in only while it sleeps, so it ends there at once, and the port is
// then closed through the normal path, so its
// settings and lines are put back. A signal the run was started with ignored
// (nohup, a service manager) stays ignored.
#ifndef KESTRUP_SIGNALS_H
#define KESTRUP_SIGNALS_H

#include <csignal>

#include <signal.h>

namespace kestrup::core {

// 0 while no stop was asked for; otherwise the number of the first signal.
extern volatile std::sig_atomic_t sinal_recebido;

// Whether a stop was asked for: every wait looks at it.
inline bool parar() { return sinal_recebido != 0; }

// The signals that stop a run: those whose default action ends the process,
// less the ones the process cannot catch (KILL) and the ones that report a
// fault of the program itself (SEGV, BUS, FPE, ILL, TRAP, SYS, ABRT), which
// must not be turned into a loop that runs on. The real-time signals, which
// also end a process by default, are added by instala_sinais().
inline constexpr int sinais_de_parada[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
    SIGPROF, SIGXCPU,   SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT,
};

// For a wait that a stop must end at once, also one that comes just before
// it: segura_paradas() holds the stop signals off in the calling thread, so
// that one arriving after the look at the flag stays pending, and gives the
// mask to wait under (ppoll's), which lets them in again; solta_paradas()
// puts back the mask the thread had. Between the two: look at parar(), then
// wait under `durante`.
struct MascaraDeEspera {
    sigset_t antes;
    sigset_t durante;
};
MascaraDeEspera segura_paradas();
void solta_paradas(const MascaraDeEspera &mascara);

// Installs the handlers and ignores SIGPIPE, so that a console pipe whose
// reader left cannot end the run with the port still raw.
void instala_sinais();

}  // namespace kestrup::core

#endif

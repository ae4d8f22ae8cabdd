// Stopping a run from outside: SIGINT, SIGTERM and SIGHUP only raise a flag,
// which the transfer notices at its next poll or byte; the port is then closed
// through the normal path, so its settings and lines are put back.
#ifndef KESTRUP_SIGNALS_H
#define KESTRUP_SIGNALS_H

#include <csignal>

// 0 while no stop was asked for; otherwise the number of the signal.
extern volatile std::sig_atomic_t sinal_recebido;

// Installs the handlers and ignores SIGPIPE, so that a console pipe whose
// reader left cannot end the run with the port still raw.
void instala_sinais();

#endif

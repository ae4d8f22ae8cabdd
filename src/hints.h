// Hints printed after an error, where the message alone would leave a user
// at the printer stuck: what to check or type next.
#ifndef KESTRUP_HINTS_H
#define KESTRUP_HINTS_H

#include <string>
#include <vector>

#include "rs232.h"
#include "stable_names.h"

// After the port `caminho` (a device path, or udev's link to one) could not
// be opened; `motivo` is the errno of the failing call (ENOENT for a link
// that is not there). Prints nothing when there is nothing useful to add.
void dica_porta(const char *caminho, int motivo);

// After udev's link `ligacao` led somewhere that is no accepted port
// (stable_names.h): where, or why it could not be followed, then the names
// that are accepted when the reason does not list them already.
void dica_ligacao(const char *ligacao, const Resolucao &resolucao);

// After the file `nome` could not be opened for the reason `motivo` (an
// errno); `nome` empty when no -f was given.
void dica_arquivo(const char *nome, int motivo);

// After an invalid -D value: the names that are accepted.
void dica_portas_aceitas();

// After a run that opened `porta`, once it is closed: when the port
// delivered the printer's replies late because its tuning could not be
// applied (see rs232.h), what it costs and how to fix it, a line each. Empty
// when nothing was lost. Each front end shows the lines its own way.
std::vector<std::string> linhas_dica_latencia(int porta);

// The same for any device path and tuning; `regra` is the installed udev
// rule's path, or "" when it is not found.
std::vector<std::string> linhas_dica_latencia(const char *dispositivo, const RS232_Tuning &ajuste,
                                              const std::string &regra);

// The delay an untuned port adds to each reply, in ms: 4 character times at
// 2400 bit/s for a UART whose trigger is above 1 byte, the latency timer for
// an FTDI adapter; 0 when nothing is lost.
double atraso_por_resposta_ms(const RS232_Tuning &ajuste);

// How many times faster a transfer goes when each reply comes `atraso_ms`
// sooner: the protocol's bound per byte at 2400 bit/s is 20 bit times plus
// its one-second pause spread over 256 bytes.
double fator_de_ganho(double atraso_ms);

#endif

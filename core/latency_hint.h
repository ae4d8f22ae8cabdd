// The latency hint: what an untuned port (a 16550A's FIFO trigger, an FTDI
// adapter's latency timer) adds to every byte's round trip at 2400 bit/s,
// what tuning it would gain, and the lines that tell a user how. Worked out
// at the close from what the serial layer found at the open; the front ends
// decide how to show the lines.
#ifndef KESTRUP_CORE_LATENCY_HINT_H
#define KESTRUP_CORE_LATENCY_HINT_H

#include <string>
#include <vector>

#include "serial/rs232.h"

namespace kestrup::core {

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

}  // namespace kestrup::core

#endif

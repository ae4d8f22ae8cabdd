// The progress line: shown on standard error at each one-second pause and at
// the end, only when standard error is a terminal, so that scripts and logs
// see the same text as ever.
#ifndef KESTRUP_PROGRESS_H
#define KESTRUP_PROGRESS_H

#include <ctime>
#include <string>

namespace kestrup::console {

struct Progresso {
    bool ativo = false;
    timespec inicio = {};
};

// Takes the start time; inactive unless stderr is a terminal.
Progresso inicia_progresso();

// The line for `enviados` of `total` file bytes now; empty when inactive.
std::string texto_de_progresso(const Progresso &progresso, long enviados, long total);

// Writes such a line, after flushing stdout, so that the printer's echo
// before it is on the terminal first.
void escreve_progresso(const std::string &linha);

// Both at once.
void mostra_progresso(const Progresso &progresso, long enviados, long total);

// The line itself, for `enviados` of `total` bytes after `segundos`. With no
// usable total (sem_total(), transfer.h) it shows only the bytes sent and
// the rate: never more than 100 %, never a negative time left.
std::string linha_de_progresso(long enviados, long total, double segundos);

}  // namespace kestrup::console

#endif

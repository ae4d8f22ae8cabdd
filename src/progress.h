// The progress line: shown on standard error at each one-second pause and at
// the end, only when standard error is a terminal, so that scripts and logs
// see the same text as ever.
#ifndef KESTRUP_PROGRESS_H
#define KESTRUP_PROGRESS_H

#include <cstdio>
#include <ctime>
#include <string>

struct Progresso {
    bool ativo = false;
    long total = -1;  // file size when it started, -1 when not known (a pipe)
    timespec inicio = {};
};

// Takes the file's size and the start time; inactive unless stderr is a tty.
Progresso inicia_progresso(std::FILE *arquivo);

// Prints the line for `enviados` file bytes, after flushing stdout so the
// printer's echo is not cut in the middle.
void mostra_progresso(const Progresso &progresso, long enviados);

// The line itself, for `enviados` of `total` bytes after `segundos`. With no
// usable total (negative, or less than what went out) it shows only the bytes
// sent and the rate: never more than 100 %, never a negative time left.
std::string linha_de_progresso(long enviados, long total, double segundos);

#endif

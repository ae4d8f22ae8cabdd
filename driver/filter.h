// What the two filters share, the CUPS side of them (filter(7)): their
// arguments, the job's format from its options and the queue's PPD, the
// document's bytes, the text handed on to the backend.
#ifndef KESTRUP_DRIVER_FILTER_H
#define KESTRUP_DRIVER_FILTER_H

#include <string>
#include <string_view>

#include "codepage.h"

// filter(7)'s exit statuses.
inline constexpr int filtro_ok = 0;
inline constexpr int filtro_falhou = 1;

struct Trabalho {
    const char *arquivo = nullptr;  // argv[6], or standard input
    int copias = 1;
    Formato formato;
};

// argv of filter(7): job user title copies options [file]. With another
// count, the usage and false.
bool le_argumentos(int argc, char *argv[], Trabalho &trabalho);

// The format the job asks for: the queue's PPD (PPD in the environment)
// with its defaults, as lpadmin may have changed them, marked with the job's
// options (argv[5]). Without a PPD, the options alone over the built-in
// defaults.
Formato formato_do_trabalho(const char *opcoes);

// The whole document, from the file or standard input; on failure the
// ERROR: line is written and false returned.
bool le_documento(const char *arquivo, std::string &bytes);

// The text to standard output, all of it; on failure (the backend has gone)
// the ERROR: line and false.
bool escreve_saida(std::string_view texto);

// Hands the document's text (of `paginas` pages) on to the backend, as many
// times as the job has copies, after the INFO: line that sums it up; the
// filter's exit status.
int entrega(const std::string &texto, int paginas, const Trabalho &trabalho);

#endif

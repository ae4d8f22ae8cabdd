// The command line: -D (serial device), -f (file), -h (usage).
#ifndef KESTRUP_COMMAND_LINE_H
#define KESTRUP_COMMAND_LINE_H

#include <cstddef>

#include "line.h"

// What the command line leaves the run to do.
enum class Linha {
    seguir,    // settings taken: go on with the transfer
    ajuda,     // the usage was asked for and shown: end with success
    recusada,  // refused, with its message already printed: end with status 2
};

inline constexpr std::size_t file_name_size = 140;

extern int cport_nr;
extern char file_name[file_name_size];

// Reads argv into cport_nr (one of portas_aceitas, line.h) and file_name, printing any refusal on stdout.
Linha le_linha_de_comando(int argc, char *argv[]);

// The usage text.
void help();

#endif

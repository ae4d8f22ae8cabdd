// The command line: -D (serial device), -f (file), -h (usage).
#ifndef KESTRUP_COMMAND_LINE_H
#define KESTRUP_COMMAND_LINE_H

#include <cstddef>

// What the command line leaves the run to do.
enum class Linha {
    seguir,    // settings taken: go on with the transfer
    ajuda,     // the usage was asked for and shown: end with success
    recusada,  // refused, with its message already printed: end with status 2
};

inline constexpr int cport_padrao = 18;  // /dev/ttyUSB2
inline constexpr std::size_t file_name_size = 140;

extern int cport_nr;
extern char file_name[file_name_size];

// The port numbers that -D may name, in the order they are offered.
inline constexpr int portas_aceitas[] = {0, 1, 2, 3, 4, 5, 16, 17, 18, 19, 20, 21};

// The port number of `valor` when it is exactly one of the accepted device
// paths, else -1. The backend checks its device URI with it too.
int porta_de(const char *valor);

// Reads argv into cport_nr and file_name, printing any refusal on stdout.
Linha le_linha_de_comando(int argc, char *argv[]);

// The usage text.
void help();

#endif

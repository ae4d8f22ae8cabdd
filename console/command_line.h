// The command line: -D (serial device), -f (file), -h (usage).
#ifndef KESTRUP_COMMAND_LINE_H
#define KESTRUP_COMMAND_LINE_H

#include <cstddef>
#include <string>

#include "core/line.h"

namespace kestrup::console {

// What the command line leaves the run to do.
enum class Linha {
    seguir,    // settings taken: go on with the transfer
    ajuda,     // the usage was asked for and shown: end with success
    recusada,  // refused, with its message already printed: end with status 2
};

inline constexpr std::size_t file_name_size = 140;

// No port yet: -D named udev's stable name for an adapter that is not
// plugged in.
inline constexpr int porta_ausente = -1;

extern int cport_nr;
extern char file_name[file_name_size];
// The stable name -D gave (/dev/serial/by-id/NAME, ...), as written; empty
// when -D named the port itself.
extern std::string ligacao_porta;

// Reads argv into cport_nr (one of portas_aceitas, line.h, or porta_ausente)
// and file_name, printing any refusal on stdout. A stable name is followed
// now, as the backend follows it (stable_names.h): to the port it leads to,
// or refused when it leads anywhere else.
Linha le_linha_de_comando(int argc, char *argv[]);

// The usage text.
void help();

}  // namespace kestrup::console

#endif

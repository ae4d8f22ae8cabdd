// Hints printed after an error, where the message alone would leave a user
// at the printer stuck: what to check or type next.
#ifndef KESTRUP_CONSOLE_HINTS_H
#define KESTRUP_CONSOLE_HINTS_H

#include <string>
#include <vector>

#include "core/stable_names.h"

namespace kestrup::console {

// After the port `caminho` (a device path, or udev's link to one) could not
// be opened; `motivo` is the errno of the failing call (ENOENT for a link
// that is not there). Prints nothing when there is nothing useful to add.
void dica_porta(const char *caminho, int motivo);

// After udev's link `ligacao` led somewhere that is no accepted port
// (stable_names.h): where, or why it could not be followed, then the names
// that are accepted when the reason does not list them already.
void dica_ligacao(const char *ligacao, const core::Resolucao &resolucao);

// After the file `nome` could not be opened for the reason `motivo` (an
// errno); `nome` empty when no -f was given.
void dica_arquivo(const char *nome, int motivo);

// After an invalid -D value: the names that are accepted.
void dica_portas_aceitas();

}  // namespace kestrup::console

#endif

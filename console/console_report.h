// The tool's console: what the transfer tells, in the Portuguese texts the
// tool has always printed on standard output, the progress line on standard
// error when that is a terminal; and how the console is let go of when a
// stop comes.
#ifndef KESTRUP_CONSOLE_REPORT_H
#define KESTRUP_CONSOLE_REPORT_H

#include <string>
#include <vector>

#include "core/transfer.h"

namespace kestrup::console {

// The console's report for one transfer, its progress timed from now.
core::Relato relato_console();

// The latency hint (hints.h) as a paragraph of the console, each line
// starting on a fresh one; "" for none. mostra_dica() prints it.
std::string texto_dica_latencia(const std::vector<std::string> &linhas);
void mostra_dica(const std::vector<std::string> &linhas);


}  // namespace kestrup::console

#endif

// The tool's console: what the transfer tells, in the Portuguese texts the
// tool has always printed on standard output, the progress line on standard
// error when that is a terminal; and how the console is let go of when a
// stop comes.
#ifndef KESTRUP_CONSOLE_REPORT_H
#define KESTRUP_CONSOLE_REPORT_H

#include <string>
#include <vector>

#include "transfer.h"

// The console's report for one transfer, its progress timed from now.
Relato relato_console();

// The latency hint (hints.h) as a paragraph of the console, each line
// starting on a fresh one; "" for none. mostra_dica() prints it.
std::string texto_dica_latencia(const std::vector<std::string> &linhas);
void mostra_dica(const std::vector<std::string> &linhas);

// After a stop: standard output and standard error (when they are not plain
// files) stop waiting for their reader, so a pipe nobody reads cannot hold
// the process after the port is put back. What does not fit is dropped.
// The backend's standard error, cupsd's pipe, is let go of the same way.
void solta_console();

// Flushes standard output and gives both descriptors back the mode they had,
// since other processes may share them. Called on the way out.
void restaura_console();

#endif

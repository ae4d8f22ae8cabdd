// The tool's console: what the transfer tells, in the Portuguese texts the
// tool has always printed on standard output, the progress line on standard
// error when that is a terminal.
#ifndef KESTRUP_CONSOLE_REPORT_H
#define KESTRUP_CONSOLE_REPORT_H

#include "transfer.h"

extern const Relato relato_console;

#endif

#include "console/console_reason_line.h"

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "core/line.h"
#include "serial/rs232.h"

namespace kestrup::console {

using namespace kestrup::core;

namespace {

bool mesmo_destino()
{
    struct stat saida = {};
    struct stat erro = {};
    return fstat(STDOUT_FILENO, &saida) == 0 && fstat(STDERR_FILENO, &erro) == 0 &&
           saida.st_dev == erro.st_dev && saida.st_ino == erro.st_ino;
}

// Once: the reason ends with its own line feed, and a second one follows it.
void termina_a_linha()
{
    RS232_SetReportHook(nullptr);
    std::fflush(stdout);
    if (mesmo_destino())
        std::fputc('\n', stderr);
}

}  // namespace

bool abre_porta_no_console(int porta)
{
    RS232_SetReportHook(termina_a_linha);
    const bool aberta = abre_porta(porta);
    RS232_SetReportHook(nullptr);
    return aberta;
}

}  // namespace kestrup::console

/*
 * Builds and prints the transfer's progress line. A Progresso taken at the start fixes the clock's
 * origin and whether stderr is a terminal; each later call measures the time since then, formats
 * the line and writes it. An inactive Progresso yields an empty string, which the writer drops
 * without touching either stream.
 */
#include "console/progress.h"

#include <cmath>

#include <unistd.h>

#include "texts/catalogue.h"
#include "core/transfer.h"

namespace kestrup::console {

using namespace kestrup::core;

namespace {

double segundos_desde(const timespec &inicio)
{
    timespec agora = {};
    clock_gettime(CLOCK_MONOTONIC, &agora);
    // The nanosecond part may be negative and the sum still holds: from 1.9 s to 3.1 s gives 2 -
    // 0.8 = 1.2.
    return static_cast<double>(agora.tv_sec - inicio.tv_sec) +
           static_cast<double>(agora.tv_nsec - inicio.tv_nsec) / 1e9;
}

}  // namespace

Progresso inicia_progresso()
{
    Progresso progresso;
    progresso.ativo = isatty(STDERR_FILENO) == 1;
    clock_gettime(CLOCK_MONOTONIC, &progresso.inicio);
    return progresso;
}

std::string linha_de_progresso(long enviados, long total, double segundos)
{
    const double taxa = segundos > 0 ? static_cast<double>(enviados) / segundos : 0.0;
    char linha[160];
    if (sem_total(enviados, total)) {
        std::snprintf(linha, sizeof linha, texto::progresso_sem_total_fmt, enviados, taxa);
        return linha;
    }
    const int porcento = total > 0 ? static_cast<int>(enviados * 100 / total) : 100;
    char falta[32] = "?";
    // 1200 of 3000 bytes after 10 s is a rate of 120, so 1800 / 120 leaves 15 s, shown as 0:15.
    // Without a rate the "?" stays, unless everything is sent.
    if (taxa > 0) {
        const long segundos_restantes = std::lround(static_cast<double>(total - enviados) / taxa);
        std::snprintf(falta, sizeof falta, "%ld:%02ld", segundos_restantes / 60, segundos_restantes % 60);
    } else if (enviados >= total) {
        std::snprintf(falta, sizeof falta, "0:00");
    }
    std::snprintf(linha, sizeof linha, texto::progresso_fmt, enviados, total, porcento, taxa, falta);
    return linha;
}

std::string texto_de_progresso(const Progresso &progresso, long enviados, long total)
{
    if (!progresso.ativo)
        return "";
    return linha_de_progresso(enviados, total, segundos_desde(progresso.inicio));
}

void escreve_progresso(const std::string &linha)
{
    if (linha.empty())
        return;
    std::fflush(stdout);
    std::fputs(linha.c_str(), stderr);
    std::fflush(stderr);
}

void mostra_progresso(const Progresso &progresso, long enviados, long total)
{
    escreve_progresso(texto_de_progresso(progresso, enviados, total));
}

}  // namespace kestrup::console

/*
 * Records the start time and file size once, then turns each later byte count into a line with the
 * rate and, if the size is known, the percentage and time left. Progresso carries that state from
 * inicia_progresso to mostra_progresso. The formatting itself uses neither clock nor terminal.
 */
#include "progress.h"

#include <cmath>

#include <sys/stat.h>
#include <unistd.h>

#include "texts.h"

namespace {

double segundos_desde(const timespec &inicio)
{
    timespec agora = {};
    clock_gettime(CLOCK_MONOTONIC, &agora);
    // The nanosecond part may be negative and the sum still holds: from 1.9 s to 3.1 s is 2 - 0.8
    // = 1.2.
    return static_cast<double>(agora.tv_sec - inicio.tv_sec) +
           static_cast<double>(agora.tv_nsec - inicio.tv_nsec) / 1e9;
}

}  // namespace

Progresso inicia_progresso(std::FILE *arquivo)
{
    Progresso progresso;
    progresso.ativo = isatty(STDERR_FILENO) == 1;
    struct stat info = {};
    if (fstat(fileno(arquivo), &info) == 0 && S_ISREG(info.st_mode))
        progresso.total = static_cast<long>(info.st_size);
    clock_gettime(CLOCK_MONOTONIC, &progresso.inicio);
    return progresso;
}

std::string linha_de_progresso(long enviados, long total, double segundos)
{
    const double taxa = segundos > 0 ? static_cast<double>(enviados) / segundos : 0.0;
    char linha[160];
    // More sent than the size said: the size was no size (a /proc file
    // shows 0) or the file grew. Either way no total is known.
    if (total < 0 || enviados > total) {
        std::snprintf(linha, sizeof linha, texto::progresso_sem_total_fmt, enviados, taxa);
        return linha;
    }
    // Truncated, so 999 of 1000 shows 99 and only a complete file shows 100. An empty file counts
    // as complete, which avoids dividing by zero.
    const int porcento = total > 0 ? static_cast<int>(enviados * 100 / total) : 100;
    char falta[32] = "?";
    if (taxa > 0) {
        // Rounded before the split, so 59.7 s shows as 1:00, not 0:60. With 1000 of 10000 bytes
        // after 10 s, 9000 / 100 leaves 1:30.
        const long segundos_restantes = std::lround(static_cast<double>(total - enviados) / taxa);
        std::snprintf(falta, sizeof falta, "%ld:%02ld", segundos_restantes / 60, segundos_restantes % 60);
    } else if (enviados >= total) {
        std::snprintf(falta, sizeof falta, "0:00");
    }
    std::snprintf(linha, sizeof linha, texto::progresso_fmt, enviados, total, porcento, taxa, falta);
    return linha;
}

void mostra_progresso(const Progresso &progresso, long enviados)
{
    if (!progresso.ativo)
        return;
    std::fflush(stdout);
    std::fputs(linha_de_progresso(enviados, progresso.total, segundos_desde(progresso.inicio)).c_str(), stderr);
    std::fflush(stderr);
}

/*
 * Edits PAPPL's saved state as text, line by line, so that jobs left processing load as pending.
 * The work has two halves joined by a list of job ids: the file is rewritten before the state is
 * loaded, and a timer that fires once then finds the loaded jobs, sets their message and resumes
 * idle printers with work queued. The timer is added even when nothing was rewritten, because jobs
 * that were already pending need their queue started too.
 */
#include "app/recovery.h"
#include "texts/catalogue.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace kestrup::app {


namespace {

// The value of `nome="..."` in a line of the state file; "" without it.
std::string valor(std::string_view linha, std::string_view nome)
{
    // The leading space keeps a short name from matching the end of a longer one: "id" must not be
    // found inside uuid="...".
    const std::string chave = " " + std::string(nome) + "=\"";
    const std::size_t inicio = linha.find(chave);
    if (inicio == std::string_view::npos)
        return "";
    const std::size_t de = inicio + chave.size();
    const std::size_t ate = linha.find('"', de);
    return ate == std::string_view::npos ? "" : std::string(linha.substr(de, ate - de));
}

// Drops ` nome="..."` from the line.
std::string sem_atributo(std::string linha, std::string_view nome)
{
    const std::string chave = " " + std::string(nome) + "=\"";
    const std::size_t inicio = linha.find(chave);
    if (inicio == std::string::npos)
        return linha;
    const std::size_t ate = linha.find('"', inicio + chave.size());
    // Erases from the leading space through the closing quote, so the neighbouring attributes stay
    // one space apart. A value without a closing quote leaves the line untouched.
    return ate == std::string::npos ? linha : linha.erase(inicio, ate + 1 - inicio);
}

// Filled by retoma_trabalhos once the new file is in place, emptied by anuncia.
std::vector<Retomado> pendentes;

bool anuncia(pappl_system_t *system, [[maybe_unused]] void *data)
{
    for (const Retomado &r : pendentes) {
        pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, r.printer, nullptr);
        pappl_job_t *job = printer != nullptr ? papplPrinterFindJob(printer, r.job) : nullptr;
        if (job != nullptr)
            papplJobSetMessage(job, "%s", texto_app::retomado);
    }
    pendentes.clear();
    // PAPPL starts no job it loads: a printer's queue starts at its next
    // job, or here. A printer paused before the restart is paused no more
    // (PAPPL 1.3.1 does not save that either), so resuming takes nothing
    // from it.
    papplSystemIteratePrinters(
        system,
        [](pappl_printer_t *printer, [[maybe_unused]] void *d) {
            if (papplPrinterGetState(printer) == IPP_PSTATE_IDLE && papplPrinterGetNumberOfActiveJobs(printer) > 0)
                papplPrinterResume(printer);
        },
        nullptr);
    return false;  // once
}

}  // namespace

// Lines other than processing jobs are copied unchanged, and a last line without a newline stays
// without one.
std::string reescreve_estado(std::string_view texto, std::vector<Retomado> &retomados)
{
    std::string saida;
    int printer = 0;
    std::size_t de = 0;
    while (de < texto.size()) {
        std::size_t fim = texto.find('\n', de);
        const bool com_nl = fim != std::string_view::npos;
        if (!com_nl)
            fim = texto.size();
        std::string linha(texto.substr(de, fim - de));
        de = fim + 1;
        // A job line does not name its printer: it belongs to the last Printer line above it,
        // whose id is remembered here.
        if (linha.rfind("<Printer ", 0) == 0)
            printer = static_cast<int>(std::strtol(valor(linha, "id").c_str(), nullptr, 10));
        else if (linha.rfind("Job ", 0) == 0 && valor(linha, "state") == "5") {
            const std::size_t estado = linha.find(" state=\"5\"");
            // The pattern is exactly 10 characters, space and quotes included. State 5 is IPP's
            // processing, 3 its pending. The search cannot fail, as the test above read this same
            // attribute.
            linha.replace(estado, 10, " state=\"3\"");
            linha = sem_atributo(linha, "processing");
            retomados.push_back({printer, static_cast<int>(std::strtol(valor(linha, "id").c_str(), nullptr, 10))});
        }
        saida += linha;
        if (com_nl)
            saida += '\n';
    }
    return saida;
}

void retoma_trabalhos(pappl_system_t *system, const std::string &estado)
{
    std::ifstream entrada(estado, std::ios::binary);
    if (entrada) {
        std::ostringstream texto;
        texto << entrada.rdbuf();
        std::vector<Retomado> retomados;
        const std::string novo = reescreve_estado(texto.str(), retomados);
        if (!retomados.empty()) {
            const std::string temporario = estado + ".novo";
            // Written beside the real file and renamed over it, so a failure midway leaves the old
            // state whole.
            const int fd = open(temporario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            bool ok = fd >= 0 && write(fd, novo.data(), novo.size()) == static_cast<ssize_t>(novo.size());
            // close stands before `ok` so that the descriptor is closed even after a failed or
            // short write; an error from close also counts as failure.
            ok = fd >= 0 && close(fd) == 0 && ok;
            if (ok && std::rename(temporario.c_str(), estado.c_str()) == 0) {
                // Set only after the rename: had it failed, the jobs would still load as
                // processing and must not be announced as resumed.
                pendentes = retomados;
                papplLog(system, PAPPL_LOGLEVEL_WARN, texto_app::retomados_fmt, static_cast<int>(retomados.size()));
            } else {
                papplLog(system, PAPPL_LOGLEVEL_ERROR, texto_app::estado_nao_reescrito_fmt, estado.c_str(),
                         std::strerror(errno));
                unlink(temporario.c_str());
            }
        }
    }
    papplSystemAddTimerCallback(system, 0, 1, anuncia, nullptr);
}

}  // namespace kestrup::app

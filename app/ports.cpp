/*
 * Compares device URIs by the port they resolve to at the moment of asking, not by their text. The
 * check for a new printer walks the system's printers with that identity and stops short of
 * opening anything. Separately, a set of reserved port numbers, under one mutex, says which ports
 * are held open. A timer reads that set each second to find processing jobs whose printer's port
 * is not held, and gives such a job a message once it has waited long enough.
 */
#include "app/ports.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "texts/catalogue.h"
#include "core/device_uri.h"
#include "core/format.h"

namespace kestrup::app {


using namespace kestrup::core;

namespace {

// Held for every access to the set below: the timer reads it while reserva_porta and libera_porta
// change it.
std::mutex reservadas_trava;
std::set<int> reservadas;

struct Busca {
    std::string identidade;
    std::string quem;  // the printer already on it
};

}  // namespace

std::string identidade_da_porta(const char *uri)
{
    Dispositivo dispositivo;
    if (uri == nullptr || !dispositivo_da_uri(uri, dispositivo))
        return "";
    // Resolved anew on each call, so a link that moves between two calls gives another identity. A
    // direct path and a link that both lead to port 3 give "porta 3".
    const Resolucao resolucao = resolve_dispositivo(dispositivo);
    if (resolucao.destino == Destino::porta)
        return "porta " + std::to_string(resolucao.porta);
    return "ligação " + dispositivo.ligacao;
}

bool dispositivo_aceito(pappl_system_t *system, const char *uri, std::string &motivo)
{
    Busca busca{identidade_da_porta(uri), {}};
    if (busca.identidade.empty()) {
        motivo = formata(texto_app::uri_invalida_fmt, uri != nullptr ? uri : "");
        return false;
    }
    if (system != nullptr) {
        papplSystemIteratePrinters(
            system,
            [](pappl_printer_t *printer, void *dados) {
                auto *b = static_cast<Busca *>(dados);
                // The first match is kept and later ones do not replace it. A printer whose own
                // URI is not accepted yields "", which cannot match, since an empty identity was
                // refused before the walk.
                if (b->quem.empty() && identidade_da_porta(papplPrinterGetDeviceURI(printer)) == b->identidade)
                    b->quem = papplPrinterGetName(printer);
            },
            &busca);
    }
    if (!busca.quem.empty()) {
        motivo = formata(texto_app::porta_ja_usada_fmt, uri, busca.quem.c_str());
        return false;
    }
    return true;
}

bool aceita_dispositivo(pappl_system_t *system, const char *uri)
{
    std::string motivo;
    if (dispositivo_aceito(system, uri, motivo))
        return true;
    // The reason carries the URI as given, so it goes through "%s": a percent sign in it must not
    // be read as a format.
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "%s", motivo.c_str());
    return false;
}

namespace {

struct Espera {
    int printer;
    int job;
    int segundos;
};
std::vector<Espera> esperas;  // the timer's alone

bool porta_reservada(const char *uri)
{
    Dispositivo dispositivo;
    if (uri == nullptr || !dispositivo_da_uri(uri, dispositivo))
        return false;
    const Resolucao resolucao = resolve_dispositivo(dispositivo);
    if (resolucao.destino != Destino::porta)
        return false;  // a link that leads nowhere: nothing to open
    const std::lock_guard<std::mutex> trava(reservadas_trava);
    return reservadas.contains(resolucao.porta);
}

// Called by the timer, it rebuilds the list of waiting jobs and carries each one's count over from
// the previous look. Returning true keeps the timer going.
bool olha_as_esperas(pappl_system_t *system, [[maybe_unused]] void *data)
{
    std::vector<Espera> agora;
    papplSystemIteratePrinters(
        system,
        [](pappl_printer_t *printer, void *d) {
            auto *lista = static_cast<std::vector<Espera> *>(d);
            // PAPPL stops the printer while it retries: the job alone says
            // it is being printed.
            if (porta_reservada(papplPrinterGetDeviceURI(printer)))
                return;
            struct Busca {
                int printer;
                std::vector<Espera> *lista;
            } busca{papplPrinterGetID(printer), lista};
            papplPrinterIterateActiveJobs(
                printer,
                [](pappl_job_t *job, void *b) {
                    auto *busca_ = static_cast<Busca *>(b);
                    // A job enters at 1; the loop below raises that if the previous look had it
                    // too.
                    if (papplJobGetState(job) == IPP_JSTATE_PROCESSING)
                        busca_->lista->push_back({busca_->printer, papplJobGetID(job), 1});
                },
                &busca, 1, 0);
        },
        &agora);
    for (Espera &e : agora) {
        // A job seen in three looks running counts 1, 2, 3 and is told at 2. One look with the
        // port reserved drops it from the list, so a later wait starts again at 1 and is announced
        // again.
        for (const Espera &antes : esperas)
            if (antes.printer == e.printer && antes.job == e.job)
                e.segundos = antes.segundos + 1;
        if (e.segundos != 2)
            continue;  // said once
        // Only ids were kept from the iteration, so both objects are looked up again; either may
        // be gone by now.
        pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, e.printer, nullptr);
        pappl_job_t *job = printer != nullptr ? papplPrinterFindJob(printer, e.job) : nullptr;
        if (job == nullptr)
            continue;
        char uri[1024];
        std::snprintf(uri, sizeof uri, "%s", papplPrinterGetDeviceURI(printer));
        // Drops the scheme: "kestrup:PATH" is shown as PATH, and a text without a colon is shown
        // whole.
        const char *caminho = std::strchr(uri, ':') != nullptr ? std::strchr(uri, ':') + 1 : uri;
        papplJobSetMessage(job, texto_app::aguardando_porta_fmt, caminho);
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, texto_app::aguardando_porta_fmt, caminho);
    }
    esperas = std::move(agora);
    return true;
}

}  // namespace

void vigia_as_esperas_de_porta(pappl_system_t *system)
{
    // The interval of one second is what makes `segundos` count seconds; another interval would
    // change the meaning of the 2 tested above.
    papplSystemAddTimerCallback(system, 0, 1, olha_as_esperas, nullptr);
}

bool reserva_porta(int porta)
{
    const std::lock_guard<std::mutex> trava(reservadas_trava);
    return reservadas.insert(porta).second;
}

void libera_porta(int porta)
{
    const std::lock_guard<std::mutex> trava(reservadas_trava);
    // No owner is recorded, so this frees the port whoever reserved it: call it only after
    // reserva_porta returned true for the same port. Erasing a port that is not in the set does
    // nothing.
    reservadas.erase(porta);
}

}  // namespace kestrup::app

/*
 * Brings a printer's reasons up to date from two sources: whether its URI leads to an existing
 * port now, and the line's reasons that state.cpp keeps for that port. The status callback and a
 * two-second timer share one function for it, so both report alike. No port is opened here.
 */
#include "app/printer_status.h"

#include <vector>

#include "texts/catalogue.h"
#include "app/state.h"
#include "core/device_uri.h"
#include "core/discovery.h"
#include "core/stable_names.h"
#include "serial/rs232.h"

namespace kestrup::app {


using namespace kestrup::core;

namespace {

void junta_id(pappl_printer_t *printer, void *dados)
{
    static_cast<std::vector<int> *>(dados)->push_back(papplPrinterGetID(printer));
}

// The reasons are set once PAPPL's iteration (which holds its lock) is over.
bool relogio(pappl_system_t *system, [[maybe_unused]] void *data)
{
    std::vector<int> ids;
    papplSystemIteratePrinters(system, junta_id, &ids);
    for (const int id : ids) {
        // Looked up by id, since a printer may have been deleted after the ids were gathered.
        if (pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, id, nullptr); printer != nullptr)
            atualiza_estado(printer);
    }
    return true;
}

}  // namespace

int porta_agora(const char *uri, std::string *caminho)
{
    Dispositivo dispositivo;
    if (uri == nullptr || !dispositivo_da_uri(uri, dispositivo))
        return -1;
    const Resolucao resolucao = resolve_dispositivo(dispositivo);
    const int porta = resolucao.destino == Destino::porta ? resolucao.porta : -1;
    // A URI may resolve to a port number whose device is absent; that counts as no port too.
    if (porta < 0 || !porta_existe(porta))
        return -1;
    if (caminho != nullptr)
        *caminho = comports[porta];
    return porta;
}

bool atualiza_estado(pappl_printer_t *printer)
{
    const int porta = porta_agora(papplPrinterGetDeviceURI(printer));
    const pappl_preason_t da_linha = motivos_da_porta(porta);
    const auto linha = static_cast<pappl_preason_t>(motivo_sem_resposta | motivo_pausa);
    const auto levantar = static_cast<pappl_preason_t>(da_linha | (porta < 0 ? motivo_sem_porta : 0));
    // Each reason is either raised or lowered, so none stays from an earlier look. With no port,
    // motivo_sem_porta goes up and both line reasons go down; with a port whose line has only
    // motivo_pausa set, that one goes up while motivo_sem_resposta and motivo_sem_porta go down.
    const auto baixar = static_cast<pappl_preason_t>((linha & ~da_linha) | (porta < 0 ? 0 : motivo_sem_porta));
    // Not papplPrinterGetReasons(): it calls this.
    papplPrinterSetReasons(printer, levantar, baixar);
    return true;
}

void identifica(pappl_printer_t *printer, [[maybe_unused]] pappl_identify_actions_t actions,
                [[maybe_unused]] const char *message)
{
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "%s", texto_comando::sem_identificacao);
}

void vigia_as_portas(pappl_system_t *system)
{
    papplSystemAddTimerCallback(system, 0, 2, relogio, nullptr);
}

}  // namespace kestrup::app

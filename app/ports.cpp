#include "ports.h"

#include <mutex>
#include <set>

#include "app_texts.h"
#include "cups_device.h"

namespace {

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
    if (dispositivo.ligacao.empty())
        return "porta " + std::to_string(dispositivo.porta);
    const Resolucao resolucao = resolve_ligacao(dispositivo.ligacao);
    if (resolucao.destino == Destino::porta)
        return "porta " + std::to_string(resolucao.porta);
    return "ligação " + dispositivo.ligacao;
}

bool dispositivo_aceito(pappl_system_t *system, const char *uri, std::string &motivo)
{
    Busca busca{identidade_da_porta(uri), {}};
    char texto[1024];
    if (busca.identidade.empty()) {
        std::snprintf(texto, sizeof texto, texto_app::uri_invalida_fmt, uri != nullptr ? uri : "");
        motivo = texto;
        return false;
    }
    if (system != nullptr) {
        papplSystemIteratePrinters(
            system,
            [](pappl_printer_t *printer, void *dados) {
                auto *b = static_cast<Busca *>(dados);
                if (b->quem.empty() && identidade_da_porta(papplPrinterGetDeviceURI(printer)) == b->identidade)
                    b->quem = papplPrinterGetName(printer);
            },
            &busca);
    }
    if (!busca.quem.empty()) {
        std::snprintf(texto, sizeof texto, texto_app::porta_ja_usada_fmt, uri, busca.quem.c_str());
        motivo = texto;
        return false;
    }
    return true;
}

bool aceita_dispositivo(pappl_system_t *system, const char *uri)
{
    std::string motivo;
    if (dispositivo_aceito(system, uri, motivo))
        return true;
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "%s", motivo.c_str());
    return false;
}

bool reserva_porta(int porta)
{
    const std::lock_guard<std::mutex> trava(reservadas_trava);
    return reservadas.insert(porta).second;
}

void libera_porta(int porta)
{
    const std::lock_guard<std::mutex> trava(reservadas_trava);
    reservadas.erase(porta);
}

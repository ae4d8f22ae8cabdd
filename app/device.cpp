// The kestrup: device scheme: the printer application's way to a Morvane.
//
// How it works
// ------------
// A printer's device URI is the backend's (cups_device.h): kestrup: and one
// of the accepted ports, or udev's stable name for one, a link followed
// again at every open, since udev re-points it as adapters come and go.
// Listing devices is the backend's discovery (cups_discovery.h): it opens
// nothing, it looks.
//
// PAPPL opens the device when a job starts and may keep it open across
// jobs. Opening is the tool's: the port locked, tuned to hand over each
// byte at once and set to the line's rate and frame (line.h); closing puts
// everything back. What goes between is never PAPPL's byte stream: the job
// (documents.cpp) takes the open port from the device and makes one
// transfer of its own on it, as the backend does, reply wait, XOFF, the
// pause every 256 bytes and the EOT included. So the EOT belongs to the
// job, not to the close. The write callback below is there for PAPPL's own
// uses (a test page, a raw write) and sends plainly.
//
// Each printer has its own port, and each port its own record in the serial
// layer, so printers print at the same time from their job threads.
#include "app/device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "texts/catalogue.h"
#include "app/ports.h"
#include "app/state.h"
#include "core/device_uri.h"
#include "core/discovery.h"
#include "core/line.h"
#include "serial/rs232.h"

namespace kestrup::app {


using namespace kestrup::core;

namespace {

// The ports this scheme holds open. PAPPL's other schemes keep data of
// their own in a device, and a printer may be given any URI: a job asks
// here whether its device is one of ours before it takes the data for a
// port.
std::mutex abertas_trava;
std::set<const void *> abertas;

bool lista(pappl_device_cb_t cb, void *data, [[maybe_unused]] pappl_deverror_cb_t err_cb,
           [[maybe_unused]] void *err_data)
{
    bool parou = false;
    descobre_portas([&](const char *caminho, const std::string &info) {
        // The kernel writes its messages on a console: never a printer's.
        if (parou || e_console_do_sistema(caminho))
            return;
        const std::string uri = std::string(prefixo_kestrup) + caminho;
        parou = cb(info.c_str(), uri.c_str(), texto_app::id_do_dispositivo, data);
    });
    return parou;
}

// The port the URI leads to now; -1 after papplDeviceError() said why not.
int porta_da_uri(pappl_device_t *device, const char *uri)
{
    Dispositivo dispositivo;
    if (!dispositivo_da_uri(uri, dispositivo)) {
        papplDeviceError(device, texto_app::uri_invalida_fmt, uri);
        return -1;
    }
    const Resolucao resolucao = resolve_dispositivo(dispositivo);
    switch (resolucao.destino) {
    case Destino::porta: return resolucao.porta;
    case Destino::ausente: papplDeviceError(device, texto_app::ligacao_ausente_fmt, dispositivo.ligacao.c_str()); break;
    case Destino::fora:
        papplDeviceError(device, texto_app::ligacao_fora_fmt, dispositivo.ligacao.c_str(), resolucao.alvo.c_str());
        break;
    case Destino::erro:
        papplDeviceError(device, texto_app::ligacao_erro_fmt, dispositivo.ligacao.c_str(), resolucao.alvo.c_str(),
                         std::strerror(resolucao.motivo));
        break;
    }
    return -1;
}

bool abre(pappl_device_t *device, const char *uri, [[maybe_unused]] const char *nome)
{
    const int porta = porta_da_uri(device, uri);
    if (porta < 0)
        return false;
    if (!reserva_porta(porta)) {
        papplDeviceError(device, texto_app::porta_ocupada_fmt, comports[porta]);
        return false;
    }
    if (!abre_porta(porta)) {
        libera_porta(porta);
        papplDeviceError(device, texto_app::erro_porta_fmt, comports[porta], std::strerror(errno));
        return false;
    }
    auto *aberta = new PortaAberta{porta};
    {
        const std::lock_guard<std::mutex> trava(abertas_trava);
        abertas.insert(aberta);
    }
    papplDeviceSetData(device, aberta);
    return true;
}

void fecha(pappl_device_t *device)
{
    auto *aberta = static_cast<PortaAberta *>(papplDeviceGetData(device));
    if (aberta == nullptr)
        return;
    // The latency hint is the backend's to show a user; here the log has
    // what the tuning did.
    fecha_porta(aberta->porta);
    libera_porta(aberta->porta);
    {
        const std::lock_guard<std::mutex> trava(abertas_trava);
        abertas.erase(aberta);
    }
    delete aberta;
    papplDeviceSetData(device, nullptr);
}

ssize_t le(pappl_device_t *device, void *buffer, size_t bytes)
{
    auto *aberta = static_cast<PortaAberta *>(papplDeviceGetData(device));
    return RS232_PollComport(aberta->porta, static_cast<unsigned char *>(buffer),
                             static_cast<int>(std::min<size_t>(bytes, 4096)));
}

ssize_t escreve(pappl_device_t *device, const void *buffer, size_t bytes)
{
    auto *aberta = static_cast<PortaAberta *>(papplDeviceGetData(device));
    const auto *bytes_ = static_cast<const unsigned char *>(buffer);
    size_t escritos = 0;
    while (escritos < bytes) {
        const int feito = RS232_SendBuf(aberta->porta, bytes_ + escritos,
                                        static_cast<int>(std::min<size_t>(bytes - escritos, 4096)));
        if (feito < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return -1;
            RS232_WaitWritable(aberta->porta, 100);
            continue;
        }
        escritos += static_cast<size_t>(feito);
    }
    return static_cast<ssize_t>(escritos);
}

// The printer's state as the last job saw it (state.h): between jobs
// nothing is asked of the line.
pappl_preason_t estado(pappl_device_t *device)
{
    const auto *aberta = static_cast<const PortaAberta *>(papplDeviceGetData(device));
    return motivos_da_porta(aberta != nullptr ? aberta->porta : -1);
}

char *id([[maybe_unused]] pappl_device_t *device, char *buffer, size_t tamanho)
{
    std::strncpy(buffer, texto_app::id_do_dispositivo, tamanho - 1);
    buffer[tamanho - 1] = '\0';
    return buffer;
}

}  // namespace

void registra_esquema()
{
    papplDeviceAddScheme(esquema_kestrup, PAPPL_DEVTYPE_CUSTOM_LOCAL, lista, abre, fecha, le, escreve, estado, id);
}

PortaAberta *porta_do_dispositivo(pappl_device_t *device)
{
    if (device == nullptr)
        return nullptr;
    void *dados = papplDeviceGetData(device);
    const std::lock_guard<std::mutex> trava(abertas_trava);
    return abertas.contains(dados) ? static_cast<PortaAberta *>(dados) : nullptr;
}

}  // namespace kestrup::app

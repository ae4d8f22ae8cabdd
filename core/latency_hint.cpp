#include "core/latency_hint.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include <unistd.h>

#include "core/build_info.h"
#include "core/format.h"
#include "core/pacing.h"
#include "texts/catalogue.h"

namespace kestrup::core {

namespace {

// The line the tool always uses, and what the protocol spends per byte on it.
constexpr double ms_por_bit = 1000.0 / bdrate;
constexpr double ciclo_por_byte_ms = 20.0 * ms_por_bit + 1000.0 / bytes_por_rajada;
// A UART whose trigger is not reached passes a byte on after 4 character
// times of silence (10 bits each at 8N1).
constexpr double espera_da_uart_ms = 4.0 * 10.0 * ms_por_bit;

// The rule installed with the program, found from where the program itself
// is: the tool's bin/ or the backend's lib/cups/backend/.
std::string regra_instalada()
{
    char programa[PATH_MAX];
    const ssize_t tamanho = readlink("/proc/self/exe", programa, sizeof programa - 1);
    if (tamanho <= 0)
        return "";
    programa[tamanho] = '\0';
    std::string pasta(programa);
    pasta.erase(pasta.rfind('/') + 1);
    for (const char *relativa : {regra_udev_relativa, regra_udev_relativa_ao_backend}) {
        char real[PATH_MAX];
        if (realpath((pasta + relativa).c_str(), real) != nullptr && access(real, R_OK) == 0)
            return real;
    }
    return "";
}

// "2,4": one decimal, with the comma of Portuguese.
std::string com_virgula(double valor)
{
    char texto[32];
    std::snprintf(texto, sizeof texto, "%.1f", valor);
    std::string resultado(texto);
    const std::string::size_type ponto = resultado.find('.');
    if (ponto != std::string::npos)
        resultado[ponto] = ',';
    return resultado;
}


}  // namespace

double atraso_por_resposta_ms(const RS232_Tuning &ajuste)
{
    if (ajuste.applied != 0 || ajuste.found <= 1)
        return 0.0;
    switch (ajuste.kind) {
    case RS232_PORT_UART_FIFO: return espera_da_uart_ms;
    case RS232_PORT_FTDI: return ajuste.found;
    case RS232_PORT_OTHER: break;
    }
    return 0.0;
}

double fator_de_ganho(double atraso_ms) { return (ciclo_por_byte_ms + atraso_ms) / ciclo_por_byte_ms; }

std::vector<std::string> linhas_dica_latencia(const char *dispositivo, const RS232_Tuning &ajuste,
                                              const std::string &regra)
{
    const double atraso = atraso_por_resposta_ms(ajuste);
    if (atraso <= 0.0)
        return {};
    const char *barra = std::strrchr(dispositivo, '/');
    const char *nome = barra != nullptr ? barra + 1 : dispositivo;
    const std::string fator = com_virgula(fator_de_ganho(atraso));
    // Each text named where it is used, so that the compiler checks its
    // format against the value given.
    const bool ftdi = ajuste.kind == RS232_PORT_FTDI;
    std::vector<std::string> linhas = {
        ftdi ? formata(texto::dica_latencia_ftdi_fmt, dispositivo) : formata(texto::dica_latencia_uart_fmt, dispositivo),
        ftdi ? formata(texto::dica_latencia_ftdi_motivo_fmt, ajuste.found)
             : formata(texto::dica_latencia_uart_motivo_fmt, ajuste.found),
        ftdi ? formata(texto::dica_latencia_ftdi_ganho_fmt, fator.c_str())
             : formata(texto::dica_latencia_uart_ganho_fmt, fator.c_str()),
        texto::dica_latencia_ate_o_boot,
        ftdi ? formata(texto::dica_latencia_ftdi_comando_fmt, nome) : formata(texto::dica_latencia_uart_comando_fmt, nome),
    };
    if (regra.empty()) {
        linhas.emplace_back(texto::dica_latencia_sem_regra);
    } else {
        linhas.emplace_back(texto::dica_latencia_regra);
        linhas.push_back(formata(texto::dica_latencia_copia_fmt, regra.c_str()));
    }
    return linhas;
}

std::vector<std::string> linhas_dica_latencia(int porta)
{
    const RS232_Tuning ajuste = RS232_GetTuning(porta);
    if (atraso_por_resposta_ms(ajuste) <= 0.0)
        return {};
    return linhas_dica_latencia(comports[porta], ajuste, regra_instalada());
}

}  // namespace kestrup::core

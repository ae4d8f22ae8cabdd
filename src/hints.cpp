/*
 * Turns the errno of a failed open, a link that led to no accepted port, or a port's tuning result
 * into advice for the user. The error hints go straight to standard output, chosen by the reason
 * and by what the file system shows. The latency advice is returned as lines instead: the tuning
 * gives a delay per reply, the delay gives a gain factor, and the port's kind picks the text they
 * fill. That path reads the tuning recorded when the port was opened.
 */
#include "hints.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "build_info.h"
#include "line.h"
#include "rs232.h"
#include "texts.h"

namespace {

// The name of `id` in /etc/group or /etc/passwd (both name:password:id:...),
// read straight from the file: a static build cannot rely on NSS. The number
// itself when it is not there.
std::string nome_de(const char *arquivo, unsigned long id)
{
    std::string nome = std::to_string(id);
    std::FILE *tabela = std::fopen(arquivo, "r");
    if (tabela == nullptr)
        return nome;
    char linha[1024];
    // A group line longer than the buffer arrives in pieces. The tail holds member names without
    // two colons, so the check below skips it.
    while (std::fgets(linha, sizeof linha, tabela) != nullptr) {
        char *fim_nome = std::strchr(linha, ':');
        char *fim_senha = fim_nome ? std::strchr(fim_nome + 1, ':') : nullptr;
        if (fim_senha == nullptr)
            continue;
        char *resto = nullptr;
        const unsigned long lido = std::strtoul(fim_senha + 1, &resto, 10);
        // The id needs at least one digit and a colon right after it. An empty field would
        // otherwise read as 0 and pass for root's id. "lp:x:7:ana" gives "lp" for 7.
        if (resto != fim_senha + 1 && *resto == ':' && lido == id) {
            nome.assign(linha, fim_nome);
            break;
        }
    }
    std::fclose(tabela);
    return nome;
}

// Groups whose members may do anything on the machine, or become root: a
// user must never be told to join one just to print.
constexpr std::string_view grupos_de_tudo[] = {"root", "sudo", "wheel", "admin", "disk",
                                               "kmem", "shadow", "docker", "lxd"};

bool da_acesso_a_tudo(gid_t gid, const std::string &nome)
{
    // Group 0 counts whatever its name, even when nome_de found none and returned "0".
    return gid == 0 || std::find(std::begin(grupos_de_tudo), std::end(grupos_de_tudo), nome) !=
                           std::end(grupos_de_tudo);
}

bool existe(const char *caminho)
{
    struct stat info = {};
    return stat(caminho, &info) == 0;
}

void dica_permissao(const char *caminho)
{
    struct stat info = {};
    // stat follows links, so for udev's link the owner, group and mode are those of the device
    // itself.
    if (stat(caminho, &info) != 0)
        return;
    const std::string grupo = nome_de("/etc/group", info.st_gid);
    // Joining the group helps only if it may both read and write, so this is tested before the
    // group is named: mode 0600 stops here, 0660 goes on.
    if ((info.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        std::printf(texto::dica_sem_grupo_fmt, caminho);
    else if (da_acesso_a_tudo(info.st_gid, grupo))
        std::printf(texto::dica_grupo_de_tudo_fmt, caminho, nome_de("/etc/passwd", info.st_uid).c_str(),
                    grupo.c_str());
    else
        std::printf(texto::dica_grupo_fmt, caminho, grupo.c_str(), grupo.c_str());
}

void dica_inexistente(const char *caminho)
{
    std::string existentes;
    // Each name found brings its own leading space, so the list is empty exactly when no accepted
    // port exists.
    for (int porta : portas_aceitas) {
        if (existe(comports[porta])) {
            existentes += ' ';
            existentes += comports[porta];
        }
    }
    if (existentes.empty())
        std::printf(texto::dica_nenhuma_porta_fmt, caminho);
    else
        std::printf(texto::dica_portas_existentes_fmt, caminho, existentes.c_str());
}

// The line the tool always uses, and what the protocol spends per byte on it.
constexpr double ms_por_bit = 1000.0 / bdrate;
// At 2400 bit/s and 256 bytes per burst: 20 bits take 8.33 ms and the pause adds 3.91 ms, about
// 12.24 ms per byte.
constexpr double ciclo_por_byte_ms = 20.0 * ms_por_bit + 1000.0 / bytes_por_rajada;
// A UART whose trigger is not reached passes a byte on after 4 character
// times of silence (10 bits each at 8N1).
constexpr double espera_da_uart_ms = 4.0 * 10.0 * ms_por_bit;

// The rule installed with the program, found from where the program itself
// is: the tool's bin/ or the backend's lib/cups/backend/.
std::string regra_instalada()
{
    char programa[PATH_MAX];
    // readlink writes no terminator; the byte held back leaves room for it.
    const ssize_t tamanho = readlink("/proc/self/exe", programa, sizeof programa - 1);
    if (tamanho <= 0)
        return "";
    programa[tamanho] = '\0';
    std::string pasta(programa);
    // Keeps the last slash, so that the relative paths can be appended directly.
    pasta.erase(pasta.rfind('/') + 1);
    for (const char *relativa : {regra_udev_relativa, regra_udev_relativa_ao_backend}) {
        char real[PATH_MAX];
        // realpath fails when the rule is not there and takes any ".." out of the path shown to
        // the user.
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
    // Under a locale that already writes a comma there is no dot to find, and the text stays as it
    // is.
    const std::string::size_type ponto = resultado.find('.');
    if (ponto != std::string::npos)
        resultado[ponto] = ',';
    return resultado;
}

template <typename... Args> std::string formata(const char *formato, Args... args)
{
    // The first call only measures. The second needs one more byte for the terminator, which the
    // last resize cuts off. Arguments go through C varargs, so strings must come as c_str().
    const int tamanho = std::snprintf(nullptr, 0, formato, args...);
    if (tamanho <= 0)
        return "";
    std::string texto(static_cast<std::size_t>(tamanho) + 1, '\0');
    std::snprintf(texto.data(), texto.size(), formato, args...);
    texto.resize(static_cast<std::size_t>(tamanho));
    return texto;
}

}  // namespace

double atraso_por_resposta_ms(const RS232_Tuning &ajuste)
{
    if (ajuste.applied != 0 || ajuste.found <= 1)
        return 0.0;
    switch (ajuste.kind) {
    // The silence is counted in character times, so the UART's delay is the same for a trigger of
    // 8 or 14. For FTDI the value found is already the delay: a timer of 16 costs 16 ms.
    case RS232_PORT_UART_FIFO: return espera_da_uart_ms;
    case RS232_PORT_FTDI: return ajuste.found;
    case RS232_PORT_OTHER: break;
    }
    return 0.0;
}

// A UART's 16.67 ms gives (12.24 + 16.67) / 12.24 = 2.36, shown as "2,4"; no delay gives 1.
double fator_de_ganho(double atraso_ms) { return (ciclo_por_byte_ms + atraso_ms) / ciclo_por_byte_ms; }

std::vector<std::string> linhas_dica_latencia(const char *dispositivo, const RS232_Tuning &ajuste,
                                              const std::string &regra)
{
    const double atraso = atraso_por_resposta_ms(ajuste);
    if (atraso <= 0.0)
        return {};
    // The command line takes the bare name: "/dev/ttyUSB0" becomes "ttyUSB0", and a name without a
    // slash is used whole.
    const char *barra = std::strrchr(dispositivo, '/');
    const char *nome = barra != nullptr ? barra + 1 : dispositivo;
    const std::string fator = com_virgula(fator_de_ganho(atraso));
    const texto::DicaLatencia &dica =
        ajuste.kind == RS232_PORT_FTDI ? texto::dica_latencia_ftdi : texto::dica_latencia_uart;
    std::vector<std::string> linhas = {
        formata(dica.atraso_fmt, dispositivo),     formata(dica.motivo_fmt, ajuste.found),
        formata(dica.ganho_fmt, fator.c_str()),    texto::dica_latencia_ate_o_boot,
        formata(dica.comando_fmt, nome),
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
    // Closing the port leaves this record in place and the next open of the same port resets it,
    // so ask between the two.
    const RS232_Tuning ajuste = RS232_GetTuning(porta);
    // Tested here as well, so that the search for the installed rule runs only when there is
    // advice to give.
    if (atraso_por_resposta_ms(ajuste) <= 0.0)
        return {};
    return linhas_dica_latencia(comports[porta], ajuste, regra_instalada());
}

void dica_porta(const char *caminho, int motivo)
{
    // An if chain, because EAGAIN and EWOULDBLOCK are the same number on Linux and could not both
    // be case labels. Any other errno prints nothing.
    if (motivo == EACCES || motivo == EPERM)
        dica_permissao(caminho);
    else if (motivo == ENOENT || motivo == ENODEV || motivo == ENXIO)
        dica_inexistente(caminho);
    else if (motivo == EAGAIN || motivo == EWOULDBLOCK || motivo == EBUSY)
        // The lock another program holds: said as the backend says it.
        std::printf(texto::dica_porta_ocupada_fmt, caminho);
}

void dica_ligacao(const char *ligacao, const Resolucao &resolucao)
{
    std::fputs(texto::dica, stdout);
    if (resolucao.destino == Destino::fora) {
        // This text takes the accepted names itself, hence the return before dica_portas_aceitas
        // would list them again.
        std::printf(texto::ligacao_fora_fmt, ligacao, resolucao.alvo.c_str(), nomes_aceitos().c_str());
        std::fputs(texto::fim_dica, stdout);
        return;
    }
    std::printf(texto::ligacao_erro_fmt, ligacao, resolucao.alvo.c_str(), std::strerror(resolucao.motivo));
    std::fputs(texto::fim_dica, stdout);
    dica_portas_aceitas();
}

void dica_arquivo(const char *nome, int motivo)
{
    // The first character is read at once, so a missing name must be an empty string, not a null
    // pointer.
    if (*nome == '\0')
        std::fputs(texto::dica_sem_arquivo, stdout);
    else
        std::printf(texto::dica_arquivo_fmt, nome, std::strerror(motivo));
}

void dica_portas_aceitas() { std::printf(texto::dica_portas_aceitas_fmt, nomes_aceitos().c_str()); }

#include "core/discovery.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/device_uri.h"
#include "core/format.h"
#include "core/line.h"
#include "core/linux_ports.h"
#include "texts/catalogue.h"

namespace kestrup::core {

namespace {

inline constexpr char tty_do_kernel[] = "/sys/class/tty/";

// A link of udev's and the accepted port it leads to now.
struct Ligacao {
    std::string caminho;
    int porta;
};

// The first line of a small attribute file, without its line feed; "" when
// it cannot be read. Plain open() and read(): nothing else is needed, and a
// sysfs attribute is read in one call.
std::string le_atributo(const std::string &caminho)
{
    const int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return "";
    char texto[256];
    ssize_t lido;
    do {
        lido = read(fd, texto, sizeof texto - 1);
    } while (lido < 0 && errno == EINTR);
    close(fd);
    if (lido <= 0)
        return "";
    std::string linha(texto, static_cast<std::size_t>(lido));
    linha.erase(std::min(linha.find('\n'), linha.size()));
    return linha;
}

// A text from the adapter (its USB strings) or from a link's name, in an
// info text between quotes: no quote, backslash or control character, no
// blanks at either end.
std::string limpo(const std::string &texto)
{
    std::string saida;
    for (const char c : texto) {
        const auto byte = static_cast<unsigned char>(c);
        saida += byte < 0x20 || byte == 0x7f || c == '"' || c == '\\' ? '?' : c;
    }
    const std::size_t inicio = saida.find_first_not_of(' ');
    if (inicio == std::string::npos)
        return "";
    return saida.substr(inicio, saida.find_last_not_of(' ') - inicio + 1);
}

// A name a discovery line can carry as a URI: printable, no blank, no quote.
bool nome_de_uri(const char *nome)
{
    for (const char *c = nome; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte <= 0x20 || byte >= 0x7f || *c == '"' || *c == '\\')
            return false;
    }
    return *nome != '\0';
}

// The links of one of udev's directories that lead to an accepted port now,
// by name.
std::vector<Ligacao> ligacoes_em(const char *diretorio)
{
    std::vector<Ligacao> achadas;
    std::string caminho = diretorio;
    caminho.pop_back();  // opendir wants no trailing slash, for the looks of it
    DIR *lista = opendir(caminho.c_str());
    if (lista == nullptr)
        return achadas;
    while (const dirent *entrada = readdir(lista)) {
        if (std::strcmp(entrada->d_name, ".") == 0 || std::strcmp(entrada->d_name, "..") == 0 ||
            !nome_de_uri(entrada->d_name))
            continue;
        const std::string ligacao = diretorio + std::string(entrada->d_name);
        const Resolucao resolucao = resolve_ligacao_da_uri(ligacao);
        if (resolucao.destino == Destino::porta)
            achadas.push_back({ligacao, resolucao.porta});
    }
    closedir(lista);
    std::sort(achadas.begin(), achadas.end(),
              [](const Ligacao &a, const Ligacao &b) { return a.caminho < b.caminho; });
    return achadas;
}

const Ligacao *ligacao_para(const std::vector<Ligacao> &ligacoes, int porta)
{
    const auto achada = std::find_if(ligacoes.begin(), ligacoes.end(),
                                     [porta](const Ligacao &l) { return l.porta == porta; });
    return achada == ligacoes.end() ? nullptr : &*achada;
}

const char *nome_no_kernel(int porta) { return comports[porta] + std::strlen("/dev/"); }

// /sys/class/tty/TTY/ATTRIBUTE.
std::string atributo_tty(const char *tty, const char *atributo)
{
    std::string caminho = tty_do_kernel;
    caminho += tty;
    caminho += '/';
    caminho += atributo;
    return caminho;
}

// What a USB adapter says of itself: its USB device's strings, two levels
// up from the port's device (interface, then device).
struct Adaptador {
    std::string descricao;  // make and model
    std::string serie;      // serial number, "" when it has none
};

Adaptador adaptador(int porta, const Ligacao *por_id)
{
    const std::string usb = atributo_tty(nome_no_kernel(porta), "device/../../");
    Adaptador a;
    a.serie = limpo(le_atributo(usb + "serial"));
    a.descricao = limpo(le_atributo(usb + "manufacturer") + " " + le_atributo(usb + "product"));
    if (a.descricao.empty() && por_id != nullptr) {
        // udev's name: usb-MAKE_MODEL_SERIAL-ifNN[-portN], blanks made '_'.
        std::string nome = por_id->caminho.substr(por_id->caminho.rfind('/') + 1);
        if (nome.starts_with("usb-"))
            nome.erase(0, 4);
        if (const std::size_t interface = nome.rfind("-if"); interface != std::string::npos)
            nome.erase(interface);
        std::replace(nome.begin(), nome.end(), '_', ' ');
        a.descricao = limpo(nome);
    }
    if (a.descricao.empty())
        a.descricao = "USB";
    return a;
}


void descobre_adaptador(int porta, const std::vector<Ligacao> &por_id, const std::vector<Ligacao> &por_caminho,
                        const Achado &achou)
{
    const Ligacao *id = ligacao_para(por_id, porta);
    const Ligacao *tomada = ligacao_para(por_caminho, porta);
    const Adaptador a = adaptador(porta, id);
    const char *dev = comports[porta];
    if (id != nullptr && !a.serie.empty())
        achou(id->caminho.c_str(), formata(texto::cups_info_serie_fmt, a.descricao.c_str(), a.serie.c_str(), dev));
    else if (tomada != nullptr)
        achou(tomada->caminho.c_str(), formata(texto::cups_info_tomada_fmt, a.descricao.c_str(), dev));
    else if (id != nullptr)
        achou(id->caminho.c_str(), formata(texto::cups_info_sem_serie_fmt, a.descricao.c_str(), dev));
    achou(dev, formata(texto::cups_info_usb_fmt, dev));
}

// /sys/class/tty/console/active: the consoles, "tty0 ttyS0".
bool console(int porta)
{
    std::string ativos = " ";
    ativos += le_atributo(atributo_tty("console", "active"));
    ativos += ' ';
    std::string nome = " ";
    nome += nome_no_kernel(porta);
    nome += ' ';
    return ativos.find(nome) != std::string::npos;
}

// The 8250 driver makes a ttyS node for every port it might have; `type`
// says which UART it found there, 0 (PORT_UNKNOWN) for none.
bool tem_uart(int porta)
{
    const std::string tipo = le_atributo(atributo_tty(nome_no_kernel(porta), "type"));
    return !tipo.empty() && tipo.find_first_not_of("0123456789") == std::string::npos &&
           tipo.find_first_not_of('0') != std::string::npos;
}

// Adapters on USB: serial converters, and CDC modems (ttyACM), whose node
// too comes and goes with the device and gets udev's stable names.
bool e_usb(int porta)
{
    return std::strncmp(comports[porta], "/dev/ttyUSB", 11) == 0 ||
           std::strncmp(comports[porta], "/dev/ttyACM", 11) == 0;
}

// The 8250 driver's ttyS nodes are there whether or not a UART is; every
// other port's node (a board's PL011, a bound rfcomm) only when its device is.
bool tem_dispositivo(int porta)
{
    if (!porta_existe(porta))
        return false;
    return std::strncmp(comports[porta], "/dev/ttyS", 9) != 0 || tem_uart(porta);
}

// Raspberry Pi OS's /dev/serial0 or serial1 when it leads to `porta` now.
const char *ligacao_da_placa(int porta)
{
    for (const char *ligacao : ligacoes_da_placa) {
        const Resolucao resolucao = resolve_ligacao_da_uri(ligacao);
        if (resolucao.destino == Destino::porta && resolucao.porta == porta)
            return ligacao;
    }
    return nullptr;
}

}  // namespace

void descobre_portas(const Achado &achou)
{
    const std::vector<Ligacao> por_id = ligacoes_em(diretorios_estaveis[0]);
    const std::vector<Ligacao> por_caminho = ligacoes_em(diretorios_estaveis[1]);
    for (int porta = 0; porta < portas_linux; ++porta) {
        if (e_usb(porta) && porta_existe(porta))
            descobre_adaptador(porta, por_id, por_caminho, achou);
    }
    for (int porta = 0; porta < portas_linux; ++porta) {
        if (e_usb(porta) || !tem_dispositivo(porta))
            continue;
        const char *dev = comports[porta];
        // The board's own name first: it stays when a firmware setting
        // swaps the UARTs.
        if (const char *ligacao = ligacao_da_placa(porta); ligacao != nullptr)
            achou(ligacao, formata(texto::cups_info_placa_fmt, ligacao, dev));
        achou(dev, formata(console(porta) ? texto::cups_info_console_fmt : texto::cups_info_porta_fmt, dev));
    }
}

bool porta_existe(int porta)
{
    struct stat info = {};
    return stat(comports[porta], &info) == 0;
}

bool e_console_do_sistema(const char *caminho)
{
    const int porta = porta_linux_de(caminho);
    return porta >= 0 && console(porta);
}

}  // namespace kestrup::core

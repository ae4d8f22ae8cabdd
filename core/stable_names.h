// udev's stable names for USB serial adapters: /dev/serial/by-id/NAME (the
// adapter's make, model and serial number) and /dev/serial/by-path/NAME (the
// USB socket), links to the kernel's /dev/ttyUSBn that do not move when
// adapters are plugged in another order. The tool's -D and the backend's URI
// take them alike: which paths are one, and where one leads now.
#ifndef KESTRUP_STABLE_NAMES_H
#define KESTRUP_STABLE_NAMES_H

#include <string>

namespace kestrup::core {

// The directories of udev's stable names, as -D, URIs and discovery use them.
inline constexpr const char *diretorios_estaveis[] = {"/dev/serial/by-id/", "/dev/serial/by-path/"};

// Raspberry Pi OS's links to the board's two UARTs (which one is the PL011
// depends on the model and on Bluetooth): followed like udev's names.
inline constexpr const char *ligacoes_da_placa[] = {"/dev/serial0", "/dev/serial1"};

// true when `caminho` is one of diretorios_estaveis and then one name within
// it (no slash, not . or .., at most NAME_MAX bytes), or one of
// ligacoes_da_placa, taken as written.
bool nome_estavel(const char *caminho);

// Where a link leads, now.
enum class Destino {
    porta,    // an accepted port (which may be missing or locked: the open tells)
    ausente,  // the link is not there (the adapter is not plugged in)
    fora,     // somewhere that is no accepted port: a file, another device, nowhere
    erro,     // nowhere it can be followed to: a loop, a name too long, ...
};

struct Resolucao {
    Destino destino = Destino::ausente;
    int porta = -1;    // Destino::porta: the port reached
    int motivo = 0;    // Destino::erro: the errno that stopped it (ELOOP, ENAMETOOLONG, ENOTDIR, ...)
    std::string alvo;  // fora, erro: where it led, as far as it was followed
};

// Follows `ligacao` (an absolute path) component by component, as the
// kernel would, through at most 40 links, each name at most NAME_MAX bytes
// and the path under PATH_MAX. It opens nothing: it looks (lstat, readlink).
// It stops on an accepted device path reached as the last component: that
// name is the port's table entry, whatever the node behind it is. The
// accepted paths are those `porta_aceita` knows (porta_de, line.h, for the
// tool's -D; porta_linux_de, linux_ports.h, for a device URI).
Resolucao resolve_ligacao(const std::string &ligacao, int (*porta_aceita)(const char *));

}  // namespace kestrup::core

#endif

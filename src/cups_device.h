// The device a backend URI names: one of the accepted ports, or udev's
// stable name for one (/dev/serial/by-id/NAME, /dev/serial/by-path/NAME),
// a link that is followed again at every try to open the port, since udev
// re-points it whenever adapters come and go.
#ifndef KESTRUP_CUPS_DEVICE_H
#define KESTRUP_CUPS_DEVICE_H

#include <string>

// The directories of udev's stable names, as URIs and discovery use them.
inline constexpr const char *diretorios_estaveis[] = {"/dev/serial/by-id/", "/dev/serial/by-path/"};

struct Dispositivo {
    int porta = -1;       // the accepted port the URI names itself, or -1
    std::string ligacao;  // or udev's link to one, as written in the URI
};

// The device `uri` names: kestrup: and then exactly an accepted device
// path, or one of diretorios_estaveis and one name within it (no slash, not
// . or .., at most NAME_MAX bytes), taken as written: no percent-decoding,
// no user or host part. false for anything else.
bool dispositivo_da_uri(const char *uri, Dispositivo &dispositivo);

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
// name is the port's table entry, whatever the node behind it is.
Resolucao resolve_ligacao(const std::string &ligacao);

#endif

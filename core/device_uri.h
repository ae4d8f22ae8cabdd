// The device a backend URI names: one of the accepted ports, or udev's
// stable name for one (stable_names.h), a link that is followed again at
// every try to open the port, since udev re-points it whenever adapters come
// and go.
#ifndef KESTRUP_CUPS_DEVICE_H
#define KESTRUP_CUPS_DEVICE_H

#include <string>

#include "core/stable_names.h"

namespace kestrup::core {

// The scheme of the backend's and the app's device URIs, and what every
// such URI starts with.
inline constexpr char esquema_kestrup[] = "kestrup";
inline constexpr char prefixo_kestrup[] = "kestrup:";

struct Dispositivo {
    int porta = -1;       // the accepted port the URI names itself, or -1
    std::string ligacao;  // or udev's link to one, as written in the URI
};

// The device `uri` names: kestrup: and then exactly one of the Linux device
// paths (linux_ports.h), or a stable name (nome_estavel), taken as written:
// no percent-decoding, no user or host part. false for anything else.
bool dispositivo_da_uri(const char *uri, Dispositivo &dispositivo);

// Where the URI's link leads now, among the same ports.
Resolucao resolve_ligacao_da_uri(const std::string &ligacao);

// Where the device leads now: the port it names itself, or where its link
// leads (resolve_ligacao_da_uri).
Resolucao resolve_dispositivo(const Dispositivo &dispositivo);

}  // namespace kestrup::core

#endif

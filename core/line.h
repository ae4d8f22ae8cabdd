// The ports the printer may be on, for every front end alike: the device
// names a user may give, and the two steps every front end takes around a
// transfer (opening the port at the line's settings, pacing.h, and letting
// it go).
#ifndef KESTRUP_LINE_H
#define KESTRUP_LINE_H

#include <cerrno>
#include <string>
#include <vector>

#include "core/pacing.h"
#include "serial/rs232.h"

namespace kestrup::core {

inline constexpr int cport_padrao = 18;  // /dev/ttyUSB2

// The port numbers the tool's -D accepts, in the order they are offered
// (a device URI reaches more: linux_ports.h).
inline constexpr int portas_aceitas[] = {0, 1, 2, 3, 4, 5, 16, 17, 18, 19, 20, 21};

// The port number of `valor` when it is exactly one of the accepted device
// paths, else -1.
int porta_de(const char *valor);

// Why an open failed (its errno), as every front end tells it: another
// program holds the port's lock, or no device is behind the name (an adapter
// unplugged, or not there yet).
inline bool porta_travada(int motivo)
{
    return motivo == EWOULDBLOCK || motivo == EAGAIN || motivo == EBUSY;
}
inline bool dispositivo_ausente(int motivo)
{
    return motivo == ENOENT || motivo == ENODEV || motivo == ENXIO;
}

// The accepted device paths, each after a blank, as the console's hints
// list them.
inline std::string nomes_aceitos()
{
    std::string nomes;
    for (int porta : portas_aceitas) {
        nomes += ' ';
        nomes += comports[porta];
    }
    return nomes;
}

// Opens `porta` at the line's rate and frame and empties both directions.
// false when the open failed: the serial layer has said why, errno still
// holds the reason, and nothing is left open.
bool abre_porta(int porta);

// Lets `porta` go (drain, settings put back, unlock, close) and returns the
// latency hint for it, a line each (hints.h), empty when the port lost
// nothing.
std::vector<std::string> fecha_porta(int porta);

}  // namespace kestrup::core

#endif

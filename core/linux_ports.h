// The ports a device URI may name. The backend and the printer application
// take an exact path, so they reach every Linux port of the serial layer's
// table: a board's own UART (/dev/ttyAMA0), a CDC modem (/dev/ttyACM0), a
// Bluetooth link. The tool's -D keeps its twelve names (portas_aceitas,
// line.h), its documented command line.
#ifndef KESTRUP_LINUX_PORTS_H
#define KESTRUP_LINUX_PORTS_H

#include <string>

#include "serial/rs232.h"

namespace kestrup::core {

// ttyS0-15, ttyUSB0-5, ttyAMA0-1, ttyACM0-1, rfcomm0-1, ircomm0-1: the
// table's first thirty entries; the rest are the BSDs' names.
inline constexpr int portas_linux = 30;

// The port number of `valor` when it is exactly one of the Linux device
// paths, else -1.
int porta_linux_de(const char *valor);

// The Linux device paths, each after a blank, as the backend's messages
// list them.
std::string nomes_linux();

}  // namespace kestrup::core

#endif

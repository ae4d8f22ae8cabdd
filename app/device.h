// The kestrup: device scheme of the printer application (device.cpp).
#ifndef KESTRUP_APP_DEVICE_H
#define KESTRUP_APP_DEVICE_H

#include <pappl/pappl.h>

namespace kestrup::app {

// What an open kestrup: device holds, for the job that prints on it.
struct PortaAberta {
    int porta = -1;  // the accepted port the URI led to at the open
};

// Registers the scheme with PAPPL, once, before the system starts.
void registra_esquema();

// The open port of a device of this scheme; nullptr for any other device.
PortaAberta *porta_do_dispositivo(pappl_device_t *device);

}  // namespace kestrup::app

#endif

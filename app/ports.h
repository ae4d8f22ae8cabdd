// One printer per port. The serial layer keeps one record per port: a
// second printer opening a port the first is printing on would take over
// that record, and the first job would fail, its descriptor and lock never
// given back. So a printer is refused when added on a port another printer
// of the app already uses, through the same path or through one of udev's
// links to it; and, should two ever meet (a link re-pointed by udev after
// both were added), the second open waits its turn by failing, with the
// reason, and touches nothing of the first's.
//
// A printer is also refused when its device URI is not one the backend
// takes: kestrup: and an accepted port or a stable name, nothing else.
#ifndef KESTRUP_APP_PORTS_H
#define KESTRUP_APP_PORTS_H

#include <string>

#include <pappl/pappl.h>

namespace kestrup::app {

// The port a device URI stands for, as a text two URIs share when they lead
// to the same port: "porta N" for an accepted port (a link followed to it),
// "ligação PATH" for a link that leads nowhere now; "" when the URI is none
// the backend takes.
std::string identidade_da_porta(const char *uri);

// Whether a new printer may have `uri`: one the backend takes, on a port no
// printer of `system` uses. When not, `motivo` says why (Portuguese).
bool dispositivo_aceito(pappl_system_t *system, const char *uri, std::string &motivo);

// The driver callback's check: refuses with the reason in the log.
bool aceita_dispositivo(pappl_system_t *system, const char *uri);

// The port held while open: false (and nothing changed) when another
// device holds it.
bool reserva_porta(int porta);
void libera_porta(int porta);

// PAPPL retries a device it cannot open, the job processing and silent
// meanwhile: a job whose printer's port has stayed closed for two seconds
// says what it waits for, as the backend does (once the system runs).
void vigia_as_esperas_de_porta(pappl_system_t *system);

}  // namespace kestrup::app

#endif

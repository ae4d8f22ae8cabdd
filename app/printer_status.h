// What the driver tells PAPPL of a printer between jobs: its state
// (status_cb), the line's reasons as the last job left them and whether its
// port is there at all, checked every two seconds too, so the page says why
// a printer stopped; and identification, which a Morvane has no means for.
#ifndef KESTRUP_APP_PRINTER_STATUS_H
#define KESTRUP_APP_PRINTER_STATUS_H

#include <string>

#include <pappl/pappl.h>

namespace kestrup::app {

// The printer's port is missing (the adapter unplugged, a stable name
// leading nowhere): PAPPL stops the printer and tries again every few
// seconds. No IPP reason says it; "other" stands for it, with words of
// the app's own on the Portuguese page (ui_strings.h).
inline constexpr pappl_preason_t motivo_sem_porta = PAPPL_PREASON_OTHER;

// The port `uri` leads to now, -1 when it leads to none; nothing is
// opened. `caminho` gets its device path when it does.
int porta_agora(const char *uri, std::string *caminho = nullptr);

// The driver's status callback: the reasons brought up to date.
bool atualiza_estado(pappl_printer_t *printer);

// The driver's identify callback: logged, nothing else (no light, no sound).
void identifica(pappl_printer_t *printer, pappl_identify_actions_t actions, const char *message);

// The timer that looks at every printer's port (once, before the system runs).
void vigia_as_portas(pappl_system_t *system);

}  // namespace kestrup::app

#endif

// A job's documents on their way to the printer: PDF and text converted by
// the driver's code, the printer's own text and application/octet-stream
// as they are; each copy one transfer on the printer's port.
#ifndef KESTRUP_APP_DOCUMENTS_H
#define KESTRUP_APP_DOCUMENTS_H

#include <pappl/pappl.h>

#include "driver/text/codepage.h"

namespace kestrup::app {

// The formats a client may send, each through its filter, besides the
// printer's own (options.h).
bool formato_com_filtro(const char *formato);
void registra_filtros(pappl_system_t *system);

// The printer's own text (driver.h's format) sent as it is.
bool imprime_texto_da_impressora(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);

// A raster or image job: never printed on a text printer, ended with the
// driver's message.
bool recusa_raster(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);

// The format the job asks for: the driver's defaults, under the printer's
// defaults (what the web page or Set-Printer-Attributes set), under the
// job's own attributes.
morvane::driver::Formato formato_do_trabalho(pappl_job_t *job);

}  // namespace kestrup::app

#endif

// The sub-commands the app answers itself instead of PAPPL 1.3.1's:
// `delete` and `default`, which find a printer by the printer-id its
// Get-Printer-Attributes gives (0 for every printer added since the
// server started), by the system's list of printers instead; and
// `options`, which lists the morvane-* options with their choices too;
// `status`, whose reasons PAPPL prints as bare keywords, glued to the
// date; `drivers`, which PAPPL answers by making a whole system, listeners on
// the app's port included, that logs errors when the server has it.
#ifndef KESTRUP_APP_SUBCOMMANDS_H
#define KESTRUP_APP_SUBCOMMANDS_H

#include <pappl/pappl.h>

namespace kestrup::app {

// The sub-command of the command line when it is one of the app's own,
// nullptr otherwise (PAPPL's, a file, none): papplMainloop takes one
// name of the application's, so the name is chosen for this run.
const char *subcomando_proprio(int argc, const char *const argv[]);

// papplMainloop's sub-command callback for the name above.
int executa_subcomando(const char *base_name, int num_options, cups_option_t *options, int num_files, char **files,
                       void *data);

}  // namespace kestrup::app

#endif

#include "app/ui_strings.h"

namespace kestrup::app {


extern const unsigned char textos_pt_do_pappl[];  // pappl-pt.strings

void registra_textos_da_pagina(pappl_system_t *system)
{
    // Before the app's own labels: for a key given twice the first stays.
    papplSystemAddStringsData(system, "/kestrup-app/pappl-pt.strings", "pt",
                              reinterpret_cast<const char *>(textos_pt_do_pappl));
}

}  // namespace kestrup::app

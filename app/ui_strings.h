// The web page's words in Portuguese: PAPPL 1.3.1 has no Portuguese of its
// own, so every one of its strings (labels, buttons, states, reasons,
// media) comes from pappl-pt.strings, built into the program. The reasons
// a Morvane's line gives say what happened there: no answer (offline), an
// XOFF held (media-empty), its port missing (other, see
// printer_status.h). PAPPL's English strings are its own and cannot be
// replaced (its built-in ones are loaded first, and the first of a key
// stays), so an English page says "Offline.", "Out of paper." and "See
// printer.".
#ifndef KESTRUP_APP_UI_STRINGS_H
#define KESTRUP_APP_UI_STRINGS_H

#include <pappl/pappl.h>

namespace kestrup::app {

// Adds them to the system (once, before it runs, before the options'
// labels).
void registra_textos_da_pagina(pappl_system_t *system);

}  // namespace kestrup::app

#endif

// The printer's own page, the app's (home_page.cpp).
#ifndef KESTRUP_APP_HOME_PAGE_H
#define KESTRUP_APP_HOME_PAGE_H

#include <pappl/pappl.h>

namespace kestrup::app {

// PAPPL's printer-create callback: the printer's page at /NAME is this
// one. PAPPL adds its own pages after the callback, and the first at a
// path is the one served.
void substitui_a_pagina(pappl_printer_t *printer, void *data);

}  // namespace kestrup::app

#endif

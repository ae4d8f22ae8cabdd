// The test page ("Print Test Page" on the printer's web page): what a
// user needs to judge the line and the printer's settings. The printer's
// name and port, the code page in use with a sample of its accented
// letters and box-drawing characters, the columns ruler, the date. It is
// a UTF-8 text the printer's defaults convert, as any text job.
#ifndef KESTRUP_APP_TEST_PAGE_H
#define KESTRUP_APP_TEST_PAGE_H

#include <cstddef>
#include <string>

#include <pappl/pappl.h>

#include "driver/text/codepage.h"

namespace kestrup::app {

struct PaginaDeTeste {
    std::string impressora;  // the printer's name
    std::string uri;         // its device URI
    std::string porta;       // the port the URI leads to now, "" when none
    morvane::driver::Formato formato;         // the printer's defaults
    std::string data;        // when, as the page says it
};

// The page's text: lines no wider than the narrowest columns (32), but
// for a long name or URI, which the conversion wraps, and the ruler, as
// wide as the format's.
std::string texto_da_pagina_de_teste(const PaginaDeTeste &pagina);


// The driver's test page callback: the page written to a file of PAPPL's
// temporary directory, which PAPPL prints as a job and then removes.
const char *pagina_de_teste(pappl_printer_t *printer, char *buffer, std::size_t bufsize);

}  // namespace kestrup::app

#endif

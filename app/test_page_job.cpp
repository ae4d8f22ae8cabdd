// The test page as PAPPL prints it: the printer's state made into
// test_page.h's text, in a file PAPPL turns into a job.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "texts/catalogue.h"
#include "app/driver.h"
#include "app/options.h"
#include "app/printer_status.h"
#include "app/test_page.h"

namespace kestrup::app {

using namespace morvane::driver;


const char *pagina_de_teste(pappl_printer_t *printer, char *buffer, std::size_t bufsize)
{
    PaginaDeTeste pagina;
    pagina.impressora = papplPrinterGetName(printer);
    const char *uri = papplPrinterGetDeviceURI(printer);
    pagina.uri = uri != nullptr ? uri : "";
    porta_agora(uri, &pagina.porta);
    pagina.formato = padroes_da_impressora(printer);
    const std::time_t agora = std::time(nullptr);
    std::tm local = {};
    char data[64] = "";
    if (localtime_r(&agora, &local) != nullptr)
        std::strftime(data, sizeof data, "%d/%m/%Y %H:%M", &local);
    pagina.data = data;

    // Under PAPPL's temporary directory, so PAPPL removes it once printed;
    // .txt, so it is taken for text whatever the content says.
    std::string caminho = std::string(papplGetTempDir()) + "/kestrup-teste-XXXXXX.txt";
    const int fd = mkstemps(caminho.data(), 4);
    const std::string texto = texto_da_pagina_de_teste(pagina);
    bool ok = fd >= 0;
    if (ok) {
        ok = write(fd, texto.data(), texto.size()) == static_cast<ssize_t>(texto.size());
        ok = close(fd) == 0 && ok;
    }
    if (!ok || caminho.size() >= bufsize) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, texto_comando::erro_teste_fmt, caminho.c_str(),
                        std::strerror(errno));
        if (fd >= 0)
            unlink(caminho.c_str());
        return nullptr;
    }
    std::snprintf(buffer, bufsize, "%s", caminho.c_str());
    return buffer;
}

}  // namespace kestrup::app

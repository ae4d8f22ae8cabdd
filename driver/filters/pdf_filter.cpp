// kestrup-pdftomorvane: the CUPS filter from PDF to the Morvane printer's
// text (filter(7)). PostScript reaches it through the scheduler's own
// PostScript-to-PDF filter, images through the image-to-PDF ones: those it
// refuses, by the document's original type (CONTENT_TYPE), before reading
// a byte of them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "driver/cups/filter.h"
#include "driver/pdf/pdf_job.h"
#include "driver/pdf/pdf_text.h"
#include "driver/texts.h"

namespace {

int filtra(int argc, char *argv[])
{
    Trabalho trabalho;
    if (!le_argumentos(argc, argv, trabalho))
        return filtro_falhou;
    const char *tipo = std::getenv("CONTENT_TYPE");
    if (tipo != nullptr && std::strncmp(tipo, "image/", 6) == 0) {
        std::fprintf(stderr, texto_driver::erro_imagem_fmt, tipo);
        return filtro_falhou;
    }
    // The whole file: the fonts' mending (font_map.h) rewrites it before
    // poppler reads it. Its words are what is read a page at a time.
    std::string documento;
    if (!le_documento(trabalho.arquivo, documento))
        return filtro_falhou;
    return imprime_pdf(abre_pdf(std::move(documento)), trabalho);
}

}  // namespace

int main(int argc, char *argv[])
{
    // poppler allocates with new as well: a document too big for the
    // memory there is ends here, with its ERROR:, not in an abort.
    try {
        return filtra(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs(texto_driver::erro_memoria, stderr);
        return filtro_falhou;
    }
}

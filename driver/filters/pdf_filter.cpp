// kestrup-pdftomorvane: the CUPS filter from PDF to the Morvane printer's
// text (filter(7)). PostScript reaches it through the scheduler's own
// PostScript-to-PDF filter, images through the image-to-PDF ones: those it
// refuses, by the document's original type (CONTENT_TYPE), before reading
// a byte of them.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "driver/cups/filter.h"
#include "driver/pdf/pdf_job.h"
#include "driver/pdf/pdf_text.h"
#include "texts/catalogue.h"

namespace morvane::driver {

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
    // The document is read where it lies (a file of its own when it comes
    // on standard input): only its pages' words are held, a page at a time.
    const int descritor = abre_documento(trabalho.arquivo);
    if (descritor < 0)
        return filtro_falhou;
    struct stat info = {};
    Arquivo copia;
    if (fstat(descritor, &info) != 0 || !S_ISREG(info.st_mode)) {
        copia.reset(arquivo_temporario());
        if (copia == nullptr) {
            std::fprintf(stderr, texto_driver::erro_temporario_fmt, std::strerror(errno));
            return filtro_falhou;
        }
        const bool lido = le_aos_pedacos(descritor, [&copia](std::string_view pedaco) {
            return std::fwrite(pedaco.data(), 1, pedaco.size(), copia.get()) == pedaco.size();
        });
        if (!lido || std::fflush(copia.get()) != 0) {
            if (lido)
                std::fprintf(stderr, texto_driver::erro_temporario_fmt, std::strerror(errno));
            return filtro_falhou;
        }
    }
    const int status = imprime_pdf(abre_pdf_de(copia != nullptr ? fileno(copia.get()) : descritor), trabalho);
    if (descritor != STDIN_FILENO)
        close(descritor);
    return status;
}

}  // namespace

}  // namespace morvane::driver

int main(int argc, char *argv[])
{
    return morvane::driver::roda_filtro(morvane::driver::filtra, argc, argv);
}

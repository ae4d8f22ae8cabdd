// kestrup-pdftomorvane: the CUPS filter from PDF to the Morvane printer's
// text (filter(7)). PostScript reaches it through the scheduler's own
// PostScript-to-PDF filter, images through the image-to-PDF ones: those it
// refuses, by the document's original type (CONTENT_TYPE), before reading
// a byte of them.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <unistd.h>

#include "codepage.h"
#include "filter.h"
#include "pdf_job.h"
#include "pdf_text.h"
#include "texts.h"

namespace {

// A document from standard input (after the scheduler's PostScript-to-PDF
// filter) goes to a temporary file first, unlinked (tmpfile(), in the
// $TMPDIR cupsd sets), which poppler then reads as it needs it, as it does
// a file given by name: its bytes are not held in memory.
bool abre_entrada(Pdf &pdf)
{
    std::FILE *temporario = std::tmpfile();
    if (temporario == nullptr) {
        std::fprintf(stderr, texto_driver::erro_temporario_pdf_fmt, std::strerror(errno));
        return false;
    }
    char bloco[65536];
    for (;;) {
        const ssize_t lidos = read(STDIN_FILENO, bloco, sizeof bloco);
        if (lidos == 0)
            break;
        if (lidos < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, texto_driver::erro_leitura_fmt, std::strerror(errno));
            std::fclose(temporario);
            return false;
        }
        if (std::fwrite(bloco, 1, static_cast<std::size_t>(lidos), temporario) != static_cast<std::size_t>(lidos)) {
            std::fprintf(stderr, texto_driver::erro_temporario_pdf_fmt, std::strerror(errno));
            std::fclose(temporario);
            return false;
        }
    }
    if (std::fflush(temporario) != 0) {
        std::fprintf(stderr, texto_driver::erro_temporario_pdf_fmt, std::strerror(errno));
        std::fclose(temporario);
        return false;
    }
    // poppler opens it again by this name, its own descriptor on the same
    // (unlinked) file.
    char caminho[32];
    std::snprintf(caminho, sizeof caminho, "/dev/fd/%d", fileno(temporario));
    pdf = abre_pdf_do_arquivo(caminho);
    std::fclose(temporario);
    return true;
}

// The document of the job, opened by poppler; false, after the ERROR:, when
// the filter could not give it to poppler.
bool abre(const char *arquivo, Pdf &pdf)
{
    if (arquivo == nullptr)
        return abre_entrada(pdf);
    // poppler says nothing of why a file cannot be opened: ask first.
    const int fd = open(arquivo, O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        std::fprintf(stderr, texto_driver::erro_arquivo_fmt, arquivo, std::strerror(errno));
        return false;
    }
    close(fd);
    pdf = abre_pdf_do_arquivo(arquivo);
    return true;
}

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
    Pdf pdf;
    if (!abre(trabalho.arquivo, pdf))
        return filtro_falhou;
    return imprime_pdf(pdf, trabalho);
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

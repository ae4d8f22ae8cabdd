// kestrup-pdftomorvane: the CUPS filter from PDF to the Morvane printer's
// text (filter(7)). PostScript reaches it through the scheduler's own
// PostScript-to-PDF filter, images through the image-to-PDF ones: those it
// refuses, by the document's original type (CONTENT_TYPE), before reading
// a byte of them.
//
// It reads the document twice, a page at a time, and holds one page's words
// at most. The first walk finds the text's left and right edges over every
// page printed (they are scaled onto the printer's columns, alike on every
// page) and whether there is any text at all, so that a document with
// nothing to print is refused before a byte is sent; the second lays each
// page out and hands it on as it is made.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <fcntl.h>
#include <unistd.h>

#include "codepage.h"
#include "filter.h"
#include "layout.h"
#include "page_ranges.h"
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

// The last page the job asks for: the walks need not go past it.
int ultima_escolhida(const Intervalos &paginas)
{
    if (paginas.empty())
        return std::numeric_limits<int>::max();
    return std::max_element(paginas.begin(), paginas.end(), [](const Intervalo &a, const Intervalo &b) {
               return a.ate < b.ate;
           })->ate;
}

// What the first walk found over the pages the job asks for.
struct Exame {
    AreaParcial area = area_vazia;
    int escolhidas = 0;
    int sem_texto = 0;    // a page of images
    int sem_medidas = 0;  // a damaged page
    PaginaPdf primeira_sem_medidas;  // its number and size, words none
};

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
    switch (pdf.leitura) {
    case LeituraPdf::danificado: std::fputs(texto_driver::erro_pdf_danificado, stderr); return filtro_falhou;
    case LeituraPdf::protegido: std::fputs(texto_driver::erro_pdf_senha, stderr); return filtro_falhou;
    case LeituraPdf::lido: break;
    }
    const Formato &formato = trabalho.formato;
    const int ultima = ultima_escolhida(trabalho.paginas);
    const auto escolhida = [&trabalho](int numero) { return pagina_escolhida(trabalho.paginas, numero); };

    Exame exame;
    const Percurso percurso =
        percorre_paginas(pdf, formato.codificacao, ultima, escolhida, [&exame](const PaginaPdf &pagina) {
            ++exame.escolhidas;
            estende_area(exame.area, pagina.palavras);
            if (sem_medidas(pagina)) {
                if (exame.sem_medidas++ == 0)
                    exame.primeira_sem_medidas = pagina;
            } else if (pagina.palavras.empty()) {
                ++exame.sem_texto;
            }
            return true;
        });
    if (percurso.ausentes > 0)
        std::fprintf(stderr, texto_driver::aviso_paginas_declaradas_fmt, pdf.paginas_declaradas, percurso.existentes);
    if (exame.escolhidas > 0 && exame.sem_texto + exame.sem_medidas == exame.escolhidas) {
        if (exame.sem_medidas > 0)
            std::fprintf(stderr, texto_driver::erro_pdf_sem_medidas_fmt, exame.primeira_sem_medidas.numero,
                         exame.primeira_sem_medidas.largura, exame.primeira_sem_medidas.altura);
        else
            std::fputs(texto_driver::erro_pdf_sem_texto, stderr);
        return filtro_falhou;
    }
    if (exame.sem_medidas > 0)
        std::fprintf(stderr, texto_driver::aviso_paginas_sem_medidas_fmt, exame.sem_medidas, exame.escolhidas);
    if (exame.sem_texto > 0)
        std::fprintf(stderr, texto_driver::aviso_paginas_sem_texto_fmt, exame.sem_texto, exame.escolhidas);

    const Area area = area_final(exame.area);
    Entrega entrega;
    if (!abre_entrega(trabalho, entrega))
        return filtro_falhou;
    int impressas = 0;
    bool ok = true;
    percorre_paginas(pdf, formato.codificacao, ultima, escolhida, [&](const PaginaPdf &pagina) {
        ok = envia(entrega, converte_pagina(pagina.palavras, area, formato));
        impressas += ok ? 1 : 0;
        return ok;
    });
    if (!ok)
        return filtro_falhou;
    return fecha_entrega(entrega, impressas);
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

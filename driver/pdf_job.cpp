/*
 * Prints a PDF's chosen pages in two walks over the same document. The first sends nothing: it
 * widens one text area over those pages and counts the ones without words, so a job with nothing
 * to print is refused before the delivery is opened. The second lays each page out against that
 * finished area and sends it.
 */
#include "pdf_job.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "layout.h"
#include "page_ranges.h"
#include "texts.h"

namespace {

// The last page the job asks for: the walks need not go past it.
int ultima_escolhida(const Intervalos &paginas)
{
    // max_element on an empty list gives end(), which must not be dereferenced; the walk caps this
    // bound at the declared page count.
    if (paginas.empty())
        return std::numeric_limits<int>::max();
    // The ranges need not be sorted: 9-12 before 2-4 still gives 12.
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

}  // namespace

int imprime_pdf(const Pdf &pdf, const Trabalho &trabalho)
{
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
                // Only the first damaged page is kept, for the error line.
                if (exame.sem_medidas++ == 0)
                    exame.primeira_sem_medidas = pagina;
            } else if (pagina.palavras.empty()) {
                ++exame.sem_texto;
            }
            return true;
        });
    if (percurso.ausentes > 0)
        std::fprintf(stderr, texto_driver::aviso_paginas_declaradas_fmt, pdf.paginas_declaradas, percurso.existentes);
    // A page enters at most one of the two counts, so their sum reaches the total only when no
    // page has words: 2 + 1 of 3 is refused, 2 + 0 of 3 goes on.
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
    // Same bound and choice as the first walk, so the area covers these pages; a failed send ends
    // the walk uncounted.
    percorre_paginas(pdf, formato.codificacao, ultima, escolhida, [&](const PaginaPdf &pagina) {
        ok = envia(entrega, converte_pagina(pagina.palavras, area, formato));
        impressas += ok ? 1 : 0;
        return ok;
    });
    if (!ok)
        return filtro_falhou;
    return fecha_entrega(entrega, impressas);
}


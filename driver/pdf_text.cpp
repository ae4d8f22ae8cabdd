/*
 * Opens a PDF through poppler, from memory or from a path, and walks its pages one at a time,
 * turning each chosen page into placed words in the characters of the output code page. Both ways
 * of opening end in the same check, which sets the reading status; the walk does nothing unless
 * that status is lido. Pages reach the caller through callbacks, so the walk itself keeps only the
 * current page's words.
 */
#include "pdf_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "texts.h"

namespace {

void depuracao(const std::string &mensagem, [[maybe_unused]] void *contexto)
{
    std::fprintf(stderr, texto_driver::depuracao_pdf_fmt, mensagem.c_str());
}

std::u32string texto_da_caixa(const poppler::text_box &caixa, Codificacao codificacao)
{
    const poppler::byte_array utf8 = caixa.text().to_utf8();
    return translitera(decodifica_utf8(std::string_view(utf8.data(), utf8.size())), codificacao);
}

std::vector<Palavra> palavras_da_pagina(const poppler::page &pagina, Codificacao codificacao)
{
    std::vector<Palavra> palavras;
    for (const poppler::text_box &caixa : pagina.text_list()) {
        Palavra palavra;
        palavra.texto = texto_da_caixa(caixa, codificacao);
        // Drops boxes left empty as well as those of blanks only, so a page with nothing but such
        // boxes has no words. The test comes after transliteration, which can itself remove
        // characters.
        if (palavra.texto.find_first_not_of(U' ') == std::u32string::npos)
            continue;
        const poppler::rectf r = caixa.bbox();
        palavra.x0 = r.left();
        palavra.x1 = r.right();
        palavra.y0 = r.top();
        palavra.y1 = r.bottom();
        palavra.espaco_depois = caixa.has_space_after();
        palavras.push_back(std::move(palavra));
    }
    return palavras;
}

Pdf examina(poppler::document *aberto)
{
    Pdf pdf;
    // Ownership is taken before any check, so the early returns below need no cleanup of their
    // own.
    pdf.documento.reset(aberto);
    if (!pdf.documento) {
        // Not a PDF poppler can read, even after rebuilding its cross
        // references. An encrypted one comes back locked instead.
        pdf.leitura = LeituraPdf::danificado;
        return pdf;
    }
    if (pdf.documento->is_locked()) {
        pdf.leitura = LeituraPdf::protegido;
        return pdf;
    }
    pdf.paginas_declaradas = pdf.documento->pages();
    // A document that opens but declares no pages counts as damaged.
    pdf.leitura = pdf.paginas_declaradas > 0 ? LeituraPdf::lido : LeituraPdf::danificado;
    return pdf;
}

}  // namespace

void FechaPoppler::operator()(poppler::document *documento) const { delete documento; }

Pdf abre_pdf(std::string bytes)
{
    poppler::set_debug_error_function(depuracao, nullptr);
    poppler::byte_array dados(bytes.begin(), bytes.end());
    // Lets go of the first copy before poppler parses the second, so that a large file need not be
    // held twice.
    bytes.clear();
    bytes.shrink_to_fit();
    // poppler takes the bytes over (it swaps them into the document).
    return examina(poppler::document::load_from_data(&dados));
}

Pdf abre_pdf_do_arquivo(const char *caminho)
{
    poppler::set_debug_error_function(depuracao, nullptr);
    return examina(poppler::document::load_from_file(caminho));
}

bool sem_medidas(const PaginaPdf &pagina)
{
    // NaN and infinite sides count as too small; a negative side is judged by its magnitude.
    const auto pequeno = [](double lado) { return !std::isfinite(lado) || std::fabs(lado) < menor_lado_de_pagina; };
    return pagina.palavras.empty() && (pequeno(pagina.largura) || pequeno(pagina.altura));
}

Percurso percorre_paginas(const Pdf &pdf, Codificacao codificacao, int ultima,
                          const std::function<bool(int)> &escolhida,
                          const std::function<bool(const PaginaPdf &)> &cada)
{
    Percurso percurso;
    if (pdf.leitura != LeituraPdf::lido)
        return percurso;
    const int fim = std::min(ultima, pdf.paginas_declaradas);
    int seguidas = 0;
    // Pages count from 1 here but from 0 in poppler. A long run of missing pages ends the walk
    // early, so ausentes counts only the pages tried.
    for (int numero = 1; numero <= fim && seguidas < faltas_seguidas; ++numero) {
        const std::unique_ptr<poppler::page> pagina(pdf.documento->create_page(numero - 1));
        if (!pagina) {
            ++seguidas;
            ++percurso.ausentes;
            continue;
        }
        // Only consecutive misses add up: with pages 2 and 4 missing and 3 present, the run is
        // back at 1 after page 4.
        seguidas = 0;
        ++percurso.existentes;
        // An unchosen page has already been counted as existing, but its text is never extracted.
        if (!escolhida(numero))
            continue;
        PaginaPdf lida;
        lida.numero = numero;
        const poppler::rectf caixa = pagina->page_rect();
        lida.largura = caixa.width();
        lida.altura = caixa.height();
        lida.palavras = palavras_da_pagina(*pagina, codificacao);
        if (!cada(lida))
            break;
    }
    return percurso;
}

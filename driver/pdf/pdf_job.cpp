#include "driver/pdf/pdf_job.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "driver/text/layout.h"
#include "driver/text/page_ranges.h"
#include "texts/catalogue.h"

namespace morvane::driver {

namespace {

// The last page the job asks for: the walks need not go past it.
int ultima_escolhida(const Intervalos &paginas)
{
    if (paginas.empty())
        return std::numeric_limits<int>::max();
    return std::max_element(paginas.begin(), paginas.end(), [](const Intervalo &a, const Intervalo &b) {
               return a.ate < b.ate;
           })->ate;
}

// What the walk found so far over the pages the job asks for.
struct Exame {
    AreaParcial area = area_vazia;
    int escolhidas = 0;
    int sem_texto = 0;    // a page of images
    int sem_medidas = 0;  // a damaged page
    PaginaPdf primeira_sem_medidas;  // its number and size, words none
    // Pages before the first with text, not sent yet: each only its page
    // end, so a count is all they take.
    int retidas = 0;
    bool com_texto = false;  // a page with text has been sent
};

// A damaged page too small for text, rather than too large.
bool pequena(const PaginaPdf &pagina)
{
    return std::fabs(pagina.largura) < menor_lado_de_pagina || std::fabs(pagina.altura) < menor_lado_de_pagina;
}

[[gnu::format(printf, 1, 2)]] std::string linha(const char *formato, ...)
{
    char texto[512];
    std::va_list valores;
    va_start(valores, formato);
    std::vsnprintf(texto, sizeof texto, formato, valores);
    va_end(valores);
    return texto;
}

}  // namespace

namespace {

// One page of the walk: counted, and sent, with the blank pages held before
// it, once there is text; false when `envia` stopped the walk.
bool passa_pagina(Exame &exame, const PaginaPdf &pagina, const Formato &formato, std::string &texto,
                  const std::function<bool(std::string_view)> &envia)
{
    ++exame.escolhidas;
    if (sem_medidas(pagina)) {
        if (exame.sem_medidas++ == 0)
            exame.primeira_sem_medidas = pagina;
    } else if (pagina.palavras.empty()) {
        ++exame.sem_texto;
    }
    if (!exame.com_texto && pagina.palavras.empty()) {
        ++exame.retidas;
        return true;
    }
    texto.clear();
    for (; exame.retidas > 0; --exame.retidas)
        escreve_fim_de_pagina(texto, formato);
    exame.com_texto = true;
    estende_area(exame.area, pagina.palavras);
    texto += converte_pagina(pagina.palavras, area_final(exame.area), formato);
    return envia(texto);
}

// What the walk found, said at its end.
void veredito(const Exame &exame, const Pdf &pdf, const Percurso &percurso, PassagemPdf &resultado)
{
    if (percurso.ausentes > 0)
        resultado.avisos.push_back(
            linha(texto_driver::aviso_paginas_declaradas_fmt, pdf.paginas_declaradas, percurso.existentes));
    if (exame.escolhidas > 0 && !exame.com_texto) {
        const PaginaPdf &primeira = exame.primeira_sem_medidas;
        if (exame.sem_medidas > 0)
            resultado.erro = linha(pequena(primeira) ? texto_driver::erro_pdf_sem_medidas_fmt
                                                     : texto_driver::erro_pdf_medidas_grandes_fmt,
                                   primeira.numero, primeira.largura, primeira.altura);
        else
            resultado.erro = texto_driver::erro_pdf_sem_texto;
        return;
    }
    if (exame.sem_medidas > 0)
        resultado.avisos.push_back(
            linha(texto_driver::aviso_paginas_sem_medidas_fmt, exame.sem_medidas, exame.escolhidas));
    if (exame.sem_texto > 0)
        resultado.avisos.push_back(linha(texto_driver::aviso_paginas_sem_texto_fmt, exame.sem_texto, exame.escolhidas));
    resultado.impressas = exame.escolhidas;
}

}  // namespace

PassagemPdf passa_pdf(const Pdf &pdf, const Formato &formato, const Intervalos &paginas,
                      const std::function<bool(std::string_view)> &envia)
{
    PassagemPdf resultado;
    switch (pdf.leitura) {
    case LeituraPdf::danificado: resultado.erro = texto_driver::erro_pdf_danificado; return resultado;
    case LeituraPdf::protegido: resultado.erro = texto_driver::erro_pdf_senha; return resultado;
    case LeituraPdf::lido: break;
    }
    const auto escolhida = [&paginas](int numero) { return pagina_escolhida(paginas, numero); };
    Exame exame;
    bool ok = true;
    std::string texto;
    const Percurso percurso = percorre_paginas(pdf, formato.codificacao, ultima_escolhida(paginas), escolhida,
                                               [&](const PaginaPdf &pagina) {
                                                   ok = passa_pagina(exame, pagina, formato, texto, envia);
                                                   return ok;
                                               });
    if (!ok) {
        resultado.impressas = -1;
        return resultado;
    }
    veredito(exame, pdf, percurso, resultado);
    return resultado;
}

int imprime_pdf(const Pdf &pdf, const Trabalho &trabalho)
{
    Entrega entrega;
    if (!abre_entrega(trabalho, entrega))
        return filtro_falhou;
    // Each page goes to the backend as soon as it is made: the printer
    // starts on the first while the next ones are read.
    const PassagemPdf passagem = passa_pdf(pdf, trabalho.formato, trabalho.paginas, [&entrega](std::string_view texto) {
        return envia(entrega, texto) && envia_agora(entrega);
    });
    for (const std::string &aviso : passagem.avisos)
        std::fputs(aviso.c_str(), stderr);
    if (!passagem.erro.empty()) {
        std::fputs(passagem.erro.c_str(), stderr);
        return filtro_falhou;
    }
    if (passagem.impressas < 0)
        return filtro_falhou;
    return fecha_entrega(entrega, passagem.impressas);
}

}  // namespace morvane::driver

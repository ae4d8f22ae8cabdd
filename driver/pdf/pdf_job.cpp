#include "driver/pdf/pdf_job.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "driver/text/layout.h"
#include "driver/text/page_ranges.h"
#include "driver/texts.h"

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

// What the first walk found over the pages the job asks for.
struct Exame {
    AreaParcial area = area_vazia;
    int escolhidas = 0;
    int sem_texto = 0;    // a page of images
    int sem_medidas = 0;  // a damaged page
    PaginaPdf primeira_sem_medidas;  // its number and size, words none
};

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

ExamePdf examina_pdf(const Pdf &pdf, const Formato &formato, const Intervalos &paginas)
{
    ExamePdf resultado;
    switch (pdf.leitura) {
    case LeituraPdf::danificado: resultado.erro = texto_driver::erro_pdf_danificado; return resultado;
    case LeituraPdf::protegido: resultado.erro = texto_driver::erro_pdf_senha; return resultado;
    case LeituraPdf::lido: break;
    }
    const int ultima = ultima_escolhida(paginas);
    const auto escolhida = [&paginas](int numero) { return pagina_escolhida(paginas, numero); };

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
        resultado.avisos.push_back(
            linha(texto_driver::aviso_paginas_declaradas_fmt, pdf.paginas_declaradas, percurso.existentes));
    if (exame.escolhidas > 0 && exame.sem_texto + exame.sem_medidas == exame.escolhidas) {
        if (exame.sem_medidas > 0)
            resultado.erro = linha(texto_driver::erro_pdf_sem_medidas_fmt, exame.primeira_sem_medidas.numero,
                                   exame.primeira_sem_medidas.largura, exame.primeira_sem_medidas.altura);
        else
            resultado.erro = texto_driver::erro_pdf_sem_texto;
        return resultado;
    }
    if (exame.sem_medidas > 0)
        resultado.avisos.push_back(
            linha(texto_driver::aviso_paginas_sem_medidas_fmt, exame.sem_medidas, exame.escolhidas));
    if (exame.sem_texto > 0)
        resultado.avisos.push_back(linha(texto_driver::aviso_paginas_sem_texto_fmt, exame.sem_texto, exame.escolhidas));
    resultado.area = area_final(exame.area);
    return resultado;
}

int converte_pdf(const Pdf &pdf, const Formato &formato, const Intervalos &paginas, const Area &area,
                 const std::function<bool(const std::string &)> &envia)
{
    const auto escolhida = [&paginas](int numero) { return pagina_escolhida(paginas, numero); };
    int impressas = 0;
    bool ok = true;
    percorre_paginas(pdf, formato.codificacao, ultima_escolhida(paginas), escolhida, [&](const PaginaPdf &pagina) {
        ok = envia(converte_pagina(pagina.palavras, area, formato));
        impressas += ok ? 1 : 0;
        return ok;
    });
    return ok ? impressas : -1;
}

int imprime_pdf(const Pdf &pdf, const Trabalho &trabalho)
{
    const ExamePdf exame = examina_pdf(pdf, trabalho.formato, trabalho.paginas);
    for (const std::string &aviso : exame.avisos)
        std::fputs(aviso.c_str(), stderr);
    if (!exame.erro.empty()) {
        std::fputs(exame.erro.c_str(), stderr);
        return filtro_falhou;
    }
    Entrega entrega;
    if (!abre_entrega(trabalho, entrega))
        return filtro_falhou;
    const int impressas = converte_pdf(pdf, trabalho.formato, trabalho.paginas, exame.area,
                                       [&entrega](const std::string &texto) { return envia(entrega, texto); });
    if (impressas < 0)
        return filtro_falhou;
    return fecha_entrega(entrega, impressas);
}

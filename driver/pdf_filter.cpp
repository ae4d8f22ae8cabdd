// kestrup-pdftomorvane: the CUPS filter from PDF to the Morvane printer's
// text (filter(7)). PostScript reaches it through the scheduler's own
// PostScript-to-PDF filter, images through the image-to-PDF ones: those it
// refuses, by the document's original type (CONTENT_TYPE), before reading
// a byte of them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codepage.h"
#include "filter.h"
#include "layout.h"
#include "pdf_text.h"
#include "texts.h"

int main(int argc, char *argv[])
{
    Trabalho trabalho;
    if (!le_argumentos(argc, argv, trabalho))
        return filtro_falhou;
    const char *tipo = std::getenv("CONTENT_TYPE");
    if (tipo != nullptr && std::strncmp(tipo, "image/", 6) == 0) {
        std::fprintf(stderr, texto_driver::erro_imagem_fmt, tipo);
        return filtro_falhou;
    }
    std::string documento;
    if (!le_documento(trabalho.arquivo, documento))
        return filtro_falhou;
    const Formato &formato = trabalho.formato;
    const TextoPdf pdf = le_pdf(std::move(documento), formato.codificacao);
    switch (pdf.leitura) {
    case LeituraPdf::danificado: std::fputs(texto_driver::erro_pdf_danificado, stderr); return filtro_falhou;
    case LeituraPdf::protegido: std::fputs(texto_driver::erro_pdf_senha, stderr); return filtro_falhou;
    case LeituraPdf::lido: break;
    }
    const auto sem_texto = static_cast<int>(
        std::count_if(pdf.paginas.begin(), pdf.paginas.end(), [](const auto &pagina) { return pagina.empty(); }));
    const int paginas = static_cast<int>(pdf.paginas.size());
    if (sem_texto == paginas) {
        std::fputs(texto_driver::erro_pdf_sem_texto, stderr);
        return filtro_falhou;
    }
    if (sem_texto > 0)
        std::fprintf(stderr, texto_driver::aviso_paginas_sem_texto_fmt, sem_texto, paginas);

    Entrega entrega;
    if (!abre_entrega(trabalho, entrega) || !envia(entrega, converte_paginas(pdf.paginas, formato)))
        return filtro_falhou;
    return fecha_entrega(entrega, paginas);
}

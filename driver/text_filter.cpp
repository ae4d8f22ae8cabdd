// kestrup-texttomorvane: the CUPS filter from text/plain to the Morvane
// printer's text (filter(7)). cupsd runs it with CHARSET=utf-8 whatever the
// client said, so the document is read as UTF-8, invalid bytes replaced.
#include "codepage.h"
#include "filter.h"

int main(int argc, char *argv[])
{
    Trabalho trabalho;
    if (!le_argumentos(argc, argv, trabalho))
        return filtro_falhou;
    std::string documento;
    if (!le_documento(trabalho.arquivo, documento))
        return filtro_falhou;
    int paginas = 0;
    const std::string texto = converte_texto(documento, trabalho.formato, &paginas);
    Entrega entrega;
    if (!abre_entrega(trabalho, entrega) || !envia(entrega, texto))
        return filtro_falhou;
    return fecha_entrega(entrega, paginas);
}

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
    std::string saida;
    saida.reserve(texto.size() * static_cast<std::size_t>(trabalho.copias));
    for (int copia = 0; copia < trabalho.copias; ++copia)
        saida += texto;
    informa_convertido(paginas * trabalho.copias, saida.size(), trabalho.formato);
    return escreve_saida(saida) ? filtro_ok : filtro_falhou;
}

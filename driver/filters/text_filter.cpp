// kestrup-texttomorvane: the CUPS filter from text/plain to the Morvane
// printer's text (filter(7)). cupsd runs it with CHARSET=utf-8 whatever the
// client said, so the document is read as UTF-8, invalid bytes replaced.
// It reads, converts and writes a block at a time: its memory does not grow
// with the document, its lines or its copies.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "driver/text/codepage.h"
#include "driver/cups/filter.h"
#include "texts/catalogue.h"

namespace morvane::driver {

namespace {

// The text made so far, held back while nothing shows, else sent.
bool entrega_ou_retem(const ConversaoDeTexto &conversao, Retido &retido, Entrega &entrega, std::string &texto)
{
    if (passa(conversao.imprimiu, retido, texto, [&entrega](std::string_view pedaco) { return envia(entrega, pedaco); }))
        return true;
    if (retido.erro != 0)
        std::fprintf(stderr, texto_driver::erro_temporario_fmt, std::strerror(retido.erro));
    return false;
}

int filtra(int argc, char *argv[])
{
    Trabalho trabalho;
    if (!le_argumentos(argc, argv, trabalho))
        return filtro_falhou;
    Entrega entrega;
    if (!abre_entrega(trabalho, entrega))
        return filtro_falhou;
    ConversaoDeTexto conversao(trabalho.formato, trabalho.paginas);
    Retido retido;
    retido.temporario = arquivo_temporario;
    std::string texto;
    const bool lido = le_documento_aos_pedacos(trabalho.arquivo, [&](std::string_view pedaco) {
        converte_pedaco(conversao, pedaco, texto);
        return entrega_ou_retem(conversao, retido, entrega, texto);
    });
    if (!lido)
        return filtro_falhou;
    termina_conversao(conversao, texto);
    if (!entrega_ou_retem(conversao, retido, entrega, texto))
        return filtro_falhou;
    return fecha_entrega(entrega, conversao.paginas);
}

}  // namespace

}  // namespace morvane::driver

int main(int argc, char *argv[])
{
    return morvane::driver::roda_filtro(morvane::driver::filtra, argc, argv);
}

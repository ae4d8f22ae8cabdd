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

// Held back in memory up to this much, then in a temporary file.
constexpr std::size_t retido_em_memoria = 16 * tamanho_do_bloco;

// What the document gave before anything that shows: blank lines and page
// breaks. A document that is nothing else sends nothing, so they wait
// until something shows or the document ends.
struct Retido {
    std::string memoria;
    std::unique_ptr<std::FILE, FechaArquivo> arquivo;  // older than memoria
};

bool falha_temporaria()
{
    std::fprintf(stderr, texto_driver::erro_temporario_fmt, std::strerror(errno));
    return false;
}

bool retem(Retido &retido, const std::string &texto)
{
    retido.memoria += texto;
    if (retido.memoria.size() < retido_em_memoria)
        return true;
    if (retido.arquivo == nullptr) {
        retido.arquivo.reset(arquivo_temporario());
        if (retido.arquivo == nullptr)
            return falha_temporaria();
    }
    if (std::fwrite(retido.memoria.data(), 1, retido.memoria.size(), retido.arquivo.get()) != retido.memoria.size())
        return falha_temporaria();
    retido.memoria.clear();
    retido.memoria.shrink_to_fit();
    return true;
}

// What was held back, to the backend, in its order.
bool solta(Retido &retido, Entrega &entrega)
{
    if (retido.arquivo != nullptr) {
        std::FILE *arquivo = retido.arquivo.get();
        if (std::fflush(arquivo) != 0)
            return falha_temporaria();
        std::rewind(arquivo);
        std::string bloco(tamanho_do_bloco, '\0');
        while (const std::size_t n = std::fread(bloco.data(), 1, bloco.size(), arquivo)) {
            if (!envia(entrega, std::string_view(bloco.data(), n)))
                return false;
        }
        if (std::ferror(arquivo))
            return falha_temporaria();
        retido.arquivo.reset();
    }
    const bool ok = envia(entrega, retido.memoria);
    retido.memoria.clear();
    return ok;
}

// The text made so far, held back while nothing shows, else sent.
bool passa(const ConversaoDeTexto &conversao, Retido &retido, Entrega &entrega, std::string &texto)
{
    bool ok = true;
    if (!conversao.imprimiu)
        ok = retem(retido, texto);
    else
        ok = solta(retido, entrega) && envia(entrega, texto);
    texto.clear();
    return ok;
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
    std::string texto;
    const bool lido = le_documento_aos_pedacos(trabalho.arquivo, [&](std::string_view pedaco) {
        converte_pedaco(conversao, pedaco, texto);
        return passa(conversao, retido, entrega, texto);
    });
    if (!lido)
        return filtro_falhou;
    termina_conversao(conversao, texto);
    if (!passa(conversao, retido, entrega, texto))
        return filtro_falhou;
    return fecha_entrega(entrega, conversao.paginas);
}

}  // namespace

}  // namespace morvane::driver

int main(int argc, char *argv[])
{
    return morvane::driver::roda_filtro(morvane::driver::filtra, argc, argv);
}

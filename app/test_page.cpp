#include "app/test_page.h"

#include <cstdio>

#include "texts/catalogue.h"
#include "core/format.h"
#include "driver/text/codepage.h"
#include "driver/text/options.h"

namespace kestrup::app {

using namespace morvane::driver;

using namespace kestrup::core;

namespace {

using kestrup::core::formata;

// The letters Portuguese and its neighbours use, and the frames of the
// code pages' line drawing: a code page that lacks one shows its
// transliteration, which is what the user should see.
constexpr const char *amostras[] = {
    "á à â ã é ê í ó ô õ ú ü ç ñ",
    "Á À Â Ã É Ê Í Ó Ô Õ Ú Ü Ç Ñ",
    "º ª ° £ § « » ½",
};
constexpr const char *caixas[] = {
    "┌──┬──┐ ╔══╦══╗ ░▒▓█",
    "│  │  │ ║  ║  ║",
    "├──┼──┤ ╠══╬══╣",
    "└──┴──┘ ╚══╩══╝",
};

// The ruler: the tens over the units, as wide as the columns.
void regua(std::string &texto, int colunas)
{
    std::string dezenas;
    std::string unidades;
    for (int i = 1; i <= colunas; ++i) {
        dezenas += i % 10 == 0 ? static_cast<char>('0' + (i / 10) % 10) : ' ';
        unidades += static_cast<char>('0' + i % 10);
    }
    while (!dezenas.empty() && dezenas.back() == ' ')
        dezenas.pop_back();
    texto += dezenas + "\n" + unidades + "\n";
}

}  // namespace

std::string texto_da_pagina_de_teste(const PaginaDeTeste &pagina)
{
    std::string texto;
    const auto linha = [&texto](const std::string &l) { texto += l + "\n"; };
    const std::string codigo(nome_da_codificacao(pagina.formato.codificacao));
    linha(texto_comando::teste_titulo);
    linha("");
    linha(formata(texto_comando::teste_impressora_fmt, pagina.impressora.c_str()));
    linha(formata(texto_comando::teste_uri_fmt, pagina.uri.c_str()));
    linha(pagina.porta.empty() ? std::string(texto_comando::teste_sem_porta)
                               : formata(texto_comando::teste_porta_fmt, pagina.porta.c_str()));
    linha(formata(texto_comando::teste_codigo_fmt, codigo.c_str()));
    linha(formata(texto_comando::teste_colunas_fmt, pagina.formato.colunas));
    linha(formata(texto_comando::teste_data_fmt, pagina.data.c_str()));
    linha("");
    linha(texto_comando::teste_acentos);
    for (const char *amostra : amostras)
        linha(amostra);
    linha("");
    linha(texto_comando::teste_caixa);
    for (const char *caixa : caixas)
        linha(caixa);
    linha("");
    linha(texto_comando::teste_regua);
    regua(texto, pagina.formato.colunas);
    return texto;
}

}  // namespace kestrup::app
